// The scheduler's files moved into a test's folder: the failure marker, the
// lock and a "tmp" folder (made here) that the sweep and downloads use.
#pragma once

#include <filesystem>

#include "updater/scheduler.h"

namespace update_test {

inline libkelvoran::updater::SchedulerPaths sandboxed_scheduler_paths(const std::filesystem::path& dir) {
  libkelvoran::updater::SchedulerPaths p;
  p.failure_marker = dir / "marker";
  p.lock = dir / "update.lock";
  p.tmp = dir / "tmp";
  std::filesystem::create_directory(p.tmp);
  return p;
}

}  // namespace update_test

// A whole update cycle's surroundings: the scheduler's files in a temp
// folder, the install step recorded instead of run, automatic updates on
// in a "Kelvoran" build, and the loopback release host.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "config/paths.h"
#include "config/settings.h"
#include "release_server.h"
#include "scheduler_sandbox.h"
#include "support/temp_dir.h"
#include "updater/scheduler.h"

namespace update_test {

using libkelvoran::updater::Result;
using libkelvoran::updater::SchedulerPaths;
using libkelvoran::updater::SchedulerSteps;

// SetUp puts the overrides in place and TearDown removes them while the members they refer to
// still exist. A test shapes the cycle through server_ and sessions_idle_, calls
// run_update_check() itself, and then looks at installs_ and the tmp folder.
class UpdateCycle : public ::testing::Test {
 protected:
  void SetUp() override {
    const SchedulerPaths p = update_test::sandboxed_scheduler_paths(dir_.path());
    paths_ = p;
    libkelvoran::updater::set_scheduler_paths(p);
    // Calls the member through this each time instead of copying it, so a test can replace
    // sessions_idle_ after SetUp has run.
    libkelvoran::updater::set_scheduler_steps(SchedulerSteps{[this] { return sessions_idle_(); },
                                       [this](const std::string& image, const std::string& version) -> Result<void> {
                                         // The image is read during the step because the cycle
                                         // removes its download folder afterwards; later only the
                                         // path would be left.
                                         installs_.push_back({image, version, qexa_test::read_file(image)});
                                         return {};
                                       },
                                       {}});
    // Has to be exactly "Y"; other values end the cycle before it asks the server.
    zqp_common::config::OVERRIDE_SETTINGS().write([](auto& m) { m["allow-auto-update"] = "Y"; });
    zqp_common::config::APP_NAME().set("Kelvoran");
  }
  void TearDown() override {
    libkelvoran::updater::set_scheduler_paths(std::nullopt);
    libkelvoran::updater::set_scheduler_steps(std::nullopt);
    zqp_common::config::APP_NAME().set(std::string(zqp_common::config::BUILTIN_APP_NAME));
  }
  bool tmp_is_empty() const { return std::filesystem::is_empty(paths_.tmp); }

  struct Install {
    std::string image, version, bytes;
  };
  qexa_test::TempHome home_;
  qexa_test::TempDir dir_;
  SchedulerPaths paths_;
  ReleaseServer server_;
  std::function<bool()> sessions_idle_ = [] { return true; };
  std::vector<Install> installs_;
};

}  // namespace update_test

// Fuzz targets that store files do it under a private HOME, never the
// user's: a fresh folder below /tmp, removed with what it holds at exit.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <stdlib.h>
#include <string>

#include "process.h"

namespace fuzz_support {

// The private HOME, made on the first call (`prefix` names it).
inline const std::string& private_home(const char* prefix) {
  // Never destroyed: the removal at exit still reads it.
  static const std::string& home = *[prefix] {
    auto* path = new std::string(std::string("/tmp/") + prefix + ".XXXXXX");
    if (!::mkdtemp(path->data())) std::abort();
    ::setenv("HOME", path->c_str(), 1);
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(private_home(""), ec);
    });
    return path;
  }();
  return home;
}

// The machine key comes from a fixed platform UUID, never from a spawned tool.
inline void fixed_platform_uuid() {
  zqp_common::process::set_runner(
      [](const std::string&, const std::vector<std::string>&) -> zqp_common::Result<zqp_common::process::CommandOutput> {
        return zqp_common::process::CommandOutput{0, "\"IOPlatformUUID\" = \"3D1219C7-C4C5-404A-AA1F-6D2A48ADFDA4\"\n", ""};
      });
}

}  // namespace fuzz_support

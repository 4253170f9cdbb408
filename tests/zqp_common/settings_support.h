// Helpers of the settings tests: a temporary home, reset process-wide
// records, and a marker that tells whether a store rewrote a file.
#pragma once

#include <filesystem>
#include <string>

#include <sys/stat.h>

#include "config/config2.h"
#include "config/local_config.h"
#include "config/paths.h"
#include "config/settings.h"
#include "support/temp_dir.h"

namespace settings_test {

inline constexpr const char* MARKER = "\n# untouched by any store\n";

// Resets the option layers and both records; the files stay as they are.
inline void reset_records() {
  using namespace zqp_common::config;
  OVERRIDE_SETTINGS().set({});
  DEFAULT_SETTINGS().set(builtin_default_settings());
  OVERRIDE_LOCAL_SETTINGS().set({});
  DEFAULT_LOCAL_SETTINGS().set({});
  BUILTIN_SETTINGS().set({});
  CURRENT_CONFIG2().set(Config2::load());
  CURRENT_LOCAL_CONFIG().set(LocalConfig::load());
}

inline std::filesystem::path config2_path() { return zqp_common::config::config_file_path("2"); }

// Appends a comment that any rewrite of the file drops.
inline void mark(const std::filesystem::path& p) {
  if (std::filesystem::exists(p)) qexa_test::write_file(p, qexa_test::read_file(p) + MARKER);
}

// The file exists and was rewritten since mark().
inline bool rewritten(const std::filesystem::path& p) {
  return std::filesystem::exists(p) && qexa_test::read_file(p).find("# untouched") == std::string::npos;
}

inline unsigned mode_of(const std::filesystem::path& p) {
  struct stat st{};
  ::stat(p.c_str(), &st);
  return st.st_mode & 07777;
}

// Nothing but the file itself (and files moved aside) in its folder.
inline bool no_temp_files(const std::filesystem::path& p) {
  for (const auto& e : std::filesystem::directory_iterator(p.parent_path())) {
    const std::string name = e.path().filename().native();
    if (e.path() != p && name.find("ThreadId") != std::string::npos) return false;
  }
  return true;
}

}  // namespace settings_test

// The per-user local settings of the user-interface side, in the file with
// the suffix "_local". The service reads and sets single local options and
// carries the other fields through unchanged.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "config/config_file.h"
#include "config/settings.h"
#include "config/toml_writer.h"
#include "rw_locked.h"

namespace zqp_common::config {

struct LocalConfig {
  std::string remote_id;
  std::string kb_layout_type;
  std::array<int32_t, 4> size{0, 0, 0, 0};
  std::vector<std::string> fav;
  OptionMap options;
  OptionMap ui_options;  // the UI-options map, written under the key "ui_options"

  bool operator==(const LocalConfig&) const = default;

  // Never fails: any failure yields the default record.
  static LocalConfig load();
  // Failures are logged.
  void store() const;

  static std::string get_option(std::string_view key);
  static void set_option(std::string key, std::string value);
};

// The process-wide record, created by LocalConfig::load at first use.
RwLocked<LocalConfig>& CURRENT_LOCAL_CONFIG();

std::filesystem::path local_config_path();
TomlTable to_toml_table(const LocalConfig& record);
std::expected<LocalConfig, ConfigFileError> parse_local_config(std::string_view text);

}  // namespace zqp_common::config

// Lenient reading helpers shared by the server-settings and local-settings
// records: parsing with toml++, field readers that give nothing for a wrong
// type, and the load step that moves an unparsable file aside.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <toml++/toml.h>

#include "config/config_file.h"
#include "config/settings.h"
#include "config/toml_writer.h"

namespace zqp_common::config::toml_read {

// The marker key under which a date or time is held as a one-entry table.
inline constexpr std::string_view DATETIME_KEY = "$__toml_private_datetime";

// Parses the text; kind BadToml on any syntax error or duplicate key.
std::expected<toml::table, ConfigFileError> parse(std::string_view text);

std::optional<std::string> string_field(const toml::node& node);
// Integers that fit in 32 signed bits.
std::optional<int32_t> int32_field(const toml::node& node);
// A table whose values are all strings.
std::optional<OptionMap> string_map_field(const toml::node& node);
// Any value; dates and times become {DATETIME_KEY = text}.
TomlValue any_value(const toml::node& node);

// The TOML text of a date, time or date-time.
std::string datetime_text(const toml::node& node);

// Invalid UTF-8 sequences replaced by U+FFFD, for log lines.
std::string lossy_utf8(std::string_view bytes);

enum class ReadFailure { Missing, Load, Read, NotUtf8 };

// Reads a whole configuration file, telling a missing file, an open failure,
// a read failure and text that is not UTF-8 apart.
std::expected<std::string, ReadFailure> read_text(const std::filesystem::path& path);
ConfigFileError to_error(ReadFailure failure);

// Renames a file that cannot be parsed to "<name>.bad.<UTC time>" (for
// example "<name>.bad.20261227T060751Z", "-1", "-2" ... appended when that
// name is taken) so that the next store cannot destroy it; logs where it
// went. False when it could not be moved.
bool move_aside(const std::filesystem::path& path);

// "Failed to load config '<path>': <error>" at error level.
void log_load_failure(const std::filesystem::path& path, const ConfigFileError& error, std::string_view target);

// Reads and parses a record file. A missing file gives nothing; a file that
// fails as a whole is logged and moved aside (so the next store cannot destroy
// it) and gives nothing too.
template <class T, class Parse>
std::optional<T> load_record(const std::filesystem::path& path, Parse&& parse, std::string_view target) {
  auto text = read_text(path);
  if (!text && text.error() == ReadFailure::Missing) return std::nullopt;
  std::expected<T, ConfigFileError> parsed = text ? parse(*text) : std::unexpected(to_error(text.error()));
  if (!parsed) {
    log_load_failure(path, parsed.error(), target);
    if (parsed.error().kind() == ConfigFileError::Kind::BadToml || (!text && text.error() == ReadFailure::NotUtf8))
      move_aside(path);
    return std::nullopt;
  }
  return std::move(*parsed);
}

}  // namespace zqp_common::config::toml_read

#include "config/toml_read.h"

#include <cerrno>
#include <chrono>
#include <ctime>
#include <limits>

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include "log.h"
#include "text.h"

namespace zqp_common::config::toml_read {
namespace fs = std::filesystem;

namespace {
constexpr std::string_view TARGET = "zqp_common::config";

}  // namespace

std::expected<toml::table, ConfigFileError> parse(std::string_view text) {
  try {
    return toml::parse(text);
  } catch (const toml::parse_error&) {
    return std::unexpected(ConfigFileError(ConfigFileError::Kind::BadToml));
  }
}

std::optional<std::string> string_field(const toml::node& node) {
  if (const auto* s = node.as_string()) return s->get();
  return std::nullopt;
}

std::optional<int32_t> int32_field(const toml::node& node) {
  const auto* i = node.as_integer();
  if (!i) return std::nullopt;
  const int64_t v = i->get();
  if (v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max()) return std::nullopt;
  return static_cast<int32_t>(v);
}

std::optional<OptionMap> string_map_field(const toml::node& node) {
  const auto* t = node.as_table();
  if (!t) return std::nullopt;
  OptionMap out;
  for (const auto& [key, value] : *t) {
    const auto* s = value.as_string();
    if (!s) return std::nullopt;
    out.emplace(std::string(key.str()), s->get());
  }
  return out;
}

std::string datetime_text(const toml::node& node) {
  std::string out;
  auto date = [&](const toml::date& d) { out += fmt::format("{:04}-{:02}-{:02}", d.year, d.month, d.day); };
  auto time = [&](const toml::time& t) {
    out += fmt::format("{:02}:{:02}:{:02}", t.hour, t.minute, t.second);
    if (t.nanosecond != 0) {
      std::string ns = fmt::format("{:09}", t.nanosecond);
      while (ns.back() == '0') ns.pop_back();
      out += "." + ns;
    }
  };
  if (const auto* d = node.as_date()) {
    date(d->get());
  } else if (const auto* t = node.as_time()) {
    time(t->get());
  } else if (const auto* dt = node.as_date_time()) {
    const toml::date_time& v = dt->get();
    date(v.date);
    out += 'T';
    time(v.time);
    if (v.offset) {
      const int m = v.offset->minutes;
      if (m == 0) {
        out += 'Z';
      } else {
        const int a = m < 0 ? -m : m;
        out += fmt::format("{}{:02}:{:02}", m < 0 ? '-' : '+', a / 60, a % 60);
      }
    }
  }
  return out;
}

TomlValue any_value(const toml::node& node) {
  if (const auto* s = node.as_string()) return TomlValue(s->get());
  if (const auto* i = node.as_integer()) return TomlValue(i->get());
  if (const auto* f = node.as_floating_point()) return TomlValue(f->get());
  if (const auto* b = node.as_boolean()) return TomlValue(b->get());
  if (const auto* a = node.as_array()) {
    TomlArray out;
    for (const auto& e : *a) out.push_back(any_value(e));
    return TomlValue(std::move(out));
  }
  if (const auto* t = node.as_table()) {
    TomlTable out;
    for (const auto& [key, value] : *t) out.add(std::string(key.str()), any_value(value));
    return TomlValue(std::move(out));
  }
  TomlTable marker;
  marker.add(std::string(DATETIME_KEY), TomlValue(datetime_text(node)));
  return TomlValue(std::move(marker));
}

std::string lossy_utf8(std::string_view bytes) { return text::lossy_utf8(bytes); }

std::expected<std::string, ReadFailure> read_text(const fs::path& path) {
  auto data = read_whole_file(path);
  if (!data) {
    if (data.error().opened) return std::unexpected(ReadFailure::Read);
    return std::unexpected(data.error().error_number == ENOENT ? ReadFailure::Missing : ReadFailure::Load);
  }
  if (!text::is_valid_utf8(*data)) return std::unexpected(ReadFailure::NotUtf8);
  return std::move(*data);
}

ConfigFileError to_error(ReadFailure failure) {
  using Kind = ConfigFileError::Kind;
  switch (failure) {
    case ReadFailure::Missing:
    case ReadFailure::Load: return ConfigFileError(Kind::Load);
    case ReadFailure::Read:
    case ReadFailure::NotUtf8: return ConfigFileError(Kind::Read);
  }
  return ConfigFileError(Kind::Load);
}

void log_load_failure(const fs::path& path, const ConfigFileError& error, std::string_view target) {
  log::error(target, "Failed to load config '{}': {}", lossy_utf8(path.native()), error.message());
}

bool move_aside(const fs::path& path) {
  const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm tm{};
  gmtime_r(&now, &tm);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &tm);
  const std::string base = path.native() + ".bad." + stamp;
  for (int attempt = 0; attempt < 1000; ++attempt) {
    const std::string aside = attempt == 0 ? base : base + "-" + std::to_string(attempt);
    struct stat st{};
    if (::lstat(aside.c_str(), &st) == 0 || errno != ENOENT) continue;
    if (::rename(path.c_str(), aside.c_str()) != 0) break;
    log::warn(TARGET, "Moved unreadable configuration file '{}' aside to '{}'", lossy_utf8(path.native()),
              lossy_utf8(aside));
    return true;
  }
  log::error(TARGET, "Failed to move unreadable configuration file '{}' aside", lossy_utf8(path.native()));
  return false;
}

}  // namespace zqp_common::config::toml_read

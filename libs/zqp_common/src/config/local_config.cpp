#include "config/local_config.h"

#include <map>

#include "config/paths.h"
#include "config/toml_read.h"
#include "log.h"

namespace zqp_common::config {
namespace fs = std::filesystem;

namespace {
constexpr std::string_view TARGET = "zqp_common::config";
constexpr std::string_view SUFFIX = "_local";
constexpr std::string_view UI_OPTIONS_KEY = "ui_options";

TomlTable sorted_table(const OptionMap& map) {
  std::map<std::string, std::string> sorted(map.begin(), map.end());
  TomlTable t;
  for (auto& [k, v] : sorted) t.add(k, v);
  return t;
}

std::optional<std::array<int32_t, 4>> size_field(const toml::node& node) {
  const auto* a = node.as_array();
  if (!a || a->size() != 4) return std::nullopt;
  std::array<int32_t, 4> out{};
  for (size_t i = 0; i < 4; ++i) {
    auto v = toml_read::int32_field(*a->get(i));
    if (!v) return std::nullopt;
    out[i] = *v;
  }
  return out;
}

std::optional<std::vector<std::string>> string_list_field(const toml::node& node) {
  const auto* a = node.as_array();
  if (!a) return std::nullopt;
  std::vector<std::string> out;
  for (const auto& e : *a) {
    auto s = toml_read::string_field(e);
    if (!s) return std::nullopt;
    out.push_back(std::move(*s));
  }
  return out;
}
}  // namespace

fs::path local_config_path() { return config_file_path(SUFFIX); }

RwLocked<LocalConfig>& CURRENT_LOCAL_CONFIG() {
  static auto* record = new RwLocked<LocalConfig>(LocalConfig::load());
  return *record;
}

TomlTable to_toml_table(const LocalConfig& r) {
  TomlTable t;
  t.add("remote_id", r.remote_id);
  t.add("kb_layout_type", r.kb_layout_type);
  TomlArray size;
  for (int32_t v : r.size) size.emplace_back(v);
  t.add("size", std::move(size));
  TomlArray fav;
  for (const auto& f : r.fav) fav.emplace_back(f);
  t.add("fav", std::move(fav));
  t.add("options", sorted_table(r.options));
  t.add(std::string(UI_OPTIONS_KEY), sorted_table(r.ui_options));
  return t;
}

std::expected<LocalConfig, ConfigFileError> parse_local_config(std::string_view text) {
  auto parsed = toml_read::parse(text);
  if (!parsed) return std::unexpected(parsed.error());
  LocalConfig r;
  for (const auto& [key, node] : *parsed) {
    const std::string_view k = key.str();
    if (k == "remote_id") r.remote_id = toml_read::string_field(node).value_or("");
    else if (k == "kb_layout_type") r.kb_layout_type = toml_read::string_field(node).value_or("");
    else if (k == "size") r.size = size_field(node).value_or(std::array<int32_t, 4>{0, 0, 0, 0});
    else if (k == "fav") r.fav = string_list_field(node).value_or(std::vector<std::string>{});
    else if (k == "options") r.options = toml_read::string_map_field(node).value_or(OptionMap{});
    else if (k == UI_OPTIONS_KEY) r.ui_options = toml_read::string_map_field(node).value_or(OptionMap{});
  }
  return r;
}

LocalConfig LocalConfig::load() {
  const fs::path path = local_config_path();
  auto text = toml_read::read_text(path);
  if (!text && text.error() == toml_read::ReadFailure::Missing) return LocalConfig{};
  std::expected<LocalConfig, ConfigFileError> parsed =
      text ? parse_local_config(*text) : std::unexpected(toml_read::to_error(text.error()));
  if (!parsed) {
    log::error(TARGET, "Failed to load config '{}': {}", toml_read::lossy_utf8(path.native()), parsed.error().message());
    // Keep what cannot be read: the next store would otherwise replace it with defaults.
    if (parsed.error().kind() == ConfigFileError::Kind::BadToml ||
        (!text && text.error() == toml_read::ReadFailure::NotUtf8))
      toml_read::move_aside(path);
    return LocalConfig{};
  }
  return std::move(*parsed);
}

void LocalConfig::store() const {
  if (auto r = store_config_file(local_config_path(), to_toml_table(*this)); !r)
    log::error(TARGET, "Failed to store {} config: {}", SUFFIX, r.error().message());
}

std::string LocalConfig::get_option(std::string_view key) {
  return CURRENT_LOCAL_CONFIG().read([&](const LocalConfig& c) {
    return lookup_option(OVERRIDE_LOCAL_SETTINGS(), c.options, DEFAULT_LOCAL_SETTINGS(), key).value_or("");
  });
}

void LocalConfig::set_option(std::string key, std::string value) {
  bool keep = !OVERRIDE_LOCAL_SETTINGS().read([&](const OptionMap& m) { return m.contains(key); });
  if (keep)
    keep = !DEFAULT_LOCAL_SETTINGS().read([&](const OptionMap& m) {
      auto it = m.find(key);
      return it != m.end() && it->second == value;
    });
  CURRENT_LOCAL_CONFIG().write([&](LocalConfig& c) {
    if (!keep) {
      if (c.options.erase(key) > 0) c.store();
      return;
    }
    if (key == "lang" && value == "default") {
      c.options["lang"] = "";
      c.store();
      return;
    }
    if (value.empty()) {
      if (c.options.erase(key) > 0) c.store();
      return;
    }
    auto it = c.options.find(key);
    if (it != c.options.end() && it->second == value) return;
    c.options[std::move(key)] = std::move(value);
    c.store();
  });
}

}  // namespace zqp_common::config

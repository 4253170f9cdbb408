#include "config/config2.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <sodium.h>

#include "config/log_throttle.h"
#include "config/paths.h"
#include "config/stored_secret.h"
#include "config/toml_read.h"
#include "log.h"

namespace zqp_common::config {
namespace fs = std::filesystem;

namespace {
constexpr std::string_view TARGET = "zqp_common::config";
constexpr std::string_view SUFFIX = "2";

fs::path config2_path() { return config_file_path(SUFFIX); }

bool tables_equal(const TomlTable& a, const TomlTable& b) {
  if (a.entries.size() != b.entries.size()) return false;
  for (const auto& e : a.entries) {
    auto it = std::find_if(b.entries.begin(), b.entries.end(), [&](const TomlEntry& o) { return o.key == e.key; });
    if (it == b.entries.end() || !toml_values_equal(e.value, it->value)) return false;
  }
  return true;
}

bool optional_values_equal(const std::optional<TomlValue>& a, const std::optional<TomlValue>& b) {
  if (a.has_value() != b.has_value()) return false;
  return !a || toml_values_equal(*a, *b);
}

const std::string* as_string(const std::optional<TomlValue>& v) {
  return v ? std::get_if<std::string>(&v->value) : nullptr;
}

std::atomic<LogThrottle::Clock> throttle_clock_override{nullptr};

std::chrono::nanoseconds throttle_clock() {
  const LogThrottle::Clock c = throttle_clock_override.load();
  return c ? c() : LogThrottle::uptime();
}

LogThrottle& invalid_file_throttle() {
  static auto* t = new LogThrottle(std::chrono::seconds(30), &throttle_clock);
  return *t;
}
LogThrottle& read_failure_throttle() {
  static auto* t = new LogThrottle(std::chrono::seconds(30), &throttle_clock);
  return *t;
}
LogThrottle& invalid_v2_throttle() {
  static auto* t = new LogThrottle(std::chrono::seconds(30), &throttle_clock);
  return *t;
}

std::optional<std::string> find(const OptionMap& m, std::string_view key) {
  if (auto it = m.find(std::string(key)); it != m.end()) return it->second;
  return std::nullopt;
}

}  // namespace

bool Socks5Server::operator==(const Socks5Server& o) const {
  return proxy == o.proxy && username == o.username && secret_equal(password, o.password);
}

void detail::set_store_throttle_clock(LogThrottle::Clock clock) { throttle_clock_override.store(clock); }

bool toml_values_equal(const TomlValue& a, const TomlValue& b) {
  if (a.value.index() != b.value.index()) return false;
  return std::visit(
      [&](const auto& x) -> bool {
        using T = std::decay_t<decltype(x)>;
        const T& y = std::get<T>(b.value);
        if constexpr (std::is_same_v<T, TomlArray>) {
          if (x.size() != y.size()) return false;
          for (size_t i = 0; i < x.size(); ++i)
            if (!toml_values_equal(x[i], y[i])) return false;
          return true;
        } else if constexpr (std::is_same_v<T, TomlTable>) {
          return tables_equal(x, y);
        } else {
          return x == y;
        }
      },
      a.value);
}

bool Config2::operator==(const Config2& o) const {
  return rendezvous_server == o.rendezvous_server && nat_type == o.nat_type && serial == o.serial &&
         secret_equal(unlock_pin, o.unlock_pin) && trusted_devices == o.trusted_devices &&
         optional_values_equal(trusted_devices_v2, o.trusted_devices_v2) && socks == o.socks && options == o.options;
}

RwLocked<Config2>& CURRENT_CONFIG2() {
  // Never destroyed: detached threads may read options after main returns.
  static auto* record = new RwLocked<Config2>(Config2::load());
  return *record;
}

TomlTable to_toml_table(const Config2& r) {
  TomlTable t;
  t.add("rendezvous_server", r.rendezvous_server);
  t.add("nat_type", r.nat_type);
  t.add("serial", r.serial);
  t.add("unlock_pin", r.unlock_pin);
  if (!r.trusted_devices.empty()) t.add("trusted_devices", r.trusted_devices);
  // Only a text is ever written for the grants field.
  if (const std::string* v2 = as_string(r.trusted_devices_v2)) t.add("trusted_devices_v2", *v2);
  if (r.socks) {
    TomlTable socks;
    socks.add("proxy", r.socks->proxy).add("username", r.socks->username).add("password", r.socks->password);
    t.add("socks", std::move(socks));
  }
  // Sorted, so that the file does not change from one store to the next.
  std::map<std::string, std::string> sorted(r.options.begin(), r.options.end());
  TomlTable options;
  for (auto& [k, v] : sorted) options.add(k, v);
  t.add("options", std::move(options));
  return t;
}

std::expected<Config2, ConfigFileError> parse_config2(std::string_view text) {
  auto parsed = toml_read::parse(text);
  if (!parsed) return std::unexpected(parsed.error());
  Config2 r;
  for (const auto& [key, node] : *parsed) {
    const std::string_view k = key.str();
    if (k == "rendezvous_server") {
      r.rendezvous_server = toml_read::string_field(node).value_or("");
    } else if (k == "nat_type") {
      r.nat_type = toml_read::int32_field(node).value_or(0);
    } else if (k == "serial") {
      r.serial = toml_read::int32_field(node).value_or(0);
    } else if (k == "unlock_pin") {
      r.unlock_pin = toml_read::string_field(node).value_or("");
    } else if (k == "trusted_devices") {
      r.trusted_devices = toml_read::string_field(node).value_or("");
    } else if (k == "trusted_devices_v2") {
      r.trusted_devices_v2 = toml_read::any_value(node);
    } else if (k == "socks") {
      const auto* t = node.as_table();
      if (!t) return std::unexpected(ConfigFileError(ConfigFileError::Kind::BadToml));
      Socks5Server s;
      for (const auto& [sk, sv] : *t) {
        if (sk.str() == "proxy") s.proxy = toml_read::string_field(sv).value_or("");
        else if (sk.str() == "username") s.username = toml_read::string_field(sv).value_or("");
        else if (sk.str() == "password") s.password = toml_read::string_field(sv).value_or("");
      }
      r.socks = std::move(s);
    } else if (k == "options") {
      r.options = toml_read::string_map_field(node).value_or(OptionMap{});
    }
  }
  return r;
}

std::expected<Config2, ConfigFileError> Config2::read_file(const fs::path& path) {
  auto text = toml_read::read_text(path);
  if (!text) return std::unexpected(toml_read::to_error(text.error()));
  return parse_config2(*text);
}

Config2 Config2::load() {
  auto parsed = toml_read::load_record<Config2>(config2_path(), parse_config2, TARGET);
  if (!parsed) return Config2{};
  Config2 r = std::move(*parsed);
  bool restore = false;
  if (r.socks) {
    auto d = stored_secret::decrypt(r.socks->password);
    r.socks->password = std::move(d.text);
    restore |= d.needs_store;
  }
  auto pin = stored_secret::decrypt(r.unlock_pin);
  r.unlock_pin = std::move(pin.text);
  restore |= pin.needs_store;
  // Plain secrets found in the file are sealed at once.
  if (restore) r.store();
  return r;
}

Result<std::string> Config2::stored_text() const {
  Config2 copy = *this;
  const fs::path path = config2_path();
  Config2 on_disk;
  auto text = toml_read::read_text(path);
  bool invalid = false;
  if (text) {
    auto parsed = parse_config2(*text);
    if (parsed)
      on_disk = std::move(*parsed);
    else
      invalid = true;
  } else if (text.error() == toml_read::ReadFailure::NotUtf8) {
    invalid = true;
  } else if (text.error() != toml_read::ReadFailure::Missing) {
    std::string message =
        fmt::format("Failed to read config2; skipping save: {}", toml_read::to_error(text.error()).message());
    log_throttled(read_failure_throttle(), log::Level::Error, TARGET, "{}", message);
    return fail(std::move(message));
  }
  if (invalid) {
    log_throttled(invalid_file_throttle(), log::Level::Warn, TARGET,
                  "Invalid configuration file; saving settings without trust credentials");
    // The trust fields it may hold survive in the moved file.
    if (!toml_read::move_aside(path)) return fail("Failed to move the invalid configuration file aside; skipping save");
  }
  if (on_disk.trusted_devices_v2 && !as_string(on_disk.trusted_devices_v2)) {
    log_throttled(invalid_v2_throttle(), log::Level::Warn, TARGET,
                  "Invalid trusted-device grants field; saving settings without V2 trust credentials");
    on_disk.trusted_devices_v2.reset();
  }
  copy.trusted_devices_v2 = on_disk.trusted_devices_v2;
  copy.trusted_devices = on_disk.trusted_devices;
  if (copy.socks)
    copy.socks->password =
        stored_secret::encrypt_or_keep(copy.socks->password, on_disk.socks ? on_disk.socks->password : "");
  copy.unlock_pin = stored_secret::encrypt_or_keep(copy.unlock_pin, on_disk.unlock_pin);
  auto out = to_toml(to_toml_table(copy));
  if (!out) {
    std::string message =
        fmt::format("Failed to store {} config: {}", SUFFIX, ConfigFileError(ConfigFileError::Kind::Serialize).message());
    log::error(TARGET, "{}", message);
    return fail(std::move(message));
  }
  return std::move(*out);
}

Result<void> Config2::store() const {
  auto text = stored_text();
  if (!text) {
    unsaved = true;
    return std::unexpected(text.error());
  }
  if (auto r = write_file_atomically(config2_path(), *text); !r) {
    std::string message = fmt::format("Failed to store {} config: {}", SUFFIX, r.error().message());
    log::error(TARGET, "{}", message);
    unsaved = true;
    return fail(std::move(message));
  }
  unsaved = false;
  return {};
}

bool Config2::set(Config2 record, Result<void>* stored) {
  if (stored) *stored = {};
  return CURRENT_CONFIG2().write([&](Config2& current) {
    if (current == record) {
      // Nothing new, but a change that never reached the file is written now.
      if (current.unsaved) {
        auto r = current.store();
        if (stored) *stored = std::move(r);
      }
      return false;
    }
    // A record that cannot be stored is not kept: what is held stays what
    // is on disk, and the caller learns why.
    Config2 previous = std::move(current);
    current = std::move(record);
    auto r = current.store();
    const bool kept = r.has_value();
    if (!kept) current = std::move(previous);
    if (stored) *stored = std::move(r);
    return kept;
  });
}

Result<Config2> Config2::load_from_path(const fs::path& path) {
  auto text = toml_read::read_text(path);
  if (!text && text.error() == toml_read::ReadFailure::Missing) return Config2{};
  if (!text) return fail(toml_read::to_error(text.error()).message());
  auto parsed = parse_config2(*text);
  if (!parsed) return fail("Invalid configuration file");
  return std::move(*parsed);
}

Result<std::pair<std::string, std::string>> Config2::read_trusted_devices_on_disk() {
  auto& current = CURRENT_CONFIG2();
  std::shared_lock lock(current.mutex());
  auto r = load_from_path(config2_path());
  if (!r) return std::unexpected(r.error());
  if (!r->trusted_devices_v2) return std::pair{std::string(), r->trusted_devices};
  if (const std::string* v2 = as_string(r->trusted_devices_v2)) return std::pair{*v2, r->trusted_devices};
  return fail("Invalid trusted-device grants field");
}

Result<bool> Config2::has_trusted_devices_v2_on_disk() {
  auto& current = CURRENT_CONFIG2();
  std::shared_lock lock(current.mutex());
  auto r = load_from_path(config2_path());
  if (!r) return std::unexpected(r.error());
  if (!r->trusted_devices_v2) return false;
  const std::string* v2 = as_string(r->trusted_devices_v2);
  return !v2 || !v2->empty();
}

Result<void> Config2::store_trusted_devices_on_disk(const Config2& record) {
  if (record.trusted_devices_v2 && !as_string(record.trusted_devices_v2))
    return fail("Invalid trusted-device grants field");
  auto& current = CURRENT_CONFIG2();
  std::unique_lock lock(current.mutex());
  const fs::path path = config2_path();
  auto file = load_from_path(path);
  if (!file) return std::unexpected(file.error());
  if (file->trusted_devices != record.trusted_devices ||
      !optional_values_equal(file->trusted_devices_v2, record.trusted_devices_v2)) {
    file->trusted_devices = record.trusted_devices;
    file->trusted_devices_v2 = record.trusted_devices_v2;
    // Everything else goes back as read: the stored secrets are not touched.
    if (auto w = store_config_file(path, to_toml_table(*file)); !w) return fail(w.error().message());
  }
  current.unlocked().trusted_devices = record.trusted_devices;
  current.unlocked().trusted_devices_v2 = record.trusted_devices_v2;
  return {};
}

// ---- options ----

std::string Config2::get_option(std::string_view key) {
  return CURRENT_CONFIG2().read([&](const Config2& c) {
    return lookup_option(OVERRIDE_SETTINGS(), c.options, DEFAULT_SETTINGS(), key).value_or("");
  });
}

OptionMap Config2::get_options() {
  OptionMap out = DEFAULT_SETTINGS().get();
  for (auto& [k, v] : CURRENT_CONFIG2().read([](const Config2& c) { return c.options; })) out[k] = v;
  for (auto& [k, v] : OVERRIDE_SETTINGS().get()) out[k] = v;
  return out;
}

bool option_should_be_stored(std::string_view key, std::string_view value) {
  if (OVERRIDE_SETTINGS().read([&](const OptionMap& m) { return m.contains(std::string(key)); })) return false;
  return !DEFAULT_SETTINGS().read([&](const OptionMap& m) { return find(m, key) == value; });
}

void prune_options(OptionMap& options) {
  std::erase_if(options, [](const auto& kv) { return !option_should_be_stored(kv.first, kv.second); });
}

void Config2::set_option(std::string key, std::string value) {
  const bool keep = option_should_be_stored(key, value);
  CURRENT_CONFIG2().write([&](Config2& c) {
    if (!keep || value.empty()) {
      if (c.options.erase(key) > 0) c.store();
      return;
    }
    auto it = c.options.find(key);
    if (it != c.options.end() && it->second == value) return;
    c.options[std::move(key)] = std::move(value);
    c.store();
  });
}

namespace {
void replace_options(OptionMap options, bool keep_reg_recovery) {
  prune_options(options);
  CURRENT_CONFIG2().write([&](Config2& c) {
    if (keep_reg_recovery) {
      if (auto it = c.options.find("reg_recovery"); it != c.options.end())
        options["reg_recovery"] = it->second;
      else
        options.erase("reg_recovery");
    }
    if (options == c.options) return;
    c.options = std::move(options);
    c.store();
  });
}
}  // namespace

void Config2::set_options(OptionMap options) { replace_options(std::move(options), false); }
void Config2::set_options_keep_reg_recovery(OptionMap options) { replace_options(std::move(options), true); }

// ---- rendezvous server, NAT type, serial ----

RwLocked<std::string>& FIRST_SERVER_OVERRIDE() {
  static auto* v = new RwLocked<std::string>();
  return *v;
}
RwLocked<std::string>& SECOND_SERVER_OVERRIDE() {
  static auto* v = new RwLocked<std::string>();
  return *v;
}

namespace {
struct Latencies {
  std::mutex mutex;
  std::map<std::string, int64_t> table;
};
Latencies& SERVER_LATENCIES() {
  static auto* v = new Latencies();
  return *v;
}
std::string builtin_rendezvous_host() {
  return find(builtin_default_settings(), "custom-rendezvous-server").value_or("");
}
}  // namespace

std::vector<std::string> Config2::get_rendezvous_servers() {
  for (std::string s : {FIRST_SERVER_OVERRIDE().get(), get_option("custom-rendezvous-server"),
                        SECOND_SERVER_OVERRIDE().get()})
    if (!s.empty()) return {s};
  if (CURRENT_CONFIG2().read([](const Config2& c) { return c.serial; }) > 3) {
    std::vector<std::string> out;
    const std::string list = get_option("rendezvous-servers");
    size_t start = 0;
    for (;;) {
      const size_t comma = list.find(',', start);
      std::string piece = list.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
      if (piece.find('.') != std::string::npos) out.push_back(std::move(piece));
      if (comma == std::string::npos) break;
      start = comma + 1;
    }
    if (!out.empty()) return out;
  }
  return {builtin_rendezvous_host()};
}

std::string Config2::get_rendezvous_server() {
  std::string s = FIRST_SERVER_OVERRIDE().get();
  if (s.empty()) s = get_option("custom-rendezvous-server");
  if (s.empty()) s = SECOND_SERVER_OVERRIDE().get();
  if (s.empty()) s = CURRENT_CONFIG2().read([](const Config2& c) { return c.rendezvous_server; });
  if (s.empty()) s = get_rendezvous_servers().front();
  if (s.find(':') == std::string::npos) s += fmt::format(":{}", RENDEZVOUS_PORT);
  return s;
}

void reset_server_latencies() {
  auto& l = SERVER_LATENCIES();
  std::lock_guard lock(l.mutex);
  l.table.clear();
}

void record_server_latency(std::string_view server, int64_t latency) {
  auto& l = SERVER_LATENCIES();
  {
    std::lock_guard lock(l.mutex);
    l.table[std::string(server)] = latency;
  }
  std::optional<std::string> fastest;
  {
    std::lock_guard lock(l.mutex);
    int64_t best = 0;
    for (const auto& [s, v] : l.table) {
      if (v > 0 && (!fastest || v < best)) {
        fastest = s;
        best = v;
      }
    }
  }
  if (!fastest) return;
  CURRENT_CONFIG2().write([&](Config2& c) {
    if (c.rendezvous_server == *fastest) return;
    log::debug(TARGET, "Update rendezvous_server in config to {}", *fastest);
    {
      std::lock_guard lock(l.mutex);
      log::debug(TARGET, "{}", l.table);
    }
    c.rendezvous_server = *fastest;
    c.store();
  });
}

int64_t get_online_state() {
  auto& l = SERVER_LATENCIES();
  std::lock_guard lock(l.mutex);
  if (l.table.empty()) return 0;
  int64_t largest = INT64_MIN;
  for (const auto& entry : l.table) largest = std::max(largest, entry.second);
  return largest;
}

int32_t Config2::get_nat_type() {
  return CURRENT_CONFIG2().read([](const Config2& c) { return c.nat_type; });
}

void Config2::set_nat_type(int32_t nat_type) {
  CURRENT_CONFIG2().write([&](Config2& c) {
    if (c.nat_type == nat_type) return;
    c.nat_type = nat_type;
    c.store();
  });
}

int32_t Config2::get_serial() {
  return std::max<int32_t>(3, CURRENT_CONFIG2().read([](const Config2& c) { return c.serial; }));
}

// ---- proxy ----

std::optional<Socks5Server> socks_from_settings(const OptionMap& settings) {
  auto url = find(settings, "proxy-url");
  if (!url) return std::nullopt;
  return Socks5Server{*url, find(settings, "proxy-username").value_or(""),
                      find(settings, "proxy-password").value_or("")};
}

bool equals_default_setting(std::string_view key, std::string_view value) {
  return DEFAULT_SETTINGS().read([&](const OptionMap& m) { return find(m, key) == value; });
}

// One lock at a time: option lookups hold the record's lock while they read
// the settings maps, so nesting the other way round could deadlock once a
// writer waits on both.
std::optional<Socks5Server> Config2::get_socks() {
  if (auto from_override = OVERRIDE_SETTINGS().read([](const OptionMap& over) { return socks_from_settings(over); }))
    return from_override;
  if (auto stored = CURRENT_CONFIG2().read([](const Config2& c) { return c.socks; })) return stored;
  return DEFAULT_SETTINGS().read([](const OptionMap& def) { return socks_from_settings(def); });
}

void Config2::set_socks(std::optional<Socks5Server> socks) {
  if (OVERRIDE_SETTINGS().read([](const OptionMap& m) { return m.contains("proxy-url"); })) return;
  CURRENT_CONFIG2().write([&](Config2& c) {
    if (c.socks) {
      if (socks == c.socks) return;
      c.socks = std::move(socks);
      c.store();
      return;
    }
    if (!socks) return;
    const bool is_default = DEFAULT_SETTINGS().read([&](const OptionMap& m) {
      const auto password = find(m, "proxy-password");
      return m.contains("proxy-url") && find(m, "proxy-url") == socks->proxy &&
             find(m, "proxy-username") == socks->username && password && secret_equal(*password, socks->password);
    });
    if (is_default) return;
    c.socks = std::move(socks);
    c.store();
  });
}

// ---- unlock PIN ----

std::string Config2::get_unlock_pin() {
  if (is_unlock_pin_disabled()) return {};
  return CURRENT_CONFIG2().read([](const Config2& c) { return c.unlock_pin; });
}

void Config2::set_unlock_pin(std::string pin) {
  if (is_unlock_pin_disabled()) return;
  CURRENT_CONFIG2().write([&](Config2& c) {
    if (secret_equal(pin, c.unlock_pin)) return;
    c.unlock_pin = std::move(pin);
    c.store();
  });
}

}  // namespace zqp_common::config

// The server settings record: the chosen rendezvous server, NAT type,
// serial, unlock PIN, trusted-device fields, proxy and stored options, kept
// in the configuration file with the suffix "2". One process-wide instance,
// CURRENT_CONFIG2, loaded at first use and written back after every change.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "config/config_file.h"
#include "config/log_throttle.h"
#include "config/settings.h"
#include "config/toml_writer.h"
#include "error.h"
#include "password_security.h"
#include "rw_locked.h"

namespace zqp_common::config {

// The proxy setting; `password` is plain in memory and sealed in the file.
struct Socks5Server {
  std::string proxy;
  std::string username;
  std::string password;

  // The password is compared in constant time.
  bool operator==(const Socks5Server& other) const;
};

using password_security::secret_equal;

// Any TOML value as read. Dates and times, which the writer never emits,
// are held as a one-entry table {"$datetime" = text} so they stay non-strings.
using AnyTomlValue = TomlValue;
bool toml_values_equal(const TomlValue& a, const TomlValue& b);

inline constexpr int32_t NAT_UNKNOWN = 0;
inline constexpr int32_t NAT_ASYMMETRIC = 1;
inline constexpr int32_t NAT_SYMMETRIC = 2;
inline constexpr uint16_t RENDEZVOUS_PORT = 21116;

struct Config2 {
  std::string rendezvous_server;
  int32_t nat_type = 0;
  int32_t serial = 0;
  std::string unlock_pin;  // plain in memory
  std::string trusted_devices;
  std::optional<AnyTomlValue> trusted_devices_v2;
  std::optional<Socks5Server> socks;
  OptionMap options;

  // Set while the record holds a change that its last store could not
  // write; not part of its value. Only the record's own stores change it.
  mutable bool unsaved = false;

  // Field-by-field equality (trusted_devices_v2 by TOML value, the PIN in
  // constant time); `unsaved` is not compared.
  bool operator==(const Config2& other) const;

  Config2 clone() const { return *this; }

  // The record of the suffix-"2" file; never fails (defaults on any failure).
  static Config2 load();
  // Read-modify-write of the file keeping its trust fields. A failure is
  // logged, marks the record unsaved and comes back with the logged text.
  Result<void> store() const;
  // The text `store` writes for this record (the file's trust fields kept,
  // secrets sealed), or the logged reason it must not be written now.
  Result<std::string> stored_text() const;
  // Replaces CURRENT_CONFIG2 and stores; false when nothing differed or the
  // store failed (the record held before then stays). An equal record is
  // stored again while the current one is unsaved.
  // `stored`, when given, receives the store's outcome (success when
  // nothing had to be written).
  static bool set(Config2 record, Result<void>* stored = nullptr);

  static std::expected<Config2, ConfigFileError> read_file(const std::filesystem::path& path);
  // A missing file gives the defaults; bad TOML gives "Invalid configuration file".
  static Result<Config2> load_from_path(const std::filesystem::path& path);

  // (trusted_devices_v2 text, trusted_devices text) as the file holds them.
  static Result<std::pair<std::string, std::string>> read_trusted_devices_on_disk();
  static Result<bool> has_trusted_devices_v2_on_disk();
  // Writes only the two trust fields of the record into the file.
  static Result<void> store_trusted_devices_on_disk(const Config2& record);

  // Options through the override, stored and default layers.
  static std::string get_option(std::string_view key);
  static OptionMap get_options();
  static void set_option(std::string key, std::string value);
  static void set_options(OptionMap options);
  static void set_options_keep_reg_recovery(OptionMap options);

  // Rendezvous server choice, NAT type and serial.
  static std::string get_rendezvous_server();
  static std::vector<std::string> get_rendezvous_servers();
  static int32_t get_nat_type();
  static void set_nat_type(int32_t nat_type);
  static int32_t get_serial();  // at least 3

  // The proxy setting in force: override, else stored, else default.
  static std::optional<Socks5Server> get_socks();
  static void set_socks(std::optional<Socks5Server> socks);

  static std::string get_unlock_pin();
  static void set_unlock_pin(std::string pin);
};

// The process-wide record, created by Config2::load at first use.
RwLocked<Config2>& CURRENT_CONFIG2();

// The TOML table of a record as it is written (trust fields included).
TomlTable to_toml_table(const Config2& record);
// Reads TOML text into a record with the lenient field rules.
std::expected<Config2, ConfigFileError> parse_config2(std::string_view text);

bool option_should_be_stored(std::string_view key, std::string_view value);
void prune_options(OptionMap& options);

// Never set in the service; consulted by the server choice.
RwLocked<std::string>& FIRST_SERVER_OVERRIDE();
RwLocked<std::string>& SECOND_SERVER_OVERRIDE();

void reset_server_latencies();
void record_server_latency(std::string_view server, int64_t latency);
// The online state: the largest latency recorded, 0 when none is.
int64_t get_online_state();

std::optional<Socks5Server> socks_from_settings(const OptionMap& settings);
bool equals_default_setting(std::string_view key, std::string_view value);

namespace detail {
// The clock of the store's log throttles (tests); nullptr restores uptime.
void set_store_throttle_clock(LogThrottle::Clock clock);
}  // namespace detail

}  // namespace zqp_common::config

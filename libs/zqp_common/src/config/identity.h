// The identity record of this installation: device ID, permanent-password
// storage and salt, Ed25519 device key pair and key-confirmation flags, kept
// in the identity file (configuration file without suffix) and in one
// process-wide copy, CURRENT_CONFIG, that every change is stored from.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "config/config_file.h"
#include "error.h"
#include "rw_locked.h"

namespace zqp_common::config {

using Bytes = std::vector<uint8_t>;
// (secret key 64 bytes, public key 32 bytes); both empty while there is none.
using KeyPair = std::pair<Bytes, Bytes>;

struct Config {
  std::string id;  // clear device ID, never written to the file
  std::string enc_id;
  std::string password;
  std::string salt;
  KeyPair key_pair;
  bool key_confirmed = false;
  std::map<std::string, bool> keys_confirmed;

  // Set while the record holds a change that its last store could not
  // write; not part of its value. Only the record's own stores change it.
  mutable bool unsaved = false;

  // All seven fields; password, salt and secret key in constant time.
  bool operator==(const Config& other) const;

  Config clone() const { return *this; }

  // The text of an identity file (UTF-8 TOML, known keys typed); kinds
  // Read (not UTF-8) and BadToml.
  static std::expected<Config, ConfigFileError> parse(std::string_view text);
  // The identity file at path; kinds Load, Read and BadToml.
  static std::expected<Config, ConfigFileError> read_file(const std::filesystem::path& path);
  // The identity file, or defaults when it is missing or bad (a file that
  // does not parse is first moved aside so no later store destroys it).
  static Config load();
  // Writes this record to the identity file. A failure is logged, marks
  // the record unsaved and comes back with the logged text.
  Result<void> store() const;
  // The text `store` writes for this record (secrets sealed as the file
  // keeps them), or the logged reason it must not be written now.
  Result<std::string> stored_text() const;
  // The record CURRENT_CONFIG starts with.
  static Config init_current();
  // Checks the permanent-password field; a "00" value is decrypted in place.
  static std::expected<void, std::string> check_password_storage(Config& record);

  // The TOML table that the identity file holds, keys in file order.
  TomlTable to_toml_table() const;
  // The debug form without password, salt and key pair.
  std::string debug_string() const;

  static std::string get_id();
  // The ID already held in memory, read without waiting: nothing when it is
  // not known yet or the configuration is being written.
  static std::optional<std::string> known_id();
  static void set_id(const std::string& id);
  static bool get_key_confirmed();
  static void set_key_confirmed(bool confirmed);
  static Config clone_current();
  // Replaces the whole record when it differs and it can be stored; true
  // when it did. A record the store fails on is not kept (the one held
  // before stays). An equal record is stored again while the current one is
  // unsaved. `stored`, when given, receives the store's outcome (success
  // when nothing had to be written).
  static bool set(Config record, Result<void>* stored = nullptr);

  // A new device ID, or nothing when none can be made.
  static std::optional<std::string> generate_id();
  // The numeric ID from the first usable link-layer address.
  static std::optional<std::string> auto_id();
  // The device key pair; created and saved when none is stored.
  static KeyPair get_key_pair();
};

// The process-wide identity record, created by Config::init_current at first use.
RwLocked<Config>& CURRENT_CONFIG();

// The cached device key pair, behind a mutex. Lock order: CURRENT_CONFIG first.
struct KeyPairCache {
  std::mutex mutex;
  std::optional<KeyPair> pair;
};
KeyPairCache& KEY_PAIR_CACHE();

namespace detail {
// The numeric ID of six link-layer address bytes; nothing when all are zero.
std::optional<std::string> id_from_link_address(std::span<const uint8_t> mac);
// The host name as an ID: spaces become "-".
std::string id_from_hostname(std::string_view hostname);
// Blocks until every key-pair save thread started so far has finished.
void wait_key_pair_saves();
}  // namespace detail

}  // namespace zqp_common::config

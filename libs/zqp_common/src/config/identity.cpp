#include "config/identity.h"

#include <ifaddrs.h>
#include <net/if.h>
#include <sodium.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base64.h"
#if defined(__APPLE__)
#include <net/if_dl.h>
#else
#include <linux/if_packet.h>
#endif

#include <cerrno>
#include <cstring>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <thread>
#include <toml++/toml.h>

#include "config/log_throttle.h"
#include "config/paths.h"
#include "config/permanent_password.h"
#include "config/settings.h"
#include "config/toml_read.h"
#include "lib.h"
#include "log.h"
#include "password_security.h"
#include "text.h"

namespace zqp_common::config {
namespace fs = std::filesystem;
namespace ps = password_security;

namespace {

constexpr std::string_view TARGET = "zqp_common::config";
constexpr std::string_view SUFFIX = "";
using Kind = ConfigFileError::Kind;

LogThrottle& skip_save_throttle() {
  static auto* t = new LogThrottle(std::chrono::seconds(30));
  return *t;
}

// How one read of the identity file went.
enum class FileState {
  Ok,
  Missing,     // no file (or a bad one moved aside): defaults
  Unreadable,  // exists but cannot be read: it must not be written over
};

struct FileRead {
  Config record;
  FileState state = FileState::Ok;
  std::optional<ConfigFileError> error;
};

bool path_missing(const fs::path& path) {
  struct stat st{};
  return ::lstat(path.c_str(), &st) != 0 && (errno == ENOENT || errno == ENOTDIR);
}

std::expected<std::string, std::string> as_string(const toml::node& node) {
  if (auto v = node.as_string()) return v->get();
  return std::unexpected("not a string");
}

std::optional<Bytes> as_bytes(const toml::node& node) {
  const auto* arr = node.as_array();
  if (!arr) return std::nullopt;
  Bytes out;
  out.reserve(arr->size());
  for (const auto& el : *arr) {
    const auto* i = el.as_integer();
    if (!i || i->get() < 0 || i->get() > 255) return std::nullopt;
    out.push_back(static_cast<uint8_t>(i->get()));
  }
  return out;
}

// Strict: every known key must have its type.
std::optional<Config> parse_identity(std::string_view text) {
  toml::table table;
  try {
    table = toml::parse(text);
  } catch (const toml::parse_error&) {
    return std::nullopt;
  }
  Config c;
  for (const auto& [key, node] : table) {
    const std::string_view k = key.str();
    std::string* field = k == "id"         ? &c.id
                         : k == "enc_id"   ? &c.enc_id
                         : k == "password" ? &c.password
                         : k == "salt"     ? &c.salt
                                           : nullptr;
    if (field) {
      auto s = as_string(node);
      if (!s) return std::nullopt;
      *field = std::move(*s);
    } else if (k == "key_pair") {
      const auto* arr = node.as_array();
      if (!arr || arr->size() != 2) return std::nullopt;
      auto secret = as_bytes(*arr->get(0));
      auto pub = as_bytes(*arr->get(1));
      if (!secret || !pub) return std::nullopt;
      c.key_pair = {std::move(*secret), std::move(*pub)};
    } else if (k == "key_confirmed") {
      const auto* b = node.as_boolean();
      if (!b) return std::nullopt;
      c.key_confirmed = b->get();
    } else if (k == "keys_confirmed") {
      const auto* t = node.as_table();
      if (!t) return std::nullopt;
      for (const auto& [name, flag] : *t) {
        const auto* b = flag.as_boolean();
        if (!b) return std::nullopt;
        c.keys_confirmed[std::string(name.str())] = b->get();
      }
    }
  }
  return c;
}

std::expected<Config, ConfigFileError> parse_identity_text(std::string_view text) {
  if (!text::is_valid_utf8(text)) return std::unexpected(ConfigFileError(Kind::Read));
  auto record = parse_identity(text);
  if (!record) return std::unexpected(ConfigFileError(Kind::BadToml));
  return std::move(*record);
}

// The error and whether it lies in the content (the file itself read).
std::expected<Config, std::pair<ConfigFileError, bool>> read_identity(const fs::path& path) {
  auto text = read_config_text(path, false);
  if (!text) return std::unexpected(std::pair{text.error(), false});
  auto record = parse_identity_text(*text);
  if (!record) return std::unexpected(std::pair{record.error(), true});
  return std::move(*record);
}

FileRead read_identity_file(const fs::path& path) {
  FileRead r;
  auto rec = read_identity(path);
  if (rec) {
    r.record = std::move(*rec);
    return r;
  }
  const auto& [error, bad_content] = rec.error();
  r.error = error;
  if (error.kind() == Kind::Load && path_missing(path)) {
    r.state = FileState::Missing;
    r.error.reset();
  } else if (bad_content && toml_read::move_aside(path)) {
    r.state = FileState::Missing;
  } else {
    r.state = FileState::Unreadable;
  }
  return r;
}

void log_load_failure(const fs::path& path, const FileRead& r) {
  if (r.error) log::error(TARGET, "Failed to load config '{}': {}", path.string(), r.error->message());
}

bool starts_with(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// A value that looks sealed ("00" or "01" + Base64 of more than 15 bytes) but does not open.
bool sealed_but_closed(std::string_view value) {
  if (ps::looks_encrypted(value, ps::ENCRYPTED_TAG)) return !ps::decrypt_stored_str(value, ps::ENCRYPTED_TAG).decrypted;
  if (ps::looks_encrypted(value, permanent_password::HASH_TAG))
    return !permanent_password::decrypt_hash_form(value).decrypted;
  return false;
}

// Pending key-pair saves, for tests that must see the file written.
struct SaveTracker {
  std::mutex mutex;
  std::condition_variable done;
  int pending = 0;
};

SaveTracker& save_tracker() {
  static auto* t = new SaveTracker;
  return *t;
}

void wipe(Bytes& b) {
  if (!b.empty()) sodium_memzero(b.data(), b.size());
}

void save_key_pair(KeyPair pair) {
  CURRENT_CONFIG().write([&](Config& c) {
    if (!c.key_pair.first.empty()) {
      // Someone stored a pair meanwhile; keep it and let the cache follow it.
      auto& cache = KEY_PAIR_CACHE();
      std::lock_guard lock(cache.mutex);
      if (cache.pair && *cache.pair == pair) cache.pair.reset();
      return;
    }
    c.key_pair = pair;
    c.store();
  });
  wipe(pair.first);
}

}  // namespace

RwLocked<Config>& CURRENT_CONFIG() {
  static auto* current = new RwLocked<Config>(Config::init_current());
  return *current;
}

KeyPairCache& KEY_PAIR_CACHE() {
  static auto* cache = new KeyPairCache;
  return *cache;
}

std::expected<Config, ConfigFileError> Config::parse(std::string_view text) { return parse_identity_text(text); }

std::expected<Config, ConfigFileError> Config::read_file(const fs::path& path) {
  auto r = read_identity(path);
  if (!r) return std::unexpected(r.error().first);
  return std::move(*r);
}

Config Config::load() {
  const fs::path path = config_file_path(SUFFIX);
  FileRead r = read_identity_file(path);
  log_load_failure(path, r);
  log::trace(TARGET, "{}", r.record.debug_string());
  return std::move(r.record);
}

TomlTable Config::to_toml_table() const {
  TomlTable t;
  t.add("enc_id", enc_id);
  t.add("password", password);
  t.add("salt", salt);
  // Each value built in its place: a temporary TomlValue moved in makes
  // GCC at -O2 take the other alternatives of its variant for uninitialized.
  auto bytes = [](TomlArray& into, const Bytes& b) {
    TomlArray a;
    a.reserve(b.size());
    for (uint8_t v : b) a.emplace_back(static_cast<int64_t>(v));
    into.emplace_back(std::move(a));
  };
  TomlArray pair;
  pair.reserve(2);
  bytes(pair, key_pair.first);
  bytes(pair, key_pair.second);
  t.add("key_pair", std::move(pair));
  t.add("key_confirmed", key_confirmed);
  TomlTable keys;
  for (const auto& [k, v] : keys_confirmed) keys.add(k, v);
  t.add("keys_confirmed", std::move(keys));
  return t;
}

std::string Config::debug_string() const {
  std::string keys;
  for (const auto& [k, v] : keys_confirmed)
    keys += fmt::format("{}{}: {}", keys.empty() ? "" : ", ", text::quoted(k), v);
  return fmt::format("Config {{ id: {}, enc_id: {}, key_confirmed: {}, keys_confirmed: {{{}}} }}", text::quoted(id),
                     text::quoted(enc_id), key_confirmed, keys);
}

std::expected<void, std::string> Config::check_password_storage(Config& record) {
  std::string& pw = record.password;
  if (pw.size() <= 1) return {};
  if (starts_with(pw, ps::ENCRYPTED_TAG)) {
    auto d = ps::decrypt_stored_str(pw, ps::ENCRYPTED_TAG);
    if (d.decrypted) {
      pw = std::move(d.text);
      return {};
    }
    if (!d.needs_store) return std::unexpected("Invalid permanent password encrypted hash storage");
    return {};
  }
  const auto inner = permanent_password::decrypt_hash_form(pw);
  if (!inner.decrypted) return {};
  if (record.salt.empty()) return std::unexpected("Permanent password hash storage requires a non-empty salt");
  if (starts_with(inner.text, ps::ENCRYPTED_TAG)) {
    auto hash = base64::decode(std::string_view(inner.text).substr(2));
    if (hash && hash->size() == 32) return {};
  }
  return std::unexpected("Invalid permanent password encrypted hash storage");
}

bool Config::operator==(const Config& o) const {
  return id == o.id && enc_id == o.enc_id && ps::secret_equal(password, o.password) &&
         ps::secret_equal(salt, o.salt) && ps::secret_equal(key_pair.first, o.key_pair.first) &&
         key_pair.second == o.key_pair.second && key_confirmed == o.key_confirmed &&
         keys_confirmed == o.keys_confirmed;
}

Result<std::string> Config::stored_text() const {
  const fs::path path = config_file_path(SUFFIX);

  // A file that exists but cannot be read is never written over.
  FileRead on_disk = read_identity_file(path);
  if (on_disk.state == FileState::Unreadable) {
    std::string message = fmt::format("Failed to read config; skipping save: {}",
                                      on_disk.error ? on_disk.error->message() : std::string());
    log_throttled(skip_save_throttle(), log::Level::Error, TARGET, "{}", message);
    return fail(std::move(message));
  }

  Config copy = clone();
  // Without the machine UID a sealed value may only look unreadable; writing
  // now would replace the ID or clear the password for good.
  if ((sealed_but_closed(copy.enc_id) || sealed_but_closed(copy.password)) && !machine_uid()) {
    std::string message = "Machine uid unavailable and stored secrets do not open; skipping save";
    log_throttled(skip_save_throttle(), log::Level::Error, TARGET, "{}", message);
    wipe(copy.key_pair.first);
    return fail(std::move(message));
  }

  if (auto ok = check_password_storage(copy); !ok) {
    log::error(TARGET, "Clearing invalid permanent password storage before storing config: {}", ok.error());
    copy.password.clear();
    copy.salt.clear();
  }
  if (!copy.password.empty() && !permanent_password::decode_hash(copy.password))
    copy.password = ps::encrypt_or_keep_stored(copy.password, on_disk.record.password);

  const auto d = ps::decrypt_stored_str(copy.enc_id, ps::ENCRYPTED_TAG);
  // The in-memory enc_id may be stale (it keeps its loaded value); the file's
  // own sealing of the same ID is reused so a store does not churn it.
  if (!d.decrypted || d.text != copy.id) copy.enc_id = ps::encrypt_or_keep_stored(copy.id, on_disk.record.enc_id);
  copy.id.clear();

  auto text = to_toml(copy.to_toml_table());
  wipe(copy.key_pair.first);
  if (!text) {
    std::string message =
        fmt::format("Failed to store {} config: {}", SUFFIX, ConfigFileError(Kind::Serialize).message());
    log::error(TARGET, "{}", message);
    return fail(std::move(message));
  }
  return std::move(*text);
}

Result<void> Config::store() const {
  auto text = stored_text();
  if (!text) {
    unsaved = true;
    return std::unexpected(text.error());
  }
  auto written = write_file_atomically(config_file_path(SUFFIX), *text);
  sodium_memzero(text->data(), text->size());  // it holds the secret key
  if (!written) {
    std::string message = fmt::format("Failed to store {} config: {}", SUFFIX, written.error().message());
    log::error(TARGET, "{}", message);
    unsaved = true;
    return fail(std::move(message));
  }
  unsaved = false;
  return {};
}

Config Config::init_current() {
  Config c = load();
  if (auto ok = check_password_storage(c); !ok)
    log::error(TARGET, "Failed to validate or decrypt permanent password storage: {}", ok.error());

  const auto d = ps::decrypt_stored_str(c.enc_id, ps::ENCRYPTED_TAG);
  if (d.decrypted) {
    c.id = d.text;
  } else if (c.enc_id.empty() && !c.id.empty() && !ps::decrypt_stored_str(c.id, ps::ENCRYPTED_TAG).decrypted) {
    c.store();  // moves the clear ID of an older file into enc_id
  } else if (ps::looks_encrypted(c.enc_id) && !machine_uid()) {
    // The ID may open once the UID is readable again: keep it, make no new one.
    log::error(TARGET, "Machine uid unavailable; stored ID kept until it can be opened");
    c.id.clear();
  } else {
    log::warn(TARGET, "ID is invalid, generating new one");
    for (int attempt = 0; attempt < 3; ++attempt) {
      if (auto id = generate_id()) {
        c.id = std::move(*id);
        c.store();
        break;
      }
      log::error(TARGET, "Failed to generate new id");
    }
  }
  return c;
}

std::string Config::get_id() {
  auto& current = CURRENT_CONFIG();
  auto [id, enc_id] = current.read([](const Config& c) { return std::pair{c.id, c.enc_id}; });
  if (!id.empty()) return id;

  if (ps::looks_encrypted(enc_id)) {
    const auto d = ps::decrypt_stored_str(enc_id, ps::ENCRYPTED_TAG);
    if (d.decrypted) {
      return current.write([&](Config& c) {
        if (c.id.empty() && c.enc_id == enc_id) c.id = d.text;
        return c.id;
      });
    }
    if (!machine_uid()) return "";
  }

  auto generated = generate_id();
  if (!generated) return "";
  set_id(*generated);
  return *generated;
}

std::optional<std::string> Config::known_id() {
  auto id = CURRENT_CONFIG().try_read([](const Config& c) { return c.id; });
  if (!id || id->empty()) return std::nullopt;
  return id;
}

void Config::set_id(const std::string& id) {
  CURRENT_CONFIG().write([&](Config& c) {
    if (c.id == id) return;
    c.id = id;
    c.store();
  });
}

bool Config::get_key_confirmed() {
  return CURRENT_CONFIG().read([](const Config& c) { return c.key_confirmed; });
}

void Config::set_key_confirmed(bool confirmed) {
  CURRENT_CONFIG().write([&](Config& c) {
    if (c.key_confirmed == confirmed) return;
    c.key_confirmed = confirmed;
    if (!confirmed) c.keys_confirmed.clear();
    c.store();
  });
}

Config Config::clone_current() { return CURRENT_CONFIG().get(); }

bool Config::set(Config record, Result<void>* stored) {
  if (stored) *stored = {};
  std::optional<KeyPair> pair = CURRENT_CONFIG().write([&](Config& c) -> std::optional<KeyPair> {
    if (c == record) {
      // Nothing new, but a change that never reached the file is written now.
      if (c.unsaved) {
        auto r = c.store();
        if (stored) *stored = std::move(r);
      }
      wipe(record.key_pair.first);
      return std::nullopt;
    }
    // A record that cannot be stored is not kept: what is held stays what
    // is on disk, and the caller learns why.
    Config previous = std::move(c);
    c = std::move(record);
    auto r = c.store();
    if (!r) {
      wipe(c.key_pair.first);
      c = std::move(previous);
      if (stored) *stored = std::move(r);
      return std::nullopt;
    }
    wipe(previous.key_pair.first);
    if (stored) *stored = std::move(r);
    return c.key_pair;
  });
  if (!pair) return false;
  auto& cache = KEY_PAIR_CACHE();
  {
    std::lock_guard lock(cache.mutex);
    if (cache.pair && *cache.pair != *pair) {
      cache.pair.reset();
      log::info(TARGET, "key pair cache invalidated");
    }
  }
  wipe(pair->first);
  return true;
}

std::optional<std::string> Config::generate_id() {
  const bool hostname_allowed = BUILTIN_SETTINGS().read([](const OptionMap& m) {
    auto it = m.find("allow-hostname-as-id");
    return it != m.end() && it->second == "Y";
  });
  if (!hostname_allowed) return auto_id();

  char buf[255] = {};
  if (::gethostname(buf, sizeof buf) != 0) {
    log::warn(TARGET, "Failed to get hostname, \"{}\", fallback to auto id", std::strerror(errno));
    return auto_id();
  }
  const std::string name(buf, strnlen(buf, sizeof buf));
  if (!text::is_valid_utf8(name)) {
    log::warn(TARGET, "Failed to get hostname, \"{}\", fallback to auto id", "Hostname not valid UTF-8");
    return auto_id();
  }
  return detail::id_from_hostname(name);
}

std::optional<std::string> Config::auto_id() {
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return std::nullopt;
  std::optional<std::string> id;
  for (const ifaddrs* ifa = list; ifa && !id; ifa = ifa->ifa_next) {
    if (!ifa->ifa_addr) continue;
#if defined(__APPLE__)
    if (ifa->ifa_addr->sa_family != AF_LINK) continue;
    const auto* dl = reinterpret_cast<const sockaddr_dl*>(ifa->ifa_addr);
    const auto* mac = reinterpret_cast<const uint8_t*>(LLADDR(dl));
    const size_t len = dl->sdl_alen;
#else
    if (ifa->ifa_addr->sa_family != AF_PACKET) continue;
    const auto* ll = reinterpret_cast<const sockaddr_ll*>(ifa->ifa_addr);
    const auto* mac = ll->sll_addr;
    const size_t len = std::min<size_t>(ll->sll_halen, sizeof ll->sll_addr);
#endif
    id = detail::id_from_link_address({mac, len});
  }
  ::freeifaddrs(list);
  if (id) log::info(TARGET, "Generated id {}", *id);
  return id;
}

KeyPair Config::get_key_pair() {
  auto& cache = KEY_PAIR_CACHE();
  std::lock_guard lock(cache.mutex);
  if (cache.pair) return *cache.pair;

  const fs::path path = config_file_path(SUFFIX);
  FileRead file = read_identity_file(path);
  log_load_failure(path, file);
  if (!file.record.key_pair.first.empty()) {
    cache.pair = std::move(file.record.key_pair);
    return *cache.pair;
  }
  wipe(file.record.key_pair.first);

  if (sodium_init() < 0) std::abort();
  KeyPair pair{Bytes(crypto_sign_SECRETKEYBYTES), Bytes(crypto_sign_PUBLICKEYBYTES)};
  crypto_sign_keypair(pair.second.data(), pair.first.data());
  log::info(TARGET, "Generated new keypair for id: {}", file.record.id);
  cache.pair = pair;

  if (file.state == FileState::Unreadable) {
    // Saving would replace whatever pair the unreadable file holds.
    log::error(TARGET, "Identity file unreadable; new key pair kept in memory only");
  } else {
    // The process does not end under a save still running: it would tear
    // down what the save uses (the log among them) and could lose the pair.
    static const bool waited_at_exit = [] { return std::atexit(&detail::wait_key_pair_saves) == 0; }();
    (void)waited_at_exit;
    auto& tracker = save_tracker();
    {
      std::lock_guard l(tracker.mutex);
      ++tracker.pending;
    }
    auto finished = [&tracker] {
      std::lock_guard l(tracker.mutex);
      --tracker.pending;
      tracker.done.notify_all();
    };
    try {
      std::thread([pair, finished]() mutable {
        save_key_pair(std::move(pair));
        finished();
      }).detach();
    } catch (const std::system_error& e) {
      log::error(TARGET, "Failed to start key pair save: {}", e.what());
      finished();
    }
  }
  wipe(pair.first);
  return *cache.pair;
}

namespace detail {

std::optional<std::string> id_from_link_address(std::span<const uint8_t> mac) {
  if (mac.size() < 6) return std::nullopt;
  bool all_zero = true;
  for (size_t i = 0; i < 6; ++i) all_zero = all_zero && mac[i] == 0;
  if (all_zero) return std::nullopt;
  const uint32_t n = (static_cast<uint32_t>(mac[2] & 0x1F) << 24) | (static_cast<uint32_t>(mac[3]) << 16) |
                     (static_cast<uint32_t>(mac[4]) << 8) | mac[5];
  return std::to_string(n);
}

std::string id_from_hostname(std::string_view hostname) {
  std::string id(hostname);
  for (char& c : id)
    if (c == ' ') c = '-';
  return id;
}

void wait_key_pair_saves() {
  auto& tracker = save_tracker();
  std::unique_lock l(tracker.mutex);
  tracker.done.wait(l, [&] { return tracker.pending == 0; });
}

}  // namespace detail

}  // namespace zqp_common::config

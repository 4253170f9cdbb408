#include "config/record_pair.h"

#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>

#include <sodium.h>

#include "config/paths.h"
#include "log.h"

namespace zqp_common::config {

namespace {

constexpr std::string_view TARGET = "zqp_common::config";

void wipe(std::string& text) { sodium_memzero(text.data(), text.size()); }

void wipe(std::optional<Config>& record) {
  if (record && !record->key_pair.first.empty())
    sodium_memzero(record->key_pair.first.data(), record->key_pair.first.size());
}

Result<void> store_failed(std::string_view suffix, const ConfigFileError& error) {
  std::string message = fmt::format("Failed to store {} config: {}", suffix, error.message());
  log::error(TARGET, "{}", message);
  return fail(std::move(message));
}

// A key pair now held that is not the cached one makes the cache go, as a
// single record's replacement does; the copy is wiped. Called with no
// record lock held.
void key_pair_replaced(std::optional<KeyPair>& pair) {
  if (!pair) return;
  {
    auto& cache = KEY_PAIR_CACHE();
    std::lock_guard lock(cache.mutex);
    if (cache.pair && *cache.pair != *pair) {
      cache.pair.reset();
      log::info(TARGET, "key pair cache invalidated");
    }
  }
  sodium_memzero(pair->first.data(), pair->first.size());
}

// Both records under their write locks, the identity record's first as everywhere.
struct BothHeld {
  std::unique_lock<std::shared_mutex> identity_lock{CURRENT_CONFIG().mutex()};
  std::unique_lock<std::shared_mutex> settings_lock{CURRENT_CONFIG2().mutex()};
  Config& identity = CURRENT_CONFIG().unlocked();
  Config2& settings = CURRENT_CONFIG2().unlocked();
};

}  // namespace

Result<RecordPairChange> RecordPairChange::apply(Config config, Config2 config2) {
  // The pushed secret key does not outlive this call unless it is held.
  struct Wipe {
    Config& record;
    ~Wipe() {
      if (!record.key_pair.first.empty()) sodium_memzero(record.key_pair.first.data(), record.key_pair.first.size());
    }
  } wipe_pushed{config};
  RecordPairChange change;
  std::optional<KeyPair> pair;
  {
    BothHeld both;
    Config& held = both.identity;
    Config2& held2 = both.settings;
    const bool identity_changes = !(held == config) || held.unsaved;
    const bool settings_change = !(held2 == config2) || held2.unsaved;
    // Both are written even when the first fails, so the error names each
    // record that cannot be stored.
    Result<void> identity_written, settings_written;
    if (identity_changes) {
      auto text = config.stored_text();
      if (!text) {
        identity_written = std::unexpected(text.error());
      } else {
        auto place = change.files_.add(config_file_path(""), *text);
        wipe(*text);
        if (place) change.config_place_ = *place;
        else identity_written = store_failed("", place.error());
      }
    }
    if (settings_change) {
      auto text = config2.stored_text();
      if (!text) {
        settings_written = std::unexpected(text.error());
      } else {
        auto place = change.files_.add(config_file_path("2"), *text);
        if (place) change.config2_place_ = *place;
        else settings_written = store_failed("2", place.error());
      }
    }
    if (!identity_written && !settings_written)
      return fail(identity_written.error().message + "; " + settings_written.error().message);
    if (!identity_written) return std::unexpected(identity_written.error());
    if (!settings_written) return std::unexpected(settings_written.error());
    if (auto committed = change.files_.commit(); !committed) {
      const bool settings_failed = change.config2_place_ && change.files_.failed() == *change.config2_place_;
      return std::unexpected(store_failed(settings_failed ? "2" : "", committed.error()).error());
    }
    if (identity_changes) {
      change.config_before_ = std::move(held);
      held = std::move(config);
      held.unsaved = false;
      change.config_after_ = held;
      pair = held.key_pair;
    }
    if (settings_change) {
      change.config2_before_ = std::move(held2);
      held2 = std::move(config2);
      held2.unsaved = false;
      change.config2_after_ = held2;
    }
  }
  key_pair_replaced(pair);
  return change;
}

void RecordPairChange::undo() {
  std::optional<KeyPair> pair;
  {
    BothHeld both;
    Config& held = both.identity;
    Config2& held2 = both.settings;
    if (config_after_ && held == *config_after_ && files_.put_back(*config_place_)) {
      held = std::move(*config_before_);
      pair = held.key_pair;
      wipe(config_after_);
      config_before_.reset();
      config_after_.reset();
    }
    if (config2_after_ && held2 == *config2_after_ && files_.put_back(*config2_place_)) {
      held2 = std::move(*config2_before_);
      config2_before_.reset();
      config2_after_.reset();
    }
  }
  key_pair_replaced(pair);
}

RecordPairChange::~RecordPairChange() {
  wipe(config_before_);
  wipe(config_after_);
}

}  // namespace zqp_common::config

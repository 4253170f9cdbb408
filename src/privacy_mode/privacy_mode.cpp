#include "privacy_mode/privacy_mode.h"

#include <map>
#include <mutex>

#include "privacy_mode_macos.h"
#include "ui_interface/ui_interface.h"

namespace libkelvoran::privacy_mode {

namespace {

constexpr std::string_view OCCUPIED = "Privacy occupied by another one.";
constexpr std::string_view NOT_OWNER = "Failed to turn off privacy mode that belongs to someone else.";

struct Registry {
  std::mutex mutex;
  std::map<std::string, Constructor, std::less<>> constructors;
};

Registry& registry() {
  static auto* r = [] {
    auto* r = new Registry;
    r->constructors.emplace(std::string(PRIVACY_MODE_IMPL_MACOS),
                            [](const std::string& key) { return std::make_unique<MacPrivacyMode>(key); });
    return r;
  }();
  return *r;
}

const std::string& default_impl_key() {
  static const auto* key = new std::string(PRIVACY_MODE_IMPL_MACOS);
  return *key;
}

struct Current {
  std::mutex mutex;
  std::unique_ptr<PrivacyModeBackend> impl;
};

// Created at first use from the option, under the registry's lock only.
Current& current() {
  static auto* c = [] {
    std::string key = ui_interface::cached_option("privacy-mode-impl-key");
    if (key != PRIVACY_MODE_IMPL_MACOS) key = default_impl_key();
    auto* c = new Current;
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    if (const auto it = r.constructors.find(key); it != r.constructors.end()) c->impl = it->second(key);
    return c;
  }();
  return *c;
}

}  // namespace

MacPrivacyMode::~MacPrivacyMode() { (void)MacSetPrivacyMode(false); }

void MacPrivacyMode::clear() {
  (void)MacSetPrivacyMode(false);
  conn_id_ = 0;
}

void MacPrivacyMode::forget_ended_owner() {
  if (conn_id_ != 0 && !MacPrivacyModeIsActive()) conn_id_ = 0;
}

zqp_common::Result<bool> MacPrivacyMode::turn_on(int32_t conn_id) {
  forget_ended_owner();
  if (conn_id == conn_id_) return true;
  if (conn_id_ != 0) return zqp_common::fail(std::string(OCCUPIED));
  if (!MacSetPrivacyMode(true)) return zqp_common::fail("Failed to turn on privacy mode");
  conn_id_ = conn_id;
  return true;
}

zqp_common::Result<void> MacPrivacyMode::turn_off(int32_t conn_id, std::optional<ipc::PrivacyModeState>) {
  forget_ended_owner();
  if (conn_id != 0 && conn_id_ != 0 && conn_id != conn_id_) return zqp_common::fail(std::string(NOT_OWNER));
  if (!MacSetPrivacyMode(false)) return zqp_common::fail("Failed to turn off privacy mode");
  conn_id_ = 0;
  return {};
}

int32_t MacPrivacyMode::owner() {
  forget_ended_owner();
  return conn_id_;
}

zqp_common::Result<bool> MacPrivacyMode::check_turn_on(int32_t conn_id) {
  forget_ended_owner();
  if (conn_id == conn_id_) return true;
  if (conn_id_ != 0) return zqp_common::fail(std::string(OCCUPIED));
  return false;
}

zqp_common::Result<void> MacPrivacyMode::check_turn_off(int32_t conn_id) {
  forget_ended_owner();
  if (conn_id != 0 && conn_id_ != 0 && conn_id != conn_id_) return zqp_common::fail(std::string(NOT_OWNER));
  return {};
}

void register_impl(std::string impl_key, Constructor constructor) {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  r.constructors.insert_or_assign(std::move(impl_key), std::move(constructor));
}

void set_current_impl(const std::string& impl_key) {
  auto& c = current();
  std::unique_lock current_lock(c.mutex);
  if (c.impl && c.impl->impl_key() == impl_key) return;
  auto& r = registry();
  std::unique_lock registry_lock(r.mutex);
  const auto it = r.constructors.find(impl_key);
  if (it == r.constructors.end()) return;
  auto fresh = it->second(impl_key);
  c.impl = std::move(fresh);  // the old one's destructor turns its privacy mode off
  current_lock.unlock();
  registry_lock.unlock();
}

std::optional<zqp_common::Result<void>> turn_off_current(int32_t conn_id, std::optional<ipc::PrivacyModeState> state) {
  std::optional<zqp_common::Result<void>> outcome;
  with_current_impl([&](PrivacyModeBackend* impl) {
    if (impl) outcome = impl->turn_off(conn_id, state);
  });
  return outcome;
}

void with_current_impl(const std::function<void(PrivacyModeBackend*)>& work) {
  auto& c = current();
  std::lock_guard lock(c.mutex);
  work(c.impl.get());
}

}  // namespace libkelvoran::privacy_mode

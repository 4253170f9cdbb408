// Which privacy-mode implementation this process uses, which connection owns
// privacy mode, and the rule that only the owner turns it off. Implementations
// register under a key; the Mac's is "privacy_mode_impl_macos", over the
// native privacy mode.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "error.h"
#include "ipc/privacy_mode_state.h"

namespace libkelvoran::privacy_mode {

inline constexpr std::string_view PRIVACY_MODE_IMPL_MACOS = "privacy_mode_impl_macos";

// One implementation. Every operation runs with the current implementation's
// lock held; destroying it releases whatever it holds.
class PrivacyModeBackend {
 public:
  virtual ~PrivacyModeBackend() = default;
  virtual bool query_flag() = 0;
  virtual zqp_common::Result<void> prepare() = 0;
  virtual void clear() = 0;
  // Connection ids are signed; 0 means no connection.
  virtual zqp_common::Result<bool> turn_on(int32_t conn_id) = 0;
  virtual zqp_common::Result<void> turn_off(int32_t conn_id, std::optional<ipc::PrivacyModeState> state) = 0;
  virtual int32_t owner() = 0;
  virtual std::string impl_key() const = 0;
  virtual zqp_common::Result<bool> check_turn_on(int32_t conn_id) = 0;
  virtual zqp_common::Result<void> check_turn_off(int32_t conn_id) = 0;
};

// The Mac's implementation: native privacy mode with one owner.
class MacPrivacyMode final : public PrivacyModeBackend {
 public:
  explicit MacPrivacyMode(std::string impl_key) : impl_key_(std::move(impl_key)) {}
  ~MacPrivacyMode() override;

  bool query_flag() override { return false; }
  zqp_common::Result<void> prepare() override { return {}; }
  void clear() override;
  zqp_common::Result<bool> turn_on(int32_t conn_id) override;
  zqp_common::Result<void> turn_off(int32_t conn_id, std::optional<ipc::PrivacyModeState> state) override;
  int32_t owner() override;
  std::string impl_key() const override { return impl_key_; }
  zqp_common::Result<bool> check_turn_on(int32_t conn_id) override;
  zqp_common::Result<void> check_turn_off(int32_t conn_id) override;

 private:
  // Forgets an owner whose privacy mode ended without it (a deferred
  // shutdown, or an off whose restore failed).
  void forget_ended_owner();

  std::string impl_key_;
  int32_t conn_id_ = 0;
};

using Constructor = std::function<std::unique_ptr<PrivacyModeBackend>(const std::string& impl_key)>;

// Adds (or replaces) a constructor of the registry.
void register_impl(std::string impl_key, Constructor constructor);

// Makes the implementation registered under the key current, unless the
// current one has that key; an unregistered key changes nothing.
void set_current_impl(const std::string& impl_key);

// `turn_off` of the current implementation, or none without one.
std::optional<zqp_common::Result<void>> turn_off_current(int32_t conn_id, std::optional<ipc::PrivacyModeState> state);

// Runs `work` with the current implementation (null when there is none)
// under its lock.
void with_current_impl(const std::function<void(PrivacyModeBackend*)>& work);

}  // namespace libkelvoran::privacy_mode

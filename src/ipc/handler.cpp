#include "ipc/handler.h"

#include <atomic>
#include <cstdlib>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <pwd.h>
#include <sodium.h>
#include <unistd.h>

#include "common/fingerprint.h"
#include "common/hwcodec/hwcodec.h"
#include "common/latency.h"
#include "common/websocket_watcher.h"
#include "config/config2.h"
#include "config/identity.h"
#include "config/local_config.h"
#include "config/log_throttle.h"
#include "config/paths.h"
#include "config/permanent_password.h"
#include "config/settings.h"
#include "ipc/hwcodec_text.h"
#include "ipc/options_hooks.h"
#include "ipc/queries.h"
#include "ipc/server.h"
#include "log.h"
#include "privacy_mode/privacy_mode.h"
#include "rendezvous_mediator/restart_signals.h"
#include "server/audio_service.h"
#include "server/input_service.h"
#include "server/switch_sides.h"
#include "temporary_password.h"
#include "text.h"
#include "trusted_devices/config.h"
#include "trusted_devices/management.h"
#include "trusted_devices/policy.h"
#include "zqps_http/sync.h"

namespace libkelvoran::ipc {

namespace {

constexpr std::string_view TARGET = "libkelvoran::ipc";

using zqp_common::config::Config;
using zqp_common::config::Config2;

std::atomic<std::int64_t> last_click_time{0};
std::atomic<std::int64_t> last_mouse_move_time{0};
std::atomic<std::uint64_t> controlling_sessions{0};

// Runs `work` on the blocking pool and resumes here; a throw becomes an error.
template <class F>
asio::awaitable<std::invoke_result_t<F>> run_blocking(F work) {
  using R = std::invoke_result_t<F>;
  try {
    auto on_pool = [&]() -> asio::awaitable<R> { co_return work(); };
    co_return co_await on_blocking_pool(on_pool);
  } catch (const std::exception& e) {
    co_return zqp_common::fail(fmt::format("blocking task failed: {}", e.what()));
  }
}

// A reply the peer did not wait for is one line per connection: a flood of
// peers that hang up writes one line per period.
zqp_common::config::LogThrottle& reply_failure_throttle() {
  static auto& t = detail::new_throttle(std::chrono::seconds(5));
  return t;
}

asio::awaitable<void> reply(Connection& conn, const Data& data, int line) {
  auto sent = co_await conn.send(data);
  if (sent) co_return;
  const auto tick = reply_failure_throttle().tick();
  if (!tick.report || !zqp_common::log::enabled(zqp_common::log::Level::Debug, TARGET)) co_return;
  zqp_common::log::write(zqp_common::log::Level::Debug, TARGET,
                         zqp_common::config::throttled_message(
                             fmt::format("{}, {}:src/ipc/handler.cpp:{}", sent.error().message, TARGET, line), tick.count),
                         __FILE__, static_cast<uint32_t>(line));
}

// The reply is built as a named value first: GCC 12 destroys temporaries of a
// co_await full-expression twice.
#define REPLY(...)                                 \
  do {                                             \
    const Data reply_data_{__VA_ARGS__};           \
    co_await reply(conn, reply_data_, __LINE__);   \
  } while (0)

std::optional<std::string> config_query(const std::string& name) {
  if (name == "id") return Config::get_id();
  if (name == "salt") return zqp_common::config::get_salt();
  if (name == "unlock-pin") return Config2::get_unlock_pin();
  if (name == "voice-call-input") return server::audio_service::get_voice_call_input();
  if (name == "temporary-password") return zqp_common::password_security::temporary_password();
  if (name == "permanent-password-set") return zqp_common::config::has_permanent_password() ? "Y" : "N";
  if (name == "permanent-password-is-preset") return zqp_common::config::permanent_password_is_preset() ? "Y" : "N";
  if (name == "permanent-password-storage-and-salt") {
    const auto stored = zqp_common::config::get_permanent_password_storage();
    return stored.storage + "\n" + stored.salt;
  }
  if (name == "fingerprint") {
    if (!Config::get_key_confirmed()) return std::nullopt;
    return common::pk_to_fingerprint(Config::get_key_pair().second);
  }
  if (name == "hide_cm") {
    if (zqp_common::config::app_name() == zqp_common::config::BUILTIN_APP_NAME) return std::nullopt;
    return zqp_common::password_security::hide_cm_allowed() ? "true" : "false";
  }
  if (name == "rendezvous_servers" || name == "rendezvous_server") {
    std::string list;
    for (const auto& s : Config2::get_rendezvous_servers()) {
      if (!list.empty()) list += ',';
      list += s;
    }
    if (name == "rendezvous_servers") return list;
    return Config2::get_rendezvous_server() + "," + list;
  }
  return std::nullopt;
}

asio::awaitable<void> handle_sync_config(const data::SyncConfig& msg, Connection& conn) {
  if (!msg.value) {
    auto stored = co_await run_blocking([] { return trusted_devices::config::config2_for_sync(); });
    if (!stored) {
      REPLY(data::SecurityConfigError{stored.error().message});
      co_return;
    }
    strip_reg_recovery(stored->options);
    REPLY(data::SyncConfig{json::Box<ConfigPair>(ConfigPair{Config::clone_current(), std::move(*stored)})});
    co_return;
  }
  if (msg.incomplete) {
    // A field the sender never meant to clear would be wiped: store nothing.
    REPLY(data::SecurityConfigError{"Refused an incomplete configuration push"});
    co_return;
  }
  const auto& pair = *msg.value;
  OptionsSnapshot snapshot = take_options_snapshot();
  auto applied = co_await run_blocking([&] { return trusted_devices::config::apply_pushed_config(pair.first, pair.second); });
  if (!applied) {
    REPLY(data::SecurityConfigError{applied.error().message});
  } else {
    REPLY(data::SyncConfig{});
  }
  co_await run_blocking([&]() -> zqp_common::Result<void> {
    on_options_changed(std::move(snapshot));
    return {};
  });
}

void updated(std::string_view name) { zqp_common::log::info(TARGET, "{} updated", name); }

}  // namespace

asio::thread_pool& blocking_pool() {
  static auto* pool = new asio::thread_pool(std::max(4u, std::thread::hardware_concurrency()));
  return *pool;
}

namespace detail {

void PoolHandBacks::add() {
  std::lock_guard lock(mutex_);
  ++in_flight_;
}

void PoolHandBacks::remove() {
  // Told under the lock: the waiter may destroy this service once it sees zero.
  std::lock_guard lock(mutex_);
  if (--in_flight_ == 0) idle_.notify_all();
}

void PoolHandBacks::shutdown() {
  std::unique_lock lock(mutex_);
  idle_.wait(lock, [this] { return in_flight_ == 0; });
}

}  // namespace detail

std::atomic<bool>& deploy_pending() {
  static std::atomic<bool> pending{false};
  return pending;
}

void strip_reg_recovery(zqp_common::config::OptionMap& options) { options.erase("reg_recovery"); }

std::optional<std::string> find_privacy_mode_impl_key(const zqp_common::config::OptionMap& options) {
  const auto it = options.find("privacy-mode-impl-key");
  if (it == options.end()) return std::nullopt;
  return it->second;
}

bool check_permanent_password(const std::string& candidate) {
  if (zqp_common::config::is_change_permanent_password_disabled()) return false;
  const auto stored = zqp_common::config::get_permanent_password_storage();
  if (candidate.empty() || !stored.storage.empty()) return !stored.storage.empty();
  // The verifier of a preset permanent password: setting that same password changes nothing.
  const auto preset = trusted_devices::config::password_verifier({"", stored.salt}, false);
  if (!preset.verifier) return true;
  const auto h = zqp_common::config::permanent_password::hash(candidate, preset.salt);
  return sodium_memcmp(h.data(), preset.verifier->data(), h.size()) != 0;
}

std::int64_t online_state() { return zqp_common::config::get_online_state(); }

std::uint64_t controlling_session_count() { return controlling_sessions.load(std::memory_order_acquire); }

// No live connections are kept by this process; only the controlling count.
bool has_no_active_connections() { return controlling_session_count() == 0; }

asio::awaitable<void> handle(Data data, Connection& conn) {
  if (const auto* m = data.get<data::SyncConfig>()) {
    co_await handle_sync_config(*m, conn);
  } else if (data.get<data::SystemInfo>()) {
    auto text = [](const std::string& path) { return zqp_common::text::is_valid_utf8(path) ? path : std::string(); };
    REPLY(data::SystemInfo{fmt::format("log_path: {}, config: {}, username: {}", text(zqp_common::config::log_dir()),
                                       text(zqp_common::config::config_file_path("").string()),
                                       platform::macos::current_username())});
  } else if (data.get<data::Close>()) {
    server::input_service::handle_close_message();
  } else if (data.get<data::ClickTime>()) {
    REPLY(data::ClickTime{last_click_time.load(std::memory_order_acquire)});
  } else if (data.get<data::MouseMoveTime>()) {
    REPLY(data::MouseMoveTime{last_mouse_move_time.load(std::memory_order_acquire)});
  } else if (const auto* m = data.get<data::Config>()) {
    if (!m->value) {
      // The common query, a known ID, is answered here; the rest may read or
      // store files (generating an ID does) and go to the pool.
      std::optional<std::string> value = m->name == "id" ? Config::known_id() : std::nullopt;
      if (!value) {
        auto queried = co_await run_blocking([&]() -> zqp_common::Result<std::optional<std::string>> { return config_query(m->name); });
        if (queried) value = std::move(*queried);
      }
      REPLY(data::Config{m->name, std::move(value)});
    } else if (m->name == "id") {
      if (m->value->empty()) {
        zqp_common::log::warn(TARGET, "Ignoring empty id write over IPC");
      } else {
        const std::string id = *m->value;
        co_await run_blocking([&]() -> zqp_common::Result<void> {
          Config::set_key_confirmed(false);
          Config::set_id(id);
          return {};
        });
        updated(m->name);
      }
    } else if (m->name == "unlock-pin") {
      const std::string pin = *m->value;
      co_await run_blocking([&]() -> zqp_common::Result<void> {
        Config2::set_unlock_pin(pin);
        return {};
      });
      updated(m->name);
    } else if (m->name == "temporary-password") {
      zqp_common::password_security::update_temporary_password();
      updated(m->name);
    } else if (m->name == "permanent-password") {
      if (zqp_common::config::is_change_permanent_password_disabled()) {
        zqp_common::log::warn(TARGET, "Changing permanent password is disabled");
        REPLY(data::Config{m->name, std::string("N")});
      } else {
        const std::string password = *m->value;
        const bool scope_changes = check_permanent_password(password);
        auto changed = co_await run_blocking([&] {
          return trusted_devices::policy::apply_permanent_password_change(password, scope_changes);
        });
        if (!changed) zqp_common::log::error(TARGET, "Password change rejected: {}", changed.error().message);
        REPLY(data::Config{m->name, std::string(changed && *changed ? "Y" : "N")});
        if (changed && *changed) updated(m->name);
      }
    } else if (m->name == "salt") {
      const std::string salt = *m->value;
      const bool differs = salt != zqp_common::config::get_permanent_password_storage().salt;
      auto set = co_await run_blocking([&] { return trusted_devices::policy::apply_salt_change(salt, differs); });
      if (!set) {
        REPLY(data::SecurityConfigError{set.error().message});
      } else if (zqp_common::config::get_permanent_password_storage().salt == salt) {
        // The identity record refuses a new salt under a hashed password (and logs why).
        updated(m->name);
      }
    } else if (m->name == "voice-call-input") {
      server::audio_service::set_voice_call_input(*m->value, true);
      updated(m->name);
    }
  } else if (const auto* m = data.get<data::Options>()) {
    if (!m->value) {
      auto options = co_await run_blocking([]() -> zqp_common::Result<zqp_common::config::OptionMap> { return Config2::get_options(); });
      if (options) {
        strip_reg_recovery(*options);
        REPLY(data::Options{json::StringMap(options->begin(), options->end())});
      }
    } else {
      OptionsSnapshot snapshot = take_options_snapshot();
      const bool before = direct_transport_enabled();
      zqp_common::config::OptionMap options(m->value->begin(), m->value->end());
      if (auto key = find_privacy_mode_impl_key(options)) privacy_mode::set_current_impl(*key);
      auto set = co_await trusted_devices::policy::set_options(std::move(options));
      if (!set) {
        REPLY(data::SecurityConfigError{set.error().message});
      } else {
        REPLY(data::Options{});
      }
      common::watch_allow_websocket(before);
      co_await run_blocking([&]() -> zqp_common::Result<void> {
        on_options_changed(std::move(snapshot));
        return {};
      });
    }
  } else if (const auto* m = data.get<data::NatType>()) {
    (void)m;
    REPLY(data::NatType{Config2::get_nat_type()});
  } else if (const auto* m = data.get<data::SocksWs>()) {
    if (!m->value) {
      auto pair = SocksWsPair{Config2::get_socks(), Config2::get_option("allow-websocket")};
      REPLY(data::SocksWs{json::Box<SocksWsPair>(std::move(pair))});
    }
  } else if (const auto* m = data.get<data::Socks>()) {
    if (!m->value) {
      REPLY(data::Socks{Config2::get_socks()});
    } else {
      const bool before = direct_transport_enabled();
      co_await run_blocking([&]() -> zqp_common::Result<void> {
        Config2::set_socks(m->value->proxy.empty() ? std::nullopt : m->value);
        return {};
      });
      rendezvous_mediator::restart();
      zqp_common::log::info(TARGET, "socks updated");
      common::watch_allow_websocket(before);
    }
  } else if (const auto* m = data.get<data::VideoConnCount>()) {
    // No authorised connections are kept by this process.
    if (!m->value) REPLY(data::VideoConnCount{std::uint64_t{0}});
  } else if (const auto* m = data.get<data::ControllingSessionCount>()) {
    controlling_sessions.store(m->value, std::memory_order_release);
  } else if (const auto* m = data.get<data::HasNoActiveConns>()) {
    if (!m->value) REPLY(data::HasNoActiveConns{has_no_active_connections()});
  } else if (const auto* m = data.get<data::ConfirmedKey>()) {
    if (!m->value) {
      if (Config::get_key_confirmed()) {
        auto pair = Config::get_key_pair();
        REPLY(data::ConfirmedKey{json::BytesPair(pair.first, pair.second)});
      } else {
        REPLY(data::ConfirmedKey{std::nullopt});
      }
    }
  } else if (data.get<data::OnlineStatus>()) {
    const data::TimeAndConfirmed state(online_state(), Config::get_key_confirmed());
    REPLY(data::OnlineStatus{state});
  } else if (data.get<data::TestRendezvousServer>()) {
    common::start_latency_test();
  } else if (const auto* m = data.get<data::SwitchSidesUuid>()) {
    if (!m->value.result) {
      namespace ss = server::switch_sides;
      const auto uuid = ss::parse_uuid(m->value.uuid);
      const auto action = m->value.action == SwitchSidesUuidAction::Consume ? ss::Action::Consume : ss::Action::Check;
      ipc::SwitchSidesUuid answer = m->value;
      answer.result = uuid && ss::check_uuid(*uuid, action, m->value.key);
      REPLY(data::SwitchSidesUuid{std::move(answer)});
    }
  } else if (data.get<data::CheckHwcodec>()) {
    mediakit::common::hwcodec::start_check_once();
  } else if (const auto* m = data.get<data::TrustedDeviceManagement>()) {
    auto response = co_await run_blocking([&]() -> zqp_common::Result<TrustedDeviceResponse> {
      return trusted_devices::management::handle_request(m->value);
    });
    REPLY(data::TrustedDeviceResponse{response ? std::move(*response)
                                               : TrustedDeviceResponse(std::unexpected(response.error().message))});
  } else if (const auto* m = data.get<data::SwitchSidesRequest>()) {
    const auto uuid = server::switch_sides::new_uuid();
    server::switch_sides::insert_uuid(m->value, uuid);
    // Registered with the API server in the background; only its log tells.
    auto registration = zqps_http::sync::register_switch_grant(server::switch_sides::uuid_text(uuid));
    asio::co_spawn(co_await asio::this_coro::executor, std::move(registration), asio::detached);
    REPLY(data::SwitchSidesRequest{server::switch_sides::uuid_text(uuid)});
  } else if (data.get<data::Deployed>()) {
    deploy_pending().store(false, std::memory_order_release);
    rendezvous_mediator::restart();
  } else if (const auto* m = data.get<data::WaylandScreencastRestoreToken>()) {
    const auto& [key, action] = m->value;
    if (action == "clear") {
      co_await run_blocking([&]() -> zqp_common::Result<void> {
        zqp_common::config::LocalConfig::set_option(key, "");
        return {};
      });
      REPLY(data::WaylandScreencastRestoreToken{{key, ""}});
    } else if (action == "get") {
      auto value = co_await run_blocking([&]() -> zqp_common::Result<std::string> { return derived_local_option(key); });
      REPLY(data::WaylandScreencastRestoreToken{{key, value ? *value : std::string()}});
    }
  } else if (const auto* m = data.get<data::HwCodecConfig>()) {
    namespace hwcodec = mediakit::common::hwcodec;
    if (m->value) {
      hwcodec::set_config(*m->value);
    } else if (auto config = hwcodec::get_config()) {
      REPLY(data::HwCodecConfig{hwcodec::write_config(*config, hwcodec::Layout::Compact).value_or(std::string())});
    } else {
      REPLY(data::HwCodecConfig{std::nullopt});
    }
  } else if (data.get<data::ControlPermissionsRemoteModify>()) {
    REPLY(data::ControlPermissionsRemoteModify{std::nullopt});
  }
  // Every other variant is dropped without a reply.
}

}  // namespace libkelvoran::ipc

namespace libkelvoran::platform::macos {

std::string current_username() {
  std::string name;
  const long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buf(size > 0 ? static_cast<size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  if (::getpwuid_r(::geteuid(), &entry, buf.data(), buf.size(), &found) == 0 && found && found->pw_name) {
    name = found->pw_name;
  }
  while (!name.empty() && name.back() == '\0') name.pop_back();
  if (name.empty() || !zqp_common::text::is_valid_utf8(name)) return "Unknown";
  return name;
}

}  // namespace libkelvoran::platform::macos

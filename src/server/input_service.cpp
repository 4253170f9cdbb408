#include "server/input_service.h"

#include <atomic>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "config/log_throttle.h"
#include "ipc/process_role.h"
#include "log.h"
#include "macos/macos_impl.h"
#include "macos/simulate.h"
#include "main_queue.h"
#include "privacy_mode/privacy_mode.h"

namespace libkelvoran::server::input_service {

namespace {

constexpr std::string_view TARGET = "libkelvoran::server::input_service";

using inputkit::Key;

std::int64_t uptime_ns() { return static_cast<std::int64_t>(clock_gettime_nsec_np(CLOCK_UPTIME_RAW)); }

struct HeldKeyTable {
  std::mutex mutex;
  std::map<HeldKey, std::int64_t> pressed_at;  // uptime nanoseconds
};

HeldKeyTable& table() {
  static auto* t = new HeldKeyTable;
  return *t;
}

const std::unordered_map<std::uint64_t, Key>& key_id_map() {
  static const auto* map = [] {
    using K = Key::Kind;
    // Ids 1 and 45 both name Alt.
    static constexpr K keys[] = {
        K::Alt,       K::Backspace,  K::CapsLock,   K::Control,  K::Delete,    K::DownArrow,    K::End,
        K::Escape,    K::F1,         K::F10,        K::F11,      K::F12,       K::F2,           K::F3,
        K::F4,        K::F5,         K::F6,         K::F7,       K::F8,        K::F9,           K::Home,
        K::LeftArrow, K::Meta,       K::Option,     K::PageDown, K::PageUp,    K::Return,       K::RightArrow,
        K::Shift,     K::Space,      K::Tab,        K::UpArrow,  K::Numpad0,   K::Numpad1,      K::Numpad2,
        K::Numpad3,   K::Numpad4,    K::Numpad5,    K::Numpad6,  K::Numpad7,   K::Numpad8,      K::Numpad9,
        K::Cancel,    K::Clear,      K::Alt,        K::Pause,    K::Kana,      K::Hangul,       K::Junja,
        K::Final,     K::Hanja,      K::Kanji,      K::Convert,  K::Select,    K::Print,        K::Execute,
        K::Snapshot,  K::Insert,     K::Help,       K::Sleep,    K::Separator, K::Scroll,       K::NumLock,
        K::RWin,      K::Apps,       K::Multiply,   K::Add,      K::Subtract,  K::Decimal,      K::Divide,
        K::Equals,    K::NumpadEnter, K::RightShift, K::RightControl, K::RightAlt,
    };
    static_assert(std::size(keys) == 75);
    auto* m = new std::unordered_map<std::uint64_t, Key>;
    for (std::uint64_t id = 1; id <= std::size(keys); ++id) m->emplace(id, Key(keys[id - 1]));
    return m;
  }();
  return *map;
}

dispatch_queue_t main_queue() {
  static dispatch_queue_t q = dispatch_get_main_queue();
  return q;
}

zqp_common::config::LogThrottle& uninitialised_throttle() {
  static zqp_common::config::LogThrottle t(std::chrono::seconds(5),
                                           [] { return std::chrono::nanoseconds(uptime_ns()); });
  return t;
}

std::atomic<bool> at_exit_done{false};
std::atomic<ExitFunction> exit_function{nullptr};

}  // namespace

std::optional<Key> key_of_id(std::uint64_t id) {
  if (id < FIRST_CHARACTER_ID) {
    const auto& map = key_id_map();
    const auto it = map.find(id);
    if (it == map.end()) return std::nullopt;
    return it->second;
  }
  const std::uint64_t scalar = id - FIRST_CHARACTER_ID;
  // Not released as U+0000: that would be a different key.
  if (scalar > 0x10FFFF || (scalar >= 0xD800 && scalar <= 0xDFFF)) return std::nullopt;
  return Key::layout(static_cast<char32_t>(scalar));
}

std::uint64_t elapsed_ms(std::int64_t pressed, std::int64_t now) {
  if (now <= pressed) return 0;
  return static_cast<std::uint64_t>(now - pressed) / 1'000'000;
}

void record_held_key(const HeldKey& key, bool pressed) {
  auto& t = table();
  if (pressed) {
    const std::int64_t now = uptime_ns();
    std::lock_guard lock(t.mutex);
    t.pressed_at.insert_or_assign(key, now);
  } else {
    std::lock_guard lock(t.mutex);
    t.pressed_at.erase(key);
  }
}

std::vector<HeldKey> held_keys() {
  auto& t = table();
  std::lock_guard lock(t.mutex);
  std::vector<HeldKey> keys;
  for (const auto& [key, at] : t.pressed_at) keys.push_back(key);
  return keys;
}

void fix_key_down_timeout(bool force) {
  std::map<HeldKey, std::int64_t> snapshot;
  {
    std::lock_guard lock(table().mutex);
    snapshot = table().pressed_at;
  }
  const std::int64_t now = uptime_ns();
  for (const auto& [key, pressed] : snapshot) {
    if (!force && elapsed_ms(pressed, now) < KEY_DOWN_TIMEOUT_MS) continue;
    // Out of the table before its key-up is queued: a second sweep cannot
    // queue it again.
    record_held_key(key, false);
    dispatch_async_f(main_queue(), new HeldKey(key), &release_held_key);
  }
}

void fix_key_down_timeout_at_exit() {
  if (at_exit_done.exchange(true)) return;
  fix_key_down_timeout(true);
  zqp_common::log::info(TARGET, "fix_key_down_timeout_at_exit");
}

void release_held_key(void* cell) {
  const std::unique_ptr<HeldKey> held(static_cast<HeldKey*>(cell));
  if (const auto* raw = std::get_if<HeldKey::Raw>(&held->value)) {
    simulate_raw_key_up(raw->kind, raw->code);
    return;
  }
  const auto key = key_of_id(std::get<HeldKey::Id>(held->value).id);
  if (!key) return;
  {
    inputkit::macos::LockedInputKit kit;
    kit->key_event(*key);
  }
  zqp_common::log::debug(TARGET, "Fixed {} timeout", inputkit::to_string(*key));
}

void simulate_raw_key_up(std::uint16_t kind, std::uint16_t code) {
  std::lock_guard lock(tapsim::virtual_input_lock());
  if (tapsim::virtual_input().initialised()) {
    (void)tapsim::simulate(tapsim::KeyRelease{tapsim::RawKey{kind, code}});
    return;
  }
  zqp_common::config::log_throttled(uninitialised_throttle(), zqp_common::log::Level::Error, TARGET,
                                    "Failed to inject macOS key-up: virtual input is not initialized");
}

void handle_close_message() {
  // The IPC handler's own line, under its target.
  zqp_common::log::info("libkelvoran::ipc", "Receive close message");
  fix_key_down_timeout_at_exit();
  if (ipc::is_server_process()) (void)privacy_mode::turn_off_current(0, ipc::PrivacyModeState::OffByPeer);
  // The exit waits on the main queue behind the releases just queued: ending
  // the process now would leave those keys held down on the Mac. Nothing of
  // this process's state needs an orderly end and other threads may still
  // run, so no static destructors.
  dispatch_async_f(main_queue(), nullptr, [](void*) {
    const ExitFunction exit = exit_function.load();
    (exit ? exit : &std::_Exit)(-1);
  });
}

void set_exit_function(ExitFunction exit) { exit_function.store(exit); }

}  // namespace libkelvoran::server::input_service

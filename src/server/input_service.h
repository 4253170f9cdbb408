// The held-key watchdog of the input service: remembers which keys remote
// input holds down and releases them on the main dispatch queue when they
// stay down too long or when the process is about to stop, so that no key
// stays pressed on the Mac after its remote user is gone. Keys known to the
// injection library go up through `InputKit`, raw platform keys through the
// raw event simulator.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <variant>
#include <vector>

#include "key.h"

namespace libkelvoran::server::input_service {

// The key of a held entry.
struct HeldKey {
  // A platform raw key; kind 4 is a macOS virtual key code.
  struct Raw {
    std::uint16_t kind;
    std::uint16_t code;
    auto operator<=>(const Raw&) const = default;
  };
  // 1 to 9998 name a key of `key_id_map`; from 9999 on the id carries the
  // character of scalar value id - 9999.
  struct Id {
    std::uint64_t id;
    auto operator<=>(const Id&) const = default;
  };
  std::variant<Raw, Id> value;
  auto operator<=>(const HeldKey&) const = default;
};

inline constexpr std::uint64_t FIRST_CHARACTER_ID = 9999;
// A key held this long counts as stuck.
inline constexpr std::uint64_t KEY_DOWN_TIMEOUT_MS = 360'000;

// The key an id names: a key of the fixed id table, or a character key;
// nothing for an unknown id or one whose character is no Unicode scalar value.
std::optional<inputkit::Key> key_of_id(std::uint64_t id);
// Whole milliseconds from `pressed` to `now` (uptime nanoseconds), 0 when
// the clock reads earlier than the press.
std::uint64_t elapsed_ms(std::int64_t pressed, std::int64_t now);

// A press inserts the key or refreshes its press time; a release removes it.
void record_held_key(const HeldKey& key, bool pressed);
// The keys held now, in table order.
std::vector<HeldKey> held_keys();

// Takes every stuck key (every held key when `force`) out of the table and
// queues its release on the main queue; does not wait for the releases.
void fix_key_down_timeout(bool force);
// The forced sweep, run by the first call only.
void fix_key_down_timeout_at_exit();

// Main queue work: releases the key in `cell` (a heap `HeldKey`) and frees it.
void release_held_key(void* cell);
// Releases a raw key through the virtual input, when it is set up.
void simulate_raw_key_up(std::uint16_t kind, std::uint16_t code);

// The IPC Close message: sweeps, turns privacy mode off in a per-user server
// process, and ends the process once the releases queued before have run.
void handle_close_message();
// How the process ends after a Close message; null restores `std::_Exit`.
using ExitFunction = void (*)(int status);
void set_exit_function(ExitFunction exit);

}  // namespace libkelvoran::server::input_service

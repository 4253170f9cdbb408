// The current privacy-mode implementation, chosen by its key among those
// registered. This build registers none; the desktop-control work adds them.
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace libkelvoran::privacy_mode {

enum class State { OffByPeer };

struct Impl {
  std::string key;
  // Turns privacy mode off for a connection; returns the implementation's result.
  std::function<bool(int32_t conn_id, State state)> turn_off;
};

void register_impl(Impl impl);
// Keeps the current implementation when its key equals `key`, else takes
// the one registered under `key` (none when nothing is).
void set_current_impl(const std::string& key);
std::optional<std::string> current_key();
// Under the privacy-mode lock: nothing without an implementation, else its result.
std::optional<bool> call_current(int32_t conn_id, State state);

}  // namespace libkelvoran::privacy_mode

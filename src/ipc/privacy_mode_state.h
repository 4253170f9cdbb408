// The report that privacy mode was turned off, and how.
#pragma once

#include <cstdint>
#include <string>

namespace libkelvoran::ipc {

enum class PrivacyModeState : std::uint8_t { OffSucceeded, OffByPeer, OffUnknown };

// Content of the PrivacyModeState message: an id, the state and a text.
struct PrivacyModeStateContent {
  std::int32_t id = 0;
  PrivacyModeState state = PrivacyModeState::OffSucceeded;
  std::string text;
  bool operator==(const PrivacyModeStateContent&) const = default;
};

}  // namespace libkelvoran::ipc

// The portable-service message family and the side-switch token tuple.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace libkelvoran::ipc {

struct DataPortableService {
  struct Ping {
    bool operator==(const Ping&) const = default;
  };
  struct Pong {
    bool operator==(const Pong&) const = default;
  };
  struct AuthToken {
    std::string token;
    bool operator==(const AuthToken&) const = default;
  };
  struct AuthResult {
    bool ok = false;
    bool operator==(const AuthResult&) const = default;
  };
  struct ConnCount {
    std::optional<std::uint64_t> count;
    bool operator==(const ConnCount&) const = default;
  };
  struct Mouse {
    std::vector<std::uint8_t> bytes;
    std::int32_t i = 0;
    std::string text;
    std::uint32_t u = 0;
    bool b1 = false;
    bool b2 = false;
    bool operator==(const Mouse&) const = default;
  };
  struct Pointer {
    std::vector<std::uint8_t> bytes;
    std::int32_t i = 0;
    bool operator==(const Pointer&) const = default;
  };
  struct Key {
    std::vector<std::uint8_t> bytes;
    bool operator==(const Key&) const = default;
  };
  struct RequestStart {
    bool operator==(const RequestStart&) const = default;
  };
  struct WillClose {
    bool operator==(const WillClose&) const = default;
  };
  struct CmShowElevation {
    bool show = false;
    bool operator==(const CmShowElevation&) const = default;
  };
  using Value = std::variant<Ping, Pong, AuthToken, AuthResult, ConnCount, Mouse, Pointer, Key, RequestStart,
                             WillClose, CmShowElevation>;
  Value value;
  bool operator==(const DataPortableService&) const = default;
};

enum class SwitchSidesUuidAction : std::uint8_t { Check, Consume };

// Content of SwitchSidesUuid: the UUID text first, then the key text under
// which it was issued, the action, and the result (absent in a request).
struct SwitchSidesUuid {
  std::string uuid;
  std::string key;
  SwitchSidesUuidAction action = SwitchSidesUuidAction::Check;
  std::optional<bool> result;
  bool operator==(const SwitchSidesUuid&) const = default;
};

}  // namespace libkelvoran::ipc

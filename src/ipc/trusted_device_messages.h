// Trusted-device management requests and their one answer.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <variant>
#include <vector>

namespace libkelvoran::ipc {

// The identifier of one grant, as the device list gives it in "record_id".
using TrustedDeviceId = std::array<std::uint8_t, 32>;

struct TrustedDeviceRequest {
  struct List {
    bool operator==(const List&) const = default;
  };
  struct Clear {
    bool operator==(const Clear&) const = default;
  };
  struct Remove {
    std::vector<TrustedDeviceId> ids;
    bool operator==(const Remove&) const = default;
  };
  struct Renew {
    std::vector<TrustedDeviceId> ids;
    bool operator==(const Renew&) const = default;
  };
  using Value = std::variant<List, Clear, Remove, Renew>;
  Value value;
  bool operator==(const TrustedDeviceRequest&) const = default;
};

struct TrustedDeviceReply {
  struct Done {
    bool operator==(const Done&) const = default;
  };
  // The device list as a JSON text, carried as a string.
  struct Devices {
    std::string list;
    bool operator==(const Devices&) const = default;
  };
  using Value = std::variant<Done, Devices>;
  Value value;
  bool operator==(const TrustedDeviceReply&) const = default;
};

// Content of TrustedDeviceResponse: the reply, or the store's error text.
using TrustedDeviceResponse = std::expected<TrustedDeviceReply, std::string>;

}  // namespace libkelvoran::ipc

// Trusted-device management requests and their one answer.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <variant>
#include <vector>

#include "error.h"
#include "ipc/json/reader.h"
#include "ipc/json/writer.h"

namespace libkelvoran::ipc {

// The identifier of one grant, as the device list gives it in "record_id".
using TrustedDeviceId = std::array<std::uint8_t, 32>;

// The alternatives of TrustedDeviceRequest, outside it so that their member
// initializers are complete where the variant needs them.
namespace trusted_device_request_variants {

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

}  // namespace trusted_device_request_variants

struct TrustedDeviceRequest {
  using List = trusted_device_request_variants::List;
  using Clear = trusted_device_request_variants::Clear;
  using Remove = trusted_device_request_variants::Remove;
  using Renew = trusted_device_request_variants::Renew;
  using Value = std::variant<List, Clear, Remove, Renew>;
  Value value;
  bool operator==(const TrustedDeviceRequest&) const = default;
};

// The alternatives of TrustedDeviceReply, outside it so that their member
// initializers are complete where the variant needs them.
namespace trusted_device_reply_variants {

struct Done {
  bool operator==(const Done&) const = default;
};

// The device list as a JSON text, carried as a string.
struct Devices {
  std::string list;
  bool operator==(const Devices&) const = default;
};

}  // namespace trusted_device_reply_variants

struct TrustedDeviceReply {
  using Done = trusted_device_reply_variants::Done;
  using Devices = trusted_device_reply_variants::Devices;
  using Value = std::variant<Done, Devices>;
  Value value;
  bool operator==(const TrustedDeviceReply&) const = default;
};

// Content of TrustedDeviceResponse: the reply, or the store's error text.
using TrustedDeviceResponse = std::expected<TrustedDeviceReply, std::string>;


// JSON forms, as the "c" value of their Data variant: write appends one
// value; read reads one value at the reader's position (a nested content
// before its own tag is held and read once the tag has come).
void write_content(json::Writer& w, const TrustedDeviceRequest& v);
zqp_common::Result<void> read_content(json::Reader& r, TrustedDeviceRequest& out);
void write_content(json::Writer& w, const TrustedDeviceResponse& v);
zqp_common::Result<void> read_content(json::Reader& r, TrustedDeviceResponse& out);

}  // namespace libkelvoran::ipc

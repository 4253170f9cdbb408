// The portable-service message family and the side-switch token tuple.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "error.h"
#include "ipc/json/reader.h"
#include "ipc/json/writer.h"

namespace libkelvoran::ipc {

// The alternatives of DataPortableService, outside it so that their member
// initializers are complete where the variant needs them.
namespace data_portable_service_variants {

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

}  // namespace data_portable_service_variants

struct DataPortableService {
  using Ping = data_portable_service_variants::Ping;
  using Pong = data_portable_service_variants::Pong;
  using AuthToken = data_portable_service_variants::AuthToken;
  using AuthResult = data_portable_service_variants::AuthResult;
  using ConnCount = data_portable_service_variants::ConnCount;
  using Mouse = data_portable_service_variants::Mouse;
  using Pointer = data_portable_service_variants::Pointer;
  using Key = data_portable_service_variants::Key;
  using RequestStart = data_portable_service_variants::RequestStart;
  using WillClose = data_portable_service_variants::WillClose;
  using CmShowElevation = data_portable_service_variants::CmShowElevation;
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


// JSON forms, as the "c" value of their Data variant: write appends one
// value; read reads one value at the reader's position (a nested content
// before its own tag is held and read once the tag has come).
void write_content(json::Writer& w, const DataPortableService& v);
zqp_common::Result<void> read_content(json::Reader& r, DataPortableService& out);
void write_content(json::Writer& w, const SwitchSidesUuid& v);
zqp_common::Result<void> read_content(json::Reader& r, SwitchSidesUuid& out);

}  // namespace libkelvoran::ipc

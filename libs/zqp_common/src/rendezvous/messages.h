// The message types that a `RendezvousMessage` member can hold, field by
// field. Fields that the service never reads are carried under their numbers
// (`field_N`). Byte fields share their bytes when a message is copied.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "bytes.h"
#include "rendezvous/unknown_fields.h"

namespace zqp_common::rendezvous {

#define QEXA_RENDEZVOUS_MESSAGE(Type) \
  UnknownFieldSet unknown_fields;     \
  bool operator==(const Type&) const = default

struct NestedInt64 {
  int64_t field_1 = 0;
  QEXA_RENDEZVOUS_MESSAGE(NestedInt64);
};

struct NestedText {
  std::string field_1;
  QEXA_RENDEZVOUS_MESSAGE(NestedText);
};

struct HeaderEntry {
  std::string name;   // 1
  std::string value;  // 2
  QEXA_RENDEZVOUS_MESSAGE(HeaderEntry);
};

struct RendezvousField6 {
  std::string field_1;
  int32_t field_2 = 0;
  QEXA_RENDEZVOUS_MESSAGE(RendezvousField6);
};

struct RendezvousField7 {
  bool field_2 = false;  // the type has no field 1
  QEXA_RENDEZVOUS_MESSAGE(RendezvousField7);
};

struct RendezvousField8 {
  std::string field_1;
  int32_t field_2 = 0;
  std::string field_3;
  int32_t field_4 = 0;
  std::string field_5;
  std::string field_6;
  int32_t field_7 = 0;
  bool field_8 = false;
  int32_t field_9 = 0;
  Bytes field_10;
  std::string field_11;
  std::string field_12;
  QEXA_RENDEZVOUS_MESSAGE(RendezvousField8);
};

struct RendezvousField9 {
  Bytes field_1;
  std::string field_2;
  int32_t field_3 = 0;
  int32_t field_4 = 0;
  bool field_5 = false;
  int32_t field_6 = 0;
  Bytes field_7;
  std::optional<NestedInt64> field_8;
  std::optional<NestedText> field_9;
  std::string field_10;
  QEXA_RENDEZVOUS_MESSAGE(RendezvousField9);
};

struct RendezvousField10 {
  Bytes field_1;
  std::string field_2;
  std::string field_3;
  int32_t field_4 = 0;
  std::string field_5;
  int32_t field_6 = 0;
  Bytes field_7;
  std::string field_8;
  QEXA_RENDEZVOUS_MESSAGE(RendezvousField10);
};

struct RendezvousField11 {
  Bytes field_1;
  Bytes field_2;
  int32_t field_3 = 0;
  std::string field_4;
  // One of field 5 (int32) or field 6 (bool); written after field 12.
  std::variant<std::monostate, int32_t, bool> field_5_or_6;
  std::string field_7;
  int32_t field_8 = 0;
  bool field_9 = false;
  int32_t field_10 = 0;
  Bytes field_11;
  std::string field_12;
  QEXA_RENDEZVOUS_MESSAGE(RendezvousField11);
};

struct RendezvousField12 {
  Bytes field_1;
  std::string field_2;
  Bytes field_3;
  std::optional<NestedInt64> field_4;
  std::optional<NestedText> field_5;
  QEXA_RENDEZVOUS_MESSAGE(RendezvousField12);
};

struct RendezvousField13 {
  Bytes field_1;
  Bytes field_2;
  std::string field_3;
  std::string field_4;
  std::string field_5;
  Bytes field_6;
  QEXA_RENDEZVOUS_MESSAGE(RendezvousField13);
};

struct RendezvousField14 {
  int32_t field_1 = 0;
  std::vector<std::string> field_2;
  QEXA_RENDEZVOUS_MESSAGE(RendezvousField14);
};

struct RendezvousField15 {
  std::string field_1;
  Bytes field_2;
  Bytes field_3;
  std::string field_4;
  bool field_5 = false;
  QEXA_RENDEZVOUS_MESSAGE(RendezvousField15);
};

struct RendezvousField16 {
  int32_t field_1 = 0;
  int32_t field_2 = 0;
  QEXA_RENDEZVOUS_MESSAGE(RendezvousField16);
};

struct RendezvousField17 {
  std::string field_1;
  QEXA_RENDEZVOUS_MESSAGE(RendezvousField17);
};

struct RendezvousField18 {
  std::string field_1;
  std::string field_2;
  Bytes field_3;
  std::string field_4;
  bool field_5 = false;
  std::string field_6;
  int32_t field_7 = 0;
  std::string field_8;
  std::optional<NestedInt64> field_9;
  std::optional<NestedText> field_10;
  std::string field_11;
  QEXA_RENDEZVOUS_MESSAGE(RendezvousField18);
};

struct RendezvousField19 {
  Bytes field_1;
  std::string field_2;
  std::string field_3;
  // One of field 4 (string) or field 5 (bytes); written after field 12.
  std::variant<std::monostate, std::string, Bytes> field_4_or_5;
  std::string field_6;
  std::string field_7;
  int32_t field_9 = 0;  // the type has no field 8
  Bytes field_10;
  int32_t field_11 = 0;
  std::string field_12;
  QEXA_RENDEZVOUS_MESSAGE(RendezvousField19);
};

struct NatTestRequest {
  int32_t serial = 0;  // 1
  QEXA_RENDEZVOUS_MESSAGE(NatTestRequest);
};

struct NatTestResponse {
  int32_t port = 0;                          // 1
  std::optional<RendezvousField14> field_2;  // 2
  QEXA_RENDEZVOUS_MESSAGE(NatTestResponse);
};

struct RendezvousField22 {
  std::string field_1;
  std::string field_2;
  std::string field_3;
  std::string field_4;
  std::string field_5;
  std::string field_6;
  std::string field_7;
  QEXA_RENDEZVOUS_MESSAGE(RendezvousField22);
};

struct RendezvousField23 {
  std::string field_1;
  std::vector<std::string> field_2;
  QEXA_RENDEZVOUS_MESSAGE(RendezvousField23);
};

struct RendezvousField24 {
  Bytes field_1;
  QEXA_RENDEZVOUS_MESSAGE(RendezvousField24);
};

struct KeyExchange {
  std::vector<Bytes> keys;  // 1
  uint32_t version = 0;     // 2
  Bytes signed_params;      // 3
  QEXA_RENDEZVOUS_MESSAGE(KeyExchange);
};

struct RendezvousField26 {
  std::string field_1;
  QEXA_RENDEZVOUS_MESSAGE(RendezvousField26);
};

struct TcpProxyRequest {
  std::string method;                // 1
  std::string path;                  // 2
  std::vector<HeaderEntry> headers;  // 3
  Bytes body;                        // 4
  QEXA_RENDEZVOUS_MESSAGE(TcpProxyRequest);
};

struct TcpProxyResponse {
  int32_t field_1 = 0;
  std::vector<HeaderEntry> headers;  // 2
  Bytes body;                        // 3
  std::string error;                 // 4
  QEXA_RENDEZVOUS_MESSAGE(TcpProxyResponse);
};

struct RendezvousField29 {
  std::string field_1;
  Bytes field_2;
  std::string field_3;
  std::string field_4;
  QEXA_RENDEZVOUS_MESSAGE(RendezvousField29);
};

#undef QEXA_RENDEZVOUS_MESSAGE

}  // namespace zqp_common::rendezvous

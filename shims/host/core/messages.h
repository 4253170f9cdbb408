// The native message objects of the stand-in core: a description (Msg) that
// the core builds into the wire form the UI receives, and the reply
// messages of async and stream calls.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "generated_bridge/wire_abi.h"

namespace stand_in::core {

// A native message object to be built by the core (the builder below).
struct Msg {
  int32_t kind = WireKind_Null;
  bool b = false;
  int64_t i = 0;
  double d = 0;
  std::string s;
  std::vector<Msg> items;
  int32_t elementKind = WireTypedData_Uint8;
  std::vector<uint8_t> bytes;
};

Msg null();
Msg boolean(bool b);
Msg i32(int32_t i);
Msg i64(int64_t i);
Msg f64(double d);
Msg str(std::string s);
Msg arr(std::vector<Msg> items);
Msg bytes(std::vector<uint8_t> b);                 // typed data, element kind 2
Msg int32List(const std::vector<int32_t>& values);  // typed data, element kind 6
Msg externalBytes(std::vector<uint8_t> b);         // kind 8, release counted
Msg rawKind(int32_t kind);                          // a kind outside the convention

// Builds the native object the way the core posts it, and frees it again
// (external storage is left to its release callback).
WireMessage* buildMessage(const Msg& message);
void destroyMessage(WireMessage* message);

// Reply messages of async and stream calls.
Msg replyOk(Msg value);
Msg replyError(const std::string& code, const std::string& message, Msg details = null());
Msg replyEnd();

}  // namespace stand_in::core

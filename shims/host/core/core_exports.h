// Helpers of the generated "wire_" exports (core_exports_gen.cpp): argument
// decoding into journal entries and the three answering paths.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "generated_bridge/wire_abi.h"

#define QEXA_CORE_EXPORT __attribute__((visibility("default")))

namespace stand_in::core {

using Args = nlohmann::ordered_json;

// A call of the core's exports on this thread, while it lives: a program
// that counts allocations tells the core's own from its caller's.
class CoreCall {
 public:
  CoreCall();
  ~CoreCall();
  CoreCall(const CoreCall&) = delete;
  CoreCall& operator=(const CoreCall&) = delete;
};
// Whether this thread is inside a call of the core's exports now.
bool inCoreCall();

enum class CallKind { Sync, Async, Stream };
struct CallInfo {
  const char* name;
  CallKind kind;
  const char* result;
};
const std::vector<CallInfo>& call_table();

// Each take_* reads a record the UI filled and frees it (the core owns it).
Args take_string(wire_uint_8_list* record);
Args take_opt_string(wire_uint_8_list* record);
Args take_uuid(wire_uint_8_list* record);
Args take_int32_list(wire_int_32_list* record);
Args take_string_list(wire_StringList* record);

WireSyncReturn answer_sync(const char* name, const char* result, Args args);
// The frame calls ("session_get_rgba_size", "session_next_rgba"), made with
// every frame: answered and journalled without JSON while the frames area
// serves the session's display and no script is set, else as answer_sync.
WireSyncReturn answer_frame_sync(const char* name, const char* result, wire_uint_8_list* sessionId, uintptr_t display);
// Frees a return answer_frame_sync made in a kept block; false for any other.
bool freeKeptReturn(WireSyncReturn ret);
void answer_async(const char* name, const char* result, int64_t port, const Args& args);
// The name of a call as text, made once per name (names are the exports' literals).
const std::string& callName(const char* name);
// The arguments of a call that has none.
const Args& noArgs();
// An async call of one string "key" answered by the global option store
// alone ("main_get_option", made by every window's poll): journalled and
// answered without JSON unless a script answers it, else as answer_async.
void answer_key_async(const char* name, const char* result, int64_t port, wire_uint_8_list* key);
void open_stream(const char* name, const char* result, int64_t port, Args args);

}  // namespace stand_in::core

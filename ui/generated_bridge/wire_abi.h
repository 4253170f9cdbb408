// The binary convention between the UI and the native core: the native
// message object, the argument records and the signatures of the fixed
// symbols. Plain C layout, shared by libapp and the stand-in core; every
// offset the UI relies on is pinned by a static_assert below.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

// Kinds of a native message object (32-bit, at offset 0).
enum WireKind : int32_t {
  WireKind_Null = 0,
  WireKind_Bool = 1,
  WireKind_Int32 = 2,
  WireKind_Int64 = 3,
  WireKind_Double = 4,
  WireKind_String = 5,
  WireKind_Array = 6,
  WireKind_TypedData = 7,
  WireKind_ExternalTypedData = 8,
};

// Element kinds of typed data that the UI reads.
enum WireTypedDataKind : int32_t {
  WireTypedData_Uint8 = 2,
  WireTypedData_Int32 = 6,
};

struct WireMessage;

// Runs once with the peer when the UI drops an external typed list.
typedef void (*WireReleaseCallback)(void* peer);

struct WireArray {
  int64_t length;
  WireMessage** values;
};

struct WireTypedData {
  int32_t type;
  int64_t length;
  uint8_t* values;
};

struct WireExternalTypedData {
  int32_t type;
  int64_t length;
  uint8_t* data;
  void* peer;
  WireReleaseCallback callback;
};

// One value crossing from the core into the UI: kind at 0, value at 8.
struct WireMessage {
  int32_t type;
  union {
    uint8_t as_bool;  // any non-zero byte is true
    int32_t as_int32;
    int64_t as_int64;
    double as_double;
    char* as_string;
    WireArray as_array;
    WireTypedData as_typed_data;
    WireExternalTypedData as_external_typed_data;
  } value;
};

// Argument records: allocated by the core, filled by the UI, owned by the
// core once the call is made. Only the first field is the UI's business.
struct wire_uint_8_list {
  uint8_t* ptr;
  int32_t len;
};

struct wire_int_32_list {
  int32_t* ptr;
  int32_t len;
};

struct wire_StringList {
  wire_uint_8_list** ptr;
  int32_t len;
};

// A sync result: an array [value, ok].
typedef WireMessage* WireSyncReturn;

typedef bool (*WirePostFunction)(int64_t port, WireMessage* message);

typedef void (*store_ui_post_object_fn)(WirePostFunction post);
typedef wire_uint_8_list* (*new_uint_8_list_0_fn)(int32_t len);
typedef wire_int_32_list* (*new_int_32_list_0_fn)(int32_t len);
typedef wire_StringList* (*new_StringList_0_fn)(int32_t len);
typedef void (*free_WireSyncReturn_fn)(WireSyncReturn ret);
typedef uint8_t* (*session_get_rgba_fn)(const char* session_id, int32_t display);

}  // extern "C"

static_assert(offsetof(WireMessage, type) == 0);
static_assert(offsetof(WireMessage, value) == 8);
static_assert(offsetof(WireMessage, value.as_bool) == 8);
static_assert(offsetof(WireMessage, value.as_int32) == 8);
static_assert(offsetof(WireMessage, value.as_int64) == 8);
static_assert(offsetof(WireMessage, value.as_double) == 8);
static_assert(offsetof(WireMessage, value.as_string) == 8);
static_assert(offsetof(WireMessage, value.as_array.length) == 8);
static_assert(offsetof(WireMessage, value.as_array.values) == 16);
static_assert(offsetof(WireMessage, value.as_typed_data.type) == 8);
static_assert(offsetof(WireMessage, value.as_typed_data.length) == 16);
static_assert(offsetof(WireMessage, value.as_typed_data.values) == 24);
static_assert(offsetof(WireMessage, value.as_external_typed_data.type) == 8);
static_assert(offsetof(WireMessage, value.as_external_typed_data.length) == 16);
static_assert(offsetof(WireMessage, value.as_external_typed_data.data) == 24);
static_assert(offsetof(WireMessage, value.as_external_typed_data.peer) == 32);
static_assert(offsetof(WireMessage, value.as_external_typed_data.callback) == 40);
static_assert(sizeof(bool) == 1, "bool arguments travel as one byte");
static_assert(sizeof(WireMessage) == 48);
static_assert(offsetof(wire_uint_8_list, ptr) == 0);
static_assert(offsetof(wire_int_32_list, ptr) == 0);
static_assert(offsetof(wire_StringList, ptr) == 0);
static_assert(alignof(int32_t) == 4);

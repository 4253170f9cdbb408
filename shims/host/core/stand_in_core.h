// The stand-in native core: answers the bridge calls from memory, keeps a
// journal of every call with its decoded arguments, lets tests script
// replies and post global and session events, and produces test-pattern
// frames on its own thread under the borrow-and-release contract (a frame
// is never touched from its rgba item until "wire_session_next_rgba").
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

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

struct JournalEntry {
  std::string call;  // snake-case name without "wire_"
  nlohmann::ordered_json args;
  int64_t port = 0;  // async and stream calls
};

struct Counters {
  int64_t syncReturnsMade = 0;
  int64_t syncReturnsFreed = 0;
  int64_t externalMade = 0;
  int64_t externalReleased = 0;
  int64_t uint8Lists = 0;
  int64_t int32Lists = 0;
  int64_t stringLists = 0;
  int64_t framesLent = 0;
  int64_t framesReleased = 0;
  int64_t postFunctionsStored = 0;
};

std::vector<JournalEntry> journal();
std::vector<JournalEntry> journalOf(const std::string& call);
Counters counters();
// Forgets scripts, journal, counters, streams and option stores (not the
// post function).
void reset();

// Scripts the answer of a sync call: [value, ok] (or a whole raw object).
void scriptSync(const std::string& call, Msg value, bool ok = true);
void scriptSyncRaw(const std::string& call, Msg whole);
// Scripts the posts of an async call (each a whole reply message, posted in
// order from the core's worker thread); an empty list posts nothing.
void scriptAsync(const std::string& call, std::vector<Msg> replies);

// Posts through the UI's post function from the core's worker thread.
void post(int64_t port, Msg message);
// Posts synchronously from the calling thread; the post function's result.
bool postNow(int64_t port, Msg message);
// Waits until the worker thread has posted everything queued so far.
void flush();

// Global events ([0, text] items) to every global stream opened with that
// app type ("" = all of them).
void postGlobalEvent(const std::string& json, const std::string& appType = "");
std::vector<std::string> globalStreamAppTypes();
// Session stream items to the stream of a session (its lower-case id).
void postSessionItem(const std::string& sessionId, Msg item);
std::optional<int64_t> sessionPort(const std::string& sessionId);

// The option stores (see option_stores.h). Writing the empty text removes a
// value, as the UI's own writes do.
enum class Store { Global, Local, LocalUi, UserDefault, Builtin, Peer, PeerUi };
void setStoredOption(Store store, const std::string& key, const std::string& value, const std::string& peer = "");
// The stored value; nullopt when none is stored.
std::optional<std::string> storedOption(Store store, const std::string& key, const std::string& peer = "");
// Marks a key as fixed by the build ("wire_main_is_option_fixed").
void setFixedOption(const std::string& key, bool fixed = true);
// The environment as the core's process sees it (writes stay in the core).
std::optional<std::string> coreEnvironment(const std::string& key);

// Test-pattern frames for a session display: each frame fills B with the
// frame number, G with x and R with y (alpha 255); the next frame is made
// only after the UI released the previous one.
void startTestPattern(const std::string& sessionId, int32_t display, int32_t width, int32_t height, int32_t frames);
void stopTestPattern();
// The number the pattern encodes for frame n.
inline uint8_t patternByte(int64_t frame) { return static_cast<uint8_t>(frame & 0xff); }

}  // namespace stand_in::core

/*
 * Answers the calls the UI makes into the core and journals them. A call is answered by its script
 * if it has one, else by the first area that knows it, else by a default value for its result
 * type. Sync answers go back as a message tree that the UI returns through free_WireSyncReturn;
 * async replies pass through a queue to one worker thread, which hands them to the stored post
 * function. All of this shares one State with two locks, one for the queue and one for the rest.
 * Areas and the post function are called with neither lock held, so they can call back in here.
 * Until store_ui_post_object has run, posted messages are dropped.
 */
#include "stand_in_core.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <iterator>
#include <map>
#include <mutex>
#include <thread>
#include <unordered_map>

#include <fmt/format.h>

#include "core_areas.h"
#include "core_exports.h"
#include "frames.h"
#include "option_stores.h"

namespace stand_in::core {

namespace {

// Owns the bytes an external message points into. The vector must not change once built, since the
// wire object holds its data pointer until releaseExternal runs.
struct ExternalPeer {
  std::vector<uint8_t> bytes;
};

// One opened global event stream. Nothing removes duplicates: two streams of the same appType both
// receive an event.
struct GlobalStream {
  int64_t port;
  std::string appType;
};

constexpr size_t kJournalLimit = 100000;

// A journalled call. The frame calls, made with every frame, are kept
// without their JSON and made into an entry when the journal is read.
// A call as the journal keeps it: what it costs to build its entry is paid
// when the journal is read, not with every call.
struct Recorded {
  // Kept as a bare pointer and read again when the journal is read, so the text must live as long
  // as the program.
  const char* call = nullptr;  // the exports' own literal
  Args args;                   // null: no arguments
  int64_t port = 0;
  // A frame call, kept without JSON.
  const char* frameCall = nullptr;
  // The raw id; entryOf makes the hex text from it, so a frame call formats nothing for the
  // journal.
  std::array<uint8_t, 16> sessionId{};
  uint64_t display = 0;
  // A call of one short "key" argument, kept in place.
  static constexpr size_t kKeyChars = 64;
  bool keyed = false;
  // One byte is enough because a key kept in place has at most kKeyChars, 64, characters. The
  // characters in key carry no NUL, so this length must always be used with them.
  uint8_t keyLength = 0;
  std::array<char, kKeyChars> key{};
};

// The mutex guards everything down to heldGeneration except postFunction, which is atomic so that
// posting needs no lock; queueMutex guards the queue, inFlight and workerStarted. Neither mutex is
// recursive.
struct State {
  std::mutex mutex;
  std::vector<Recorded> journal;
  uint64_t journalForgotten = 0;  // entries dropped from its front, so positions stay absolute
  size_t journalLimit = kJournalLimit;
  std::map<std::string, Msg> syncScripts;
  // The replies are posted in their order at every call until a reset or a new script; an empty
  // list means the call gets no reply at all.
  std::map<std::string, std::vector<Msg>> asyncScripts;
  Counters counters;
  std::vector<GlobalStream> globalStreams;
  std::atomic<WirePostFunction> postFunction{nullptr};
  // Replies an area holds back (Area::replyDelayMs), in the order of their
  // calls; a reset raises the generation so that a late timer drops its.
  struct Held {
    uint64_t id;
    int64_t port;
    std::vector<Msg> replies;
  };
  std::vector<Held> held;
  // Starts at 1 because releaseHeld takes id 0 to mean all held calls. A reset leaves it running,
  // so ids do not repeat.
  uint64_t nextHeld = 1;
  uint64_t heldGeneration = 1;

  // The worker thread that posts replies, as a core thread would.
  std::mutex queueMutex;
  // Signals two things, a new item for the worker and a finished item for flush, so both sides
  // notify all waiters and test their own condition.
  std::condition_variable queueChanged;
  struct Queued {
    int64_t port;
    Msg message;
    std::function<void()> delivered;  // may be empty
    bool ok = false;  // the message is the value of an ok reply, made on the worker
  };
  std::deque<Queued> queue;
  // Counts the queued items and also the one being posted. An empty queue alone would not tell
  // flush that the last message has been delivered.
  int64_t inFlight = 0;
  bool workerStarted = false;
};

// The areas that answer the calls, asked in this order.
// Terminals and forwarding come before sessions: they look at a session's
// stream as it opens, which the sessions area then takes.
constexpr const Area* kAreas[] = {&kLiveArea, &kOptionsArea,      &kFramesArea,           &kTerminalForwardingArea, &kSessionsArea, &kFilesArea,
                                  &kConnectionManagerArea, &kPeersArea,    &kAccountHttpArea,
                                  &kAppInfoArea,      &kSecurityArea,         &kPromptsArea,
                                  &kDownloadsArea, &kAddressBookArea, &kGroupsArea};

State& state() {
  static auto* s = new State();  // never destroyed: the worker outlives main
  return *s;
}

// The UI calls this once for each external message when it is done with the bytes; nothing else
// frees the peer.
void releaseExternal(void* peer) {
  {
    std::lock_guard lock(state().mutex);
    ++state().counters.externalReleased;
  }
  delete static_cast<ExternalPeer*>(peer);
}

// Turns a byte count into an element count: 12 bytes are 3 elements of Int32 but 12 of any other
// kind.
size_t elementSize(int32_t kind) { return kind == WireTypedData_Int32 ? 4 : 1; }

// Copies a Msg and its nested items into objects the caller owns and must pass to destroy. An
// external message takes the state's mutex to count itself, so calling this with that mutex held
// would deadlock.
WireMessage* build(const Msg& m) {
  auto* w = new WireMessage{};
  w->type = m.kind;
  switch (m.kind) {
    case WireKind_Bool: w->value.as_bool = m.b ? 1 : 0; break;
    case WireKind_Int32: w->value.as_int32 = static_cast<int32_t>(m.i); break;
    case WireKind_Int64: w->value.as_int64 = m.i; break;
    case WireKind_Double: w->value.as_double = m.d; break;
    case WireKind_String: {
      auto* text = new char[m.s.size() + 1];
      std::memcpy(text, m.s.c_str(), m.s.size() + 1);
      w->value.as_string = text;
      break;
    }
    case WireKind_Array: {
      w->value.as_array.length = static_cast<int64_t>(m.items.size());
      w->value.as_array.values = new WireMessage*[m.items.size()];
      for (size_t i = 0; i < m.items.size(); ++i) w->value.as_array.values[i] = build(m.items[i]);
      break;
    }
    case WireKind_TypedData: {
      auto& t = w->value.as_typed_data;
      t.type = m.elementKind;
      t.length = static_cast<int64_t>(m.bytes.size() / elementSize(m.elementKind));
      t.values = new uint8_t[m.bytes.size()];
      if (!m.bytes.empty()) std::memcpy(t.values, m.bytes.data(), m.bytes.size());
      break;
    }
    case WireKind_ExternalTypedData: {
      auto& e = w->value.as_external_typed_data;
      // The bytes are copied into a peer of their own, because the data must outlive both the Msg
      // and the wire object that destroy frees right after the post.
      auto* peer = new ExternalPeer{m.bytes};
      e.type = m.elementKind;
      e.length = static_cast<int64_t>(m.bytes.size() / elementSize(m.elementKind));
      e.data = peer->bytes.data();
      e.peer = peer;
      e.callback = &releaseExternal;
      std::lock_guard lock(state().mutex);
      ++state().counters.externalMade;
      break;
    }
    default: break;
  }
  return w;
}

// Frees the core's object; external storage is the UI's to release.
void destroy(WireMessage* w) {
  if (w == nullptr) return;
  switch (w->type) {
    case WireKind_String: delete[] w->value.as_string; break;
    case WireKind_Array:
      // Relies on the length and the type being as build set them; they are the only record of
      // what was allocated.
      for (int64_t i = 0; i < w->value.as_array.length; ++i) destroy(w->value.as_array.values[i]);
      delete[] w->value.as_array.values;
      break;
    case WireKind_TypedData: delete[] w->value.as_typed_data.values; break;
    default: break;
  }
  delete w;
}

// The id's text, lower case, into 37 chars (NUL included).
void uuidChars(const uint8_t* b, char* out) {
  static constexpr char kHex[] = "0123456789abcdef";
  size_t at = 0;
  for (int i = 0; i < 16; ++i) {
    // Dashes go in before bytes 4, 6, 8 and 10. With 32 hex digits that makes 36 characters, and
    // the NUL takes the 37th place.
    if (i == 4 || i == 6 || i == 8 || i == 10) out[at++] = '-';
    out[at++] = kHex[b[i] >> 4];
    out[at++] = kHex[b[i] & 0xf];
  }
  out[at] = '\0';
}

// Must give the same text as uuidChars: a session's calls may take either path, and areas and the
// journal see the result as the same id.
std::string uuidText(const uint8_t* b) {
  return fmt::format("{:02x}{:02x}{:02x}{:02x}-{:02x}{:02x}-{:02x}{:02x}-{:02x}{:02x}-{:02x}{:02x}{:02x}{:02x}{:02x}{:02x}",
                     b[0], b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14],
                     b[15]);
}

Msg defaultValue(const std::string& result) {
  if (result == "bool") return boolean(false);
  if (result == "i32") return i32(0);
  if (result == "i64" || result == "usize") return i64(0);
  if (result == "f64") return f64(0);
  if (result == "String") return str("");
  if (result == "StringList") return arr({});
  return null();  // unit and every optional result
}

// Called once, by enqueue with queueMutex held, so the new thread waits at its first lock until
// the first item is queued. The thread is detached and may use the state by reference because the
// state is never destroyed.
void startWorker() {
  auto& s = state();
  std::thread([&s] {
    for (;;) {
      State::Queued next;
      {
        std::unique_lock lock(s.queueMutex);
        s.queueChanged.wait(lock, [&] { return !s.queue.empty(); });
        next = std::move(s.queue.front());
        s.queue.pop_front();
      }
      // Posted with the queue unlocked, so the post function and the delivered callback can queue
      // more messages. The result is not looked at: delivered runs even when the message was
      // dropped.
      postNow(next.port, next.ok ? replyOk(std::move(next.message)) : std::move(next.message));
      if (next.delivered) next.delivered();
      {
        std::lock_guard lock(s.queueMutex);
        // Counted down only after the callback has returned, so flush also waits for callbacks.
        // For the same reason a callback must not call flush, which would wait for itself.
        --s.inFlight;
      }
      s.queueChanged.notify_all();
    }
  }).detach();
}

// Under the core's lock.
void append(Recorded r) {
  auto& journal = state().journal;
  if (const size_t limit = state().journalLimit; journal.size() >= limit) {  // a long-running host forgets its oldest calls
    // Dropping half at a time keeps the costly shift of the vector rare: at the default limit, the
    // call that finds 100000 entries drops the oldest 50000, and the next drop comes 50000 calls
    // later.
    journal.erase(journal.begin(), journal.begin() + static_cast<std::ptrdiff_t>(limit / 2));
    state().journalForgotten += limit / 2;
  }
  journal.push_back(std::move(r));
}

void record(const char* name, const Args& args, int64_t port) {
  Recorded r;
  r.call = name;
  // An empty object is stored as null, which entryOf turns back into an empty object. The copy is
  // made before the lock is taken, to keep the lock short.
  if (!args.is_object() || !args.empty()) r.args = args;
  r.port = port;
  std::lock_guard lock(state().mutex);
  append(std::move(r));
}

// Builds the entry from whichever of the three forms was stored: a short key in place, a frame
// call, or a call with its arguments in JSON. Only a frame call sets frameCall, and its port is 0
// because it is answered synchronously.
JournalEntry entryOf(const Recorded& r) {
  if (r.keyed) {
    Args args = Args::object();
    args["key"] = std::string(r.key.data(), r.keyLength);
    return {r.call, std::move(args), r.port};
  }
  if (r.frameCall == nullptr) return {r.call, r.args.is_null() ? Args::object() : r.args, r.port};
  Args args = Args::object();
  args["sessionId"] = uuidText(r.sessionId.data());
  args["display"] = r.display;
  return {r.frameCall, std::move(args), 0};
}

}  // namespace

Msg null() { return Msg{}; }
Msg boolean(bool b) { Msg m; m.kind = WireKind_Bool; m.b = b; return m; }
Msg i32(int32_t i) { Msg m; m.kind = WireKind_Int32; m.i = i; return m; }
Msg i64(int64_t i) { Msg m; m.kind = WireKind_Int64; m.i = i; return m; }
Msg f64(double d) { Msg m; m.kind = WireKind_Double; m.d = d; return m; }
Msg str(std::string s) { Msg m; m.kind = WireKind_String; m.s = std::move(s); return m; }
Msg arr(std::vector<Msg> items) { Msg m; m.kind = WireKind_Array; m.items = std::move(items); return m; }
Msg bytes(std::vector<uint8_t> b) { Msg m; m.kind = WireKind_TypedData; m.bytes = std::move(b); return m; }
// Stores the values as raw bytes in the machine's own order, so {1, 2, 3} becomes 12 bytes that
// build sends with length 3.
Msg int32List(const std::vector<int32_t>& values) {
  Msg m;
  m.kind = WireKind_TypedData;
  m.elementKind = WireTypedData_Int32;
  m.bytes.resize(values.size() * 4);
  if (!values.empty()) std::memcpy(m.bytes.data(), values.data(), m.bytes.size());
  return m;
}
Msg externalBytes(std::vector<uint8_t> b) { Msg m; m.kind = WireKind_ExternalTypedData; m.bytes = std::move(b); return m; }
// Sets a kind without a value. For a kind that build has no case for, the UI receives the bare
// type with a zeroed value.
Msg rawKind(int32_t kind) { Msg m; m.kind = kind; return m; }

WireMessage* buildMessage(const Msg& message) { return build(message); }
void destroyMessage(WireMessage* message) { destroy(message); }

// The first item tells replies apart: 0 is a value, 1 an error with code, message and details, 2
// the end of a stream.
Msg replyOk(Msg value) { return arr({i32(0), std::move(value)}); }
Msg replyError(const std::string& code, const std::string& message, Msg details) {
  return arr({i32(1), str(code), str(message), std::move(details)});
}
Msg replyEnd() { return arr({i32(2)}); }

std::vector<JournalEntry> journal() {
  std::lock_guard lock(state().mutex);
  std::vector<JournalEntry> out;
  out.reserve(state().journal.size());
  for (const auto& r : state().journal) out.push_back(entryOf(r));
  return out;
}

// At least 2, so that half the limit is never zero and a full journal always drops something.
// Existing entries stay until the next call is recorded.
void setJournalLimit(size_t calls) {
  std::lock_guard lock(state().mutex);
  state().journalLimit = std::max<size_t>(calls, 2);
}

// Positions count from the last reset, dropped entries included. With 50000 forgotten and 10 kept,
// end is 50010: from 50004 gives the last 6, from 10 gives all 10, and from 50010 gives none.
// Passing the returned end as the next from reads on without gaps or repeats, unless entries were
// dropped in between.
JournalTail journalSince(uint64_t from) {
  std::lock_guard lock(state().mutex);
  const auto& s = state();
  const uint64_t end = s.journalForgotten + s.journal.size();
  JournalTail tail{{}, end};
  if (from < end) {
    const uint64_t first = std::max(from, s.journalForgotten) - s.journalForgotten;
    for (auto it = s.journal.begin() + static_cast<std::ptrdiff_t>(first); it != s.journal.end(); ++it)
      tail.entries.push_back(entryOf(*it));
  }
  return tail;
}

std::vector<JournalEntry> journalOf(const std::string& call) {
  std::vector<JournalEntry> out;
  for (auto& e : journal())
    if (e.call == call) out.push_back(std::move(e));
  return out;
}

Counters counters() {
  std::lock_guard lock(state().mutex);
  return state().counters;
}

// The areas reset first, then flush lets the replies already queued go out, and only then is the
// state cleared. Because of the flush it must not run on the worker thread. The post function and
// its count survive, since the UI stores it once and not again for each reset.
void reset() {
  for (const Area* area : kAreas)
    if (area->reset) area->reset();
  flush();
  std::lock_guard lock(state().mutex);
  auto& s = state();
  const auto stored = s.counters.postFunctionsStored;
  s.journal.clear();
  s.journalForgotten = 0;
  s.journalLimit = kJournalLimit;
  s.syncScripts.clear();
  s.asyncScripts.clear();
  s.counters = Counters{};
  s.counters.postFunctionsStored = stored;
  s.globalStreams.clear();
  s.held.clear();
  ++s.heldGeneration;
}

void countUp(int64_t Counters::*counter) {
  std::lock_guard lock(state().mutex);
  ++(state().counters.*counter);
}

void scriptSync(const std::string& call, Msg value, bool ok) { scriptSyncRaw(call, arr({std::move(value), boolean(ok)})); }

// Takes the whole return as it is, with no check that it is a [value, ok] pair, and replaces an
// earlier script for the call.
void scriptSyncRaw(const std::string& call, Msg whole) {
  std::lock_guard lock(state().mutex);
  state().syncScripts[call] = std::move(whole);
}

void scriptAsync(const std::string& call, std::vector<Msg> replies) {
  std::lock_guard lock(state().mutex);
  state().asyncScripts[call] = std::move(replies);
}

void post(int64_t port, Msg message) { post(port, std::move(message), nullptr); }

namespace {

void enqueue(State::Queued q) {
  auto& s = state();
  {
    std::lock_guard lock(s.queueMutex);
    if (!s.workerStarted) {
      s.workerStarted = true;
      startWorker();
    }
    s.queue.push_back(std::move(q));
    // Raised under the same lock as the push, so the worker cannot finish an item before it is
    // counted.
    ++s.inFlight;
  }
  s.queueChanged.notify_all();
}

// An ok reply of this value, wrapped on the worker: the calling thread
// (the UI's, for every async call) allocates nothing for it.
void postOk(int64_t port, Msg value) { enqueue({port, std::move(value), nullptr, true}); }

}  // namespace

void post(int64_t port, Msg message, std::function<void()> delivered) {
  enqueue({port, std::move(message), std::move(delivered)});
}

// Runs on the calling thread and does not pass through the queue, so it can overtake messages that
// are still queued.
bool postNow(int64_t port, Msg message) {
  WirePostFunction postFunction = state().postFunction.load();
  if (postFunction == nullptr) return false;  // nothing was built yet
  WireMessage* built = build(message);
  const bool delivered = postFunction(port, built);
  destroy(built);  // the post function copied what it keeps
  return delivered;
}

// Waits for queued messages only. Replies held back are not in the queue and are not waited for.
void flush() {
  auto& s = state();
  std::unique_lock lock(s.queueMutex);
  s.queueChanged.wait(lock, [&] { return s.inFlight == 0; });
}

void postGlobalEvent(const std::string& json, const std::string& appType) {
  // The ports are gathered first and posted to after the lock is gone, so the state's lock and the
  // queue's are never nested. An empty appType matches all streams.
  std::vector<int64_t> ports;
  {
    std::lock_guard lock(state().mutex);
    for (const auto& g : state().globalStreams)
      if (appType.empty() || g.appType == appType) ports.push_back(g.port);
  }
  for (auto port : ports) post(port, replyOk(str(json)));
}

std::vector<std::string> globalStreamAppTypes() {
  std::lock_guard lock(state().mutex);
  std::vector<std::string> out;
  for (const auto& g : state().globalStreams) out.push_back(g.appType);
  return out;
}

namespace {

// Session ids cross with every frame call: their 16-byte records come from
// a few kept ones while one is free, as a core's allocator would serve them.
struct KeptList {
  static constexpr int32_t kBytes = 64;  // an id, an option's key: what the UI sends most
  wire_uint_8_list record{};
  uint8_t bytes[kBytes]{};
  // Claimed by an exchange with acquire and given back by a store with release, so the next user
  // of the bytes sees the previous one's accesses as finished.
  std::atomic<bool> used{false};
};
constexpr size_t kKeptLists = 16;
KeptList* keptLists() {
  static auto* lists = new KeptList[kKeptLists];  // never destroyed, as the state
  return lists;
}

// Tells a kept record from an allocated one by its address. It must run once per record: a second
// call could free a slot that has already been handed out again.
void freeList(wire_uint_8_list* record) {
  KeptList* kept = keptLists();
  for (size_t i = 0; i < kKeptLists; ++i)
    if (record == &kept[i].record) {
      kept[i].used.store(false, std::memory_order_release);
      return;
    }
  delete[] record->ptr;
  delete record;
}

}  // namespace

Args take_string(wire_uint_8_list* record) {
  // The text is copied by length, without needing a NUL, and before freeList, after which another
  // call may reuse the bytes.
  std::string text(reinterpret_cast<const char*>(record->ptr), static_cast<size_t>(record->len));
  freeList(record);
  return text;
}

Args take_opt_string(wire_uint_8_list* record) { return record == nullptr ? Args() : take_string(record); }

Args take_uuid(wire_uint_8_list* record) {
  // An id of the wrong length does not fail but shows in the arguments: 5 bytes become "<5
  // bytes>".
  Args out = record->len == 16 ? Args(uuidText(record->ptr)) : Args(fmt::format("<{} bytes>", record->len));
  freeList(record);
  return out;
}

Args take_int32_list(wire_int_32_list* record) {
  Args out = Args::array();
  for (int32_t i = 0; i < record->len; ++i) out.push_back(record->ptr[i]);
  delete[] record->ptr;
  delete record;
  return out;
}

Args take_string_list(wire_StringList* record) {
  Args out = Args::array();
  // take_string frees each inner record, so only the pointer array and the list itself are left to
  // delete.
  for (int32_t i = 0; i < record->len; ++i) out.push_back(take_string(record->ptr[i]));
  delete[] record->ptr;
  delete record;
  return out;
}

namespace {

// Asks for a complete reply message, sent as it is, whereas areaAnswer gives a bare value that the
// caller wraps. In both the first area that returns something wins, so the order of kAreas
// decides.
std::optional<Msg> areaReply(const std::string& call, const Args& args) {
  for (const Area* area : kAreas)
    if (area->reply)
      if (auto r = area->reply(call, args)) return r;
  return std::nullopt;
}

std::optional<Msg> areaAnswer(const std::string& call, const Args& args) {
  for (const Area* area : kAreas)
    if (area->answer)
      if (auto value = area->answer(call, args)) return value;
  return std::nullopt;
}

bool scripted(const std::string& call, bool async) {
  std::lock_guard lock(state().mutex);
  return async ? state().asyncScripts.contains(call) : state().syncScripts.contains(call);
}

}  // namespace

// Gives the text a sync call would return, without journalling or counting a call. A script's
// first item is its value; a value that is not a string gives an empty text.
std::string syncTextOf(const std::string& call) {
  std::optional<Msg> value;
  {
    std::lock_guard lock(state().mutex);
    if (auto it = state().syncScripts.find(call); it != state().syncScripts.end() && !it->second.items.empty())
      value = it->second.items.front();
  }
  if (!value) value = areaAnswer(call, Args::object());
  return value && value->kind == WireKind_String ? value->s : std::string();
}

// Looks up by pointer, not by text, which is only right for literals whose content never changes.
// The returned reference stays good because the map does not move its elements when it grows.
const std::string& callName(const char* name) {
  static std::mutex mutex;
  static auto* names = new std::unordered_map<const char*, std::string>();  // never destroyed, as the state
  std::lock_guard lock(mutex);
  auto it = names->find(name);
  if (it == names->end()) it = names->emplace(name, name).first;
  return it->second;
}

const Args& noArgs() {
  static const auto* none = new Args(Args::object());
  return *none;
}

WireSyncReturn answer_sync(const char* name, const char* result, Args args) {
  record(name, args, 0);
  auto& s = state();
  const std::string& call = callName(name);
  // Areas answer outside the core's lock.
  const auto value = scripted(call, false) ? std::nullopt : areaAnswer(call, args);
  Msg whole;
  {
    std::lock_guard lock(s.mutex);
    // Looked up again, because the lock was free while the area answered; a script set in that
    // time wins.
    if (auto it = s.syncScripts.find(call); it != s.syncScripts.end()) {
      whole = it->second;
    } else {
      whole = arr({value ? *value : defaultValue(result), boolean(true)});
    }
    ++s.counters.syncReturnsMade;
  }
  return build(whole);
}

namespace {

// A scalar [value, true] return in one kept block, for the frame calls.
struct KeptReturn {
  WireMessage whole{};
  WireMessage* items[2]{};
  WireMessage value{};
  WireMessage ok{};
  std::atomic<bool> used{false};
};
constexpr size_t kKeptReturns = 16;
KeptReturn* keptReturns() {
  static auto* returns = new KeptReturn[kKeptReturns];  // never destroyed, as the state
  return returns;
}

// Copies a value only for Int64; any other kind goes out as its type alone, which suits the null
// that is the other value passed here.
WireSyncReturn scalarReturn(const Msg& value) {
  KeptReturn* kept = keptReturns();
  for (size_t i = 0; i < kKeptReturns; ++i) {
    KeptReturn& r = kept[i];
    // A true result means the block is still with the UI, so the next one is tried. With all 16
    // out, the return is built on the heap instead.
    if (r.used.exchange(true, std::memory_order_acquire)) continue;
    r.value = WireMessage{};
    r.value.type = value.kind;
    if (value.kind == WireKind_Int64) r.value.value.as_int64 = value.i;
    r.ok = WireMessage{};
    r.ok.type = WireKind_Bool;
    r.ok.value.as_bool = 1;
    r.items[0] = &r.value;
    r.items[1] = &r.ok;
    r.whole = WireMessage{};
    r.whole.type = WireKind_Array;
    r.whole.value.as_array = {2, r.items};
    return &r.whole;
  }
  return build(arr({value, boolean(true)}));
}

// Compares with each script in turn, so a frame call makes no string just to search the map.
bool syncScripted(const char* name) {
  std::lock_guard lock(state().mutex);
  for (const auto& [call, whole] : state().syncScripts)
    if (call == name) return true;
  return false;
}

}  // namespace

// False means the return came from build, and the caller must destroy it.
bool freeKeptReturn(WireSyncReturn ret) {
  KeptReturn* kept = keptReturns();
  for (size_t i = 0; i < kKeptReturns; ++i)
    if (ret == &kept[i].whole) {
      kept[i].used.store(false, std::memory_order_release);
      return true;
    }
  return false;
}

namespace {
// A count and not a flag, so that when one core call runs inside another the thread still counts
// as in the core after the inner one ends. Each thread has its own.
thread_local int tCoreCalls = 0;
}  // namespace

CoreCall::CoreCall() { ++tCoreCalls; }
CoreCall::~CoreCall() { --tCoreCalls; }
bool inCoreCall() { return tCoreCalls > 0; }

WireSyncReturn answer_frame_sync(const char* name, const char* result, wire_uint_8_list* sessionId, uintptr_t display) {
  auto generic = [&](Args id) {
    Args args = Args::object();
    args["sessionId"] = std::move(id);
    args["display"] = display;
    return answer_sync(name, result, std::move(args));
  };
  // The short path needs a 16-byte id and no script; otherwise the call goes through answer_sync,
  // which does its own journalling.
  if (sessionId == nullptr || sessionId->len != 16 || syncScripted(name)) return generic(take_uuid(sessionId));
  Recorded r;
  // The id must be copied out before freeList gives the record back for reuse.
  std::memcpy(r.sessionId.data(), sessionId->ptr, 16);
  freeList(sessionId);
  char text[37];
  uuidChars(r.sessionId.data(), text);
  const bool release = std::strcmp(name, "session_next_rgba") == 0;
  const auto value = pacedFrameCall(release, text, static_cast<int32_t>(display));
  // The id's record is already freed, so its text is passed on. Nothing has been journalled yet
  // either, so answer_sync records the call just once.
  if (!value) return generic(Args(std::string(text)));
  r.frameCall = name;
  r.display = display;
  {
    std::lock_guard lock(state().mutex);
    append(std::move(r));
    ++state().counters.syncReturnsMade;
  }
  // For a release the value only shows that the frame call was handled; the UI gets null.
  return scalarReturn(release ? null() : i64(*value));
}

namespace {

// Posts the held replies of one call (id), or of all of them (0), when they
// are still held in this generation; how many calls' replies went.
size_t releaseHeld(uint64_t id, uint64_t generation) {
  std::vector<State::Held> going;
  {
    std::lock_guard lock(state().mutex);
    auto& s = state();
    // A reset since the replies were held makes this a timer of an older generation, whose replies
    // are already gone.
    if (s.heldGeneration != generation) return 0;
    // The predicate picks what stays. With calls 1, 2 and 3 held, id 2 keeps 1 and 3, and id 0
    // keeps none. The stable partition keeps the order of the calls on both sides.
    auto keep = std::stable_partition(s.held.begin(), s.held.end(),
                                      [id](const State::Held& h) { return id != 0 && h.id != id; });
    std::move(keep, s.held.end(), std::back_inserter(going));
    s.held.erase(keep, s.held.end());
  }
  for (auto& h : going)
    for (auto& r : h.replies) post(h.port, std::move(r));
  return going.size();
}

// Holds the replies of a call back when an area asks so: for its delay, or
// until releaseHeldReplies() for a negative one. The replies are made only then.
template <class MakeReplies>
bool holdBack(const std::string& call, const Args& args, int64_t port, MakeReplies makeReplies) {
  std::optional<int64_t> delay;
  for (const Area* area : kAreas)
    if (area->replyDelayMs && (delay = area->replyDelayMs(call, args))) break;
  if (!delay) return false;
  // Made at the time of the call, so the replies show the state as it was then and not as it is
  // when they are released.
  std::vector<Msg> replies = makeReplies();
  uint64_t id = 0, generation = 0;
  {
    std::lock_guard lock(state().mutex);
    auto& s = state();
    id = s.nextHeld++;
    generation = s.heldGeneration;
    s.held.push_back({id, port, std::move(replies)});
  }
  // A delay of 0 still goes through a thread of its own. The thread carries only the id and
  // generation, so if the replies were released or reset meanwhile it finds nothing to post.
  if (*delay >= 0)
    std::thread([id, generation, ms = *delay] {
      std::this_thread::sleep_for(std::chrono::milliseconds(ms));
      releaseHeld(id, generation);
    }).detach();
  return true;
}

}  // namespace

// Also sends replies still waiting for a timer, ahead of their time. Returns how many calls were
// released, not how many replies.
size_t releaseHeldReplies() {
  uint64_t generation = 0;
  {
    std::lock_guard lock(state().mutex);
    generation = state().heldGeneration;
  }
  return releaseHeld(0, generation);
}

void answer_async(const char* name, const char* result, int64_t port, const Args& args) {
  record(name, args, port);
  const std::string& call = callName(name);
  const bool isScripted = scripted(call, true);
  const auto whole = isScripted ? std::nullopt : areaReply(call, args);
  const auto value = isScripted || whole ? std::nullopt : areaAnswer(call, args);
  // A scripted call bypasses the areas altogether: none can answer it, hold it back or act after
  // it.
  if (isScripted) {
    std::vector<Msg> replies;
    {
      std::lock_guard lock(state().mutex);
      if (auto it = state().asyncScripts.find(call); it != state().asyncScripts.end()) replies = it->second;
    }
    for (auto& r : replies) post(port, std::move(r));
    return;
  }
  if (holdBack(call, args, port, [&] { return std::vector<Msg>{whole ? *whole : replyOk(value ? *value : defaultValue(result))}; }))
    return;
  if (whole) post(port, *whole);
  else postOk(port, value ? *value : defaultValue(result));
  // Runs after the reply is queued, and the worker posts in order, so what an area posts from here
  // reaches the UI after the reply. Calls held back never get here.
  for (const Area* area : kAreas)
    if (area->afterReply) area->afterReply(call, args);
}

void answer_key_async(const char* name, const char* result, int64_t port, wire_uint_8_list* key) {
  // Keys of up to 64 bytes take the short path, which asks globalOption directly and not the
  // areas; a key of 65 bytes or a scripted call goes through answer_async.
  if (key == nullptr || key->len < 0 || static_cast<size_t>(key->len) > Recorded::kKeyChars || scripted(name, true)) {
    Args args = Args::object();
    args["key"] = take_string(key);
    answer_async(name, result, port, std::move(args));
    return;
  }
  Recorded r;
  r.call = name;
  r.port = port;
  r.keyed = true;
  r.keyLength = static_cast<uint8_t>(key->len);
  if (key->len > 0) std::memcpy(r.key.data(), key->ptr, r.keyLength);
  freeList(key);
  // Views the copy inside r, so it stays readable although the UI's record has been given back.
  const std::string_view k(r.key.data(), r.keyLength);
  {
    std::lock_guard lock(state().mutex);
    append(r);
  }
  postOk(port, str(globalOption(k)));
}

void open_stream(const char* name, const char* result, int64_t port, Args args) {
  record(name, args, port);
  const std::string& call = callName(name);
  if (call == "start_global_event_stream") {
    std::lock_guard lock(state().mutex);
    state().globalStreams.push_back({port, args["appType"].get<std::string>()});
    return;
  }
  // The first area to return true takes the stream. One that returns false has still seen the
  // port, and if none takes it the stream stays silent.
  for (const Area* area : kAreas)
    if (area->openStream && area->openStream(call, args, port)) return;
}

}  // namespace stand_in::core

using namespace stand_in::core;

extern "C" {

QEXA_CORE_EXPORT void store_ui_post_object(WirePostFunction post) {
  const CoreCall inCore;
  // Replaces any earlier function; messages still in the queue go to the new one.
  state().postFunction = post;
  std::lock_guard lock(state().mutex);
  ++state().counters.postFunctionsStored;
}

// The bytes are not cleared. The UI fills them and passes the record to a core call, which frees
// it through freeList.
QEXA_CORE_EXPORT wire_uint_8_list* new_uint_8_list_0(int32_t len) {
  const CoreCall inCore;
  {
    std::lock_guard lock(state().mutex);
    ++state().counters.uint8Lists;
  }
  // Lists of up to 64 bytes use a kept slot while one is free. Longer ones, and any beyond 16 in
  // use at once, come from the heap.
  if (len >= 0 && len <= KeptList::kBytes) {
    KeptList* kept = keptLists();
    for (size_t i = 0; i < kKeptLists; ++i)
      if (!kept[i].used.exchange(true, std::memory_order_acquire)) {
        kept[i].record = {kept[i].bytes, len};
        return &kept[i].record;
      }
  }
  return new wire_uint_8_list{new uint8_t[static_cast<size_t>(len)], len};
}

QEXA_CORE_EXPORT wire_int_32_list* new_int_32_list_0(int32_t len) {
  const CoreCall inCore;
  {
    std::lock_guard lock(state().mutex);
    ++state().counters.int32Lists;
  }
  return new wire_int_32_list{new int32_t[static_cast<size_t>(len)], len};
}

QEXA_CORE_EXPORT wire_StringList* new_StringList_0(int32_t len) {
  const CoreCall inCore;
  {
    std::lock_guard lock(state().mutex);
    ++state().counters.stringLists;
  }
  // The trailing parentheses set every slot to null before the UI fills them.
  return new wire_StringList{new wire_uint_8_list*[static_cast<size_t>(len)](), len};
}

QEXA_CORE_EXPORT void free_WireSyncReturn(WireSyncReturn ret) {
  const CoreCall inCore;
  {
    std::lock_guard lock(state().mutex);
    ++state().counters.syncReturnsFreed;
  }
  // Kept blocks must be tried first: they are part of a static array, and destroy would delete
  // memory that was not allocated singly.
  if (!freeKeptReturn(ret)) destroy(ret);
}

}  // extern "C"

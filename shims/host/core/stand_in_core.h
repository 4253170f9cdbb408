// The stand-in native core: answers the bridge calls from memory, keeps a
// journal of every call with its decoded arguments, lets tests script
// replies and post global events. The calls are answered by areas, one file
// each, with their own test seams (included below): sessions and frames,
// options, files, terminal and forwarding, connection manager, peers,
// account and HTTP, and the app's own facts.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "account_http.h"
#include "app_info.h"
#include "connection_manager.h"
#include "downloads.h"
#include "files.h"
#include "messages.h"
#include "option_stores.h"
#include "peers.h"
#include "prompts.h"
#include "security.h"
#include "sessions.h"
#include "terminal_forwarding.h"

namespace stand_in::core {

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
// The calls from position `from` on (positions count every call since the
// last reset, also those a long-running host has forgotten), and the
// position after the last: a reader that polls copies only what is new.
struct JournalTail {
  std::vector<JournalEntry> entries;
  uint64_t end = 0;
};
JournalTail journalSince(uint64_t from);
// How many calls the journal holds before it forgets the older half (until
// the next reset): tests make it small to see the forgetting.
void setJournalLimit(size_t calls);
std::vector<JournalEntry> journalOf(const std::string& call);
Counters counters();
// Forgets scripts, journal, counters, streams and what every area holds
// (not the post function).
void reset();

// Scripts the answer of a sync call: [value, ok] (or a whole raw object).
void scriptSync(const std::string& call, Msg value, bool ok = true);
void scriptSyncRaw(const std::string& call, Msg whole);
// The text a sync call without arguments answers now (scripted or the
// area's), empty when it answers none; not journalled.
std::string syncTextOf(const std::string& call);
// Scripts the posts of an async call (each a whole reply message, posted in
// order from the core's worker thread); an empty list posts nothing.
void scriptAsync(const std::string& call, std::vector<Msg> replies);

// Posts now the async replies an area holds back (the verification of a
// new version's download, see downloads.h); how many calls' replies went.
size_t releaseHeldReplies();

// Posts through the UI's post function from the core's worker thread.
void post(int64_t port, Msg message);
// The same, then calls delivered on the worker thread once the UI's post
// function has taken the message.
void post(int64_t port, Msg message, std::function<void()> delivered);
// Posts synchronously from the calling thread; the post function's result.
bool postNow(int64_t port, Msg message);
// Waits until the worker thread has posted everything queued so far.
void flush();

// Global events ([0, text] items) to every global stream opened with that
// app type ("" = all of them).
void postGlobalEvent(const std::string& json, const std::string& appType = "");
std::vector<std::string> globalStreamAppTypes();

}  // namespace stand_in::core

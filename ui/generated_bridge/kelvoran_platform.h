// KelvoranPlatform: the bridge runtime of one engine. Converts arguments into
// the core's records (allocated by the core, filled in place, owned by the
// core once the call is made) and runs the three kinds of call:
//   sync   - runs the native function, converts its [value, ok] return,
//            releases it with "free_WireSyncReturn" on every path that got
//            one, and raises BridgeException EXECUTE_SYNC / EXECUTE_SYNC_ABORT;
//   async  - opens a single-reply port, runs the native function with it and
//            completes a BridgeFuture with the first reply;
//   stream - opens a port when listened to and delivers items until [2].
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <QUuid>

#include "generated_bridge/bridge_exception.h"
#include "generated_bridge/bridge_future.h"
#include "generated_bridge/kelvoran_wire.h"
#include "generated_bridge/port_router.h"
#include "generated_bridge/wire_decode.h"

namespace ui::bridge {

// What a call is, for diagnostics and stream channel names.
struct BridgeCallMeta {
  std::string_view name;                            // "session_reconnect"
  std::span<const std::string_view> argumentNames;  // in wire order
  std::string describe() const;                     // "session_reconnect(sessionId, forceRelay)"
};

// The bridge's share of an engine: its hub and the bridge classes created in
// it (one instance of each per engine).
struct BridgeEngineContext {
  PortHub* hub = nullptr;
  std::set<std::string> instances;
  std::map<std::string, int> streamCounters;
};

// Reads a reply message: the action-0 value; throws BridgeException for
// action 1 and WireFormatError for anything else. Sets ended on action 2 when
// allowEnd, else action 2 fails too.
WireValue transformReply(PortMessage message, bool allowEnd, bool& ended);

class KelvoranPlatform {
 public:
  // Throws std::logic_error when the engine already holds a `bridgeClass`.
  KelvoranPlatform(BridgeEngineContext& context, SymbolLookup lookup, const std::string& bridgeClass);
  ~KelvoranPlatform();
  KelvoranPlatform(const KelvoranPlatform&) = delete;
  KelvoranPlatform& operator=(const KelvoranPlatform&) = delete;

  KelvoranWire& wire() { return _wire; }
  PortHub& hub() { return *_context.hub; }

  wire_uint_8_list* api2wire_String(std::string_view s);
  wire_uint_8_list* api2wire_opt_String(const std::optional<std::string>& s);
  wire_uint_8_list* api2wire_Uuid(const QUuid& id);
  wire_uint_8_list* api2wire_uint_8_list(const uint8_t* bytes, size_t length);
  wire_int_32_list* api2wire_int_32_list(const std::vector<int32_t>& values);
  wire_StringList* api2wire_StringList(const std::vector<std::string>& values);

  // `call` runs the native function: taken as it is (no std::function), a
  // call allocates nothing of its own.
  template <class T, class Call>
  T executeSync(const BridgeCallMeta& meta, Call&& call, T (*decode)(const WireValue&)) {
    free_WireSyncReturn_fn release = nullptr;
    WireSyncReturn ret = nullptr;
    try {
      release = _wire._free_WireSyncReturn();  // first: a result that cannot be released is never made
      ret = call();
    } catch (const BridgeException&) {
      throw;
    } catch (const std::exception& e) {
      throw abort(meta, e.what());
    }
    if (ret == nullptr) throw abort(meta, "the native function returned no result");
    std::optional<T> result;
    std::exception_ptr error;
    try {
      result = decode(syncReturnValue(ret));
    } catch (const BridgeException&) {
      error = std::current_exception();
    } catch (const std::exception& e) {
      error = std::make_exception_ptr(abort(meta, e.what()));
    }
    release(ret);
    if (error) std::rethrow_exception(error);
    return std::move(*result);
  }

  // The reply's handler holds only the promise: the port and the reader are
  // in the promise's state.
  template <class T, class Start>
  BridgeFuture<T> executeNormal(const BridgeCallMeta&, Start&& start, T (*decode)(const WireValue&)) {
    PortHub* hub = _context.hub;
    BridgePromise<T> promise(hub);
    auto& state = promise.state();
    state.decode = decode;
    state.replyPort = hub->openPort([promise](PortMessage message) {
      auto& s = promise.state();
      if (s.hub) s.hub->closePort(s.replyPort);  // single reply: later posts are not delivered
      try {
        bool ended = false;
        promise.complete(s.decode(transformReply(std::move(message), false, ended)));
      } catch (...) {
        promise.fail(std::current_exception());
      }
    });
    try {
      start(state.replyPort);
    } catch (...) {
      hub->closePort(state.replyPort);
      throw;
    }
    return promise.future();
  }

  template <class T>
  BridgeStream<T> executeStream(const BridgeCallMeta& meta, const std::function<StreamStart()>& prepare,
                                T (*decode)(const WireValue&)) {
    auto core = std::make_shared<typename BridgeStream<T>::Core>();
    core->hub = _context.hub;
    const std::string name(meta.name);
    core->channel = name + "_" + std::to_string(_context.streamCounters[name]++);
    core->decode = decode;
    core->transform = [](PortMessage m, bool& ended) { return transformReply(std::move(m), true, ended); };
    try {
      core->start = prepare();
    } catch (...) {
      core->prepareError = std::current_exception();
    }
    return BridgeStream<T>(core);
  }

 private:
  static BridgeException abort(const BridgeCallMeta& meta, const std::string& what);
  static WireValue syncValue(const WireValue& ret);
  // The value of a [value, ok] return; a scalar one is read in place.
  static WireValue syncReturnValue(const WireMessage* ret);
  static int32_t wireLength(size_t n);

  BridgeEngineContext& _context;
  std::string _bridgeClass;
  KelvoranWire _wire;
};

}  // namespace ui::bridge

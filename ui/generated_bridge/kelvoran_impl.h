// KelvoranImpl: the API the UI calls, one method per native call, generated
// from bridge_calls.table (kelvoran_impl_methods.inc). Sync methods return
// the decoded result, async methods a BridgeFuture, stream methods a
// BridgeStream. Every argument is converted when the method is called, after
// the call's symbol is bound, so a missing symbol allocates nothing.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <QUuid>

#include "generated_bridge/bridge_call_info.h"
#include "generated_bridge/event_to_ui.h"
#include "generated_bridge/kelvoran_platform.h"

namespace ui::bridge {

class KelvoranImpl {
 public:
  // Creates the bridge over the process library and hands the core the
  // post function; one per engine (a second one throws std::logic_error).
  KelvoranImpl(BridgeEngineContext& context, SymbolLookup lookup);

  KelvoranPlatform& platform() { return _platform; }

#include "kelvoran_impl_methods.inc"

 private:
  KelvoranPlatform _platform;
};

}  // namespace ui::bridge

// Descriptions of the bridge calls, generated from bridge_calls.table beside
// the calls themselves: for diagnostics and for checking the table.
#pragma once

#include <span>
#include <string_view>

namespace ui::bridge {

struct BridgeCallInfo {
  std::string_view name;       // "session_set_size" (the symbol without "wire_")
  std::string_view method;     // "sessionSetSize"
  std::string_view kind;       // "sync", "async" or "stream"
  std::string_view result;     // the table's result type
  std::string_view group;      // the table's call group
  std::string_view signature;  // arguments in wire order, "Uuid sessionId, usize display"
};

// Every call in declaration order.
std::span<const BridgeCallInfo> bridgeCalls();

}  // namespace ui::bridge

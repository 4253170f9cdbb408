// KelvoranWire: the binding table of the core's symbols. Each symbol has a
// pointer member (`_<symbol>Ptr`) and an accessor (`_<symbol>()`) that looks
// the symbol up in the process at its first use and keeps it bound; a failed
// lookup throws SymbolLookupError and leaves the member unbound, so the next
// use tries again. The "wire_" members are generated from
// bridge_calls.table (kelvoran_wire_members.inc).
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <string>

#include "generated_bridge/bridge_exception.h"
#include "generated_bridge/wire_abi.h"

namespace ui::bridge {

// Finds a symbol by name: its address, or the platform's error text.
using SymbolLookup = std::function<std::expected<void*, std::string>(const char* name)>;

// The process's own symbol table (the host executable and what it loaded).
SymbolLookup processSymbolLookup();

class KelvoranWire {
 public:
  explicit KelvoranWire(SymbolLookup lookup) : _lookup(std::move(lookup)) {}
  KelvoranWire(const KelvoranWire&) = delete;
  KelvoranWire& operator=(const KelvoranWire&) = delete;

  store_ui_post_object_fn _store_ui_post_objectPtr = nullptr;
  store_ui_post_object_fn _store_ui_post_object() { return bind(_store_ui_post_objectPtr, "store_ui_post_object"); }
  new_uint_8_list_0_fn _new_uint_8_list_0Ptr = nullptr;
  new_uint_8_list_0_fn _new_uint_8_list_0() { return bind(_new_uint_8_list_0Ptr, "new_uint_8_list_0"); }
  new_int_32_list_0_fn _new_int_32_list_0Ptr = nullptr;
  new_int_32_list_0_fn _new_int_32_list_0() { return bind(_new_int_32_list_0Ptr, "new_int_32_list_0"); }
  new_StringList_0_fn _new_StringList_0Ptr = nullptr;
  new_StringList_0_fn _new_StringList_0() { return bind(_new_StringList_0Ptr, "new_StringList_0"); }
  free_WireSyncReturn_fn _free_WireSyncReturnPtr = nullptr;
  free_WireSyncReturn_fn _free_WireSyncReturn() { return bind(_free_WireSyncReturnPtr, "free_WireSyncReturn"); }

#include "kelvoran_wire_members.inc"

  // Looks up any symbol once, uncached (the raw frame function and tests).
  void* lookup(const char* name) const;

 private:
  template <class F>
  F bind(F& slot, const char* name) {
    if (slot == nullptr) slot = reinterpret_cast<F>(lookup(name));
    return slot;
  }
  SymbolLookup _lookup;
};

}  // namespace ui::bridge

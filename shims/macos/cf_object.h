// Inside the stand-ins only: the reference-counted object behind every
// CoreFoundation-style reference, and the mach port that an event tap is.
#pragma once

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

#include "core_foundation.h"
#include "core_graphics_events.h"

namespace macos_shims::detail {

enum class CFKind { String, Data, MachPort, RunLoopSource, EventSource, Event, InputSource, UUID };

struct CFObject {
  // Constants of the stand-ins are immortal: retain and release leave them
  // alone and they are not counted as live.
  explicit CFObject(CFKind kind, bool immortal = false);
  virtual ~CFObject();
  CFObject(const CFObject&) = delete;

  const CFKind kind;
  const bool immortal;
  std::atomic<long> refs{1};
};

[[noreturn]] void fatal(const char* what);

// The object behind `ref`, which must be of `kind` (a mismatch aborts: the
// caller passed the wrong reference).
template <class T>
T* object(const void* ref, CFKind kind) {
  if (!ref) fatal("null reference passed to a CoreFoundation-style call");
  auto* base = const_cast<CFObject*>(static_cast<const CFObject*>(ref));
  if (base->kind != kind) fatal("reference of the wrong type passed to a CoreFoundation-style call");
  return static_cast<T*>(base);
}

// The length of the live data object whose bytes start at `bytes`; false
// when no data object starts there.
bool data_length(const uint8_t* bytes, size_t& length);

// A new UUID object holding `text` (its string form).
CFUUIDRef new_uuid(std::string text);

// Guards the taps and the run loop's sources.
std::mutex& tap_mutex();

}  // namespace macos_shims::detail

// An event tap. Its state is guarded by `tap_mutex`.
struct CFMachPortOpaque : macos_shims::detail::CFObject {
  CFMachPortOpaque() : CFObject(macos_shims::detail::CFKind::MachPort) {}
  ~CFMachPortOpaque() override;

  CGEventTapLocation location = 0;
  CGEventTapPlacement placement = 0;
  CGEventTapOptions options = 0;
  CGEventMask mask = 0;
  CGEventTapCallBack callback = nullptr;
  void* user_info = nullptr;
  bool enabled = true;
  int sources_in_main_loop = 0;
};

struct CFRunLoopSourceOpaque : macos_shims::detail::CFObject {
  explicit CFRunLoopSourceOpaque(CFMachPortRef p) : CFObject(macos_shims::detail::CFKind::RunLoopSource), port(p) {}
  ~CFRunLoopSourceOpaque() override;

  CFMachPortRef port;  // retained
  int modes_in_main_loop = 0;
};

#include "privacy_mode_macos.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "core_foundation.h"
#include "core_graphics_displays.h"
#include "core_graphics_events.h"
#include "foundation.h"
#include "main_queue.h"

namespace {

// Mouse buttons down and up, moves and drags, key down and up, scroll wheel
// (types 1-7, 10, 11, 22, 25-27). Modifier changes are left alone.
constexpr CGEventMask INPUT_BLOCK_MASK = 0x0E400CFE;
// Field 42 of events that our own input injection posts.
constexpr int64_t INJECTED_EVENT_MARKER = 100;
constexpr int64_t MONITOR_TICK_NS = 200'000'000;
constexpr uint64_t MONITOR_PERIOD_MS = 5000;
constexpr float RESTORED_GAMMA_THRESHOLD = 0.01f;

struct NativeState {
  bool active = false;
  bool shutdown_pending = false;
  bool monitor_running = false;
  // Created, enabled and destroyed on the main thread only; the tap callback
  // reads it there without the mutex.
  CFMachPortRef event_tap = nullptr;
  CFRunLoopSourceRef tap_source = nullptr;
  uint64_t monitor_start_ms = 0;
  // By display UUID: n red, then n green, then n blue samples.
  std::map<std::string, std::vector<float>> saved_gamma;
};

std::mutex privacy_mode_mutex;
NativeState privacy_mode_native_state;

struct Tables {
  std::vector<CGGammaValue> red, green, blue;
};

uint64_t now_ms() { return static_cast<uint64_t>(CFAbsoluteTimeGetCurrent() * 1000.0); }

// The display's UUID as text, or empty when any step fails.
std::string uuid_text(CGDirectDisplayID display) {
  CFUUIDRef uuid = CGDisplayCreateUUIDFromDisplayID(display);
  if (!uuid) return {};
  CFStringRef text = CFUUIDCreateString(kCFAllocatorDefault, uuid);
  CFRelease(uuid);
  if (!text) return {};
  char buffer[128];
  const bool converted = CFStringGetCString(text, buffer, sizeof buffer, kCFStringEncodingUTF8);
  CFRelease(text);
  return converted ? std::string(buffer) : std::string();
}

std::vector<CGDirectDisplayID> online_displays() {
  uint32_t count = 0;
  if (CGGetOnlineDisplayList(0, nullptr, &count) != kCGErrorSuccess || count == 0) return {};
  std::vector<CGDirectDisplayID> displays(count);
  if (CGGetOnlineDisplayList(count, displays.data(), &count) != kCGErrorSuccess) return {};
  displays.resize(std::min<size_t>(count, displays.size()));
  return displays;
}

bool read_tables(CGDirectDisplayID display, uint32_t capacity, Tables& out) {
  out = {std::vector<CGGammaValue>(capacity), std::vector<CGGammaValue>(capacity), std::vector<CGGammaValue>(capacity)};
  uint32_t samples = 0;
  if (CGGetDisplayTransferByTable(display, capacity, out.red.data(), out.green.data(), out.blue.data(), &samples) !=
      kCGErrorSuccess) {
    return false;
  }
  samples = std::min(samples, capacity);
  out.red.resize(samples);
  out.green.resize(samples);
  out.blue.resize(samples);
  return true;
}

void save_tables(NativeState& s, const std::string& uuid, const Tables& t) {
  std::vector<float> entry;
  entry.reserve(t.red.size() * 3);
  for (const auto* channel : {&t.red, &t.green, &t.blue}) entry.insert(entry.end(), channel->begin(), channel->end());
  s.saved_gamma.insert_or_assign(uuid, std::move(entry));
}

CGError blackout(CGDirectDisplayID display, uint32_t capacity) {
  const std::vector<CGGammaValue> zeros(capacity, 0.0f);
  return CGSetDisplayTransferByTable(display, capacity, zeros.data(), zeros.data(), zeros.data());
}

bool ApplyBlackoutToDisplay(CGDirectDisplayID display) {
  const uint32_t capacity = CGDisplayGammaTableCapacity(display);
  if (capacity == 0) {
    NSLog("ApplyBlackoutToDisplay: Display %u has zero gamma table capacity, blackout not supported", display);
    return false;
  }
  if (const CGError e = blackout(display, capacity); e != kCGErrorSuccess) {
    NSLog("ApplyBlackoutToDisplay: Failed to set gamma for display %u (error %d)", display, e);
    return false;
  }
  return true;
}

// True unless putting back a saved table failed. The entries stay.
bool restore_saved_gamma(const NativeState& s) {
  bool ok = true;
  for (const auto& [uuid, entry] : s.saved_gamma) {
    const auto displays = online_displays();
    const auto it = std::ranges::find_if(displays, [&](CGDirectDisplayID d) { return uuid_text(d) == uuid; });
    if (it == displays.end()) {
      NSLog("Display with UUID %s no longer online, skipping gamma restore", uuid.c_str());
      continue;
    }
    const auto n = static_cast<uint32_t>(entry.size() / 3);
    if (n == 0) continue;
    const float* red = entry.data();
    if (const CGError e = CGSetDisplayTransferByTable(*it, n, red, red + n, red + 2 * n); e != kCGErrorSuccess) {
      NSLog("Failed to restore gamma for display (ID: %u, UUID: %s, error: %d)", *it, uuid.c_str(), e);
      ok = false;
    }
  }
  return ok;
}

CGEventRef MyEventTapCallback(CGEventTapProxy, CGEventType type, CGEventRef event, void*) {
  if (type == kCGEventTapDisabledByTimeout || type == kCGEventTapDisabledByUserInput) {
    NSLog(type == kCGEventTapDisabledByTimeout ? "EventTap was disabled by timeout, re-enabling"
                                               : "EventTap was disabled by user input, re-enabling");
    if (CFMachPortRef tap = privacy_mode_native_state.event_tap) CGEventTapEnable(tap, true);
    return event;
  }
  if (CGEventGetIntegerValueField(event, kCGEventSourceUserData) == INJECTED_EVENT_MARKER) return event;
  if (CGEventGetIntegerValueField(event, kCGEventSourceStateID) == kCGEventSourceStateHIDSystemState) return nullptr;
  return event;
}

// Main thread.
bool start_input_blocking(NativeState& s) {
  if (s.event_tap) return true;
  CFMachPortRef tap = CGEventTapCreate(kCGHIDEventTap, kCGHeadInsertEventTap, kCGEventTapOptionDefault,
                                       INPUT_BLOCK_MASK, MyEventTapCallback, nullptr);
  CFRunLoopSourceRef source = tap ? CFMachPortCreateRunLoopSource(kCFAllocatorDefault, tap, 0) : nullptr;
  if (!source) {
    if (tap) CFRelease(tap);
    NSLog("MacSetPrivacyMode: Failed to create CGEventTap; input blocking not enabled.");
    return false;
  }
  CFRunLoopAddSource(CFRunLoopGetMain(), source, kCFRunLoopCommonModes);
  CGEventTapEnable(tap, true);
  s.event_tap = tap;
  s.tap_source = source;
  return true;
}

// Main thread.
void stop_input_blocking(NativeState& s) {
  if (!s.event_tap) return;
  CGEventTapEnable(s.event_tap, false);
  CFRunLoopRemoveSource(CFRunLoopGetMain(), s.tap_source, kCFRunLoopCommonModes);
  CFRelease(s.tap_source);
  CFRelease(s.event_tap);
  s.tap_source = nullptr;
  s.event_tap = nullptr;
}

void DisplayReconfigurationCallback(CGDirectDisplayID display, CGDisplayChangeSummaryFlags flags, void*);

// After a failed turn-on; `after_blackout` tells whether the fallback is logged.
void cleanup_failed_turn_on(NativeState& s, bool after_blackout) {
  CGDisplayRemoveReconfigurationCallback(DisplayReconfigurationCallback, nullptr);
  stop_input_blocking(s);
  if (!restore_saved_gamma(s)) {
    if (after_blackout) {
      NSLog("Some displays failed to restore gamma during cleanup, using CGDisplayRestoreColorSyncSettings as fallback");
    }
    CGDisplayRestoreColorSyncSettings();
  }
  s.saved_gamma.clear();
}

void deferred_shutdown(void*) {
  std::lock_guard lock(privacy_mode_mutex);
  auto& s = privacy_mode_native_state;
  if (s.shutdown_pending && s.active) {
    NSLog("Executing deferred privacy mode shutdown");
    CGDisplayRemoveReconfigurationCallback(DisplayReconfigurationCallback, nullptr);
    stop_input_blocking(s);
    (void)restore_saved_gamma(s);
    CGDisplayRestoreColorSyncSettings();
    s.saved_gamma.clear();
    s.active = false;
    s.monitor_running = false;
    s.monitor_start_ms = 0;
  }
  s.shutdown_pending = false;
}

// With the mutex held.
void request_shutdown(NativeState& s, const char* reason) {
  if (s.shutdown_pending) return;
  s.shutdown_pending = true;
  NSLog("Privacy mode shutdown requested: %s", reason);
  dispatch_async_f(dispatch_get_main_queue(), nullptr, deferred_shutdown);
}

void monitor_tick(void*);

void schedule_tick() {
  dispatch_after_f(dispatch_time(DISPATCH_TIME_NOW, MONITOR_TICK_NS), dispatch_get_main_queue(), nullptr, monitor_tick);
}

// With the mutex held: the watch lasts 5 s from its latest start.
void start_monitor(NativeState& s, const char* reason) {
  s.monitor_start_ms = now_ms();
  NSLog("Starting blackout monitor: %s", reason);
  if (s.monitor_running) return;
  s.monitor_running = true;
  schedule_tick();
}

bool shows_light(const Tables& t) {
  const auto lit = [](const std::vector<CGGammaValue>& v) {
    return std::ranges::any_of(v, [](CGGammaValue x) { return x > RESTORED_GAMMA_THRESHOLD; });
  };
  return lit(t.red) || lit(t.green) || lit(t.blue);
}

void monitor_tick(void*) {
  std::lock_guard lock(privacy_mode_mutex);
  auto& s = privacy_mode_native_state;
  if (!s.active) {
    s.monitor_running = false;
    return;
  }
  const uint64_t now = now_ms();
  for (CGDirectDisplayID display : online_displays()) {
    const uint32_t capacity = CGDisplayGammaTableCapacity(display);
    Tables tables;
    if (capacity == 0 || !read_tables(display, capacity, tables) || !shows_light(tables)) continue;
    NSLog("Gamma was restored by system, reapplying blackout");
    for (CGDirectDisplayID d : online_displays()) (void)ApplyBlackoutToDisplay(d);
    break;
  }
  if (now < s.monitor_start_ms + MONITOR_PERIOD_MS) {
    schedule_tick();
  } else {
    NSLog("Blackout monitoring period ended");
    s.monitor_running = false;
  }
}

void DisplayReconfigurationCallback(CGDirectDisplayID display, CGDisplayChangeSummaryFlags flags, void*) {
  if (flags & kCGDisplayBeginConfigurationFlag) return;
  std::lock_guard lock(privacy_mode_mutex);
  auto& s = privacy_mode_native_state;
  if (!s.active) return;
  if (flags & kCGDisplayAddFlag) {
    NSLog("Display %u added during privacy mode, applying blackout", display);
    const std::string uuid = uuid_text(display);
    if (uuid.empty()) {
      NSLog("Failed to get UUID for newly added display %u, exiting privacy mode", display);
      request_shutdown(s, "Failed to get UUID for newly added display");
      return;
    }
    if (!s.saved_gamma.contains(uuid)) {
      const uint32_t capacity = CGDisplayGammaTableCapacity(display);
      if (capacity == 0) {
        NSLog("DisplayReconfigurationCallback: Display %u (UUID: %s) has zero gamma table capacity, exiting privacy mode",
              display, uuid.c_str());
        request_shutdown(s, "Newly added display has zero gamma table capacity");
        return;
      }
      Tables tables;
      if (!read_tables(display, capacity, tables)) {
        NSLog("DisplayReconfigurationCallback: Failed to get gamma table for display %u (UUID: %s), exiting privacy mode",
              display, uuid.c_str());
        request_shutdown(s, "Failed to get gamma table for newly added display");
        return;
      }
      save_tables(s, uuid, tables);
    }
    if (ApplyBlackoutToDisplay(display)) {
      start_monitor(s, "after new display added");
    } else {
      NSLog("DisplayReconfigurationCallback: Failed to blackout display %u (UUID: %s), exiting privacy mode", display,
            uuid.c_str());
      request_shutdown(s, "Failed to blackout newly added display");
    }
  } else if (flags & kCGDisplayRemoveFlag) {
    NSLog("Display %u removed during privacy mode", display);
    start_monitor(s, "after display removal");
  } else if (flags & kCGDisplaySetModeFlag) {
    NSLog("Display %u mode changed during privacy mode, reapplying blackout", display);
    start_monitor(s, "after display mode change");
  }
}

// Main thread: the whole turn-on under the mutex.
bool turn_on() {
  std::lock_guard lock(privacy_mode_mutex);
  auto& s = privacy_mode_native_state;
  if (s.active) return true;
  if (!start_input_blocking(s)) return false;
  CGDisplayRegisterReconfigurationCallback(DisplayReconfigurationCallback, nullptr);
  const auto displays = online_displays();
  if (displays.empty()) {
    s.active = true;
    return true;
  }
  uint32_t attempted = 0;
  uint32_t succeeded = 0;
  for (CGDirectDisplayID display : displays) {
    const std::string uuid = uuid_text(display);
    if (uuid.empty()) {
      NSLog("MacSetPrivacyMode: Failed to get UUID for display %u, privacy mode requires all displays", display);
      cleanup_failed_turn_on(s, false);
      return false;
    }
    if (!s.saved_gamma.contains(uuid)) {
      const uint32_t capacity = CGDisplayGammaTableCapacity(display);
      Tables tables;
      if (capacity == 0) {
        NSLog("MacSetPrivacyMode: Display %u (UUID: %s) has zero gamma table capacity, not supported", display,
              uuid.c_str());
      } else if (!read_tables(display, capacity, tables)) {
        NSLog("MacSetPrivacyMode: Failed to get gamma table for display %u (UUID: %s)", display, uuid.c_str());
      } else {
        save_tables(s, uuid, tables);
      }
    }
    if (!s.saved_gamma.contains(uuid)) continue;  // left visible, not counted
    const uint32_t capacity = CGDisplayGammaTableCapacity(display);
    if (capacity == 0) {
      NSLog("MacSetPrivacyMode: Display %u (UUID: %s) has zero gamma table capacity for blackout", display,
            uuid.c_str());
      continue;
    }
    ++attempted;
    if (const CGError e = blackout(display, capacity); e != kCGErrorSuccess) {
      NSLog("MacSetPrivacyMode: Failed to blackout display (ID: %u, UUID: %s, error: %d)", display, uuid.c_str(), e);
    } else {
      ++succeeded;
    }
  }
  if (attempted == 0 || succeeded >= attempted) {
    s.active = true;
    return true;
  }
  NSLog("MacSetPrivacyMode: Failed to blackout all displays (%u/%u succeeded)", succeeded, attempted);
  cleanup_failed_turn_on(s, true);
  return false;
}

// Main thread.
bool turn_off() {
  std::lock_guard lock(privacy_mode_mutex);
  auto& s = privacy_mode_native_state;
  if (!s.active) return true;
  CGDisplayRemoveReconfigurationCallback(DisplayReconfigurationCallback, nullptr);
  stop_input_blocking(s);
  const bool restored = restore_saved_gamma(s);
  CGDisplayRestoreColorSyncSettings();
  s.saved_gamma.clear();
  s.active = false;
  s.shutdown_pending = false;
  s.monitor_running = false;
  s.monitor_start_ms = 0;
  return restored;
}

bool on_main_thread(bool (*work)()) {
  if (pthread_main_np()) return work();
  struct Call {
    bool (*work)();
    bool result;
  } call{work, false};
  dispatch_sync_f(dispatch_get_main_queue(), &call, [](void* p) {
    auto* c = static_cast<Call*>(p);
    c->result = c->work();
  });
  return call.result;
}

}  // namespace

extern "C" {

bool MacSetPrivacyMode(bool on) {
  // A turn-on from another thread goes to the main queue before it takes the
  // mutex: the main queue's own work (ticks, the deferred shutdown, display
  // callbacks) takes the mutex too and must never wait behind a caller that
  // waits for the main thread.
  if (on) return on_main_thread(turn_on);
  if (!pthread_main_np()) {
    bool active;
    {
      std::lock_guard lock(privacy_mode_mutex);
      active = privacy_mode_native_state.active;
    }
    if (!active) return true;
  }
  return on_main_thread(turn_off);
}

bool MacPrivacyModeIsActive() {
  std::lock_guard lock(privacy_mode_mutex);
  return privacy_mode_native_state.active;
}

int32_t macos_major_version() {
  Class cls = objc_getClass("NSProcessInfo");
  if (!cls) return 0;
  id info = macos_shims::objc::send_id(cls, sel_registerName("processInfo"));
  if (!info) return 0;
  return static_cast<int32_t>(macos_shims::objc::send_os_version(info, sel_registerName("operatingSystemVersion")).majorVersion);
}

}  // extern "C"

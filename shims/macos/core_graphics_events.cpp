#include "core_graphics_events.h"

#include <algorithm>
#include <array>

#include "cf_object.h"
#include "main_queue.h"

namespace dt = macos_shims::detail;
using macos_shims::cg::EventRecord;

struct CGEventSourceOpaque : dt::CFObject {
  explicit CGEventSourceOpaque(CGEventSourceStateID s) : CFObject(dt::CFKind::EventSource), state(s) {}
  CGEventSourceStateID state;
};

struct CGEventOpaque : dt::CFObject {
  CGEventOpaque() : CFObject(dt::CFKind::Event) {}
  EventRecord record;
};

namespace {

struct Shared {
  std::mutex mutex;  // logs, state flags, pointer, failing calls
  std::vector<EventRecord> posted, delivered, dropped;
  std::map<CGEventSourceStateID, CGEventFlags> state_flags;
  CGPoint pointer{};
  std::array<bool, 6> failing{};
  // Guarded by tap_mutex: taps in the order events meet them, and the
  // deliveries queued on the run loop and not yet run.
  std::vector<CFMachPortRef> taps;
  size_t pending = 0;
};

Shared& shared() {
  static auto* s = new Shared;
  return *s;
}

bool failing(macos_shims::cg::Call call) {
  std::lock_guard lock(shared().mutex);
  return shared().failing[static_cast<size_t>(call)];
}

CGEventOpaque* event(CGEventRef ref) { return dt::object<CGEventOpaque>(ref, dt::CFKind::Event); }

CGEventSourceStateID state_of(CGEventSourceRef source) {
  return source ? dt::object<CGEventSourceOpaque>(source, dt::CFKind::EventSource)->state
                : kCGEventSourceStateCombinedSessionState;
}

CGEventFlags state_flags(CGEventSourceStateID state) {
  std::lock_guard lock(shared().mutex);
  const auto it = shared().state_flags.find(state);
  return it == shared().state_flags.end() ? 0 : it->second;
}

// An event of `type` from `source`, or null when `call` is failing.
CGEventRef new_event(CGEventSourceRef source, CGEventType type, macos_shims::cg::Call call) {
  if (failing(call)) return nullptr;
  auto* e = new CGEventOpaque;
  e->record.type = type;
  e->record.fields[kCGEventSourceStateID] = state_of(source);
  e->record.fields[kCGEventSourceUserData] = 0;
  std::lock_guard lock(shared().mutex);
  e->record.point = shared().pointer;
  return e;
}

// The flags the system adds to a keyboard event for its key.
CGEventFlags key_flags(CGKeyCode key) {
  if (key >= 123 && key <= 126) return kCGEventFlagMaskNumericPad | kCGEventFlagMaskSecondaryFn;
  if (key == 114) return kCGEventFlagMaskHelp | kCGEventFlagMaskSecondaryFn;
  static constexpr CGKeyCode keypad[] = {65, 67, 69, 71, 75, 76, 78, 81, 82, 83, 84, 85, 86, 87, 88, 89, 91, 92};
  if (std::ranges::find(keypad, key) != std::end(keypad)) return kCGEventFlagMaskNumericPad;
  static constexpr CGKeyCode function[] = {64,  79,  80,  96,  97,  98,  99,  100, 101, 103, 105, 106,
                                           107, 109, 111, 113, 115, 116, 117, 118, 119, 120, 121, 122};
  if (std::ranges::find(function, key) != std::end(function)) return kCGEventFlagMaskSecondaryFn;
  return 0;
}

bool sees(CFMachPortRef tap, CGEventTapLocation from, CGEventType type) {
  return tap->location >= from && tap->enabled && tap->sources_in_main_loop > 0 && type < 64 &&
         (tap->mask & (CGEventMask{1} << type)) != 0;
}

void record(std::vector<EventRecord> Shared::*log, const EventRecord& r) {
  std::lock_guard lock(shared().mutex);
  (shared().*log).push_back(r);
}

// Runs on the main run loop: the event meets, in order, every tap that
// existed when delivery began and sees it when its turn comes.
void deliver(CGEventOpaque* e, CGEventTapLocation from) {
  auto& s = shared();
  std::vector<CFMachPortRef> taps;
  {
    std::lock_guard lock(dt::tap_mutex());
    // A tap whose last reference is going away waits in its destructor for
    // this lock: leave it out.
    for (CFMachPortRef t : s.taps) {
      long refs = t->refs.load();
      while (refs > 0 && !t->refs.compare_exchange_weak(refs, refs + 1)) {
      }
      if (refs > 0) taps.push_back(t);
    }
  }
  bool dropped = false;
  for (CFMachPortRef tap : taps) {
    if (dropped) {
      CFRelease(tap);
      continue;
    }
    bool turn;
    {
      std::lock_guard lock(dt::tap_mutex());
      turn = sees(tap, from, e->record.type);
    }
    if (turn) {
      CGEventRef out = tap->callback(reinterpret_cast<CGEventTapProxy>(tap), e->record.type, e, tap->user_info);
      if (tap->options != kCGEventTapOptionListenOnly && out != e) {
        if (!out) {
          dropped = true;
        } else {
          CFRelease(e);
          e = event(out);  // the tap's replacement goes on
        }
      }
    }
    CFRelease(tap);
  }
  record(dropped ? &Shared::dropped : &Shared::delivered, e->record);
  CFRelease(e);
  std::lock_guard lock(dt::tap_mutex());
  --s.pending;
}

// Takes ownership of `e`, which enters at `from`.
void route(CGEventOpaque* e, CGEventTapLocation from) {
  auto& s = shared();
  bool queued = false;
  {
    std::lock_guard lock(dt::tap_mutex());
    queued = s.pending > 0 || std::ranges::any_of(s.taps, [&](CFMachPortRef t) { return sees(t, from, e->record.type); });
    if (queued) ++s.pending;
  }
  if (!queued) {
    record(&Shared::delivered, e->record);
    CFRelease(e);
    return;
  }
  macos_shims::dispatch_main_async([e, from] { deliver(e, from); });
}

CGEventOpaque* copy_of(CGEventRef ref, CGEventTapLocation location) {
  auto* c = new CGEventOpaque;
  c->record = event(ref)->record;
  c->record.location = location;
  return c;
}

}  // namespace

CFMachPortOpaque::~CFMachPortOpaque() {
  std::lock_guard lock(dt::tap_mutex());
  std::erase(shared().taps, this);
}

extern "C" {

CGEventSourceRef CGEventSourceCreate(CGEventSourceStateID state) {
  if (failing(macos_shims::cg::Call::SourceCreate)) return nullptr;
  return new CGEventSourceOpaque(state);
}

CGEventSourceStateID CGEventSourceGetSourceStateID(CGEventSourceRef source) { return state_of(source); }

CGEventRef CGEventCreate(CGEventSourceRef source) {
  return new_event(source, kCGEventNull, macos_shims::cg::Call::EventCreate);
}

CGEventRef CGEventCreateKeyboardEvent(CGEventSourceRef source, CGKeyCode key, bool key_down) {
  CGEventRef e = new_event(source, key_down ? kCGEventKeyDown : kCGEventKeyUp, macos_shims::cg::Call::KeyboardEventCreate);
  if (!e) return nullptr;
  e->record.fields[kCGKeyboardEventKeycode] = key;
  e->record.flags = state_flags(state_of(source)) | key_flags(key);
  return e;
}

CGEventRef CGEventCreateMouseEvent(CGEventSourceRef source, CGEventType type, CGPoint location, CGMouseButton button) {
  CGEventRef e = new_event(source, type, macos_shims::cg::Call::MouseEventCreate);
  if (!e) return nullptr;
  e->record.point = location;
  e->record.fields[kCGMouseEventButtonNumber] = button;
  e->record.flags = state_flags(state_of(source));
  return e;
}

CGEventRef CGEventCreateScrollWheelEvent2(CGEventSourceRef source, CGScrollEventUnit units, uint32_t wheel_count,
                                          int32_t wheel1, int32_t wheel2, int32_t wheel3) {
  if (wheel_count < 1 || wheel_count > 3 || units > kCGScrollEventUnitLine) return nullptr;
  CGEventRef e = new_event(source, kCGEventScrollWheel, macos_shims::cg::Call::ScrollWheelEventCreate);
  if (!e) return nullptr;
  e->record.fields[kCGScrollWheelEventDeltaAxis1] = wheel1;
  if (wheel_count >= 2) e->record.fields[kCGScrollWheelEventDeltaAxis2] = wheel2;
  (void)wheel3;
  e->record.flags = state_flags(state_of(source));
  return e;
}

CGEventType CGEventGetType(CGEventRef e) { return event(e)->record.type; }
CGPoint CGEventGetLocation(CGEventRef e) { return event(e)->record.point; }
CGEventFlags CGEventGetFlags(CGEventRef e) { return event(e)->record.flags; }
void CGEventSetFlags(CGEventRef e, CGEventFlags flags) { event(e)->record.flags = flags; }

int64_t CGEventGetIntegerValueField(CGEventRef e, CGEventField field) { return event(e)->record.field(field); }

void CGEventSetIntegerValueField(CGEventRef e, CGEventField field, int64_t value) {
  event(e)->record.fields[field] = value;
}

void CGEventPost(CGEventTapLocation location, CGEventRef e) {
  if (!e) return;
  auto* c = copy_of(e, location);
  record(&Shared::posted, c->record);
  route(c, location);
}

CFMachPortRef CGEventTapCreate(CGEventTapLocation location, CGEventTapPlacement placement, CGEventTapOptions options,
                               CGEventMask events_of_interest, CGEventTapCallBack callback, void* user_info) {
  if (!callback || location > kCGAnnotatedSessionEventTap || failing(macos_shims::cg::Call::TapCreate)) return nullptr;
  auto* tap = new CFMachPortOpaque;
  tap->location = location;
  tap->placement = placement;
  tap->options = options;
  tap->mask = events_of_interest;
  tap->callback = callback;
  tap->user_info = user_info;
  std::lock_guard lock(dt::tap_mutex());
  auto& taps = shared().taps;
  // Head insertion: before the taps of its location; tail: after them.
  const auto at = placement == kCGHeadInsertEventTap
                      ? std::ranges::find_if(taps, [&](CFMachPortRef t) { return t->location >= location; })
                      : std::ranges::find_if(taps, [&](CFMachPortRef t) { return t->location > location; });
  taps.insert(at, tap);
  return tap;
}

void CGEventTapEnable(CFMachPortRef tap, bool enable) {
  dt::object<CFMachPortOpaque>(tap, dt::CFKind::MachPort);
  std::lock_guard lock(dt::tap_mutex());
  tap->enabled = enable;
}

bool CGEventTapIsEnabled(CFMachPortRef tap) {
  dt::object<CFMachPortOpaque>(tap, dt::CFKind::MachPort);
  std::lock_guard lock(dt::tap_mutex());
  return tap->enabled;
}

}  // extern "C"

namespace macos_shims::cg {

int64_t EventRecord::field(CGEventField f) const {
  const auto it = fields.find(f);
  return it == fields.end() ? 0 : it->second;
}

std::vector<EventRecord> posted() {
  std::lock_guard lock(shared().mutex);
  return shared().posted;
}

std::vector<EventRecord> delivered() {
  std::lock_guard lock(shared().mutex);
  return shared().delivered;
}

std::vector<EventRecord> dropped() {
  std::lock_guard lock(shared().mutex);
  return shared().dropped;
}

void clear_logs() {
  std::lock_guard lock(shared().mutex);
  shared().posted.clear();
  shared().delivered.clear();
  shared().dropped.clear();
}

void set_state_flags(CGEventSourceStateID state, CGEventFlags flags) {
  std::lock_guard lock(shared().mutex);
  shared().state_flags[state] = flags;
}

void set_pointer_location(CGPoint point) {
  std::lock_guard lock(shared().mutex);
  shared().pointer = point;
}

void inject_hardware_event(CGEventRef e) {
  auto* c = copy_of(e, kCGHIDEventTap);
  c->record.hardware = true;
  route(c, kCGHIDEventTap);
}

void disable_tap(CFMachPortRef tap, CGEventType reason) {
  dt::object<CFMachPortOpaque>(tap, dt::CFKind::MachPort);
  {
    std::lock_guard lock(dt::tap_mutex());
    tap->enabled = false;
  }
  CFRetain(tap);
  dispatch_main_async([tap, reason] {
    bool serviced;
    {
      std::lock_guard lock(dt::tap_mutex());
      serviced = tap->sources_in_main_loop > 0;
    }
    if (serviced) {
      auto* notice = new CGEventOpaque;
      tap->callback(reinterpret_cast<CGEventTapProxy>(tap), reason, notice, tap->user_info);
      CFRelease(notice);
    }
    CFRelease(tap);
  });
}

void set_failing(Call call, bool fail) {
  std::lock_guard lock(shared().mutex);
  shared().failing[static_cast<size_t>(call)] = fail;
}

std::vector<TapInfo> taps() {
  std::lock_guard lock(dt::tap_mutex());
  std::vector<TapInfo> out;
  for (CFMachPortRef t : shared().taps) out.push_back({t, t->location, t->mask, t->enabled, t->sources_in_main_loop > 0});
  return out;
}

}  // namespace macos_shims::cg

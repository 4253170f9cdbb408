// Stand-in for the Quartz event calls of the desktop-control code: event
// sources, keyboard, mouse and wheel events with their flags and integer
// fields, posting, and event taps.
//
// What a Mac does and the stand-in models: a keyboard event takes the
// modifier flags of its source's state plus the flags the system adds for
// its key (numeric pad for keypad and arrow keys, secondary function for
// function, navigation and arrow keys); field 45 holds the source's state
// id and field 42 starts at 0. `CGEventPost` records the event in the
// posted log and hands a copy to the enabled taps at its location and after
// it (HID, then session, then annotated session; head-inserted taps first).
// A tap only sees events while its run-loop source is in the main run loop,
// and its callback runs there (on the thread that drains the main queue),
// never inside `CGEventPost`. An event that passes every tap is delivered;
// one a tap answers null for is dropped.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "core_foundation.h"

extern "C" {

using CGEventRef = struct CGEventOpaque*;
using CGEventSourceRef = struct CGEventSourceOpaque*;
using CGEventTapProxy = struct CGEventTapProxyOpaque*;
using CGEventType = uint32_t;
using CGEventFlags = uint64_t;
using CGEventField = uint32_t;
using CGEventMask = uint64_t;
using CGKeyCode = uint16_t;
using CGEventSourceStateID = int32_t;
using CGEventTapLocation = uint32_t;
using CGEventTapPlacement = uint32_t;
using CGEventTapOptions = uint32_t;
using CGMouseButton = uint32_t;
using CGScrollEventUnit = uint32_t;
using CGFloat = double;

struct CGPoint {
  CGFloat x;
  CGFloat y;
};

using CGEventTapCallBack = CGEventRef (*)(CGEventTapProxy proxy, CGEventType type, CGEventRef event, void* user_info);

inline constexpr CGEventSourceStateID kCGEventSourceStatePrivate = -1;
inline constexpr CGEventSourceStateID kCGEventSourceStateCombinedSessionState = 0;
inline constexpr CGEventSourceStateID kCGEventSourceStateHIDSystemState = 1;

inline constexpr CGEventTapLocation kCGHIDEventTap = 0;
inline constexpr CGEventTapLocation kCGSessionEventTap = 1;
inline constexpr CGEventTapLocation kCGAnnotatedSessionEventTap = 2;
inline constexpr CGEventTapPlacement kCGHeadInsertEventTap = 0;
inline constexpr CGEventTapPlacement kCGTailAppendEventTap = 1;
inline constexpr CGEventTapOptions kCGEventTapOptionDefault = 0;
inline constexpr CGEventTapOptions kCGEventTapOptionListenOnly = 1;

inline constexpr CGEventType kCGEventNull = 0;
inline constexpr CGEventType kCGEventLeftMouseDown = 1;
inline constexpr CGEventType kCGEventLeftMouseUp = 2;
inline constexpr CGEventType kCGEventRightMouseDown = 3;
inline constexpr CGEventType kCGEventRightMouseUp = 4;
inline constexpr CGEventType kCGEventMouseMoved = 5;
inline constexpr CGEventType kCGEventLeftMouseDragged = 6;
inline constexpr CGEventType kCGEventRightMouseDragged = 7;
inline constexpr CGEventType kCGEventKeyDown = 10;
inline constexpr CGEventType kCGEventKeyUp = 11;
inline constexpr CGEventType kCGEventFlagsChanged = 12;
inline constexpr CGEventType kCGEventScrollWheel = 22;
inline constexpr CGEventType kCGEventOtherMouseDown = 25;
inline constexpr CGEventType kCGEventOtherMouseUp = 26;
inline constexpr CGEventType kCGEventOtherMouseDragged = 27;
inline constexpr CGEventType kCGEventTapDisabledByTimeout = 0xFFFFFFFE;
inline constexpr CGEventType kCGEventTapDisabledByUserInput = 0xFFFFFFFF;

inline constexpr CGEventField kCGMouseEventButtonNumber = 3;
inline constexpr CGEventField kCGKeyboardEventKeycode = 9;
inline constexpr CGEventField kCGScrollWheelEventDeltaAxis1 = 11;
inline constexpr CGEventField kCGScrollWheelEventDeltaAxis2 = 12;
inline constexpr CGEventField kCGEventSourceUserData = 42;
inline constexpr CGEventField kCGEventSourceStateID = 45;

inline constexpr CGEventFlags kCGEventFlagMaskAlphaShift = 0x10000;
inline constexpr CGEventFlags kCGEventFlagMaskShift = 0x20000;
inline constexpr CGEventFlags kCGEventFlagMaskControl = 0x40000;
inline constexpr CGEventFlags kCGEventFlagMaskAlternate = 0x80000;
inline constexpr CGEventFlags kCGEventFlagMaskCommand = 0x100000;
inline constexpr CGEventFlags kCGEventFlagMaskNumericPad = 0x200000;
inline constexpr CGEventFlags kCGEventFlagMaskHelp = 0x400000;
inline constexpr CGEventFlags kCGEventFlagMaskSecondaryFn = 0x800000;
inline constexpr CGEventFlags kCGEventFlagMaskNonCoalesced = 0x100;

inline constexpr CGScrollEventUnit kCGScrollEventUnitPixel = 0;
inline constexpr CGScrollEventUnit kCGScrollEventUnitLine = 1;

CGEventSourceRef CGEventSourceCreate(CGEventSourceStateID state);
CGEventSourceStateID CGEventSourceGetSourceStateID(CGEventSourceRef source);

// The source may be null (a combined-state event). Each returns an owned
// event, or null when a test made the call fail.
CGEventRef CGEventCreate(CGEventSourceRef source);
CGEventRef CGEventCreateKeyboardEvent(CGEventSourceRef source, CGKeyCode key, bool key_down);
CGEventRef CGEventCreateMouseEvent(CGEventSourceRef source, CGEventType type, CGPoint location, CGMouseButton button);
CGEventRef CGEventCreateScrollWheelEvent2(CGEventSourceRef source, CGScrollEventUnit units, uint32_t wheel_count,
                                          int32_t wheel1, int32_t wheel2, int32_t wheel3);

CGEventType CGEventGetType(CGEventRef event);
CGPoint CGEventGetLocation(CGEventRef event);
CGEventFlags CGEventGetFlags(CGEventRef event);
void CGEventSetFlags(CGEventRef event, CGEventFlags flags);
int64_t CGEventGetIntegerValueField(CGEventRef event, CGEventField field);
void CGEventSetIntegerValueField(CGEventRef event, CGEventField field, int64_t value);

void CGEventPost(CGEventTapLocation location, CGEventRef event);

// Null when a test made tap creation fail. The tap starts enabled.
CFMachPortRef CGEventTapCreate(CGEventTapLocation location, CGEventTapPlacement placement, CGEventTapOptions options,
                               CGEventMask events_of_interest, CGEventTapCallBack callback, void* user_info);
void CGEventTapEnable(CFMachPortRef tap, bool enable);
bool CGEventTapIsEnabled(CFMachPortRef tap);

}  // extern "C"

namespace macos_shims::cg {

// A copy of an event as it was posted, delivered or dropped.
struct EventRecord {
  CGEventTapLocation location = 0;  // where it entered
  CGEventType type = kCGEventNull;
  CGEventFlags flags = 0;
  CGPoint point{};
  std::map<CGEventField, int64_t> fields;
  bool hardware = false;  // injected by `inject_hardware_event`

  int64_t field(CGEventField f) const;
  CGKeyCode keycode() const { return static_cast<CGKeyCode>(field(kCGKeyboardEventKeycode)); }
};

// In the order of `CGEventPost` calls (hardware events are not posted).
std::vector<EventRecord> posted();
// Events that passed every tap, and those a tap dropped, in delivery order.
std::vector<EventRecord> delivered();
std::vector<EventRecord> dropped();
void clear_logs();

// The modifier flags of a source state, which new keyboard events take.
void set_state_flags(CGEventSourceStateID state, CGEventFlags flags);
// Where the pointer is: the location of events made by `CGEventCreate`.
void set_pointer_location(CGPoint point);

// A copy of `event` enters at the HID location as if from the hardware.
void inject_hardware_event(CGEventRef event);
// The system disables the tap (`reason` is kCGEventTapDisabledByTimeout or
// kCGEventTapDisabledByUserInput) and tells its callback on the run loop.
void disable_tap(CFMachPortRef tap, CGEventType reason);

enum class Call { SourceCreate, EventCreate, KeyboardEventCreate, MouseEventCreate, ScrollWheelEventCreate, TapCreate };
// While set, the call returns null.
void set_failing(Call call, bool failing);

struct TapInfo {
  CFMachPortRef tap;  // not retained
  CGEventTapLocation location;
  CGEventMask mask;
  bool enabled;
  bool in_main_run_loop;
};
// Live taps in the order events meet them.
std::vector<TapInfo> taps();

}  // namespace macos_shims::cg

// Stand-in for the Quartz display calls of privacy mode: the online display
// list, display UUIDs, gamma transfer tables, the ColorSync restore and the
// reconfiguration callbacks.
//
// What a Mac does and the stand-in models: each online display has a gamma
// table capacity and a live table (red, green and blue of equal length),
// which starts as the identity ramp; the ColorSync restore puts every online
// display back to it. A display change calls every registered callback on
// the main run loop (the thread that drains the main queue), first with the
// begin-configuration flag alone, then with the change's flags.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core_foundation.h"

extern "C" {

using CGDirectDisplayID = uint32_t;
using CGError = int32_t;
using CGGammaValue = float;
using CGDisplayChangeSummaryFlags = uint32_t;
using CGDisplayReconfigurationCallBack = void (*)(CGDirectDisplayID display, CGDisplayChangeSummaryFlags flags,
                                                  void* user_info);

inline constexpr CGError kCGErrorSuccess = 0;
inline constexpr CGError kCGErrorFailure = 1000;
inline constexpr CGError kCGErrorIllegalArgument = 1001;
inline constexpr CGError kCGErrorRangeCheck = 1007;

inline constexpr CGDisplayChangeSummaryFlags kCGDisplayBeginConfigurationFlag = 1 << 0;
inline constexpr CGDisplayChangeSummaryFlags kCGDisplayMovedFlag = 1 << 1;
inline constexpr CGDisplayChangeSummaryFlags kCGDisplaySetMainFlag = 1 << 2;
inline constexpr CGDisplayChangeSummaryFlags kCGDisplaySetModeFlag = 1 << 3;
inline constexpr CGDisplayChangeSummaryFlags kCGDisplayAddFlag = 1 << 4;
inline constexpr CGDisplayChangeSummaryFlags kCGDisplayRemoveFlag = 1 << 5;

// With a null list only the count is given; otherwise at most `max` IDs.
CGError CGGetOnlineDisplayList(uint32_t max, CGDirectDisplayID* displays, uint32_t* count);
// Null for an unknown display, or one whose UUID a test made fail.
CFUUIDRef CGDisplayCreateUUIDFromDisplayID(CGDirectDisplayID display);
uint32_t CGDisplayGammaTableCapacity(CGDirectDisplayID display);
// Copies up to `capacity` samples of each table; `sample_count` gets how many.
CGError CGGetDisplayTransferByTable(CGDirectDisplayID display, uint32_t capacity, CGGammaValue* red,
                                    CGGammaValue* green, CGGammaValue* blue, uint32_t* sample_count);
CGError CGSetDisplayTransferByTable(CGDirectDisplayID display, uint32_t size, const CGGammaValue* red,
                                    const CGGammaValue* green, const CGGammaValue* blue);
void CGDisplayRestoreColorSyncSettings();
CGError CGDisplayRegisterReconfigurationCallback(CGDisplayReconfigurationCallBack callback, void* user_info);
CGError CGDisplayRemoveReconfigurationCallback(CGDisplayReconfigurationCallBack callback, void* user_info);

}  // extern "C"

namespace macos_shims::displays {

struct Display {
  CGDirectDisplayID id = 0;
  std::string uuid;  // empty: taking its UUID fails
  uint32_t capacity = 256;
};

// The live table of a display: red, green, blue.
struct Gamma {
  std::vector<float> red, green, blue;
  bool operator==(const Gamma&) const = default;
};

// The identity ramp of `n` samples.
Gamma identity(uint32_t n);

// Brings a display online with the identity ramp and tells the callbacks
// (add); `notify` false sets it up silently, as if there since boot.
void add_display(const Display& display, bool notify = true);
void remove_display(CGDirectDisplayID id);  // tells the callbacks (remove)
void change_mode(CGDirectDisplayID id);     // tells the callbacks (mode set)
// The system puts the display's identity ramp back behind our back.
void system_restores_gamma(CGDirectDisplayID id);
// No displays, no callbacks, no failures, counters at 0.
void reset();

Gamma gamma(CGDirectDisplayID id);
// All samples of the live table are 0.
bool blacked_out(CGDirectDisplayID id);

enum class Call { GetTransfer, SetTransfer };
// The call fails for that display with kCGErrorFailure the next `times`
// times (-1: until set again; 0: no more).
void set_failing(Call call, CGDirectDisplayID id, int times = -1);

// How often CGDisplayRestoreColorSyncSettings ran.
int colorsync_restores();
// The tables that CGSetDisplayTransferByTable set, in call order.
struct GammaSet {
  CGDirectDisplayID id;
  Gamma gamma;
};
std::vector<GammaSet> gamma_sets();
// Callbacks registered now.
size_t reconfiguration_callbacks();

}  // namespace macos_shims::displays

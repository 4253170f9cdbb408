// Stand-in for the CoreFoundation calls of the desktop-control code:
// reference-counted objects (strings, data, mach ports, run-loop sources),
// the main run loop and the absolute-time clock. An object is live from its
// creation to its last release, and tests read the live count to prove that
// no path leaks one.
#pragma once

#include <cstdint>

extern "C" {

using CFTypeRef = const void*;
using CFIndex = long;
using Boolean = unsigned char;
using CFAbsoluteTime = double;  // seconds since 2001-01-01 00:00:00 UTC
using CFStringEncoding = uint32_t;
using UniChar = uint16_t;
using CFAllocatorRef = const struct CFAllocatorOpaque*;
using CFStringRef = const struct CFStringOpaque*;
using CFDataRef = const struct CFDataOpaque*;
using CFUUIDRef = const struct CFUUIDOpaque*;
using CFMachPortRef = struct CFMachPortOpaque*;
using CFRunLoopRef = struct CFRunLoopOpaque*;
using CFRunLoopSourceRef = struct CFRunLoopSourceOpaque*;
using CFRunLoopMode = CFStringRef;

inline constexpr CFAllocatorRef kCFAllocatorDefault = nullptr;
inline constexpr CFStringEncoding kCFStringEncodingUTF8 = 0x08000100;

extern const CFRunLoopMode kCFRunLoopCommonModes;
extern const CFRunLoopMode kCFRunLoopDefaultMode;

// Retaining or releasing null aborts, as it crashes on a Mac.
CFTypeRef CFRetain(CFTypeRef cf);
void CFRelease(CFTypeRef cf);
CFIndex CFGetRetainCount(CFTypeRef cf);

// Null when `text` is not valid in the encoding (only UTF-8 is known).
CFStringRef CFStringCreateWithCString(CFAllocatorRef allocator, const char* text, CFStringEncoding encoding);
CFStringRef CFStringCreateWithCharacters(CFAllocatorRef allocator, const UniChar* chars, CFIndex count);
CFIndex CFStringGetLength(CFStringRef string);
// False when the text does not convert (an unpaired surrogate) or does not
// fit with its terminating NUL.
Boolean CFStringGetCString(CFStringRef string, char* buffer, CFIndex size, CFStringEncoding encoding);

CFDataRef CFDataCreate(CFAllocatorRef allocator, const uint8_t* bytes, CFIndex length);
// Null for empty data.
const uint8_t* CFDataGetBytePtr(CFDataRef data);
CFIndex CFDataGetLength(CFDataRef data);

// The string form of a UUID ("68753A44-4D6F-1226-9C60-0050E4C00067").
CFStringRef CFUUIDCreateString(CFAllocatorRef allocator, CFUUIDRef uuid);

// The main run loop is serviced by whoever drains the main queue: a source
// added to it runs there (see main_queue.h). Adding retains the source,
// removing releases it.
CFRunLoopRef CFRunLoopGetMain();
void CFRunLoopAddSource(CFRunLoopRef loop, CFRunLoopSourceRef source, CFRunLoopMode mode);
void CFRunLoopRemoveSource(CFRunLoopRef loop, CFRunLoopSourceRef source, CFRunLoopMode mode);
Boolean CFRunLoopContainsSource(CFRunLoopRef loop, CFRunLoopSourceRef source, CFRunLoopMode mode);
// The source of an event tap (core_graphics_events.h); it retains the port.
CFRunLoopSourceRef CFMachPortCreateRunLoopSource(CFAllocatorRef allocator, CFMachPortRef port, CFIndex order);

// On the clock of main_queue.h: virtual in tests.
CFAbsoluteTime CFAbsoluteTimeGetCurrent();

}  // extern "C"

namespace macos_shims::cf {

// Objects created and not yet released, constants excepted.
long live_objects();

}  // namespace macos_shims::cf

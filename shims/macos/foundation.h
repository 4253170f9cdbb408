// Stand-in for the Foundation and AppKit pieces reached at run time: class
// lookup by name, NSEvent's double-click interval, NSProcessInfo's system
// version, and the system log (NSLog), whose lines are kept for tests and
// copied to stderr.
#pragma once

#include <string>
#include <vector>

extern "C" {

using Class = struct ObjcClassOpaque*;
using SEL = const struct ObjcSelectorOpaque*;
using id = struct ObjcObjectOpaque*;

struct NSOperatingSystemVersion {
  long majorVersion;
  long minorVersion;
  long patchVersion;
};

// Null when no class of that name is loaded (here "NSEvent" and
// "NSProcessInfo", unless a test unloads them).
Class objc_getClass(const char* name);
SEL sel_registerName(const char* name);

// A printf-style format, as NSLog's (with %s for C strings).
void NSLog(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // extern "C"

namespace macos_shims::objc {

// The message send `((double (*)(Class, SEL))objc_msgSend)(cls, sel)`: the
// value of a class property of type double ("doubleClickInterval" of
// NSEvent); 0 for any other.
double send_double(Class cls, SEL sel);

// `((id (*)(Class, SEL))objc_msgSend)(cls, sel)`: the shared object of a
// class ("processInfo" of NSProcessInfo); null for any other, or while a
// test made it missing.
id send_id(Class cls, SEL sel);
// `((NSOperatingSystemVersion (*)(id, SEL))objc_msgSend)(obj, sel)` for
// "operatingSystemVersion" of the process-info object; zeros otherwise.
NSOperatingSystemVersion send_os_version(id obj, SEL sel);

void set_class_loaded(const std::string& name, bool loaded);
void set_process_info_missing(bool missing);
void set_os_version(NSOperatingSystemVersion version);  // 14.5.0 until set
void set_double_click_interval(double seconds);

}  // namespace macos_shims::objc

namespace macos_shims::system_log {

std::vector<std::string> lines();
void clear();

}  // namespace macos_shims::system_log

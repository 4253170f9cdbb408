// The Mac's native privacy mode: every online display gets an all-zero gamma
// table and an event tap at the HID level drops hardware input, while events
// carrying the injection marker pass. Display changes are followed while on,
// and privacy mode ends by itself when a new display cannot be blacked out.
#pragma once

#include <cstdint>

extern "C" {

// Turns privacy mode on or off; true on success. Callable from any thread:
// the work is carried out on the main thread (the calling thread waits).
bool MacSetPrivacyMode(bool on);

// Whether privacy mode is on now (it may have ended by itself).
bool MacPrivacyModeIsActive();

// The major number of the running macOS, or 0 when it cannot be told.
int32_t macos_major_version();

}  // extern "C"

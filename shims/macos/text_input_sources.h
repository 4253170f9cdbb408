// Stand-in for the text input sources and key translation: the current
// keyboard input sources (each copy call can be made to fail), their
// properties, the keyboard type and `UCKeyTranslate` over a small layout
// format of our own with dead keys, written with `LayoutBuilder`.
//
// Translation as on a Mac: a key with no output gives no units; a dead key
// pressed with dead-key state 0 gives no units and moves the state to its
// own; the next key then gives its composition with that state (or the dead
// key's terminator followed by its own output) and resets the state to 0.
// The option kUCKeyTranslateNoDeadKeysMask makes a dead key give its
// terminator instead. Key-up gives nothing. One layer: modifiers are ignored.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core_foundation.h"

extern "C" {

using TISInputSourceRef = struct TISInputSourceOpaque*;
using OSStatus = int32_t;
using OptionBits = uint32_t;
using UniCharCount = unsigned long;
struct UCKeyboardLayout;  // the bytes of a layout's data

inline constexpr OSStatus noErr = 0;
inline constexpr OSStatus paramErr = -50;
inline constexpr OSStatus kUCOutputBufferTooSmall = -25340;
inline constexpr uint16_t kUCKeyActionDown = 0;
inline constexpr uint16_t kUCKeyActionUp = 1;
inline constexpr uint16_t kUCKeyActionAutoKey = 2;
inline constexpr uint16_t kUCKeyActionDisplay = 3;
inline constexpr OptionBits kUCKeyTranslateNoDeadKeysMask = 1;

extern const CFStringRef kTISPropertyInputSourceID;
extern const CFStringRef kTISPropertyUnicodeKeyLayoutData;

// Owned references, or null when no such source is current.
TISInputSourceRef TISCopyCurrentKeyboardInputSource();
TISInputSourceRef TISCopyCurrentKeyboardLayoutInputSource();
TISInputSourceRef TISCopyCurrentASCIICapableKeyboardLayoutInputSource();
// Not retained: a CFStringRef for the ID, a CFDataRef for the layout data;
// null when the source has no such property.
void* TISGetInputSourceProperty(TISInputSourceRef source, CFStringRef key);

uint8_t LMGetKbdType();

// paramErr for a layout pointer that is not the start of live layout data
// or for bytes that are not a layout.
OSStatus UCKeyTranslate(const UCKeyboardLayout* layout, uint16_t key_code, uint16_t key_action,
                        uint32_t modifier_key_state, uint32_t keyboard_type, OptionBits options,
                        uint32_t* dead_key_state, UniCharCount max_length, UniCharCount* actual_length,
                        UniChar text[]);

}  // extern "C"

namespace macos_shims::tis {

// Writes layout bytes for `UCKeyTranslate`.
class LayoutBuilder {
 public:
  LayoutBuilder();
  // `code` gives `text`; with a non-zero `state` only right after the dead
  // key of that state (a composition).
  LayoutBuilder& key(uint8_t code, std::u16string text, uint16_t state = 0);
  // `code` is a dead key moving to `state` (non-zero); `terminator` is what
  // it gives when nothing composes with it.
  LayoutBuilder& dead_key(uint8_t code, uint16_t state, std::u16string terminator);
  std::vector<uint8_t> bytes() const { return bytes_; }

 private:
  std::vector<uint8_t> bytes_;
};

// An owned input source; the ID as UTF-16, so that it can be one that does
// not convert.
TISInputSourceRef create_input_source(std::optional<std::u16string> id, std::optional<std::vector<uint8_t>> layout);

enum class Current { Keyboard, KeyboardLayout, AsciiCapableKeyboardLayout };
// What the copy call gives (retained); null makes it fail.
void set_current(Current which, TISInputSourceRef source);
// Releases the current sources.
void clear_current();

void set_keyboard_type(uint8_t type);
// `UCKeyTranslate` calls so far.
uint64_t translate_calls();

}  // namespace macos_shims::tis

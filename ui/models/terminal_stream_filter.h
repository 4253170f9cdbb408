// TerminalStreamFilter: sits in front of the emulator library and takes out
// of the output stream what that library gets wrong or hides: OSC 52
// clipboard writes (accumulated across chunks, capped while they grow),
// the scrollback erase CSI 3 J, and the DEC private modes for mouse
// tracking, mouse encodings and bracketed paste, which it tracks. Every
// other byte is passed on unchanged and in order; a sequence split across
// chunks is held until it is whole. RIS (ESC c) passes on and resets the
// tracked modes.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace ui {

enum class MouseTracking { off = 0, click = 9, pressRelease = 1000, buttonEvent = 1002, anyEvent = 1003 };
enum class MouseEncoding { standard, utf8, sgr, urxvt };

struct TerminalModes {
  MouseTracking tracking = MouseTracking::off;
  MouseEncoding encoding = MouseEncoding::standard;
  bool bracketedPaste = false;
  bool wheelReporting() const { return tracking != MouseTracking::off && tracking != MouseTracking::click; }
  bool operator==(const TerminalModes&) const = default;
};

class TerminalStreamFilter {
 public:
  // The Base64 length of 16 MiB, and room for the selection in front of it.
  static constexpr size_t kMaxOsc52Chars = 22369624 + 64;

  // Bytes for the emulator library.
  std::function<void(std::string_view)> onPass;
  // A whole OSC 52: everything after "52;" (selection, ";", payload).
  std::function<void(std::string_view)> onOsc52;
  // An OSC 52 that outgrew the cap; its bytes were dropped.
  std::function<void()> onOsc52Oversized;
  std::function<void()> onEraseScrollback;

  void feed(std::string_view bytes);
  const TerminalModes& modes() const { return _modes; }

 private:
  enum class State { ground, escape, csi, oscCode, oscPass, osc52 };
  void pass(std::string_view bytes) {
    if (!bytes.empty() && onPass) onPass(bytes);
  }
  void finishCsi();
  void finishOsc52();
  void setPrivateModes(std::string_view params, bool on);

  State _state = State::ground;
  bool _escapeInString = false;  // the ESC came inside a string: ESC \ ends it
  std::string _held;             // the escape or CSI being read, or an OSC's code
  std::string _osc52;
  bool _oscOversized = false;
  TerminalModes _modes;
};

}  // namespace ui

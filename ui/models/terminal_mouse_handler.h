// Mouse reports for a terminal whose program asked for them: the encoding of
// one report, the modifier bits, the default press-and-release chain with
// the wheel fix (wheel turns reported at the cell under the pointer), and
// the drag reporter that reports the primary button's presses, drags and
// releases in the button-event and any-event modes itself.
#pragma once

#include <optional>

#include <QString>
#include <Qt>

#include "models/terminal_stream_filter.h"

namespace ui {

// Column and line from 0; the line counts from the top of the buffer.
struct TerminalCell {
  int column = 0;
  int line = 0;
  bool operator==(const TerminalCell&) const = default;
};

enum class TerminalMouseButton { left = 0, middle = 1, right = 2, wheelUp = 64, wheelDown = 65 };

// A report as typed text. Coordinates past the limit of the standard (223)
// or UTF-8 (2015) encoding become NUL. Characters of 128 and above are text
// like any other and reach the remote side UTF-8 encoded.
QString encodeTerminalMouseReport(MouseEncoding encoding, int code, TerminalCell cell, bool release = false);

// Shift 4, Option 8, Control 16. Qt names the Control key MetaModifier on
// this platform (ControlModifier is Command, which is not reported).
int terminalModifierCode(Qt::KeyboardModifiers modifiers);

// The report for a press or release, or a wheel step (down only), or none
// when the modes ask for none. cellAtPointer, when given, places wheel
// reports; else cell does.
std::optional<QString> terminalMouseReport(const TerminalModes& modes, TerminalMouseButton button, bool down,
                                           TerminalCell cell, Qt::KeyboardModifiers modifiers,
                                           std::optional<TerminalCell> cellAtPointer = std::nullopt);

// Reports of the primary button in modes 1002 and 1003; while it reports,
// the view makes no selection of its own.
class TerminalMouseDragReporter {
 public:
  // Answers whether the reporter took the event; reports go to send.
  template <class Send>
  bool handleDown(const TerminalModes& modes, TerminalCell cell, Qt::KeyboardModifiers mods, Send&& send);
  template <class Send>
  bool handleMove(const TerminalModes& modes, bool buttonHeld, TerminalCell cell, Qt::KeyboardModifiers mods, Send&& send);
  template <class Send>
  bool handleEnd(const TerminalModes& modes, TerminalCell cell, Qt::KeyboardModifiers mods, Send&& send);
  void cancel() { *this = TerminalMouseDragReporter{}; }
  bool active() const { return _active; }

 private:
  static bool dragMode(const TerminalModes& m) {
    return m.tracking == MouseTracking::buttonEvent || m.tracking == MouseTracking::anyEvent;
  }
  QString report(const TerminalModes& m, TerminalCell cell, Qt::KeyboardModifiers mods, bool motion, bool release) const {
    return encodeTerminalMouseReport(m.encoding, terminalModifierCode(mods) + (motion ? 32 : 0), cell, release);
  }
  template <class Send>
  void finishRelease(const TerminalModes& m, TerminalCell cell, Qt::KeyboardModifiers mods, Send& send) {
    if (_trackingMotion) _last = cell;
    send(report(m, _trackingMotion ? cell : _last, mods, false, true));
  }

  bool _active = false;
  bool _pendingRelease = false;
  bool _trackingMotion = false;
  TerminalCell _last;
};

template <class Send>
bool TerminalMouseDragReporter::handleDown(const TerminalModes& m, TerminalCell cell, Qt::KeyboardModifiers mods, Send&& send) {
  if (!dragMode(m)) return false;
  cancel();
  _active = _pendingRelease = _trackingMotion = true;
  _last = cell;
  send(report(m, cell, mods, false, false));
  return true;
}

template <class Send>
bool TerminalMouseDragReporter::handleMove(const TerminalModes& m, bool held, TerminalCell cell, Qt::KeyboardModifiers mods,
                                           Send&& send) {
  if (!_active) return false;
  if (!held) {  // the release was missed
    if (_pendingRelease && dragMode(m)) finishRelease(m, cell, mods, send);
    cancel();
    return true;
  }
  if (_trackingMotion && dragMode(m)) {
    _last = cell;
    send(report(m, cell, mods, true, false));
    return true;
  }
  if (!dragMode(m)) _pendingRelease = false;  // no longer owed
  _trackingMotion = false;
  return true;
}

template <class Send>
bool TerminalMouseDragReporter::handleEnd(const TerminalModes& m, TerminalCell cell, Qt::KeyboardModifiers mods, Send&& send) {
  if (!_active) return false;
  if (_pendingRelease && dragMode(m)) finishRelease(m, cell, mods, send);
  cancel();
  return true;
}

}  // namespace ui

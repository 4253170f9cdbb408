#include "models/terminal_mouse_handler.h"

namespace ui {

namespace {

QString legacyCoordinate(int v, int limit) { return v > limit ? QString(QChar(0)) : QString(QChar(char16_t(v + 32))); }

}  // namespace

QString encodeTerminalMouseReport(MouseEncoding encoding, int code, TerminalCell cell, bool release) {
  const int x = cell.column + 1;
  const int y = cell.line + 1;
  const int b = (release ? ((code & 0x1c) | 3) : code) + 32;
  switch (encoding) {
    case MouseEncoding::standard:
    case MouseEncoding::utf8: {
      const int limit = encoding == MouseEncoding::standard ? 223 : 2015;
      return QStringLiteral("\x1b[M") + QChar(char16_t(b)) + legacyCoordinate(x, limit) + legacyCoordinate(y, limit);
    }
    case MouseEncoding::sgr:
      return QStringLiteral("\x1b[<%1;%2;%3%4").arg(code).arg(x).arg(y).arg(release ? 'm' : 'M');
    case MouseEncoding::urxvt: return QStringLiteral("\x1b[%1;%2;%3M").arg(b).arg(x).arg(y);
  }
  return {};
}

int terminalModifierCode(Qt::KeyboardModifiers modifiers) {
  int code = 0;
  if (modifiers & Qt::ShiftModifier) code += 4;
  if (modifiers & Qt::AltModifier) code += 8;
  if (modifiers & Qt::MetaModifier) code += 16;
  return code;
}

std::optional<QString> terminalMouseReport(const TerminalModes& modes, TerminalMouseButton button, bool down,
                                           TerminalCell cell, Qt::KeyboardModifiers modifiers,
                                           std::optional<TerminalCell> cellAtPointer) {
  const int code = static_cast<int>(button);
  if (button == TerminalMouseButton::wheelUp || button == TerminalMouseButton::wheelDown) {
    if (!modes.wheelReporting() || !down) return std::nullopt;
    return encodeTerminalMouseReport(modes.encoding, code, cellAtPointer.value_or(cell));
  }
  switch (modes.tracking) {
    case MouseTracking::off: return std::nullopt;
    case MouseTracking::click:
      if (!down) return std::nullopt;
      return encodeTerminalMouseReport(modes.encoding, code, cell);
    case MouseTracking::pressRelease:
    case MouseTracking::buttonEvent:
    case MouseTracking::anyEvent:
      return encodeTerminalMouseReport(modes.encoding, code + terminalModifierCode(modifiers), cell, !down);
  }
  return std::nullopt;
}

}  // namespace ui

/*
 * Text written to the terminal passes through the stream filter, which hands ordinary bytes to
 * libvterm and keeps scrollback erasure and OSC 52 for handlers here. The library calls back
 * through VtCallbacks, which fills the scrollback, tracks screen properties and collects the bytes
 * meant for the remote program. Those bytes go out through onOutput once the library call that
 * made them is over, at the end of write or typeKey. Line indexes count the scrollback first and
 * then the screen, and the count of dropped lines turns an index into a lasting number.
 */
#include "models/kelvoran_terminal.h"

#include <algorithm>
#include <utility>

#include <QByteArray>
#include <QStringDecoder>
#include <vterm.h>

namespace ui {

namespace {

constexpr qsizetype kWrittenKeep = 1 << 20;

// The default test comes first because libvterm marks a default colour with a flag on top of its
// indexed or RGB type. Palette entry 9 becomes 0x01000009, and red 255, green 128, blue 0 becomes
// 0x02FF8000.
uint32_t colourOf(const VTermColor& c, bool foreground) {
  if (foreground ? VTERM_COLOR_IS_DEFAULT_FG(&c) : VTERM_COLOR_IS_DEFAULT_BG(&c)) return 0;
  if (VTERM_COLOR_IS_INDEXED(&c)) return 0x01000000u | c.indexed.idx;
  return 0x02000000u | uint32_t(c.rgb.red) << 16 | uint32_t(c.rgb.green) << 8 | c.rgb.blue;
}

TerminalCellData cellOf(const VTermScreenCell& c) {
  TerminalCellData d;
  // libvterm fills the second half of a wide character with -1, which is stored as 0 like an empty
  // cell. Only the first code point of a cell is kept.
  d.ch = c.chars[0] == uint32_t(-1) ? 0 : c.chars[0];
  d.width = static_cast<uint8_t>(c.width < 0 ? 0 : c.width);
  d.fg = colourOf(c.fg, true);
  d.bg = colourOf(c.bg, false);
  d.attrs = (c.attrs.bold ? TerminalCellData::kBold : 0) | (c.attrs.italic ? TerminalCellData::kItalic : 0) |
            (c.attrs.underline ? TerminalCellData::kUnderline : 0) | (c.attrs.reverse ? TerminalCellData::kReverse : 0) |
            (c.attrs.strike ? TerminalCellData::kStrike : 0);
  return d;
}

// The inverse of colourOf, for lines going back to the library. For a default colour the type
// alone is enough, since colourOf tests that flag before it looks at a value. The narrowing casts
// drop the tag byte: 0x02FF8000 >> 16 is 0x02FF, which becomes 0xFF.
void toVtColour(uint32_t c, bool foreground, VTermColor& out) {
  if (c == 0) {
    out.type = foreground ? VTERM_COLOR_DEFAULT_FG : VTERM_COLOR_DEFAULT_BG;
    return;
  }
  if ((c >> 24) == 1)
    vterm_color_indexed(&out, static_cast<uint8_t>(c & 0xff));
  else
    vterm_color_rgb(&out, static_cast<uint8_t>(c >> 16), static_cast<uint8_t>(c >> 8), static_cast<uint8_t>(c));
}

// By default Qt on macOS reports the Control key as Meta and Command as ControlModifier, so
// Command is not passed on as a modifier.
VTermModifier vtModifiers(Qt::KeyboardModifiers m) {
  int out = VTERM_MOD_NONE;
  if (m & Qt::ShiftModifier) out |= VTERM_MOD_SHIFT;
  if (m & Qt::AltModifier) out |= VTERM_MOD_ALT;
  if (m & Qt::MetaModifier) out |= VTERM_MOD_CTRL;  // the Control key
  return static_cast<VTermModifier>(out);
}

// Qt reports Shift+Tab as Backtab; it maps to plain Tab here because the Shift modifier travels
// separately. A key with no entry gives nullopt, and typeKey then tries it as a letter or as text.
std::optional<VTermKey> vtKey(int key) {
  switch (key) {
    case Qt::Key_Return:
    case Qt::Key_Enter: return VTERM_KEY_ENTER;
    case Qt::Key_Tab:
    case Qt::Key_Backtab: return VTERM_KEY_TAB;
    case Qt::Key_Backspace: return VTERM_KEY_BACKSPACE;
    case Qt::Key_Escape: return VTERM_KEY_ESCAPE;
    case Qt::Key_Up: return VTERM_KEY_UP;
    case Qt::Key_Down: return VTERM_KEY_DOWN;
    case Qt::Key_Left: return VTERM_KEY_LEFT;
    case Qt::Key_Right: return VTERM_KEY_RIGHT;
    case Qt::Key_Insert: return VTERM_KEY_INS;
    case Qt::Key_Delete: return VTERM_KEY_DEL;
    case Qt::Key_Home: return VTERM_KEY_HOME;
    case Qt::Key_End: return VTERM_KEY_END;
    case Qt::Key_PageUp: return VTERM_KEY_PAGEUP;
    case Qt::Key_PageDown: return VTERM_KEY_PAGEDOWN;
    default: break;
  }
  if (key >= Qt::Key_F1 && key <= Qt::Key_F12) return static_cast<VTermKey>(VTERM_KEY_FUNCTION(key - Qt::Key_F1 + 1));
  return std::nullopt;
}

}  // namespace

// The user pointer is the terminal given to the library in the constructor. A return of 1 tells
// libvterm that the event was handled. The rectangles and positions are ignored, because any
// change repaints through the one damage signal.
struct VtCallbacks {
  static KelvoranTerminal& of(void* user) { return *static_cast<KelvoranTerminal*>(user); }
  static int damage(VTermRect, void* user) {
    of(user).damaged();
    return 1;
  }
  static int moveRect(VTermRect, VTermRect, void* user) {
    of(user).damaged();
    return 1;
  }
  static int moveCursor(VTermPos, VTermPos, int, void* user) {
    of(user).damaged();
    return 1;
  }
  static int termProp(VTermProp prop, VTermValue* value, void* user) {
    auto& t = of(user);
    if (prop == VTERM_PROP_ALTSCREEN) t._altScreen = value->boolean;
    if (prop == VTERM_PROP_CURSORVISIBLE) t._cursorVisible = value->boolean;
    if (prop == VTERM_PROP_TITLE) t._title = QString::fromUtf8(value->string);
    t.damaged();
    return 1;
  }
  // A cell that ends a line as nothing would: no character, the default
  // background, no attributes.
  static bool blank(const VTermScreenCell& c) {
    return (c.chars[0] == 0 || c.chars[0] == uint32_t(-1)) && VTERM_COLOR_IS_DEFAULT_BG(&c.bg) && !c.attrs.bold &&
           !c.attrs.italic && !c.attrs.underline && !c.attrs.reverse && !c.attrs.strike;
  }
  // Lines scroll off by the million in a flood: only the cells up to the
  // last one used are kept, in the storage of the line the full ring drops.
  static int pushLine(int cols, const VTermScreenCell* cells, void* user) {
    auto& t = of(user);
    // A line of 80 columns that shows only "ls" is kept as 2 cells; cellAt and popLine supply the
    // blanks that were cut.
    int used = cols;
    while (used > 0 && blank(cells[used - 1])) --used;
    TerminalLine line;
    if (t._scrollback.size() >= KelvoranTerminal::kScrollbackLines) {
      line = std::move(t._scrollback.front());
      t._scrollback.pop_front();
      // Dropping the oldest line moves each index down by one, so raising the count keeps absolute
      // numbers fixed: a line at index 1 with 5 dropped is number 6, and is still 6 at index 0
      // with 6 dropped.
      ++t._dropped;
      line.clear();
    }
    line.reserve(static_cast<size_t>(used));
    for (int i = 0; i < used; ++i) line.push_back(cellOf(cells[i]));
    t._scrollback.push_back(std::move(line));
    return 1;
  }
  // The library asks for a line back when the screen grows taller. Taking it from the back leaves
  // _dropped alone, and the line keeps its number as it becomes the top row of the screen. With no
  // scrollback, 0 says there is nothing to give.
  static int popLine(int cols, VTermScreenCell* cells, void* user) {
    auto& t = of(user);
    if (t._scrollback.empty()) return 0;
    const TerminalLine line = std::move(t._scrollback.back());
    t._scrollback.pop_back();
    for (int i = 0; i < cols; ++i) {
      VTermScreenCell& c = cells[i];
      c = VTermScreenCell{};
      const TerminalCellData d = i < static_cast<int>(line.size()) ? line[i] : TerminalCellData{};
      c.chars[0] = d.ch;
      // libvterm moves along a popped line by the width of each cell, so a width of 0 must not go
      // back to it.
      c.width = static_cast<char>(d.width == 0 ? 1 : d.width);
      c.attrs.bold = d.attrs & TerminalCellData::kBold ? 1 : 0;
      c.attrs.italic = d.attrs & TerminalCellData::kItalic ? 1 : 0;
      c.attrs.underline = d.attrs & TerminalCellData::kUnderline ? 1 : 0;
      c.attrs.reverse = d.attrs & TerminalCellData::kReverse ? 1 : 0;
      c.attrs.strike = d.attrs & TerminalCellData::kStrike ? 1 : 0;
      toVtColour(d.fg, true, c.fg);
      toVtColour(d.bg, false, c.bg);
    }
    return 1;
  }
  // Only collects: calling onOutput here would run the listener while the library is still in the
  // middle of its input.
  static void output(const char* s, size_t len, void* user) { of(user)._pendingOutput.append(s, static_cast<qsizetype>(len)); }
};

namespace {

// The entries are matched by position. The two null slots are the bell and the resize, which are
// not listened to.
const VTermScreenCallbacks kScreenCallbacks{
    VtCallbacks::damage,   VtCallbacks::moveRect, VtCallbacks::moveCursor, VtCallbacks::termProp,
    nullptr,               nullptr,               VtCallbacks::pushLine,   VtCallbacks::popLine,
};

}  // namespace

KelvoranTerminal::KelvoranTerminal(PermissionProvider permission, TextHandler blocked, TextHandler succeeded)
    : _permission(std::move(permission)), _blocked(std::move(blocked)), _succeeded(std::move(succeeded)) {
  _vt = vterm_new(_rows, _columns);
  vterm_set_utf8(_vt, 1);
  vterm_output_set_callback(_vt, VtCallbacks::output, this);
  _screen = vterm_obtain_screen(_vt);
  // The callbacks are set before the reset below, so that the properties the reset announces reach
  // the members.
  vterm_screen_set_callbacks(_screen, &kScreenCallbacks, this);
  // Damage is merged and held back by the library until it is flushed, which is why write and
  // resize flush explicitly.
  vterm_screen_set_damage_merge(_screen, VTERM_DAMAGE_SCROLL);
  vterm_screen_enable_altscreen(_screen, 1);
  vterm_screen_reset(_screen, 1);
  _filter.onPass = [this](std::string_view bytes) { vterm_input_write(_vt, bytes.data(), bytes.size()); };
  _filter.onEraseScrollback = [this] { eraseScrollbackOnly(); };
  _filter.onOsc52Oversized = [this] { logLine("[KelvoranTerminal] Rejected oversized OSC 52 payload"); };
  _filter.onOsc52 = [this](std::string_view body) {
    // Exactly two arguments: the selection and the payload.
    const size_t semi = body.find(';');
    // "c;YWJj" splits into the selection "c" and the payload "YWJj"; "c" alone and "c;a;b" are
    // both refused.
    if (semi == std::string_view::npos || body.find(';', semi + 1) != std::string_view::npos) {
      logLine("[KelvoranTerminal] Rejected malformed OSC 52 command");
      return;
    }
    handleOsc52(body.substr(0, semi), body.substr(semi + 1));
  };
}

// Freeing the terminal also frees the screen obtained from it, so _screen needs no call of its
// own.
KelvoranTerminal::~KelvoranTerminal() { vterm_free(_vt); }

void KelvoranTerminal::damaged() {
  if (_writing) {
    _damagedInWrite = true;
    return;
  }
  if (onDamage) onDamage();
}

void KelvoranTerminal::write(const QString& text) {
  if (text.size() >= kWrittenKeep)
    _written = text.right(kWrittenKeep);
  else
    _written += text;
  // The front is cut only past twice the limit, back down to 1,048,576 characters. Many small
  // writes thus cause one shift of the text per million or so characters instead of one each.
  if (_written.size() > 2 * kWrittenKeep) _written.remove(0, _written.size() - kWrittenKeep);
  const QByteArray bytes = text.toUtf8();
  _writing = true;
  _filter.feed(std::string_view(bytes.constData(), static_cast<size_t>(bytes.size())));
  // Flushed while _writing is still set, so the held-back damage joins the rest and the view hears
  // of one change per write.
  vterm_screen_flush_damage(_screen);
  _writing = false;
  if (std::exchange(_damagedInWrite, false)) damaged();
  // Replies to queries leave inside this write, so a suppressed replay
  // suppresses them too.
  if (!_pendingOutput.isEmpty()) {
    const QString reply = QString::fromUtf8(_pendingOutput);
    // Emptied before the reply goes out, because a listener that writes or types in turn would
    // otherwise send the same bytes again.
    _pendingOutput.clear();
    emitOutput(reply);
  }
}

void KelvoranTerminal::resize(int columns, int rows, int cellWidth, int cellHeight) {
  if (columns >= 1 && rows >= 1 && (columns != _columns || rows != _rows)) {
    _columns = columns;
    _rows = rows;
    // The library takes rows first. A change of height can call pushLine or popLine from here, so
    // the scrollback may change with the size.
    vterm_set_size(_vt, rows, columns);
    vterm_screen_flush_damage(_screen);
    damaged();
  }
  // Told even when columns and rows stay the same, since the cell size in pixels may have changed.
  if (onResize) onResize(columns, rows, cellWidth, cellHeight);
}

// Tries named keys first, then Control with a letter, then the typed text. The library encodes the
// key through the output callback during the call, so the bytes are ready to send below.
bool KelvoranTerminal::typeKey(int key, Qt::KeyboardModifiers modifiers, const QString& text) {
  const VTermModifier mod = vtModifiers(modifiers);
  if (auto k = vtKey(key)) {
    vterm_keyboard_key(_vt, *k, mod);
  } else if ((modifiers & Qt::MetaModifier) && key >= Qt::Key_A && key <= Qt::Key_Z) {
    // Control with a letter is built from the key, because its text is a control character that
    // the next branch refuses. Control+C goes in as 'c' with the Control modifier and comes out as
    // byte 0x03.
    vterm_keyboard_unichar(_vt, static_cast<uint32_t>('a' + (key - Qt::Key_A)), mod);
  } else if (!text.isEmpty() && !text.at(0).isNull() && text.at(0).unicode() >= 0x20) {
    const auto noShift = static_cast<VTermModifier>(mod & ~VTERM_MOD_SHIFT);  // Shift is in the text
    // Converted to whole code points first, so a character outside the basic plane goes in once
    // and not as two surrogates.
    for (char32_t c : text.toUcs4()) vterm_keyboard_unichar(_vt, c, noShift);
  } else {
    return false;
  }
  if (!_pendingOutput.isEmpty()) {
    const QString out = QString::fromUtf8(_pendingOutput);
    _pendingOutput.clear();
    emitOutput(out);
  }
  return true;
}

void KelvoranTerminal::paste(const QString& text) {
  if (!modes().bracketedPaste) {
    emitOutput(text);
    return;
  }
  QString clean;
  clean.reserve(text.size());
  for (QChar c : text)
    if (c.unicode() != 0x1b && (c.unicode() < 0x80 || c.unicode() > 0x9f)) clean += c;
  emitOutput(QStringLiteral("\x1b[200~") + clean + QStringLiteral("\x1b[201~"));
}

TerminalCellData KelvoranTerminal::cellAt(int line, int column) const {
  const int sb = static_cast<int>(_scrollback.size());
  if (line < 0 || column < 0) return {};
  if (line < sb) {
    const auto& l = _scrollback[static_cast<size_t>(line)];
    return column < static_cast<int>(l.size()) ? l[static_cast<size_t>(column)] : TerminalCellData{};
  }
  if (line - sb >= _rows || column >= _columns) return {};
  VTermScreenCell c{};
  vterm_screen_get_cell(_screen, VTermPos{line - sb, column}, &c);
  return cellOf(c);
}

QString KelvoranTerminal::lineText(int line) const {
  QString out;
  for (int c = 0; c < _columns; ++c) {
    const auto cell = cellAt(line, c);
    const char32_t ch = cell.ch == 0 ? U' ' : cell.ch;
    out += QString::fromUcs4(&ch, 1);
    if (cell.width == 2) ++c;  // the second half of a wide character
  }
  while (out.endsWith(' ')) out.chop(1);
  return out;
}

QString KelvoranTerminal::textBetween(TerminalCell from, TerminalCell to) const {
  if (to.line < from.line || (to.line == from.line && to.column < from.column)) std::swap(from, to);
  QStringList lines;
  for (int l = std::max(from.line, 0); l <= std::min(to.line, lineCount() - 1); ++l) {
    QString text = lineText(l);
    const int start = l == from.line ? from.column : 0;
    const int end = l == to.line ? to.column + 1 : static_cast<int>(text.size());
    // The end column is included: columns 3 to 5 take 6 - 3 = 3 characters. A selection that
    // starts past the end of a short line would give a negative length, so it is held at 0 and
    // yields an empty line.
    lines << text.mid(start, std::max(0, end - start));
  }
  return lines.join('\n');
}

TerminalCell KelvoranTerminal::cursor() const {
  VTermPos pos{};
  vterm_state_get_cursorpos(vterm_obtain_state(_vt), &pos);
  // The row counts from the top of the screen; add scrollbackLines() to get a line for cellAt.
  return {pos.col, pos.row};
}

void KelvoranTerminal::eraseScrollbackOnly() {
  if (_altScreen || _scrollback.empty()) return;
  // The screen rows keep their absolute numbers: with 50 dropped and 200 in the scrollback the top
  // row is number 250, and it still is with 250 dropped and none left.
  _dropped += static_cast<int64_t>(_scrollback.size());
  _scrollback.clear();
  damaged();
}

std::optional<QString> KelvoranTerminal::decodeClipboardPayload(const QString& payload) {
  // Checked on the text before it is copied to UTF-8; the byte length is checked again after that.
  if (static_cast<size_t>(payload.size()) > kMaxOsc52Base64) {
    logLine("[KelvoranTerminal] Rejected oversized OSC 52 payload");
    return std::nullopt;
  }
  const QByteArray bytes = payload.toUtf8();
  return decodeClipboardBytes(std::string_view(bytes.constData(), static_cast<size_t>(bytes.size())));
}

// Measured before it is decoded: at most the Base64 of 16 MiB, and 16 MiB
// after; the text must be valid UTF-8.
std::optional<QString> KelvoranTerminal::decodeClipboardBytes(std::string_view payload) {
  // 16,777,216 bytes need 5,592,406 groups of three, and at four characters a group that is
  // 22,369,624.
  if (payload.size() > kMaxOsc52Base64) {
    logLine("[KelvoranTerminal] Rejected oversized OSC 52 payload");
    return std::nullopt;
  }
  // Wraps the payload without copying, so the view must stay valid until the decoding below is
  // done.
  const auto raw = QByteArray::fromRawData(payload.data(), static_cast<qsizetype>(payload.size()));
  auto decoded = QByteArray::fromBase64Encoding(raw, QByteArray::AbortOnBase64DecodingErrors);
  if (!decoded) {
    logLine("[KelvoranTerminal] Rejected malformed OSC 52 payload");
    return std::nullopt;
  }
  // Still needed after the first check: 22,369,624 characters without padding decode to 16,777,218
  // bytes, two over the limit.
  if (static_cast<size_t>(decoded.decoded.size()) > kMaxOsc52Bytes) {
    logLine("[KelvoranTerminal] Rejected oversized OSC 52 payload");
    return std::nullopt;
  }
  // Stateless makes a sequence cut off at the end count as an error. The result must be turned
  // into a QString before hasError is asked, since the conversion happens then.
  QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  QString text = utf8.decode(decoded.decoded);
  if (utf8.hasError()) {
    logLine("[KelvoranTerminal] Rejected malformed OSC 52 payload");
    return std::nullopt;
  }
  return text;
}

void KelvoranTerminal::handlePrivateOsc(const QString& code, const QStringList& args) {
  if (code != QLatin1String("52")) return;
  if (args.size() != 2) {
    logLine("[KelvoranTerminal] Rejected malformed OSC 52 command");
    return;
  }
  const QByteArray selection = args[0].toUtf8();
  const QByteArray payload = args[1].toUtf8();
  handleOsc52(std::string_view(selection.constData(), static_cast<size_t>(selection.size())),
              std::string_view(payload.constData(), static_cast<size_t>(payload.size())));
}

// The cheap checks and the permission come before decoding, so a refused write never has its
// payload decoded. Without a permission provider the answer is denied.
void KelvoranTerminal::handleOsc52(std::string_view selection, std::string_view payload) {
  if (selection.find_first_not_of("cpqs01234567") != std::string_view::npos) {
    logLine("[KelvoranTerminal] Rejected malformed OSC 52 command");
    return;
  }
  // A query is refused whatever the permission, so the clipboard's content is not sent to the
  // remote program.
  if (payload == "?") {
    logLine("[KelvoranTerminal] Rejected OSC 52 clipboard query");
    return;
  }
  const auto permission = _permission ? _permission() : TerminalClipboardWritePermission::denied;
  if (permission == TerminalClipboardWritePermission::denied) {
    logLine("[KelvoranTerminal] Rejected unauthorized OSC 52 write");
    return;
  }
  // An empty selection counts as the clipboard. "p" alone is ignored, while "pc" is written for
  // its "c" and the rest is only logged.
  if (!selection.empty() && selection.find('c') == std::string_view::npos) {
    logLine("[KelvoranTerminal] Ignored unsupported OSC 52 selection");
    return;
  }
  if (selection.find_first_not_of('c') != std::string_view::npos)
    logLine("[KelvoranTerminal] Ignored unsupported OSC 52 selections");
  const auto text = decodeClipboardBytes(payload);
  if (!text) return;
  if (permission == TerminalClipboardWritePermission::unconfigured) {
    logLine("[KelvoranTerminal] Blocked OSC 52 write pending consent");
    if (_blocked) _blocked(*text);
    return;
  }
  // A missing writer and one that reports failure end the same way: the text goes to the blocked
  // handler, so that it can still be offered to the user.
  if (clipboardWriter && clipboardWriter(*text)) {
    if (_succeeded) _succeeded(*text);
    return;
  }
  logLine("[KelvoranTerminal] OSC 52 clipboard write requires interaction");
  if (_blocked) _blocked(*text);
}

}  // namespace ui

// KelvoranTerminal: the emulator of one terminal tab. The output stream goes
// through TerminalStreamFilter into libvterm; lines that scroll off the top
// go into a scrollback ring of its own whose lines keep absolute numbers, so
// that a selection anchor follows its line. It takes OSC 52 clipboard writes
// under a permission, erases the scrollback on CSI 3 J, and turns keys and
// pastes into what the remote program reads (onOutput).
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include <QString>
#include <QStringList>
#include <Qt>

#include "models/terminal_mouse_handler.h"
#include "models/terminal_stream_filter.h"

struct VTerm;
struct VTermScreen;

namespace ui {

enum class TerminalClipboardWritePermission { allowed, denied, unconfigured };

// One cell as painted. Colours: 0 the default, 0x01000000 | index for the
// 256-colour palette, 0x02000000 | RGB for a direct colour.
struct TerminalCellData {
  char32_t ch = 0;  // 0: empty (a space)
  uint32_t fg = 0;
  uint32_t bg = 0;
  uint8_t width = 1;  // 2 for a wide character, 0 for the cell after one
  uint8_t attrs = 0;
  static constexpr uint8_t kBold = 1, kItalic = 2, kUnderline = 4, kReverse = 8, kStrike = 16;
};
using TerminalLine = std::vector<TerminalCellData>;

class KelvoranTerminal {
 public:
  static constexpr size_t kScrollbackLines = 10000;
  static constexpr size_t kMaxOsc52Bytes = 16777216;
  static constexpr size_t kMaxOsc52Base64 = 22369624;

  using PermissionProvider = std::function<TerminalClipboardWritePermission()>;
  using TextHandler = std::function<void(const QString&)>;

  KelvoranTerminal(PermissionProvider permission = {}, TextHandler blocked = {}, TextHandler succeeded = {});
  ~KelvoranTerminal();
  KelvoranTerminal(const KelvoranTerminal&) = delete;
  KelvoranTerminal& operator=(const KelvoranTerminal&) = delete;

  // The data the emulator produces (typed keys, pastes, replies).
  TextHandler onOutput;
  // Columns, rows, cell width and cell height in whole pixels.
  std::function<void(int, int, int, int)> onResize;
  // Something visible changed; the view repaints at its next frame.
  std::function<void()> onDamage;
  // The clipboard writer (true when the text is on the clipboard) and the log.
  std::function<bool(const QString&)> clipboardWriter;
  std::function<void(const QString&)> log;

  void write(const QString& text);
  // The most recent text written (at most about 1 MiB of it).
  const QString& written() const { return _written; }
  int viewWidth() const { return _columns; }
  int viewHeight() const { return _rows; }

  // What the view does: a typed key or a pasted text, a new size.
  void emitOutput(const QString& data) {
    if (onOutput) onOutput(data);
  }
  void resize(int columns, int rows, int cellWidth, int cellHeight);
  // A key as the remote program reads it; false when the key means nothing to it.
  bool typeKey(int key, Qt::KeyboardModifiers modifiers, const QString& text);
  // A paste; inside bracketed paste ESC and the C1 controls are taken out
  // of the text so that it cannot end the paste early.
  void paste(const QString& text);

  // The lines: the scrollback (oldest first), then the screen's rows.
  int lineCount() const { return static_cast<int>(_scrollback.size()) + _rows; }
  int scrollbackLines() const { return static_cast<int>(_scrollback.size()); }
  TerminalCellData cellAt(int line, int column) const;
  QString lineText(int line) const;
  // Absolute number of line 0; lines dropped from the ring raise it.
  int64_t firstLineNumber() const { return _dropped; }
  // Text from one cell to another (inclusive), lines joined by "\n".
  QString textBetween(TerminalCell from, TerminalCell to) const;

  bool altScreen() const { return _altScreen; }
  bool cursorVisible() const { return _cursorVisible; }
  TerminalCell cursor() const;  // line within the screen
  const TerminalModes& modes() const { return _filter.modes(); }
  const QString& title() const { return _title; }

  // CSI 3 J: the scrollback goes, the screen stays.
  void eraseScrollbackOnly();
  // An OSC the filter took out: the code and its arguments split at ";".
  void handlePrivateOsc(const QString& code, const QStringList& args);
  std::optional<QString> decodeClipboardPayload(const QString& payload);
  std::optional<QString> decodeClipboardBytes(std::string_view payload);

 private:
  void handleOsc52(std::string_view selection, std::string_view payload);
  friend struct VtCallbacks;  // the library's callbacks
  void damaged();
  void logLine(const QString& line) const {
    if (log) log(line);
  }

  PermissionProvider _permission;
  TextHandler _blocked;
  TextHandler _succeeded;
  TerminalStreamFilter _filter;
  VTerm* _vt = nullptr;
  VTermScreen* _screen = nullptr;
  std::deque<TerminalLine> _scrollback;
  int64_t _dropped = 0;
  QString _written;
  QString _title;
  QByteArray _pendingOutput;
  // Inside write(): what the library reports visible is told once, at its end.
  bool _writing = false;
  bool _damagedInWrite = false;
  int _columns = 80;
  int _rows = 24;
  bool _altScreen = false;
  bool _cursorVisible = true;
  bool _inWrite = false;
};

}  // namespace ui

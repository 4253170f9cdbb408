// TerminalView: paints a KelvoranTerminal and takes keys, pastes, the mouse
// and the wheel for it. Output repaints at most once a frame; the view
// follows new output unless the user scrolled back. Mouse reports go to the
// remote program in the modes it asked for; otherwise the primary button
// selects text (anchored to its line as the scrollback moves) and a drag
// past the top or bottom edge scrolls a line every 50 ms.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include <QFont>
#include <QRawFont>
#include <QTimer>
#include <QWidget>

#include "models/kelvoran_terminal.h"
#include "models/terminal_mouse_handler.h"

class QScrollBar;

namespace ui {

class TerminalView : public QWidget {
  Q_OBJECT
 public:
  explicit TerminalView(KelvoranTerminal& terminal, QWidget* parent = nullptr);

  int cellWidth() const { return _cellWidth; }
  int cellHeight() const { return _cellHeight; }
  // The line shown at the top (0 is the oldest scrollback line).
  int topLine() const;
  int maxTopLine() const;
  void scrollToLine(int line);
  bool followsOutput() const { return _follow; }
  // The cell under a point of the view, clamped to the grid.
  TerminalCell cellAt(QPoint p) const;
  QPoint pointOf(TerminalCell cell) const;
  bool hasSelection() const { return _selection.has_value(); }
  QString selectedText() const;
  void clearSelection();
  void selectAll();
  // How many frames were painted (for the output-path benchmark).
  int64_t frames() const { return _frames; }
  // The right-button action: copy the selection, else paste the clipboard.
  void copyOrPaste();
  QMargins insets() const { return _insets; }

 protected:
  void paintEvent(QPaintEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;
  void wheelEvent(QWheelEvent* e) override;
  bool focusNextPrevChild(bool) override { return false; }

 private:
  struct Selection {
    int64_t anchorLine;  // absolute line numbers
    int anchorColumn;
    int64_t extentLine;
    int extentColumn;
  };
  void damaged();
  void frame();
  void layoutGrid();
  void syncScrollBar();
  TerminalCell screenCell(TerminalCell cell) const;
  void send(const QString& report) { _terminal.emitOutput(report); }
  void extendSelection(QPoint p);
  void autoScrollStep();
  bool selected(int line, int column) const;

  KelvoranTerminal& _terminal;
  QScrollBar* _scrollBar;
  QFont _font;
  QRawFont _raw, _rawBold;  // the font's own glyphs, for runs of ASCII
  int _cellWidth = 8;
  int _cellHeight = 16;
  int _ascent = 12;
  QMargins _insets{5, 2, 5, 2};
  bool _follow = true;
  int _top = 0;
  QTimer _frameTimer;
  int64_t _frames = 0;
  TerminalMouseDragReporter _dragReporter;
  std::optional<Selection> _selection;
  bool _selecting = false;
  QPoint _selectionPoint;
  std::pair<int64_t, int> _pendingAnchor{0, 0};  // where the drag started
  QTimer _autoScroll;
  int _autoScrollDirection = 0;
  std::optional<QPoint> _lastPointer;
};

// The terminal colours: foreground, background, cursor and selection, and
// the palette (the sixteen ANSI colours, the 6x6x6 cube, the grey ramp).
struct TerminalTheme {
  static QRgb foreground() { return 0xFFCCCCCC; }
  static QRgb background() { return 0xFF1E1E1E; }
  static QRgb cursor() { return 0xAAAEAFAD; }
  static QRgb palette(int index);
};

}  // namespace ui

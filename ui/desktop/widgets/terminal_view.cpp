#include "desktop/widgets/terminal_view.h"

#include <algorithm>
#include <array>
#include <cmath>

#include <QApplication>
#include <QClipboard>
#include <QFontMetrics>
#include <QGlyphRun>
#include <QKeyEvent>
#include <QPainter>
#include <QScrollBar>

namespace ui {

namespace {

constexpr int kFrameMs = 16;
constexpr int kAutoScrollMs = 50;
constexpr int kWheelLines = 3;

constexpr std::array<QRgb, 16> kAnsi{
    0xFF000000, 0xFFCD3131, 0xFF0DBC79, 0xFFE5E510, 0xFF2472C8, 0xFFBC3FBC, 0xFF11A8CD, 0xFFE5E5E5,
    0xFF666666, 0xFFF14C4C, 0xFF23D18B, 0xFFF5F543, 0xFF3B8EEA, 0xFFD670D6, 0xFF29B8DB, 0xFFFFFFFF,
};

QColor colourOf(uint32_t c, QRgb fallback) {
  switch (c >> 24) {
    case 1: return QColor::fromRgba(TerminalTheme::palette(static_cast<int>(c & 0xff)));
    case 2: return QColor::fromRgb(static_cast<QRgb>(c & 0xffffff));
    default: return QColor::fromRgba(fallback);
  }
}

TerminalMouseButton buttonOf(Qt::MouseButton b) {
  if (b == Qt::LeftButton) return TerminalMouseButton::left;
  return b == Qt::MiddleButton ? TerminalMouseButton::middle : TerminalMouseButton::right;
}

}  // namespace

QRgb TerminalTheme::palette(int index) {
  if (index < 16) return kAnsi[static_cast<size_t>(std::max(index, 0))];
  if (index < 232) {
    const int i = index - 16;
    const auto level = [](int v) { return v == 0 ? 0 : 55 + v * 40; };
    return qRgb(level(i / 36), level(i / 6 % 6), level(i % 6));
  }
  const int grey = 8 + (index - 232) * 10;
  return qRgb(grey, grey, grey);
}

TerminalView::TerminalView(KelvoranTerminal& terminal, QWidget* parent)
    : QWidget(parent), _terminal(terminal), _scrollBar(new QScrollBar(Qt::Vertical, this)) {
  setObjectName("terminalView");
  setFocusPolicy(Qt::StrongFocus);
  setAttribute(Qt::WA_OpaquePaintEvent);
  setCursor(Qt::IBeamCursor);
  _font.setFamilies({"monospace", "Menlo", "Monaco", "Consolas", "Liberation Mono", "Courier New", "Noto Sans Mono CJK SC",
                     "Noto Sans Mono CJK TC", "Noto Sans Mono CJK KR", "Noto Sans Mono CJK JP", "Noto Sans Mono CJK HK",
                     "Noto Color Emoji", "Noto Sans Symbols", "monospace", "sans-serif"});
  _font.setStyleHint(QFont::TypeWriter);
  _font.setPixelSize(13);
  const QFontMetrics fm(_font);
  _cellWidth = std::max(1, fm.horizontalAdvance(QLatin1Char('M')));
  _cellHeight = std::max(1, static_cast<int>(std::lround(13 * 1.2)));
  _ascent = fm.ascent() + (_cellHeight - fm.height()) / 2;
  _raw = QRawFont::fromFont(_font);
  QFont bold = _font;
  bold.setBold(true);
  _rawBold = QRawFont::fromFont(bold);
  _frameTimer.setSingleShot(true);
  connect(&_frameTimer, &QTimer::timeout, this, [this] { frame(); });
  _autoScroll.setInterval(kAutoScrollMs);
  connect(&_autoScroll, &QTimer::timeout, this, [this] { autoScrollStep(); });
  connect(_scrollBar, &QScrollBar::valueChanged, this, [this](int v) {
    if (_terminal.altScreen()) return;
    _top = v;
    _follow = v >= maxTopLine();
    update();
  });
  _terminal.onDamage = [this] { damaged(); };
}

// Repaints wait for the next frame, so a flood of output paints once per frame.
void TerminalView::damaged() {
  if (!_frameTimer.isActive()) _frameTimer.start(kFrameMs);
}

void TerminalView::frame() {
  if (_selection && _selection->anchorLine < _terminal.firstLineNumber()) _selection.reset();  // its line is gone
  syncScrollBar();
  update();
}

int TerminalView::maxTopLine() const { return _terminal.altScreen() ? 0 : _terminal.scrollbackLines(); }

int TerminalView::topLine() const {
  if (_terminal.altScreen()) return _terminal.scrollbackLines();
  return _follow ? maxTopLine() : std::clamp(_top, 0, maxTopLine());
}

void TerminalView::scrollToLine(int line) {
  if (_terminal.altScreen()) return;  // a full-screen program owns the view
  _top = std::clamp(line, 0, maxTopLine());
  _follow = _top >= maxTopLine();
  syncScrollBar();
  update();
}

void TerminalView::syncScrollBar() {
  const QSignalBlocker block(_scrollBar);
  _scrollBar->setRange(0, maxTopLine());
  _scrollBar->setPageStep(_terminal.viewHeight());
  _scrollBar->setValue(topLine());
  _scrollBar->setVisible(!_terminal.altScreen() && maxTopLine() > 0);
}

void TerminalView::resizeEvent(QResizeEvent*) { layoutGrid(); }

// The rows fill the height exactly: what is left is split above and below.
void TerminalView::layoutGrid() {
  const int bar = _scrollBar->sizeHint().width();
  _scrollBar->setGeometry(width() - bar, 0, bar, height());
  const int h = height();
  const int rows = h / _cellHeight;
  if (h > 0 && rows >= 1) {
    const int rest = h - rows * _cellHeight;
    _insets = QMargins(5, rest / 2, 5, rest - rest / 2);
  } else {
    _insets = QMargins(5, 2, 5, 2);
  }
  const int columns = (width() - _insets.left() - _insets.right() - bar) / _cellWidth;
  _terminal.resize(std::max(columns, 1), std::max(rows, 1), _cellWidth, _cellHeight);
  syncScrollBar();
  update();
}

TerminalCell TerminalView::cellAt(QPoint p) const {
  const int column = static_cast<int>(std::floor(double(p.x() - _insets.left()) / _cellWidth));
  const int row = static_cast<int>(std::floor(double(p.y() - _insets.top()) / _cellHeight));
  return {std::clamp(column, 0, _terminal.viewWidth() - 1), std::clamp(topLine() + row, 0, _terminal.lineCount() - 1)};
}

QPoint TerminalView::pointOf(TerminalCell cell) const {
  return {_insets.left() + cell.column * _cellWidth, _insets.top() + (cell.line - topLine()) * _cellHeight};
}

// Reports name cells of the screen, not of the scrollback.
TerminalCell TerminalView::screenCell(TerminalCell cell) const {
  return {cell.column, std::max(0, cell.line - _terminal.scrollbackLines())};
}

bool TerminalView::selected(int line, int column) const {
  if (!_selection) return false;
  const int64_t abs = _terminal.firstLineNumber() + line;
  auto a = std::pair(_selection->anchorLine, _selection->anchorColumn);
  auto b = std::pair(_selection->extentLine, _selection->extentColumn);
  if (b < a) std::swap(a, b);
  const auto here = std::pair(abs, column);
  return a <= here && here <= b;
}

QString TerminalView::selectedText() const {
  if (!_selection) return {};
  const int64_t first = _terminal.firstLineNumber();
  return _terminal.textBetween({_selection->anchorColumn, static_cast<int>(_selection->anchorLine - first)},
                               {_selection->extentColumn, static_cast<int>(_selection->extentLine - first)});
}

void TerminalView::clearSelection() {
  if (!_selection) return;
  _selection.reset();
  update();
}

void TerminalView::selectAll() {
  const int64_t first = _terminal.firstLineNumber();
  _selection = Selection{first, 0, first + _terminal.lineCount() - 1, _terminal.viewWidth() - 1};
  update();
}

void TerminalView::copyOrPaste() {
  if (_selection) {
    const QString text = selectedText();
    clearSelection();
    QApplication::clipboard()->setText(text);
    return;
  }
  const QString text = QApplication::clipboard()->text();
  if (!text.isEmpty()) _terminal.paste(text);
}

void TerminalView::paintEvent(QPaintEvent*) {
  ++_frames;
  QPainter p(this);
  const QColor background = QColor::fromRgba(TerminalTheme::background());
  p.fillRect(rect(), background);
  p.setFont(_font);
  const int top = topLine();
  const int rows = _terminal.viewHeight();
  const int columns = _terminal.viewWidth();
  const TerminalCell cursor = _terminal.cursor();
  const int cursorLine = _terminal.scrollbackLines() + cursor.line;
  QFont bold = _font;
  bold.setBold(true);
  // Printable ASCII goes out a run at a time, each glyph placed on its own
  // cell (a flood repaints the whole grid every frame); anything else is
  // drawn alone, through the font's fallbacks.
  struct Run {
    QColor fg;
    bool bold = false;
    QString text;
    QList<QPointF> at;
  } run;
  const auto flush = [&] {
    if (run.text.isEmpty()) return;
    const QRawFont& raw = run.bold ? _rawBold : _raw;
    const QList<quint32> glyphs = raw.isValid() ? raw.glyphIndexesForString(run.text) : QList<quint32>();
    p.setPen(run.fg);
    if (glyphs.size() == run.text.size() && !glyphs.contains(0u)) {
      QGlyphRun g;
      g.setRawFont(raw);
      g.setGlyphIndexes(glyphs);
      g.setPositions(run.at);
      p.drawGlyphRun(QPointF(0, 0), g);
    } else {
      p.setFont(run.bold ? bold : _font);
      for (qsizetype i = 0; i < run.text.size(); ++i) p.drawText(run.at[i], QString(run.text[i]));
    }
    run.text.clear();
    run.at.clear();
  };
  for (int r = 0; r < rows; ++r) {
    const int line = top + r;
    if (line >= _terminal.lineCount()) break;
    const int y = _insets.top() + r * _cellHeight;
    for (int c = 0; c < columns; ++c) {
      const TerminalCellData cell = _terminal.cellAt(line, c);
      QColor fg = colourOf(cell.fg, TerminalTheme::foreground());
      QColor bg = colourOf(cell.bg, TerminalTheme::background());
      if (cell.attrs & TerminalCellData::kReverse) std::swap(fg, bg);
      const int w = _cellWidth * std::max<int>(cell.width, 1);
      const QRect box(_insets.left() + c * _cellWidth, y, w, _cellHeight);
      if (bg != background) p.fillRect(box, bg);
      if (selected(line, c)) p.fillRect(box, QColor::fromRgba(TerminalTheme::cursor()));
      if (cell.ch != 0 && cell.ch != U' ') {
        const bool isBold = cell.attrs & TerminalCellData::kBold;
        if (cell.ch < 0x7f) {
          if (!run.text.isEmpty() && (run.fg != fg || run.bold != isBold)) flush();
          run.fg = fg;
          run.bold = isBold;
          run.text += QChar(static_cast<char16_t>(cell.ch));
          run.at.push_back(QPointF(box.x(), y + _ascent));
        } else {
          flush();
          p.setFont(isBold ? bold : _font);
          p.setPen(fg);
          const char32_t ch = cell.ch;
          p.drawText(box.x(), y + _ascent, QString::fromUcs4(&ch, 1));
        }
      }
      if (cell.attrs & TerminalCellData::kUnderline) p.fillRect(box.x(), y + _cellHeight - 2, w, 1, fg);
      if (cell.attrs & TerminalCellData::kStrike) p.fillRect(box.x(), y + _cellHeight / 2, w, 1, fg);
      if (cell.width == 2) ++c;  // the wide character covers the next cell
    }
    flush();
  }
  // A block cursor, shown only while the view has focus.
  if (hasFocus() && _terminal.cursorVisible() && cursorLine >= top && cursorLine < top + rows)
    p.fillRect(QRect(pointOf({cursor.column, cursorLine}), QSize(_cellWidth, _cellHeight)),
               QColor::fromRgba(TerminalTheme::cursor()));
}

void TerminalView::keyPressEvent(QKeyEvent* e) {
  const auto mods = e->modifiers();
  // Command (ControlModifier here) copies, pastes and selects all.
  if ((mods & Qt::ControlModifier) && !(mods & Qt::MetaModifier)) {
    if (e->key() == Qt::Key_C && _selection) {
      QApplication::clipboard()->setText(selectedText());
      return;
    }
    if (e->key() == Qt::Key_V) {
      const QString text = QApplication::clipboard()->text();
      if (!text.isEmpty()) _terminal.paste(text);
      return;
    }
    if (e->key() == Qt::Key_A) {
      selectAll();
      return;
    }
    e->ignore();
    return;
  }
  if (_terminal.typeKey(e->key(), mods, e->text())) {
    clearSelection();
    if (!_follow) scrollToLine(maxTopLine());
    return;
  }
  QWidget::keyPressEvent(e);
}

void TerminalView::mousePressEvent(QMouseEvent* e) {
  _lastPointer = e->position().toPoint();
  setFocus(Qt::MouseFocusReason);
  const TerminalCell cell = cellAt(e->position().toPoint());
  const auto& modes = _terminal.modes();
  if (e->button() == Qt::LeftButton &&
      _dragReporter.handleDown(modes, screenCell(cell), e->modifiers(), [this](const QString& r) { send(r); })) {
    clearSelection();
    _selecting = false;
    return;
  }
  if (modes.tracking != MouseTracking::off) {
    if (auto report = terminalMouseReport(modes, buttonOf(e->button()), true, screenCell(cell), e->modifiers()))
      send(*report);
    return;
  }
  if (e->button() == Qt::RightButton) {
    copyOrPaste();
    return;
  }
  if (e->button() != Qt::LeftButton) return;
  const int64_t abs = _terminal.firstLineNumber() + cell.line;
  _selection.reset();
  _selecting = true;
  _selectionPoint = e->position().toPoint();
  _pendingAnchor = {abs, cell.column};
  update();
}

void TerminalView::mouseMoveEvent(QMouseEvent* e) {
  _lastPointer = e->position().toPoint();
  const TerminalCell cell = cellAt(e->position().toPoint());
  const bool held = e->buttons() & Qt::LeftButton;
  if (_dragReporter.handleMove(_terminal.modes(), held, screenCell(cell), e->modifiers(),
                               [this](const QString& r) { send(r); })) {
    clearSelection();
    return;
  }
  if (!_selecting || !held) return;
  extendSelection(e->position().toPoint());
  const int y = e->position().toPoint().y();
  const int direction = y < 0 ? -1 : y >= height() ? 1 : 0;
  if (direction != _autoScrollDirection) {
    _autoScroll.stop();
    _autoScrollDirection = direction;
    if (direction != 0) {
      autoScrollStep();
      if (_autoScrollDirection != 0) _autoScroll.start();
    }
  }
}

void TerminalView::mouseReleaseEvent(QMouseEvent* e) {
  const TerminalCell cell = cellAt(e->position().toPoint());
  const auto& modes = _terminal.modes();
  if (e->button() == Qt::LeftButton &&
      _dragReporter.handleEnd(modes, screenCell(cell), e->modifiers(), [this](const QString& r) { send(r); })) {
    clearSelection();
    return;
  }
  if (modes.tracking != MouseTracking::off) {
    if (auto report = terminalMouseReport(modes, buttonOf(e->button()), false, screenCell(cell), e->modifiers()))
      send(*report);
    return;
  }
  if (_selecting) extendSelection(e->position().toPoint());
  _selecting = false;
  _autoScroll.stop();
  _autoScrollDirection = 0;
}

void TerminalView::extendSelection(QPoint p) {
  _selectionPoint = p;
  const TerminalCell cell = cellAt(p);
  const int64_t abs = _terminal.firstLineNumber() + cell.line;
  if (!_selection) {
    if (_pendingAnchor.first < _terminal.firstLineNumber()) return;  // the start line has scrolled away
    if (_pendingAnchor == std::pair(abs, cell.column)) return;       // a click is no selection
    _selection = Selection{_pendingAnchor.first, _pendingAnchor.second, abs, cell.column};
  } else {
    _selection->extentLine = abs;
    _selection->extentColumn = cell.column;
  }
  update();
}

// One line towards the pointer, the selection following; stops at the edge.
void TerminalView::autoScrollStep() {
  if (!_selecting || _terminal.altScreen()) {
    _autoScroll.stop();
    _autoScrollDirection = 0;
    return;
  }
  const int target = std::clamp(topLine() + _autoScrollDirection, 0, maxTopLine());
  if (target == topLine()) {
    _autoScroll.stop();
    _autoScrollDirection = 0;
  } else {
    scrollToLine(target);
  }
  extendSelection(_selectionPoint);
}

void TerminalView::wheelEvent(QWheelEvent* e) {
  _lastPointer = e->position().toPoint();
  const int steps = e->angleDelta().y() / 120;
  if (steps == 0) return;
  if (_terminal.altScreen()) {
    // A full-screen program gets wheel reports, or cursor keys when it asked for none.
    const TerminalCell cell = screenCell(cellAt(*_lastPointer));
    const auto button = steps > 0 ? TerminalMouseButton::wheelUp : TerminalMouseButton::wheelDown;
    for (int i = 0; i < std::abs(steps); ++i) {
      if (auto report = terminalMouseReport(_terminal.modes(), button, true, cell, e->modifiers(), cell))
        send(*report);
      else
        _terminal.typeKey(steps > 0 ? Qt::Key_Up : Qt::Key_Down, Qt::NoModifier, {});
    }
    return;
  }
  scrollToLine(topLine() - steps * kWheelLines);
}

}  // namespace ui

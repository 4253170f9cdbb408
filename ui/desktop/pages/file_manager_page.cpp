/*
 * Shows a file transfer session as a local and a remote pane beside the list of transfer jobs. The
 * page creates the session one scheduler turn after its own construction and builds the views on
 * the session's file model. Each pane draws the folder and selection its controller holds, follows
 * that controller's signals and sends clicks and keys back as controller calls. The rules for
 * selecting, paging and scrolling are plain functions over entry lists, which the list view
 * applies. When the page ends, the panes' options are stored before the session closes.
 */
#include "desktop/pages/file_manager_page.h"

#include <algorithm>
#include <cmath>

#include <QApplication>
#include <QDateTime>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFontInfo>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPainter>
#include <QPainterPath>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QStyle>
#include <QStyleHints>
#include <QToolButton>
#include <QToolTip>
#include <QUrl>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <sys/stat.h>
#include <unistd.h>

#include "base/engine.h"
#include "base/engine_bindings.h"
#include "base/native_model.h"
#include "base/window_state.h"
#include "common/common.h"
#include "common/session_page_state.h"
#include "common/theme.h"
#include "common/widgets/blockable_overlay.h"
#include "common/widgets/dialog.h"
#include "common/widgets/file_dialogs.h"
#include "common/widgets/long_words.h"
#include "desktop/widgets/popup_menu.h"
#include "generated_bridge/kelvoran_impl.h"
#include "models/model.h"
#include "models/path_util.h"

namespace ui {

namespace {

constexpr QRgb kPaneAccent = 0xFF0071FF;
constexpr QRgb kSelected = 0xFF2C8CFF;
constexpr QRgb kGrey = 0xFF949494;

// A linear search by Entry's equality, not by position, so a selection made before a re-sort or
// filter is still found if the entry is listed.
int indexIn(const std::vector<Entry>& rows, const Entry& e) {
  auto it = std::find(rows.begin(), rows.end(), e);
  return it == rows.end() ? -1 : static_cast<int>(it - rows.begin());
}

// The last selected entry's row; -1 when nothing is selected or it is hidden.
int currentIndex(const std::vector<Entry>& rows, const std::vector<Entry>& selected) {
  // The order of the selection matters: the back is the end that moves with the keys, the front is
  // the anchor that navigateSelection() extends from.
  return selected.empty() ? -1 : indexIn(rows, selected.back());
}

// Shows a tooltip whose text is read as plain text: names come from the
// peer, and markup in one must not restyle or hide part of it.
void showPlainToolTip(QPoint at, const QString& text, QWidget* target) {
  // A text wider than the screen wraps, between any two characters where
  // it has no space, so that it shows whole.
  const QScreen* screen = target ? target->screen() : QGuiApplication::primaryScreen();
  // The 48 pixels leave a margin at the sides of the screen; without a screen a width of 800 is
  // assumed.
  const int room = screen ? screen->availableGeometry().width() - 48 : 800;
  const QFontMetrics fm(QToolTip::font());
  int widest = 0;
  // Measured line by line, since a text with breaks is as wide as its widest line and not as the
  // sum.
  for (const QString& line : text.split('\n')) widest = std::max(widest, fm.horizontalAdvance(line));
  const bool wrap = widest > room;
  QToolTip::showText(at, wrap ? common::breakLongWords(text, fm, room / 2) : text, target);
  // Qt gives no access to its tooltip widget, so it is looked up among the top-level widgets by
  // the object name Qt gives it. This has to follow showText(), which creates it or fills it.
  for (QWidget* top : QApplication::topLevelWidgets()) {
    auto* label = qobject_cast<QLabel*>(top);
    if (!label || label->objectName() != "qtooltip_label" || !label->isVisible()) continue;
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(wrap);
    // Its width held while it shows this text (the next text sets its own).
    if (wrap) {
      label->setFixedWidth(room);
    } else {
      // Qt may reuse the label for the next tip, so a width fixed for an earlier wrapped text has
      // to be released.
      label->setMinimumWidth(0);
      label->setMaximumWidth(QWIDGETSIZE_MAX);
    }
    label->adjustSize();
    if (!wrap || !screen) continue;
    // Placed again for its new size: inside the screen.
    const QRect area = screen->availableGeometry();
    QRect g = label->geometry();
    // The right edge is corrected before the left, so a tip that fits neither way keeps its start
    // on the screen.
    if (g.right() > area.right()) g.moveRight(area.right());
    if (g.left() < area.left()) g.moveLeft(area.left());
    if (g.bottom() > area.bottom()) g.moveBottom(area.bottom());
    label->move(g.topLeft());
  }
}

// Shows the text under the pointer as a tooltip once the pointer has rested
// 500 ms over it (Qt's own tooltips wait the style's delay).
class DelayedToolTip : public QObject {
 public:
  static constexpr int64_t kDelayMs = 500;
  // Made as a child of the target, so it needs no owner and goes with it. Mouse tracking is needed
  // because Qt otherwise sends moves only while a button is down.
  DelayedToolTip(Scheduler& scheduler, QWidget* target, std::function<QString(QPoint)> textAt)
      : QObject(target), _target(target), _textAt(std::move(textAt)), _timer(scheduler) {
    target->setMouseTracking(true);
    target->installEventFilter(this);
  }

 protected:
  bool eventFilter(QObject*, QEvent* e) override {
    switch (e->type()) {
      case QEvent::MouseMove: {
        const QPoint at = static_cast<QMouseEvent*>(e)->position().toPoint();
        // A move within the same cell leaves a visible tip alone. The shown text may hold breaks
        // added for wrapping, so they are taken out before it is compared.
        if (QToolTip::isVisible() && _textAt(at) == common::withoutBreaks(QToolTip::text())) return false;
        QToolTip::hideText();
        QPointer<QWidget> target = _target;
        auto textAt = _textAt;
        // Started again on each move, so the delay counts from the last one. The text is looked up
        // when the timer fires, not now: if the list changed meanwhile, the tip tells what is
        // under the pointer then.
        _timer.start(kDelayMs, [target, textAt, at] {
          if (!target || !target->isVisible()) return;
          if (const QString text = textAt(at); !text.isEmpty())
            showPlainToolTip(target->mapToGlobal(at), text, target);
        });
        return false;
      }
      case QEvent::Leave:
      case QEvent::MouseButtonPress:
      case QEvent::Wheel:
        _timer.cancel();
        QToolTip::hideText();
        return false;
      case QEvent::ToolTip: return true;  // ours only
      default: return false;
    }
  }

 private:
  QWidget* _target;
  std::function<QString(QPoint)> _textAt;
  ScopedTimer _timer;
};

constexpr const char* kPlatformBoxStyle = "background: #0071ff; border-radius: 8px; color: white; font-weight: bold";

// The platform's name in its box, in a smaller font when the word is wider
// than the box ("Windows" at the pane's size).
void showPlatformName(QLabel* box, const QString& name) {
  QFont f = box->parentWidget() ? box->parentWidget()->font() : box->font();
  f.setBold(true);
  // QFontInfo gives the real size in pixels even for a font set in points. The loop goes down one
  // pixel at a time until the name fits; a box 50 wide leaves 44. At 8 it stops and uses that size
  // without measuring.
  int px = QFontInfo(f).pixelSize();
  for (; px > 8; --px) {
    f.setPixelSize(px);
    if (QFontMetrics(f).horizontalAdvance(name) <= box->width() - 6) break;
  }
  box->setStyleSheet(QString("%1; font-size: %2px").arg(kPlatformBoxStyle).arg(px));
  box->setText(name);
}

// The theme's colours: the window's style sheet keeps palettes from
// reaching the widgets below it, so painted views ask the theme.
QPalette lookOf(const QWidget* w) { return themePalette(windowIsDark(w)); }

QStyle::StandardPixmap arrowOf(int quarterTurns) {
  // Ordered clockwise from the right: 0 right, 1 down, 2 left, 3 up. Back uses 2 and Parent uses
  // 3. The count must not be negative, as the remainder would then be a negative index.
  static constexpr QStyle::StandardPixmap kArrows[] = {QStyle::SP_ArrowRight, QStyle::SP_ArrowDown,
                                                       QStyle::SP_ArrowLeft, QStyle::SP_ArrowUp};
  return kArrows[quarterTurns % 4];
}

QIcon arrowIcon(QWidget* w, int quarterTurns) { return w->style()->standardIcon(arrowOf(quarterTurns)); }

// A name on one row: its line breaks show as a return sign (a file name
// may hold them; drawn as they are they spill into the next row).
QString singleLine(const QString& name) {
  // Each break is replaced one for one, so a carriage return followed by a line feed shows two
  // signs.
  QString out = name;
  for (QChar c : {QChar('\n'), QChar('\r'), QChar(0x2028), QChar(0x2029), QChar(0x0B), QChar(0x0C), QChar(0x85)})
    out.replace(c, QChar(0x21B5));
  return out;
}

// A glyph drawn in the theme's text colour (the platform has no "more" icon
// of its own: its title-bar menu icon is the toolkit's logo).
QString moreGlyph() { return QString::fromUtf8("\u22EE"); }

// The colour is painted into the picture, so it does not follow a change of theme; applyLook()
// draws the icon again for that.
QIcon glyphIcon(const QWidget* w, const QString& glyph) {
  QPixmap pm(32, 32);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.setRenderHint(QPainter::TextAntialiasing);
  QFont f = w->font();
  f.setPixelSize(24);
  f.setBold(true);
  p.setFont(f);
  p.setPen(lookOf(w).color(QPalette::WindowText));
  p.drawText(pm.rect(), Qt::AlignCenter, glyph);
  // Painting has to end before the pixmap is copied into the icon.
  p.end();
  return QIcon(pm);
}

}  // namespace

// Each kind is asked from the style once, on first use, which spares the paint events a lookup per
// row. Views clear the cache when their style changes.
const QIcon& StyleIcons::of(const QWidget* w, QStyle::StandardPixmap which) {
  auto it = _icons.find(which);
  if (it == _icons.end()) it = _icons.emplace(which, w->style()->standardIcon(which)).first;
  return it->second;
}

// ---- The list's rules ----

std::vector<Entry> filteredEntries(const std::vector<Entry>& entries, const QString& searchText) {
  // The filter matches anywhere in the name and minds the case, unlike the search by typing, which
  // matches the lower-cased start of a name.
  if (searchText.isEmpty()) return entries;
  std::vector<Entry> out;
  for (const auto& e : entries)
    if (e.name.contains(searchText, Qt::CaseSensitive)) out.push_back(e);
  return out;
}

// Returns the selection after a move by delta rows. With B, C and D selected out of A to E,
// extending by 1 keeps the anchor B and gives B to E; extending by -1 gives B and C, so the range
// shrinks at its moving end.
std::vector<Entry> navigateSelection(const std::vector<Entry>& rows, const std::vector<Entry>& selected, int delta,
                                     bool extend) {
  const int n = static_cast<int>(rows.size());
  if (n == 0) return {};
  const int current = currentIndex(rows, selected);
  // With nothing selected the start lies just outside the list: in five rows a step down begins at
  // -1 and lands on 0, a step up begins at 5 and lands on 4. The clamp below absorbs larger steps.
  const int base = current >= 0 ? current : (delta > 0 ? -1 : n);
  const int target = std::clamp(base + delta, 0, n - 1);
  if (!extend || current < 0) return {rows[static_cast<size_t>(target)]};
  int anchor = indexIn(rows, selected.front());
  // The anchor may be hidden by the filter; the range then starts at the current row.
  if (anchor < 0) anchor = current;
  const int step = target < anchor ? -1 : 1;
  std::vector<Entry> out;
  // Walks from the anchor to the target in either direction, so the target is pushed last and
  // stays the moving end for the next key. When both are the same row, the loop ends after one
  // entry.
  for (int i = anchor;; i += step) {
    out.push_back(rows[static_cast<size_t>(i)]);
    if (i == target) break;
  }
  return out;
}

// The first press of Page Down goes to the last row fully in view, the next one a page further.
// With ten whole rows in view at offset 0, first is 0 and last is 9: from row 2 the result is 7,
// and from row 9 it is 9, which leads to row 18.
int pageDelta(const std::vector<Entry>& rows, const std::vector<Entry>& selected, double offset, double viewHeight,
              bool down) {
  const int n = static_cast<int>(rows.size());
  int current = currentIndex(rows, selected);
  if (current < 0) current = down ? -1 : n;
  const int first = static_cast<int>(std::ceil(offset / kFileRowHeight));
  const int last = static_cast<int>(std::floor((offset + viewHeight) / kFileRowHeight)) - 1;
  // At least 1, so that the keys still move in a view too low for two rows.
  const int page = std::max(last - first, 1);
  if (down) return current < last ? last - current : page;
  return current > first ? first - current : -page;
}

ClickModifier clickModifierOf(Qt::KeyboardModifiers m) {
  // Tested before Shift, so a click with both keys held counts as Control.
  if (m & Qt::MetaModifier) return ClickModifier::control;  // the Control key (Command is not consulted)
  if (m & Qt::ShiftModifier) return ClickModifier::shift;
  return ClickModifier::none;
}

// Changes the selection in place for one click. The entry must be one of rows, as pressRow()
// ensures: the range case uses its index without a check.
void applyClick(SelectedItems& selection, const std::vector<Entry>& rows, const Entry& entry, ClickModifier modifier) {
  switch (modifier) {
    case ClickModifier::control:
      if (selection.contains(entry))
        selection.remove(entry);
      else
        selection.add(entry);
      return;
    case ClickModifier::shift: {
      // The range spans the clicked row and the selected rows that are listed. With rows 2 and 6
      // selected, a click on 4 gives 2 to 6, and a click on 9 gives 2 to 9. Selected entries
      // hidden by the filter are not counted and drop out.
      std::vector<int> indexes;
      for (const auto& s : selection.items())
        if (int i = indexIn(rows, s); i >= 0) indexes.push_back(i);
      indexes.push_back(indexIn(rows, entry));
      const auto [lo, hi] = std::minmax_element(indexes.begin(), indexes.end());
      std::vector<Entry> range(rows.begin() + *lo, rows.begin() + *hi + 1);
      selection.replace(std::move(range));
      return;
    }
    case ClickModifier::none:
      selection.replace({entry});
      return;
  }
}

// Scrolls as little as needed. A row above the view goes to its top edge, one below goes to its
// bottom edge: with ten rows in view at offset 0, row 12 gives an offset of three rows. A row in
// view leaves the offset alone.
double scrollToShow(int index, double offset, double viewHeight) {
  const double top = kFileRowHeight * index;
  if (offset > top) return top;
  if (top + kFileRowHeight > offset + viewHeight) return top + kFileRowHeight - viewHeight;
  return offset;
}

// The first call sets the widths from the window: at 1000 each column gets 115 and the minimum is
// about 38. Later calls scale by the ratio, so at 1200 a column of 115 becomes 138 and widths the
// user has dragged keep their proportion.
void ColumnWidths::adjust(double w) {
  if (!lastWindowWidth) {
    lastWindowWidth = w;
    name = modified = size = w * 0.115;
    min = w * 0.115 / 3;
    return;
  }
  if (w == *lastWindowWidth || *lastWindowWidth <= 0) return;
  const double r = w / *lastWindowWidth;
  lastWindowWidth = w;
  min *= r;
  name *= r;
  modified *= r;
  size *= r;
}

// What one column gains the other loses, so their sum holds. A step that would bring either to the
// minimum is refused whole: with both at 115 and a minimum of 38, a step of 80 would leave 35 on
// the right and does nothing.
void ColumnWidths::drag(double& left, double& right, double dx) const {
  if (min >= left + dx || min >= right - dx) return;
  left = std::max(left + dx, min);
  right = std::max(right - dx, min);
}

QString modifiedText(const Entry& e) {
  if (e.isDrive()) return " ";
  return e.lastModified().toString("yyyy-MM-dd HH:mm:ss") + "   ";
}

// Folders and drives give an empty text, which also means no tooltip over that cell.
QString sizeText(const Entry& e) {
  return e.isFile() ? common::readableFileSize(static_cast<double>(e.size)) : QString();
}

// All or nothing: the first path that is missing, or is a file that cannot be read, fails the
// whole drop, and the error names it. Folders are not tested for read access here.
std::expected<std::vector<Entry>, QString> droppedEntries(const QStringList& paths) {
  std::vector<Entry> out;
  for (const QString& path : paths) {
    // By the name's bytes: Qt's file classes would name another file.
    const std::string bytes = FileNames::toBytes(path);
    struct stat st {};
    const bool found = ::stat(bytes.c_str(), &st) == 0;  // links followed
    const bool dir = found && S_ISDIR(st.st_mode);
    if (!found || (!dir && ::access(bytes.c_str(), R_OK) != 0))
      return std::unexpected("Cannot retrieve length of file: " + FileNames::shown(path));
    Entry e;
    e.entryType = 4;
    e.path = path;
    // Named as a listing names it: shown with U+FFFD, the bytes beside.
    const QString exact = path.mid(path.lastIndexOf('/') + 1);
    // The raw name is stored only where the shown form differs from it, so an ordinary name leaves
    // it unset.
    e.name = FileNames::shown(exact);
    if (e.name != exact) e.rawName = exact;
    e.size = dir ? 0 : static_cast<int64_t>(st.st_size);
    // A path that was dropped twice is sent once.
    if (std::find(out.begin(), out.end(), e) == out.end()) out.push_back(std::move(e));
  }
  return out;
}

QString droppedPath(const QUrl& url) {
  // A file on another host keeps Qt's form ("//host/path").
  if (!url.host().isEmpty() && url.host() != "localhost") return url.toLocalFile();
  // The fully encoded path is plain ASCII, so toLatin1() loses nothing, and decoding it gives the
  // name's exact bytes: "/a%FF.txt" keeps its byte 0xFF, which a decoding as UTF-8 would replace.
  const QByteArray bytes = QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1());
  return FileNames::fromBytes(bytes.toStdString());
}

// ---- The list's header ----

class FileListHeader : public QWidget {
 public:
  explicit FileListHeader(FileListView& list) : QWidget(&list), _list(list) { setObjectName("file-list-header"); }
  // The item under x: 0 name, 1 modified, 2 size; a divider is -1 - its number.
  int hit(int x) const {
    // Dividers come first and reach 3 pixels to each side. With name and modified both 115 wide, x
    // = 117 is the first divider (-1), 228 the second (-2), and 150 the modified column (1).
    const auto& c = _list._columns;
    if (std::abs(x - c.name) <= 3) return -1;
    if (std::abs(x - (c.name + c.modified)) <= 3) return -2;
    return x < c.name ? 0 : x < c.name + c.modified ? 1 : 2;
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setPen(lookOf(this).color(QPalette::Text));
    const auto& c = _list._columns;
    const SortBy keys[] = {SortBy::name, SortBy::modified, SortBy::size};
    const char* labels[] = {"Name", "Modified", "Size"};
    // The edges of the three cells. The last one runs to the header's end and not to the stored
    // width of the size column.
    const double xs[] = {0, c.name, c.name + c.modified, static_cast<double>(width())};
    for (int i = 0; i < 3; ++i) {
      QRectF r(xs[i] + 4, 0, xs[i + 1] - xs[i] - 8, height());
      QString label = common::translate(common::engineTranslate(_list._engine), labels[i]);
      if (_list._controller.sortBy() == keys[i]) label += _list._controller.sortAscending() ? " \u25B2" : " \u25BC";
      p.drawText(r, Qt::AlignVCenter | Qt::AlignLeft, p.fontMetrics().elidedText(label, Qt::ElideRight, int(r.width())));
      if (i < 2) p.fillRect(QRectF(xs[i + 1], 4, 1, height() - 8), QColor::fromRgba(0xC8B1AFAF));
    }
  }
  void mousePressEvent(QMouseEvent* e) override {
    // Remembers what was pressed: a negative value makes the moves drag that divider, any other
    // makes the release a possible sort.
    _drag = hit(int(e->position().x()));
    _lastX = e->position().x();
  }
  void mouseMoveEvent(QMouseEvent* e) override {
    if (_drag >= 0) return;
    auto& c = _list._columns;
    const double dx = e->position().x() - _lastX;
    // Each move works with the step since the last one, as drag() changes the widths it is given.
    _lastX = e->position().x();
    if (_drag == -1)
      c.drag(c.name, c.modified, dx);
    else
      c.drag(c.modified, c.size, dx);
    update();
    // The list draws its cells with the same widths, so it has to be repainted along with the
    // header.
    _list.viewport()->update();
  }
  void mouseReleaseEvent(QMouseEvent* e) override {
    const int item = hit(int(e->position().x()));
    // Sorts only when the press and the release fall on the same column, so a press dragged off a
    // title does nothing. The current sort column flips its direction; another one starts
    // ascending.
    if (_drag >= 0 && item == _drag) {
      const SortBy keys[] = {SortBy::name, SortBy::modified, SortBy::size};
      auto& ctl = _list._controller;
      const bool asc = ctl.sortBy() == keys[item] ? !ctl.sortAscending() : true;
      ctl.changeSortStyle(keys[item], asc);
    }
    // Back to a value that is not a divider, so later moves change no width.
    _drag = 0;
    update();
  }

 private:
  FileListView& _list;
  int _drag = 0;
  double _lastX = 0;
};

// ---- The file list ----

FileListView::FileListView(Engine& engine, FileController& controller, std::weak_ptr<FFI> ffi, QWidget* parent)
    : QAbstractScrollArea(parent),
      _engine(engine),
      _controller(controller),
      _ffi(std::move(ffi)),
      _listSearchBuffer(engine.scheduler().nowMs()) {
  setObjectName(controller.isLocal ? "local-file-list" : "remote-file-list");
  setFocusPolicy(Qt::StrongFocus);
  setFrameShape(QFrame::NoFrame);
  // The margin keeps a strip above the viewport free for the header, which is a child of the view
  // itself and so does not scroll with the rows.
  setViewportMargins(0, kFileHeaderHeight, 0, 0);
  setMouseTracking(true);
  _header = new FileListHeader(*this);
  new DelayedToolTip(engine.scheduler(), viewport(), [this](QPoint at) { return toolTipAt(at); });
  // Set further back than one interval, so the first press cannot count as the second half of a
  // double click.
  _lastClickTime = engine.scheduler().nowMs() - doubleClickInterval() - 1000;
  // A new listing changes the number of rows, so the scroll range is set anew; the header is
  // repainted for the sort arrow. A change of the selection, below, needs no more than a repaint.
  connect(&controller, &FileController::directoryChanged, this, [this] {
    relayout();
    _header->update();
  });
  connect(&controller.selectedItems(), &SelectedItems::changed, viewport(), [this] { viewport()->update(); });
  relayout();
}

void FileListView::log(const QString& line) const { _engine.log(line.toStdString()); }

void FileListView::setSearchText(const QString& text) {
  _searchText = text;
  // The filter changes how many rows there are, so the scroll range has to follow.
  relayout();
}

double FileListView::scrollOffset() const { return verticalScrollBar()->value(); }

// The range is what does not fit: 100 rows in a view ten rows high can scroll by 90 rows. A list
// that fits gets the range 0, which also brings the offset back to 0.
void FileListView::relayout() {
  const int total = static_cast<int>(rows().size()) * kFileRowHeight;
  verticalScrollBar()->setRange(0, std::max(0, total - viewport()->height()));
  verticalScrollBar()->setPageStep(viewport()->height());
  verticalScrollBar()->setSingleStep(kFileRowHeight);
  viewport()->update();
}

void FileListView::resizeEvent(QResizeEvent* e) {
  QAbstractScrollArea::resizeEvent(e);
  _header->setGeometry(0, 0, width(), kFileHeaderHeight);
  // The columns scale with the window's width and not with the view's own.
  if (QWidget* w = window()) _columns.adjust(w->width());
  relayout();
}

bool FileListView::viewportEvent(QEvent* e) { return QAbstractScrollArea::viewportEvent(e); }

void FileListView::changeEvent(QEvent* e) {
  QAbstractScrollArea::changeEvent(e);
  // The cached icons belong to the old style; the next paint fetches new ones.
  if (e->type() == QEvent::StyleChange) _icons.clear();
}

// Uses the same column edges as the painting, so the tip matches the cell under the pointer. The
// name is given in full, where the row shows it cut in the middle.
QString FileListView::toolTipAt(QPoint pos) const {
  const int i = rowAt(pos);
  if (i < 0) return {};
  const Entry e = rows()[static_cast<size_t>(i)];
  if (pos.x() < _columns.name) return e.name;
  if (pos.x() < _columns.name + _columns.modified) return modifiedText(e);
  return sizeText(e);
}

void FileListView::paintEvent(QPaintEvent*) {
  QPainter p(viewport());
  p.setRenderHint(QPainter::Antialiasing);
  const auto list = rows();
  const int offset = verticalScrollBar()->value();
  // The division rounds down, so a row cut by the top edge is included: at an offset of two and a
  // half rows, drawing starts with row 2 at half a row above the view. The loop ends at the first
  // row below the view.
  const int first = offset / kFileRowHeight;
  const int h = viewport()->height();
  const auto& selected = _controller.selectedItems();
  const QPalette look = lookOf(this);
  p.fillRect(viewport()->rect(), look.color(QPalette::Window));
  const QColor card = look.color(QPalette::AlternateBase);
  for (int i = first; i < static_cast<int>(list.size()) && i * kFileRowHeight - offset < h; ++i) {
    const Entry& e = list[static_cast<size_t>(i)];
    const QRectF row(0, i * kFileRowHeight - offset, viewport()->width(), kFileRowHeight);
    const bool isSelected = selected.contains(e);
    QPainterPath rounded;
    rounded.addRoundedRect(row.adjusted(0, 1, 0, -1), 5, 5);
    p.fillPath(rounded, isSelected ? QColor::fromRgba(kSelected) : card);
    // The outline marks the entry whose context menu is open, which need not be a selected one.
    if (_rightClicked && *_rightClicked == e) {
      p.setPen(QPen(QColor::fromRgba(kSelected), 1));
      p.drawPath(rounded);
    }
    const QColor nameColor = isSelected ? QColor(Qt::white) : look.color(QPalette::Text);
    QColor other = isSelected ? QColor(255, 255, 255, 178) : QColor::fromRgba(kGrey);
    const QStyle::StandardPixmap iconKind =
        e.isDrive() ? QStyle::SP_DriveHDIcon : e.isDirectory() ? QStyle::SP_DirIcon : QStyle::SP_FileIcon;
    _icons.of(this, iconKind).paint(&p, QRect(4, int(row.top()) + 7, 16, 16));
    QRectF nameCell(24, row.top(), _columns.name - 26, kFileRowHeight);
    p.setPen(nameColor);
    p.drawText(nameCell, Qt::AlignVCenter | Qt::AlignLeft,
               // Cut in the middle: the name's start and its extension show.
               p.fontMetrics().elidedText(common::nonBreaking(singleLine(e.name)), Qt::ElideMiddle, int(nameCell.width())));
    QFont small = p.font();
    small.setPixelSize(12);
    p.setFont(small);
    p.setPen(other);
    QRectF modifiedCell(_columns.name + 2, row.top(), _columns.modified - 2, kFileRowHeight);
    p.drawText(modifiedCell, Qt::AlignVCenter | Qt::AlignLeft,
               p.fontMetrics().elidedText(modifiedText(e), Qt::ElideRight, int(modifiedCell.width())));
    small.setPixelSize(10);
    p.setFont(small);
    QRectF sizeCell(_columns.name + _columns.modified + 4, row.top(), row.width(), kFileRowHeight);
    p.drawText(sizeCell, Qt::AlignVCenter | Qt::AlignLeft, sizeText(e));
    // The small fonts of the last two cells would otherwise carry over to the next row's name,
    // which is drawn and measured with the painter's font.
    p.setFont(font());
  }
}

int FileListView::rowAt(QPoint pos) const {
  // The scroll offset is added to turn the view position into a list position. A point below the
  // last row gives -1, and so does an empty list.
  const int i = (pos.y() + verticalScrollBar()->value()) / kFileRowHeight;
  return i >= 0 && i < static_cast<int>(rows().size()) ? i : -1;
}

void FileListView::enterEvent(QEnterEvent* e) {
  // The pane under the pointer takes the keyboard, so typing and the arrow keys act on the list
  // the user points at.
  setFocus(Qt::MouseFocusReason);
  QAbstractScrollArea::enterEvent(e);
}

int64_t FileListView::doubleClickInterval() const {
  // The core's time; 0 or less (unknown) means the platform's default.
  int64_t interval = 0;
  try {
    interval = _engine.platformFFI().ffiBind().getDoubleClickTime();
  } catch (const std::exception&) {
  }
  return interval > 0 ? interval : QGuiApplication::styleHints()->mouseDoubleClickInterval();
}

// Each press restarts the clock, but only a second press on an equal entry can be a double click.
// Press A, then B 100 ms later: B is merely remembered. B again after another 200 ms counts as
// double if the interval is longer than that.
bool FileListView::checkDoubleClick(const Entry& entry) {
  const int64_t now = _engine.scheduler().nowMs();
  const int64_t elapsed = now - _lastClickTime;
  _lastClickTime = now;
  if (_lastClickEntry && *_lastClickEntry == entry) return elapsed < doubleClickInterval();
  _lastClickEntry = entry;
  return false;
}

void FileListView::pressRow(int index, Qt::KeyboardModifiers modifiers) {
  const auto list = rows();
  if (index < 0 || index >= static_cast<int>(list.size())) return;
  setFocus(Qt::MouseFocusReason);
  // Copied, so that it stays valid when openDirectory() replaces the listing.
  const Entry entry = list[static_cast<size_t>(index)];
  if (checkDoubleClick(entry)) {
    // A file cannot be opened as a folder: the controller logs that and
    // keeps the listing.
    _controller.openDirectory(entry.path);
    _controller.selectedItems().clear();
    return;
  }
  applyClick(_controller.selectedItems(), list, entry, clickModifierOf(modifiers));
  viewport()->update();
}

void FileListView::mousePressEvent(QMouseEvent* e) {
  const int i = rowAt(e->position().toPoint());
  if (e->button() == Qt::LeftButton) {
    pressRow(i, e->modifiers());
  } else if (e->button() == Qt::RightButton) {
    // The menu opens on release but at the place of the press, so the position is kept until then.
    _rightPressAt = e->globalPosition().toPoint();
  }
}

// The window system delivers a double click's second press as a double
// click; the row's own click clock decides what it means, as for a press.
void FileListView::mouseDoubleClickEvent(QMouseEvent* e) {
  if (e->button() == Qt::LeftButton) pressRow(rowAt(e->position().toPoint()), e->modifiers());
}

void FileListView::mouseReleaseEvent(QMouseEvent* e) {
  if (e->button() != Qt::RightButton) return;
  const int i = rowAt(e->position().toPoint());
  if (i < 0) return;
  // The row under the release decides which entry the menu is for.
  openContextMenu(rows()[static_cast<size_t>(i)], _rightPressAt);
}

void FileListView::openContextMenu(const Entry& entry, QPoint globalPos) {
  auto ffi = _ffi.lock();
  if (!ffi || entry.isDrive()) return;
  // Starts as "too old", so a version that cannot be compared gives no menu, as does a peer below
  // the version named here.
  int64_t cmp = -1;
  try {
    auto& bind = _engine.platformFFI().ffiBind();
    cmp = common::versionCmp([&bind](const QString& v) { return bind.versionToNumber(v.toStdString()); },
                             ffi->ffiModel->pi.version, "1.3.0");
  } catch (const std::exception&) {
  }
  if (cmp < 0) return;
  QWidget* overlay = window();
  if (!overlay) return;
  // Marks the row for paintEvent(). The mark is taken away by the callback given to showMenu(),
  // which tests the view first because the menu may outlast it.
  _rightClicked = entry;
  viewport()->update();
  FileController* c = &_controller;
  std::vector<MenuEntry> entries{MenuEntry::button(common::translate(common::engineTranslate(_engine), "Rename"),
                                                   [c, entry] { c->renameAction(entry, c->isLocal); })};
  QPointer<FileListView> self = this;
  MenuConfig config;
  config.height = 20;
  showMenu(overlay, _engine.scheduler(), std::move(entries), overlay->mapFromGlobal(globalPos), config, [self] {
    if (!self) return;
    self->_rightClicked.reset();
    self->viewport()->update();
  });
}

void FileListView::moveSelectionByKey(int delta, bool extend) {
  const auto list = rows();
  auto result = navigateSelection(list, _controller.selectedItems().items(), delta, extend);
  if (result.empty()) return;
  // The last entry of the result is the moving end. Its row is looked up before the vector is
  // moved into the selection, after which result can no longer be read.
  const int i = indexIn(list, result.back());
  _controller.selectedItems().replace(std::move(result));
  verticalScrollBar()->setValue(int(scrollToShow(i, scrollOffset(), viewport()->height())));
}

// Does nothing unless exactly one entry is selected and its type is below 4. The path is copied
// first, as items refers to the live selection, which is cleared below.
void FileListView::openSelectedDirectory() {
  const auto& items = _controller.selectedItems().items();
  if (items.size() != 1 || items[0].entryType >= 4) return;
  const QString path = items[0].path;
  _controller.openDirectory(path);
  _controller.selectedItems().clear();
}

void FileListView::jumpToEntry(const Entry& entry) {
  const auto& all = _controller.directory().entries;
  const int i = indexIn(all, entry);
  if (i < 0) return;
  _controller.selectedItems().clear();
  // Puts the entry at the top of the view; near the end of the list the clamp stops at the last
  // scroll position, and the entry shows further down.
  verticalScrollBar()->setValue(std::clamp(kFileRowHeight * i, 0, verticalScrollBar()->maximum()));
  _controller.selectedItems().add(entry);
  log("focused on " + entry.name);
}

// Matches the start of a name. Only the name is lower-cased here, so the text has to come in lower
// case.
void FileListView::search(const QString& text, bool next) {
  const auto& all = _controller.directory().entries;
  auto matches = [&](const Entry& e) { return e.name.toLower().startsWith(text); };
  if (!next) {
    log("searching for " + text);
    _controller.selectedItems().clear();
    auto it = std::find_if(all.begin(), all.end(), matches);
    if (it != all.end()) jumpToEntry(*it);
    return;
  }
  log("searching next for " + text);
  const auto& selected = _controller.selectedItems().items();
  size_t start = 0;
  // Goes on behind the selected entry and wraps once. With a1, b, a2 and a1 selected, "a" starts
  // at 1 and finds a2; the next time it starts at 3, the end, finds nothing and begins again at
  // a1.
  if (!selected.empty()) {
    const int at = indexIn(all, selected.front());
    // The selected entry is no longer in the folder, so there is no place to go on from.
    if (at < 0) return;
    start = static_cast<size_t>(at) + 1;
  }
  auto it = std::find_if(all.begin() + static_cast<std::ptrdiff_t>(std::min(start, all.size())), all.end(), matches);
  if (it == all.end()) {
    log("restart search from head");
    it = std::find_if(all.begin(), all.end(), matches);
    if (it == all.end()) {
      _controller.selectedItems().clear();
      return;
    }
  }
  jumpToEntry(*it);
}

void FileListView::typeAhead(const QString& text) {
  // The buffer decides by text and time whether this key lengthens the search or asks for the next
  // match; the search uses the buffer's text and not the single key.
  const auto action = _listSearchBuffer.input(text, _engine.scheduler().nowMs());
  search(_listSearchBuffer.buffer(), action == common::ListSearchAction::next);
}

void FileListView::keyPressEvent(QKeyEvent* e) {
  const auto mods = e->modifiers() & ~Qt::KeypadModifier;  // arrows carry it on macOS
  const bool shift = mods & Qt::ShiftModifier;
  // Shift is left out on purpose: capitals must still reach the search, and Shift with a moving
  // key extends the selection.
  const bool plain = !(mods & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier));
  const QString text = e->text();
  // Keys such as Return carry a control character as their text (13 for Return). Without this test
  // they would be typed into the search and not reach the switch below.
  const bool control = text.size() == 1 && (text[0].unicode() <= 31 || (text[0].unicode() >= 127 && text[0].unicode() <= 159));
  if (!text.isEmpty() && !control && plain) {
    typeAhead(text);
    return e->accept();
  }
  if (!plain) return QAbstractScrollArea::keyPressEvent(e);
  // The count is of the whole folder, which is at least the number of listed rows, so Home and End
  // overshoot and are clamped: with 20 entries and 5 listed, End from row 3 aims at 23 and lands
  // on row 4.
  const int n = static_cast<int>(_controller.directory().entries.size());
  const auto list = rows();
  const auto& sel = _controller.selectedItems().items();
  const double h = viewport()->height();
  switch (e->key()) {
    case Qt::Key_Up: moveSelectionByKey(-1, shift); break;
    case Qt::Key_Down: moveSelectionByKey(1, shift); break;
    // Taken without any effect, as the base class would otherwise use them to scroll.
    case Qt::Key_Left:
    case Qt::Key_Right:
      if (shift) return QAbstractScrollArea::keyPressEvent(e);
      break;
    case Qt::Key_PageUp: moveSelectionByKey(pageDelta(list, sel, scrollOffset(), h, false), shift); break;
    case Qt::Key_PageDown: moveSelectionByKey(pageDelta(list, sel, scrollOffset(), h, true), shift); break;
    case Qt::Key_Home: moveSelectionByKey(-n, shift); break;
    case Qt::Key_End: moveSelectionByKey(n, shift); break;
    case Qt::Key_Return:
    case Qt::Key_Enter:
      if (shift) return QAbstractScrollArea::keyPressEvent(e);
      openSelectedDirectory();
      break;
    default: return QAbstractScrollArea::keyPressEvent(e);
  }
  e->accept();
}

// ---- A pane ----

FileManagerView::FileManagerView(Engine& engine, FileController& controller, std::weak_ptr<FFI> ffi, QWidget* parent)
    : QWidget(parent), _engine(engine), _controller(controller), _ffi(std::move(ffi)) {
  // The same class serves both sides; this flag chooses the names, the labels and the end of the
  // action row where the transfer button stands.
  const bool local = controller.isLocal;
  setObjectName(local ? "local-pane" : "remote-pane");
  auto* col = new QVBoxLayout(this);
  col->setContentsMargins(8, 8, 8, 8);

  // The side header: the platform's box, then the side's name.
  auto* head = new QHBoxLayout;
  _platform = new QLabel;
  _platform->setObjectName("platform-box");
  _platform->setFixedSize(50, 50);
  _platform->setAlignment(Qt::AlignCenter);
  _platform->setStyleSheet(kPlatformBoxStyle);
  head->addWidget(_platform);
  auto* side = new QLabel(translated(local ? "Local Computer" : "Remote Computer"));
  side->setObjectName("side-title");
  head->addWidget(side);
  head->addStretch();
  col->addLayout(head);
  // The callbacks below hold the session weakly, so a late answer does not keep it alive.
  std::weak_ptr<FFI> weak = _ffi;
  QPointer<QLabel> box = _platform;
  // The remote side shows the platform of the session's peer, the one its
  // paths follow; the core's answer stands in until the peer's is known.
  auto peerPlatform = [weak, local]() -> QString {
    auto f = weak.lock();
    return !local && f && f->ffiModel ? f->ffiModel->pi.platform : QString();
  };
  if (auto f = weak.lock()) {
    try {
      engine.platformFFI().ffiBind().sessionGetPlatform(f->sessionId, !local).then([box, peerPlatform](const auto& fut) {
        if (!box || fut.hasError() || fut.value().empty()) return;
        // Asked again when the answer arrives, since the peer's platform may have become known in
        // the meantime and goes before the core's answer.
        const QString peer = peerPlatform();
        showPlatformName(box, peer.isEmpty() ? QString::fromStdString(fut.value()) : peer);
      });
    } catch (const std::exception&) {
    }
  }
  auto showPeerPlatform = [box, peerPlatform] {
    if (const QString p = peerPlatform(); box && !p.isEmpty()) showPlatformName(box, p);
  };
  showPeerPlatform();
  connect(&controller, &FileController::optionsChanged, _platform, showPeerPlatform);
  connect(&controller, &FileController::directoryChanged, _platform, showPeerPlatform);

  // Navigation: Back, Parent, the path bar, Search / Clear, Refresh.
  auto* nav = new QHBoxLayout;
  nav->addWidget(button("back", translated("Back"), arrowIcon(this, 2), [this] {
    // The selected entries belong to the folder being left, so they are dropped before the move;
    // Delete or Send would otherwise still act on them.
    _controller.selectedItems().clear();
    _controller.goBack();
  }));
  nav->addWidget(button("parent", translated("Parent directory"), arrowIcon(this, 3), [this] {
    _controller.selectedItems().clear();
    _controller.goToParentDirectory();
  }));
  // The path bar: the breadcrumb strip with the drive menu's button, or
  // the field of the path and search modes. A press on its free part
  // switches between the breadcrumb and the path field.
  _bar = new QStackedWidget;
  _bar->setObjectName("path-bar");
  _bar->setFixedHeight(30);
  _breadRow = new QWidget;
  _breadRow->setObjectName("breadcrumb-row");
  auto* breadLayout = new QHBoxLayout(_breadRow);
  breadLayout->setContentsMargins(0, 0, 0, 0);
  breadLayout->setSpacing(0);
  _crumbScroll = new QScrollArea;
  _crumbScroll->setObjectName("breadcrumb-strip");
  _crumbScroll->setFrameShape(QFrame::NoFrame);
  _crumbScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  _crumbScroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  _crumbScroll->setWidgetResizable(true);
  _crumbScroll->viewport()->setAutoFillBackground(false);
  _crumbs = new QWidget;
  _crumbs->setAutoFillBackground(false);
  _crumbRow = new QHBoxLayout(_crumbs);
  _crumbRow->setContentsMargins(0, 0, 0, 0);
  // Makes the inner widget as wide as its crumbs need. A long path then scrolls in the strip and
  // is not squeezed into it.
  _crumbRow->setSizeConstraint(QLayout::SetMinAndMaxSize);
  _crumbScroll->setWidget(_crumbs);
  _crumbScroll->viewport()->installEventFilter(this);
  breadLayout->addWidget(_crumbScroll, 1);
  _driveButton = new QToolButton;
  _driveButton->setObjectName("drive-menu-button");
  _driveButton->setArrowType(Qt::DownArrow);
  _driveButton->setIconSize(QSize(20, 20));
  _driveButton->setFixedSize(27, 27);
  _driveButton->setAutoRaise(true);
  connect(_driveButton, &QToolButton::clicked, this, [this] { openDriveMenu(); });
  breadLayout->addWidget(_driveButton);
  _location = new QLineEdit;
  _location->setObjectName("location-field");
  _location->setFrame(false);
  _prefix = _location->addAction(QIcon(), QLineEdit::LeadingPosition);
  _location->installEventFilter(this);
  _fieldRow = new QWidget;
  auto* fieldLayout = new QHBoxLayout(_fieldRow);
  fieldLayout->setContentsMargins(0, 0, 24, 0);  // the bar's free part
  fieldLayout->addWidget(_location);
  _bar->addWidget(_breadRow);
  _bar->addWidget(_fieldRow);
  // The bar, the crumbs, the field's row and the strip's viewport are all watched, because a press
  // on free space arrives at whichever of them lies under the pointer.
  _bar->installEventFilter(this);
  _crumbs->installEventFilter(this);
  _fieldRow->installEventFilter(this);
  nav->addWidget(_bar, 1);
  // textEdited comes from typing only, so the text put in by setLocationStatus() does not filter.
  // The search mode filters at each key; a typed path waits for Return.
  connect(_location, &QLineEdit::textEdited, this, [this](const QString& t) {
    if (_status == LocationStatus::fileSearchBar) onSearchText(t);
  });
  connect(_location, &QLineEdit::returnPressed, this, [this] {
    // The field shows the folder's bytes that are not UTF-8 as U+FFFD: an
    // unedited path opens the folder itself.
    const QString path = _controller.directory().path;
    const QString text = _location->text();
    _controller.openDirectory(text == FileNames::shown(path) ? path : text);
  });
  _searchButton = button("search", translated("Search"), style()->standardIcon(QStyle::SP_FileDialogContentsView),
                         [this] { setLocationStatus(LocationStatus::fileSearchBar); });
  _clearButton = button("clear", translated("Clear"), style()->standardIcon(QStyle::SP_DialogCloseButton), [this] {
    onSearchText("");
    setLocationStatus(LocationStatus::bread);
  });
  // Made without an action, so it is not connected to anything; rebuild() shows it in the path
  // mode where the other modes have Search or Clear.
  _inertClose = button("inert-close", "", style()->standardIcon(QStyle::SP_DialogCloseButton), {});
  nav->addWidget(_searchButton);
  nav->addWidget(_clearButton);
  nav->addWidget(_inertClose);
  nav->addWidget(button("refresh", translated("Refresh File"), style()->standardIcon(QStyle::SP_BrowserReload),
                        [this] { _controller.refresh(); }));
  col->addLayout(nav);

  // Actions: Home, Create Folder, Delete, More and the transfer button on
  // the side that faces the other pane.
  auto* actions = new QHBoxLayout;
  _transfer = new QPushButton(local ? translated("Send") + "  \u2192" : "\u2190  " + translated("Receive"));
  _transfer->setObjectName("transfer-button");
  connect(_transfer, &QPushButton::clicked, this, [this] { sendSelection(); });
  auto* home = button("home", translated("Home"), style()->standardIcon(QStyle::SP_DirHomeIcon),
                      [this] { _controller.goToHomeDirectory(); });
  auto* create = button("create-folder", translated("Create Folder"), style()->standardIcon(QStyle::SP_FileDialogNewFolder),
                        [this] { showCreateFolderDialog(); });
  _delete = button("delete", translated("Delete"), style()->standardIcon(QStyle::SP_TrashIcon), [this] { deleteSelection(); });
  auto* more = button("more", translated("More"), glyphIcon(this, moreGlyph()), [this] {
    QWidget* overlay = window();
    // Read anew each time the menu opens, so the switch starts from the option's present value.
    auto hidden = std::make_shared<bool>(_controller.options().showHidden);
    FileController* c = &_controller;
    std::vector<MenuEntry> entries{
        MenuEntry::switchSync(translated("Show Hidden Files"), hidden, [c](bool) { c->toggleShowHidden(); }),
        MenuEntry::button(translated("Select All"), [c] { c->selectedItems().selectAll(c->directory().entries); }),
        MenuEntry::button(translated("Unselect All"), [c] { c->selectedItems().clear(); }),
    };
    entries[0].dismissOnClicked = true;
    showMenu(overlay, _engine.scheduler(), std::move(entries), overlay->mapFromGlobal(QCursor::pos()));
  });
  if (!local) actions->addWidget(_transfer);
  if (!local) actions->addStretch();
  for (QWidget* w : {home, create, _delete, more}) actions->addWidget(w);
  if (local) actions->addStretch();
  if (local) actions->addWidget(_transfer);
  col->addLayout(actions);

  _list = new FileListView(engine, controller, _ffi, this);
  col->addWidget(_list, 1);

  // The new crumbs must exist before the scroll is planned; the scroll itself comes later and
  // works with their final width.
  connect(&controller, &FileController::directoryChanged, this, [this] {
    rebuildBreadcrumb();
    breadCrumbScrollToEnd();
  });
  // The selection decides whether Delete and the transfer button work, so both follow each change
  // of it.
  connect(&controller.selectedItems(), &SelectedItems::changed, this, [this] { rebuild(); });
  rebuildBreadcrumb();
  rebuild();
}

QString FileManagerView::translated(const QString& key) const { return common::translate(common::engineTranslate(_engine), key); }

namespace {
// The icon as given, and disabled the same picture faded: the style's own
// disabled picture is lightened, which on a dark background stands out
// more than the enabled one.
QIcon fadedWhenDisabled(const QIcon& icon) {
  QIcon out;
  // One picture per size the views may ask for. A size the icon cannot give is skipped, and if
  // none came out the icon is returned unchanged.
  for (int side : {16, 20, 24, 32}) {
    const QPixmap normal = icon.pixmap(QSize(side, side), QIcon::Normal);
    if (normal.isNull()) continue;
    QPixmap faded(normal.size());
    // Set before painting: on a screen with a ratio of 2 a picture of side 16 has 32 real pixels,
    // and without the ratio the copy would be drawn at half its size.
    faded.setDevicePixelRatio(normal.devicePixelRatio());
    faded.fill(Qt::transparent);
    QPainter p(&faded);
    p.setOpacity(0.35);
    p.drawPixmap(0, 0, normal);
    p.end();
    out.addPixmap(normal, QIcon::Normal);
    out.addPixmap(faded, QIcon::Disabled);
  }
  return out.isNull() ? icon : out;
}
}  // namespace

QWidget* FileManagerView::button(const char* name, const QString& tooltip, QIcon icon, std::function<void()> action) {
  auto* b = new QToolButton;
  b->setObjectName(name);
  b->setIcon(fadedWhenDisabled(icon));
  b->setToolTip(tooltip);
  b->setAutoRaise(true);
  // Without an action the button is not connected at all. The name becomes the object name, by
  // which applyLook() later finds the "more" button.
  if (action) connect(b, &QToolButton::clicked, b, [action] { action(); });
  return b;
}

void FileManagerView::setLocationStatus(LocationStatus s) {
  // Set before the page is switched. Hiding the field can take its focus, and the focus-out case
  // in eventFilter() reads _status: with the new state in place it does not switch a second time.
  _status = s;
  _bar->setCurrentIndex(s == LocationStatus::bread ? 0 : 1);
  // The search field comes back with the last search text, the path field with the current folder.
  _location->setText(s == LocationStatus::fileSearchBar ? _searchText : FileNames::shown(_controller.directory().path));
  _location->setCursorPosition(static_cast<int>(_location->text().size()));
  _prefix->setIcon(style()->standardIcon(s == LocationStatus::fileSearchBar ? QStyle::SP_FileDialogContentsView
                                                                           : QStyle::SP_DirIcon));
  rebuild();
  if (s == LocationStatus::bread) return;
  // The field takes the focus after the current frame.
  QPointer<QLineEdit> field = _location;
  QPointer<FileManagerView> self = this;
  // The state is compared again when the turn comes, so a field that was closed in the meantime
  // does not take the focus.
  _engine.scheduler().after(0, [self, field, s] {
    if (self && field && self->_status == s) field->setFocus(Qt::OtherFocusReason);
  });
}

void FileManagerView::applyLook() {
  const QPalette look = lookOf(this);
  const QString text = look.color(QPalette::Text).name(QColor::HexArgb);
  // The three selectors reach the strip, its viewport and the widget with the crumbs, so the bar's
  // background shows through all of them.
  _crumbScroll->setStyleSheet(QString("QScrollArea, QScrollArea > QWidget, QScrollArea > QWidget > QWidget"
                                      " { background: transparent; }"
                                      " QToolButton, QLabel { color: %1; }")
                                  .arg(text));
  // The More glyph is a picture in the text colour: drawn again for the theme.
  if (auto* more = findChild<QToolButton*>("more")) more->setIcon(fadedWhenDisabled(glyphIcon(this, moreGlyph())));
}

void FileManagerView::changeEvent(QEvent* e) {
  QWidget::changeEvent(e);
  // The window's theme arrives as a new style sheet.
  if (e->type() == QEvent::StyleChange && !_inLook) {
    _inLook = true;
    applyLook();
    _inLook = false;
  }
}

void FileManagerView::toggleLocation() {
  setLocationStatus(_status == LocationStatus::bread ? LocationStatus::pathLocation : LocationStatus::bread);
}

// Four cases in order: the field's focus, keys on a crumb, the wheel over the strip, and presses
// on free parts of the bar. Anything else goes to the base class.
bool FileManagerView::eventFilter(QObject* watched, QEvent* event) {
  if (watched == _location && (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut)) {
    _engine.log("focus changed on local");
    // Leaving the path field brings back the breadcrumb, while the search field stays open so its
    // filter remains in sight. The event is passed on, since the field needs it for its own state.
    if (event->type() == QEvent::FocusOut && _status == LocationStatus::pathLocation)
      setLocationStatus(LocationStatus::bread);
    return false;
  }
  if (event->type() == QEvent::KeyPress && watched->parent() == _crumbs) {
    auto* crumb = qobject_cast<QToolButton*>(watched);
    const auto* key = static_cast<QKeyEvent*>(event);
    // Only plain keys are taken, so combinations with a modifier keep their usual meaning.
    if (crumb && key->modifiers() == Qt::NoModifier && crumbKey(crumb, key->key())) return true;
  }
  if (watched == _crumbScroll->viewport() && event->type() == QEvent::Wheel) {
    // The strip moves sideways by a quarter of the vertical scroll.
    auto* wheel = static_cast<QWheelEvent*>(event);
    // Trackpads report pixels, wheels report angles. One wheel notch of 120 upwards moves the
    // strip 30 to the left.
    const int dy = wheel->pixelDelta().isNull() ? wheel->angleDelta().y() : wheel->pixelDelta().y();
    QScrollBar* bar = _crumbScroll->horizontalScrollBar();
    bar->setValue(bar->value() - dy / 4);
    return true;
  }
  // A press that no control of the bar took reaches the bar's own widgets.
  if ((watched == _bar || watched == _crumbs || watched == _fieldRow || watched == _crumbScroll->viewport()) &&
      event->type() == QEvent::MouseButtonPress) {
    toggleLocation();
    return true;
  }
  return QWidget::eventFilter(watched, event);
}

void FileManagerView::breadCrumbScrollToEnd() {
  QPointer<FileManagerView> self = this;
  _engine.scheduler().after(kScrollToEndDelayMs, [self] {
    if (!self || !self->_crumbScroll->isVisible()) return;
    // The maximum is read after the delay, because new crumbs get their width only when the layout
    // has run.
    QScrollBar* bar = self->_crumbScroll->horizontalScrollBar();
    auto* glide = new QPropertyAnimation(bar, "value", bar);
    glide->setDuration(200);
    // Fast at first, easing into the end.
    QEasingCurve curve(QEasingCurve::BezierSpline);
    curve.addCubicBezierSegment(QPointF(0.18, 1.0), QPointF(0.04, 1.0), QPointF(1.0, 1.0));
    glide->setEasingCurve(curve);
    glide->setStartValue(bar->value());
    glide->setEndValue(bar->maximum());
    glide->start(QAbstractAnimation::DeleteWhenStopped);
  });
}

// Runs as a coroutine that the button starts and does not wait for. Only a Windows side needs the
// wait for its drives; on other systems the menu opens at once with the root alone.
QCoro::Task<> FileManagerView::openDriveMenu() {
  QPointer<FileManagerView> self = this;
  // Copied, as it is still read after the wait, when the pane may be gone.
  const DirectoryOptions options = _controller.options();
  const bool local = _controller.isLocal;
  common::CoreTranslate tr = common::engineTranslate(_engine);
  std::vector<Entry> drives;
  if (options.isWindows) {
    auto ffi = _ffi.lock();
    if (!ffi) co_return;
    QString loading;
    if (!local) loading = ffi->dialogManager().showLoading(tr, "Waiting");
    auto listing = co_await ffi->fileModel->fileFetcher.fetchDirectory("/", local, options.showHidden);
    // Dismissed before the test for the pane: the session is held here across the wait, so the
    // dialog can be closed even if the pane has gone.
    if (!loading.isEmpty()) ffi->dialogManager().dismissByTag(loading);
    if (!self) co_return;
    if (listing)
      drives = listing->entries;
    else
      _engine.log(("buildBread fetchDirectory err=" + listing.error()).toStdString());
  }
  QWidget* overlay = window();
  if (!overlay) co_return;
  FileController* c = &_controller;
  std::vector<MenuEntry> entries{
      MenuEntry::button(options.isWindows ? common::translate(tr, "This PC") : QString("/"),
                        [c] { c->openDirectory("/"); }),
      MenuEntry::divider()};
  if (options.isWindows) entries.front().icon = style()->standardIcon(QStyle::SP_ComputerIcon);
  for (const auto& d : drives) {
    const QString name = d.name;
    // The drive's name gets a backslash, so "C:" opens "C:\", the root of the drive.
    entries.push_back(MenuEntry::button(name, [c, name] { c->openDirectory(name + "\\"); }));
    entries.back().icon = style()->standardIcon(QStyle::SP_DriveHDIcon);
  }
  if (!drives.empty()) entries.push_back(MenuEntry::divider());
  MenuConfig config;
  config.height = 20;
  config.dividerHeight = 3;
  config.boxWidth = _breadRow->width();
  config.commonColor = kPaneAccent;
  const QPoint under = _breadRow->mapTo(overlay, QPoint(0, _breadRow->height() + 1));
  showMenu(overlay, _engine.scheduler(), std::move(entries), under, config);
}

void FileManagerView::onSearchText(const QString& text) {
  // Cleared first, since the new filter may hide selected entries, and Delete or Send would then
  // act on rows the user no longer sees.
  _controller.selectedItems().clear();
  _searchText = text;
  _list->setSearchText(text);
}

// On Windows the path "/" stands for the list of drives and shows as the single crumb "This PC";
// splitting it would give no name to show.
QStringList FileManagerView::breadcrumb() const {
  const auto& o = _controller.options();
  const QString path = _controller.directory().path;
  if (o.isWindows && path == "/") return {"This PC"};
  return PathUtil::split(path, o.isWindows);
}

void FileManagerView::openBreadcrumb(int index) {
  const auto& o = _controller.options();
  const QStringList parts = breadcrumb();
  if (o.isWindows && _controller.directory().path == "/") {
    _controller.openDirectory("/");
    return;
  }
  QString path;
  // Joins the parts from the first up to the one clicked, so in a path of three parts the index 1
  // opens the folder made of the first two.
  for (int i = 0; i <= index && i < parts.size(); ++i) path = PathUtil::join(path, parts[i], o.isWindows);
  _controller.openDirectory(path);
}

// The breadcrumb bar is one Tab stop: only one crumb takes the focus by
// Tab (the folder shown, at first), and Left, Right, Home and End move it
// along the bar.
std::vector<QToolButton*> FileManagerView::crumbButtons() const {
  std::vector<QToolButton*> out;
  // The row also holds the separator labels and the stretch at its end; the cast gives null for
  // both, so only the crumbs are returned.
  for (int i = 0; i < _crumbRow->count(); ++i)
    if (auto* b = qobject_cast<QToolButton*>(_crumbRow->itemAt(i)->widget())) out.push_back(b);
  return out;
}

void FileManagerView::setCrumbStop(QToolButton* stop) {
  // Passing nullptr takes the focus by Tab from every crumb, which is what an empty bar comes down
  // to.
  for (QToolButton* b : crumbButtons()) b->setFocusPolicy(b == stop ? Qt::TabFocus : Qt::NoFocus);
}

// Returns true for a key it took, even at an end where the focus stays in place; the tool button
// would otherwise use the arrow keys to move the focus itself. A widget that is not a crumb gives
// false.
bool FileManagerView::crumbKey(QToolButton* crumb, int key) {
  const auto crumbs = crumbButtons();
  const auto at = std::find(crumbs.begin(), crumbs.end(), crumb);
  if (at == crumbs.end()) return false;
  const int i = static_cast<int>(at - crumbs.begin());
  const int last = static_cast<int>(crumbs.size()) - 1;
  int to = i;
  switch (key) {
    case Qt::Key_Left: to = std::max(i - 1, 0); break;
    case Qt::Key_Right: to = std::min(i + 1, last); break;
    case Qt::Key_Home: to = 0; break;
    case Qt::Key_End: to = last; break;
    default: return false;
  }
  QToolButton* next = crumbs[static_cast<size_t>(to)];
  setCrumbStop(next);
  next->setFocus(Qt::OtherFocusReason);
  _crumbScroll->ensureWidgetVisible(next, 0, 0);
  return true;
}

void FileManagerView::rebuildBreadcrumb() {
  // A crumb that had the focus goes: the new bar's stop takes it.
  QWidget* focus = QApplication::focusWidget();
  // Has to be asked before the crumbs are deleted, since the focus goes with them.
  const bool hadFocus = focus && _crumbs->isAncestorOf(focus);
  // takeAt() hands over the item but not its widget, so both are deleted here. The stretch has no
  // widget, and deleting null does nothing.
  while (QLayoutItem* item = _crumbRow->takeAt(0)) {
    delete item->widget();
    delete item;
  }
  const QStringList parts = breadcrumb();
  const bool thisPc = _controller.options().isWindows && _controller.directory().path == "/";
  for (int i = 0; i < parts.size(); ++i) {
    if (i > 0) _crumbRow->addWidget(new QLabel("\u203A"));
    auto* b = new QToolButton;
    // Only the fixed text "This PC" is translated; a folder that happens to be named like a
    // translation key must keep its name.
    b->setText(thisPc ? translated(parts[i]) : FileNames::shown(parts[i]));
    if (thisPc) {
      b->setIcon(style()->standardIcon(QStyle::SP_ComputerIcon));
      b->setIconSize(QSize(20, 20));
      b->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    }
    b->setAutoRaise(true);
    b->setObjectName("crumb");
    connect(b, &QToolButton::clicked, this, [this, i] { openBreadcrumb(i); });
    b->installEventFilter(this);
    _crumbRow->addWidget(b);
  }
  _crumbRow->addStretch();
  const auto crumbs = crumbButtons();
  // The last crumb is the folder shown, which makes it the place where Tab enters the bar.
  QToolButton* stop = crumbs.empty() ? nullptr : crumbs.back();
  setCrumbStop(stop);
  if (hadFocus && stop) stop->setFocus(Qt::OtherFocusReason);
  applyLook();
  // An open path field follows the new folder. In the search mode the text belongs to the filter
  // and is left alone.
  if (_status == LocationStatus::pathLocation) _location->setText(FileNames::shown(_controller.directory().path));
}

// Sets what depends on the bar's mode and on the selection. Exactly one of the three buttons
// beside the bar is visible in each mode.
void FileManagerView::rebuild() {
  _searchButton->setVisible(_status == LocationStatus::bread);
  _clearButton->setVisible(_status == LocationStatus::fileSearchBar);
  _inertClose->setVisible(_status == LocationStatus::pathLocation);
  const auto& sel = _controller.selectedItems();
  _delete->setEnabled(sel.valid());
  _transfer->setEnabled(sel.valid());
  // The colours follow whether anything is selected, while the enabled state above follows
  // valid().
  const bool dimmed = sel.items().empty();
  _transfer->setStyleSheet(QString("QPushButton { background: %1; color: %2; border-radius: 4px; padding: 4px 12px }")
                               .arg(dimmed ? "rgba(0, 113, 255, 170)" : "#0071ff", dimmed ? "#efeff2" : "white"));
}

void FileManagerView::sendSelection() {
  // The target folder is read from the other side at this moment. The selection is cleared
  // afterwards, so a second press does not send the same files again.
  auto& sel = _controller.selectedItems();
  if (!sel.valid()) return;
  _controller.sendFiles(sel.items(), sel.isLocal, _controller.otherSideData());
  sel.clear();
}

QCoro::Task<> FileManagerView::deleteSelection() {
  auto& sel = _controller.selectedItems();
  if (!sel.valid()) co_return;
  // The wait can last as long as the confirmation does, and the pane may close meanwhile. After it
  // the selection is reached through self and not through the reference taken above.
  QPointer<FileManagerView> self = this;
  co_await _controller.removeAction(sel.items(), sel.isLocal);
  if (self) self->_controller.selectedItems().clear();
}

void FileManagerView::showCreateFolderDialog() {
  auto ffi = _ffi.lock();
  if (!ffi) return;
  common::CoreTranslate tr = common::engineTranslate(_engine);
  FileController* c = &_controller;
  ffi->dialogManager().show([tr, c](common::DialogClose close) -> QWidget* {
    const common::NameColumn column =
        common::nameColumn(new QLabel(common::translate(tr, "Please enter the folder name")), {}, "folder-name",
                           "folder-error");
    auto* content = column.content;
    auto* field = column.field;
    auto* error = column.error;
    // Runs from the Ok button and as the dialog's own submit action. An empty name does nothing
    // and an invalid one shows the error; in both cases the dialog stays open.
    auto submit = [=] {
      const QString name = field->text();
      if (name.isEmpty()) return;
      const bool windows = c->options().isWindows;
      // "." and ".." name the folder itself and its parent.
      if (!PathUtil::validName(name, windows) || name == "." || name == "..") {
        error->setText(common::translate(tr, "Invalid folder name"));
        return;
      }
      // The folder is read at submit time, so the new one goes where the pane stands then.
      c->createDir(PathUtil::join(c->directory().path, name, windows));
      close(QVariant(true));
    };
    auto* cancel = common::dialogButton(tr, "Cancel", [close] { close(std::nullopt); }, true);
    cancel->setObjectName("cancel-button");
    auto* ok = common::dialogButton(tr, "Ok", submit);
    ok->setObjectName("ok-button");
    // The title: the new-folder icon of the pane's button, then the text.
    auto* title = new QWidget;
    auto* titleRow = new QHBoxLayout(title);
    titleRow->setContentsMargins(0, 0, 0, 0);
    auto* icon = new QLabel;
    icon->setObjectName("dialog-title-icon");
    icon->setPixmap(title->style()->standardIcon(QStyle::SP_FileDialogNewFolder).pixmap(20, 20));
    titleRow->addWidget(icon);
    auto* text = new QLabel(common::translate(tr, "Create Folder"));
    text->setObjectName("dialog-title");
    titleRow->addWidget(text);
    titleRow->addStretch();
    auto* dialog = new common::CustomAlertDialog(title, content, {cancel, ok}, submit, [close] { close(std::nullopt); });
    dialog->setObjectName("create-folder-dialog");
    field->setFocus();
    return dialog;
  });
}

// ---- The job list ----

JobListView::JobListView(Engine& engine, JobController& jobs, QWidget* parent)
    : QAbstractScrollArea(parent), _engine(engine), _jobs(jobs) {
  setObjectName("job-list");
  setFrameShape(QFrame::NoFrame);
  // update() only marks the view: many changes between two frames make one paint.
  // The scroll range follows once per turn of the event loop, not per event.
  connect(&jobs, &JobController::changed, this, [this] {
    viewport()->update();
    if (_relayoutQueued) return;
    _relayoutQueued = true;
    QMetaObject::invokeMethod(this, [this] { relayout(); }, Qt::QueuedConnection);
  });
  new DelayedToolTip(engine.scheduler(), viewport(), [this](QPoint at) { return toolTipAt(at); });
  relayout();
}

QString JobListView::translated(const QString& key) const { return common::translate(common::engineTranslate(_engine), key); }

// The words serve three purposes: translation key of the tooltip, choice of the icon, and the
// action name pressButton() compares. A change here has to be made there as well.
QStringList JobListView::buttonsOf(const JobProgress& job) {
  QStringList out;
  if (job.state == JobState::paused) out << "Resume";
  out << "Delete";
  return out;
}

// Only a running transfer gets the tall card with the bar. paintEvent() takes this height as the
// sign to draw the bar, so the two constants must differ.
int JobListView::cardHeight(const JobProgress& job) {
  return job.type == JobType::transfer && job.state == JobState::inProgress ? kBarCardHeight : kCardHeight;
}

// Counted from the top of the whole list, without the scroll offset. The row after the last gives
// the total height with its closing gap, which relayout() uses for the range.
int JobListView::rowTop(int row) const {
  const auto& jobs = _jobs.jobs();
  int top = 0;
  for (int i = 0; i < row && i < static_cast<int>(jobs.size()); ++i) top += cardHeight(jobs[static_cast<size_t>(i)]) + kCardGap;
  return top;
}

// Takes a position in the whole list, so callers add the scroll offset first. Cards differ in
// height, which rules out a division as in the file list.
int JobListView::rowAt(int y) const {
  const auto& jobs = _jobs.jobs();
  int top = 0;
  for (size_t i = 0; i < jobs.size(); ++i) {
    const int h = cardHeight(jobs[i]);
    if (y >= top && y < top + h) return static_cast<int>(i);
    top += h + kCardGap;
    if (y < top) return -1;  // in the gap
  }
  return -1;
}

void JobListView::relayout() {
  // Cleared first, so that a change from here on queues a new turn.
  _relayoutQueued = false;
  const int total = rowTop(static_cast<int>(_jobs.jobs().size()));
  verticalScrollBar()->setRange(0, std::max(0, total - viewport()->height()));
  verticalScrollBar()->setPageStep(viewport()->height());
  viewport()->update();
}

void JobListView::resizeEvent(QResizeEvent* e) {
  QAbstractScrollArea::resizeEvent(e);
  relayout();
}

void JobListView::changeEvent(QEvent* e) {
  QAbstractScrollArea::changeEvent(e);
  if (e->type() == QEvent::StyleChange) _icons.clear();
}

// In view coordinates, with which counted from the right. In a view 400 wide, button 0 starts at
// 364 and button 1 at 334: squares of 24 with 6 between them, centred on the card's height.
QRect JobListView::buttonRect(int row, int which) const {
  const int top = rowTop(row) - verticalScrollBar()->value();
  const int h = cardHeight(_jobs.jobs()[static_cast<size_t>(row)]);
  const int right = viewport()->width() - 12 - which * 30;
  return QRect(right - 24, top + (h - 24) / 2, 24, 24);
}

namespace {
// The middle column of a card: the name, the status and the bar.
struct CardText {
  QRectF name, status, bar;
};
// What remains between the icon and the buttons. A card 400 wide with two buttons leaves 288 for
// the name and the status; the bar is inset by 10 at both ends and gets 268.
CardText cardText(const QRectF& card, int buttons) {
  const double width = card.width() - 40 - buttons * 30 - 12;
  return {QRectF(40, card.top() + 10, width, 18), QRectF(40, card.top() + 34, width, 14),
          QRectF(40 + 10, card.top() + 56, width - 20, 30)};
}
}  // namespace

void paintProgressLabel(QPainter& p, const QRectF& bar, const QString& text, double fraction, const QColor& color) {
  QFont f = p.font();
  f.setPixelSize(12);
  f.setWeight(QFont::Light);
  // Scaled down to fit the bar.
  const double wide = QFontMetricsF(f).horizontalAdvance(text);
  // With a bar 200 wide and a text of 240 at size 12, the size becomes 9 (12 x 192 / 240, rounded
  // down). It does not go below 6, even if the text is then cut.
  if (wide > bar.width() - 8 && wide > 0) f.setPixelSize(std::max(6, int(12 * (bar.width() - 8) / wide)));
  p.save();
  p.setFont(f);
  // The text is drawn twice at the same place, each time clipped to one side of this line: grey or
  // another given colour over the empty part, white over the filled one. A letter on the line
  // shows both colours.
  const double split = bar.left() + bar.width() * std::clamp(fraction, 0.0, 1.0);
  p.setClipRect(QRectF(split, bar.top(), bar.right() - split, bar.height()), Qt::IntersectClip);
  p.setPen(color);
  p.drawText(bar, Qt::AlignCenter, text);
  // Restoring removes the first clip; intersected with it, the second clip would leave nothing to
  // draw.
  p.restore();
  if (split <= bar.left()) return;
  p.save();
  p.setFont(f);
  p.setClipRect(QRectF(bar.left(), bar.top(), split - bar.left(), bar.height()), Qt::IntersectClip);
  p.setPen(Qt::white);
  p.drawText(bar, Qt::AlignCenter, text);
  p.restore();
}

void JobListView::paintEvent(QPaintEvent*) {
  ++_paints;
  QPainter p(viewport());
  p.setRenderHint(QPainter::Antialiasing);
  const auto& jobs = _jobs.jobs();
  const QPalette look = lookOf(this);
  p.fillRect(viewport()->rect(), look.color(QPalette::Window));
  const QColor card = look.color(QPalette::AlternateBase);
  const QColor label = look.color(QPalette::Text);
  auto translate = [this](const QString& k) { return translated(k); };
  if (jobs.empty()) {
    QPainterPath r;
    r.addRoundedRect(QRectF(viewport()->rect()), 15, 15);
    p.fillPath(r, card);
    QFont f = p.font();
    f.setPointSizeF(f.pointSizeF() * 1.2);
    p.setFont(f);
    p.setPen(label);
    p.drawText(viewport()->rect(), Qt::AlignCenter, translated("No transfers in progress"));
    return;
  }
  const int offset = verticalScrollBar()->value();
  int top = 0;
  // Starts at the first card every time, since the place of a card depends on the heights before
  // it, and stops at the first one below the view.
  for (size_t i = 0; i < jobs.size() && top - offset < viewport()->height(); ++i) {
    const JobProgress& j = jobs[i];
    const int h = cardHeight(j);
    const QRectF cardRect(0, top - offset, viewport()->width(), h);
    // Advanced before the test that skips cards above the view, so the skipped ones still count
    // for those that follow.
    top += h + kCardGap;
    if (cardRect.bottom() < 0) continue;
    QPainterPath r;
    r.addRoundedRect(cardRect, 8, 8);
    p.fillPath(r, card);
    // Type: a waste bin for deletions, an arrow (left for a download) for transfers.
    _icons.of(this, j.type == JobType::transfer ? arrowOf(j.isRemote ? 2 : 0) : QStyle::SP_TrashIcon)
        .paint(&p, QRect(10, int(cardRect.top()) + 12, 20, 20));
    const QStringList names = buttonsOf(j);
    const CardText text = cardText(cardRect, static_cast<int>(names.size()));
    p.setPen(label);
    p.drawText(text.name, Qt::AlignLeft | Qt::AlignVCenter,
               p.fontMetrics().elidedText(FileNames::shown(j.jobName), Qt::ElideLeft, int(text.name.width())));
    QFont small = p.font();
    small.setPixelSize(12);
    p.setFont(small);
    p.setPen(QColor::fromRgba(kGrey));
    p.drawText(text.status, Qt::AlignLeft | Qt::AlignVCenter,
               p.fontMetrics().elidedText(j.getStatus(translate), Qt::ElideRight, int(text.status.width())));
    // The small font was for the status line; the next card's name is drawn and measured with the
    // painter's font again.
    p.setFont(font());
    if (h == kBarCardHeight) {
      // A total below 1 gives 0 and avoids a division by zero. 50 of 200 gives 0.25, and a count
      // beyond the total stays at 1.
      const double fraction = j.totalSize >= 1 ? std::clamp(double(j.finishedSize) / double(j.totalSize), 0.0, 1.0) : 0;
      QPainterPath back;
      back.addRoundedRect(text.bar, 15, 15);
      p.fillPath(back, look.color(QPalette::Mid));
      if (fraction > 0) {
        // Kept inside the bar: a few per cent show as a sliver in its
        // rounded end, not a round blob bulging out of it.
        QPainterPath fill;
        fill.addRoundedRect(QRectF(text.bar.left(), text.bar.top(), text.bar.width() * fraction, text.bar.height()), 15, 15);
        p.fillPath(fill.intersected(back), QColor::fromRgba(kPaneAccent));
      }
      QString percent = j.percentText();
      // The speed appears only once the job has reported progress.
      if (j.reported) percent += " " + common::readableFileSize(j.speed) + "/s";
      paintProgressLabel(p, text.bar, percent, fraction, QColor::fromRgba(kGrey));
    }
    for (int b = 0; b < names.size(); ++b) {
      // The positions count from the right, the names from the left: with two, Resume (0) gets
      // position 1 and Delete (1) gets 0. Delete is thus at the right edge with or without Resume.
      const QRect br = buttonRect(static_cast<int>(i), static_cast<int>(names.size()) - 1 - b);
      QPainterPath round;
      round.addRoundedRect(QRectF(br), 6, 6);
      p.fillPath(round, QColor::fromRgba(kPaneAccent));
      _icons.of(this, names[b] == "Resume" ? QStyle::SP_BrowserReload : QStyle::SP_DialogCloseButton)
          .paint(&p, br.adjusted(4, 4, -4, -4));
    }
  }
}

// Buttons, name and status are tested with the same functions that place them in paintEvent(), so
// a change of the layout moves the tips along.
QString JobListView::toolTipAt(QPoint pos) const {
  const int row = rowAt(pos.y() + verticalScrollBar()->value());
  if (row < 0) return {};
  const JobProgress& j = _jobs.jobs()[static_cast<size_t>(row)];
  const QStringList names = buttonsOf(j);
  for (int b = 0; b < names.size(); ++b)
    if (buttonRect(row, static_cast<int>(names.size()) - 1 - b).contains(pos)) return translated(names[b]);
  const QRectF cardRect(0, rowTop(row) - verticalScrollBar()->value(), viewport()->width(), cardHeight(j));
  const CardText text = cardText(cardRect, static_cast<int>(names.size()));
  if (text.name.contains(pos)) return FileNames::shown(j.jobName);
  if (text.status.contains(pos)) {
    const QString status = j.getStatus([this](const QString& k) { return translated(k); });
    // A failed job tells why (the core's error text), any job what it passed over.
    QStringList lines{status};
    if (j.state == JobState::error && !j.err.isEmpty() && j.err != "cancel") lines << j.err;
    if (!j.detail.isEmpty()) lines << j.detail;
    return lines.join('\n');
  }
  return {};
}

void JobListView::pressButton(int row, const QString& which) {
  const auto& jobs = _jobs.jobs();
  if (row < 0 || row >= static_cast<int>(jobs.size())) return;
  // Copied before the row is removed, as jobs refers to the live list.
  const int id = jobs[static_cast<size_t>(row)].id;
  if (which == "Resume") {
    _jobs.resumeJob(id);
  } else if (which == "Delete") {
    // The row goes first: later events of the cancelled job find none.
    _jobs.removeAt(row);
    _jobs.cancelJob(id);
  }
}

// The buttons are painted and not widgets, so the hit test is done here with the rectangles of the
// painting. A release elsewhere on the card does nothing.
void JobListView::mouseReleaseEvent(QMouseEvent* e) {
  const int row = rowAt(int(e->position().y()) + verticalScrollBar()->value());
  const auto& jobs = _jobs.jobs();
  if (row < 0 || row >= static_cast<int>(jobs.size())) return;
  const QStringList names = buttonsOf(jobs[static_cast<size_t>(row)]);
  for (int b = 0; b < names.size(); ++b)
    if (buttonRect(row, static_cast<int>(names.size()) - 1 - b).contains(e->position().toPoint()))
      return pressButton(row, names[b]);
}

// ---- The tab page ----

namespace {

// A missing parameter must stay "not given": QVariant::toBool() would turn it into false, which
// the session start could not tell from a real false. A value of another type is treated as
// missing too.
std::optional<bool> optBool(const QVariant& v) {
  return v.typeId() == QMetaType::Bool ? std::optional<bool>(v.toBool()) : std::nullopt;
}
std::optional<QString> optText(const QVariant& v) {
  return v.typeId() == QMetaType::QString ? std::optional<QString>(v.toString()) : std::nullopt;
}

// The page's end: the panes store their options before the session closes.
// The window's registry keeps the session meanwhile; nothing here holds it
// across a wait, so a window that goes first takes the session along, its
// model fails the waits, and this ends without touching the window.
QCoro::Task<> endSession(Engine* engine, std::weak_ptr<FFI> weak, QString peerId, QString wakelockKey) {
  // Filled inside the block and awaited outside it, so the shared pointer is released before the
  // wait. The session is locked anew after it, and the function ends if it has gone.
  QCoro::Task<> storing;
  {
    auto ffi = weak.lock();
    if (!ffi) co_return;
    storing = ffi->fileModel->close();
  }
  co_await std::move(storing);
  auto ffi = weak.lock();
  if (!ffi) co_return;
  co_await ffi->close();
  ffi->dialogManager().dismissAll();
  common::WakelockManager::of(*engine).disable(wakelockKey);
  // Removes the entry only if it is still this session, so a new page for the same peer keeps the
  // session it registered meanwhile.
  engine->registry().removeIfSame("ft_" + peerId, ffi);
}

}  // namespace

FileManagerPage::FileManagerPage(Engine& engine, const QVariantMap& params, QWidget* parent)
    : QWidget(parent),
      _engine(engine),
      _params(params),
      _peerId(params.value("id").toString()),
      _wakelockKey(QUuid::createUuid().toString(QUuid::WithoutBraces)) {
  setObjectName("file-manager-page");
  QPointer<FileManagerPage> self = this;
  // The window gives the page its session id right after making it.
  _engine.scheduler().after(0, [self] {
    if (self) self->startSession();
  });
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
}

void FileManagerPage::startSession() {
  // The session is made once, even if this is called again.
  if (_started) return;
  _started = true;
  // A missing or malformed id gives a null UUID, and the session is then created without a given
  // one.
  QUuid sessionId(property("sessionId").toString());
  _ffi = FFI::create(_engine, sessionId.isNull() ? std::nullopt : std::optional<QUuid>(sessionId));
  // The registry shares the ownership under the peer's key. endSession() depends on this: it holds
  // the session weakly and runs on after the page is gone.
  _engine.registry().put("ft_" + _peerId, _ffi);
  auto& fm = *_ffi->fileModel;
  _content = new QWidget;
  auto* row = new QHBoxLayout(_content);
  row->setContentsMargins(0, 0, 0, 0);
  _localView = new FileManagerView(_engine, fm.localController, _ffi, _content);
  _remoteView = new FileManagerView(_engine, fm.remoteController, _ffi, _content);
  _remoteView->setAcceptDrops(true);
  _remoteView->installEventFilter(this);
  // Both panes take part in the drag, but handleDragDone() sends nothing for a drop on the local
  // one.
  _localView->setAcceptDrops(true);
  _localView->installEventFilter(this);
  _jobList = new JobListView(_engine, fm.jobController, _content);
  auto* jobs = new QWidget(_content);
  auto* jobsLayout = new QVBoxLayout(jobs);
  jobsLayout->setContentsMargins(8, 16, 16, 16);
  jobsLayout->addWidget(_jobList);
  row->addWidget(_localView, 3);
  row->addWidget(_remoteView, 3);
  row->addWidget(jobs, 2);
  _overlay = new common::BlockableOverlay(_content, this);
  layout()->addWidget(_overlay);
  _overlay->applyDialogManager(_ffi->dialogManager());

  FfiStartArgs a;
  a.id = _peerId;
  a.forceRelay = optBool(_params.value("forceRelay"));
  a.isSharedPassword = optBool(_params.value("isSharedPassword"));
  a.loginMethod = _params.value("loginMethod").toString();
  a.password = optText(_params.value("password"));
  a.connToken = optText(_params.value("connToken"));
  a.isFileTransfer = true;
  try {
    _ffi->start(std::move(a));
  } catch (const std::exception& e) {
    _engine.log(std::string("failed to start the session of ") + _peerId.toStdString() + ": " + e.what());
  }
  // A start that failed leaves the views in place and ends here, without the loading dialog, the
  // wakelock and the event listener. The failure was logged if it came as an exception.
  if (!_ffi->started()) return;
  Engine* e = &_engine;
  const QString key = _ffi->sessionId.toString(QUuid::WithoutBraces);
  // The cancel action captures the engine and the tab's key, not the page, so it holds nothing
  // that goes with the page.
  _ffi->dialogManager().showLoading(common::engineTranslate(_engine), "Connecting...", [e, key] {
    if (e->hasUi()) common::closeConnection(&e->ui().tabs(), key);
  });
  common::WakelockManager::of(_engine).enable(_wakelockKey);
  _ffi->ffiModel->updateEventListener(_ffi->sessionId, _peerId);
  _engine.log(("File manager page init success with id " + _peerId).toStdString());
  // Written back because the id may have been chosen by the session and not by the window.
  setProperty("sessionId", key);
  // Qt drops the filter by itself when the page is destroyed.
  qApp->installEventFilter(this);  // the application's state changes
}

FileManagerPage::~FileManagerPage() {
  if (!_ffi) return;
  if (_engine.hasUi()) {
    // Runs up to its first wait inside this call, while _ffi still holds the session, and goes on
    // afterwards from the engine. It gets copies of what it needs, as the page's members are gone
    // by then.
    endSession(&_engine, _ffi, _peerId, _wakelockKey);
    return;
  }
  // With no window state left there is nothing to wait on, so the session is closed directly and
  // the wakelock and registry entry are released in the same call.
  _ffi->closed = true;
  if (_ffi->started()) _engine.platformFFI().ffiBind().sessionClose(_ffi->sessionId);
  common::WakelockManager::of(_engine).disable(_wakelockKey);
  _engine.registry().removeIfSame("ft_" + _peerId, _ffi);
}

void FileManagerPage::onResume() {
  // Brings the job list up to date when the program becomes active again. The session is missing
  // until startSession() has run.
  if (_ffi) _ffi->fileModel->jobController.refresh();
}

void FileManagerPage::handleDragDone(const QStringList& paths, bool isLocal) {
  if (isLocal || !_ffi) return;
  // One unreadable path refuses the whole drop: the error goes to the log and nothing is sent.
  auto entries = droppedEntries(paths);
  if (!entries) {
    _engine.log(entries.error().toStdString());
    return;
  }
  auto& fm = *_ffi->fileModel;
  // Sent by the local controller, since the files lie on this computer, into the folder the remote
  // pane shows now.
  fm.localController.sendFiles(std::move(*entries), true, fm.remoteController.directoryData());
}

bool FileManagerPage::eventFilter(QObject* watched, QEvent* event) {
  if (watched == qApp) {
    // The event is passed on in any case, because a filter on the application sees the events of
    // all its objects and must not swallow them.
    if (event->type() == QEvent::ApplicationStateChange && QGuiApplication::applicationState() == Qt::ApplicationActive)
      onResume();
    return false;
  }
  const bool local = watched == _localView;
  if (watched != _localView && watched != _remoteView) return QWidget::eventFilter(watched, event);
  if (event->type() == QEvent::DragEnter) {
    auto* e = static_cast<QDragEnterEvent*>(event);
    // Only drags that carry URLs are accepted; the event counts as handled either way, so the pane
    // does not look at it again.
    if (e->mimeData()->hasUrls()) e->acceptProposedAction();
    return true;
  }
  if (event->type() == QEvent::Drop) {
    auto* e = static_cast<QDropEvent*>(event);
    QStringList paths;
    // URLs that name no local file are left out, and the rest of the drop goes ahead.
    for (const QUrl& u : e->mimeData()->urls())
      if (u.isLocalFile()) paths << droppedPath(u);
    handleDragDone(paths, local);
    e->acceptProposedAction();
    return true;
  }
  return QWidget::eventFilter(watched, event);
}

}  // namespace ui

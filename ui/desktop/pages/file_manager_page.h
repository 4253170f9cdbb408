// The file-transfer tab: FileManagerPage owns the session (its FFI and,
// through it, the FileModel) and lays out the local pane, the remote pane
// (FileManagerView each, around its FileController) and the job list
// (JobListView). The pane's file list (FileListView) paints its rows
// itself: selection, double clicks and type-ahead follow our own rules, not
// an item view's (its selection modes, 400 ms keyboard search and double-
// click interval differ), and only the rows in view are painted.
//
// On macOS Qt reports the Command key as ControlModifier and the Control
// key as MetaModifier; the list's "Control" click is the Control key.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <vector>

#include <QAbstractScrollArea>
#include <QIcon>
#include <QPointer>
#include <QStyle>
#include <QVariantMap>
#include <QWidget>

#include "common/common.h"
#include "common/widgets/session_dialogs.h"
#include "models/file_model.h"

class QAction;
class QLabel;
class QLineEdit;
class QScrollArea;
class QToolButton;
class QPushButton;
class QStackedWidget;
class QHBoxLayout;
class QPainter;

namespace ui {

class Engine;
class FFI;
class MenuButton;
namespace common {
class BlockableOverlay;
}

// ---- The list's rules, free of widgets ----

inline constexpr int kFileRowHeight = 30;
inline constexpr int kFileHeaderHeight = 25;

// The entries in view: all of them, or those whose name holds the search text.
std::vector<Entry> filteredEntries(const std::vector<Entry>& entries, const QString& searchText);
// The selection a key move leads to; empty when nothing changes.
std::vector<Entry> navigateSelection(const std::vector<Entry>& rows, const std::vector<Entry>& selected, int delta,
                                     bool extend);
// The move of Page Down (down) or Page Up over rows of 30 in a view.
int pageDelta(const std::vector<Entry>& rows, const std::vector<Entry>& selected, double offset, double viewHeight,
              bool down);
enum class ClickModifier { none, control, shift };
ClickModifier clickModifierOf(Qt::KeyboardModifiers modifiers);
// A press that is no double click.
void applyClick(SelectedItems& selection, const std::vector<Entry>& rows, const Entry& entry, ClickModifier modifier);
// The scroll offset that brings row index just into view.
double scrollToShow(int index, double offset, double viewHeight);

struct ColumnWidths {
  double name = 0;
  double modified = 0;
  double size = 0;
  double min = 0;
  std::optional<double> lastWindowWidth;
  // Keeps the columns in proportion to the window.
  void adjust(double windowWidth);
  // Moves the border between left and right by dx unless either would
  // fall to the minimum.
  void drag(double& left, double& right, double dx) const;
};

QString modifiedText(const Entry& e);  // "2024-03-07 09:05:00   "
QString sizeText(const Entry& e);      // files only

// ---- The file list ----

// A painted view's standard icons, each made once from its style: an icon
// made anew decodes its image again when painted, and rows paint many times
// a second. Cleared when the style changes.
class StyleIcons {
 public:
  const QIcon& of(const QWidget* w, QStyle::StandardPixmap which);
  void clear() { _icons.clear(); }

 private:
  std::map<QStyle::StandardPixmap, QIcon> _icons;
};

class FileListView : public QAbstractScrollArea {
  Q_OBJECT
 public:
  FileListView(Engine& engine, FileController& controller, std::weak_ptr<FFI> ffi, QWidget* parent = nullptr);

  void setSearchText(const QString& text);
  const QString& searchText() const { return _searchText; }
  std::vector<Entry> rows() const { return filteredEntries(_controller.directory().entries, _searchText); }
  ColumnWidths& columns() { return _columns; }
  double scrollOffset() const;
  // What a press on row index does (as a mouse press would).
  void pressRow(int index, Qt::KeyboardModifiers modifiers);
  void typeAhead(const QString& text);
  std::optional<Entry> rightClickedEntry() const { return _rightClicked; }
  // The tooltip of the cell under a point of the viewport: the name
  // unchanged, the modification or the size text; empty off the rows.
  QString toolTipAt(QPoint viewportPos) const;

 protected:
  void paintEvent(QPaintEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;
  void mouseDoubleClickEvent(QMouseEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;
  void enterEvent(QEnterEvent* e) override;
  bool viewportEvent(QEvent* e) override;
  void changeEvent(QEvent* e) override;

 private:
  void relayout();
  bool checkDoubleClick(const Entry& entry);
  int64_t doubleClickInterval() const;
  void moveSelectionByKey(int delta, bool extend);
  void openSelectedDirectory();
  void jumpToEntry(const Entry& entry);
  void search(const QString& text, bool next);
  void openContextMenu(const Entry& entry, QPoint globalPos);
  int rowAt(QPoint viewportPos) const;
  void log(const QString& line) const;

  Engine& _engine;
  FileController& _controller;
  std::weak_ptr<FFI> _ffi;
  QWidget* _header;
  QString _searchText;
  ColumnWidths _columns;
  common::TimeoutStringBuffer _listSearchBuffer;
  int64_t _lastClickTime;
  std::optional<Entry> _lastClickEntry;
  std::optional<Entry> _rightClicked;
  QPoint _rightPressAt;
  StyleIcons _icons;
  friend class FileListHeader;
};

// ---- A pane ----

enum class LocationStatus { bread, pathLocation, fileSearchBar };

class FileManagerView : public QWidget {
  Q_OBJECT
 public:
  FileManagerView(Engine& engine, FileController& controller, std::weak_ptr<FFI> ffi, QWidget* parent = nullptr);

  FileController& controller() { return _controller; }
  FileListView* list() const { return _list; }
  LocationStatus locationStatus() const { return _status; }
  void setLocationStatus(LocationStatus s);
  void onSearchText(const QString& text);
  // The breadcrumb's parts (for tests: what the bar shows).
  QStringList breadcrumb() const;
  void openBreadcrumb(int index);
  void showCreateFolderDialog();
  void sendSelection();
  QCoro::Task<> deleteSelection();
  // The menu under the breadcrumb: "/" (or "This PC") and, on a Windows
  // side, the drives read from "/".
  QCoro::Task<> openDriveMenu();
  QScrollArea* breadcrumbScroller() const { return _crumbScroll; }
  QWidget* breadcrumbRow() const { return _breadRow; }
  QLineEdit* locationField() const { return _location; }
  // 200 ms after a new path, the strip glides to its end.
  void breadCrumbScrollToEnd();
  static constexpr int64_t kScrollToEndDelayMs = 200;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void rebuild();
  void rebuildBreadcrumb();
  // The crumbs in their order, and the one Tab stops at.
  std::vector<QToolButton*> crumbButtons() const;
  void setCrumbStop(QToolButton* stop);
  bool crumbKey(QToolButton* crumb, int key);
  void toggleLocation();
  void applyLook();
  void changeEvent(QEvent* e) override;
  bool _inLook = false;
  QWidget* button(const char* name, const QString& tooltip, QIcon icon, std::function<void()> action);
  QString translated(const QString& key) const;

  Engine& _engine;
  FileController& _controller;
  std::weak_ptr<FFI> _ffi;
  LocationStatus _status = LocationStatus::bread;
  QLabel* _platform = nullptr;
  QStackedWidget* _bar = nullptr;
  QWidget* _breadRow = nullptr;
  QScrollArea* _crumbScroll = nullptr;
  QWidget* _crumbs = nullptr;
  QHBoxLayout* _crumbRow = nullptr;
  QToolButton* _driveButton = nullptr;
  QLineEdit* _location = nullptr;
  QWidget* _fieldRow = nullptr;
  QAction* _prefix = nullptr;
  QWidget* _searchButton = nullptr;
  QWidget* _clearButton = nullptr;
  QWidget* _inertClose = nullptr;
  QPushButton* _transfer = nullptr;
  QWidget* _delete = nullptr;
  FileListView* _list = nullptr;
  QString _searchText;
};

// ---- The job list ----

class JobListView : public QAbstractScrollArea {
  Q_OBJECT
 public:
  static constexpr int kCardHeight = 64;     // a card without progress bar
  static constexpr int kBarCardHeight = 100;  // a transfer in progress
  static constexpr int kCardGap = 5;
  static int cardHeight(const JobProgress& job);
  JobListView(Engine& engine, JobController& jobs, QWidget* parent = nullptr);
  // Rows repaint at most once per frame, however fast events come.
  int paints() const { return _paints; }
  // The buttons a row shows ("Resume", "Delete").
  static QStringList buttonsOf(const JobProgress& job);
  void pressButton(int row, const QString& which);
  // The job's name or its status text under a point of the viewport.
  QString toolTipAt(QPoint viewportPos) const;

 protected:
  void paintEvent(QPaintEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;
  void changeEvent(QEvent* e) override;

 private:
  void relayout();
  QRect buttonRect(int row, int which) const;
  int rowTop(int row) const;  // in content coordinates
  int rowAt(int contentY) const;
  QString translated(const QString& key) const;
  Engine& _engine;
  JobController& _jobs;
  int _paints = 0;
  bool _relayoutQueued = false;
  StyleIcons _icons;
};

// ---- The tab page ----

class FileManagerPage : public QWidget, public common::SessionPage {
  Q_OBJECT
 public:
  FileManagerPage(Engine& engine, const QVariantMap& params, QWidget* parent);
  ~FileManagerPage() override;

  std::shared_ptr<FFI> ffi() const override { return _ffi; }
  FileManagerView* localView() const { return _localView; }
  FileManagerView* remoteView() const { return _remoteView; }
  JobListView* jobList() const { return _jobList; }
  // Dropped desktop files: uploads into the remote pane's folder. Nothing
  // happens for a drop on the local pane, or when a dropped item cannot
  // be read (no job is made for any of them).
  void handleDragDone(const QStringList& paths, bool isLocal);
  // The application came back: the job list is drawn again.
  void onResume();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void startSession();

  Engine& _engine;
  QVariantMap _params;
  QString _peerId;
  std::shared_ptr<FFI> _ffi;
  common::BlockableOverlay* _overlay = nullptr;
  QWidget* _content = nullptr;
  FileManagerView* _localView = nullptr;
  FileManagerView* _remoteView = nullptr;
  JobListView* _jobList = nullptr;
  QString _wakelockKey;
  bool _started = false;
};

// The percent and speed label of a progress bar: white where it lies over
// the filled share, its own colour elsewhere.
void paintProgressLabel(QPainter& p, const QRectF& bar, const QString& text, double fraction, const QColor& color);

// The entries a drop makes: files with their length, folders with size 0.
// The paths are FileNames (a name's bytes kept).
std::expected<std::vector<Entry>, QString> droppedEntries(const QStringList& paths);
// The local path a dropped file URL names, with the exact bytes of its name
// (FileNames): Qt's own conversion reads bytes that are not UTF-8 as U+FFFD.
QString droppedPath(const QUrl& url);

}  // namespace ui

// PeerTabPage: the lower half of the connection page - a 32-high header
// with the reorderable tab switch bar and the list controls (search bar,
// refresh of the address book and the groups, layout and sort menus,
// multi-selection, the web console and the tag panel switch), or the
// multi-selection bar with its bulk actions, and below it the current
// tab's peer view (the group page on the group tab). The menus
// and dialogs come from the page that holds it (PeerTabMenus), so this
// layer needs no desktop widget. UI thread only.
#pragma once

#include <array>
#include <functional>
#include <memory>
#include <optional>

#include <QPointer>
#include <QTabBar>
#include <QToolButton>
#include <QWidget>
#include <qcoro/qcorotask.h>

#include "common/widgets/address_book.h"
#include "common/widgets/peers_view.h"

class QLabel;
class QLineEdit;
class QStackedWidget;

namespace ui {

class FFI;

class PeerTabMenus {
 public:
  virtual void showCardMenu(const PeerPtr& peer, int tab, QPoint globalPos) = 0;
  // The layout and sort menus hang from their buttons: globalPos is the
  // button's lower right corner, where the menu's top right goes.
  virtual void showViewMenu(QPoint globalPos) = 0;
  virtual void showSortMenu(QPoint globalPos) = 0;
  virtual void showVisibleTabsMenu(QPoint globalPos) = 0;
  // A delete confirmation: onOk runs on "OK" and the dialog closes after it.
  virtual void confirmDelete(const QString& title, std::function<QCoro::Task<>()> onOk) = 0;
  virtual void toast(const QString& text) = 0;

 protected:
  ~PeerTabMenus() = default;
};

// The switch bar: a tab moved by drag reports the insertion point counted
// before removal, as PeerTabModel::reorder takes it.
class PeerTabSwitchBar : public QTabBar {
  Q_OBJECT
 public:
  explicit PeerTabSwitchBar(QWidget* parent = nullptr);
  // The tabs shown, by tab index, in order.
  void setTabs(const std::vector<int>& tabs, int current, const std::function<QString(int)>& tooltip);
  std::vector<int> tabs() const;
  // QTabBar::tabMoved gives the final index; the model takes the insertion point.
  static int insertionPoint(int from, int to) { return to > from ? to + 1 : to; }

 Q_SIGNALS:
  void reorderRequested(int oldIndex, int newIndex);
  void tabClickedIndex(int tab);
  void visibleTabsMenuRequested(QPoint globalPos);

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  // Left and Right choose the tab they move to, as a click does; Return and
  // Space choose the current one again.
  void keyPressEvent(QKeyEvent* event) override;
  // The icons are drawn in the palette's colours: again at every change of it.
  void changeEvent(QEvent* event) override;

 private:
  void paintIcons();
  bool _updating = false;
  int _current = -1;
};

// The refresh control: a refresh sign that turns while its tab loads.
class RefreshButton : public QToolButton {
 public:
  explicit RefreshButton(QWidget* parent = nullptr);
  void setSpinning(bool on);
  bool spinning() const { return _timer != 0; }

 protected:
  void paintEvent(QPaintEvent*) override;
  void timerEvent(QTimerEvent*) override;

 private:
  int _timer = 0;
  int _angle = 180;  // drawn half a circle round, as the sign is meant
};

class MyGroup;

class PeerTabPage : public QWidget {
  Q_OBJECT
 public:
  PeerTabPage(std::shared_ptr<FFI> global, PeerTabMenus& menus, PeersView::Calls viewCalls, QWidget* parent = nullptr);
  ~PeerTabPage() override;

  PeerTabModel& tabModel() const;
  PeersView* currentView() const;
  PeersView* viewOf(int tab) const { return _views[static_cast<size_t>(tab)]; }
  PeerTabSwitchBar* switchBar() const { return _switchBar; }
  MyGroup* myGroup() const { return _myGroup; }
  RefreshButton* refreshButton() const { return _refresh; }

  // Whether the web-console link shows: on the address-book tab, signed in,
  // outside legacy mode, for a real book that the user may change.
  bool showWebConsole() const;

  // A tap on a tab (the stored "peer-tab-index" follows).
  void handleTabSelection(int tab);

 private:
  void rebuild();
  void buildHeader();
  void buildSelectionBar();
  PeersView* ensureView(int tab);
  QWidget* pageOf(int tab);
  // The tab's load: without a hint (its refresh) the address book and the
  // groups are pulled again; with one only when they never were.
  void loadTab(int tab, bool hint = true);
  void updateRefresh();
  QCoro::Task<> openWebConsole();
  QCoro::Task<> toggleTags();
  void openLogin();
  common::AbViewContext abViewContext();
  QCoro::Task<> deleteSelection();
  QCoro::Task<> addSelectionToFav();
  void finishBulk(bool ok);

  std::shared_ptr<FFI> _ffi;
  PeerTabMenus& _menus;
  PeersView::Calls _viewCalls;
  PeerViewSettings& _settings;
  QStackedWidget* _header = nullptr;
  QWidget* _normalBar = nullptr;
  QWidget* _selectionBar = nullptr;
  PeerTabSwitchBar* _switchBar = nullptr;
  QLineEdit* _search = nullptr;
  QToolButton* _searchButton = nullptr;
  QToolButton* _selectButton = nullptr;
  QToolButton* _sortButton = nullptr;
  QLabel* _selectionCount = nullptr;
  QToolButton* _deleteButton = nullptr;
  QToolButton* _favButton = nullptr;
  QToolButton* _selectAllButton = nullptr;
  QToolButton* _abButton = nullptr;
  QToolButton* _tagButton = nullptr;
  RefreshButton* _refresh = nullptr;
  QToolButton* _webConsole = nullptr;
  QToolButton* _toggleTags = nullptr;
  MyGroup* _myGroup = nullptr;
  std::optional<size_t> _groupLoadingListen;
  size_t _viewTypeListen = 0;
  QStackedWidget* _body = nullptr;
  QWidget* _noTabs = nullptr;
  std::array<PeersView*, PeerTabModel::kTabCount> _views{};
  QWidget* _abPage = nullptr;  // the address-book page around the book's view
  bool _rebuildPending = false;
  std::shared_ptr<const bool> _alive = std::make_shared<const bool>(true);
};

}  // namespace ui

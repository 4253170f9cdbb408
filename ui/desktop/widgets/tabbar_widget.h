// The tab bar of a desktop window: DesktopTab, the 28-pixel bar above a
// page view that shows the selected tab's page of a DesktopTabController. The bar is our own
// row of tab widgets: a Qt tab bar would move the selection by itself.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include <QFontMetrics>
#include <QFrame>
#include <QIcon>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <qcoro/qcorotask.h>

#include "base/desktop_tab_controller.h"
#include "base/scheduler.h"
#include "base/state_model.h"
#include "common/theme.h"
#include "common/widgets/shared_widgets.h"
#include "desktop/widgets/popup_menu.h"

class QHBoxLayout;
class QScrollArea;
class QStackedWidget;
class QIcon;
class QVariantAnimation;

namespace ui::common {
class OverlayDialogManager;
}

namespace ui {

int tabBarHeight(DesktopTabType t);  // 28, or 27 + 1 divider for main and install
int tabHeight(DesktopTabType t);     // 28, or 27 for main and install

// The label of a peer's tab: the alias (else the peer ID), then "@" and the
// host name of the stored peer record (JSON, "info"."hostname") unless the
// label already holds it (without case). An unreadable record leaves the
// plain label and logs "Failed to get hostname:" with the reason.
QString getDesktopTabLabel(const QString& peerId, const QString& alias, const QString& peerRecordJson,
                           const std::function<void(const QString&)>& log = {});

// Hidden-tab tracking: below 0.75 visible a key joins the list (once) and
// keys of tabs that are gone leave it; at 0.75 or more it leaves.
void updateInvisibleTabKeys(std::vector<QString>& keys, const QString& key, double visibleFraction,
                            const DesktopTabController& controller);
// The drop-down of hidden tabs is shown for these types with two or more
// tabs when a hidden key still names a tab.
bool showTabDropDown(const DesktopTabController& controller, const std::vector<QString>& invisibleKeys);
// Its entries, in tab order: "<position>. <label>"; a click selects the tab.
std::vector<MenuEntry> hiddenTabMenuEntries(DesktopTabController& controller,
                                                   const std::vector<QString>& invisibleKeys,
                                                   const std::function<QString(const QString&)>& labelGetter = {});

// Closing a sub-window: asks onWindowCloseButton, leaves full screen first
// (polling every 30 ms, at most 30 times, then 700 ms more), clears the
// tabs and hides the window.
struct SubWindowClose {
  std::function<bool()> onWindowCloseButton;  // false keeps the window
  std::function<bool()> isFullscreen;
  std::function<void()> leaveFullscreen;
  std::function<void()> hideWindow;  // hide and tell the main window
  std::function<void(const QString&)> log;
};
void closeSubWindow(DesktopTabController& controller, Scheduler& scheduler, const SubWindowClose& how);

// The confirmation before closing several tabs: "Disconnect all devices?"
// with the "Confirm before closing multiple tabs" box (ticked). OK stores the
// box in "enable-confirm-closing-tabs" and answers true; Cancel and Escape
// answer false, as does a dialog that could not be shown or was dismissed.
struct CloseConfirmCalls {
  std::function<QString(const QString&)> translate;
  std::function<void(const QString& key, const QString& value)> mainSetLocalOption;
  bool customClient = false;  // a custom build spells out the default
};
void closeConfirmDialog(common::OverlayDialogManager& dialogs, const CloseConfirmCalls& calls,
                        std::function<void(bool confirmed)> done);

// The icons of the bar's own glyphs: the "Tabbar" icon font's glyph when
// that font is installed, else a plain text glyph drawn the same way.
namespace tabbar_glyph {
inline constexpr char16_t kAdd = 0xE664;
inline constexpr char16_t kSettings = 0xE628;
}  // namespace tabbar_glyph
QIcon tabbarGlyphIcon(char16_t glyph, const QString& fallback);
// A symbol of the system font drawn as an icon (the bar tints it).
QIcon textGlyphIcon(const QString& text);
QIcon dropDownArrowIcon();

// The bar's add button: "New Connection" (icon 12 in a 27-pixel box), asks
// the main window to the front.
common::ActionIcon* makeAddButton(QWidget* parent, Scheduler& scheduler, std::function<void()> onClick,
                          const std::function<QString(const QString&)>& translate = {},
                          const TabbarTheme& theme = TabbarTheme::light());

// The main window's "Settings" tab: added with a page from makePage, or,
// when present, only selected (it keeps its page and makePage is not run).
void onAddSetting(DesktopTabController& controller, const std::function<QWidget*()>& makePage);

// A tab's label as it shows: on one line (line breaks and other control
// characters read as blanks), cut with an ellipsis at width pixels.
QString oneLineLabel(const QString& text, const QFontMetrics& metrics, int width);

// Where a tab's right-click menu opens for a press at pointer: to the
// right of it and upwards, to the left where the right has no room and
// downwards where the top has none (a tab's menu opens below the bar).
QPoint rightMenuPosition(QSize overlay, QSize menu, QPoint pointer);

// The right-click menu of a tab: one at a time per window, attached at
// pos, closed by its close action or by itself after 300 s.
class RightMenu {
 public:
  explicit RightMenu(Scheduler& scheduler) : _timer(scheduler) {}
  ~RightMenu() { close(); }
  // builder receives the close action and returns the menu widget.
  void show(QWidget* overlay, QPoint pos, const std::function<QWidget*(std::function<void()> close)>& builder);
  void close();
  QWidget* current() const { return _menu; }
  static constexpr int kAutoCloseMs = 300 * 1000;

 private:
  ScopedTimer _timer;
  QPointer<QWidget> _menu;
};

// Two taps on the bar's drag area closer than the system's double-click
// time (the previous tap starts at 0, one value per window).
class DoubleTapDetector {
 public:
  bool tap(int64_t nowMs, int64_t doubleClickMs) {
    const bool isDouble = nowMs - _last < doubleClickMs;
    _last = nowMs;
    return isDouble;
  }

 private:
  int64_t _last = 0;
};

// What the bar does to its window: a drag on the bar moves it, a double
// tap toggles maximise. Unset operations are skipped.
struct TabBarWindow {
  bool showMaximize = true;
  std::function<bool()> tapsBlocked;  // the incoming-only build on the home tab
  std::function<int64_t()> nowMs;
  std::function<int64_t()> doubleClickTime;
  std::function<bool()> isMaximized;
  std::function<void(bool maximize)> setWindowMaximized;
  std::function<void()> startDragging;
  std::function<void(bool movable)> setMovable;
  StateGlobal* state = nullptr;  // told the new maximised state
  // With a scheduler the bar asks the window 500 ms later whether it is
  // maximised and corrects the state (sub-windows log the answer).
  Scheduler* scheduler = nullptr;
  std::function<void(const QString&)> log;
  // Saves the window's frame (debounced unless flush); the bar runs it as
  // the window system moves or resizes the window, and logs a failure.
  std::function<QCoro::Task<>(bool flush)> saveFrame;
};

// The window events the bar follows in the window-wide state.
enum class TabBarWindowEvent { focus, blur, minimize, maximize, unmaximize };
void applyWindowEvent(StateGlobal& state, TabBarWindowEvent event);

// The bar and page view of a window.
class DesktopTab : public QWidget {
 public:
  DesktopTab(DesktopTabController& controller, QWidget* parent = nullptr,
             std::function<QString(const QString&)> translate = {});
  ~DesktopTab() override;

  QWidget* bar() const { return _bar; }
  QStackedWidget* pageView() const { return _pages; }
  // The tab widgets in order (none for main with a lone tab).
  std::vector<QWidget*> tabWidgets() const;
  void setTail(QWidget* tail);
  void setWindow(TabBarWindow window);
  // The timers of the bar (wheel debounce, right menu); a QtScheduler of its own until set.
  void setScheduler(Scheduler& scheduler);

  // Turns a tab's label into the text shown (the session windows add the
  // alias and host name); also used by the drop-down of hidden tabs.
  using LabelGetter = std::function<QString(const QString& label)>;
  void setLabelGetter(LabelGetter getter);
  // Builds the right-click menu of a tab; it gets the menu's overlay and
  // close action and may answer nullptr for no menu.
  using TabMenuBuilder = std::function<QWidget*(const QString& key, QWidget* overlay, std::function<void()> close)>;
  void setTabMenuBuilder(TabMenuBuilder builder) { _tabMenuBuilder = std::move(builder); }
  // Adds to each tab widget as it is built (a badge after the label, a
  // tooltip); the widget's row layout is its QHBoxLayout.
  using TabDecorator = std::function<void(const QString& key, QWidget* tab)>;
  void setTabDecorator(TabDecorator decorator) {
    _tabDecorator = std::move(decorator);
    rebuild();
  }
  // Shows a menu at a global position, one at a time (showRightMenu).
  void showRightMenu(const std::function<QWidget*(std::function<void()> close)>& builder, QPoint globalPos);
  QWidget* rightMenu() const { return _rightMenu ? _rightMenu->current() : nullptr; }

  // The strip: its scroll offset, the offset a wheel scroll is heading to,
  // and the keys of tabs less than three quarters visible.
  int stripOffset() const;
  int stripMaxOffset() const;
  std::optional<int> stripScrollTarget() const { return _scrollTarget; }
  const std::vector<QString>& invisibleTabKeys() const { return _invisibleTabKeys; }
  // The drop-down of hidden tabs in the action panel.
  common::ActionIcon* dropDownButton() const { return _dropDown; }
  // The bar's colours (tabs, divider, action icons); the bar follows its
  // window's theme by itself.
  void setTabbarTheme(const TabbarTheme& theme);
  const TabbarTheme& tabbarTheme() const { return _theme; }
  // A bottom border of this colour under the selected tab (none by default).
  void setSelectedBorderColor(std::optional<QColor> color);
  void setMaxLabelWidth(int width) { _maxLabelWidth = width; }
  // The room kept at the bar's left for the system's window buttons (78
  // pixels); a window without them (frameless, its own close) keeps none.
  void setWindowButtonsRoom(int width);
  // How often the page list was built from all tabs (not reused or appended to).
  int pageListBuilds() const { return _pageListBuilds; }

  static constexpr int kWheelDebounceMs = 50;
  static constexpr int kWheelAnimationMs = 200;
  static constexpr int kScrollIntoViewMs = 300;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void changeEvent(QEvent* e) override;
  void showEvent(QShowEvent* e) override;

 private:
  void rebuild();
  void paintBarDivider();
  void syncPages();
  void barTapped();
  void wheelOnStrip(double dy);
  void scrollStripTo(int offset);
  void scrollTabIntoView(int index);
  void animateStrip(int target, int durationMs);
  void updateVisibility();
  void openHiddenTabsMenu();
  QCoro::Task<> saveFrame(bool flush);
  Scheduler& scheduler();
  std::unique_ptr<Scheduler> _ownScheduler;
  Scheduler* _scheduler = nullptr;
  std::unique_ptr<ScopedTimer> _wheelDebounce;
  std::unique_ptr<RightMenu> _rightMenu;
  double _wheelDelta = 0;
  std::optional<int> _scrollTarget;
  QVariantAnimation* _scrollAnimation = nullptr;
  std::vector<QString> _invisibleTabKeys;
  std::vector<QPointer<QWidget>> _pageCache;  // the page of each tab, in tab order
  int _pageListBuilds = 0;
  LabelGetter _labelGetter;
  TabMenuBuilder _tabMenuBuilder;
  TabDecorator _tabDecorator;
  QScrollArea* _stripScroll;
  QWidget* _panel;
  common::ActionIcon* _dropDown;
  TabbarTheme _theme = TabbarTheme::light();
  std::optional<QColor> _selectedBorderColor;
  int _maxLabelWidth = 200;
  QPoint _dropDownPressAt;
  TabBarWindow _window;
  QPointer<QWidget> _frameWindow;  // the top-level whose moves and resizes save its frame
  std::unique_ptr<ScopedTimer> _maximizeCheck;
  bool _listensToState = false;
  DoubleTapDetector _taps;
  bool _pressOnBar = false;
  bool _dragging = false;
  QPoint _pressAt;
  DesktopTabController& _controller;
  std::shared_ptr<const bool> _controllerAlive;
  std::function<QString(const QString&)> _translate;
  QFrame* _bar;
  QHBoxLayout* _strip;
  QStackedWidget* _pages;
  std::vector<QWidget*> _tabs;
  size_t _listener;
};

}  // namespace ui

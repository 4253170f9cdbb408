// The app's popup menu: declarative entries (button, sync switch, sub-menu,
// divider) shown as an overlay widget of the window, with a click catcher
// below it; a menu taller than the window is as tall as the window and
// scrolls its entries (wheel, and Up and Down keep the current entry in
// view). Sub-menus open beside their item after 200 ms of hover and
// close 400 ms after the pointer moves to a sibling item. While a menu
// shows it has the keyboard of its window: Up and Down move the current
// entry, Enter (or Space) chooses it, Right opens a sub-menu and Left
// closes it, Escape closes the innermost menu; no key reaches the page or
// the peer behind it. A row of controls (a slider, buttons, size fields)
// is an entry too: Down enters it at its first control, ringed; Left and
// Right move a slider or go to the next control, Tab and Shift+Tab go
// round its controls, Enter or Space presses a button, and a field takes
// the typing (Tab leaves it). Not QMenu: its
// own delays and close rules would apply, its popups leave the window's
// overlay, and exec() nests an event loop.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <QColor>
#include <QFrame>
#include <QIcon>
#include <QMargins>
#include <QPointer>
#include <QRect>
#include <QScrollArea>
#include <QString>
#include <qcoro/qcorotask.h>

#include "base/scheduler.h"

namespace ui {

struct MenuConfig {
  int height = 20;
  int dividerHeight = 3;
  std::optional<int> boxWidth;
  // The menu's accent: its palette's highlight (the check boxes of switch
  // entries draw in it); the session tab menu has its own.
  QRgb commonColor = 0xFF0071FF;
  // Sees every pointer move over the menu's entries (global position).
  std::function<void(QPoint)> onPointerMove;
  // The menu's outline colour, corner radius and padding around the entries.
  QRgb borderColor = 0xFFECECEC;
  int borderRadius = 8;
  QMargins padding{0, 8, 0, 8};
  int rowRadius = 0;  // rounded entries under the pointer
  // The position a menu is opened at is its top right corner, not its top
  // left (a menu hanging from a button at the right of a bar).
  bool alignRight = false;
};

struct MenuEntry {
  enum class Kind { button, switchSync, switchAsync, subMenu, divider, widget };
  Kind kind = Kind::button;
  QString text;                      // shown as plain text
  std::function<void()> proc;        // button
  bool enabled = true;
  bool dismissOnClicked = true;      // switches default to false
  std::function<void()> dismissCallback;
  std::shared_ptr<bool> value;       // switchSync: the caller's current value
  std::function<void(bool)> setter;  // switchSync
  std::vector<MenuEntry> entries;    // subMenu
  std::function<QCoro::Task<bool>()> getter;       // switchAsync
  std::function<QCoro::Task<>(bool)> asyncSetter;  // switchAsync
  bool radio = false;                // switchSync drawn as a radio entry: choosing it always selects it
  QString radioGroup{};              // choosing a radio entry clears the others of its group
  QString trailing{};                // shown at the row's end (a button's shortcut text)
  std::optional<QRgb> textColor;                   // a warning colour (delete entries)
  QIcon icon;                                      // shown before the text (16 pixels) when set
  // widget: makes the row's content (a slider, a row of fields); the row
  // is as high as it asks, draws no hover and leaves clicks to it.
  std::function<QWidget*(QWidget* parent)> makeWidget;
  // A button whose trailing text is a button of its own (an edit pencil):
  // a click there closes the menu as the entry does and runs this instead of proc.
  std::function<void()> trailingProc;

  static MenuEntry button(QString text, std::function<void()> proc, bool enabled = true);
  static MenuEntry subMenu(QString text, std::vector<MenuEntry> entries, bool enabled = true);
  static MenuEntry divider();
  static MenuEntry widget(std::function<QWidget*(QWidget* parent)> make);
  static MenuEntry switchSync(QString text, std::shared_ptr<bool> value, std::function<void(bool)> setter);
  // Shows what the getter answers: false until it first answers, and
  // after a change the getter's answer again (a refused change shows the
  // old value).
  static MenuEntry switchAsync(QString text, std::function<QCoro::Task<bool>()> getter,
                               std::function<QCoro::Task<>(bool)> setter);
};

inline constexpr int kSubMenuOpenMs = 200;
inline constexpr int kSubMenuCloseMs = 400;

// Where a menu of size menu goes in an overlay (or a screen): at wanted, a
// sub-menu to the left of its parent item when it would overflow on the
// right, then kept inside the overlay.
QPoint popupMenuPosition(QSize overlay, QSize menu, QPoint wanted, std::optional<QRect> parentItem = std::nullopt);

class PopupMenu;

// Opens a menu over the overlay at pos; onClosed runs once it is gone.
PopupMenu* showMenu(QWidget* overlay, Scheduler& scheduler, std::vector<MenuEntry> entries, QPoint pos,
                    MenuConfig config = {}, std::function<void()> onClosed = {});

class PopupMenu : public QFrame {
 public:
  PopupMenu(QWidget* overlay, Scheduler& scheduler, std::vector<MenuEntry> entries, MenuConfig config,
            PopupMenu* parentMenu);
  ~PopupMenu() override;

  // Item rows in entry order (dividers included).
  const std::vector<QWidget*>& items() const { return _rows; }
  PopupMenu* openSubMenu() const { return _sub; }
  int openSubMenuIndex() const { return _subIndex; }
  bool closeTimerPending() const { return _closeTimer.active(); }
  // Closes this menu and every menu above and below it.
  void dismissAll();
  // Closes this menu's open sub-menu.
  void closeSubMenu();
  // Shows new entries in place of the current ones (an open sub-menu
  // closes); the menu is laid out again at the place it was opened for.
  void setEntries(std::vector<MenuEntry> entries);
  const std::vector<MenuEntry>& entries() const { return _entries; }

  // Row events (used by the rows).
  void rowEntered(int index);
  void rowLeft(int index);
  void rowClicked(int index);
  void rowPointerMoved(QPoint global);
  void bodyEntered();

  // The entry the keys act on (-1: none): the row last pointed at or
  // moved to with Up and Down.
  int currentIndex() const { return _current; }
  // The innermost open menu of this one's chain (this menu without one).
  PopupMenu* innermost();
  // A key while the menu shows; true when it was the menu's.
  bool handleKey(int key);
  // Places a menu its caller shows itself at wanted (overlay coordinates),
  // kept inside the overlay; it stays there as its entries change.
  void placeAt(QPoint wanted) { place(wanted, std::nullopt); }
  // The menu's size showing every entry.
  QSize wholeSize() const;
  // The scroll area of the entries, when they are more than the window holds.
  QScrollArea* scrollArea() const { return _scroll; }

  std::function<void()> onClosed;

 protected:
  void enterEvent(QEnterEvent*) override { bodyEntered(); }
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void buildRows();
  // Places the menu at wanted (overlay coordinates) inside the overlay, at
  // most as large as the overlay; the entries scroll when they are taller.
  void place(QPoint wanted, std::optional<QRect> parentItem);
  // place() again for the position the menu was opened at (its entries or
  // their sizes changed); a menu moved by its caller instead keeps the
  // place it was moved to.
  void relayout();
  // Shortcut texts and trailing buttons: quieter than the entries, still readable.
  QString secondaryText() const { return _dark ? "#9E9E9E" : "#6B6B6B"; }
  void openSub(int index);
  void showSwitch(int index, const std::shared_ptr<bool>& value);
  QCoro::Task<> readSwitch(int index);
  QCoro::Task<> toggleSwitch(int index, bool next);
  bool selectable(int index) const;
  // The controls of a widget row that keys can reach, left to right.
  std::vector<QWidget*> rowControls(int index) const;
  // The current widget row's control at, ringed (a field takes the focus).
  void setControl(int at);
  void clearControl();
  void placeRing(QWidget* control);
  bool handleControlKey(int key);
  void setCurrent(int index);
  // The next selectable entry from the current one, wrapping (step 1 or -1).
  void moveCurrent(int step);
  QWidget* _overlay;
  QPointer<QWidget> _catcher;  // root menu only
  Scheduler& _scheduler;
  std::vector<MenuEntry> _entries;
  MenuConfig _config;
  PopupMenu* _parent;
  std::vector<QWidget*> _rows;
  QScrollArea* _scroll = nullptr;
  QWidget* _body = nullptr;  // the rows, inside the scroll area
  QPoint _wanted;
  bool _placed = false;  // _wanted was set by place()
  std::optional<QRect> _parentItem;
  bool _placing = false;
  PopupMenu* _sub = nullptr;
  int _subIndex = -1;
  ScopedTimer _openTimer;   // pending open of a sub-menu
  ScopedTimer _closeTimer;  // pending close of the open sub-menu
  int _pendingIndex = -1;
  int _current = -1;
  int _control = -1;                // in the current widget row
  QPointer<QWidget> _ring;          // around that control
  QPointer<QWidget> _ringed;        // the control it is around
  QPointer<QWidget> _focusBefore;   // where the focus was before a row's field took it
  bool _closing = false;
  bool _dark = false;

  friend class MenuKeys;
  friend PopupMenu* showMenu(QWidget*, Scheduler&, std::vector<MenuEntry>, QPoint, MenuConfig, std::function<void()>);
};

}  // namespace ui

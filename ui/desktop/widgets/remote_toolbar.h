// RemoteToolbar: the floating toolbar over a remote-desktop or camera page.
// It docks at one of the page's edges at a fraction along it (per peer,
// loaded from and stored to the session's options), collapses to its
// handle strip, hides, and collapses by itself 5 s after the pointer last
// entered the remote image unless pinned. The handle drags it along its
// edge, or to the nearest edge with multi-edge docking on, with a preview
// where it will dock. Its icon buttons open the toolbar menus, which are
// built from the menu-button family below. It fills the widget it is put
// in and takes the pointer only where it draws.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include <QAbstractButton>
#include <QBrush>
#include <QColor>
#include <QFrame>
#include <QImage>
#include <QPointer>
#include <QRegion>
#include <QString>
#include <QWidget>
#include <qcoro/qcorotask.h>

#include "base/state_model.h"
#include "common/widgets/shared_widgets.h"
#include "common/widgets/toolbar.h"
#include "desktop/widgets/popup_menu.h"

class QLabel;

namespace ui {

class Engine;
class FFI;
class ToolbarState;

// What the hosting page lends its toolbar.
struct RemoteToolbarHost {
  QString peerId;
  std::shared_ptr<FFI> ffi;
  ToolbarState* toolbarState = nullptr;  // the tab's, outlives the toolbar
  // The page calls the handler with true when the pointer enters the
  // remote image and with false when it leaves; removal forgets it only
  // while it is still the one registered under the key.
  std::function<void(quintptr key, std::function<void(bool)> handler)> registerEnterLeave{};
  std::function<void(quintptr key)> removeEnterLeave{};
  std::function<void()> pageRebuild{};
};

// The look of an opened toolbar menu: outlined in the toolbar's border
// colour, radius 7, padding 6 and 14, entries 32 high.
MenuConfig toolbarMenuConfig(bool dark);

// The step every toolbar menu entry runs when it closes its menu: the
// session re-sends the pointer at its last position.
void menuDismissCallback(const std::weak_ptr<FFI>& ffi);
// Records a pointer position over an open toolbar menu (global, mapped
// into the page) as the session's last pointer position.
std::function<void(QPoint)> pointerTracker(const std::weak_ptr<FFI>& ffi, QPointer<QWidget> page);

// The menu-button family. Each turns into one entry of a popup menu; a
// missing handler disables it.
struct MenuButton {
  std::function<void()> onPressed;
  QString trailing;
  QString child;
  std::weak_ptr<FFI> ffi;
  // Closes the menu, runs the dismiss step, then onPressed.
  MenuEntry entry() const;
};
struct CkbMenuButton {
  bool value = false;
  std::function<void(std::optional<bool>)> onChanged;
  QString child;
  std::weak_ptr<FFI> ffi;
  // Closes the menu, runs the dismiss step, then onChanged(!value).
  MenuEntry entry() const;
};
template <typename T = QString>
struct RdoMenuButton {
  T value;
  T groupValue;
  std::function<void(std::optional<T>)> onChanged;
  QString child;
  std::weak_ptr<FFI> ffi;
  bool closeOnActivate = true;
  QString group{};
  // Runs the dismiss step and closes the menu only with closeOnActivate,
  // then onChanged(value).
  MenuEntry entry() const {
    MenuEntry e;
    e.kind = MenuEntry::Kind::switchSync;
    e.radio = true;
    e.radioGroup = group;
    e.text = child;
    e.value = std::make_shared<bool>(value == groupValue);
    e.enabled = static_cast<bool>(onChanged);
    e.dismissOnClicked = closeOnActivate;
    if (closeOnActivate) {
      auto weak = ffi;
      e.dismissCallback = [weak] { menuDismissCallback(weak); };
    }
    auto handler = onChanged;
    auto v = value;
    e.setter = [handler, v](bool) {
      if (handler) handler(v);
    };
    return e;
  }
};
struct SubmenuButton {
  std::vector<MenuEntry> menuChildren;
  QString child;
  MenuEntry entry() const { return MenuEntry::subMenu(child, menuChildren); }
};
// The records as entries.
MenuEntry menuEntryOf(const TTextMenu& item, const std::weak_ptr<FFI>& ffi);
MenuEntry menuEntryOf(const TToggleMenu& item, const std::weak_ptr<FFI>& ffi);
MenuEntry menuEntryOf(const TRadioMenu<QString>& item, const std::weak_ptr<FFI>& ffi, bool closeOnActivate);

// The toolbar's pictures: the bundle's "assets/..." when it has them,
// else our own drawings of the same names; drawn in the tint, side x side.
QPixmap toolbarIcon(const QString& asset, int side, qreal dpr = 1.0, QColor tint = Qt::white);

// A square icon button of the toolbar: the icon on a rounded square of its
// colour (its hover colour under the pointer), with margins around it.
class IconMenuButton : public QAbstractButton {
 public:
  struct Options {
    QString svg;
    QString tooltip;  // translated when shown
    QRgb color = toolbar_theme::kActive;
    QRgb hoverColor = toolbar_theme::kActiveHover;
    std::function<void()> onPressed{};
    int hMargin = toolbar_theme::kIconHMargin;
    int vMargin = toolbar_theme::kIconVMargin;
    int width = toolbar_theme::kIconSize;
  };
  IconMenuButton(Engine& engine, Options options, QWidget* parent = nullptr);
  QSize sizeHint() const override;
  // The background colour drawn now.
  QRgb shownColor() const;
  const Options& options() const { return _o; }
  QString tooltipText() const { return _tooltip; }

 protected:
  void paintEvent(QPaintEvent*) override;
  void enterEvent(QEnterEvent*) override;
  void leaveEvent(QEvent*) override;
  virtual bool highlighted() const { return _hover; }

  Engine& _engine;
  Options _o;
  QString _tooltip;
  bool _hover = false;
};

// An icon button that opens a toolbar menu built afresh from the getter
// each time; always in the active colours, highlighted while its menu is open.
class IconSubmenuButton : public IconMenuButton {
 public:
  // menuStyle: the opened menu's look, the toolbar's own by default.
  IconSubmenuButton(Engine& engine, std::weak_ptr<FFI> ffi, std::function<std::vector<MenuEntry>()> menuChildrenGetter,
                    QString tooltip, QString svg, QWidget* parent = nullptr,
                    std::optional<MenuConfig> menuStyle = std::nullopt, int width = toolbar_theme::kIconSize);
  PopupMenu* openMenu() const { return _menu; }
  void showMenu();

 protected:
  bool highlighted() const override { return _hover || _menu; }

 private:
  std::weak_ptr<FFI> _ffi;
  std::function<std::vector<MenuEntry>()> _getter;
  std::optional<MenuConfig> _menuStyle;
  QPointer<PopupMenu> _menu;
};

// The chat entry: a text-chat icon alone when the build hides voice calls,
// else a chat menu with "Text chat" and "Voice call".
class ChatMenu : public QWidget {
 public:
  ChatMenu(Engine& engine, std::shared_ptr<FFI> ffi, QWidget* parent = nullptr);
  IconMenuButton* button() const { return _button; }
  std::vector<MenuEntry> entries();
  // Toggles the session's floating chat window just below the button.
  void textChatOnPressed();

 private:
  Engine& _engine;
  std::weak_ptr<FFI> _ffi;
  IconMenuButton* _button = nullptr;
};

class RemoteToolbar;

// The handle strip: the drag handle, while collapsed the display switcher,
// the full-screen and the collapse buttons.
class DraggableShowHide : public QFrame {
 public:
  DraggableShowHide(RemoteToolbar& toolbar, QWidget* parent);
  QWidget* dragHandle() const { return _handle; }
  QAbstractButton* fullscreenButton() const { return _fullscreen; }
  QAbstractButton* collapseButton() const { return _collapse; }
  QWidget* monitorSwitch() const { return _monitorSwitch; }  // null while expanded

 protected:
  void changeEvent(QEvent* e) override;

 private:
  void applyTheme(bool dark);
  RemoteToolbar& _toolbar;
  bool _dark = false;
  QWidget* _handle;
  QAbstractButton* _fullscreen;
  QAbstractButton* _collapse;
  QWidget* _monitorSwitch = nullptr;
};

class RemoteToolbar : public QWidget {
 public:
  RemoteToolbar(Engine& engine, RemoteToolbarHost host, QWidget* parent);
  ~RemoteToolbar() override;

  // The docking place and the drag, as the views follow them.
  Observable<double> dockFraction{0.5};
  Observable<ToolbarEdge> dockEdge{ToolbarEdge::top};
  Observable<bool> isDragging{false};
  Observable<std::optional<ToolbarEdge>> previewEdge{};
  Observable<std::optional<double>> previewFraction{};
  Observable<std::optional<QSizeF>> toolbarSize{};
  Observable<bool> multiEdgeDocking{false};
  Observable<bool> dockingReady{false};

  ToolbarState& toolbarState() { return *_host.toolbarState; }
  const RemoteToolbarHost& host() const { return _host; }
  Engine& engine() { return _engine; }
  QString sessionKey() const;

  // Reads the docking place from the session's options; a stale sync, or
  // one overtaken by a drag, drops its result. done runs when it ended.
  void syncDockingOptions(bool force, std::function<void()> done = {});
  // The page's inputs changed: a sync without force after the next frame.
  void inputsChanged();
  // Restarts the 5 s auto-collapse delay.
  void triggerAutoHide();
  bool cursorInImage() const { return _cursorInImage; }
  bool syncPending() const { return _dockingSyncPending; }

  // The drag of the handle, in page coordinates.
  void dragPointerDown(QPointF p);
  void dragStarted();
  void dragUpdate(QPointF p);
  void dragEnded();
  std::pair<double, double> dragBounds() const { return {_dragLeft, _dragRight}; }

  void setFullscreen(bool on);
  bool fullscreen() const;

  // The placed view (the expanded toolbar with its strip, or the strip
  // alone) and what it holds; null while nothing is shown.
  QWidget* placedView() const { return _placed; }
  QWidget* toolbarBar() const { return _bar; }
  bool barScrolls() const { return _barScrolls; }
  DraggableShowHide* strip() const { return _strip; }
  QWidget* preview() const { return _preview; }
  // The pixels the bar and the strip cover with their opaque background
  // (inside their rounded corners), in this widget's pixels: what lies
  // under them never shows. The toolbar's widgets paint only these (its
  // mask); where it is translucent (its shadow, the corners' edges) the
  // image view blends the toolbar's pixels over each frame itself, so a
  // frame under the toolbar repaints nothing of it.
  QRegion opaqueRegion() { return overlay().opaque; }
  struct Overlay {
    QRegion opaque;       // this widget's pixels
    QRegion translucent;  // this widget's pixels, the shadow and the corners' edges
    QImage pixels;        // premultiplied, its top-left at `at`
    QPoint at;
    uint64_t generation = 0;  // another value after every change
  };
  // Built again only when a box moved or the look changed.
  const Overlay& overlay();
  // Runs with the footprint the overlay left and the one it takes, in this
  // widget's pixels, when it changed (the view repaints them).
  std::function<void(const QRegion&)> overlayMoved;
  std::vector<ToolbarButton> shownButtons() const { return _buttons; }
  QWidget* buttonWidget(ToolbarButton b) const;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void resizeEvent(QResizeEvent* e) override;
  void showEvent(QShowEvent* e) override;
  void changeEvent(QEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;

 private:
  friend class DraggableShowHide;
  void start();
  void rebuild();
  void relayout();
  void measure();
  void fitBar();
  void debouncerHideProc();
  void markToolbarDragEpoch() { ++_dragEpoch; }
  void syncDockingOptionsAfterDragIfNeeded();
  void deferDockingOptionsSync();
  void storeDockingOptions(bool dragX);
  void readOption(const char* key, std::function<void(QString)> done);
  QWidget* buildBar();
  QWidget* buildButton(ToolbarButton b, QWidget* parent);
  ToolbarButtonFacts buttonFacts() const;
  QSizeF viewSize() const { return QSizeF(size()); }

  Engine& _engine;
  RemoteToolbarHost _host;
  std::shared_ptr<const bool> _alive = std::make_shared<const bool>(true);
  common::Debouncer<int> _debouncerHide;
  bool _cursorInImage = false;
  bool _dockingSyncPending = false;
  int _dockingSyncGeneration = 0;
  int _dragEpoch = 0;
  // The drag's bounds on the horizontal edges and its tracking.
  double _dragLeft = 0;
  double _dragRight = 1;
  std::optional<QPointF> _pointerDownPosition;
  std::optional<QPointF> _dragGrabOffset;
  std::optional<double> _dragGrabAlongEdge;
  std::optional<QSizeF> _dragToolbarSize;
  bool _pressed = false;
  QPointF _feedbackOffset;

  QWidget* _placed = nullptr;
  // The overlay last built and what it was built for: the boxes of the
  // placed view, the strip and the bar, the theme and the build.
  struct OverlayKey {
    QRect placed, strip, bar;
    bool dark = false;
    int built = 0;
    bool operator==(const OverlayKey&) const = default;
  };
  void buildOverlay(const OverlayKey& key);
  std::optional<OverlayKey> _overlayKey;
  Overlay _overlay;
  int _builds = 0;  // counts the placed views made
  QBrush _shade{QColor(0, 0, 0, 16)};
  QWidget* _bar = nullptr;
  QWidget* _barView = nullptr;  // the bar, or the scroll area around it
  bool _barScrolls = false;
  bool _barDark = false;  // the theme the bar was built in
  bool _fitPending = false;  // a fit of the bar waits for its layout
  DraggableShowHide* _strip = nullptr;
  QWidget* _preview = nullptr;
  QLabel* _feedback = nullptr;
  std::vector<ToolbarButton> _buttons;
  std::vector<std::pair<ToolbarButton, QWidget*>> _buttonWidgets;
  std::vector<std::function<void()>> _unlisten;
  bool _rebuildQueued = false;
};

// Puts a toolbar over a session page (inside `slot` when given, else the
// page itself) and keeps the page's "toolbarHidden" property in step with
// the tab's toolbar state. The toolbar is a child of the page and goes
// with it; the page itself opens the session's floating chat window.
RemoteToolbar* attachRemoteToolbar(Engine& engine, QWidget* page, RemoteToolbarHost host, QWidget* slot = nullptr);

}  // namespace ui

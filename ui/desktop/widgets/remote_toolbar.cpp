/*
 * Lays the session toolbar over its page as a child widget of the page's size and masks it so that
 * the rest of the page stays reachable. Changed observables lead to rebuild(), which replaces the
 * placed view, or to relayout(), which only moves it; outside a drag both end in overlay(), which
 * renders view and shadow into an image and takes the mask from it. The docking place is an edge
 * and a fraction along it: start() takes it from the cache or the session's options, a drag moves
 * it through the preview observables, and dragEnded() caches and stores it. Posted work checks
 * first that the toolbar still lives.
 */
#include "desktop/widgets/remote_toolbar.h"

#include <algorithm>
#include <cmath>

#include <QBoxLayout>
#include <QEnterEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QScrollBar>
#include <QSvgRenderer>
#include <QTimer>
#include <QToolButton>

#include "base/engine.h"
#include "base/engine_bindings.h"
#include "base/native_model.h"
#include "base/window_state.h"
#include "common/common.h"
#include "common/session_page_state.h"
#include "common/theme.h"
#include "common/widgets/chat_page.h"
#include "common/widgets/delayed_tooltip.h"
#include "common/widgets/overlay.h"
#include "desktop/widgets/toolbar_control_menu.h"
#include "desktop/widgets/toolbar_display_menu_button.h"
#include "desktop/widgets/toolbar_monitor_menu.h"
#include "desktop/widgets/toolbar_session_buttons.h"
#include "generated_bridge/kelvoran_impl.h"
#include "models/chat_model.h"
#include "models/input_model.h"
#include "models/model.h"
#include "models/toolbar_state.h"

namespace ui {

namespace {

// Manhattan distance from the press at which the grip starts a drag: a move by (1, 0) is still
// ignored, one by (1, 1) starts it.
constexpr int kDragSlop = 2;
constexpr int kShadow = 3;  // the placed view's shadow around it
constexpr int kTooltipMs = 500;

// The engine's translation is asked for only while the bridge is bound; otherwise the untranslated
// key is the text shown.
QString trOf(Engine& engine, const QString& key) {
  return engine.platformFFI().isBound() ? common::translate(common::engineTranslate(engine), key) : key;
}

// On means exactly the text Y. Whatever else the option holds, a lower-case letter or the empty
// text included, counts as off.
bool switchOn(Engine& engine, const char* key) {
  return engine.platformFFI().ffiBind().mainGetLocalOption(key) == "Y";
}

bool buildinYes(Engine& engine, const char* key) {
  return engine.platformFFI().ffiBind().mainGetBuildinOption(key) == "Y";
}

// Our own drawings for the toolbar's pictures, in a 24 x 24 box.
const char* builtInIcon(const QString& asset) {
  struct Icon {
    const char* asset;
    const char* svg;
  };
  static constexpr Icon icons[] = {
      {"assets/pinned.svg",
       "<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 24 24'><path fill='#fff' d='M16 3v2l-1 1v5l3 3v2h-5v5l-1 "
       "1-1-1v-5H6v-2l3-3V6L8 5V3z'/></svg>"},
      {"assets/unpinned.svg",
       "<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 24 24'><path fill='none' stroke='#fff' stroke-width='1.6' "
       "d='M15.5 3.8v1.4l-1 1v5.2l3 3v1.3h-11v-1.3l3-3V6.2l-1-1V3.8zM12 16v5'/></svg>"},
      {"assets/chat.svg",
       "<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 24 24'><path fill='#fff' d='M4 4h16a1 1 0 0 1 1 1v11a1 1 0 "
       "0 1-1 1H8l-4 4V5a1 1 0 0 1 1-1z'/></svg>"},
      {"assets/message_24dp_5F6368.svg",
       "<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 24 24'><path fill='#fff' d='M4 4h16a1 1 0 0 1 1 1v11a1 1 0 "
       "0 1-1 1H8l-4 4V5a1 1 0 0 1 1-1zm3 4v1.6h10V8zm0 3.4V13h7v-1.6z'/></svg>"},
      {"assets/display.svg",
       "<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 24 24'><path fill='#fff' d='M3 4h18v12H3zm2 2v8h14V6zM9 "
       "18h6v2H9z'/></svg>"},
      {"assets/keyboard.svg",
       "<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 24 24'><path fill='#fff' d='M2 6h20v12H2zm2 2v2h2V8zm3 "
       "0v2h2V8zm3 0v2h2V8zm3 0v2h2V8zm3 0v2h2V8zM4 11v2h2v-2zm3 0v2h2v-2zm3 0v2h2v-2zm3 0v2h2v-2zm3 0v2h2v-2zM7 "
       "14v2h10v-2z'/></svg>"},
      {"assets/actions.svg",
       "<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 24 24'><path fill='#fff' d='M13 2 4 14h7l-1 8 9-12h-7z'/>"
       "</svg>"},
      {"assets/actions_mobile.svg",
       "<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 24 24'><path fill='#fff' d='M7 2h10a1 1 0 0 1 1 1v18a1 1 0 "
       "0 1-1 1H7a1 1 0 0 1-1-1V3a1 1 0 0 1 1-1zm1 3v13h8V5z'/></svg>"},
      {"assets/screen.svg",  // a whole white screen: the display's number goes on it
       "<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 24 24'><path fill='#fff' d='M4 3h16a2 2 0 0 1 2 2v10a2 2 "
       "0 0 1-2 2H4a2 2 0 0 1-2-2V5a2 2 0 0 1 2-2zm7 14h2v2h-2zm-3 2h8v2H8z'/></svg>"},
      {"assets/call_end.svg",
       "<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 24 24'><path fill='#fff' d='M6.6 10.8a15 15 0 0 0 6.6 "
       "6.6l2.2-2.2a1 1 0 0 1 1-.25 11.4 11.4 0 0 0 3.6.6 1 1 0 0 1 1 1V20a1 1 0 0 1-1 1A17 17 0 0 1 3 4a1 1 0 0 1 "
       "1-1h3.5a1 1 0 0 1 1 1c0 1.25.2 2.45.6 3.6a1 1 0 0 1-.25 1z'/></svg>"},
      {"assets/rec.svg",
       "<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 24 24'><circle cx='12' cy='12' r='6' fill='#fff'/>"
       "<circle cx='12' cy='12' r='9' fill='none' stroke='#fff' stroke-width='1.6'/></svg>"},
      {"assets/close.svg",
       "<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 24 24'><path stroke='#fff' stroke-width='2.4' "
       "stroke-linecap='round' d='M6 6l12 12M18 6 6 18'/></svg>"},
      {"assets/fullscreen.svg",
       "<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 24 24'><path fill='none' stroke='#fff' stroke-width='2.2' "
       "d='M4 9V4h5M15 4h5v5M20 15v5h-5M9 20H4v-5'/></svg>"},
      {"assets/fullscreen_exit.svg",
       "<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 24 24'><path fill='none' stroke='#fff' stroke-width='2.2' "
       "d='M9 4v5H4M20 9h-5V4M15 20v-5h5M4 15h5v5'/></svg>"},
      {"assets/monitor.svg",
       "<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 24 24'><path fill='#fff' d='M3 4h18v12H3zm2 2v8h14V6zM9 "
       "18h6v2H9z'/><path fill='#fff' d='M11 8h2v4h-2z'/></svg>"},
      // The display switcher: a screen (its label goes on it) over a two-way arrow.
      {"assets/display_switcher.svg",
       "<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 24 24'><path fill='#fff' d='M4 2h16a2 2 0 0 1 2 2v10a2 2 "
       "0 0 1-2 2H4a2 2 0 0 1-2-2V4a2 2 0 0 1 2-2z'/><path fill='none' stroke='#fff' stroke-width='1.8' "
       "stroke-linecap='round' stroke-linejoin='round' d='M6 19.5h12M15.5 17.3l2.5 2.2-2.5 2.2M8.5 17.3 6 19.5l2.5 "
       "2.2'/></svg>"},
      // A call waiting for the peer: the handset and three dots.
      {"assets/call_wait.svg",
       "<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 24 24'><path fill='#fff' d='M6.6 10.8a15 15 0 0 0 6.6 "
       "6.6l2.2-2.2a1 1 0 0 1 1-.25 11.4 11.4 0 0 0 3.6.6 1 1 0 0 1 1 1V20a1 1 0 0 1-1 1A17 17 0 0 1 3 4a1 1 0 0 1 "
       "1-1h3.5a1 1 0 0 1 1 1c0 1.25.2 2.45.6 3.6a1 1 0 0 1-.25 1z'/><circle cx='13.5' cy='6' r='1.5' fill='#fff'/>"
       "<circle cx='17.2' cy='6' r='1.5' fill='#fff'/><circle cx='20.9' cy='6' r='1.5' fill='#fff'/></svg>"},
      // A call under way: the handset and its sound.
      {"assets/voice_call.svg",
       "<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 24 24'><path fill='#fff' d='M6.6 10.8a15 15 0 0 0 6.6 "
       "6.6l2.2-2.2a1 1 0 0 1 1-.25 11.4 11.4 0 0 0 3.6.6 1 1 0 0 1 1 1V20a1 1 0 0 1-1 1A17 17 0 0 1 3 4a1 1 0 0 1 "
       "1-1h3.5a1 1 0 0 1 1 1c0 1.25.2 2.45.6 3.6a1 1 0 0 1-.25 1z'/><path fill='none' stroke='#fff' "
       "stroke-width='1.8' stroke-linecap='round' d='M14 2.8a7.2 7.2 0 0 1 7.2 7.2M14 6.4a3.6 3.6 0 0 1 3.6 "
       "3.6'/></svg>"},
      // Keyboard and mouse settings: a keyboard with a mouse beside it.
      {"assets/keyboard_mouse.svg",
       "<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 24 24'><path fill='#fff' fill-rule='evenodd' d='M1 8h15v10H1"
       "zm2 2v2h2v-2zm3 0v2h2v-2zm3 0v2h2v-2zm3 0v2h2v-2zM3 13v2h2v-2zm3 0v2h5v-2zm6 0v2h2v-2z'/><path fill='#fff' "
       "fill-rule='evenodd' d='M20.5 6A2.5 2.5 0 0 1 23 8.5v5a2.5 2.5 0 0 1-5 0v-5A2.5 2.5 0 0 1 20.5 6zm-.6 1.6v2.6h1.2"
       "V7.6z'/></svg>"},
  };
  // The result points to a string literal, so it stays valid and is never freed. A name that is
  // not in the table gives null, and toolbarIcon() then returns a transparent picture.
  for (const auto& icon : icons)
    if (asset == icon.asset) return icon.svg;
  return nullptr;
}

// What each button of the toolbar shows until its menu is built: picture
// and tooltip.
struct ButtonLook {
  ToolbarButton button;
  const char* svg;
  const char* tooltip;
};
constexpr ButtonLook kButtonLooks[] = {
    {ToolbarButton::mainMonitorSwitch, "assets/monitor.svg", "Select Monitor"},
    {ToolbarButton::mobileActions, "assets/actions_mobile.svg", "Mobile Actions"},
    {ToolbarButton::monitor, "assets/screen.svg", "Select Monitor"},
    {ToolbarButton::control, "assets/actions.svg", "Control Actions"},
    {ToolbarButton::display, "assets/display.svg", "Display Settings"},
    {ToolbarButton::keyboard, "assets/keyboard.svg", "Keyboard Settings"},
    {ToolbarButton::voiceCall, "assets/call_end.svg", "Voice call"},
    {ToolbarButton::record, "assets/rec.svg", "Start session recording"},
    {ToolbarButton::close, "assets/close.svg", "Close"},
};

// The corners of the strip that face the page's interior are round.
QString stripCorners(ToolbarEdge e) {
  switch (e) {
    case ToolbarEdge::top: return "border-bottom-left-radius: 5px; border-bottom-right-radius: 5px;";
    case ToolbarEdge::bottom: return "border-top-left-radius: 5px; border-top-right-radius: 5px;";
    case ToolbarEdge::left: return "border-top-right-radius: 5px; border-bottom-right-radius: 5px;";
    case ToolbarEdge::right: return "border-top-left-radius: 5px; border-bottom-left-radius: 5px;";
  }
  return {};
}

// The collapse button's arrow: where the toolbar goes.
QString collapseArrow(ToolbarEdge e, bool collapsed) {
  // The two signs swap with the state: at the top edge a shown toolbar gets the arrow up, towards
  // its edge, and a collapsed one the arrow down, into the page. At the bottom edge it is the
  // other way round.
  switch (e) {
    case ToolbarEdge::top: return collapsed ? "\u25BE" : "\u25B4";
    case ToolbarEdge::bottom: return collapsed ? "\u25B4" : "\u25BE";
    case ToolbarEdge::right: return collapsed ? "\u25C2" : "\u25B8";
    case ToolbarEdge::left: return collapsed ? "\u25B8" : "\u25C2";
  }
  return {};
}

// The handle's grip: dots in a row or a column.
class DragGrip : public QWidget {
 public:
  // row is true on the horizontal edges, where the strip's controls lie side by side, and turns
  // the grid of dots with it.
  DragGrip(bool row, QWidget* parent) : QWidget(parent), _row(row) {
    setObjectName("toolbarDragHandle");
    setFixedSize(20, 20);
    setCursor(Qt::OpenHandCursor);
  }
  // The callbacks get global positions, which the strip maps into the toolbar's coordinates; the
  // grip itself keeps no drag state. Mouse tracking is not switched on, so moves arrive only while
  // a button is held down.
  std::function<void(QPointF)> onPress;
  std::function<void(QPointF)> onMove;
  std::function<void()> onRelease;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(palette().color(QPalette::WindowText));
    // Three by two dots, 5 apart and centred in the 20 x 20 box: in a row their centres lie at x
    // 5, 10 and 15 and at y 7.5 and 12.5.
    for (int a = 0; a < 3; ++a)
      for (int b = 0; b < 2; ++b) {
        const QPointF c = _row ? QPointF(5 + a * 5, 7.5 + b * 5) : QPointF(7.5 + b * 5, 5 + a * 5);
        p.drawEllipse(c, 1.4, 1.4);
      }
  }
  void mousePressEvent(QMouseEvent* e) override {
    if (e->button() == Qt::LeftButton && onPress) onPress(e->globalPosition());
  }
  void mouseMoveEvent(QMouseEvent* e) override {
    if (onMove) onMove(e->globalPosition());
  }
  void mouseReleaseEvent(QMouseEvent* e) override {
    if (e->button() == Qt::LeftButton && onRelease) onRelease();
  }

 private:
  bool _row;
};

constexpr int kStripBorder = 1;  // the strip's outline

QToolButton* stripButton(const QString& name, const QString& glyph, QWidget* parent) {
  auto* b = new QToolButton(parent);
  b->setObjectName(name);
  b->setText(glyph);
  b->setAutoRaise(true);
  b->setFocusPolicy(Qt::NoFocus);
  // A first size only: the strip's constructor sets it again so that the button fits inside the
  // outline.
  b->setFixedSize(20, 20);
  // This sheet names no text colour, so the one in the strip's own sheet cascades down to the
  // glyph and follows the theme.
  b->setStyleSheet(
      "QToolButton { border: none; padding: 0; font-size: 13px; } QToolButton:hover { background: rgba(128,128,128,40); }");
  return b;
}

}  // namespace

// Starts from MenuConfig's defaults, so the accent, the box width and the alignment stay as they
// are there. The pointer callback is left empty too; IconSubmenuButton::showMenu() fills it in for
// its own menu.
MenuConfig toolbarMenuConfig(bool dark) {
  MenuConfig config;
  config.height = 32;
  config.dividerHeight = toolbar_theme::kDividerSpaceToAction;
  config.borderColor = ColorThemeExtension::of(dark).toolbarBorder.rgba();
  config.borderRadius = toolbar_theme::kMenuBorderRadius;
  config.padding = QMargins(toolbar_theme::kMenuPaddingH, toolbar_theme::kMenuPaddingV, toolbar_theme::kMenuPaddingH,
                            toolbar_theme::kMenuPaddingV);
  config.rowRadius = 3;
  return config;
}

// The session is held weakly because a menu can be dismissed after it has ended; then, or without
// an input model, there is nothing to refresh.
void menuDismissCallback(const std::weak_ptr<FFI>& ffi) {
  if (auto f = ffi.lock(); f && f->inputModel) f->inputModel->refreshMousePos();
}

// Hands the pointer's moves over a menu to the input model as its last position, in the
// coordinates of page. The session and the page are both held weakly, so a menu that outlives
// either goes on working and the callback just returns.
std::function<void(QPoint)> pointerTracker(const std::weak_ptr<FFI>& ffi, QPointer<QWidget> page) {
  return [ffi, page](QPoint global) {
    auto f = ffi.lock();
    if (!f || !f->inputModel || !page) return;
    f->inputModel->lastPointerPos = QPointF(page->mapFromGlobal(global));
  };
}

// The callbacks capture copies and never this, so the MenuButton may be a temporary, as it is in
// menuEntryOf(). An item without onPressed is still listed, but disabled.
MenuEntry MenuButton::entry() const {
  auto e = MenuEntry::button(child, onPressed, static_cast<bool>(onPressed));
  e.trailing = trailing;
  auto weak = ffi;
  e.dismissCallback = [weak] { menuDismissCallback(weak); };
  return e;
}

// The entry works on its own shared copy of the value, so the menu's ticking does not reach the
// item it was made from; the new state is passed on through onChanged. As with MenuButton, nothing
// captured refers to this object.
MenuEntry CkbMenuButton::entry() const {
  auto handler = onChanged;
  auto value = std::make_shared<bool>(this->value);
  auto e = MenuEntry::switchSync(child, value, [handler](bool next) {
    if (handler) handler(next);
  });
  e.enabled = static_cast<bool>(onChanged);
  // Overrides the default of switches, which leave the menu open: a click on one of the toolbar's
  // check boxes closes it.
  e.dismissOnClicked = true;
  auto weak = ffi;
  e.dismissCallback = [weak] { menuDismissCallback(weak); };
  return e;
}

MenuEntry menuEntryOf(const TTextMenu& item, const std::weak_ptr<FFI>& ffi) {
  if (item.divider) return MenuEntry::divider();
  return MenuButton{item.onPressed, item.trailing, item.child, ffi}.entry();
}

MenuEntry menuEntryOf(const TToggleMenu& item, const std::weak_ptr<FFI>& ffi) {
  return CkbMenuButton{item.value, item.onChanged, item.child, ffi}.entry();
}

MenuEntry menuEntryOf(const TRadioMenu<QString>& item, const std::weak_ptr<FFI>& ffi, bool closeOnActivate) {
  return RdoMenuButton<QString>{item.value, item.groupValue, item.onChanged, item.child, ffi, closeOnActivate}.entry();
}

// A bundled picture is preferred to the drawing in builtInIcon() of the same name. With neither of
// them, or with bytes that are not a valid SVG, the result is a fully transparent pixmap and not a
// null one, so the callers can use it without a test.
QPixmap toolbarIcon(const QString& asset, int side, qreal dpr, QColor tint) {
  std::optional<QByteArray> bytes = common::bundledAsset(asset);
  if (!bytes) {
    if (const char* own = builtInIcon(asset)) bytes = QByteArray(own);
  }
  // Rendered in device pixels and tagged with the ratio only at the end: a side of 32 at a ratio
  // of 1.5 gives 48 x 48 pixels that still lay out as 32 x 32.
  const int px = static_cast<int>(std::lround(side * dpr));
  QPixmap out(px, px);
  out.fill(Qt::transparent);
  if (!bytes) return out;
  QSvgRenderer svg(*bytes);
  if (!svg.isValid()) return out;
  QPainter p(&out);
  p.setRenderHint(QPainter::Antialiasing);
  svg.render(&p, QRectF(0, 0, px, px));
  // Drawn in one colour whatever colours the picture has.
  p.setCompositionMode(QPainter::CompositionMode_SourceIn);
  // SourceIn keeps the alpha that is already in the pixmap and replaces the colour, so the smooth
  // edges of the drawing survive the tinting.
  p.fillRect(out.rect(), tint);
  // Ended by hand, as the painter would otherwise still be active on the pixmap while its ratio is
  // set.
  p.end();
  out.setDevicePixelRatio(dpr);
  return out;
}

// ---- icon buttons ----

IconMenuButton::IconMenuButton(Engine& engine, Options options, QWidget* parent)
    : QAbstractButton(parent), _engine(engine), _o(std::move(options)) {
  setObjectName("toolbarIconButton");
  setAttribute(Qt::WA_Hover);
  setFocusPolicy(Qt::NoFocus);  // the remote image keeps the keyboard
  setCursor(Qt::PointingHandCursor);
  // The size hint is computed from _o, which the initialiser list has filled by now, so width and
  // margins must be given in the options and cannot change the size later.
  setFixedSize(sizeHint());
  _tooltip = trOf(engine, _o.tooltip);
  setAccessibleName(_tooltip);
  new common::DelayedToolTip(this, engine.scheduler(), _tooltip, kTooltipMs);
  // Without an action the button is a disabled picture, which is how buildButton() shows an entry
  // of kButtonLooks.
  setEnabled(static_cast<bool>(_o.onPressed));
  // The connection keeps its own copy of the action. Some actions, such as the pin's, rebuild the
  // toolbar while the click is still being handled.
  auto action = _o.onPressed;
  QObject::connect(this, &QAbstractButton::clicked, this, [action] {
    if (action) action();
  });
}

QSize IconMenuButton::sizeHint() const {
  // The margins are part of the button, so they take hover and clicks as well; paintEvent()
  // colours only the box inside them.
  return {_o.width + 2 * _o.hMargin, toolbar_theme::kIconSize + 2 * _o.vMargin};
}

QRgb IconMenuButton::shownColor() const { return highlighted() ? _o.hoverColor : _o.color; }

void IconMenuButton::enterEvent(QEnterEvent* e) {
  _hover = true;
  update();
  QAbstractButton::enterEvent(e);
}

void IconMenuButton::leaveEvent(QEvent* e) {
  _hover = false;
  update();
  QAbstractButton::leaveEvent(e);
}

void IconMenuButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  if (!isEnabled()) p.setOpacity(0.4);
  const QRectF box(_o.hMargin, _o.vMargin, _o.width, toolbar_theme::kIconSize);
  QPainterPath path;
  path.addRoundedRect(box, toolbar_theme::kIconRadius, toolbar_theme::kIconRadius);
  p.fillPath(path, QColor::fromRgba(shownColor()));
  // The shorter side, so that a button wider than kIconSize still gets a square picture in its
  // middle. A side of 20 leaves the picture 14 of them.
  const int side = std::min(_o.width, toolbar_theme::kIconSize);
  const QPixmap icon = toolbarIcon(_o.svg, side, devicePixelRatioF());
  // The pictures are drawn a little inside the square.
  const QRectF at(box.center().x() - side * 0.35, box.center().y() - side * 0.35, side * 0.7, side * 0.7);
  p.drawPixmap(at, icon, QRectF(icon.rect()));
}

// The base gets an action that does nothing because a button without one would be disabled; the
// menu is opened by the connection made below.
IconSubmenuButton::IconSubmenuButton(Engine& engine, std::weak_ptr<FFI> ffi,
                                     std::function<std::vector<MenuEntry>()> menuChildrenGetter, QString tooltip,
                                     QString svg, QWidget* parent, std::optional<MenuConfig> menuStyle, int width)
    : IconMenuButton(engine,
                     Options{.svg = std::move(svg), .tooltip = std::move(tooltip), .onPressed = [] {}, .width = width},
                     parent),
      _ffi(std::move(ffi)),
      _getter(std::move(menuChildrenGetter)),
      _menuStyle(std::move(menuStyle)) {
  setObjectName("toolbarSubmenuButton");
  QObject::connect(this, &QAbstractButton::clicked, this, [this] { showMenu(); });
}

// The entries are asked for at each opening, so the menu shows the state of that moment and
// nothing has to keep a closed menu up to date. While a menu is still open, or without a getter,
// the call does nothing.
void IconSubmenuButton::showMenu() {
  if (_menu || !_getter) return;
  QWidget* overlay = window();
  MenuConfig config = _menuStyle ? *_menuStyle : toolbarMenuConfig(windowIsDark(this));
  // The toolbar covers its parent from the corner, so its coordinates serve as those of the page.
  // The loop runs to the top, so an outermost toolbar would win; a button that sits in no toolbar
  // falls back to its direct parent.
  QPointer<QWidget> page = parentWidget();
  for (QWidget* w = parentWidget(); w; w = w->parentWidget())
    if (dynamic_cast<RemoteToolbar*>(w)) page = w;
  config.onPointerMove = pointerTracker(_ffi, page);
  // Measured from the drawn box and not from the button's edge: the margin below the box is taken
  // off before the gap of 4 is added. A button 40 high with a vertical margin of 5 opens its menu
  // at its own y 39.
  const QPoint below = mapTo(overlay, QPoint(_o.hMargin, height() - _o.vMargin + 4));
  // A rebuild may delete the button while its menu is open, so the closing callback must not hold
  // a plain pointer. It repaints because the button's look can depend on the open menu.
  QPointer<IconSubmenuButton> self = this;
  _menu = ui::showMenu(overlay, _engine.scheduler(), _getter(), below, config, [self] {
    if (self) self->update();
  });
  update();
}

// ---- chat menu ----

ChatMenu::ChatMenu(Engine& engine, std::shared_ptr<FFI> ffi, QWidget* parent)
    : QWidget(parent), _engine(engine), _ffi(ffi) {
  setObjectName("toolbarChatMenu");
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  // With voice calls hidden the menu would hold a single entry, so a plain button opens the text
  // chat directly.
  if (buildinYes(engine, toolbar_keys::kHideVoiceCall)) {
    _button = new IconMenuButton(engine,
                                 {.svg = "assets/message_24dp_5F6368.svg",
                                  .tooltip = "Text chat",
                                  .onPressed = [this] { textChatOnPressed(); }},
                                 this);
  } else {
    _button = new IconSubmenuButton(
        engine, ffi, [this] { return entries(); }, "Chat", "assets/chat.svg", this);
  }
  layout->addWidget(_button);
}

std::vector<MenuEntry> ChatMenu::entries() {
  QPointer<ChatMenu> self = this;
  auto textChat = [self] {
    if (self) self->textChatOnPressed();
  };
  std::weak_ptr<FFI> weak = _ffi;
  // Captures only the weak session: the click does not need this widget, and a session that ended
  // while the menu was open makes it do nothing.
  auto voiceCall = [weak] {
    auto f = weak.lock();
    if (!f) return;
    f->engine().platformFFI().ffiBind().sessionRequestVoiceCall(f->sessionId);
  };
  return {MenuButton{textChat, {}, trOf(_engine, "Text chat"), _ffi}.entry(),
          MenuButton{voiceCall, {}, trOf(_engine, "Voice call"), _ffi}.entry()};
}

void ChatMenu::textChatOnPressed() {
  auto ffi = _ffi.lock();
  if (!ffi) return;
  // Below the button's corner, in the page the chat window floats on, and
  // clear of the row of toolbar buttons it belongs to (the window would
  // otherwise cover the chat and close buttons).
  std::optional<QPointF> at;
  QWidget* page = nullptr;
  // The chat is placed in the coordinates of the toolbar's parent, which is one level further up
  // than the toolbar the loop finds.
  for (QWidget* w = parentWidget(); w; w = w->parentWidget())
    if (dynamic_cast<RemoteToolbar*>(w)) page = w->parentWidget();
  // A button that is not shown has no meaningful corner; at then stays empty and the overlay is
  // toggled without a position.
  if (page && _button->isVisible()) {
    const QPoint corner = _button->mapTo(page, QPoint(0, 0));
    QWidget* row = parentWidget() ? parentWidget() : _button;
    const QRect rowRect(row->mapTo(page, QPoint(0, 0)), row->size());
    // A row at least as wide as it is high counts as horizontal, and the chat goes below it, else
    // to its right. With the button at y 4 in a row that covers y 0 to 39, the larger of 16 and 52
    // is taken, so the chat starts 12 below the row.
    at = rowRect.width() >= rowRect.height() ? QPointF(corner.x(), std::max(corner.y() + 12, rowRect.bottom() + 1 + 12))
                                              : QPointF(std::max(corner.x(), rowRect.right() + 1 + 12), corner.y() + 12);
  }
  // The key is switched before the toggle, so that the overlay opens with this session's
  // conversation as the current one.
  ffi->chatModel->changeCurrentKey(MessageKey{ffi->id.isEmpty() ? QString() : ffi->id, ChatModel::clientModeID});
  ffi->chatModel->toggleChatOverlay(at);
}

// ---- the handle strip ----

DraggableShowHide::DraggableShowHide(RemoteToolbar& toolbar, QWidget* parent) : QFrame(parent), _toolbar(toolbar) {
  setObjectName("toolbarStrip");
  // Edge and collapse state are read once: a change of either rebuilds the toolbar and makes a new
  // strip. The callbacks below keep a plain pointer to the toolbar, which is an ancestor of the
  // strip and so outlives it.
  const ToolbarEdge edge = toolbar.dockEdge.get();
  const bool row = isHorizontalEdge(edge);
  const bool collapsed = toolbar.toolbarState().collapse.get();
  setAttribute(Qt::WA_StyledBackground);
  QBoxLayout* box = row ? static_cast<QBoxLayout*>(new QHBoxLayout(this)) : new QVBoxLayout(this);
  box->setContentsMargins(row ? 4 : 0, row ? 0 : 4, row ? 4 : 0, row ? 0 : 4);
  box->setSpacing(2);
  auto* grip = new DragGrip(row, this);
  RemoteToolbar* t = &toolbar;
  grip->onPress = [t](QPointF g) { t->dragPointerDown(t->mapFromGlobal(g.toPoint())); };
  grip->onMove = [t](QPointF g) {
    // Needed for moves without a left press on the grip, and for moves that still arrive here
    // after the drag began; from then on mouseMoveEvent() of the toolbar follows the pointer.
    if (!t->_pressed || t->isDragging.get() || !t->_pointerDownPosition) return;
    const QPointF p = t->mapFromGlobal(g.toPoint());
    if ((p - *t->_pointerDownPosition).manhattanLength() < kDragSlop) return;
    // Starting the drag rebuilds the toolbar, and this strip is scheduled for deletion while its
    // own handler runs. It survives until control is back in the event loop because rebuild() uses
    // deleteLater(). The update that follows puts the preview under the pointer at once, without
    // waiting for the next move.
    t->dragStarted();
    t->dragUpdate(p);
  };
  // Covers a press that never became a drag, so a plain click on the grip leaves the toolbar where
  // it is. After a drag the flag is cleared by dragEnded().
  grip->onRelease = [t] { t->_pressed = false; };
  _handle = grip;
  box->addWidget(grip);
  // Collapsed, the strip offers the display switcher (it hides itself where it does not apply).
  if (collapsed) {
    _monitorSwitch = new MinimizedMonitorSwitchButton(toolbar.engine(), toolbar.host().ffi, this);
    box->addWidget(_monitorSwitch);
  }
  // Made without a glyph, as its picture needs the theme's ink colour and is set in applyTheme().
  // Picture and tooltip need no listener of their own: a change of full screen rebuilds the
  // toolbar and the strip with it.
  _fullscreen = stripButton("toolbarFullscreen", QString(), this);
  _fullscreen->setIconSize(QSize(14, 14));
  new common::DelayedToolTip(_fullscreen, toolbar.engine().scheduler(),
                             trOf(toolbar.engine(), toolbar.fullscreen() ? "Exit Fullscreen" : "Fullscreen"), kTooltipMs);
  QObject::connect(_fullscreen, &QAbstractButton::clicked, this, [t] { t->setFullscreen(!t->fullscreen()); });
  box->addWidget(_fullscreen);
  _collapse = stripButton("toolbarCollapse", collapseArrow(edge, collapsed), this);
  new common::DelayedToolTip(_collapse, toolbar.engine().scheduler(),
                             trOf(toolbar.engine(), collapsed ? "Show Toolbar" : "Hide Toolbar"), kTooltipMs);
  QObject::connect(_collapse, &QAbstractButton::clicked, this,
                   [t] { t->toolbarState().switchCollapse(t->host().ffi->sessionId); });
  box->addWidget(_collapse);
  // The outline takes its width off the strip's inside: across the strip
  // the buttons are as thick as what it leaves, so nothing of them is cut.
  const int across = toolbar_theme::kStripThickness - 2 * kStripBorder;
  for (QAbstractButton* b : {_fullscreen, _collapse}) b->setFixedSize(row ? 20 : across, row ? across : 20);
  if (row)
    setFixedHeight(toolbar_theme::kStripThickness);
  else
    setFixedWidth(toolbar_theme::kStripThickness);
  // Comes last because it writes to the grip and the full-screen button, which must exist by then.
  applyTheme(windowIsDark(&toolbar));
}

// The strip's pill, its outline, the grip's dots, the arrow and the
// full-screen icon in the window's theme.
void DraggableShowHide::applyTheme(bool dark) {
  // Set before the style sheet: setting that raises a StyleChange which comes back into
  // changeEvent(), and with the old value there the theme would be applied again from inside
  // itself.
  _dark = dark;
  const QPalette look = themePalette(dark);
  const QColor ink = look.color(QPalette::WindowText);
  // The first arg() fills the markers 1 to 3 in one pass, the next two calls take the lowest
  // marker left, 4 and then 5. Swapping those two would put the colour where the border width
  // belongs.
  setStyleSheet(QString("QFrame#toolbarStrip { background: %1; border: %4px solid %2; %3 }"
                        " QToolButton { color: %5; }")
                    .arg(look.color(QPalette::Window).name(),
                         ColorThemeExtension::of(dark).toolbarBorder.name(QColor::HexArgb),
                         stripCorners(_toolbar.dockEdge.get()))
                    .arg(kStripBorder)
                    .arg(ink.name()));
  // The grip paints its dots with the WindowText of its palette, which the QToolButton rule in the
  // sheet does not reach.
  QPalette grip = _handle->palette();
  grip.setColor(QPalette::WindowText, ink);
  _handle->setPalette(grip);
  _fullscreen->setIcon(toolbarIcon(_toolbar.fullscreen() ? "assets/fullscreen_exit.svg" : "assets/fullscreen.svg", 14,
                                   devicePixelRatioF(), ink));
  update();
}

// A theme switched while the strip shows reaches it as a change of its
// window's palette or style sheet.
void DraggableShowHide::changeEvent(QEvent* e) {
  // The window's theme and _dark were just found to differ, so the negation is the new theme. Once
  // it is applied the two agree, and the events raised by applying it stop at this test.
  if ((e->type() == QEvent::PaletteChange || e->type() == QEvent::StyleChange) && windowIsDark(this) != _dark)
    applyTheme(!_dark);
  QFrame::changeEvent(e);
}

// ---- the toolbar ----

RemoteToolbar::RemoteToolbar(Engine& engine, RemoteToolbarHost host, QWidget* parent)
    : QWidget(parent),
      _engine(engine),
      _host(std::move(host)),
      _debouncerHide(engine.scheduler(), toolbar_theme::kAutoCollapseMs, 0, [this](const int&) { debouncerHideProc(); }) {
  setObjectName("remoteToolbar");
  setAttribute(Qt::WA_NoSystemBackground);
  if (parent) {
    // The toolbar is no part of the parent's layout; this filter is what makes it follow the
    // parent's size, in eventFilter().
    parent->installEventFilter(this);
    setGeometry(parent->rect());
  }
  // The drag bounds on the horizontal edges; an unreadable one is stored again as its default.
  auto& bind = _engine.platformFFI().ffiBind();
  auto bound = [&bind](const char* key, double fallback, const char* text) {
    if (auto v = common::parseDecimal(QString::fromStdString(bind.mainGetLocalOption(key)))) return *v;
    bind.mainSetLocalOption(key, text);
    return fallback;
  };
  _dragLeft = bound(toolbar_keys::kDragLeft, 0, "0.0");
  _dragRight = bound(toolbar_keys::kDragRight, 1, "1.0");
  // Each of these observables changes what the view is made of, so it is built anew. The
  // observable is kept by reference for the unlisten, so whatever is passed here has to outlive
  // the toolbar.
  auto watch = [this](auto& observable) {
    const size_t id = observable.listen([this](const auto&) { rebuild(); });
    _unlisten.push_back([&observable, id] { observable.unlisten(id); });
  };
  auto& state = toolbarState();
  watch(state.pin);
  watch(state.collapse);
  watch(state.hide);
  watch(state.initialized);
  watch(dockEdge);
  watch(isDragging);
  watch(multiEdgeDocking);
  watch(dockingReady);
  watch(_host.ffi->ffiModel->pi.displaysCount);
  if (_engine.hasUi()) {
    // The window's state may go before its pages.
    auto& fullscreen = _engine.ui().state().fullscreen;
    const size_t id = fullscreen.listen([this](const bool&) { rebuild(); });
    Engine* e = &_engine;
    _unlisten.push_back([e, &fullscreen, id] {
      // Only the address is compared, so a state that is gone is never read; a window state made
      // in its place is another object and is left alone.
      if (e->hasUi() && &e->ui().state().fullscreen == &fullscreen) fullscreen.unlisten(id);
    });
  }
  if (auto privacy = common::PrivacyModeState::tryFind(_engine.registry(), _host.peerId)) {
    // Held weakly so that this listener does not keep the peer's privacy state alive; if it went
    // first, there is nothing left to unlisten.
    std::weak_ptr<Observable<QString>> weak = privacy;
    const size_t id = privacy->listen([this](const QString&) { rebuild(); });
    _unlisten.push_back([weak, id] {
      if (auto p = weak.lock()) p->unlisten(id);
    });
  }
  // The preview and the fraction only move what is already built, so a relayout is enough. This
  // matters during a drag, where they change with the pointer's moves.
  for (auto* o : {&previewEdge}) {
    const size_t id = o->listen([this](const auto&) { relayout(); });
    _unlisten.push_back([o, id] { o->unlisten(id); });
  }
  {
    const size_t id = previewFraction.listen([this](const auto&) { relayout(); });
    _unlisten.push_back([this, id] { previewFraction.unlisten(id); });
    const size_t f = dockFraction.listen([this](const auto&) { relayout(); });
    _unlisten.push_back([this, f] { dockFraction.unlisten(f); });
  }
  // A session whose peer information arrives later gets its place then.
  {
    auto& isSet = _host.ffi->ffiModel->pi.isSet;
    const size_t id = isSet.listen([this](const bool& set) {
      if (set) inputsChanged();
    });
    _unlisten.push_back([&isSet, id] { isSet.unlisten(id); });
  }
  // The listeners must be in place before start(), which may set a cached place and so build the
  // view already. The call after it settles the visibility when there was no cached place.
  start();
  rebuild();
}

RemoteToolbar::~RemoteToolbar() {
  // Raised so that a docking sync still waiting for its reads counts as overtaken. The listeners
  // are then taken off while the members they use still exist.
  ++_dockingSyncGeneration;
  for (auto& u : _unlisten) u();
  if (_host.removeEnterLeave) _host.removeEnterLeave(reinterpret_cast<quintptr>(this));
}

QString RemoteToolbar::sessionKey() const { return _host.ffi->sessionId.toString(QUuid::WithoutBraces); }

void RemoteToolbar::start() {
  const auto cached = cachedToolbarDockingOptions(_engine.registry(), sessionKey());
  const bool multi = switchOn(_engine, toolbar_keys::kMultiEdge);
  // A place taken with multi-edge docking no longer holds once that is switched off, as it may lie
  // on a side edge, so it is not used and the options are read again. The opposite change keeps
  // it: a top edge at 0.3 is shown at once, and the sync carries it over.
  const bool stale = cached && cached->multiEdge && !multi;
  if (cached && !stale) {
    dockEdge.set(cached->edge);
    dockFraction.set(cached->fraction);
    multiEdgeDocking.set(multi);
    dockingReady.set(true);
  }
  if (_host.registerEnterLeave) {
    QPointer<RemoteToolbar> self = this;
    // The pointer entering the remote image starts the hide delay again. The flag is looked at
    // only when the delay has run out, so a pointer that left the image in the meantime keeps the
    // toolbar open.
    _host.registerEnterLeave(reinterpret_cast<quintptr>(this), [self](bool enter) {
      if (!self) return;
      if (enter) self->triggerAutoHide();
      self->_cursorInImage = enter;
    });
  }
  const bool force = !cached || stale;
  std::weak_ptr<const bool> alive = _alive;
  // Posted, so that nothing of it runs inside the constructor; by the time it does the toolbar may
  // be gone, hence the weak flag in place of a bare this.
  _engine.scheduler().after(0, [this, alive, force] {
    if (alive.expired()) return;
    syncDockingOptions(force, [this, alive] {
      if (alive.expired()) return;
      Engine* e = &_engine;
      toolbarState().init(_host.ffi->sessionId,
                          [e](const QString& error) { e->log("toolbar state: " + error.toStdString()); });
    });
  });
}

// Posts an unforced sync. With a cached place and an unchanged multi-edge switch it changes
// nothing, so it may be called freely whenever something the place depends on has arrived.
void RemoteToolbar::inputsChanged() {
  std::weak_ptr<const bool> alive = _alive;
  _engine.scheduler().after(0, [this, alive] {
    if (!alive.expired()) syncDockingOptions(false);
  });
}

// Hands done a plain string with no error case: empty text stands for an option that is not stored
// as well as for a read that failed. The answer may come later, so done has to check for itself
// whether the toolbar still lives.
void RemoteToolbar::readOption(const char* key, std::function<void(QString)> done) {
  const auto reply = _engine.platformFFI().ffiBind().sessionGetOption(_host.ffi->sessionId, key);
  reply.then([done](const bridge::BridgeFuture<std::optional<std::string>>& f) {
    QString value;
    try {
      if (const auto& v = f.value()) value = QString::fromStdString(*v);
    } catch (const std::exception&) {
    }  // an unreadable option counts as not stored
    done(value);
  });
}

// Where the toolbar docks, from the session's stored options: with
// multi-edge docking off the top edge at "remote-menubar-drag-x"; with it
// on the stored edge at its own "remote-menubar-frac" (a side edge without
// one at 0.5); just switched on over a place taken without it, that cached
// place. The fraction is read strictly and bounded (the upper bound wins).
// A sync that a newer one overtook, or that the window outlived, changes
// nothing; one that meets a drag waits until the drag ends. A place taken
// without multi-edge docking, or from the cache, is stored back.
void RemoteToolbar::syncDockingOptions(bool force, std::function<void()> done) {
  // done runs once the sync ended, whichever way (also when the reads
  // never answer because the window went).
  struct Done {
    std::function<void()> fn;
    ~Done() {
      if (fn) fn();
    }
  };
  auto finished = std::make_shared<Done>(Done{std::move(done)});
  // Raised before the test for a drag, so even a sync that is put off overtakes an older one that
  // still waits for its reads.
  const int generation = ++_dockingSyncGeneration;
  if (isDragging.get()) {
    deferDockingOptionsSync();
    return;
  }
  // isDragging alone would miss a drag that both starts and ends while the options are read. The
  // epoch changes at either end of a drag, so apply() notices that one too.
  const int dragEpoch = _dragEpoch;
  const bool multi = switchOn(_engine, toolbar_keys::kMultiEdge);
  const auto cached = cachedToolbarDockingOptions(_engine.registry(), sessionKey());
  if (!cached && !_host.ffi->ffiModel->pi.isSet.get()) return;  // not ready until the peer is known
  const bool cachedMulti = cached ? cached->multiEdge : multiEdgeDocking.get();
  // The cached place was taken under the present setting, so there is nothing to read. Clearing
  // the flag also settles a sync that had been put off.
  if (!force && cached && multi == cachedMulti) {
    _dockingSyncPending = false;
    return;
  }
  std::weak_ptr<const bool> alive = _alive;
  auto current = [this, alive, generation] { return !alive.expired() && generation == _dockingSyncGeneration; };
  // The last step: the fraction within its bounds, kept unless a drag came between.
  auto apply = [this, current, multi, dragEpoch, finished](ToolbarEdge edge, QString frac, QString dragX,
                                                            bool fromCache) {
    // Each read answers on its own time, so the toolbar's life and the generation are tested again
    // before any member is touched.
    if (!current()) return;
    auto& bind = _engine.platformFFI().ffiBind();
    const QString raw = toolbarRawFraction(multi, edge, frac, dragX);
    const auto [lo, hi] = fractionBoundsForEdge(
        edge, storedFraction(QString::fromStdString(bind.mainGetLocalOption(toolbar_keys::kDragLeft)), 0),
        storedFraction(QString::fromStdString(bind.mainGetLocalOption(toolbar_keys::kDragRight)), 1));
    const double value = boundFraction(storedFraction(raw, 0.5), lo, hi);
    // The user's drop is newer than the options read before it and must not be overwritten by
    // them. The sync that follows decides again with the place the drag has cached.
    if (isDragging.get() || _dragEpoch != dragEpoch) {
      deferDockingOptionsSync();
      return;
    }
    // Each set may notify a rebuild. dockingReady comes last of the four, because nothing shows
    // without it and the first view is then built with the right edge and fraction.
    dockEdge.set(edge);
    dockFraction.set(value);
    multiEdgeDocking.set(multi);
    dockingReady.set(true);
    cacheToolbarDockingOptions(_engine.registry(), sessionKey(), {edge, value, multi});
    _dockingSyncPending = false;
    // The option for single-edge docking is left as it is, since only a drag is meant to change
    // it.
    if (!multi || fromCache) storeDockingOptions(false);
  };
  // The two reads are started together and may answer in either order. left counts from 2 down to
  // 0, and whichever answer comes second goes on with both texts.
  struct Reads {
    int left = 2;
    QString frac, dragX;
  };
  auto reads = std::make_shared<Reads>();
  // False in one case only: an unforced sync over a cached place taken without multi-edge docking,
  // which is now switched on. The cached edge and fraction are then carried over in place of the
  // stored ones.
  const bool readEdge = force || cachedMulti || !cached;
  auto both = [this, reads, current, apply, multi, readEdge, cached] {
    if (--reads->left > 0 || !current()) return;
    if (!multi) return apply(ToolbarEdge::top, reads->frac, reads->dragX, false);
    if (readEdge) {
      readOption(toolbar_keys::kEdge, [reads, apply](QString name) {
        apply(toolbarEdgeFromName(name), reads->frac, reads->dragX, false);
      });
      return;
    }
    // Multi-edge docking just switched on over a single-edge place.
    apply(cached->edge, decimalText(cached->fraction), reads->dragX, true);
  };
  readOption(toolbar_keys::kFrac, [reads, both](QString v) {
    reads->frac = v;
    both();
  });
  readOption(toolbar_keys::kDragX, [reads, both](QString v) {
    reads->dragX = v;
    both();
  });
}

void RemoteToolbar::deferDockingOptionsSync() {
  // During a drag only the flag is set, and dragEnded() picks it up. If the drag is already over,
  // as after one that came between the reads, no later event would do so, and the sync is posted
  // here.
  _dockingSyncPending = true;
  if (!isDragging.get()) syncDockingOptionsAfterDragIfNeeded();
}

// Posted and not called directly because dragEnded() comes here before it has cached the drop: the
// sync that runs later then finds the new place and not the old one.
void RemoteToolbar::syncDockingOptionsAfterDragIfNeeded() {
  if (!_dockingSyncPending) return;
  std::weak_ptr<const bool> alive = _alive;
  _engine.scheduler().after(0, [this, alive] {
    if (!alive.expired()) syncDockingOptions(false);
  });
}

// dragX also writes the single-edge option. Only a drag without multi-edge docking asks for that,
// so a place chosen with it on does not replace the one to return to when it is switched off.
void RemoteToolbar::storeDockingOptions(bool dragX) {
  auto& bind = _engine.platformFFI().ffiBind();
  const QUuid sid = _host.ffi->sessionId;
  const std::string frac = decimalText(dockFraction.get()).toStdString();
  bind.sessionPeerOption(sid, toolbar_keys::kEdge, toolbarEdgeName(dockEdge.get()).toStdString());
  bind.sessionPeerOption(sid, toolbar_keys::kFrac, frac);
  if (dragX) bind.sessionPeerOption(sid, toolbar_keys::kDragX, frac);
}

// The number itself means nothing and debouncerHideProc() ignores it; counting up just gives the
// debouncer a new value each time.
void RemoteToolbar::triggerAutoHide() { _debouncerHide.setValue(_debouncerHide.value() + 1); }

void RemoteToolbar::debouncerHideProc() {
  auto& state = toolbarState();
  if (state.pin.get()) return;
  // All of this is judged when the delay has run out, not when it was started. A toolbar pinned,
  // collapsed or being dragged by then stays as it is, as does one whose pointer is outside the
  // remote image. Setting collapse rebuilds the view through its listener.
  if (!state.collapse.get() && _cursorInImage && !isDragging.get()) state.collapse.set(true);
}

// ---- drag ----

void RemoteToolbar::dragPointerDown(QPointF p) {
  _pointerDownPosition = p;
  _pressed = true;
}

// Whatever needs the placed view, its size and the picture of the strip, is taken before
// isDragging is set, because that rebuilds the toolbar without it. The epoch is raised first, so a
// sync that is waiting for its reads knows that its result is out of date.
void RemoteToolbar::dragStarted() {
  markToolbarDragEpoch();
  auto ensureGrab = [this](QPointF p) {
    if (_dragGrabOffset) return;
    const QSizeF t = toolbarSizeForEdge(dockEdge.get(), toolbarSize.get());
    _dragToolbarSize = t;
    // The point inside the toolbar where it was taken hold of: a press at x 430 on a toolbar whose
    // left end is at 400 gives 30. The part along the edge is kept separately, x on the horizontal
    // edges and y on the sides, so that it can be carried to another edge.
    _dragGrabOffset = p - toolbarOffsetForEdge(dockEdge.get(), viewSize(), t, dockFraction.get());
    _dragGrabAlongEdge = isHorizontalEdge(dockEdge.get()) ? _dragGrabOffset->x() : _dragGrabOffset->y();
  };
  if (_pointerDownPosition) ensureGrab(*_pointerDownPosition);
  // The feedback: a picture of the strip that follows the pointer.
  if (_strip && _placed && _pointerDownPosition) {
    _feedback = new QLabel(this);
    _feedback->setObjectName("toolbarDragFeedback");
    _feedback->setAttribute(Qt::WA_TransparentForMouseEvents);
    _feedback->setPixmap(_strip->grab());
    _feedback->resize(_strip->size());
    // From the pointer to the strip's corner, so the picture keeps its place under the pointer and
    // does not jump to it.
    _feedbackOffset = QPointF(_strip->mapTo(this, QPoint(0, 0))) - *_pointerDownPosition;
  }
  // Set before isDragging, so the first layout of the drag already has a preview to draw, at the
  // place the toolbar had.
  previewEdge.set(dockEdge.get());
  previewFraction.set(dockFraction.get());
  isDragging.set(true);
  // The grip that got the press belongs to the view the line above has just discarded. Without the
  // grab the further moves and the release would not reach the toolbar, and the drag would not
  // end.
  if (isVisible()) grabMouse();
}

void RemoteToolbar::dragUpdate(QPointF p) {
  // When no press was recorded, dragStarted() could not work out the grab point; the first move
  // then stands in for the press.
  if (!_dragGrabOffset) {
    const QSizeF t = toolbarSizeForEdge(dockEdge.get(), toolbarSize.get());
    _dragToolbarSize = t;
    _dragGrabOffset = p - toolbarOffsetForEdge(dockEdge.get(), viewSize(), t, dockFraction.get());
    _dragGrabAlongEdge = isHorizontalEdge(dockEdge.get()) ? _dragGrabOffset->x() : _dragGrabOffset->y();
  }
  const QSizeF view = viewSize();
  const ToolbarEdge e =
      nearestToolbarEdge(p, view, previewEdge.get().value_or(dockEdge.get()), dockEdge.get(), multiEdgeDocking.get());
  const QSizeF t = toolbarSizeForEdge(e, _dragToolbarSize);
  const double g = dragGrabOffsetForEdge(e, t, _dragGrabAlongEdge);
  // The fraction is measured along the candidate edge: with x, the view's width and the stored
  // drag bounds on the horizontal edges, with y and the height on the sides, where the bounds are
  // simply 0 and 1.
  const double f = isHorizontalEdge(e) ? fractionForAlignedDrag(p.x(), g, _dragLeft, view.width(), _dragRight, t.width())
                                       : fractionForAlignedDrag(p.y(), g, 0, view.height(), 1, t.height());
  if (_feedback) {
    const QPointF at = p + _feedbackOffset;
    // Along the x axis only unless the toolbar may dock anywhere.
    _feedback->move(multiEdgeDocking.get() ? at.toPoint() : QPoint(static_cast<int>(at.x()), _feedback->y()));
    _feedback->show();
    _feedback->raise();
  }
  previewEdge.set(e);
  previewFraction.set(f);
}

void RemoteToolbar::dragEnded() {
  // Copied now because the preview is cleared below, before the drop is applied. If either part is
  // missing, the drag ends and the toolbar keeps its old place.
  const auto e = previewEdge.get();
  const auto f = previewFraction.get();
  if (QWidget::mouseGrabber() == this) releaseMouse();
  if (_feedback) {
    _feedback->deleteLater();
    _feedback = nullptr;
  }
  _pressed = false;
  previewEdge.set(std::nullopt);
  previewFraction.set(std::nullopt);
  // Brings the placed view back, at first at the old edge; the two sets at the end move it to the
  // drop.
  isDragging.set(false);
  markToolbarDragEpoch();
  _pointerDownPosition.reset();
  _dragGrabOffset.reset();
  _dragGrabAlongEdge.reset();
  _dragToolbarSize.reset();
  syncDockingOptionsAfterDragIfNeeded();
  if (!e || !f) return;
  dockEdge.set(*e);
  dockFraction.set(*f);
  cacheToolbarDockingOptions(_engine.registry(), sessionKey(), {*e, *f, multiEdgeDocking.get()});
  storeDockingOptions(!multiEdgeDocking.get());
}

void RemoteToolbar::mouseMoveEvent(QMouseEvent* e) {
  if (isDragging.get()) dragUpdate(e->position());
  QWidget::mouseMoveEvent(e);
}

void RemoteToolbar::mouseReleaseEvent(QMouseEvent* e) {
  if (isDragging.get() && e->button() == Qt::LeftButton) dragEnded();
  QWidget::mouseReleaseEvent(e);
}

// Goes through the window's state and leaves the toolbar itself alone: the strip's picture changes
// when that state notifies its listeners. Without a UI, or when the state is already as wanted,
// nothing happens.
void RemoteToolbar::setFullscreen(bool on) {
  if (_engine.hasUi() && _engine.ui().state().fullscreen.get() != on) _engine.ui().state().setFullscreen(on);
}

bool RemoteToolbar::fullscreen() const {
  auto& engine = const_cast<Engine&>(_engine);
  return engine.hasUi() && engine.ui().state().fullscreen.get();
}

// ---- views ----

ToolbarButtonFacts RemoteToolbar::buttonFacts() const {
  ToolbarButtonFacts f;
  auto& engine = const_cast<Engine&>(_engine);
  const auto& pi = _host.ffi->ffiModel->pi;
  QString privacy;
  if (auto state = common::PrivacyModeState::tryFind(engine.registry(), _host.peerId)) privacy = state->get();
  // Empty text covers both a peer without a known privacy state and one with privacy mode off;
  // displays can then be switched freely. Otherwise it depends on the peer's platform, the mode in
  // use and whether the peer runs at least 1.4.8.
  if (privacy.isEmpty()) {
    f.privacyModeAllowsDisplaySwitch = true;
  } else {
    auto& bind = engine.platformFFI().ffiBind();
    const bool recent = common::versionCmp([&bind](const QString& v) { return bind.versionToNumber(v.toStdString()); },
                                           pi.version, "1.4.8") >= 0;
    f.privacyModeAllowsDisplaySwitch = allowDisplaySwitchInPrivacyMode(pi.platform, privacy, recent);
  }
  f.displaysCount = pi.displaysCount.get();
  f.monitorSwitchOnMainToolbar = switchOn(engine, toolbar_keys::kMonitorSwitchMain);
  f.hideDisplaySettings = buildinYes(engine, toolbar_keys::kHideDisplaySettings);
  f.hideKeyboardSettings = buildinYes(engine, toolbar_keys::kHideKeyboardSettings);
  f.remoteDesktop = _host.ffi->connType == ConnType::defaultConn;
  return f;
}

// Makers are tried in turn: the pin, chat and control buttons, then the session buttons, whose
// null means that they do not make this one, then the display menu and last a disabled picture
// from kButtonLooks. If none of them knows the button the result is null, and buildBar() leaves it
// out.
QWidget* RemoteToolbar::buildButton(ToolbarButton b, QWidget* parent) {
  auto& state = toolbarState();
  if (b == ToolbarButton::pin) {
    const bool pinned = state.pin.get();
    ToolbarState* s = &state;
    // The picture shows the present state, while the tooltip names what a click will do: a pinned
    // toolbar has the pinned picture and offers to unpin. Pressing it changes the state, which
    // rebuilds the bar with the other pair.
    return new IconMenuButton(_engine,
                              {.svg = pinned ? "assets/pinned.svg" : "assets/unpinned.svg",
                               .tooltip = pinned ? "Unpin Toolbar" : "Pin Toolbar",
                               .color = pinned ? toolbar_theme::kActive : toolbar_theme::kInactive,
                               .hoverColor = pinned ? toolbar_theme::kActiveHover : toolbar_theme::kHoverInactive,
                               .onPressed = [s] { s->switchPin(); }},
                              parent);
  }
  if (b == ToolbarButton::chat) return new ChatMenu(_engine, _host.ffi, parent);
  if (b == ToolbarButton::control) return makeControlMenu(_engine, _host.ffi, _host.peerId, parent);
  if (QWidget* w = buildSessionButton(_engine, _host.ffi, b, parent)) return w;
  if (b == ToolbarButton::display) return makeDisplayMenu(_engine, *this, parent);
  // The menus built later show here, disabled, in their place.
  for (const auto& look : kButtonLooks)
    if (look.button == b) return new IconMenuButton(_engine, {.svg = look.svg, .tooltip = look.tooltip}, parent);
  return nullptr;
}

QWidget* RemoteToolbar::buildBar() {
  const bool row = isHorizontalEdge(dockEdge.get());
  auto* bar = new QFrame(this);  // its buttons find the toolbar (and its edge) as they are made
  bar->setObjectName("toolbarBar");
  const bool dark = windowIsDark(this);
  // Remembers the theme the bar is drawn in, which changeEvent() compares with the window's.
  _barDark = dark;
  const auto colors = ColorThemeExtension::of(dark);
  bar->setAttribute(Qt::WA_StyledBackground);
  bar->setStyleSheet(QString("QFrame#toolbarBar { background: %1; border: 1px solid %2; border-radius: 4px; }")
                         .arg(themePalette(dark).color(QPalette::Window).name(), colors.toolbarBorder.name(QColor::HexArgb)));
  QBoxLayout* box = row ? static_cast<QBoxLayout*>(new QHBoxLayout(bar)) : new QVBoxLayout(bar);
  box->setContentsMargins(row ? 4 : 0, row ? 0 : 4, row ? 4 : 0, row ? 0 : 4);
  box->setSpacing(0);
  // _buttons keeps the planned order, while _buttonWidgets lists just the buttons that got a
  // widget, so the second list may be shorter.
  _buttons = toolbarButtons(buttonFacts());
  _buttonWidgets.clear();
  for (ToolbarButton b : _buttons)
    if (QWidget* w = buildButton(b, bar)) {
      box->addWidget(w);
      _buttonWidgets.emplace_back(b, w);
    }
  return bar;
}

// Null also while the toolbar is collapsed, hidden or being dragged, as rebuild() empties the list
// then. The pointer is good only until the next rebuild and should not be kept.
QWidget* RemoteToolbar::buttonWidget(ToolbarButton b) const {
  for (const auto& [button, w] : _buttonWidgets)
    if (button == b) return w;
  return nullptr;
}

void RemoteToolbar::rebuild() {
  auto& state = toolbarState();
  if (_placed) {
    // Hidden at once but deleted later, because rebuild() is often reached from a click or a move
    // handled by a widget of this very view. The pointers to its parts are dropped now, as those
    // die with it.
    _placed->hide();
    _placed->deleteLater();
    _placed = nullptr;
    _bar = nullptr;
    _barView = nullptr;
    _strip = nullptr;
  }
  _buttonWidgets.clear();
  _buttons.clear();
  // Until the docking place is known and the toolbar state is initialised nothing is built, so the
  // toolbar does not appear at one place and then jump to another.
  const bool shown = state.initialized.get() && dockingReady.get() && !state.hide.get();
  if (!shown) {
    relayout();
    return;
  }
  // While dragging only the preview shows.
  if (!isDragging.get()) {
    const ToolbarEdge edge = dockEdge.get();
    const bool row = isHorizontalEdge(edge);
    _placed = new QWidget(this);
    // Part of the overlay's key: a new view of the same size and place still gets a new overlay,
    // since its buttons may look different.
    ++_builds;
    _placed->setObjectName("remote_toolbar_root");
    QBoxLayout* box = row ? static_cast<QBoxLayout*>(new QVBoxLayout(_placed)) : new QHBoxLayout(_placed);
    box->setContentsMargins(0, 0, 0, 0);
    box->setSpacing(0);
    _strip = new DraggableShowHide(*this, _placed);
    const Qt::Alignment across = row ? Qt::AlignHCenter : Qt::AlignVCenter;
    if (!state.collapse.get()) {
      _bar = buildBar();
      _bar->installEventFilter(this);
      // Too long for the page: it scrolls along its own axis.
      const QSize hint = _bar->sizeHint();
      const int room = row ? width() : height();
      // A page 700 wide makes a bar of 900 scroll, while one of exactly 700 just fits. A room of 0
      // is a toolbar that has no size yet; resizeEvent() decides again once it has one.
      _barScrolls = (row ? hint.width() : hint.height()) > room && room > 0;
      if (_barScrolls) {
        auto* scroller = new QScrollArea;
        scroller->setObjectName("toolbarScroller");
        scroller->setFrameShape(QFrame::NoFrame);
        scroller->setWidget(_bar);
        scroller->setHorizontalScrollBarPolicy(row ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
        scroller->setVerticalScrollBarPolicy(row ? Qt::ScrollBarAlwaysOff : Qt::ScrollBarAsNeeded);
        // The scroll bar's thickness is added across the bar, so it lies beside the buttons and
        // does not cover them.
        const int bar = row ? scroller->horizontalScrollBar()->sizeHint().height()
                            : scroller->verticalScrollBar()->sizeHint().width();
        if (row)
          scroller->setFixedSize(room, hint.height() + bar);
        else
          scroller->setFixedSize(hint.width() + bar, room);
        _barView = scroller;
      } else {
        _barView = _bar;
      }
      _barView->setParent(_placed);
      // The strip faces the page's interior.
      const bool stripFirst = edge == ToolbarEdge::bottom || edge == ToolbarEdge::right;
      if (stripFirst) box->addWidget(_strip, 0, across);
      box->addWidget(_barView, 0, across);
      if (!stripFirst) box->addWidget(_strip, 0, across);
      // A bar that was just built starts the hide delay, so an unpinned toolbar collapses again
      // even if the pointer never comes near it but rests on the remote image.
      triggerAutoHide();
    } else {
      box->addWidget(_strip, 0, across);
    }
    _placed->adjustSize();
    _placed->show();
  }
  relayout();
}

void RemoteToolbar::relayout() {
  auto& state = toolbarState();
  const bool shown = state.initialized.get() && dockingReady.get() && !state.hide.get();
  setVisible(shown);
  if (!shown) {
    overlay();  // the view repaints where it was
    return;
  }
  const QSizeF view = viewSize();
  QRegion region;
  if (_placed) {
    _placed->adjustSize();
    const QSizeF t = QSizeF(_placed->size());
    _placed->move(toolbarOffsetForEdge(dockEdge.get(), view, t, dockFraction.get()).toPoint());
    // The view with room for its shadow, kept as the mask for when the overlay has no opaque
    // pixels.
    region += _placed->geometry().adjusted(-kShadow, -kShadow, kShadow, kShadow);
    measure();
  }
  const bool showPreview = isDragging.get() && previewEdge.get() && previewFraction.get();
  if (showPreview) {
    if (!_preview) {
      _preview = new QWidget(this);
      _preview->setObjectName("toolbarDragPreview");
      _preview->setAttribute(Qt::WA_TransparentForMouseEvents);
      _preview->setAttribute(Qt::WA_StyledBackground);
      const QColor primary = themePalette(windowIsDark(this)).color(QPalette::Highlight);
      QColor fill = primary, line = primary;
      fill.setAlphaF(0.10);
      line.setAlphaF(0.55);
      _preview->setStyleSheet(QString("QWidget#toolbarDragPreview { background: %1; border: 1.5px solid %2; border-radius: 6px; }")
                                  .arg(fill.name(QColor::HexArgb), line.name(QColor::HexArgb)));
    }
    const QSizeF t = toolbarSizeForEdge(*previewEdge.get(), toolbarSize.get());
    _preview->setGeometry(QRectF(toolbarOffsetForEdge(*previewEdge.get(), view, t, *previewFraction.get()), t).toRect());
    _preview->show();
    // Kept at the bottom, so the picture of the strip that follows the pointer is drawn over it.
    _preview->lower();
  } else if (_preview) {
    _preview->hide();
  }
  // The page keeps the pointer where the toolbar draws opaque pixels.
  if (isDragging.get()) {
    // The preview and the strip's picture may be anywhere on the page during a drag, and the last
    // mask would cut them off. The return skips the overlay, which gets no new pixels until the
    // drag is over.
    clearMask();
    return;
  }
  // The overlay sets the mask to its opaque pixels whenever it is built again.
  if (overlay().opaque.isEmpty() && !region.isEmpty()) setMask(region);
}

// The soft shadow under the bar and the strip, so they stand off the
// remote image, then the placed view over it, into the overlay's pixels.
void RemoteToolbar::buildOverlay(const OverlayKey& key) {
  // The old area is kept so that overlayMoved reports it together with the new one; the place the
  // toolbar has left is then covered by the same call.
  const QRegion before = _overlay.opaque + _overlay.translucent;
  Overlay o;
  o.generation = _overlay.generation + 1;
  if (_placed && !key.placed.isEmpty()) {
    const QRect footprint = key.placed.adjusted(-kShadow, -kShadow, kShadow, kShadow);
    const double dpr = std::max(devicePixelRatioF(), 1.0);
    o.at = footprint.topLeft();
    // For a view of 200 x 40 the footprint is 206 x 46, and at a ratio of 1.5 the image holds 309
    // x 69 device pixels.
    o.pixels = QImage((QSizeF(footprint.size()) * dpr).toSize(), QImage::Format_ARGB32_Premultiplied);
    o.pixels.setDevicePixelRatio(dpr);
    o.pixels.fill(Qt::transparent);
    {
      QPainter p(&o.pixels);
      p.translate(-o.at);
      p.setRenderHint(QPainter::Antialiasing);
      p.setPen(Qt::NoPen);
      p.setBrush(_shade);
      for (QWidget* w : {_barView, static_cast<QWidget*>(_strip)}) {
        if (w == nullptr) continue;
        const QRectF r(QPointF(w->mapTo(this, QPoint(0, 0))), QSizeF(w->size()));
        // Drawn from the widest to the narrowest, so the layers add up towards the widget and the
        // shade fades outwards. Each is shifted down by one pixel, as if lit from above.
        for (int i = kShadow; i >= 1; --i) p.drawRoundedRect(r.adjusted(-i, -i + 1, i, i + 1), 4 + i, 4 + i);
      }
      p.resetTransform();
      // DrawChildren alone leaves out the background of _placed itself, so the free space beside
      // the strip stays transparent and does not count as opaque.
      _placed->render(&p, key.placed.topLeft() - o.at, QRegion(), QWidget::DrawChildren);
    }
    // A pixel is opaque when every device pixel of it is; the rest of the footprint is translucent.
    const int scale = static_cast<int>(std::ceil(dpr));
    const int rows = o.pixels.height(), columns = o.pixels.width();
    auto solid = [&](int x, int y) {
      for (int dy = 0; dy < scale; ++dy)
        for (int dx = 0; dx < scale; ++dx) {
          const int px = std::min(x * scale + dx, columns - 1), py = std::min(y * scale + dy, rows - 1);
          if (qAlpha(reinterpret_cast<const QRgb*>(o.pixels.constScanLine(py))[px]) != 255) return false;
        }
      return true;
    };
    QRegion opaque;
    for (int y = 0; y < footprint.height(); ++y) {
      // Joins neighbouring opaque pixels of a line into one rectangle: solid pixels at x 3 to 7
      // leave end at 8 and add a single piece 5 wide. The loop has no step of its own; its body
      // moves x on by one or to the end of the run.
      for (int x = 0; x < footprint.width();) {
        if (!solid(x, y)) {
          ++x;
          continue;
        }
        int end = x;
        while (end < footprint.width() && solid(end, y)) ++end;
        opaque += QRect(o.at.x() + x, o.at.y() + y, end - x, 1);
        x = end;
      }
    }
    o.opaque = opaque;
    o.translucent = QRegion(footprint).subtracted(opaque);
  }
  _overlay = std::move(o);
  // Pixels and key are both stored before the mask is set and overlayMoved is called, so a call of
  // overlay() from there finds the new state and does not build it a second time.
  _overlayKey = key;
  if (!isDragging.get() && !_overlay.opaque.isEmpty()) setMask(_overlay.opaque);
  if (overlayMoved) overlayMoved(before + _overlay.opaque + _overlay.translucent);
}

// Builds only when the key differs: positions, theme and build count. While the toolbar is hidden,
// dragged or without a placed view the key stays the default one, which gives an empty overlay.
// Callers can therefore ask as often as they like.
const RemoteToolbar::Overlay& RemoteToolbar::overlay() {
  OverlayKey key;
  if (isVisible() && !isDragging.get() && _placed && !_placed->isHidden()) {
    auto box = [&](const QWidget* w) {
      return w && w->isVisibleTo(this) ? QRect(w->mapTo(this, QPoint()), w->size()) : QRect();
    };
    key = {_placed->geometry(), box(_strip), box(_barView), windowIsDark(this), _builds};
  }
  if (_overlayKey != key) buildOverlay(key);
  return _overlay;
}

// A drag has no placed view, so toolbarSize keeps the size from before it, which the preview is
// drawn with. Writing it only when it differs spares the listeners a notice about nothing.
void RemoteToolbar::measure() {
  if (isDragging.get() || !_placed) return;
  const QSizeF drawn(_placed->size());
  if (toolbarSize.get() != std::optional<QSizeF>(drawn)) toolbarSize.set(drawn);
}

// Shown with its window: the overlay is built for the view under it.
void RemoteToolbar::showEvent(QShowEvent* e) {
  QWidget::showEvent(e);
  overlay();
}

// A theme switched while the bar shows: its background, outline and every
// button's icon were drawn in the old one, so the bar is made again (after
// the change has reached every widget of the window).
void RemoteToolbar::changeEvent(QEvent* e) {
  QWidget::changeEvent(e);
  if (e->type() != QEvent::PaletteChange && e->type() != QEvent::StyleChange) return;
  if (!_bar || windowIsDark(this) == _barDark) return;
  QMetaObject::invokeMethod(
      this, [this] {
        // Tested again because the bar may have been rebuilt in the new theme, or taken away,
        // before this queued call runs.
        if (_bar && windowIsDark(this) != _barDark) rebuild();
      },
      Qt::QueuedConnection);
}

void RemoteToolbar::resizeEvent(QResizeEvent* e) {
  QWidget::resizeEvent(e);
  fitBar();
}

// The bar scrolls, or stops scrolling, when the page's room for it or its
// own length changed (a voice call's controls came, the displays' map grew);
// else the toolbar takes the bar's new length.
void RemoteToolbar::fitBar() {
  if (_bar && !isDragging.get()) {
    const bool row = isHorizontalEdge(dockEdge.get());
    const QSize hint = _bar->sizeHint();
    const int room = row ? width() : height();
    const bool scrolls = (row ? hint.width() : hint.height()) > room && room > 0;
    // The scroller has a fixed length, so one that still scrolls must also be made again when the
    // room changes: a scroller of 700 on a page now 650 wide would stick out.
    if (scrolls != _barScrolls || (scrolls && (row ? _barView->width() : _barView->height()) != room)) {
      rebuild();
      return;
    }
  }
  relayout();
}

bool RemoteToolbar::eventFilter(QObject* watched, QEvent* event) {
  // The new geometry leads to resizeEvent() and from there to fitBar(), so nothing more is needed
  // here.
  if (watched == parentWidget() && event->type() == QEvent::Resize) setGeometry(parentWidget()->rect());
  if (watched == _bar && event->type() == QEvent::LayoutRequest && !_fitPending) {
    // After the bar's own layout ran: its size hint is the new one then.
    _fitPending = true;
    QPointer<RemoteToolbar> self = this;
    // One pending call answers a whole burst of layout requests. The flag is cleared before
    // fitBar() runs, so a request raised by that call is not lost.
    QTimer::singleShot(0, this, [self] {
      if (!self) return;
      self->_fitPending = false;
      self->fitBar();
    });
  }
  return QWidget::eventFilter(watched, event);
}

// ---- hosting ----

RemoteToolbar* attachRemoteToolbar(Engine& engine, QWidget* page, RemoteToolbarHost host, QWidget* slot) {
  // Taken out before host is moved into the toolbar. The state has to outlive the toolbar, since
  // the handler for its destruction unlistens on it.
  ToolbarState* state = host.toolbarState;
  // With a slot the toolbar is laid over the slot and takes its size, while the property below
  // still goes to the page.
  auto* toolbar = new RemoteToolbar(engine, std::move(host), slot ? slot : page);
  // The tab menu reads "toolbarHidden" for its "Hide Toolbar" / "Show Toolbar" entry.
  QPointer<QWidget> p = page;
  page->setProperty("toolbarHidden", state->hide.get());
  const size_t id = state->hide.listen([p](const bool& hidden) {
    if (p) p->setProperty("toolbarHidden", hidden);
  });
  // The signal comes from QObject's destructor, when the toolbar's own members are already gone,
  // so the handler captures only the state and the listener's id.
  QObject::connect(toolbar, &QObject::destroyed, [state, id] { state->hide.unlisten(id); });
  toolbar->raise();
  return toolbar;
}

}  // namespace ui

#include "desktop/widgets/toolbar_monitor_menu.h"

#include <algorithm>
#include <cmath>

#include <QBoxLayout>
#include <QEnterEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>

#include "base/engine.h"
#include "base/engine_bindings.h"
#include "base/native_model.h"
#include "common/common.h"
#include "common/session_page_state.h"
#include "common/theme.h"
#include "common/widgets/delayed_tooltip.h"
#include "generated_bridge/kelvoran_impl.h"
#include "models/display_switch.h"
#include "models/model.h"

namespace ui {

namespace {

QString trOf(Engine& engine, const QString& key) {
  return engine.platformFFI().isBound() ? common::translate(common::engineTranslate(engine), key) : key;
}

bool individualWindows(const FFI& ffi) {
  return ffi.ffiModel->pi.isSupportMultiUiSession &&
         ffi.engine().platformFFI().ffiBind().sessionGetDisplaysAsIndividualWindows(ffi.sessionId) == "Y";
}

void openDisplay(FFI& ffi, int index, bool updateCursorPos) {
  if (individualWindows(ffi)) {
    openMonitorInNewTabOrWindow(ffi.engine(), index, ffi.id, static_cast<int>(ffi.ffiModel->pi.displays.size()));
    return;
  }
  openMonitorInTheSameTab(index, ffi, true, updateCursorPos);
}

// Calls rebuild whenever the peer's display in view changes; the returned
// step stops that.
std::function<void()> watchCurrentDisplay(const FFI& ffi, std::function<void()> rebuild) {
  auto state = common::CurrentDisplayState::tryFind(ffi.engine().registry(), ffi.id);
  if (!state) return [] {};
  std::weak_ptr<Observable<int>> weak = state;
  const size_t id = state->listen([rebuild](const int&) { rebuild(); });
  return [weak, id] {
    if (auto s = weak.lock()) s->unlisten(id);
  };
}

// Maps a drawing made for the unturned widget onto the turned one of size turned.
void turnPainter(QPainter& p, QSize turned, int quarterTurns) {
  if (quarterTurns == 1) {
    p.translate(turned.width(), 0);
    p.rotate(90);
  } else if (quarterTurns == 3) {
    p.translate(0, turned.height());
    p.rotate(270);
  }
}

QSize turnedSize(QSize s, int quarterTurns) { return quarterTurns % 2 ? s.transposed() : s; }

// The face of a toolbar icon button: the rounded square in its colour.
QRectF paintSquare(QPainter& p, const IconMenuButton::Options& o, QRgb color) {
  const QRectF box(o.hMargin, o.vMargin, o.width, toolbar_theme::kIconSize);
  QPainterPath path;
  path.addRoundedRect(box, toolbar_theme::kIconRadius, toolbar_theme::kIconRadius);
  p.fillPath(path, QColor::fromRgba(color));
  return box;
}

// The miniature map in box: each display outlined in grey, the one in
// view filled with highlight, numbered from 1.
void paintMiniatureMap(QPainter& p, const MiniatureMap& map, QRectF box, int current, QColor highlight, QFont f) {
  for (int i = 0; i < static_cast<int>(map.boxes.size()); ++i) {
    const QRectF r = map.boxes[i].translated(box.topLeft());
    const bool shown = i == current;
    p.setPen(QPen(Qt::gray, 1));
    p.setBrush(shown ? highlight : QColor(Qt::white));
    p.drawRect(r);
    f.setBold(true);
    f.setPixelSize(std::max(1, static_cast<int>(std::min(r.width(), r.height()) * 0.65)));
    p.setFont(f);
    p.setPen(shown ? QColor(Qt::white) : QColor::fromRgba(toolbar_theme::kInactive));
    p.drawText(r, Qt::AlignCenter, QString::number(i + 1));
  }
}

// Closes the popup menu a widget sits in, if any.
void dismissMenuOf(QWidget* w) {
  for (; w; w = w->parentWidget())
    if (auto* menu = dynamic_cast<PopupMenu*>(w)) {
      menu->dismissAll();
      return;
    }
}

void clearLayout(QWidget* w) {
  if (!w->layout()) return;
  while (QLayoutItem* item = w->layout()->takeAt(0)) {
    if (QWidget* child = item->widget()) {
      child->hide();
      child->deleteLater();
    }
    delete item;
  }
}

}  // namespace

MiniatureMap miniatureMap(const std::vector<Display>& displays, std::optional<QRectF> bounds) {
  MiniatureMap map;
  if (!bounds || bounds->height() <= 0) return map;
  const double side = toolbar_theme::kIconSize;
  const double k = side / bounds->height() * 0.75;
  const double m = (side - bounds->height() * k) / 2;
  for (const auto& d : displays) {
    const double s = d.scale > 1 ? d.scale : 1;
    const int w = static_cast<int>(d.width / s);
    const int h = static_cast<int>(d.height / s);
    map.boxes.emplace_back((d.x - bounds->left()) * k + m, (d.y - bounds->top()) * k + m, w * k, h * k);
  }
  map.width = bounds->width() * k + 2 * m;
  return map;
}

QString MonitorCycle::label() const { return inRange() ? QString::number(current + 1) : QStringLiteral("*"); }

QString MonitorCycle::tooltip(Engine& engine) const {
  return QString("%1 (%2/%3)").arg(trOf(engine, "Switch display"), label()).arg(total);
}

std::optional<int> MonitorCycle::nextTarget() const {
  if (total <= 1) return std::nullopt;
  const int start = inRange() ? current : -1;
  return (start + 1) % total;
}

MonitorCycle monitorCycleOf(const FFI& ffi) {
  MonitorCycle c;
  c.total = static_cast<int>(ffi.ffiModel->pi.displays.size());
  auto state = common::CurrentDisplayState::tryFind(ffi.engine().registry(), ffi.id);
  c.current = state ? state->get() : ffi.ffiModel->pi.currentDisplay;
  return c;
}

void monitorCycleNext(FFI& ffi) {
  if (auto target = monitorCycleOf(ffi).nextTarget()) openDisplay(ffi, *target, false);
}

void monitorMenuOnPressed(FFI& ffi, int index, bool rowMode) {
  if (!rowMode) menuDismissCallback(ffi.weak_from_this());
  if (index == monitorCycleOf(ffi).current) return;
  openDisplay(ffi, index, !rowMode);
}

std::vector<int> monitorButtonIndexes(const FFI& ffi) {
  const auto& pi = ffi.ffiModel->pi;
  std::vector<int> out;
  for (int i = 0; i < static_cast<int>(pi.displays.size()); ++i) out.push_back(i);
  if (pi.isSupportMultiUiSession && pi.displays.size() >= 2) out.push_back(-1);
  return out;
}

QString monitorButtonTooltip(Engine& engine, int index) {
  if (index < 0) return trOf(engine, "All monitors");
  const QString number = QString::number(index + 1);
  const QString key = "#{" + number + "} monitor";
  const QString text = trOf(engine, key);
  // A key the translation does not know comes back as it went: show the number without its braces.
  return text == key ? "#" + number + " monitor" : text;
}

int monitorQuarterTurns(ToolbarEdge edge) {
  switch (edge) {
    case ToolbarEdge::left: return 1;
    case ToolbarEdge::right: return 3;
    case ToolbarEdge::top:
    case ToolbarEdge::bottom: return 0;
  }
  return 0;
}

std::vector<IconMenuButton*> makeMonitorButtons(Engine& engine, const std::shared_ptr<FFI>& ffi, bool rowMode,
                                                int quarterTurns, QWidget* parent) {
  std::vector<IconMenuButton*> out;
  const int current = monitorCycleOf(*ffi).current;
  std::weak_ptr<FFI> weak = ffi;
  for (int i : monitorButtonIndexes(*ffi)) {
    const bool on = i == current;
    IconMenuButton::Options o{.svg = "assets/screen.svg",
                              .tooltip = rowMode ? QString() : monitorButtonTooltip(engine, i),
                              .color = on ? toolbar_theme::kActive : toolbar_theme::kInactive,
                              .hoverColor = on ? toolbar_theme::kActiveHover : toolbar_theme::kHoverInactive,
                              .hMargin = rowMode ? 2 : 6,
                              .vMargin = rowMode ? 6 : 12};
    // The button itself, for the press in the menu to close the menu first.
    auto self = std::make_shared<QPointer<IconMenuButton>>();
    o.onPressed = [weak, i, rowMode, self] {
      if (!rowMode && *self) dismissMenuOf(*self);
      if (auto f = weak.lock()) monitorMenuOnPressed(*f, i, rowMode);
    };
    IconMenuButton* b = nullptr;
    MiniatureMap map;
    if (i < 0) map = miniatureMap(ffi->ffiModel->pi.displays, ffi->ffiModel->globalDisplaysRect());
    if (i < 0 && !map.boxes.empty()) {
      o.width = static_cast<int>(std::ceil(map.width));
      b = new AllMonitorsButton(engine, o, std::move(map), current, quarterTurns, parent);
    } else {
      auto* l = new LabelledIconButton(engine, o, i < 0 ? QStringLiteral("*") : QString::number(i + 1), 12,
                                       on ? toolbar_theme::kActive : toolbar_theme::kInactive, parent);
      l->setQuarterTurns(quarterTurns);
      b = l;
    }
    *self = b;
    out.push_back(b);
  }
  return out;
}

std::vector<MenuEntry> monitorMenuEntries(const std::shared_ptr<FFI>& ffi) {
  std::vector<MenuEntry> out;
  if (!ffi) return out;
  Engine& engine = ffi->engine();
  std::weak_ptr<FFI> weak = ffi;
  Engine* e = &engine;
  out.push_back(MenuEntry::widget([e, weak](QWidget* parent) -> QWidget* {
    auto f = weak.lock();
    if (!f) return nullptr;
    auto* row = new QWidget(parent);
    row->setObjectName("monitorMenuButtons");
    auto* box = new QHBoxLayout(row);
    box->setContentsMargins(0, 0, 0, 0);
    box->setSpacing(0);
    for (IconMenuButton* b : makeMonitorButtons(*e, f, false, 0, row)) box->addWidget(b);
    box->addStretch(1);
    return row;
  }));
  if (ffi->ffiModel->pi.isSupportMultiUiSession) {
    out.push_back(MenuEntry::divider());
    const bool on = engine.platformFFI().ffiBind().sessionGetDisplaysAsIndividualWindows(ffi->sessionId) == "Y";
    auto changed = [weak](std::optional<bool> v) {
      auto f = weak.lock();
      if (!f || !v) return;
      f->engine().platformFFI().ffiBind().sessionSetDisplaysAsIndividualWindows(f->sessionId, *v ? "Y" : "N");
    };
    out.push_back(CkbMenuButton{on, changed, trOf(engine, "Show displays as individual windows"), ffi}.entry());
  }
  return out;
}

// ---- buttons ----

LabelledIconButton::LabelledIconButton(Engine& engine, Options options, QString label, int pointSize, QRgb textColor,
                                       QWidget* parent)
    : IconMenuButton(engine, std::move(options), parent),
      _label(std::move(label)),
      _pointSize(pointSize),
      _textColor(textColor) {
  setObjectName("toolbarLabelledButton");
}

void LabelledIconButton::setQuarterTurns(int turns) {
  _turns = turns;
  setFixedSize(sizeHint());
  updateGeometry();
}

QSize LabelledIconButton::sizeHint() const { return turnedSize(IconMenuButton::sizeHint(), _turns); }

void LabelledIconButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  if (!isEnabled()) p.setOpacity(0.4);
  turnPainter(p, size(), _turns);
  const QRectF box = paintSquare(p, _o, shownColor());
  // The picture a little inside the square, the label a little above its middle.
  const int side = std::min(_o.width, toolbar_theme::kIconSize);
  const QPixmap icon = toolbarIcon(_o.svg, side, devicePixelRatioF());
  p.drawPixmap(QRectF(box.center().x() - side * 0.35, box.center().y() - side * 0.35, side * 0.7, side * 0.7), icon,
               QRectF(icon.rect()));
  QFont f = font();
  f.setBold(true);
  f.setPixelSize(_pointSize);
  p.setFont(f);
  p.setPen(QColor::fromRgba(_textColor));
  p.drawText(box.translated(0, -toolbar_theme::kIconSize * 0.0625), Qt::AlignCenter, _label);
}

AllMonitorsButton::AllMonitorsButton(Engine& engine, Options options, MiniatureMap map, int current, int quarterTurns,
                                     QWidget* parent)
    : IconMenuButton(engine, std::move(options), parent), _map(std::move(map)), _current(current), _turns(quarterTurns) {
  setObjectName("toolbarAllMonitors");
  setFixedSize(sizeHint());
}

QSize AllMonitorsButton::sizeHint() const { return turnedSize(IconMenuButton::sizeHint(), _turns); }

void AllMonitorsButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  turnPainter(p, size(), _turns);
  const QRectF box = paintSquare(p, _o, shownColor());
  paintMiniatureMap(p, _map, box, _current, QColor::fromRgba(toolbar_theme::kActive), font());
}

MonitorMapButton::MonitorMapButton(Engine& engine, std::shared_ptr<FFI> ffi,
                                   std::function<std::vector<MenuEntry>()> getter, MiniatureMap map, int current,
                                   QWidget* parent, std::optional<MenuConfig> menuStyle, int quarterTurns)
    : IconSubmenuButton(engine, ffi, std::move(getter), "Select Monitor", "assets/screen.svg", parent,
                        std::move(menuStyle), static_cast<int>(std::ceil(map.width))),
      _map(std::move(map)),
      _current(current),
      _turns(quarterTurns) {
  setObjectName("toolbarMonitorMap");
  setFixedSize(sizeHint());
}

QSize MonitorMapButton::sizeHint() const { return turnedSize(IconSubmenuButton::sizeHint(), _turns); }

void MonitorMapButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  turnPainter(p, size(), _turns);
  const QRectF box = paintSquare(p, _o, shownColor());
  paintMiniatureMap(p, _map, box, _current, QColor(0, 0, 0, 97), font());
}

MonitorMenu::MonitorMenu(Engine& engine, std::shared_ptr<FFI> ffi, QWidget* parent)
    : QWidget(parent), _engine(engine), _ffi(ffi) {
  setObjectName("toolbarMonitorMenu");
  auto* box = new QBoxLayout(QBoxLayout::LeftToRight, this);
  box->setContentsMargins(0, 0, 0, 0);
  box->setSpacing(0);
  _unlisten = watchCurrentDisplay(*ffi, [this] { rebuild(); });
  // A resolution change or a display added or gone redraws the map.
  QObject::connect(ffi->ffiModel.get(), &FfiModel::changed, this, [this] {
    auto f = _ffi.lock();
    if (f && miniatureMap(f->ffiModel->pi.displays, f->ffiModel->globalDisplaysRect()).boxes != _shownBoxes) rebuild();
  });
  rebuild();
}

MonitorMenu::~MonitorMenu() { _unlisten(); }

void MonitorMenu::rebuild() {
  auto ffi = _ffi.lock();
  if (!ffi) return;
  _shownBoxes = miniatureMap(ffi->ffiModel->pi.displays, ffi->ffiModel->globalDisplaysRect()).boxes;
  // A menu of the button going away goes with it.
  if (_submenu && _submenu->openMenu()) _submenu->openMenu()->dismissAll();
  clearLayout(this);
  _buttons.clear();
  _submenu = nullptr;
  for (QWidget* w = parentWidget(); w; w = w->parentWidget())
    if (auto* toolbar = dynamic_cast<RemoteToolbar*>(w)) {
      _turns = monitorQuarterTurns(toolbar->dockEdge.get());
      break;
    }
  auto* box = static_cast<QBoxLayout*>(layout());
  box->setDirection(_turns == 1 ? QBoxLayout::TopToBottom : _turns == 3 ? QBoxLayout::BottomToTop : QBoxLayout::LeftToRight);
  _rowMode = _engine.platformFFI().ffiBind().mainGetUserDefaultOption("show_monitors_toolbar") == "Y";
  if (!_rowMode) {
    std::weak_ptr<FFI> weak = ffi;
    auto getter = [weak] { return monitorMenuEntries(weak.lock()); };
    MenuConfig style = toolbarMenuConfig(windowIsDark(this));
    style.padding = QMargins(6, 0, 6, 0);
    MiniatureMap map = miniatureMap(ffi->ffiModel->pi.displays, ffi->ffiModel->globalDisplaysRect());
    if (map.boxes.empty())
      _submenu = new IconSubmenuButton(_engine, ffi, getter, "Select Monitor", "assets/screen.svg", this, style);
    else
      _submenu = new MonitorMapButton(_engine, ffi, getter, std::move(map), monitorCycleOf(*ffi).current, this, style,
                                      _turns);
    box->addWidget(_submenu);
    return;
  }
  for (IconMenuButton* b : makeMonitorButtons(_engine, ffi, true, _turns, this)) {
    box->addWidget(b);
    _buttons.push_back(b);
  }
}

MainMonitorSwitchButton::MainMonitorSwitchButton(Engine& engine, std::shared_ptr<FFI> ffi, QWidget* parent)
    : QWidget(parent), _engine(engine), _ffi(ffi) {
  setObjectName("toolbarMonitorSwitch");
  auto* box = new QHBoxLayout(this);
  box->setContentsMargins(0, 0, 0, 0);
  _unlisten = watchCurrentDisplay(*ffi, [this] { rebuild(); });
  rebuild();
}

MainMonitorSwitchButton::~MainMonitorSwitchButton() { _unlisten(); }

void MainMonitorSwitchButton::rebuild() {
  auto ffi = _ffi.lock();
  if (!ffi) return;
  clearLayout(this);
  _button = nullptr;
  const MonitorCycle cycle = monitorCycleOf(*ffi);
  if (cycle.total < 2) return;
  std::weak_ptr<FFI> weak = ffi;
  IconMenuButton::Options o{.svg = "assets/display_switcher.svg",
                            .tooltip = cycle.tooltip(_engine),
                            .onPressed =
                                [weak] {
                                  if (auto f = weak.lock()) monitorCycleNext(*f);
                                }};
  _button = new LabelledIconButton(_engine, o, cycle.label(), 11, 0xFF000000, this);
  layout()->addWidget(_button);
}

bool displaySwitchAllowedNow(const FFI& ffi) {
  auto privacy = common::PrivacyModeState::tryFind(ffi.engine().registry(), ffi.id);
  if (!privacy || privacy->get().isEmpty()) return true;
  auto& bind = ffi.engine().platformFFI().ffiBind();
  const PeerInfo& pi = ffi.ffiModel->pi;
  const bool recent = common::versionCmp([&bind](const QString& v) { return bind.versionToNumber(v.toStdString()); },
                                         pi.version, "1.4.8") >= 0;
  return allowDisplaySwitchInPrivacyMode(pi.platform, privacy->get(), recent);
}

namespace {

// The strip's switcher face: no padding, the active colour at 15 % under
// the pointer, the picture in the active colour and the label in white.
class StripSwitcherFace : public QAbstractButton {
 public:
  StripSwitcherFace(QString label, QWidget* parent) : QAbstractButton(parent), _label(std::move(label)) {
    setObjectName("toolbarMinimizedMonitorSwitch");
    setAttribute(Qt::WA_Hover);
    setFocusPolicy(Qt::NoFocus);  // the remote image keeps the keyboard
    setCursor(Qt::PointingHandCursor);
    setFixedSize(kSide, kSide);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (underMouse()) {
      QColor hover = QColor::fromRgba(toolbar_theme::kActive);
      hover.setAlphaF(0.15);
      p.fillRect(rect(), hover);
    }
    const QPixmap icon =
        toolbarIcon("assets/display_switcher.svg", kSide, devicePixelRatioF(), QColor::fromRgba(toolbar_theme::kActive));
    p.drawPixmap(QRectF(0, 0, kSide, kSide), icon, QRectF(icon.rect()));
    QFont f = font();
    f.setBold(true);
    f.setPixelSize(9);
    p.setFont(f);
    p.setPen(Qt::white);
    p.drawText(QRectF(0, 0, kSide, kSide).translated(0, -kSide * 0.125), Qt::AlignCenter, _label);
  }
  void enterEvent(QEnterEvent* e) override {
    update();
    QAbstractButton::enterEvent(e);
  }
  void leaveEvent(QEvent* e) override {
    update();
    QAbstractButton::leaveEvent(e);
  }

 private:
  static constexpr int kSide = 20;
  QString _label;
};

}  // namespace

MinimizedMonitorSwitchButton::MinimizedMonitorSwitchButton(Engine& engine, std::shared_ptr<FFI> ffi, QWidget* parent)
    : QWidget(parent), _engine(engine), _ffi(ffi) {
  setObjectName("toolbarMinimizedMonitorSwitchBox");
  auto* box = new QHBoxLayout(this);
  box->setContentsMargins(0, 0, 0, 0);
  _unlisten = watchCurrentDisplay(*ffi, [this] { rebuild(); });
  rebuild();
}

MinimizedMonitorSwitchButton::~MinimizedMonitorSwitchButton() { _unlisten(); }

void MinimizedMonitorSwitchButton::rebuild() {
  auto ffi = _ffi.lock();
  if (!ffi) return;
  clearLayout(this);
  _button = nullptr;
  auto& bind = _engine.platformFFI().ffiBind();
  const MonitorCycle cycle = monitorCycleOf(*ffi);
  const bool shown = bind.mainGetLocalOption("allow-monitor-switch-main-toolbar") == "Y" &&
                     bind.mainGetLocalOption("allow-monitor-switch-min-toolbar") == "Y" && cycle.total > 1 &&
                     displaySwitchAllowedNow(*ffi);
  setVisible(shown);
  if (!shown) return;
  _label = cycle.label();
  _tooltip = cycle.tooltip(_engine);
  auto* face = new StripSwitcherFace(_label, this);
  face->setAccessibleName(_tooltip);
  new common::DelayedToolTip(face, _engine.scheduler(), _tooltip, 500);
  std::weak_ptr<FFI> weak = ffi;
  QObject::connect(face, &QAbstractButton::clicked, face, [weak] {
    if (auto f = weak.lock()) monitorCycleNext(*f);
  });
  layout()->addWidget(face);
  _button = face;
}

}  // namespace ui

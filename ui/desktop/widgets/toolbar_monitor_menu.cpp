#include "desktop/widgets/toolbar_monitor_menu.h"

#include <QBoxLayout>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

#include "common/common.h"
#include "common/display_switch.h"
#include "common/engine_bindings.h"
#include "common/shared_state.h"
#include "engine.h"
#include "generated_bridge/kelvoran_impl.h"
#include "models/native_model.h"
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

std::vector<MenuEntry> monitorMenuEntries(const std::shared_ptr<FFI>& ffi) {
  std::vector<MenuEntry> out;
  if (!ffi) return out;
  Engine& engine = ffi->engine();
  const int current = monitorCycleOf(*ffi).current;
  std::weak_ptr<FFI> weak = ffi;
  for (int i : monitorButtonIndexes(*ffi)) {
    const QString text = i < 0 ? trOf(engine, "All monitors") : trOf(engine, QString("#{%1} monitor").arg(i + 1));
    // The dismiss step runs in the press itself.
    auto pressed = [weak](std::optional<int> index) {
      if (auto f = weak.lock(); f && index) monitorMenuOnPressed(*f, *index, false);
    };
    auto e = RdoMenuButton<int>{i, current, pressed, text, {}, true, QStringLiteral("monitor")}.entry();
    e.dismissCallback = nullptr;
    out.push_back(std::move(e));
  }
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

void LabelledIconButton::paintEvent(QPaintEvent* e) {
  IconMenuButton::paintEvent(e);
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  if (!isEnabled()) p.setOpacity(0.4);
  QFont f = font();
  f.setBold(true);
  f.setPixelSize(_pointSize);
  p.setFont(f);
  p.setPen(QColor::fromRgba(_textColor));
  const QRectF box(_o.hMargin, _o.vMargin, _o.width, toolbar_theme::kIconSize);
  // A little above the middle, over the screen of the picture.
  p.drawText(box.translated(0, -toolbar_theme::kIconSize * 0.0625), Qt::AlignCenter, _label);
}

MonitorMapButton::MonitorMapButton(Engine& engine, std::shared_ptr<FFI> ffi,
                                   std::function<std::vector<MenuEntry>()> getter, MiniatureMap map, int current,
                                   QWidget* parent)
    : IconSubmenuButton(engine, ffi, std::move(getter), "Select Monitor", "assets/screen.svg", parent, std::nullopt,
                        static_cast<int>(std::ceil(map.width))),
      _map(std::move(map)),
      _current(current) {
  setObjectName("toolbarMonitorMap");
}

void MonitorMapButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF box(_o.hMargin, _o.vMargin, _o.width, toolbar_theme::kIconSize);
  QPainterPath path;
  path.addRoundedRect(box, toolbar_theme::kIconRadius, toolbar_theme::kIconRadius);
  p.fillPath(path, QColor::fromRgba(shownColor()));
  for (int i = 0; i < static_cast<int>(_map.boxes.size()); ++i) {
    const QRectF r = _map.boxes[i].translated(box.topLeft());
    const bool current = i == _current;
    p.setPen(QPen(Qt::gray, 1));
    p.setBrush(current ? QColor(0, 0, 0, 97) : QColor(Qt::white));
    p.drawRect(r);
    QFont f = font();
    f.setBold(true);
    f.setPixelSize(std::max(1, static_cast<int>(std::min(r.width(), r.height()) * 0.65)));
    p.setFont(f);
    p.setPen(current ? QColor(Qt::white) : QColor::fromRgba(toolbar_theme::kInactive));
    p.drawText(r, Qt::AlignCenter, QString::number(i + 1));
  }
}

MonitorMenu::MonitorMenu(Engine& engine, std::shared_ptr<FFI> ffi, QWidget* parent)
    : QWidget(parent), _engine(engine), _ffi(ffi) {
  setObjectName("toolbarMonitorMenu");
  auto* box = new QHBoxLayout(this);
  box->setContentsMargins(0, 0, 0, 0);
  box->setSpacing(0);
  _unlisten = watchCurrentDisplay(*ffi, [this] { rebuild(); });
  rebuild();
}

MonitorMenu::~MonitorMenu() { _unlisten(); }

void MonitorMenu::rebuild() {
  auto ffi = _ffi.lock();
  if (!ffi) return;
  clearLayout(this);
  _buttons.clear();
  _submenu = nullptr;
  _rowMode = _engine.platformFFI().ffiBind().mainGetUserDefaultOption("show_monitors_toolbar") == "Y";
  if (!_rowMode) {
    std::weak_ptr<FFI> weak = ffi;
    auto getter = [weak] { return monitorMenuEntries(weak.lock()); };
    MiniatureMap map = miniatureMap(ffi->ffiModel->pi.displays, ffi->ffiModel->globalDisplaysRect());
    if (map.boxes.empty())
      _submenu = new IconSubmenuButton(_engine, ffi, getter, "Select Monitor", "assets/screen.svg", this);
    else
      _submenu = new MonitorMapButton(_engine, ffi, getter, std::move(map), monitorCycleOf(*ffi).current, this);
    layout()->addWidget(_submenu);
    return;
  }
  const int current = monitorCycleOf(*ffi).current;
  std::weak_ptr<FFI> weak = ffi;
  for (int i : monitorButtonIndexes(*ffi)) {
    const bool on = i == current;
    IconMenuButton::Options o{
        .svg = "assets/screen.svg",
        .tooltip = {},
        .color = on ? toolbar_theme::kActive : toolbar_theme::kInactive,
        .hoverColor = on ? toolbar_theme::kActiveHover : toolbar_theme::kHoverInactive,
        .onPressed =
            [weak, i] {
              if (auto f = weak.lock()) monitorMenuOnPressed(*f, i, true);
            },
        .hMargin = 2,
        .vMargin = 6};
    auto* b = new LabelledIconButton(_engine, o, i < 0 ? QStringLiteral("*") : QString::number(i + 1), 12,
                                     on ? toolbar_theme::kActive : toolbar_theme::kInactive, this);
    layout()->addWidget(b);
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

}  // namespace ui

/*
 * Shows or hides one badge by looking up the selected tab's key in the map of relative mouse
 * modes. The constructor builds a picture and a label, subscribes refresh() to the tab controller
 * and to that map, and runs it once for the starting state. Both listeners go through a QPointer,
 * so a notification that comes after the badge has gone does nothing. The destructor takes the
 * controller's listener off only while the controller's alive flag still reads true.
 */
#include "desktop/widgets/relative_mouse_mode_hint.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QPointer>

namespace ui {

namespace {

const QColor kOrange(0xFF, 0x98, 0x00);

// A mouse outline with its button line, drawn in the badge's colour.
QPixmap mouseIcon(qreal ratio) {
  // Allocated in device pixels and then tagged with the ratio, so the painting below works in 12 x
  // 16 logical units: at a ratio of 2 the pixmap holds 24 x 32 pixels.
  QPixmap pixmap(QSize(12, 16) * ratio);
  pixmap.setDevicePixelRatio(ratio);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(kOrange, 1.4));
  p.drawRoundedRect(QRectF(1, 1, 10, 14), 5, 5);
  p.drawLine(QPointF(6, 1.5), QPointF(6, 6));
  return pixmap;
}

}  // namespace

RelativeMouseModeHint::RelativeMouseModeHint(DesktopTabController& controller, StateGlobal& state,
                                             std::function<QString(const QString&)> translate, QWidget* parent,
                                             std::function<bool(const QWidget* page)> isRemoteDesktopPage)
    : QWidget(parent), _controller(controller), _controllerAlive(controller.aliveFlag()), _state(state),
      _isRemoteDesktopPage(std::move(isRemoteDesktopPage)) {
  setObjectName("relativeMouseModeHint");
  setAttribute(Qt::WA_StyledBackground);
  setStyleSheet("#relativeMouseModeHint { background: rgba(255, 152, 0, 38); border: 1px solid rgba(255, 152, 0, 140);"
                " border-radius: 6px; }");
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(6, 2, 8, 2);
  row->setSpacing(4);
  auto* icon = new QLabel(this);
  icon->setPixmap(mouseIcon(devicePixelRatioF()));
  row->addWidget(icon);
  const QString key = "rel-mouse-exit-{Cmd+G}-tip";
  _text = new QLabel(translate ? translate(key) : key, this);
  QFont small = _text->font();
  small.setPixelSize(11);
  _text->setFont(small);
  _text->setStyleSheet("color: #E65100;");
  row->addWidget(_text);
  QPointer<RelativeMouseModeHint> self = this;
  _tabsListener = controller.listen([self] {
    if (self) self->refresh();
  });
  // The map outlives no window of its engine's, but may see this one go.
  state.relativeMouseModes.listen([self](const auto&) {
    if (self) self->refresh();
  });
  refresh();
}

RelativeMouseModeHint::~RelativeMouseModeHint() {
  if (*_controllerAlive) _controller.unlisten(_tabsListener);
}

void RelativeMouseModeHint::refresh() {
  bool show = false;
  // The flag is read before the reference, which cannot tell whether the controller still exists.
  // No selection, an index past the tabs or a key missing from the map leaves the badge hidden.
  if (*_controllerAlive) {
    const auto& tabs = _controller.state().tabs;
    const int selected = _controller.selected();
    if (selected >= 0 && selected < static_cast<int>(tabs.size())) {
      const auto& tab = tabs[static_cast<size_t>(selected)];
      if (!_isRemoteDesktopPage || _isRemoteDesktopPage(tab.page)) {
        const auto& modes = _state.relativeMouseModes.get();
        auto it = modes.find(tab.key);
        show = it != modes.end() && it->second;
      }
    }
  }
  setVisible(show);
}

}  // namespace ui

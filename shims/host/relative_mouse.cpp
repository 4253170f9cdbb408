#include "relative_mouse.h"

#include <QCoreApplication>
#include <QCursor>
#include <QEvent>
#include <QMouseEvent>

namespace stand_in {

namespace {

// The deepest widget of the window that takes the pointer at a global
// point (the window itself when none does).
QWidget* grabberAt(QWidget* window, QPoint global) {
  QWidget* under = window->childAt(window->mapFromGlobal(global));
  return under != nullptr ? under : window;
}

}  // namespace

ui::MethodResult RelativeMouse::handle(int64_t windowId, QWidget* window, const QString& method) {
  if (method == "enableNativeRelativeMouseMode") {
    if (_holder && *_holder != windowId) return false;  // another window holds the pointer
    if (window == nullptr) return false;
    _centre = window->mapToGlobal(window->rect().center());
    if (!_holder) {
      _holder = windowId;
      _window = window;
      // The widget under the centre takes the buttons, as it would without
      // the grab: the remote image's, whose presses go to the peer.
      _grabber = grabberAt(window, _centre);
      _grabber->grabMouse(Qt::BlankCursor);
      QCoreApplication::instance()->installEventFilter(this);
    }
    QCursor::setPos(_centre);
    return true;
  }
  if (method == "disableNativeRelativeMouseMode") {
    if (_holder == windowId) release();
    return QVariant();
  }
  return std::unexpected(QString("unknown relative mouse method %1").arg(method));
}

void RelativeMouse::windowGone(int64_t windowId) {
  if (_holder == windowId) release();
}

void RelativeMouse::release() {
  if (!_holder) return;
  QCoreApplication::instance()->removeEventFilter(this);
  if (_grabber) _grabber->releaseMouse();
  _holder.reset();
  _window.clear();
  _grabber.clear();
}

void RelativeMouse::moved(QPoint global) {
  if (!_holder) return;
  const QPoint d = global - _centre;
  if (d.isNull()) return;  // the move back to the centre
  QCursor::setPos(_centre);
  _post(*_holder, d.x(), d.y());
}

bool RelativeMouse::eventFilter(QObject* watched, QEvent* event) {
  if (_holder && event->type() == QEvent::MouseMove && watched->isWidgetType()) {
    moved(static_cast<QMouseEvent*>(event)->globalPosition().toPoint());
    return true;  // the window sees deltas only
  }
  return QObject::eventFilter(watched, event);
}

}  // namespace stand_in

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
      _last = QCursor::pos();
      // The widget under the centre takes the buttons, as it would without
      // the grab: the remote image's, whose presses go to the peer.
      _grabber = grabberAt(window, _centre);
      _grabber->grabMouse(Qt::BlankCursor);
      QCoreApplication::instance()->installEventFilter(this);
    }
    warpTo(_centre);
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

// Farther than this from the centre the pointer goes back to it, before
// the screen's edge stops it.
constexpr int kRecentreDistance = 100;

void RelativeMouse::warpTo(QPoint global) {
  if (QCursor::pos() == global) {
    _last = global;  // no motion comes of it
    _warp.reset();
    return;
  }
  _warp = global;
  QCursor::setPos(global);
}

void RelativeMouse::placePointer(QPoint global) {
  if (!_holder) {
    QCursor::setPos(global);
    return;
  }
  _centre = global;
  warpTo(global);
}

// Deltas count from the last position seen, so moves the window system
// merged into one keep their sum. While a warp of ours is on its way, a
// position nearer to its target than to the last one is past it (its
// motion may come merged with the user's next move), and counts from the
// target; one nearer to the last position was made before it.
void RelativeMouse::moved(QPoint global) {
  if (!_holder) return;
  QPoint from = _last;
  if (_warp && (global - *_warp).manhattanLength() < (global - _last).manhattanLength()) {
    from = *_warp;
    _warp.reset();
  }
  const QPoint d = global - from;
  _last = global;
  if (d.isNull()) return;
  _post(*_holder, d.x(), d.y());
  if (!_warp && (global - _centre).manhattanLength() > kRecentreDistance) warpTo(_centre);
}

bool RelativeMouse::eventFilter(QObject* watched, QEvent* event) {
  if (_holder && event->type() == QEvent::MouseMove && watched->isWidgetType()) {
    moved(static_cast<QMouseEvent*>(event)->globalPosition().toPoint());
    return true;  // the window sees deltas only
  }
  return QObject::eventFilter(watched, event);
}

}  // namespace stand_in

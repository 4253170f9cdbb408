#include "relative_mouse.h"

#include <QCoreApplication>
#include <QCursor>
#include <QEvent>
#include <QGuiApplication>
#include <QMouseEvent>
#include <xcb/xcb.h>

namespace stand_in {

namespace {

// Farther than this from the centre the pointer goes back to it, before
// the screen's edge stops it.
constexpr int kRecentreDistance = 100;

// The deepest widget of the window that takes the pointer at a global
// point (the window itself when none does).
QWidget* grabberAt(QWidget* window, QPoint global) {
  QWidget* under = window->childAt(window->mapFromGlobal(global));
  return under != nullptr ? under : window;
}

// Moves the pointer by an offset on the window system's side, in one
// step, so what the user moves meanwhile stays (a warp to a point would
// undo it). False without an X connection (the offscreen platform).
bool warpBy(QPoint d) {
  auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  if (x11 == nullptr || x11->connection() == nullptr) return false;
  xcb_warp_pointer(x11->connection(), XCB_NONE, XCB_NONE, 0, 0, 0, 0, static_cast<int16_t>(d.x()),
                   static_cast<int16_t>(d.y()));
  xcb_flush(x11->connection());
  return true;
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
    warpTo(_centre, QCursor::pos());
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
  _passing.clear();
}

// The pointer was at `from` when last asked: it goes by the offset to
// global, and the moves made since count from there. The window system
// moves it before it answers the next question about it (requests are
// handled in order), so what is asked next counts from the target.
void RelativeMouse::warpTo(QPoint global, QPoint from) {
  if (!warpBy(global - from)) QCursor::setPos(global);
  _last = global;
}

void RelativeMouse::placePointer(QPoint global) {
  if (!_holder) {
    QCursor::setPos(global);
    return;
  }
  _centre = global;
  warpTo(global, QCursor::pos());
}

// A move event only says that the pointer moved: where it is comes from
// the window system, asked now. Events merged or late (from before a warp
// of ours) would lose or double deltas; the pointer's position does not.
void RelativeMouse::moved() {
  if (!_holder) return;
  const QPoint now = QCursor::pos();
  const QPoint d = now - _last;
  _last = now;
  if (d.isNull()) return;
  _post(*_holder, d.x(), d.y());
  if ((now - _centre).manhattanLength() > kRecentreDistance) warpTo(_centre, now);
}

bool RelativeMouse::eventFilter(QObject* watched, QEvent* event) {
  if (!_holder || !watched->isWidgetType()) return QObject::eventFilter(watched, event);
  switch (event->type()) {
    case QEvent::MouseMove:
      moved();
      return true;  // the window sees deltas only
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick: {
      if (_passing.erase(event) != 0) return false;
      // The moves made before the button reach the window before it: their
      // deltas are posted, so the button is posted after them.
      moved();
      QEvent* button = static_cast<QMouseEvent*>(event)->clone();
      _passing.insert(button);
      QCoreApplication::postEvent(watched, button);
      return true;
    }
    default: return QObject::eventFilter(watched, event);
  }
}

}  // namespace stand_in

// Touch mode of the cursor model: a finger places the remote cursor, and a
// one-finger pan moves it like a trackpad, dragging the canvas along once
// it passes the view's centre towards hidden screen.
#include <algorithm>
#include <cmath>

#include "base/engine.h"
#include "base/scheduler.h"
#include "models/canvas_model.h"
#include "models/cursor_model.h"
#include "models/image_model.h"
#include "models/input_model.h"
#include "models/model.h"

namespace ui {

namespace {

// Both ends count as inside, so a point lying exactly on the right or bottom edge still passes.
bool insideX(const QRectF& r, double x) { return x >= r.left() && x <= r.right(); }
bool insideY(const QRectF& r, double y) { return y >= r.top() && y <= r.bottom(); }
// std::clamp needs its lower bound not above its upper one, so the rectangle must not have a
// negative width or height.
QPointF clampInto(const QRectF& r, QPointF p) {
  return {std::clamp(p.x(), r.left(), r.right()), std::clamp(p.y(), r.top(), r.bottom())};
}

}  // namespace

// A miss returns before x and y change, so the last accepted position stays. The result tells
// whether the point was hit, not whether a move reached the session.
bool CursorModel::move(double px, double py) {
  lastMoveBlocked = false;  // no area blocks touches here
  const auto p = getRemotePosInRect(QPointF(px, py));
  if (!p) return false;
  x = p->x();
  y = p->y();
  notifyListeners();
  if (auto ffi = session()) ffi->inputModel->moveMouse(x, y);
  return true;
}

void CursorModel::trySetRemoteWindowCoords() {
  auto ffi = session();
  if (!ffi) return;
  std::weak_ptr<bool> alive = _alive;
  // Both callbacks hold a bare this, so each looks at the alive flag before it touches a member;
  // the model may be gone by the time they run.
  ffi->engine().scheduler().after(0, [this, alive] {
    auto f = alive.lock() ? session() : nullptr;
    if (!f) return;
    f->inputModel->fillRemoteCoordsAndGetCurFrame(_remoteWindowCoords, [this, alive](std::optional<QRectF> frame) {
      if (alive.lock()) _windowRect = frame;
    });
  });
}

void CursorModel::clearRemoteWindowCoords() {
  // handleTouchMode needs both the frame and the coordinates, so after this a pan stays within the
  // session's own displays.
  _windowRect.reset();
  _remoteWindowCoords.clear();
}

void CursorModel::updatePan(QPointF delta, QPointF position, bool touchMode) {
  if (touchMode) return handleTouchMode(delta, position);
  auto ffi = session();
  if (!ffi || !ffi->imageModel->hasImage()) return;
  // View distances become remote ones through this scale: a finger moving 30 at scale 0.5 moves
  // the cursor 60.
  const double s = ffi->canvasModel->scale;
  const QRectF v = getVisibleRect();
  const std::optional<QRectF> rect = ffi->ffiModel->rect;
  const double right = _displayOriginX + (rect ? rect->width() : 2560);
  const double bottom = _displayOriginY + (rect ? rect->height() : 1440);
  // One axis: how far the cursor moves, and whether the canvas goes along.
  auto axis = [](double d, double centre, double at, double lo, double hi, double origin, double limit,
                 bool& pan) {
    // The canvas goes along once the cursor passes the centre while screen is still hidden on that
    // side. With centre 500, at 490, d 20, hi 1000 and limit 1920, pan is set and the step stays
    // 20. With limit 1000 nothing is hidden, so a cursor at 990 moves only the 10 left to the
    // view's edge.
    pan = false;
    if (d > 0) {
      pan = centre < at + d && limit - std::round(hi) > 0;
      return pan ? std::min(d, limit - std::round(hi)) : std::min(d, hi - at);
    }
    if (d < 0) {
      pan = centre > at + d && origin - std::round(lo) < 0;
      return pan ? std::max(d, origin - std::round(lo)) : std::max(d, lo - at);
    }
    return 0.0;
  };
  bool panX = false, panY = false;
  const double dx = axis(delta.x() / s, v.center().x(), x, v.left(), v.right(), _displayOriginX, right, panX);
  const double dy = axis(delta.y() / s, v.center().y(), y, v.top(), v.bottom(), _displayOriginY, bottom, panY);
  if ((dx == 0 && dy == 0) || !rect) return;
  const auto p = InputModel::getPointInRemoteRect(false, ffi->inputModel->peerPlatform(), "mouse", "", *rect, 0,
                                                  x + dx, y + dy);
  if (!p) return;
  const QPointF old(x, y);
  x = p->x();
  y = p->y();
  // The canvas follows the distance really covered, which getPointInRemoteRect may have changed,
  // not dx. It shifts the other way in view units: 20 remote pixels at scale 0.5 give -10.
  if (panX && x != old.x()) ffi->canvasModel->panX(-((x - old.x()) * s));
  if (panY && y != old.y()) ffi->canvasModel->panY(-((y - old.y()) * s));
  ffi->inputModel->moveMouse(x, y);
  notifyListeners();
}

void CursorModel::handleTouchMode(QPointF delta, QPointF position) {
  auto ffi = session();
  if (!ffi) return;
  // Falls back to 1 so that the divisions below never divide by zero.
  const double dpr = ffi->canvasModel->devicePixelRatio > 0 ? ffi->canvasModel->devicePixelRatio : 1;
  if (!_remoteWindowCoords.empty() && _windowRect) {
    const bool inside = position.x() >= 0 && position.x() <= _windowRect->width() / dpr && position.y() >= 0 &&
                        position.y() <= _windowRect->height() / dpr;
    if (!inside) {
      // Over another window the move is computed from that window's offset, scale and cursor
      // origin; this model's own x and y stay as they were.
      if (const auto* other = InputModel::findRemoteCoords(position.x(), position.y(), _remoteWindowCoords)) {
        ffi->inputModel->moveMouse(
            (position.x() - other->relativeOffset.x() / dpr) / other->canvas.scale + other->cursor.offset.x(),
            (position.y() - other->relativeOffset.y() / dpr) / other->canvas.scale + other->cursor.offset.y());
        notifyListeners();
        return;
      }
    }
  }
  const std::optional<QRectF> rect = ffi->ffiModel->rect;
  if (!rect) return;
  const double s = ffi->canvasModel->scale;
  QPointF n(x + delta.x() / s, y + delta.y() / s);
  // Dropped only when both axes are outside; with one outside, the clamp lets the cursor slide
  // along the edge. In a 1920 x 1080 rect at the origin, (1930, 500) becomes (1920, 500), while
  // (1930, 1090) is ignored.
  if (!insideX(*rect, n.x()) && !insideY(*rect, n.y())) return;
  n = clampInto(*rect, n);
  const QRectF visible = getVisibleRect();
  if (!insideX(visible, n.x()) && !insideY(visible, n.y())) return;
  n = clampInto(visible, n);
  x = n.x();
  y = n.y();
  ffi->inputModel->moveMouse(x, y);
  notifyListeners();
}

}  // namespace ui

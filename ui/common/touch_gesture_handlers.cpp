#include "common/touch_gesture_handlers.h"

#include <cmath>

#include "base/engine.h"
#include "base/native_model.h"
#include "base/scheduler.h"
#include "models/cursor_model.h"
#include "models/input_model.h"
#include "models/model.h"

namespace ui {

using TouchKind = gestures::PointerKind;

void TouchGestureHandlers::wire(gestures::HoldTapMoveGestureRecognizer& hold,
                                gestures::DoubleFinerTapGestureRecognizer& twoTap,
                                gestures::CustomTouchGestureRecognizer& custom, bool peerIsAndroid) {
  hold.onHoldDragStart = [this](const auto& d) { onHoldDragStart(d); };
  hold.onHoldDragUpdate = [](const auto&) {};
  hold.onHoldDragEnd = [](const auto&) {};
  twoTap.onDoubleFinerTapDown = [this](const auto& d) { onDoubleFinerTapDown(d); };
  twoTap.onDoubleFinerTap = [this](const auto& d) { onDoubleFinerTap(d); };
  custom.onOneFingerPanStart = [this](const auto& d) { onOneFingerPanStart(d); };
  custom.onOneFingerPanUpdate = [this](const auto& d) { onOneFingerPanUpdate(d); };
  custom.onOneFingerPanEnd = [this](const auto&) { onOneFingerPanEnd(); };
  custom.onOneFingerPanCancel = [this] { onOneFingerPanCancel(); };
  custom.onTwoFingerScaleStart = [this](QPointF) { onTwoFingerScaleStart(); };
  custom.onTwoFingerScaleUpdate = [this](const auto& d) { onTwoFingerScaleUpdate(d); };
  custom.onTwoFingerScaleEnd = [this](const auto&) { onTwoFingerScaleEnd(); };
  custom.onThreeFingerVerticalDragUpdate = nullptr;
  if (!peerIsAndroid) custom.onThreeFingerVerticalDragUpdate = [this](const auto& d) { onThreeFingerVerticalDragUpdate(d); };
}

void TouchGestureHandlers::wireTaps(gestures::TapGestureRecognizer& tap, gestures::DoubleTapGestureRecognizer& doubleTap,
                                    gestures::LongPressGestureRecognizer& longPress) {
  tap.onTapDown = [this](const auto& d) { onTapDown(d); };
  tap.onTapUp = [this](const auto& d) { onTapUp(d); };
  tap.onTap = [] {};
  doubleTap.onDoubleTapDown = [this](const auto& d) { onDoubleTapDown(d); };
  doubleTap.onDoubleTap = [this] { onDoubleTap(); };
  longPress.onLongPressDown = [this](const auto& d) { onLongPressDown(d); };
  longPress.onLongPress = [this] { onLongPress(); };
  longPress.onLongPressMoveUpdate = [this](const auto& d) { onLongPressMoveUpdate(d); };
  longPress.onLongPressUp = [this] { onLongPressUp(); };
}

bool TouchGestureHandlers::peerIsAndroid() const {
  auto ffi = _ffi.lock();
  return ffi && ffi->ffiModel->pi.platform == "Android";
}

void TouchGestureHandlers::onTapDown(const gestures::TapDownDetails& d) {
  _lastPointerKind = d.kind;
  if (!isTouchBased()) return;
  _lastTapPosition = d.localPosition;
  _pendingTapDown = d.localPosition;
}

// The pointer goes to the finger and clicks there; a tap-down already
// consumed (by a pan, a pinch) or a pan still pressing sends only the up.
void TouchGestureHandlers::onTapUp(const gestures::TapUpDetails& d) {
  const auto pending = std::exchange(_pendingTapDown, std::nullopt);
  _lastPointerKind = d.kind;
  auto ffi = _ffi.lock();
  if (!ffi || !isTouchBased()) return;
  if (!ffi->cursorModel->move(d.localPosition.x(), d.localPosition.y())) return;
  if (pending && !_panPressed) ffi->inputModel->tapDown(MouseButtons::left);
  ffi->inputModel->tapUp(MouseButtons::left);
}

void TouchGestureHandlers::onDoubleTapDown(const gestures::TapDownDetails& d) {
  _lastPointerKind = d.kind;
  auto ffi = _ffi.lock();
  if (!ffi || !isTouchBased()) return;
  _lastTapPosition = d.localPosition;
  ffi->cursorModel->move(d.localPosition.x(), d.localPosition.y());
}

void TouchGestureHandlers::onDoubleTap() {
  auto ffi = _ffi.lock();
  if (!ffi || !isTouchBased() || !ffi->cursorModel->isInRemoteRect(_lastTapPosition)) return;
  // The second click goes out once the first is through, or the peer would
  // get two downs and then two ups.
  std::weak_ptr<FFI> weak = _ffi;
  ffi->inputModel->tap(MouseButtons::left, [weak] {
    if (auto f = weak.lock()) f->inputModel->tap(MouseButtons::left);
  });
}

// At every touch-down: an "Android" peer gets the left button pressed at
// once, so the press is a drag.
void TouchGestureHandlers::onLongPressDown(const gestures::TapDownDetails& d) {
  _lastPointerKind = d.kind;
  auto ffi = _ffi.lock();
  if (!ffi || !isTouchBased()) return;
  _lastTapPosition = _longPressPosition = d.localPosition;
  if (!ffi->cursorModel->isInRemoteRect(d.localPosition)) return;
  _longPressDownAtMs = ffi->engine().scheduler().nowMs();
  if (!peerIsAndroid()) return;
  ffi->cursorModel->move(d.localPosition.x(), d.localPosition.y());
  ffi->inputModel->tapDown(MouseButtons::left);
}

void TouchGestureHandlers::onLongPress() {
  auto ffi = _ffi.lock();
  if (!ffi || !isTouchBased() || peerIsAndroid()) return;
  if (ffi->cursorModel->move(_longPressPosition.x(), _longPressPosition.y())) ffi->inputModel->tap(MouseButtons::right);
}

void TouchGestureHandlers::onLongPressMoveUpdate(const gestures::LongPressMoveUpdateDetails& d) {
  auto ffi = _ffi.lock();
  if (!ffi || !isTouchBased() || !peerIsAndroid() || !ffi->cursorModel->isInRemoteRect(d.localPosition)) return;
  ffi->cursorModel->move(d.localPosition.x(), d.localPosition.y());
}

void TouchGestureHandlers::onLongPressUp() {
  auto ffi = _ffi.lock();
  if (!ffi || !isTouchBased()) return;
  ffi->inputModel->tapUp(MouseButtons::left);
}

bool TouchGestureHandlers::isTouchBased() const {
  return _lastPointerKind == TouchKind::touch || _lastPointerKind == TouchKind::stylus ||
         _lastPointerKind == TouchKind::invertedStylus;
}

bool TouchGestureHandlers::relativeMouseOn() const {
  auto ffi = _ffi.lock();
  return ffi && ffi->inputModel->relativeMouseMode.get();
}

void TouchGestureHandlers::setPendingTapDown(QPointF local, TouchKind kind) {
  _lastPointerKind = kind;
  if (isTouchBased()) _pendingTapDown = local;
}

void TouchGestureHandlers::onDoubleFinerTapDown(const gestures::TapDownDetails& d) {
  _lastPointerKind = d.kind;
  if (isTouchBased()) _twoFingerTapPosition = d.localPosition;
}

void TouchGestureHandlers::onDoubleFinerTap(const gestures::TapDownDetails& d) {
  _lastPointerKind = d.kind;
  auto ffi = _ffi.lock();
  if (!ffi || !isTouchBased() || !ffi->cursorModel->isInRemoteRect(_twoFingerTapPosition)) return;
  ffi->inputModel->tap(MouseButtons::right);
}

void TouchGestureHandlers::onOneFingerPanStart(const gestures::PanStartDetails& d) {
  const auto pending = std::exchange(_pendingTapDown, std::nullopt);
  if (d.kind) _lastPointerKind = d.kind;
  auto ffi = _ffi.lock();
  if (!ffi || !isTouchBased()) return;
  auto& cursor = *ffi->cursorModel;
  if (pending) cursor.move(pending->x(), pending->y());
  if (!cursor.isInRemoteRect(d.localPosition)) return;
  _panPressed = true;
  cursor.trySetRemoteWindowCoords();
  if (_longPressDownAtMs && ffi->engine().scheduler().nowMs() - *_longPressDownAtMs < 500)
    cursor.move(_longPressPosition.x(), _longPressPosition.y());
  if (!relativeMouseOn()) ffi->inputModel->sendMouse("down", MouseButtons::left);
  cursor.move(d.localPosition.x(), d.localPosition.y());
}

void TouchGestureHandlers::onOneFingerPanUpdate(const gestures::DragUpdateDetails& d) {
  auto ffi = _ffi.lock();
  if (!ffi || !isTouchBased() || !_panPressed) return;
  if (relativeMouseOn()) {
    ffi->inputModel->sendMobileRelativeMouseMove(d.delta.x(), d.delta.y());
  } else {
    ffi->cursorModel->updatePan(d.delta, d.localPosition, true);
  }
}

void TouchGestureHandlers::onOneFingerPanEnd() {
  _panPressed = false;
  auto ffi = _ffi.lock();
  if (!ffi || !isTouchBased()) return;
  ffi->cursorModel->clearRemoteWindowCoords();
  if (!relativeMouseOn()) ffi->inputModel->sendMouse("up", MouseButtons::left);
}

void TouchGestureHandlers::onTwoFingerScaleStart() {
  _pendingTapDown.reset();
  _pinch = {};
}

void TouchGestureHandlers::onTwoFingerScaleUpdate(const gestures::ScaleUpdateDetails& d) {
  auto ffi = _ffi.lock();
  if (!ffi || !isTouchBased()) return;
  const auto step = _pinch.update(d.scale);
  if (!step || _isCamera) return;
  ffi->engine().platformFFI().ffiBind().sessionSendPointer(ffi->sessionId,
                                                           bridge::PointerEventToCore::scale(*step).toText());
}

void TouchGestureHandlers::onTwoFingerScaleEnd() {
  auto ffi = _ffi.lock();
  if (!ffi || !isTouchBased() || _isCamera) return;
  ffi->engine().platformFFI().ffiBind().sessionSendPointer(ffi->sessionId,
                                                           bridge::PointerEventToCore::scale(0).toText());
  ffi->inputModel->sendMouse("up", MouseButtons::left);
}

void TouchGestureHandlers::onThreeFingerVerticalDragUpdate(const gestures::DragUpdateDetails& d) {
  auto ffi = _ffi.lock();
  if (!ffi) return;
  _threeFingerScrollSum += d.delta.y() / 4;
  if (_threeFingerScrollSum > 1) {
    ffi->inputModel->scroll(1);
  } else if (_threeFingerScrollSum < -1) {
    ffi->inputModel->scroll(-1);
  } else {
    return;
  }
  _threeFingerScrollSum = 0;
}

}  // namespace ui

#include "common/touch_gesture_handlers.h"

#include <cmath>

#include "common/scheduler.h"
#include "engine.h"
#include "models/cursor_model.h"
#include "models/input_model.h"
#include "models/model.h"
#include "models/native_model.h"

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
  if (ffi->engine().scheduler().nowMs() - _longPressDownAtMs < 500)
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

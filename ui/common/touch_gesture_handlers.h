// What the remote view's touch gestures do at the peer: the handlers that
// the touch region wires to the tap, double tap, long press, two-finger
// tap, hold-tap-move and the pan/pinch/three-finger recogniser. A tap
// clicks where the finger is, a double tap clicks twice, a long press
// right-clicks (towards an "Android" peer it presses, drags and releases
// the left button instead). A pan drags with the left button along
// the finger (relative moves without a button in relative mouse mode), a
// two-finger tap right-clicks where the pointer is, a pinch sends touch
// scale steps and a three-finger vertical drag sends wheel notches. Only
// touch and stylus pointers act. Sends are started in order, not awaited.
#pragma once

#include <memory>
#include <optional>

#include <QPointF>

#include "common/gesture_recognizers.h"
#include "generated_bridge/input_messages.h"

namespace ui {

class FFI;

class TouchGestureHandlers {
 public:
  TouchGestureHandlers(std::weak_ptr<FFI> ffi, bool isCamera) : _ffi(std::move(ffi)), _isCamera(isCamera) {}

  // Sets the recognisers' callbacks; the three-finger drag stays unset
  // for an "Android" peer.
  void wire(gestures::HoldTapMoveGestureRecognizer& hold, gestures::DoubleFinerTapGestureRecognizer& twoTap,
            gestures::CustomTouchGestureRecognizer& custom, bool peerIsAndroid);

  // Sets the tap, double-tap and long-press callbacks.
  void wireTaps(gestures::TapGestureRecognizer& tap, gestures::DoubleTapGestureRecognizer& doubleTap,
                gestures::LongPressGestureRecognizer& longPress);

  void onTapDown(const gestures::TapDownDetails& d);
  void onTapUp(const gestures::TapUpDetails& d);
  void onDoubleTapDown(const gestures::TapDownDetails& d);
  void onDoubleTap();
  void onLongPressDown(const gestures::TapDownDetails& d);
  void onLongPress();
  void onLongPressMoveUpdate(const gestures::LongPressMoveUpdateDetails& d);
  void onLongPressUp();
  void onDoubleFinerTapDown(const gestures::TapDownDetails& d);
  void onDoubleFinerTap(const gestures::TapDownDetails& d);
  void onHoldDragStart(const gestures::DragStartDetails& d) { _lastPointerKind = d.kind; }
  void onOneFingerPanStart(const gestures::PanStartDetails& d);
  void onOneFingerPanUpdate(const gestures::DragUpdateDetails& d);
  void onOneFingerPanEnd();
  void onOneFingerPanCancel() { _panPressed = false; }
  void onTwoFingerScaleStart();
  void onTwoFingerScaleUpdate(const gestures::ScaleUpdateDetails& d);
  void onTwoFingerScaleEnd();
  void onThreeFingerVerticalDragUpdate(const gestures::DragUpdateDetails& d);

  // The kind of each new touch-down, as the long-press recogniser reports
  // it at every down; a pan's start carries none of its own.
  void onPointerDown(gestures::PointerKind kind) { _lastPointerKind = kind; }
  // A tap-down the toolkit's tap recogniser reports, consumed by the next pan.
  void setPendingTapDown(QPointF local, gestures::PointerKind kind);
  // The last long-press-down inside the displays, for a pan that follows it.
  void setLongPressDown(QPointF local, int64_t atMs) {
    _longPressPosition = local;
    _longPressDownAtMs = atMs;
  }
  bool panPressed() const { return _panPressed; }

 private:
  bool isTouchBased() const;
  bool relativeMouseOn() const;
  bool peerIsAndroid() const;

  std::weak_ptr<FFI> _ffi;
  bool _isCamera;
  std::optional<gestures::PointerKind> _lastPointerKind;
  std::optional<QPointF> _pendingTapDown;
  QPointF _lastTapPosition;
  QPointF _longPressPosition;
  std::optional<int64_t> _longPressDownAtMs;  // on the window's clock; none before the first
  bool _panPressed = false;
  QPointF _twoFingerTapPosition;
  bridge::PinchScale _pinch;
  double _threeFingerScrollSum = 0;
};

}  // namespace ui

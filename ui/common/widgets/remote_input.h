// The Qt side of remote input: Qt's key, mouse, wheel and touch events
// over the remote image turned into the input model's records. Physical keys come
// from the native scan code (an X11 key code, the evdev code plus 8),
// because Qt's key codes are not the logical ids the peer expects and have
// no left and right modifiers; lock keys come from the native modifiers.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>

#include <QCursor>
#include <QObject>
#include <QPointF>
#include <QPointer>

#include "base/scheduler.h"
#include "common/gesture_recognizers.h"
#include "common/touch_gesture_handlers.h"
#include "models/edge_scroll_fallback.h"
#include "models/input_model.h"

class QKeyEvent;
class QMouseEvent;
class QTabletEvent;
class QTouchEvent;
class QWidget;

namespace ui {
class CanvasModel;
class FFI;
}


namespace ui::common {

// The HID usage (page 7) of an evdev key code; 0 when there is none.
uint32_t hidUsageOfEvdev(int evdevCode);
// The HID usage (page 7) of a macOS virtual key code; 0 when there is none.
uint32_t hidUsageOfMacVirtualKey(int virtualKey);
// The key as the peer knows it; none for the release half of an X11
// auto-repeat, which is dropped.
std::optional<KeyEventRecord> keyRecordOf(const QKeyEvent& event);
LockModes lockModesOf(const QKeyEvent& event);
// The modifier keys an event reports held, by the physical key. Qt on a Mac
// swaps Control and Command unless the application turns that off (the
// host does); qtSwaps says which way Qt reports them.
struct PhysicalModifiers {
  bool control = false, shift = false, alt = false, command = false;
};
bool qtSwapsControlAndMeta();
PhysicalModifiers physicalModifiersOf(Qt::KeyboardModifiers mods, bool qtSwaps = qtSwapsControlAndMeta());
// Brings the held modifier keys in line with an event's modifiers: a
// modifier pressed before the view had the focus counts as its left key, one
// released meanwhile is dropped. The event's own key is left as it is.
void syncHeldModifiers(PressedKeys& state, Qt::KeyboardModifiers mods, uint32_t currentKey);
int buttonsOf(Qt::MouseButtons buttons);

// The capture regions between a session page and its remote image. They
// know nothing of the protocol: each key, pointer and gesture goes to the
// session's input model, cursor model or (for pinches) the bridge. Each
// region is an event filter owned by the widget it captures for and also
// watches the children given to watch(); positions are taken relative to
// that widget. Everything runs on the window's UI thread.

// Takes the keyboard focus for a page body and hands every key event to
// the input model, reporting it handled: neither window shortcuts nor
// Tab's focus traversal take a key from the peer. The older raw-key path
// is never fed from here.
class RawKeyFocusScope : public QObject {
 public:
  RawKeyFocusScope(QWidget* child, std::weak_ptr<FFI> ffi, std::function<void(bool)> onFocusChange = {});
  void watch(QObject* child);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  InputModel* model() const;
  std::weak_ptr<FFI> _ffi;
  QPointer<QWidget> _child;
  std::function<void(bool)> _onFocusChange;
};

// The pointer region's callbacks, each optional. The exit gets the
// position where the pointer left, in the session window's coordinates.
struct PointerRegionCallbacks {
  std::function<void()> onEnter;
  std::function<void(QPointF lastPosition)> onExit;
  std::function<void(const QMouseEvent&)> onPointerDown;  // before the input model sees it
};

// Raw mouse and trackpad events (down, move, up, hover, pan/zoom, wheel)
// to the input model, enter and exit to the page. Touch points reach the
// input model as touch pointers but are left to the touch region; mouse
// events Qt made up from touches are not the mouse's. A cursor, when
// given, is shown over the region while the session is not view-only.
class RawPointerMouseRegion : public QObject {
 public:
  RawPointerMouseRegion(QWidget* child, std::weak_ptr<FFI> ffi, PointerRegionCallbacks callbacks = {},
                        std::optional<QCursor> cursor = std::nullopt);
  void watch(QObject* child);
  void setCallbacks(PointerRegionCallbacks callbacks) { _callbacks = std::move(callbacks); }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  InputModel* model() const;
  void applyCursor();
  std::weak_ptr<FFI> _ffi;
  QPointer<QWidget> _child;
  PointerRegionCallbacks _callbacks;
  std::optional<QCursor> _cursor;
  double _pinchScale = 1.0;  // of the running trackpad pinch
};

// The camera page's reduced region: only the hovering mouse is followed
// (it moves the local cursor and the canvas), enter and exit are reported
// and a press only runs onPointerDown; buttons, pan/zoom and the wheel are
// not the camera's.
class CameraRawPointerMouseRegion : public QObject {
 public:
  CameraRawPointerMouseRegion(QWidget* child, std::weak_ptr<FFI> ffi, PointerRegionCallbacks callbacks = {});
  void watch(QObject* child);
  void setCallbacks(PointerRegionCallbacks callbacks) { _callbacks = std::move(callbacks); }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  std::weak_ptr<FFI> _ffi;
  QPointer<QWidget> _child;
  PointerRegionCallbacks _callbacks;
};

// Touch and stylus gestures over the image: Qt's touch events (begin,
// update, end, cancel) and a pen's tablet presses, moves and releases
// become point records for six recognisers on one
// arena (tap, double tap, long press, hold-tap-move, two-finger tap and
// pan/pinch/three-finger drag), whose reports move the peer's pointer,
// click, drag, pinch and scroll. Mouse and trackpad pointers trigger none
// of it. The camera page's region sends no pinch.
class RawTouchGestureDetectorRegion : public QObject {
 public:
  RawTouchGestureDetectorRegion(QWidget* child, std::weak_ptr<FFI> ffi, bool isCamera);
  ~RawTouchGestureDetectorRegion() override;
  void watch(QObject* child);
  // The recognisers' shared arena, router and timers (for tests).
  gestures::GestureContext* context() const { return _ctx.get(); }
  TouchGestureHandlers* handlers() const { return _handlers.get(); }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void dispatch(QTouchEvent& event);
  bool dispatchStylus(QTabletEvent& event);
  void cancelAll();
  static constexpr int kStylusPointer = 1 << 20;  // apart from the touch points' ids
  std::weak_ptr<FFI> _ffi;
  QPointer<QWidget> _child;
  std::unique_ptr<gestures::GestureContext> _ctx;
  std::unique_ptr<TouchGestureHandlers> _handlers;
  std::unique_ptr<gestures::TapGestureRecognizer> _tap;
  std::unique_ptr<gestures::DoubleTapGestureRecognizer> _doubleTap;
  std::unique_ptr<gestures::LongPressGestureRecognizer> _longPress;
  std::unique_ptr<gestures::HoldTapMoveGestureRecognizer> _holdTapMove;
  std::unique_ptr<gestures::DoubleFinerTapGestureRecognizer> _twoFingerTap;
  std::unique_ptr<gestures::CustomTouchGestureRecognizer> _custom;
  std::unique_ptr<gestures::GestureDispatcher> _dispatcher;
  std::map<int, std::pair<QPointF, gestures::PointerKind>> _down;  // last global position of each touch
};

// How a page captures input over its image view (what the pages pass).
struct InputRegionsOptions {
  // The camera page: its reduced pointer region, no pinch messages and,
  // unless keyScope is given, no key scope.
  bool isCamera = false;
  // The page body that takes key focus; none: the image view itself (the
  // camera page: no key scope).
  QWidget* keyScope = nullptr;
  std::function<void(bool)> onFocusChange;
  // Unset callbacks: entering enters the input model, leaving leaves it
  // (the remote desktop first moves the peer's pointer to the nearest
  // edge), a press takes the key focus.
  PointerRegionCallbacks pointer;
};

// A page's whole capture over one image view, installed in one call: the
// key scope, the touch region and inside it the pointer region (the
// camera's on the camera page). Owned by the view.
class RemoteInputFilter : public QObject {
 public:
  RemoteInputFilter(std::weak_ptr<FFI> ffi, QWidget* view, InputRegionsOptions options = {});
  // Also watch a child of the view (its surface, a scroll area's viewport).
  void watch(QObject* child);
  RawKeyFocusScope* keys() const { return _keys; }
  RawTouchGestureDetectorRegion* touch() const { return _touch; }
  // Replaces the pointer region's callbacks as they are (unset ones stay
  // unset): a page going away silences its entry, exit and presses.
  void setPointerCallbacks(PointerRegionCallbacks callbacks);

 private:
  RawKeyFocusScope* _keys = nullptr;
  RawTouchGestureDetectorRegion* _touch = nullptr;
  RawPointerMouseRegion* _pointer = nullptr;
  CameraRawPointerMouseRegion* _camera = nullptr;
};

}  // namespace ui::common

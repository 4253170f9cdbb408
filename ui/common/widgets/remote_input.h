// The Qt side of remote input: Qt's key, mouse and wheel events over the
// remote image turned into the input model's records. Physical keys come
// from the native scan code (an X11 key code, the evdev code plus 8),
// because Qt's key codes are not the logical ids the peer expects and have
// no left and right modifiers; lock keys come from the native modifiers.
#pragma once

#include <QObject>
#include <QPointF>
#include <QPointer>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "models/input_model.h"

class QKeyEvent;
class QWidget;

namespace ui {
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
// Brings the held modifier keys in line with an event's modifiers: a
// modifier pressed before the view had the focus counts as its left key, one
// released meanwhile is dropped. The event's own key is left as it is.
void syncHeldModifiers(PressedKeys& state, Qt::KeyboardModifiers mods, uint32_t currentKey);
int buttonsOf(Qt::MouseButtons buttons);

// Feeds the keys, buttons, moves and wheel of a view and its children to
// the session's input model. Every key reaches the model: window shortcuts
// and Tab's focus traversal do not take them.
class RemoteInputFilter : public QObject {
 public:
  RemoteInputFilter(std::weak_ptr<FFI> ffi, QWidget* view);
  // Also watch a child of the view (its surface, a scroll area's viewport).
  void watch(QObject* child);
  // A page that decides itself when the input model enters (its keyboard
  // grab) takes the pointer's entry, exit (with the last position) and
  // presses; the filter then neither enters nor leaves the model nor
  // moves the focus on its own.
  struct RegionCallbacks {
    std::function<void(QPointF at)> onEnter, onExit;
    std::function<void()> onPointerDown;
  };
  void setRegionCallbacks(RegionCallbacks callbacks) { _region = std::move(callbacks); }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  InputModel* model() const;
  QPointF windowPos(QPointF global) const;

  std::weak_ptr<FFI> _ffi;
  QPointer<QWidget> _view;
  QPointF _lastPos;
  double _pinchScale = 1.0;  // of the running trackpad pinch
  RegionCallbacks _region;
};

}  // namespace ui::common

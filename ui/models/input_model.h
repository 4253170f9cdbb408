// InputModel: the local user's input to the peer. Until it is built it
// keeps the relative-mouse flag the session models read and turn off.
#pragma once

#include <qcoro/qcorotask.h>

#include <memory>

namespace ui {

class FFI;

class InputModel {
 public:
  explicit InputModel(std::weak_ptr<FFI> parent) : _parent(std::move(parent)) {}
  bool relativeMouseMode = false;
  void updateTrackpadSpeed() {}
  QCoro::Task<> updateKeyboardMode() { co_return; }
  void setRelativeMouseMode(bool on) { relativeMouseMode = on; }
  void exitRelativeMouseModeWithKeyRelease() { relativeMouseMode = false; }
  void resetModifiers() {}
  void disposeRelativeMouseMode() { relativeMouseMode = false; }
  void disposeSideButtonTracking() {}

 private:
  std::weak_ptr<FFI> _parent;
};

}  // namespace ui

// The input model's side of relative mouse mode: it creates the session's
// RelativeMouseModel over its own flag and forwards to it.
#include <QString>

#include "base/engine.h"
#include "base/window_state.h"
#include "models/input_model.h"
#include "models/model.h"

namespace ui {

void InputModel::createRelativeMouseModel() {
  auto ffi = session();
  if (!ffi) return;
  std::weak_ptr<FFI> weak = _parent;
  RelativeMouseModel::Callbacks calls;
  calls.getKeyboardPerm = [weak] {
    auto f = weak.lock();
    return f && f->ffiModel->keyboard();
  };
  calls.isViewCamera = [weak] {
    auto f = weak.lock();
    return f && f->connType == ConnType::viewCamera;
  };
  calls.getPeerVersion = [weak] {
    auto f = weak.lock();
    return f ? f->ffiModel->pi.version : QString();
  };
  calls.getPeerPlatform = [weak]() -> std::optional<QString> {
    auto f = weak.lock();
    if (!f) return std::nullopt;
    return f->ffiModel->pi.platform;
  };
  calls.modify = [this](bridge::MouseMessage& m) { modify(m); };
  calls.getPointerInside = [this] { return pointerInsideImage; };
  calls.setPointerInside = [this](bool inside) { pointerInsideImage = inside; };
  calls.trackButton = [this](std::string_view type, int buttons) {
    if (type == "up") {
      if ((pressedButtons & buttons) == 0) return false;
      pressedButtons &= ~buttons;
    } else {
      pressedButtons |= buttons;
    }
    trackSideButton(std::string(type), buttons);
    return true;
  };
  relativeMouse = std::make_unique<RelativeMouseModel>(ffi->engine(), ffi->sessionId, relativeMouseMode,
                                                       std::move(calls));
  relativeMouse->onDisabled = [this] {
    if (cancelPointerLockCenterUpdate) cancelPointerLockCenterUpdate();
  };
  // The window's map of relative-mode flags by peer follows the flag.
  Engine* engine = &ffi->engine();
  _relativeModeWatcher = relativeMouseMode.listen([engine, weak](const bool& on) {
    auto f = weak.lock();
    if (!f || f->id.isEmpty() || !engine->hasUi()) return;
    auto& modes = engine->ui().state().relativeMouseModes;
    auto map = modes.get();
    map[f->id] = on;
    modes.set(std::move(map));
  });
}

bool InputModel::setRelativeMouseMode(bool on) {
  if (!relativeMouse) {
    relativeMouseMode.set(false);
    return !on;
  }
  return relativeMouse->setRelativeMouseMode(on);
}

void InputModel::toggleRelativeMouseMode() {
  if (relativeMouse) relativeMouse->toggleRelativeMouseMode();
}

bool InputModel::isRelativeMouseModeSupported() const { return relativeMouse && relativeMouse->isSupported(); }

void InputModel::updatePointerLockCenter() {
  if (relativeMouse) relativeMouse->updatePointerLockCenter();
}

void InputModel::updateImageWidgetSize(QSizeF size) {
  if (relativeMouse) relativeMouse->updateImageWidgetSize(size);
}

void InputModel::onWindowFocus() {
  if (relativeMouse) relativeMouse->onWindowFocus();
}

void InputModel::onWindowBlur() {
  if (relativeMouse) relativeMouse->onWindowBlur();
}

void InputModel::disposeRelativeMouseMode() {
  if (!relativeMouse) {
    relativeMouseMode.set(false);
    return;
  }
  relativeMouse->dispose();
  cancelPointerLockCenterUpdate = nullptr;
  relativeMouseMode.unlisten(_relativeModeWatcher);
  auto ffi = session();
  if (!ffi || ffi->id.isEmpty() || !ffi->engine().hasUi()) return;
  auto& modes = ffi->engine().ui().state().relativeMouseModes;
  auto map = modes.get();
  if (map.erase(ffi->id) != 0) modes.set(std::move(map));
}

}  // namespace ui

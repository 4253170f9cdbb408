// Direct operations of the input model for touch gestures, touch mode and
// the mobile actions: touch pan messages, button, move, wheel and relative
// mouse messages, and a phone peer's hardware buttons.
#include <cmath>

#include "base/engine.h"
#include "base/helpers.h"
#include "base/native_model.h"
#include "base/scheduler.h"
#include "models/input_model.h"
#include "models/model.h"

namespace ui {

namespace {

int bitOf(MouseButtons b) {
  switch (b) {
    case MouseButtons::left: return 1;
    case MouseButtons::right: return 2;
    case MouseButtons::wheel: return 4;
    case MouseButtons::back: return 8;
    case MouseButtons::forward: return 16;
  }
  return 0;
}

void run(const std::function<void()>& done) {
  if (done) done();
}

}  // namespace

void InputModel::handlePointerEvent(std::string_view type, QPointF offset) {
  if (checkPeerControlProtected(offset.x(), offset.y())) return;
  bridge::PointerEventToCore event;
  if (type == "pan_update") {
    event = bridge::PointerEventToCore::panUpdate(static_cast<int>(std::trunc(offset.x())),
                                                  static_cast<int>(std::trunc(offset.y())));
  } else if (type == "pan_start" || type == "pan_end") {
    auto point = handlePointerDevicePos("touch", true, type, offset.x(), offset.y());
    if (!point) return;
    const int x = static_cast<int>(std::trunc(point->x())), y = static_cast<int>(std::trunc(point->y()));
    event = type == "pan_start" ? bridge::PointerEventToCore::panStart(x, y) : bridge::PointerEventToCore::panEnd(x, y);
  } else {
    return;
  }
  auto ffi = session();
  if (!ffi || isCameraView(*ffi)) return;
  sendPointer(event.toText(modifiers()));
}

void InputModel::sendMouseUnchecked(std::string_view type, MouseButtons button, std::function<void()> done) {
  auto ffi = session();
  if (!ffi) return run(done);
  auto message = bridge::MouseMessage::button(type, bitOf(button));
  modify(message);
  auto future = ffi->engine().platformFFI().ffiBind().sessionSendMouse(ffi->sessionId, message.toJson());
  if (!done) return;
  std::weak_ptr<bool> alive = _alive;
  future.then([alive, done](const auto&) {
    if (alive.lock()) done();
  });
}

void InputModel::sendMouse(std::string_view type, MouseButtons button, std::function<void()> done) {
  auto ffi = session();
  if (!ffi || !keyboardPerm(*ffi) || isCameraView(*ffi)) return run(done);
  sendMouseUnchecked(type, button, std::move(done));
}

void InputModel::tapDown(MouseButtons button, std::function<void()> done) { sendMouse("down", button, std::move(done)); }
void InputModel::tapUp(MouseButtons button, std::function<void()> done) { sendMouse("up", button, std::move(done)); }

// The up goes out once the core took the down.
void InputModel::tap(MouseButtons button, std::function<void()> done) {
  std::weak_ptr<bool> alive = _alive;
  sendMouse("down", button, [this, alive, button, done] {
    if (alive.lock()) sendMouse("up", button, done);
  });
}

void InputModel::moveMouse(double x, double y) {
  auto ffi = session();
  if (!ffi || !keyboardPerm(*ffi) || isCameraView(*ffi)) return;
  auto message = bridge::MouseMessage::move(x, y);
  modify(message);
  ffi->engine().platformFFI().ffiBind().sessionSendMouse(ffi->sessionId, message.toJson());
}

void InputModel::scroll(int y) {
  auto ffi = session();
  if (!ffi || isCameraView(*ffi)) return;
  auto message = bridge::MouseMessage::touchScroll(ffi->id.toStdString(), y);
  modify(message);
  ffi->engine().platformFFI().ffiBind().sessionSendMouse(ffi->sessionId, message.toJson());
}

void InputModel::sendMobileRelativeMouseMove(double dx, double dy) {
  auto ffi = session();
  if (!ffi || !keyboardPerm(*ffi) || isCameraView(*ffi)) return;
  if (!relativeMouse || !relativeMouse->isSupported() || !relativeMouseMode.get()) return;
  _relativeRemainder += QPointF(dx, dy);
  const int x = static_cast<int>(std::trunc(_relativeRemainder.x()));
  const int y = static_cast<int>(std::trunc(_relativeRemainder.y()));
  _relativeRemainder -= QPointF(x, y);
  if (x == 0 && y == 0) return;
  auto message = bridge::MouseMessage::relativeMove(x, y);
  modify(message);
  ffi->engine().platformFFI().ffiBind().sessionSendMouse(ffi->sessionId, message.toJson());
}

void InputModel::onMobileBack() {
  auto ffi = session();
  QString version = "1.3.8";
  if (ffi) version = ffi->ffiModel->pi.version;
  bool older = false;
  if (ffi) {
    auto& bind = ffi->engine().platformFFI().ffiBind();
    auto toNumber = [&bind](const QString& v) { return bind.versionToNumber(v.toStdString()); };
    older = common::versionCmp(toNumber, version, "1.3.8") < 0;
  }
  tap(older ? MouseButtons::right : MouseButtons::back);
}

void InputModel::onMobileHome() { tap(MouseButtons::wheel); }

// The wheel held for 500 ms opens the recent apps.
void InputModel::onMobileApps() {
  auto ffi = session();
  if (!ffi) return;
  sendMouse("down", MouseButtons::wheel);
  std::weak_ptr<bool> alive = _alive;
  ffi->engine().scheduler().after(500, [this, alive] {
    if (alive.lock()) sendMouse("up", MouseButtons::wheel);
  });
}

}  // namespace ui

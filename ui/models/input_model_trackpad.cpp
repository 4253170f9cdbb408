// Trackpad gestures of the input model: pinches go out as touch scale
// messages, pans as trackpad deltas (touch pans towards Android peers), and
// a fast pan's end starts a fling that decays on the window's scheduler.
#include <cmath>

#include "base/engine.h"
#include "base/native_model.h"
#include "base/scheduler.h"
#include "models/input_model.h"
#include "models/model.h"

namespace ui {

namespace {

constexpr double kWindowsFactor = 2.5;
constexpr double kLinuxScale = 0.06;
constexpr int64_t kFlingStepMs = 30;
constexpr double kFlingDecay = 0.97;

double peerFactor(const std::optional<std::string>& platform) { return platform == "Windows" ? kWindowsFactor : 1; }

}  // namespace

void InputModel::sendPointer(const std::string& text) {
  auto ffi = session();
  if (!ffi) return;
  ffi->engine().platformFFI().ffiBind().sessionSendPointer(ffi->sessionId, text);  // not awaited
}

void InputModel::sendTrackpad(int x, int y) {
  auto ffi = session();
  if (!ffi) return;
  if (auto text = bridge::MouseMessage::trackpad(x, y))
    ffi->engine().platformFFI().ffiBind().sessionSendMouse(ffi->sessionId, *text);
}

QPointF InputModel::filterTrackpadDeltaAxis(QPointF d) {
  const double ax = std::abs(d.x()), ay = std::abs(d.y());
  if (ax < 0.2 && ay < 0.2) return d;
  if (ay >= 1.6 * ax) return {0, d.y()};
  if (ax >= 1.6 * ay) return {d.x(), 0};
  return d;
}

void InputModel::onPointerPanZoomStart(const PanZoomRecord& event) {
  lastScale = 1.0;
  stopFling = true;
  auto ffi = session();
  if (!ffi || isViewOnly(*ffi) || isCameraView(*ffi)) return;
  if (peerPlatform() == "Android") handlePointerEvent("pan_start", event.position);
}

void InputModel::onPointerPanZoomUpdate(const PanZoomRecord& event) {
  auto ffi = session();
  if (!ffi || isViewOnly(*ffi) || isCameraView(*ffi)) return;
  const auto platform = peerPlatform();
  if (platform != "Android") {
    const int v = static_cast<int>(std::trunc((event.scale - lastScale) * 1000));
    lastScale = event.scale;
    if (v != 0) {
      sendPointer(bridge::PointerEventToCore::scale(v).toText());
      return;
    }
  }
  QPointF delta = filterTrackpadDeltaAxis(event.panDelta * trackpadSpeedFactor * peerFactor(platform));
  trackpadLastDelta = delta;
  int x = 0, y = 0;
  if (platform == "Linux") {
    // The fraction a Linux peer cannot take yet is carried to the next event.
    trackpadRemainder += delta * kLinuxScale;
    x = static_cast<int>(std::trunc(trackpadRemainder.x()));
    y = static_cast<int>(std::trunc(trackpadRemainder.y()));
    trackpadRemainder -= QPointF(x, y);
  } else {
    x = static_cast<int>(std::trunc(delta.x()));
    y = static_cast<int>(std::trunc(delta.y()));
    if (x == 0 && y == 0) {
      // A slow pan still moves one unit along its dominant axis.
      const bool vertical = std::abs(delta.y()) >= std::abs(delta.x());
      const double d = vertical ? delta.y() : delta.x();
      const int unit = d > 0.1 ? 1 : d < -0.1 ? -1 : 0;
      (vertical ? y : x) = unit;
    }
  }
  if (x == 0 && y == 0) return;
  if (platform == "Android") {
    handlePointerEvent("pan_update", QPointF(x, y));
  } else {
    sendTrackpad(x, y);
  }
}

// Not gated by view-only: a gesture that began before still ends at the peer.
void InputModel::onPointerPanZoomEnd(const PanZoomRecord& event) {
  auto ffi = session();
  if (!ffi || isCameraView(*ffi)) return;
  const auto platform = peerPlatform();
  if (platform == "Android") {
    handlePointerEvent("pan_end", event.position);
    return;
  }
  sendPointer(bridge::PointerEventToCore::scale(0).toText());
  waitLastFlingDone();
  stopFling = false;
  const double threshold = 2 * trackpadSpeedFactor * peerFactor(platform);
  if (std::abs(trackpadLastDelta.x()) > threshold || std::abs(trackpadLastDelta.y()) > threshold) {
    fling = true;
    scheduleFling(trackpadLastDelta.x(), trackpadLastDelta.y());
  }
  trackpadLastDelta = QPointF();
}

void InputModel::waitLastFlingDone() {
  auto ffi = session();
  if (fling) stopFling = true;
  if (ffi && flingTimer != 0) ffi->engine().scheduler().cancel(flingTimer);
  flingTimer = 0;
  fling = false;
}

void InputModel::scheduleFling(double vx, double vy) {
  auto ffi = session();
  if (!ffi || isCameraView(*ffi)) return;
  if ((vx == 0 && vy == 0) || stopFling) {
    fling = false;
    return;
  }
  std::weak_ptr<bool> alive = _alive;
  flingTimer = ffi->engine().scheduler().after(kFlingStepMs, [this, alive, vx, vy] {
    if (!alive.lock()) return;
    flingTimer = 0;
    if (stopFling) {
      fling = false;
      return;
    }
    const double nx = vx * kFlingDecay, ny = vy * kFlingDecay;
    const double s = peerPlatform() == "Linux" ? kLinuxScale : 1;
    const int x = static_cast<int>(std::trunc(nx * s)), y = static_cast<int>(std::trunc(ny * s));
    if (x == 0 && y == 0) {
      fling = false;
      return;
    }
    sendTrackpad(x, y);
    scheduleFling(nx, ny);
  });
}

}  // namespace ui

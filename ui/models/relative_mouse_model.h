// RelativeMouseModel: one session's relative mouse mode. While it is on the
// host holds the pointer in its native relative mode and reports raw
// movement on the host channel; each delta goes to the peer at once as a
// relative move, and buttons go as plain button messages. Only one model
// of a window holds the host's native mode at a time. The session's
// InputModel creates it, forwards to it and consults it. Runs on the
// window's UI thread; host answers and bridge sends complete later, and a
// late answer to an older enable request is ignored.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include <QPointF>
#include <QSizeF>
#include <QString>
#include <QUuid>

#include "base/state_model.h"
#include "engine_host.h"
#include "generated_bridge/input_messages.h"

namespace ui {

class Engine;
struct KeyEventRecord;
struct RawKeyEventRecord;
struct MouseEventRecord;

class RelativeMouseModel {
 public:
  // What the model reads of its session, through the input model.
  struct Callbacks {
    std::function<bool()> getKeyboardPerm;
    std::function<bool()> isViewCamera;
    std::function<QString()> getPeerVersion;  // "" when unknown
    std::function<std::optional<QString>()> getPeerPlatform;
    std::function<void(bridge::MouseMessage&)> modify;
    std::function<bool()> getPointerInside;
    std::function<void(bool)> setPointerInside;
    // A button message about to go ("down" or "up"): the input model keeps
    // the buttons the peer holds, and answers false for the release of one
    // it does not hold (nothing is sent then).
    std::function<bool(std::string_view type, int buttons)> trackButton;
  };

  RelativeMouseModel(Engine& engine, QUuid sessionId, Observable<bool>& enabled, Callbacks callbacks);
  ~RelativeMouseModel();
  RelativeMouseModel(const RelativeMouseModel&) = delete;
  RelativeMouseModel& operator=(const RelativeMouseModel&) = delete;

  QUuid sessionId;
  Observable<bool>& enabled;
  std::optional<QPointF> imageCentre;   // half the image view, local
  std::optional<QPointF> lockCentre;    // global, logical pixels
  std::optional<QPointF> regionTopLeft; // the pointer region in the window's view
  bool recentring = false;
  int64_t enableRequest = 0;
  std::optional<QSizeF> imageSize;
  std::optional<int64_t> lastToggleAt;
  std::function<void()> onDisabled;
  bool disposed = false;

  // True when the request was taken (switching on: before the host answered).
  bool setRelativeMouseMode(bool on);
  bool isSupported() const;
  // The exit shortcut, Command+G; true when the key is consumed. The G key
  // that left the mode is consumed up to its release too: the peer never saw it go down.
  bool handleKeyEvent(const KeyEventRecord& event, bool alt, bool command, bool ctrl);
  bool handleRawKeyEvent(const RawKeyEventRecord& event);
  void onEnterOrLeaveImage(bool entered);
  void updateImageWidgetSize(QSizeF size);
  // From a pointer event: its position in the window and in the region.
  void updatePointerRegionTopLeftGlobal(QPointF position, QPointF localPosition);
  // `done` runs after the attempt, unless the model went meanwhile.
  void updatePointerLockCenter(std::function<void()> done = {});
  // While on the host supplies the movement: no absolute move is sent.
  bool handleRelativeMouseMove(QPointF) const { return enabled.get(); }
  void sendRelativeMouseButton(const MouseEventRecord& event);
  void toggleRelativeMouseMode();
  void onWindowFocus();
  void onWindowBlur();
  void dispose();

  // Installs the window's handler of the host's deltas; once per window.
  static void initHostChannel(Engine& engine);
  // The model of this window that holds the host's native mode, if any.
  static RelativeMouseModel* nativeOwnerOf(Engine& engine);

 private:
  struct WindowState;
  static std::shared_ptr<WindowState> windowState(Engine& engine);
  void nativeEnable(std::function<void(bool)> done);
  void nativeDisable();
  void resetState();
  void cleanupCore();
  void disableWithCleanup();
  void sendMouseMessage(bridge::MouseMessage message, bool bypassKeyboardPerm = false,
                        bool disableRelativeOnError = true, std::function<void(bool)> done = {});
  void ensurePointerLockEngaged(std::function<void()> then);
  void recenterMouse(std::function<void()> done);
  void recenterAttempt(int attempt, std::function<void()> done);
  void toast(const char* key, bool centred = false);
  void log(const QString& line) const;

  Engine& _engine;
  Callbacks _calls;
  std::shared_ptr<WindowState> _window;
  bool _enablePending = false;  // the latest enable request waits for the host
  std::optional<uint32_t> _exitKeyHeld;  // the physical key that left the mode, until it is released
  std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

}  // namespace ui

// InputModel: the local user's keys, mouse buttons, moves and wheel turned
// into the key calls and mouse messages of the session. It works on input
// records only (the Qt adapters of common/widgets/remote_input build them),
// so every rule is tested without widgets. Sends are started on the bridge
// and never awaited: the order on the wire is the order of handling here.
// Runs on the session window's UI thread.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <QPointF>
#include <QRectF>
#include <qcoro/qcorotask.h>

#include "base/state_model.h"
#include "generated_bridge/input_messages.h"
#include "models/local_ui_shortcuts.h"
#include "models/relative_mouse_model.h"
#include "models/window_coords.h"

namespace ui {

class FFI;

// Logical key ids of the modifier keys.
namespace logical_key {
inline constexpr uint64_t controlLeft = 0x200000100, controlRight = 0x200000101;
inline constexpr uint64_t shiftLeft = 0x200000102, shiftRight = 0x200000103;
inline constexpr uint64_t altLeft = 0x200000104, altRight = 0x200000105;
inline constexpr uint64_t metaLeft = 0x200000106, metaRight = 0x200000107;
inline constexpr uint64_t superKey = 0x10000010E;
}  // namespace logical_key

enum class KeyKind { down, repeat, up };

struct KeyEventRecord {
  KeyKind kind = KeyKind::down;
  uint32_t physicalKey = 0;  // USB HID usage, page in the high 16 bits
  uint64_t logicalKey = 0;
  std::string character;  // empty when the key has none
  int64_t timeStamp = 0;
};

// What the platform says about one raw key.
struct RawKeyData {
  std::string platform = "linux";  // "macos", "windows", "linux", "android" or other
  int keyCode = -1;
  int scanCode = -1;
  uint32_t physicalKey = 0;
  uint64_t logicalKey = 0;
  std::string label;  // the toolkit's text for the key
  bool alt = false, ctrl = false, shift = false, meta = false;
};

struct RawKeyEventRecord {
  bool down = true;
  bool repeat = false;
  std::string character{};
  RawKeyData data{};
};

struct LockModes {
  bool capsLock = false;
  bool numLock = false;
  bool scrollLock = false;
};

enum class PointerDevice { mouse, touch, trackpad, other };
enum class PointerKind { down, up, move, hover };

// A pointer event over the remote image; the position is in the session
// window's coordinates (the view's origin lies at the canvas's edges).
struct PointerRecord {
  PointerKind kind = PointerKind::hover;
  PointerDevice device = PointerDevice::mouse;
  QPointF position;
  int buttons = 0;  // 1 primary, 2 secondary, 4 middle, 8 back, 16 forward
  QPointF localPosition;  // in the pointer region
};

// A trackpad's pan/zoom gesture event; the position as PointerRecord's.
struct PanZoomRecord {
  QPointF position;
  QPointF panDelta;
  double scale = 1.0;  // 1.0 at the start of the gesture
};

enum class MouseButtons { left, right, wheel, back, forward };

// The record a pointer event becomes: "mousedown", "mouseup" or "mousemove".
struct MouseEventRecord {
  int buttons = 0;
  std::string type;
};

// Held modifier keys, by slot; the order is the release order.
enum class ReleaseSlot {
  leftShift, rightShift, leftCtrl, rightCtrl, leftAlt, rightAlt, leftCommand, rightCommand, superKey
};
std::optional<ReleaseSlot> releaseSlotOf(uint64_t logicalKey);

class ToReleaseKeys {
 public:
  void store(ReleaseSlot slot, KeyEventRecord up) { _slots[static_cast<size_t>(slot)] = std::move(up); }
  void clear(ReleaseSlot slot) { _slots[static_cast<size_t>(slot)].reset(); }
  void clear() { _slots = {}; }
  const std::optional<KeyEventRecord>& at(ReleaseSlot slot) const { return _slots[static_cast<size_t>(slot)]; }
  void release(const std::function<void(const KeyEventRecord&)>& handler) const;

 private:
  std::array<std::optional<KeyEventRecord>, 9> _slots;
};

class ToReleaseRawKeys {
 public:
  void updateKeyDown(uint64_t logicalKey, const RawKeyEventRecord& event);
  void updateKeyUp(uint64_t logicalKey, const RawKeyEventRecord& event);
  void clear() { _slots = {}; }
  const std::optional<RawKeyEventRecord>& at(ReleaseSlot slot) const { return _slots[static_cast<size_t>(slot)]; }
  void release(const std::function<void(const RawKeyEventRecord&)>& handler) const;

 private:
  std::optional<ReleaseSlot> slotFor(uint64_t logicalKey, const RawKeyEventRecord& event) const;
  std::array<std::optional<RawKeyEventRecord>, 9> _slots;
};

// The keys the toolkit reports held (physical key and its logical key),
// kept by the adapters that deliver the events.
class PressedKeys {
 public:
  void onKey(uint32_t physicalKey, uint64_t logicalKey, bool down) {
    if (down) {
      _keys[physicalKey] = logicalKey;
    } else {
      _keys.erase(physicalKey);
    }
  }
  void clear() { _keys.clear(); }
  bool held(uint32_t physicalKey) const { return _keys.contains(physicalKey); }
  std::set<uint32_t> physicalKeys() const;
  std::set<uint64_t> logicalKeys() const;

 private:
  std::map<uint32_t, uint64_t> _keys;
};

// The legacy names of keys: by HID usage, then by logical key id.
std::optional<std::string> legacyNameOfHid(uint32_t usage);
std::optional<std::string> legacyNameOfLogical(uint64_t logicalKey);

class InputModel {
 public:
  explicit InputModel(std::weak_ptr<FFI> parent);
  ~InputModel();

  // Keyboard.
  std::string keyboardMode;  // "legacy", "map", "translate"; "" until read
  bool shift = false, ctrl = false, alt = false, command = false;
  ToReleaseKeys toReleaseKeys;
  ToReleaseRawKeys toReleaseRawKeys;
  bool pointerInsideImage = false;
  // Cleared while typing into the peer waits for the user's consent.
  bool keyboardInputEnabled = true;

  // The lock keys as the last native key event reported them.
  void setLockModes(LockModes locks) { _locks = locks; }
  int buildLockModes() const;

  bool handleKeyEvent(const KeyEventRecord& event);
  bool handleRawKeyEvent(const RawKeyEventRecord& event);
  void handleKeyDownEventModifiers(const KeyEventRecord& event);
  void handleKeyUpEventModifiers(const KeyEventRecord& event);
  void newKeyboardMode(const std::string& character, int usbHid, bool down);
  void inputRawKey(const std::string& name, int platformCode, int positionCode, bool down);
  void inputKey(const std::string& name, std::optional<bool> down = std::nullopt,
                std::optional<bool> press = std::nullopt);
  void mapKeyboardModeRaw(const RawKeyEventRecord& event);
  void legacyKeyboardModeRaw(const RawKeyEventRecord& event);
  void sendRawKey(const RawKeyEventRecord& event, std::optional<bool> down = std::nullopt,
                  std::optional<bool> press = std::nullopt);
  QCoro::Task<> updateKeyboardMode();
  void enterOrLeave(bool enter);
  void resetModifiers();
  // The session lost the keyboard (the focus went, the tab or the window
  // is going): every key and button the peer holds down from this session
  // goes up at once, the last pressed first, whatever else gates input
  // now, and the modifier flags are cleared.
  void releasePeerInput();
  // The key (HID usage without its page) went down on the peer and not up.
  bool peerHoldsKey(int usbHid) const;
  // A key-up sent by name outside inputKey (a shortcut's release of the
  // modifiers): the peer no longer holds it.
  void forgetNamedKey(const std::string& name);
  void exitRelativeMouseModeWithKeyRelease();
  void tapHidKey(int usage);

  // Pointer.
  int lastButtons = 0;
  // The buttons the peer holds down from this session, sent as "down" and
  // not yet as "up", in either mouse mode.
  int pressedButtons = 0;
  QPointF lastPointerPos;
  bool movedSinceEnter = false;
  // Where the last move sent put the peer's cursor (window coordinates).
  std::optional<QPointF> lastMoveSentAt;
  // ... and the point on the peer it was sent as.
  std::optional<QPointF> lastMoveSentRemote;
  // What the core was last told by sessionEnterOrLeave: it hears each change once.
  bool enterSent = false;
  bool isPhysicalMouse = false;
  bool queryOtherWindowCoords = false;
  std::optional<QRectF> windowRect;
  std::vector<RemoteWindowCoords> remoteWindowCoords;
  int trackpadSpeed = 100;
  double trackpadSpeedFactor = 1.0;

  void onPointDownImage(const PointerRecord& event);
  void onPointUpImage(const PointerRecord& event);
  void onPointMoveImage(const PointerRecord& event);
  void onPointHoverImage(const PointerRecord& event);
  // A wheel turn or a scroll signal with its delta.
  void onPointerSignalImage(QPointF delta);

  MouseEventRecord getMouseEvent(const PointerRecord& event, std::string type);
  std::optional<bridge::MouseMessage> handleMouse(const MouseEventRecord& record, QPointF position,
                                                  bool edgeScroll = false, bool moveCanvas = true,
                                                  bool onExit = false);
  std::optional<bridge::MouseMessage> processEventToPeer(const MouseEventRecord& record, QPointF position,
                                                         bool moveCanvas, bool edgeScroll, bool onExit);
  std::optional<bridge::MouseMessage> refreshMousePos();
  std::optional<bridge::MouseMessage> tryMoveEdgeOnExit(QPointF position);
  std::optional<QPointF> handlePointerDevicePos(std::string_view kind, bool isMove, std::string_view evtType,
                                                double x, double y, int buttons = 1, bool edgeScroll = false,
                                                bool moveCanvas = true, bool onExit = false);
  static std::optional<QPointF> getPointInRemoteRect(bool isLocal, const std::optional<std::string>& peerPlatform,
                                                     std::string_view kind, std::string_view evtType,
                                                     const QRectF& rect, int buttons, double x, double y);
  static QPointF setNearestEdge(const QRectF& rect, double x, double y);
  static const RemoteWindowCoords* findRemoteCoords(double x, double y, const std::vector<RemoteWindowCoords>& list);
  bool checkPeerControlProtected(double x, double y);
  bridge::MouseMessage& modify(bridge::MouseMessage& message) const;
  bridge::InputModifiers modifiers() const { return {ctrl, shift, alt, command}; }

  // `done` runs once the speed is read (not when the session is gone).
  void updateTrackpadSpeed(std::function<void()> done = {});

  bool useEdgeScroll() const;
  std::optional<std::string> peerPlatform() const;

  // Local shortcuts of the keys the core's matcher never sees
  // (input_model_shortcuts.cpp).
  PressedKeys keyboardState;     // of the key-event path
  PressedKeys rawKeyboardState;  // of the raw-key path
  LocalUiShortcutDispatcher& localUiShortcuts();
  bool _tryDispatchUiShortcut(const KeyEventRecord& event);
  bool _tryDispatchRawUiShortcut(const RawKeyEventRecord& event, bool releaseModifiers = true);
  std::optional<std::string> _matchUiShortcut(uint32_t physicalKey, bool alt, bool meta, bool ctrl, bool shift);
  QCoro::Task<> _releaseUiShortcutModifiers();
  bool _needsShortcutMenuGuard(const std::set<uint64_t>& pressed, bool swapped) const;
  QCoro::Task<> _sendShortcutMenuControl(bool down, std::set<uint64_t> pressed, bool swapped);
  void _restoreUiShortcutModifiers(const KeyEventRecord& event);
  void _restoreRawUiShortcutModifiers(const RawKeyEventRecord& event, bool mapMode = true);
  void _trackUiShortcutKey(const RawKeyEventRecord& event, bool isDown, bool isUp);
  void _syncUiShortcutModifiersAfterViewOnly(uint32_t physicalKey, bool raw = false);

  // Trackpad pan/zoom and its fling (input_model_trackpad.cpp).
  QPointF trackpadLastDelta;
  QPointF trackpadRemainder;
  bool stopFling = true;
  bool fling = false;
  uint64_t flingTimer = 0;  // the scheduler's id of the next fling step
  void onPointerPanZoomStart(const PanZoomRecord& event);
  void onPointerPanZoomUpdate(const PanZoomRecord& event);
  void onPointerPanZoomEnd(const PanZoomRecord& event);
  static QPointF filterTrackpadDeltaAxis(QPointF delta);
  // Stops a running fling at once: the flag is set and its timer cancelled.
  void waitLastFlingDone();
  void scheduleFling(double vx, double vy);

  // Touch messages and simple mouse messages (input_model_touch.cpp).
  // `done` runs once the bridge call completed, or at once when nothing is sent.
  void handlePointerEvent(std::string_view type, QPointF offset);
  void sendMouse(std::string_view type, MouseButtons button, std::function<void()> done = {});
  void sendMouseUnchecked(std::string_view type, MouseButtons button, std::function<void()> done = {});
  void tapDown(MouseButtons button, std::function<void()> done = {});
  void tapUp(MouseButtons button, std::function<void()> done = {});
  void tap(MouseButtons button, std::function<void()> done = {});
  void moveMouse(double x, double y);
  void scroll(int y);
  void sendMobileRelativeMouseMove(double dx, double dy);
  void onMobileBack();
  void onMobileHome();
  void onMobileApps();
  void onMobilePower() { tapHidKey(102); }
  void onMobileVolumeUp() { tapHidKey(128); }
  void onMobileVolumeDown() { tapHidKey(129); }

  // Other windows and side buttons (input_model_windows.cpp). `done` gets
  // this window's frame, or none when it cannot be read (logged).
  // The entries are appended to `list`, which lives as long as this model.
  void fillRemoteCoordsAndGetCurFrame(std::vector<RemoteWindowCoords>& list,
                                      std::function<void(std::optional<QRectF>)> done);
  // Back and forward buttons sent down and not yet up, by this model.
  void trackSideButton(const std::string& type, int buttons);
  void disposeSideButtonTracking();

  // Relative mouse mode (input_model_relative.cpp): the flag is the very
  // observable the session's RelativeMouseModel switches.
  Observable<bool> relativeMouseMode{false};
  std::unique_ptr<RelativeMouseModel> relativeMouse;
  bool setRelativeMouseMode(bool on);
  void toggleRelativeMouseMode();
  bool isRelativeMouseModeSupported() const;
  void updatePointerLockCenter();
  void updateImageWidgetSize(QSizeF size);
  void onWindowFocus();
  void onWindowBlur();
  void disposeRelativeMouseMode();
  // The page's pending lock-centre update, cancelled when the mode goes off.
  std::function<void()> cancelPointerLockCenterUpdate;

 private:
  std::shared_ptr<FFI> session() const { return _parent.lock(); }
  bool isViewOnly(const FFI& ffi) const;
  bool isCameraView(const FFI& ffi) const;
  bool inputBlocked(const FFI& ffi) const;
  bool uiDeliversKeys(const FFI& ffi) const;
  bool keyboardPerm(const FFI& ffi) const;
  bool isInCurrentWindow(double x, double y) const;
  std::optional<QPointF> mapPointerDevicePos(std::string_view kind, const CanvasCoords& canvas,
                                             const std::optional<QRectF>& rect, std::string_view evtType,
                                             int buttons, double x, double y, bool onExit) const;

  void createRelativeMouseModel();
  void sendPointer(const std::string& text);
  void sendTrackpad(int x, int y);
  double lastScale = 1.0;
  QPointF _relativeRemainder;

  // Keys the peer holds down from this session, in the order pressed, by
  // the call that sent them.
  struct HeldUiKey {
    int usbHid;
    std::string character;
  };
  struct HeldRawKey {
    std::string name;
    int platformCode, positionCode;
  };
  std::vector<HeldUiKey> _heldUiKeys;
  std::vector<HeldRawKey> _heldRawKeys;
  std::vector<std::string> _heldNamedKeys;
  // A key-up that no gate keeps from the peer, as it holds the key.
  void sendHeldKeyUp(const KeyEventRecord& event);

  std::weak_ptr<FFI> _parent;
  size_t _relativeModeWatcher = 0;
  uint64_t _coordsQuery = 0;  // the drag whose window geometry is being fetched
  LockModes _locks;
  std::unique_ptr<LocalUiShortcutDispatcher> _localUiShortcuts;
  std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

}  // namespace ui

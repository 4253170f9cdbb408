/*
 * Takes one session through relative mouse mode: a request to the host, then a stream of movement
 * to the peer. Switching on checks permission, image size and peer version, asks the host for its
 * native mode, and only a positive answer sets the shared enabled flag and sends the on marker.
 * Host deltas come in through one handler per window, which passes them to the model named as
 * owner in the window state. Switching off, a failed send and disposal take the same steps: off
 * marker, host release, cleared lock geometry. Late answers are filtered by a weak alive token and
 * a request counter.
 */
#include "models/relative_mouse_model.h"

#include <cmath>

#include <QWidget>

#include "base/desktop_multi_window.h"
#include "base/engine.h"
#include "base/engine_bindings.h"
#include "base/helpers.h"
#include "base/model_ui.h"
#include "base/native_model.h"
#include "generated_bridge/bridge_exception.h"
#include "models/input_model.h"

namespace ui {

namespace {

// 0x67 is 103, the character code of a lower-case g. Both key handlers compare the logical key
// with it, while the held-key check compares physical keys.
constexpr uint64_t kLogicalG = 0x67;
constexpr const char* kWindowStateTag = "relative_mouse_window";

// Rethrowing is the way to reach the message inside an exception_ptr. A null pointer, or something
// thrown that is no std::exception, ends as "unknown error".
std::string errorOf(const std::exception_ptr& e) {
  try {
    if (e) std::rethrow_exception(e);
  } catch (const std::exception& x) {
    return x.what();
  } catch (...) {
  }
  return "unknown error";
}

}  // namespace

// What the models of one window share: whether the host's deltas are
// handled yet, and which model holds the host's native mode.
struct RelativeMouseModel::WindowState {
  bool handlerInstalled = false;
  RelativeMouseModel* nativeOwner = nullptr;
};

// The record lives in the engine's registry under one tag, so models built on the same engine get
// the same one. The first caller creates it.
std::shared_ptr<RelativeMouseModel::WindowState> RelativeMouseModel::windowState(Engine& engine) {
  auto& registry = engine.registry();
  if (auto found = registry.tryFind<WindowState>(kWindowStateTag)) return found;
  return registry.put(kWindowStateTag, std::make_shared<WindowState>());
}

RelativeMouseModel* RelativeMouseModel::nativeOwnerOf(Engine& engine) { return windowState(engine)->nativeOwner; }

// The flag is kept as a reference and written by this model, so its owner has to outlive the
// model.
RelativeMouseModel::RelativeMouseModel(Engine& engine, QUuid id, Observable<bool>& flag, Callbacks callbacks)
    : sessionId(id), enabled(flag), _engine(engine), _calls(std::move(callbacks)), _window(windowState(engine)) {}

// Pending callbacks test whether the token can still be locked, not the value in it. The end of
// _alive with the model is what turns them into no-ops.
RelativeMouseModel::~RelativeMouseModel() {
  *_alive = false;
  if (_window->nativeOwner == this) {
    // Never leave the host holding the pointer for a model that is gone.
    _window->nativeOwner = nullptr;
    // Sent without a reply handler, since no model is left to take an answer.
    _engine.invokeHost(kRelativeMouseChannel, "disableNativeRelativeMouseMode", {}, {});
  }
}

void RelativeMouseModel::log(const QString& line) const { _engine.log(line.toStdString()); }

void RelativeMouseModel::toast(const char* key, bool centred) {
  if (_engine.window() == nullptr) return;
  const QString text = common::translate(common::engineTranslate(_engine), key);
  common::modelUiOf(_engine).showToast(text, centred ? QPointF(0, 0) : QPointF(0, 0.8));
}

// The handler captures the engine and no model, because it stays installed while models come and
// go. nativeEnable calls this first, so the handler is in place before the host is asked for
// movement.
void RelativeMouseModel::initHostChannel(Engine& engine) {
  auto state = windowState(engine);
  if (state->handlerInstalled) return;
  state->handlerInstalled = true;
  Engine* e = &engine;
  engine.setHostChannelHandler(kRelativeMouseChannel, [e](const QString& method, const QVariant& argument,
                                                         MethodReply reply) {
    // The reply may be empty, so it is tested before each use. A refused call is answered with an
    // error text, and no delta reaches the peer.
    auto fail = [&reply](const QString& why) {
      if (reply) reply(std::unexpected(why));
    };
    if (method != "onMouseDelta") return fail(QString("unknown method %1").arg(method));
    const QVariantMap map = argument.toMap();
    // Takes integer variants only: a missing key, a text or a floating-point value gives nullopt
    // instead of a silent conversion to 0 or a rounded number.
    auto integer = [&map](const char* key) -> std::optional<int> {
      const QVariant v = map.value(key);
      switch (v.typeId()) {
        case QMetaType::Int:
        case QMetaType::UInt:
        case QMetaType::LongLong:
        case QMetaType::ULongLong:
        case QMetaType::Short:
        case QMetaType::UShort: {
          const qlonglong n = v.toLongLong();
          // A value such as 2147483648 fits the 64-bit variant but not an int. It is refused here,
          // where a plain cast would turn it into a large movement the other way.
          if (n < INT32_MIN || n > INT32_MAX) return std::nullopt;
          return static_cast<int>(n);
        }
        default: return std::nullopt;
      }
    };
    const auto dx = integer("dx"), dy = integer("dy");
    if (!dx || !dy) return fail("onMouseDelta takes integer dx and dy");
    // The owner is looked up for each delta, so a change of owner needs no new handler. With no
    // owner, or with the mode off, the delta is dropped but still answered as a success.
    RelativeMouseModel* owner = windowState(*e)->nativeOwner;
    if (owner != nullptr && owner->enabled.get())
      owner->sendMouseMessage(bridge::MouseMessage::relativeMove(*dx, *dy));  // one by one, no batching
    if (reply) reply(QVariant());
  });
}

// An unknown version counts as unsupported, while an unknown platform does not: an empty optional
// compares unequal to "Linux" and the version decides.
bool RelativeMouseModel::isSupported() const {
  const auto platform = _calls.getPeerPlatform();
  if (platform == QString("Linux")) return false;
  const QString version = _calls.getPeerVersion();
  if (version.isEmpty()) return false;
  auto& bind = _engine.platformFFI().ffiBind();
  auto toNumber = [&bind](const QString& v) { return bind.versionToNumber(v.toStdString()); };
  try {
    // Equality is accepted, so a peer at exactly 1.4.5 passes. A version whose conversion throws
    // is treated as too old.
    return common::versionCmp(toNumber, version, "1.4.5") >= 0;
  } catch (...) {
    return false;
  }
}

// Switching off is done on return, apart from the answers to its messages. Switching on only
// starts a request: enabled stays false until the host agrees, and a refusal by the host after the
// true result leaves the mode off.
bool RelativeMouseModel::setRelativeMouseMode(bool on) {
  if (!on) {
    ++enableRequest;  // an enable still waiting for the host is void now
    _enablePending = false;
    // The permission check is bypassed so that a peer still hears of the end after keyboard
    // permission was withdrawn. The cleanup on error is off too, as a failed send would only start
    // a second disable.
    sendMouseMessage(bridge::MouseMessage::relativeModeOff(), true, false);
    nativeDisable();
    enabled.set(false);
    resetState();
    if (onDisabled) onDisabled();
    return true;
  }
  if (!_calls.getKeyboardPerm() || _calls.isViewCamera()) return false;
  if (!imageSize) {
    toast("rel-mouse-not-ready-tip");
    return false;
  }
  if (!isSupported()) {
    toast("rel-mouse-not-supported-peer-tip");
    return false;
  }
  // The number ties the answer to its request. If this enable takes 1 and a disable raises the
  // counter to 2, the answer to 1 finds a mismatch and cannot switch the mode back on.
  const int64_t request = ++enableRequest;
  _enablePending = true;
  std::weak_ptr<bool> alive = _alive;
  nativeEnable([this, alive, request](bool ok) {
    if (!alive.lock()) return;
    if (request != enableRequest) {
      // Superseded: a newer enable settles the mode; after a disable the
      // host must not keep holding the pointer.
      if (ok && !_enablePending && _window->nativeOwner == this) {
        _window->nativeOwner = nullptr;
        _engine.invokeHost(kRelativeMouseChannel, "disableNativeRelativeMouseMode", {}, {});
      }
      return;
    }
    _enablePending = false;
    if (!ok) return;  // refused: the mode stays off, silently
    // The flag goes on only now, after nativeEnable has recorded the owner; the delta handler
    // needs both before it forwards anything.
    enabled.set(true);
    toast("rel-mouse-exit-{Cmd+G}-tip", true);
    std::weak_ptr<bool> still = _alive;
    // A failed marker is only logged and the mode stays on, because disableRelativeOnError is
    // false here.
    sendMouseMessage(bridge::MouseMessage::relativeModeOn(), false, false, [this, still](bool sent) {
      if (!sent && still.lock()) log("[RelMouse] Failed to send enable marker: the send failed");
    });
  });
  return true;
}

// The callback may run before this returns, when another model holds the capture, or later with
// the host's answer. It does not run once the model is gone.
void RelativeMouseModel::nativeEnable(std::function<void(bool)> done) {
  initHostChannel(_engine);
  if (_window->nativeOwner != nullptr && _window->nativeOwner != this) {
    log("[RelMouse] Another model already has native relative mouse mode active");
    done(false);
    return;
  }
  std::weak_ptr<bool> alive = _alive;
  _engine.invokeHost(kRelativeMouseChannel, "enableNativeRelativeMouseMode", {},
                     [this, alive, done](MethodResult result) {
                       if (!alive.lock()) return;
                       if (!result) {
                         log("[RelMouse] Failed to enable native relative mouse mode: " + result.error());
                         done(false);
                         return;
                       }
                       // An answer that is not a bool counts as a refusal, even when the call
                       // itself succeeded.
                       const bool ok = result->typeId() == QMetaType::Bool && result->toBool();
                       // Another model may have taken the capture meanwhile.
                       if (ok && (_window->nativeOwner == nullptr || _window->nativeOwner == this)) {
                         // Recorded before the callback runs: the callback checks for this owner
                         // when it has to give back a grant that came too late.
                         _window->nativeOwner = this;
                         done(true);
                         return;
                       }
                       done(false);
                     });
}

// Only the owner may release, so a model that never got the native mode cannot take it from
// another one.
void RelativeMouseModel::nativeDisable() {
  if (!_window->handlerInstalled || _window->nativeOwner != this) return;
  // Cleared at once: the host takes the calls in order, so a later enable
  // of this model comes after this disable.
  _window->nativeOwner = nullptr;
  // The engine is captured in place of this, so a failure can still be logged after the model is
  // gone.
  Engine* engine = &_engine;
  _engine.invokeHost(kRelativeMouseChannel, "disableNativeRelativeMouseMode", {}, [engine](MethodResult result) {
    if (!result)
      engine->log(("[RelMouse] Failed to disable native relative mouse mode: " + result.error()).toStdString());
  });
}

// The image size is kept, so the mode can be switched on again without a new size report. Both
// centres have to be worked out anew.
void RelativeMouseModel::resetState() {
  imageCentre.reset();
  lockCentre.reset();
  regionTopLeft.reset();
  _calls.setPointerInside(false);
}

// Leaves enabled and onDisabled to the callers. Raising the counter first voids an enable that is
// still on its way.
void RelativeMouseModel::cleanupCore() {
  ++enableRequest;
  _enablePending = false;
  sendMouseMessage(bridge::MouseMessage::relativeModeOff(), true, false);
  nativeDisable();
  resetState();
}

void RelativeMouseModel::disableWithCleanup() {
  cleanupCore();
  enabled.set(false);
  if (onDisabled) onDisabled();
}

// The view-camera check holds even when the permission check is bypassed. A message stopped here
// reports false at once; a sent one reports when the bridge answers, provided the model still
// exists.
void RelativeMouseModel::sendMouseMessage(bridge::MouseMessage message, bool bypassKeyboardPerm,
                                          bool disableRelativeOnError, std::function<void(bool)> done) {
  if ((!bypassKeyboardPerm && !_calls.getKeyboardPerm()) || _calls.isViewCamera()) {
    if (done) done(false);
    return;
  }
  _calls.modify(message);
  std::weak_ptr<bool> alive = _alive;
  auto future = _engine.platformFFI().ffiBind().sessionSendMouse(sessionId, message.toJson());
  future.then([this, alive, disableRelativeOnError, done](const auto& reply) {
    if (!alive.lock()) return;
    if (reply.hasError()) {
      log(QString("[RelMouse] Error sending mouse message: %1").arg(QString::fromStdString(errorOf(reply.error()))));
      // This cannot go round in circles: the off marker sent by the cleanup has its own error
      // handling switched off, and enabled is false by the time its answer comes.
      if (disableRelativeOnError && enabled.get()) disableWithCleanup();
      if (done) done(false);
      return;
    }
    if (done) done(true);
  });
}

// The held key is looked at first, since the mode is already off by then and the checks below
// would let its repeats and release through to the peer.
bool RelativeMouseModel::handleKeyEvent(const KeyEventRecord& event, bool, bool command, bool) {
  if (_exitKeyHeld && *_exitKeyHeld == event.physicalKey) {
    if (event.kind == KeyKind::up) _exitKeyHeld.reset();
    return true;  // its repeats and its release
  }
  if (!_calls.getKeyboardPerm() || _calls.isViewCamera() || !enabled.get()) return false;
  if (event.kind != KeyKind::down || event.logicalKey != kLogicalG || !command) return false;
  _exitKeyHeld = event.physicalKey;
  setRelativeMouseMode(false);
  return true;
}

// Raw events mark repeats separately, so a G already held down before Command joins it does not
// leave the mode here.
bool RelativeMouseModel::handleRawKeyEvent(const RawKeyEventRecord& event) {
  if (_exitKeyHeld && *_exitKeyHeld == event.data.physicalKey) {
    if (!event.down) _exitKeyHeld.reset();
    return true;
  }
  if (!_calls.getKeyboardPerm() || _calls.isViewCamera() || !enabled.get()) return false;
  if (!event.down || event.repeat || event.data.logicalKey != kLogicalG || !event.data.meta) return false;
  _exitKeyHeld = event.data.physicalKey;
  setRelativeMouseMode(false);
  return true;
}

void RelativeMouseModel::onEnterOrLeaveImage(bool entered) {
  if (enabled.get()) _calls.setPointerInside(entered);
}

// The size is stored even while the mode is off, because switching on requires it. With the mode
// on, 800 by 600 gives the centre (400, 300).
void RelativeMouseModel::updateImageWidgetSize(QSizeF size) {
  imageSize = size;
  if (enabled.get()) imageCentre = QPointF(size.width() / 2, size.height() / 2);
}

// An event at (300, 200) in the window and (100, 50) in the region puts the region's corner at
// (200, 150).
void RelativeMouseModel::updatePointerRegionTopLeftGlobal(QPointF position, QPointF localPosition) {
  regionTopLeft = position - localPosition;
}

// Works out the global point the cursor is put back to, from the window frame, the region's corner
// and half the image. While the mode is on, a missing input ends it, since there would be nothing
// to lock to.
void RelativeMouseModel::updatePointerLockCenter(std::function<void()> done) {
  auto fail = [this, done] {
    if (enabled.get()) disableWithCleanup();
    if (done) done();
  };
  if (_engine.windowId() == 0) return fail();  // the main window has no multi-window id
  std::weak_ptr<bool> alive = _alive;
  WindowController::fromWindowId(_engine, _engine.windowId()).getFrame().then([this, alive, done](const auto& reply) {
    if (!alive.lock()) return;
    auto finish = [done] {
      if (done) done();
    };
    // With the mode off, a failed frame query only drops the old centres, so no stale point is
    // used later.
    if (reply.hasError()) {
      if (enabled.get()) {
        disableWithCleanup();
      } else {
        imageCentre.reset();
        lockCentre.reset();
      }
      return finish();
    }
    const QRectF frame = reply.value();
    if (frame.width() <= 0 || frame.height() <= 0 || !imageSize) {
      if (enabled.get()) disableWithCleanup();
      return finish();
    }
    imageCentre = QPointF(imageSize->width() / 2, imageSize->height() / 2);
    QWidget* view = _engine.window();
    if (view == nullptr) {
      log("[RelMouse] No view available for coordinate calculation");
      if (enabled.get()) disableWithCleanup();
      return finish();
    }
    // For a frame at (100, 50) with height 830, a view height of 800, a region at (20, 40) and an
    // image centre of (400, 300), the result is x = 100 + 20 + 400 = 520 and y = 50 + 30 + 40 +
    // 300 = 420.
    if (regionTopLeft && view->devicePixelRatioF() > 0) {
      // The frame's extra height above the view is its title bar.
      lockCentre = QPointF(frame.left() + regionTopLeft->x() + imageCentre->x(),
                           frame.top() + (frame.height() - view->height()) + regionTopLeft->y() + imageCentre->y());
    } else {
      lockCentre = frame.center();
    }
    finish();
  });
}

// Continues at once when the mode is off or both centres are known, otherwise after the centre is
// computed and the cursor moved. The pointer is marked inside first because recenterMouse does
// nothing without that.
void RelativeMouseModel::ensurePointerLockEngaged(std::function<void()> then) {
  if (!enabled.get()) return then();
  _calls.setPointerInside(true);
  if (imageCentre && lockCentre) return then();
  std::weak_ptr<bool> alive = _alive;
  updatePointerLockCenter([this, alive, then] {
    if (!alive.lock()) return;
    recenterMouse(then);
  });
}

// One recentring runs at a time; a second caller goes on at once without waiting for it. Each way
// out has to clear the flag, or later calls would be skipped.
void RelativeMouseModel::recenterMouse(std::function<void()> done) {
  if (recentring) return done();
  recentring = true;
  if (!enabled.get() || !_calls.getPointerInside() || !lockCentre) {
    recentring = false;
    return done();
  }
  recenterAttempt(1, std::move(done));
}

// The conditions are tested again because 100 ms may have passed since the last try. Tries run at
// about 0, 100 and 200 ms, and the third refusal ends the mode.
void RelativeMouseModel::recenterAttempt(int attempt, std::function<void()> done) {
  if (!enabled.get() || !_calls.getPointerInside() || !lockCentre) {
    recentring = false;
    return done();
  }
  bool moved = false;
  try {
    // Fractions are cut towards zero: 520.7 becomes 520 and -0.5 becomes 0.
    moved = _engine.platformFFI().ffiBind().mainSetCursorPosition(static_cast<int32_t>(std::trunc(lockCentre->x())),
                                                                  static_cast<int32_t>(std::trunc(lockCentre->y())));
  } catch (const std::exception& e) {
    log(QString("[RelMouse] Unexpected error in _recenterMouse: %1\n").arg(e.what()));
    recentring = false;
    return done();
  }
  if (moved) {
    recentring = false;
    return done();
  }
  if (attempt >= 3) {
    recentring = false;
    disableWithCleanup();
    toast("rel-mouse-lock-failed-tip");
    return done();
  }
  std::weak_ptr<bool> alive = _alive;
  _engine.scheduler().after(100, [this, alive, attempt, done] {
    if (alive.lock()) recenterAttempt(attempt + 1, done);
  });
}

void RelativeMouseModel::sendRelativeMouseButton(const MouseEventRecord& event) {
  if (!enabled.get()) return;
  std::weak_ptr<bool> alive = _alive;
  // Copied because the continuation may run after the caller's event is gone.
  const MouseEventRecord record = event;
  ensurePointerLockEngaged([this, alive, record] {
    if (!alive.lock() || !enabled.get()) return;  // the lock failed and the mode went off
    std::string_view type;
    if (record.type == "mousedown") {
      type = "down";
    } else if (record.type == "mouseup") {
      type = "up";
    } else {
      return;
    }
    if (bridge::mouseButtonName(record.buttons).empty()) return;  // none, or several at once
    if (!_calls.getKeyboardPerm() || _calls.isViewCamera()) return;  // nothing would go
    // Asked after the permission checks: it records the button as held by the peer, which would be
    // untrue for a message that is then not sent.
    if (_calls.trackButton && !_calls.trackButton(type, record.buttons)) return;
    sendMouseMessage(bridge::MouseMessage::button(type, record.buttons));
  });
}

// Calls within 149 ms of the last accepted one are dropped: after one at 1000, 1149 is ignored and
// 1150 counts. A dropped call does not move the time, so a steady stream still gets through now
// and then.
void RelativeMouseModel::toggleRelativeMouseMode() {
  const int64_t now = _engine.scheduler().nowMs();
  if (lastToggleAt && now - *lastToggleAt <= 149) return;
  lastToggleAt = now;
  setRelativeMouseMode(!enabled.get());
}

// The pointer counts as outside until it enters the image again. A model holding the native mode
// needs no more; otherwise the lock centre is computed anew, as the window may have moved.
void RelativeMouseModel::onWindowFocus() {
  if (!enabled.get()) return;
  if (_window->nativeOwner == this) {
    _calls.setPointerInside(false);
  } else if (!imageSize) {
    disableWithCleanup();
  } else {
    _calls.setPointerInside(false);
    updatePointerLockCenter();
  }
}

void RelativeMouseModel::onWindowBlur() {
  if (enabled.get()) _calls.setPointerInside(false);
}

void RelativeMouseModel::dispose() {
  if (disposed) return;
  disposed = true;
  cleanupCore();
  imageSize.reset();
  lastToggleAt.reset();
  enabled.set(false);
  if (onDisabled) {
    // Moved out before the call, so the hook runs once and is no longer stored here while it runs.
    auto run = std::move(onDisabled);
    onDisabled = nullptr;
    run();
  }
}

}  // namespace ui

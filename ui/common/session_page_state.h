// Beside the per-peer states (base/shared_state.h): the overlay state of
// a session page and the wake-lock bookkeeping of session pages.
#pragma once

#include <functional>
#include <memory>
#include <set>

#include <QPointer>
#include <QString>
#include <QWidget>

#include "base/shared_state.h"
#include "common/widgets/blockable_overlay.h"

namespace ui {
class Engine;
class FFI;
}  // namespace ui

namespace ui::common {

// The overlay of a session page: dialogs and the chat window of the
// session appear in it, and while middle-blocked it takes every pointer
// press on the page.
class BlockableOverlayState : public std::enable_shared_from_this<BlockableOverlayState>, public OverlayMiddleBlock {
 public:
  explicit BlockableOverlayState(BlockableOverlay* overlay) : _overlay(overlay) {}
  BlockableOverlay* overlay() const { return _overlay.data(); }
  bool middleBlocked() const override;
  void setMiddleBlocked(bool blocked) override;
  void addMiddleBlockedListener(std::function<void(bool)> listener) override;
  // The session's dialogs go into this overlay, its chat model keeps this
  // state, and a press on the blocking layer unblocks it.
  void applyFfi(FFI& ffi);

 private:
  QPointer<BlockableOverlay> _overlay;
};

// The wake lock of the window's session pages: held while at least one
// page key is registered. Enabling needs the local option
// "keep-awake-during-outgoing-sessions"; releasing does not look at it.
class WakelockManager {
 public:
  // The window's manager (one per engine, in its registry).
  static WakelockManager& of(Engine& engine);
  explicit WakelockManager(Engine& engine) : _engine(engine) {}
  void enable(const QString& key);
  void disable(const QString& key);
  bool held() const { return _held; }
  size_t keys() const { return _keys.size(); }

 private:
  void tellHost(bool keepAwake);
  Engine& _engine;
  std::set<QString> _keys;
  bool _held = false;
};

// The host-channel method of the platform's wake lock; its argument is
// {"enable": bool}.
inline constexpr const char* kWakelockMethod = "wakelock";

}  // namespace ui::common

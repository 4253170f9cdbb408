// ToolbarState: one per remote tab, the toolbar's pin, collapse and hide
// flags as the views observe them. The pin is shared by all sessions (the
// local UI option "remoteMenubarState"), collapse and hide are per-session
// toggles kept by the core and read once by init().
#pragma once

#include <functional>
#include <memory>

#include <QString>
#include <QUuid>
#include <qcoro/qcorotask.h>

#include "base/state_model.h"
#include "generated_bridge/kelvoran_impl.h"

namespace ui {

class ToolbarState {
 public:
  // log receives "Failed to decode toolbar state ..." for a stored pin
  // state that is not {"pin": bool}, null or empty.
  explicit ToolbarState(bridge::KelvoranImpl& core, std::function<void(const QString&)> log = {});
  Observable<bool> pin{false};
  Observable<bool> collapse{false};
  Observable<bool> hide{false};
  Observable<bool> initialized{false};

  // Reads the session's "collapse_toolbar" and "hide-toolbar" once (a
  // missing answer is false). The state is initialised also when a read
  // fails; onError then gets the failure.
  void init(QUuid sessionId, std::function<void(const QString&)> onError = {});
  // Flips pin and stores {"pin": value}.
  QCoro::Task<> switchPin();
  // Sends the session's "hide-toolbar" toggle, then flips hide.
  QCoro::Task<> switchHide(QUuid sessionId);
  // Flips collapse and stores the new state in the session's
  // "collapse_toolbar" toggle (not awaited) when it differs from the stored one.
  void switchCollapse(QUuid sessionId);

 private:
  bridge::KelvoranImpl& _core;
  bool _initializing = false;
  bool _storedCollapse = false;  // the session's "collapse_toolbar" as stored
  std::shared_ptr<const bool> _alive = std::make_shared<const bool>(true);
};

// A tab page that carries its tab's toolbar state (the remote and camera
// pages): the session tab menu's "Hide Toolbar" entry reaches it here.
class ToolbarStateOwner {
 public:
  virtual ~ToolbarStateOwner() = default;
  virtual ToolbarState* toolbarState() = 0;
};

}  // namespace ui

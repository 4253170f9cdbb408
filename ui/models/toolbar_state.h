// ToolbarState: one per remote tab, the toolbar's pin, collapse and hide
// flags as the views observe them. The pin is shared by all sessions (the
// local UI option "remoteMenubarState"), collapse and hide are per-session
// toggles kept by the core.
#pragma once

#include <QUuid>

#include <qcoro/qcorotask.h>

#include "generated_bridge/kelvoran_impl.h"
#include "models/state_model.h"

namespace ui {

class ToolbarState {
 public:
  explicit ToolbarState(bridge::KelvoranImpl& core);
  Observable<bool> pin{false};
  Observable<bool> collapse{false};
  Observable<bool> hide{false};

  // Flips pin and stores {"pin": value}.
  QCoro::Task<> switchPin();
  // Toggles the session's "hide-toolbar", then flips hide.
  QCoro::Task<> switchHide(QUuid sessionId);

 private:
  bridge::KelvoranImpl& _core;
};

}  // namespace ui

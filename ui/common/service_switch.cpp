#include "common/service_switch.h"

#include "base/option_helpers.h"
#include "generated_bridge/option_keys.h"

namespace ui {

namespace keys = ::ui::option_keys;

QCoro::Task<> start_service(ServiceSwitchCalls calls, bool start) {
  // Each task is a named local: no temporaries live across the waits.
  if (calls.mainIsInstalled()) {
    auto ask = calls.callMainCheckSuperUserPermission();
    const bool granted = co_await ask;
    if (!granted) co_return;
  }
  const QString key = common::key(keys::global::kStopService);
  auto write = calls.mainSetBoolOption(key, !start);
  co_await write;
}

}  // namespace ui

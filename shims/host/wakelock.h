// The host's wake-lock facility: every window's engine asks it to keep the
// display awake or to let it sleep (host channel method "wakelock",
// argument {"enable": bool}). The lock is held while any window holds it,
// so one engine's release never drops another's; a window that goes
// releases what it held. The stand-in only records the state: this host
// has no display sleep to prevent.
#pragma once

#include <cstdint>
#include <set>

#include <QVariant>

#include "engine_host.h"

namespace stand_in {

class WakeLock {
 public:
  ui::MethodResult handle(int64_t windowId, const QVariant& argument);
  void windowGone(int64_t windowId);
  bool held() const { return !_holders.empty(); }
  size_t holders() const { return _holders.size(); }

 private:
  std::set<int64_t> _holders;
};

}  // namespace stand_in

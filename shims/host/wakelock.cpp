#include "wakelock.h"

#include <cstdio>

#include <QVariantMap>

namespace stand_in {

ui::MethodResult WakeLock::handle(int64_t windowId, const QVariant& argument) {
  const QVariant enable = argument.toMap().value("enable");
  if (enable.typeId() != QMetaType::Bool) return std::unexpected(QString("wakelock needs {\"enable\": bool}"));
  const bool wasHeld = held();
  if (enable.toBool()) {
    _holders.insert(windowId);
  } else {
    _holders.erase(windowId);
  }
  if (wasHeld != held()) std::fprintf(stderr, "wake lock %s\n", held() ? "held" : "released");
  return QVariant();
}

void WakeLock::windowGone(int64_t windowId) { _holders.erase(windowId); }

}  // namespace stand_in

// The switch that starts or stops the incoming-connection service: the
// option "stop-service", behind the administrator check on an installed
// application.
#pragma once

#include <functional>

#include <QString>
#include <qcoro/qcorotask.h>

namespace ui {

struct ServiceSwitchCalls {
  std::function<bool()> mainIsInstalled;
  // Asks for administrator rights; true when granted.
  std::function<QCoro::Task<bool>()> callMainCheckSuperUserPermission;
  std::function<QCoro::Task<>(QString key, bool on)> mainSetBoolOption;
};

// A refused permission leaves the option as it was.
QCoro::Task<> start_service(ServiceSwitchCalls calls, bool start);

}  // namespace ui

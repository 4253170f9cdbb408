// periodicImmediate: runs a callback at once (after a zero delay) and then
// every period. The returned timer stops the periodic runs only; the first,
// already scheduled run still happens.
#pragma once

#include <functional>
#include <memory>

#include <qcoro/qcorotask.h>

#include "base/scheduler.h"

namespace ui {

class PeriodicTimer {
 public:
  PeriodicTimer() = default;
  void cancel();
  bool active() const;

 private:
  friend PeriodicTimer periodicImmediate(Scheduler&, int64_t, std::function<QCoro::Task<>()>);
  struct State {
    Scheduler* scheduler;
    int64_t periodMs;
    std::function<QCoro::Task<>()> callback;
    TimerId next = 0;
    bool cancelled = false;
  };
  static void arm(const std::shared_ptr<State>& s);
  std::shared_ptr<State> _state;
};

PeriodicTimer periodicImmediate(Scheduler& scheduler, int64_t periodMs, std::function<QCoro::Task<>()> callback);

}  // namespace ui

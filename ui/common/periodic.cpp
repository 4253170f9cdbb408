#include "common/periodic.h"

#include <algorithm>

namespace ui {

void PeriodicTimer::cancel() {
  if (!_state || _state->cancelled) return;
  _state->cancelled = true;
  _state->scheduler->cancel(_state->next);
  _state->next = 0;
}

bool PeriodicTimer::active() const { return _state && !_state->cancelled; }

void PeriodicTimer::arm(const std::shared_ptr<State>& s) {
  // The pending tick holds the state; a cancelled one is dropped with it.
  s->next = s->scheduler->after(s->periodMs, [s] {
    if (s->cancelled) return;
    arm(s);
    s->callback();  // each run awaits itself; ticks do not wait for it
  });
}

PeriodicTimer periodicImmediate(Scheduler& scheduler, int64_t periodMs, std::function<QCoro::Task<>()> callback) {
  scheduler.after(0, [callback] { callback(); });
  PeriodicTimer timer;
  timer._state = std::make_shared<PeriodicTimer::State>(
      PeriodicTimer::State{&scheduler, std::max<int64_t>(periodMs, 1), std::move(callback)});
  PeriodicTimer::arm(timer._state);
  return timer;
}

}  // namespace ui

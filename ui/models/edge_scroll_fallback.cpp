/*
 * Drives edge scrolling from a self-renewing one-shot timer, scaling each step by the time really
 * elapsed.
 */
#include "models/edge_scroll_fallback.h"

#include "models/canvas_model.h"

namespace ui::common {

EdgeScrollFallbackState::EdgeScrollFallbackState(CanvasModel& canvas, Scheduler& ticker)
    : _canvas(canvas), _scheduler(ticker), _frame(ticker) {}

void EdgeScrollFallbackState::start() {
  if (_running) return;
  _running = true;
  _firstTick = true;
  _startedAt = _scheduler.nowMs();
  scheduleFrame();
}

void EdgeScrollFallbackState::stop() {
  _running = false;
  _frame.cancel();
}

void EdgeScrollFallbackState::scheduleFrame() {
  _frame.start(kFrameMs, [this] {
    tick(_scheduler.nowMs() - _startedAt);
    // Checked after the tick, so a stop() made during it ends the chain.
    if (_running) scheduleFrame();
  });
}

void EdgeScrollFallbackState::tick(int64_t elapsedMs) {
  if (_firstTick) {
    // The first tick only sets the time base. Later, 16 ms gives a factor of about 0.096.
    _lastElapsed = elapsedMs;
    _firstTick = false;
    return;
  }
  const double factor = static_cast<double>(elapsedMs - _lastElapsed) * 0.1 / 16.666666666666668;
  _lastElapsed = elapsedMs;
  _canvas.performEdgeScroll(velocity * factor);
}

}  // namespace ui::common

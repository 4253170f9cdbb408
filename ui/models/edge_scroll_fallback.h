// The edge scroll of a session page where the system pointer cannot be
// moved: a frame ticker that scrolls the canvas.
#pragma once

#include <cstdint>

#include <QPointF>

#include "base/scheduler.h"

namespace ui {
class CanvasModel;
}

namespace ui::common {

// Keeps the canvas scrolling while the pointer rests at the view's edge
// and the system pointer cannot be moved: a frame ticker on the window's
// scheduler that scrolls a tenth of `velocity` per 60-Hz frame of time
// elapsed. The canvas model writes `velocity` before each start and stops
// it when the vector becomes zero or edge scrolling ends.
class EdgeScrollFallbackState {
 public:
  static constexpr int64_t kFrameMs = 16;
  EdgeScrollFallbackState(CanvasModel& canvas, Scheduler& ticker);
  QPointF velocity;
  // Starts the ticker unless it runs; a running one takes the new
  // velocity from its next tick, without a new first tick.
  void start();
  void stop();
  bool running() const { return _running; }
  bool firstTick() const { return _firstTick; }
  int64_t lastElapsed() const { return _lastElapsed; }
  // One frame, with the milliseconds since the ticker started.
  void tick(int64_t elapsedMs);

 private:
  void scheduleFrame();
  CanvasModel& _canvas;
  Scheduler& _scheduler;
  ScopedTimer _frame;
  int64_t _startedAt = 0;
  int64_t _lastElapsed = 0;
  bool _firstTick = true;
  bool _running = false;
};

}  // namespace ui::common

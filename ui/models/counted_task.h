// Work a model starts and does not await, counted while it runs: the counter
// is shared so it outlives the model, and a failure only ends the count
// (as does a wait whose window went: nothing awaits this task).
#pragma once

#include <memory>

#include <qcoro/qcorotask.h>

namespace ui {

inline QCoro::Task<> countWhileRunning(std::shared_ptr<int> pending, QCoro::Task<> task) {
  ++*pending;
  try {
    co_await std::move(task);
  } catch (...) {
  }
  --*pending;
}

}  // namespace ui

#include "base/scheduler.h"

#include <algorithm>
#include <utility>

#include <QDateTime>
#include <QObject>
#include <QTimer>

namespace ui {

QtScheduler::QtScheduler() : _owner(std::make_unique<QObject>()) {}
// Deleting a timer drops its callback; a sleep that ends there may cancel
// or start timers meanwhile, so the slots are emptied first and a callback
// given while closing is dropped at once.
QtScheduler::~QtScheduler() {
  _closing = true;
  auto kept = std::exchange(_slots, {});
  _free.clear();
  kept.clear();
  _owner.reset();
}

// A timer that fired or was cancelled waits for the next callback: a
// steady poll makes no timer objects.
TimerId QtScheduler::after(int64_t ms, std::function<void()> fn) {
  if (_closing) return _next++ << kSlotBits;
  size_t index;
  if (!_free.empty()) {
    index = _free.back();
    _free.pop_back();
  } else {
    index = _slots.size();
    if (index >= (size_t{1} << kSlotBits)) return 0;
    auto* t = new QTimer(_owner.get());
    t->setSingleShot(true);
    QObject::connect(t, &QTimer::timeout, t, [this, index] { fire(index); });
    _slots.push_back(Slot{t, 0, {}});
  }
  Slot& slot = _slots[index];
  slot.id = (_next++ << kSlotBits) | index;
  slot.fn = std::move(fn);
  slot.timer->start(static_cast<int>(std::max<int64_t>(ms, 0)));
  return slot.id;
}

// The slot is free before the callback runs, which may start or cancel timers.
void QtScheduler::fire(size_t index) {
  if (index >= _slots.size() || _slots[index].id == 0) return;
  auto fn = std::move(_slots[index].fn);
  _slots[index].fn = nullptr;
  _slots[index].id = 0;
  _free.push_back(index);
  fn();
}

void QtScheduler::cancel(TimerId id) {
  const size_t index = id & ((TimerId{1} << kSlotBits) - 1);
  if (id == 0 || index >= _slots.size() || _slots[index].id != id) return;
  Slot& slot = _slots[index];
  slot.timer->stop();
  slot.id = 0;
  auto fn = std::move(slot.fn);
  slot.fn = nullptr;
  _free.push_back(index);
  // The callback goes here, once the slot is free: dropping it may end a sleep.
}

int64_t QtScheduler::nowMs() const { return QDateTime::currentMSecsSinceEpoch(); }

VirtualScheduler::~VirtualScheduler() {
  // Dropping a callback may end a sleep that schedules or cancels others.
  while (!_queue.empty()) {
    auto queue = std::exchange(_queue, {});
    _dueOf.clear();
  }
}

TimerId VirtualScheduler::after(int64_t ms, std::function<void()> fn) {
  TimerId id = _next++;
  int64_t at = _now + std::max<int64_t>(ms, 0);
  _queue.emplace(Due{at, id}, std::move(fn));
  _dueOf[id] = at;
  return id;
}

void VirtualScheduler::cancel(TimerId id) {
  if (auto it = _dueOf.find(id); it != _dueOf.end()) {
    auto node = _queue.extract(Due{it->second, id});
    _dueOf.erase(it);
  }  // the callback goes here, once the maps are consistent
}

void VirtualScheduler::advance(int64_t ms) {
  const int64_t end = _now + ms;
  while (!_queue.empty() && _queue.begin()->first.at <= end) {
    auto node = _queue.extract(_queue.begin());
    _dueOf.erase(node.key().id);
    _now = node.key().at;
    node.mapped()();
  }
  _now = end;
}

void ScopedTimer::start(int64_t ms, std::function<void()> fn) {
  cancel();
  _id = _s->after(ms, [this, fn = std::move(fn)] {
    _id = 0;
    fn();
  });
}

void ScopedTimer::cancel() {
  if (_id != 0) _s->cancel(std::exchange(_id, 0));
}

}  // namespace ui

#include "base/scheduler.h"

#include <QDateTime>
#include <QObject>
#include <QTimer>

namespace ui {

QtScheduler::QtScheduler() : _owner(std::make_unique<QObject>()) {}
// Deleting a timer drops its callback; a sleep that ends there may cancel
// or start timers meanwhile, so the map is emptied first and a callback
// given while closing is dropped at once.
QtScheduler::~QtScheduler() {
  _closing = true;
  _timers.clear();
  _owner.reset();
}

TimerId QtScheduler::after(int64_t ms, std::function<void()> fn) {
  TimerId id = _next++;
  if (_closing) return id;
  auto* t = new QTimer(_owner.get());
  t->setSingleShot(true);
  t->setInterval(static_cast<int>(std::max<int64_t>(ms, 0)));
  QObject::connect(t, &QTimer::timeout, t, [this, id, fn = std::move(fn)] {
    if (auto it = _timers.find(id); it != _timers.end()) {
      it->second->deleteLater();
      _timers.erase(it);
    }
    fn();
  });
  _timers[id] = t;
  t->start();
  return id;
}

void QtScheduler::cancel(TimerId id) {
  if (auto it = _timers.find(id); it != _timers.end()) {
    it->second->stop();
    it->second->deleteLater();
    _timers.erase(it);
  }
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

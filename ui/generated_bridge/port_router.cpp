#include "generated_bridge/port_router.h"

#include <optional>
#include <utility>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QMetaObject>
#include <QPointer>

namespace ui::bridge {

PortRouter& PortRouter::instance() {
  static auto* router = new PortRouter();  // never destroyed: core threads may outlive main
  return *router;
}

bool PortRouter::post(int64_t port, WireMessage* message) {
  PortMessage converted;
  try {
    converted = fromWire(message);
  } catch (const std::exception& e) {
    converted = std::unexpected(std::string(e.what()));
  }
  auto& self = instance();
  std::lock_guard lock(self._mutex);
  auto it = self._ports.find(port);
  if (it == self._ports.end()) return false;
  PortHub* hub = it->second;
  // Queued under the lock: a hub unregisters under the same lock before it
  // is destroyed, and its destruction discards what is still queued.
  hub->_posted.push_back({port, std::move(converted)});
  if (!hub->_drainQueued) hub->scheduleDrain();
  return true;
}

int64_t PortRouter::registerPort(PortHub* hub) {
  std::lock_guard lock(_mutex);
  const int64_t port = _next++;
  _ports.emplace(port, hub);
  return port;
}

void PortRouter::unregisterPort(int64_t port) {
  std::lock_guard lock(_mutex);
  _ports.erase(port);
}

PortHub::PortHub(QObject* parent) : QObject(parent) {}

PortHub::~PortHub() { closeAll(); }

void PortHub::closeAll() {
  // Dropping a handler may end a wait whose unwinding closes other ports.
  while (!_handlers.empty()) {
    auto handlers = std::exchange(_handlers, {});
    for (const auto& [port, handler] : handlers) PortRouter::instance().unregisterPort(port);
  }
}

int64_t PortHub::openPort(Handler handler) {
  const int64_t port = PortRouter::instance().registerPort(this);
  _handlers.emplace(port, std::make_shared<Handler>(std::move(handler)));
  return port;
}

void PortHub::closePort(int64_t port) {
  if (_handlers.erase(port) > 0) PortRouter::instance().unregisterPort(port);
}

void PortHub::queue(std::function<void()> fn) { QMetaObject::invokeMethod(this, std::move(fn), Qt::QueuedConnection); }

namespace {
// A batch's turn: one plain event (a queued call would be two allocations).
constexpr auto kDrainEvent = static_cast<QEvent::Type>(QEvent::User + 0x3b1);
}  // namespace

void PortHub::scheduleDrain() {
  _drainQueued = true;
  QCoreApplication::postEvent(this, new QEvent(kDrainEvent));
}

bool PortHub::event(QEvent* e) {
  if (e->type() != kDrainEvent) return QObject::event(e);
  drain();
  return true;
}

// One batch: what was posted before it started, until the budget is spent.
// Posts that come meanwhile, and what the budget left, go to a batch queued
// behind whatever this one queued, so that they keep their order with the
// work their predecessors started.
void PortHub::drain() {
  auto& router = PortRouter::instance();
  size_t taken = 0;
  {
    std::lock_guard lock(router._mutex);
    _drainQueued = false;
    taken = _posted.size();
  }
  QPointer<PortHub> alive(this);
  QElapsedTimer clock;
  clock.start();
  for (; taken > 0 && clock.nsecsElapsed() < kBatchBudgetNs; --taken) {
    std::optional<Posted> next;
    {
      std::lock_guard lock(router._mutex);
      if (_posted.empty()) return;  // a nested loop's batch took the rest
      next.emplace(std::move(_posted.front()));
      _posted.pop_front();
    }
    deliver(next->port, std::move(next->message));
    if (!alive) return;  // a handler ended the engine
  }
  std::lock_guard lock(router._mutex);
  if (!_posted.empty() && !_drainQueued) scheduleDrain();
}

void PortHub::deliver(int64_t port, PortMessage message) {
  auto it = _handlers.find(port);
  if (it == _handlers.end()) return;  // closed meanwhile
  const auto handler = it->second;  // the handler may close the port
  (*handler)(std::move(message));
}

}  // namespace ui::bridge

#include "generated_bridge/port_router.h"

#include <optional>
#include <utility>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEvent>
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

namespace {
// Closed ports' records kept for reuse, at most.
constexpr size_t kSpare = 16;
}  // namespace

int64_t PortRouter::registerPort(PortHub* hub) {
  std::lock_guard lock(_mutex);
  const int64_t port = _next++;
  if (_spare.empty()) {
    _ports.emplace(port, hub);
  } else {
    auto node = std::move(_spare.back());
    _spare.pop_back();
    node.key() = port;
    node.mapped() = hub;
    _ports.insert(std::move(node));
  }
  return port;
}

void PortRouter::unregisterPort(int64_t port) {
  std::lock_guard lock(_mutex);
  auto node = _ports.extract(port);
  if (node.empty() || _spare.size() >= kSpare) return;
  if (_spare.capacity() == 0) _spare.reserve(kSpare);
  _spare.push_back(std::move(node));
}

namespace {
// A batch's turn: one plain event (a queued call would be two allocations).
constexpr auto kDrainEvent = static_cast<QEvent::Type>(QEvent::User + 0x3b1);
// Queued work: the event carries it (one allocation).
constexpr auto kQueuedCallEvent = static_cast<QEvent::Type>(QEvent::User + 0x3b2);
}  // namespace

PortHub::PortHub(QObject* parent) : QObject(parent) {}

PortHub::~PortHub() { closeAll(); }

void PortHub::closeAll() {
  // Dropping a handler, or queued work unrun, may end a wait whose
  // unwinding closes other ports or queues more work: until none is left.
  while (!_handlers.empty() || _queuedCalls > 0) {
    auto handlers = std::exchange(_handlers, {});
    for (const auto& [port, handler] : handlers) PortRouter::instance().unregisterPort(port);
    handlers.clear();
    QCoreApplication::removePostedEvents(this, kQueuedCallEvent);
  }
}

int64_t PortHub::openPort(Handler handler) {
  const int64_t port = PortRouter::instance().registerPort(this);
  std::shared_ptr<Handler> box;
  if (_spareHandlers.empty()) {
    box = std::make_shared<Handler>(std::move(handler));
  } else {
    box = std::move(_spareHandlers.back());
    _spareHandlers.pop_back();
    *box = std::move(handler);
  }
  if (_spareNodes.empty()) {
    _handlers.emplace(port, std::move(box));
  } else {
    auto node = std::move(_spareNodes.back());
    _spareNodes.pop_back();
    node.key() = port;
    node.mapped() = std::move(box);
    _handlers.insert(std::move(node));
  }
  return port;
}

void PortHub::closePort(int64_t port) {
  auto node = _handlers.extract(port);
  if (node.empty()) return;
  auto handler = std::move(node.mapped());
  if (_spareNodes.size() < kSpare) {
    if (_spareNodes.capacity() == 0) _spareNodes.reserve(kSpare);
    _spareNodes.push_back(std::move(node));
  }
  recycle(std::move(handler));  // a delivery still running holds it on
  PortRouter::instance().unregisterPort(port);
}

void PortHub::recycle(std::shared_ptr<Handler> handler) {
  if (handler.use_count() != 1) return;
  // Ends the handler's captures here, as dropping it would; a handler they
  // re-enter this hub with is no longer in the box.
  { Handler gone = std::exchange(*handler, nullptr); }
  if (_spareHandlers.size() >= kSpare) return;
  if (_spareHandlers.capacity() == 0) _spareHandlers.reserve(kSpare);
  _spareHandlers.push_back(std::move(handler));
}

PortHub::QueuedCall::QueuedCall() : QEvent(kQueuedCallEvent) {}

PortHub::QueuedCall::~QueuedCall() {
  if (_owner) --_owner->_queuedCalls;
}

void PortHub::post(std::unique_ptr<QueuedCall> call) {
  call->_owner = this;
  ++_queuedCalls;
  QCoreApplication::postEvent(this, call.release());
}

void PortHub::scheduleDrain() {
  _drainQueued = true;
  QCoreApplication::postEvent(this, new QEvent(kDrainEvent));
}

bool PortHub::event(QEvent* e) {
  if (e->type() == kQueuedCallEvent) {
    auto* call = static_cast<QueuedCall*>(e);
    // Running, it is no longer queued (it may end the engine, and with it
    // this hub's ports, from inside).
    call->_owner = nullptr;
    --_queuedCalls;
    call->run();
    return true;
  }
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
  auto handler = it->second;  // the handler may close the port
  (*handler)(std::move(message));
  recycle(std::move(handler));  // when it closed its port meanwhile
}

}  // namespace ui::bridge

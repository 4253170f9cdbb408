// Delivery of the core's posts to the engines that opened the ports.
//
// The post function of the convention carries no context, so one
// process-wide, thread-safe PortRouter maps each port (unique across all
// engines) to the PortHub of the engine that opened it; this router is the
// only mutable global of libapp. The post function converts (copies) the
// message before it returns and queues it to the hub, a QObject owned by the
// engine on Qt's GUI thread; posts to one port arrive in posting order, and
// a post for a closed port or a gone engine is dropped. The hub hands its
// queue over in bounded batches, one queued call each: a flood of posts
// leaves the loop its turns (timers, input, paints) between batches.
#pragma once

#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <QEvent>
#include <QObject>

#include "generated_bridge/wire_abi.h"
#include "generated_bridge/wire_value.h"

namespace ui::bridge {

class PortHub;

// A delivered message: its value, or why it could not be read.
using PortMessage = std::expected<WireValue, std::string>;

class PortRouter {
 public:
  static PortRouter& instance();

  // The convention's post function, handed to the core. Takes over every
  // external buffer in the message (released exactly once, even when the
  // port is gone); returns false when no engine listens on the port.
  static bool post(int64_t port, WireMessage* message);

  int64_t registerPort(PortHub* hub);
  void unregisterPort(int64_t port);

 private:
  friend class PortHub;  // its queue of posts is under this router's lock
  using Ports = std::unordered_map<int64_t, PortHub*>;
  PortRouter() = default;
  std::mutex _mutex;
  Ports _ports;
  // Records of closed ports, reused by the next ones (a reply port per call).
  std::vector<Ports::node_type> _spare;
  int64_t _next = 1;
};

// One per engine, on the GUI thread: the receive channels of that engine.
class PortHub : public QObject {
  Q_OBJECT
 public:
  using Handler = std::function<void(PortMessage)>;

  explicit PortHub(QObject* parent = nullptr);
  ~PortHub() override;

  int64_t openPort(Handler handler);
  void closePort(int64_t port);
  // Closes every port and drops the work queued and not yet run: a reply
  // still awaited can no longer come, and what the waits hold goes now,
  // not when the hub does.
  void closeAll();
  bool isOpen(int64_t port) const { return _handlers.contains(port); }
  size_t openPorts() const { return _handlers.size(); }

  // Work queued to this hub's thread: run once, in posting order with the
  // hub's other queued work; deleted unrun when the hub is gone.
  class QueuedCall : public QEvent {
   public:
    QueuedCall();
    ~QueuedCall() override;
    virtual void run() = 0;

   private:
    friend class PortHub;
    PortHub* _owner = nullptr;  // while it waits in the owner's queue
  };
  void post(std::unique_ptr<QueuedCall> call);

  // Runs fn later on this hub's thread (dropped when the hub is gone).
  template <class F>
  void queue(F&& fn) {
    post(std::make_unique<Fn<std::decay_t<F>>>(std::forward<F>(fn)));
  }

  // The time one batch of deliveries may take before the rest waits for
  // the loop's next turn.
  static constexpr int64_t kBatchBudgetNs = 4'000'000;

 private:
  friend class PortRouter;
  template <class F>
  struct Fn final : QueuedCall {
    explicit Fn(F f) : fn(std::move(f)) {}
    void run() override { fn(); }
    F fn;
  };
  struct Posted {
    int64_t port;
    PortMessage message;
  };
  using Handlers = std::unordered_map<int64_t, std::shared_ptr<Handler>>;
  // Keeps a closed port's record and handler box for the next port.
  void recycle(std::shared_ptr<Handler> handler);
  bool event(QEvent* e) override;
  void deliver(int64_t port, PortMessage message);
  void drain();
  void scheduleDrain();  // under the router's lock
  // Shared: a delivery holds its handler (which may close the port) without copying it.
  Handlers _handlers;
  std::vector<Handlers::node_type> _spareNodes;
  std::vector<std::shared_ptr<Handler>> _spareHandlers;
  // Under the router's lock: what the core posted and no batch took yet,
  // and whether a batch is already queued to take it.
  std::deque<Posted> _posted;
  bool _drainQueued = false;
  size_t _queuedCalls = 0;  // posted and neither run nor dropped yet
};

}  // namespace ui::bridge

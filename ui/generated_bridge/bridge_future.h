// Pending results of async calls and item streams of stream calls.
//
// Both live on the engine's GUI thread. Every continuation runs queued on the
// engine's PortHub (never inside the post and never inline in the call that
// completes or subscribes); once the engine is gone nothing runs. A
// BridgeFuture can be awaited with co_await inside a QCoro::Task; when the
// result can no longer come (every promise dropped unsettled, as when the
// engine closes its ports, or the hub gone before the continuation ran) the
// awaiting coroutine ends with WaitGone instead of staying suspended.
#pragma once

#include <coroutine>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include <QPointer>

#include "generated_bridge/port_router.h"
#include "generated_bridge/wait_gone.h"

namespace ui::bridge {

template <class T>
class BridgeFuture {
 public:
  // One continuation: the callback itself, in the event that carries it to
  // the hub (one allocation per then()).
  struct State;
  struct Waiter : PortHub::QueuedCall {
    std::shared_ptr<State> s;  // set when queued
  };
  struct State {
    QPointer<PortHub> hub;
    std::optional<T> value;
    std::exception_ptr error;
    bool done = false;
    int promises = 0;  // live BridgePromise copies
    std::vector<std::unique_ptr<Waiter>> waiters;
    // An async call's reply port and reader (set by the call's runner).
    int64_t replyPort = 0;
    T (*decode)(const WireValue&) = nullptr;
    // Queues each waiter in turn; dropped when the hub is gone.
    static void post(const std::shared_ptr<State>& s, std::unique_ptr<Waiter> w) {
      if (!s->hub) return;
      w->s = s;
      s->hub->post(std::move(w));
    }
  };

  explicit BridgeFuture(std::shared_ptr<State> state) : _s(std::move(state)) {}

  bool isDone() const { return _s->done; }
  bool hasError() const { return _s->done && _s->error != nullptr; }
  std::exception_ptr error() const { return _s->error; }
  // The value of a completed future; rethrows its error.
  const T& value() const {
    if (!_s->done) throw std::logic_error("bridge future is still pending");
    if (_s->error) std::rethrow_exception(_s->error);
    return *_s->value;
  }

  // Runs fn(*this) queued once the future completes. The state holds a
  // pending waiter, so a future that never completes (its engine went)
  // frees its waiters once its last promise goes.
  template <class F>
  void then(F&& fn) const {
    auto w = std::make_unique<Call<std::decay_t<F>>>(std::forward<F>(fn));
    if (_s->done) {
      State::post(_s, std::move(w));
    } else {
      _s->waiters.push_back(std::move(w));
    }
  }

  bool await_ready() const noexcept { return false; }
  void await_suspend(std::coroutine_handle<> h) const {
    WaitResume resume(h, &_gone);
    then([resume](const BridgeFuture&) { resume(); });
  }
  T await_resume() const {
    if (_gone) throw WaitGone{};
    return value();
  }

 private:
  template <class F>
  struct Call final : Waiter {
    explicit Call(F f) : fn(std::move(f)) {}
    void run() override {
      const BridgeFuture f(std::move(this->s));
      fn(f);
    }
    F fn;
  };
  std::shared_ptr<State> _s;
  mutable bool _gone = false;
};

// Copies share one result. When the last copy goes unsettled, the result
// can never come: the waiters are dropped, so awaiting coroutines end.
template <class T>
class BridgePromise {
  using State = typename BridgeFuture<T>::State;

 public:
  explicit BridgePromise(PortHub* hub) : _s(std::make_shared<State>()) {
    _s->hub = hub;
    _s->promises = 1;
  }
  BridgePromise(const BridgePromise& o) : _s(o._s) { ++_s->promises; }
  BridgePromise& operator=(const BridgePromise& o) {
    BridgePromise copy(o);
    std::swap(_s, copy._s);
    return *this;
  }
  ~BridgePromise() {
    if (--_s->promises == 0 && !_s->done) std::exchange(_s->waiters, {}).clear();
  }
  BridgeFuture<T> future() const { return BridgeFuture<T>(_s); }
  void complete(T value) const {
    if (_s->done) return;
    _s->value = std::move(value);
    settle();
  }
  void fail(std::exception_ptr error) const {
    if (_s->done) return;
    _s->error = std::move(error);
    settle();
  }
  // The shared state, for the call runner's reply port and reader.
  State& state() const { return *_s; }

 private:
  void settle() const {
    _s->done = true;
    auto waiters = std::move(_s->waiters);
    for (auto& w : waiters) State::post(_s, std::move(w));
  }
  std::shared_ptr<State> _s;
};

// A handle of one stream listener; cancel() closes the receive channel, so
// nothing the core posts afterwards is delivered.
class StreamSubscription {
 public:
  StreamSubscription() = default;
  StreamSubscription(PortHub* hub, int64_t port, std::string channel)
      : _hub(hub), _port(port), _channel(std::move(channel)) {}
  void cancel() {
    if (_hub) _hub->closePort(_port);
  }
  bool isActive() const { return _hub && _hub->isOpen(_port); }
  int64_t port() const { return _port; }
  // "<call name>_<counter>", for diagnostics.
  const std::string& channel() const { return _channel; }

 private:
  QPointer<PortHub> _hub;
  int64_t _port = 0;
  std::string _channel;
};

// Starts the native function of a prepared stream call with its port.
using StreamStart = std::function<void(int64_t port)>;

template <class T>
class BridgeStream {
 public:
  using OnItem = std::function<void(T)>;
  using OnError = std::function<void(std::exception_ptr)>;
  using OnDone = std::function<void()>;

  struct Core {
    QPointer<PortHub> hub;
    std::string channel;
    StreamStart start;
    std::exception_ptr prepareError;
    T (*decode)(const WireValue&) = nullptr;
    bool listened = false;
    std::function<WireValue(PortMessage, bool&)> transform;
  };

  explicit BridgeStream(std::shared_ptr<Core> core) : _c(std::move(core)) {}

  // Opens the channel and runs the native function. Items arrive in posting
  // order, each after the previous one was handed over; an error or the end
  // marker closes the channel. A stream has one listener.
  StreamSubscription listen(OnItem onItem, OnError onError = {}, OnDone onDone = {}) {
    if (_c->listened) throw std::logic_error("bridge stream " + _c->channel + " already has a listener");
    _c->listened = true;
    PortHub* hub = _c->hub;
    if (hub == nullptr) return {};
    if (_c->prepareError) {
      hub->queue([onError, e = _c->prepareError]() {
        if (onError) onError(e);
      });
      return {};
    }
    auto port = std::make_shared<int64_t>(0);
    auto core = _c;
    *port = hub->openPort([hub, port, core, onItem, onError, onDone](PortMessage message) {
      std::optional<T> item;
      try {
        bool ended = false;
        WireValue v = core->transform(std::move(message), ended);
        if (ended) {
          hub->closePort(*port);
          if (onDone) onDone();
          return;
        }
        item = core->decode(v);
      } catch (...) {
        hub->closePort(*port);
        if (onError) onError(std::current_exception());
        return;
      }
      if (onItem) onItem(std::move(*item));
    });
    try {
      _c->start(*port);
    } catch (...) {
      hub->closePort(*port);
      hub->queue([onError, e = std::current_exception()]() {
        if (onError) onError(e);
      });
      return {};
    }
    return StreamSubscription(hub, *port, _c->channel);
  }

 private:
  std::shared_ptr<Core> _c;
};

}  // namespace ui::bridge

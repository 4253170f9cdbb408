// The end of a wait whose source goes first.
//
// A coroutine suspended on a timer of a scheduler or on a reply of the core
// must not outlive the window that owns that source: when the scheduler or
// the engine goes (or the reply can no longer come), the coroutine is
// resumed with WaitGone thrown out of its co_await. The exception unwinds it
// and every task awaiting it, so their frames are freed and none of their
// code after the wait runs. WaitGone is not a std::exception on purpose: a
// `catch (const std::exception&)` lets it through, and a `catch (...)` in a
// coroutine rethrows it first (`catch (const WaitGone&) { throw; }`).
#pragma once

#include <coroutine>
#include <deque>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace ui {

struct WaitGone {};

// Resumes one suspended coroutine exactly once: run() when its wait is
// over, or, when the last copy is dropped without run() (its timer or its
// engine went), into WaitGone by setting *gone first. Copies share one
// state, so it fits a std::function.
class WaitResume {
 public:
  WaitResume(std::coroutine_handle<> h, bool* gone) : _s(std::make_shared<State>(h, gone)) {}
  void operator()() const { _s->run(); }

 private:
  struct State {
    State(std::coroutine_handle<> h, bool* gone) : handle(h), gone(gone) {}
    State(const State&) = delete;
    State& operator=(const State&) = delete;
    ~State() {
      if (!handle) return;
      *gone = true;
      std::exchange(handle, nullptr).resume();
    }
    void run() {
      if (handle) std::exchange(handle, nullptr).resume();
    }
    std::coroutine_handle<> handle;
    bool* gone;
  };
  std::shared_ptr<State> _s;
};

// One outcome that coroutines await and others settle. The settling side
// holds Settle copies (a dialog's done callback, a timer's callback, a
// task); when the last of them goes unsettled the outcome can never come,
// and every waiter ends with WaitGone, as does one that comes later.
// Waiters resume inside the call that settles. UI thread only.
template <class T>
class OnceWait {
  struct State {
    std::optional<T> value;
    bool abandoned = false;
    std::vector<WaitResume> waiters;
  };
  struct Link {
    explicit Link(std::shared_ptr<State> s) : s(std::move(s)) {}
    Link(const Link&) = delete;
    Link& operator=(const Link&) = delete;
    ~Link() {
      if (s->value) return;
      s->abandoned = true;
      std::exchange(s->waiters, {}).clear();
    }
    std::shared_ptr<State> s;
  };

 public:
  class Settle {
   public:
    // The first call settles; later ones do nothing.
    void operator()(T value) const {
      State& s = *_link->s;
      if (s.value) return;
      s.value = std::move(value);
      auto keep = _link;  // a waiter may drop the last other copy
      for (auto& w : std::exchange(s.waiters, {})) w();
    }
    bool done() const { return _link->s->value.has_value(); }

   private:
    friend class OnceWait;
    explicit Settle(std::shared_ptr<Link> l) : _link(std::move(l)) {}
    std::shared_ptr<Link> _link;
  };

  OnceWait() : _s(std::make_shared<State>()) {}
  // The settling side; every copy it hands out shares one link.
  Settle settler() const {
    auto l = _link.lock();
    if (!l) {
      l = std::make_shared<Link>(_s);
      _link = l;
    }
    return Settle(l);
  }
  bool done() const { return _s->value.has_value(); }
  // Its outcome can no longer come.
  bool gone() const { return _s->abandoned && !_s->value; }
  bool operator==(const OnceWait& o) const { return _s == o._s; }

  bool await_ready() const noexcept { return _s->value || _s->abandoned; }
  void await_suspend(std::coroutine_handle<> h) const { _s->waiters.emplace_back(h, &_gone); }
  const T& await_resume() const {
    if (_gone || !_s->value) throw WaitGone{};
    return *_s->value;
  }

 private:
  std::shared_ptr<State> _s;
  mutable std::weak_ptr<Link> _link;
  mutable bool _gone = false;
};

// Coroutines waiting their turn. Each is resumed once: by the resumer
// taken out for it (run now or handed to a scheduler), or with WaitGone
// when the line or that resumer goes unrun.
class WaitLine {
 public:
  void add(std::coroutine_handle<> h, bool* gone) { _waiting.emplace_back(h, gone); }
  bool empty() const { return _waiting.empty(); }
  WaitResume takeFirst() {
    WaitResume first = _waiting.front();
    _waiting.pop_front();
    return first;
  }
  std::deque<WaitResume> takeAll() { return std::exchange(_waiting, {}); }

  // co_await line.turn(): joins the line unless ready.
  struct Turn {
    WaitLine* line;
    bool ready = false;
    bool gone = false;
    bool await_ready() const noexcept { return ready; }
    void await_suspend(std::coroutine_handle<> h) { line->add(h, &gone); }
    void await_resume() const {
      if (gone) throw WaitGone{};
    }
  };
  Turn turn(bool ready = false) { return Turn{this, ready}; }

 private:
  std::deque<WaitResume> _waiting;
};

}  // namespace ui

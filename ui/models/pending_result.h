// PendingResult, shared by the models whose coroutines wait for one
// outcome together. UI thread only.
#pragma once

#include <QString>

#include <coroutine>
#include <expected>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

namespace ui {

// One result, completed or failed once, awaited by any number of coroutines
// (co_await gives std::expected<T, QString>). Waiters resume in the call
// that settles it.
template <class T>
class PendingResult {
 public:
  using Result = std::expected<T, QString>;
  PendingResult() : _s(std::make_shared<State>()) {}
  bool done() const { return _s->result.has_value(); }
  void complete(T value) const { settle(Result(std::move(value))); }
  void fail(QString error) const { settle(Result(std::unexpected(std::move(error)))); }
  bool operator==(const PendingResult& o) const { return _s == o._s; }

  bool await_ready() const noexcept { return done(); }
  void await_suspend(std::coroutine_handle<> h) const { _s->waiters.push_back(h); }
  Result await_resume() const { return *_s->result; }

 private:
  struct State {
    std::optional<Result> result;
    std::vector<std::coroutine_handle<>> waiters;
  };
  void settle(Result r) const {
    if (_s->result) return;
    _s->result = std::move(r);
    auto waiters = std::move(_s->waiters);
    auto keep = _s;  // a waiter may drop the last other holder
    for (auto h : waiters) h.resume();
  }
  std::shared_ptr<State> _s;
};
using Done = std::monostate;

}  // namespace ui

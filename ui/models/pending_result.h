// PendingResult, shared by the models whose coroutines wait for one
// outcome together. UI thread only.
#pragma once

#include <coroutine>
#include <expected>
#include <memory>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

#include <QString>

#include "generated_bridge/wait_gone.h"

namespace ui {

// One result, completed or failed once, awaited by any number of coroutines
// (co_await gives std::expected<T, QString>). Waiters resume in the call
// that settles it. An owner that goes with it unsettled, so that nothing
// will settle it any more, abandons it: its waiters end with WaitGone.
template <class T>
class PendingResult {
 public:
  using Result = std::expected<T, QString>;
  PendingResult() : _s(std::make_shared<State>()) {}
  bool done() const { return _s->result.has_value(); }
  void complete(T value) const { settle(Result(std::move(value))); }
  void fail(QString error) const { settle(Result(std::unexpected(std::move(error)))); }
  void abandon() const {
    if (_s->result || _s->abandoned) return;
    _s->abandoned = true;
    auto keep = _s;
    std::exchange(_s->waiters, {}).clear();  // each ends in WaitGone
  }
  bool operator==(const PendingResult& o) const { return _s == o._s; }

  bool await_ready() const noexcept { return done() || _s->abandoned; }
  void await_suspend(std::coroutine_handle<> h) const { _s->waiters.emplace_back(h, &_gone); }
  Result await_resume() const {
    if (_gone || !_s->result) throw WaitGone{};
    return *_s->result;
  }

 private:
  struct State {
    std::optional<Result> result;
    bool abandoned = false;
    std::vector<WaitResume> waiters;
  };
  void settle(Result r) const {
    if (_s->result || _s->abandoned) return;
    _s->result = std::move(r);
    auto waiters = std::exchange(_s->waiters, {});
    auto keep = _s;  // a waiter may drop the last other holder
    for (auto& w : waiters) w();
  }
  std::shared_ptr<State> _s;
  mutable bool _gone = false;
};

using Done = std::monostate;

}  // namespace ui

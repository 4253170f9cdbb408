#include "main_queue.h"

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <utility>

#include <unistd.h>

struct DispatchQueueOpaque {};

namespace macos_shims {
namespace {

using std::chrono::nanoseconds;

struct MainQueue {
  std::mutex mutex;
  std::condition_variable cv;
  std::deque<std::function<void()>> ready;
  // Delayed work by due time, then by the order it was queued in.
  std::map<std::pair<int64_t, uint64_t>, std::function<void()>> delayed;
  uint64_t sequence = 0;
  std::optional<int> stop;  // set by the stop item when it is reached
};

MainQueue& queue() {
  static auto* q = new MainQueue;
  return *q;
}

// Virtual time starts at 1000 s of uptime, on 2026-01-01 00:00:00 UTC.
constexpr int64_t VIRTUAL_UPTIME_START = 1'000'000'000'000;
constexpr int64_t VIRTUAL_ABSOLUTE_START = 788'918'400'000'000'000;
// Unix time of the absolute-time epoch (2001-01-01).
constexpr int64_t ABSOLUTE_EPOCH_UNIX = 978'307'200;

std::atomic<bool> virtual_clock{false};
std::atomic<int64_t> virtual_uptime{VIRTUAL_UPTIME_START};

int64_t now_ns() {
  if (virtual_clock.load(std::memory_order_acquire)) return virtual_uptime.load(std::memory_order_acquire);
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t{ts.tv_sec} * 1'000'000'000 + ts.tv_nsec;
}

[[noreturn]] void fatal(const char* what) {
  std::fprintf(stderr, "macOS stand-in: %s\n", what);
  std::abort();
}

void require_main_thread(const char* call) {
  if (!pthread_main_np()) {
    std::fprintf(stderr, "macOS stand-in: %s must run on the main thread\n", call);
    std::abort();
  }
}

void check_queue(dispatch_queue_t q) {
  if (q != dispatch_get_main_queue()) fatal("only the main dispatch queue is available");
}

// Moves delayed work that is due into the ready queue. Lock held.
void promote_due(MainQueue& q) {
  const int64_t now = now_ns();
  while (!q.delayed.empty() && q.delayed.begin()->first.first <= now) {
    q.ready.push_back(std::move(q.delayed.begin()->second));
    q.delayed.erase(q.delayed.begin());
  }
}

void enqueue_after(int64_t when, std::function<void()> work) {
  auto& q = queue();
  {
    std::lock_guard lock(q.mutex);
    q.delayed.emplace(std::pair(when, q.sequence++), std::move(work));
  }
  q.cv.notify_all();
}

// Takes the next due item, or nothing when none is due.
std::optional<std::function<void()>> take_due() {
  auto& q = queue();
  std::lock_guard lock(q.mutex);
  promote_due(q);
  if (q.ready.empty()) return std::nullopt;
  auto item = std::move(q.ready.front());
  q.ready.pop_front();
  return item;
}

}  // namespace

void dispatch_main_async(std::function<void()> work) {
  auto& q = queue();
  {
    std::lock_guard lock(q.mutex);
    q.ready.push_back(std::move(work));
  }
  q.cv.notify_all();
}

void dispatch_main_sync(std::function<void()> work) {
  if (pthread_main_np()) fatal("dispatch_sync to the main queue from the main thread would deadlock");
  std::mutex m;
  std::condition_variable done_cv;
  bool done = false;
  dispatch_main_async([&] {
    work();
    std::lock_guard lock(m);
    done = true;
    done_cv.notify_all();
  });
  std::unique_lock lock(m);
  done_cv.wait(lock, [&] { return done; });
}

void dispatch_main_after(nanoseconds delay, std::function<void()> work) {
  enqueue_after(now_ns() + std::max<int64_t>(0, delay.count()), std::move(work));
}

int main_queue_drain() {
  require_main_thread("main_queue_drain");
  auto& q = queue();
  for (;;) {
    std::function<void()> item;
    {
      std::unique_lock lock(q.mutex);
      for (;;) {
        promote_due(q);
        if (!q.ready.empty()) break;
        if (q.delayed.empty() || virtual_clock.load()) {
          q.cv.wait(lock);
        } else {
          q.cv.wait_for(lock, nanoseconds(q.delayed.begin()->first.first - now_ns()));
        }
      }
      item = std::move(q.ready.front());
      q.ready.pop_front();
    }
    if (item) item();
    std::lock_guard lock(q.mutex);
    if (q.stop) {
      const int status = *q.stop;
      q.stop.reset();
      return status;
    }
  }
}

void main_queue_stop(int status) {
  dispatch_main_async([status] {
    auto& q = queue();
    std::lock_guard lock(q.mutex);
    q.stop = status;
  });
}

size_t main_queue_run_pending() {
  require_main_thread("main_queue_run_pending");
  size_t n = 0;
  while (auto item = take_due()) {
    if (*item) (*item)();
    ++n;
  }
  return n;
}

size_t main_queue_advance(nanoseconds delta) {
  if (!clock::is_virtual()) fatal("main_queue_advance needs the virtual clock");
  auto& q = queue();
  const int64_t target = now_ns() + std::max<int64_t>(0, delta.count());
  size_t n = main_queue_run_pending();
  for (;;) {
    std::optional<int64_t> next;
    {
      std::lock_guard lock(q.mutex);
      if (!q.delayed.empty() && q.delayed.begin()->first.first <= target) next = q.delayed.begin()->first.first;
    }
    const int64_t step = next ? std::max(*next, now_ns()) : target;
    virtual_uptime.store(step, std::memory_order_release);
    n += main_queue_run_pending();
    if (!next) return n;
  }
}

size_t main_queue_size() {
  auto& q = queue();
  std::lock_guard lock(q.mutex);
  return q.ready.size() + q.delayed.size();
}

namespace clock {

void use_virtual() { virtual_clock.store(true, std::memory_order_release); }

bool is_virtual() { return virtual_clock.load(std::memory_order_acquire); }

nanoseconds uptime() { return nanoseconds(now_ns()); }

nanoseconds absolute_time() {
  if (is_virtual()) return nanoseconds(VIRTUAL_ABSOLUTE_START + (now_ns() - VIRTUAL_UPTIME_START));
  const auto since_unix = std::chrono::system_clock::now().time_since_epoch();
  return std::chrono::duration_cast<nanoseconds>(since_unix) - std::chrono::seconds(ABSOLUTE_EPOCH_UNIX);
}

void advance(nanoseconds delta) {
  if (!is_virtual()) fatal("clock::advance needs the virtual clock");
  virtual_uptime.fetch_add(std::max<int64_t>(0, delta.count()), std::memory_order_acq_rel);
  auto& q = queue();
  { std::lock_guard lock(q.mutex); }
  q.cv.notify_all();
}

}  // namespace clock

}  // namespace macos_shims

extern "C" {

dispatch_queue_t dispatch_get_main_queue() {
  static DispatchQueueOpaque main_queue;
  return &main_queue;
}

void dispatch_async_f(dispatch_queue_t q, void* context, dispatch_function_t work) {
  macos_shims::check_queue(q);
  macos_shims::dispatch_main_async([context, work] { work(context); });
}

void dispatch_sync_f(dispatch_queue_t q, void* context, dispatch_function_t work) {
  macos_shims::check_queue(q);
  macos_shims::dispatch_main_sync([context, work] { work(context); });
}

void dispatch_after_f(dispatch_time_t when, dispatch_queue_t q, void* context, dispatch_function_t work) {
  macos_shims::check_queue(q);
  if (when == DISPATCH_TIME_FOREVER) return;
  const int64_t due = when == DISPATCH_TIME_NOW ? macos_shims::now_ns() : static_cast<int64_t>(when);
  macos_shims::enqueue_after(due, [context, work] { work(context); });
}

dispatch_time_t dispatch_time(dispatch_time_t when, int64_t delta) {
  if (when == DISPATCH_TIME_FOREVER) return when;
  const int64_t base = when == DISPATCH_TIME_NOW ? macos_shims::now_ns() : static_cast<int64_t>(when);
  return static_cast<dispatch_time_t>(std::max<int64_t>(1, base + delta));
}

int pthread_main_np() { return ::gettid() == ::getpid() ? 1 : 0; }

uint64_t clock_gettime_nsec_np(clockid_t clock) {
  if (clock != CLOCK_UPTIME_RAW) {
    errno = EINVAL;
    return 0;
  }
  return static_cast<uint64_t>(macos_shims::now_ns());
}

}  // extern "C"

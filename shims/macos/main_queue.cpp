#include "main_queue.h"

#include <condition_variable>
#include <deque>
#include <mutex>

namespace macos_shims {
namespace {

struct MainQueue {
  std::mutex mutex;
  std::condition_variable cv;
  std::deque<std::function<void()>> work;
  std::optional<int> stop;  // set by the stop item when it is reached
};

MainQueue& queue() {
  static auto* q = new MainQueue;
  return *q;
}

}  // namespace

void dispatch_main_async(std::function<void()> work) {
  auto& q = queue();
  {
    std::lock_guard lock(q.mutex);
    q.work.push_back(std::move(work));
  }
  q.cv.notify_one();
}

int main_queue_drain() {
  auto& q = queue();
  for (;;) {
    std::function<void()> item;
    {
      std::unique_lock lock(q.mutex);
      q.cv.wait(lock, [&] { return !q.work.empty(); });
      item = std::move(q.work.front());
      q.work.pop_front();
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

}  // namespace macos_shims

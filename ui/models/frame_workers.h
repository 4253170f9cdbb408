// FrameWorkers: a few threads kept for a session's frames, which take
// shares of one job beside the thread that runs it (the UI thread): the
// copy of a frame, the rows of its scaling. Waiting and waking go through
// one mutex and the job is a plain function: a job allocates nothing.
#pragma once

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace ui {

class FrameWorkers {
 public:
  explicit FrameWorkers(int count) {
    for (int i = 0; i < count; ++i) _threads.emplace_back([this] { work(); });
  }
  ~FrameWorkers() {
    {
      std::lock_guard lock(_mutex);
      _stopping = true;
    }
    _wake.notify_all();
    for (auto& t : _threads) t.join();
  }
  FrameWorkers(const FrameWorkers&) = delete;
  FrameWorkers& operator=(const FrameWorkers&) = delete;

  // Up to three workers, fewer on fewer cores; none on a single core.
  static std::unique_ptr<FrameWorkers> forThisMachine() {
    const unsigned cores = std::thread::hardware_concurrency();
    if (cores < 2) return nullptr;
    return std::make_unique<FrameWorkers>(static_cast<int>(std::min(3u, cores - 1)));
  }

  size_t size() const { return _threads.size(); }
  // Shares to cut a job into: a few per thread, so that a worker the
  // machine keeps waiting holds back little of it.
  int shares() const { return 4 * (static_cast<int>(_threads.size()) + 1); }

  // Runs fn(context, share) for every share in [0, shares), on the workers
  // and here; returns when all ran. It waits for the workers that joined
  // the job, not for those still asleep. One job at a time, from one thread.
  void run(int shares, void (*fn)(void*, int), void* context) {
    Job job{fn, context, shares};
    {
      std::lock_guard lock(_mutex);
      _current = &job;
      ++_generation;
    }
    _wake.notify_all();
    take(job);
    std::unique_lock lock(_mutex);
    _done.wait(lock, [&] { return job.done.load() == job.shares; });
    _current = nullptr;
    _done.wait(lock, [&] { return job.users == 0; });
  }

 private:
  struct Job {
    void (*fn)(void*, int);
    void* context;
    int shares;
    std::atomic<int> next{0};
    std::atomic<int> done{0};
    int users = 0;  // workers in it, under the mutex
  };
  void take(Job& job) {
    for (int share; (share = job.next.fetch_add(1)) < job.shares;) {
      job.fn(job.context, share);
      if (job.done.fetch_add(1) + 1 == job.shares) {
        { std::lock_guard lock(_mutex); }  // the caller is waiting or sees the count
        _done.notify_all();
      }
    }
  }
  void work() {
    uint64_t seen = 0;
    for (;;) {
      Job* job = nullptr;
      {
        std::unique_lock lock(_mutex);
        _wake.wait(lock, [&] { return _stopping || _generation != seen; });
        if (_stopping) return;
        seen = _generation;
        job = _current;
        if (job == nullptr) continue;  // woke after it ended
        ++job->users;
      }
      take(*job);
      {
        std::lock_guard lock(_mutex);
        --job->users;
      }
      _done.notify_all();
    }
  }

  std::mutex _mutex;
  std::condition_variable _wake, _done;
  uint64_t _generation = 0;
  Job* _current = nullptr;
  bool _stopping = false;
  std::vector<std::thread> _threads;
};

// Copies `bytes` bytes in a share per worker and one here (all here without workers).
inline void copyInShares(FrameWorkers* workers, uint8_t* to, const uint8_t* from, size_t bytes) {
  if (workers == nullptr || workers->size() == 0) {
    std::memcpy(to, from, bytes);
    return;
  }
  struct Copy {
    uint8_t* to;
    const uint8_t* from;
    size_t bytes;
    int shares;
  } copy{to, from, bytes, workers->shares()};
  workers->run(
      copy.shares,
      [](void* c, int share) {
        const auto* k = static_cast<const Copy*>(c);
        // Shares of whole cache lines.
        const auto shares = static_cast<size_t>(k->shares);
        const size_t per = ((k->bytes + shares - 1) / shares + 63) & ~size_t{63};
        const size_t begin = std::min(k->bytes, per * static_cast<size_t>(share));
        const size_t end = std::min(k->bytes, begin + per);
        if (end > begin) std::memcpy(k->to + begin, k->from + begin, end - begin);
      },
      &copy);
}

}  // namespace ui

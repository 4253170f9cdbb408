// FrameWorkers: a few threads kept for a session's frames, which take
// shares of one job beside the thread that runs it (the UI thread): the
// copy of a frame, the rows of its scaling. A share is claimed one at a
// time through one atomic word, so the running thread takes every share no
// worker has claimed and then waits only for the shares in flight, each a
// small piece: a worker the machine keeps waiting holds back at most one.
// The job is a plain function and the threads wake through an atomic:
// a job allocates nothing and takes no lock.
#pragma once

#include <algorithm>
#include <atomic>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace ui {

class FrameWorkers {
 public:
  explicit FrameWorkers(int count) {
    for (int i = 0; i < count; ++i) _threads.emplace_back([this] { work(); });
  }
  ~FrameWorkers() {
    _stopping.store(true);
    _posted.fetch_add(1);
    _posted.notify_all();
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

  static constexpr int kMaxShares = 0xffff;

  size_t size() const { return _threads.size(); }
  // Shares to cut a job into: many per thread, so that what a worker the
  // machine keeps waiting holds back is small.
  int shares() const { return 8 * (static_cast<int>(_threads.size()) + 1); }

  // Runs fn(context, share) for every share in [0, shares), on the workers
  // and here; returns when all ran. One job at a time, from one thread;
  // at most kMaxShares shares.
  void run(int shares, void (*fn)(void*, int), void* context) {
    if (shares <= 0) return;
    assert(shares <= kMaxShares);
    _fn = fn;
    _context = context;
    _done.store(0, std::memory_order_relaxed);
    _claim.store(pack(++_job, static_cast<uint32_t>(shares), 0), std::memory_order_release);
    _posted.fetch_add(1, std::memory_order_release);
    _posted.notify_all();
    take();
    // The shares still in flight are small: wait beside them, giving the
    // processor away now and then so a worker waiting for one can finish.
    for (int spins = 0; _done.load(std::memory_order_acquire) != shares; ++spins) {
      if (spins < 64) {
        pause();
      } else {
        std::this_thread::yield();
      }
    }
  }

 private:
  // The claim word: the job's number, its share count, the next share.
  static uint64_t pack(uint32_t job, uint32_t shares, uint32_t next) {
    return uint64_t{job} << 32 | uint64_t{shares} << 16 | next;
  }
  static uint32_t sharesOf(uint64_t c) { return static_cast<uint32_t>(c >> 16) & 0xffff; }
  static uint32_t nextOf(uint64_t c) { return static_cast<uint32_t>(c) & 0xffff; }
  static void pause() {
#if defined(__x86_64__) || defined(__i386__)
    _mm_pause();
#endif
  }

  // Claims shares of the current job until none is left. The claim word
  // carries the job's number, so a claim made from the word of an ended job
  // fails; the function and its context are read only after a claim
  // succeeded (the claim acquires what run() wrote before posting), and
  // stay in place while a claimed share has not finished: the running
  // thread waits for it before it starts another job, and resets the done
  // count before it posts the new word.
  void take() {
    uint64_t c = _claim.load(std::memory_order_acquire);
    while (nextOf(c) < sharesOf(c)) {
      if (!_claim.compare_exchange_weak(c, c + 1, std::memory_order_acq_rel, std::memory_order_acquire)) continue;
      _fn(_context, static_cast<int>(nextOf(c)));
      _done.fetch_add(1, std::memory_order_release);
      c = _claim.load(std::memory_order_acquire);
    }
  }
  void work() {
    uint32_t seen = 0;
    for (;;) {
      _posted.wait(seen, std::memory_order_acquire);
      seen = _posted.load(std::memory_order_acquire);
      if (_stopping.load()) return;
      take();
    }
  }

  std::atomic<uint64_t> _claim{0};
  std::atomic<int> _done{0};
  std::atomic<uint32_t> _posted{0};
  std::atomic<bool> _stopping{false};
  void (*_fn)(void*, int) = nullptr;
  void* _context = nullptr;
  uint32_t _job = 0;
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

// Stand-in for the main dispatch queue and the clock it runs on. Work queued
// from any thread runs on the thread that drains the queue (the process's
// main thread), in order; delayed work waits on the uptime clock. The same
// drain services the main run loop's sources (the event taps of
// core_graphics_events.h), so tap callbacks run on the main thread too.
//
// The clock is the system's monotonic clock until a test switches it to
// virtual time; then only `clock::advance` (or `main_queue_advance`) moves
// it, and the uptime, absolute-time and dispatch-time calls all read it.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <time.h>

extern "C" {

using dispatch_queue_t = struct DispatchQueueOpaque*;
using dispatch_time_t = uint64_t;  // nanoseconds of uptime
using dispatch_function_t = void (*)(void*);

inline constexpr dispatch_time_t DISPATCH_TIME_NOW = 0;
inline constexpr dispatch_time_t DISPATCH_TIME_FOREVER = ~0ull;
// The uptime clock: stops while the machine sleeps.
inline constexpr clockid_t CLOCK_UPTIME_RAW = 8;

// The only queue of the stand-in; handing any other queue to a call aborts.
dispatch_queue_t dispatch_get_main_queue();
void dispatch_async_f(dispatch_queue_t queue, void* context, dispatch_function_t work);
// Waits until the work has run on the main thread. Called on the main thread
// it aborts: on a Mac it would wait for itself for ever.
void dispatch_sync_f(dispatch_queue_t queue, void* context, dispatch_function_t work);
void dispatch_after_f(dispatch_time_t when, dispatch_queue_t queue, void* context, dispatch_function_t work);
// `when` (DISPATCH_TIME_NOW for now) plus `delta` nanoseconds.
dispatch_time_t dispatch_time(dispatch_time_t when, int64_t delta);

// 1 on the process's main thread, else 0.
int pthread_main_np();
// CLOCK_UPTIME_RAW in nanoseconds; 0 with errno EINVAL for other clocks.
uint64_t clock_gettime_nsec_np(clockid_t clock);

}  // extern "C"

namespace macos_shims {

void dispatch_main_async(std::function<void()> work);
void dispatch_main_sync(std::function<void()> work);
void dispatch_main_after(std::chrono::nanoseconds delay, std::function<void()> work);
// Runs queued work until `main_queue_stop` is called; returns its status.
// Main thread only.
int main_queue_drain();
// Ends the drain after the work queued before this call.
void main_queue_stop(int status);

// For tests, on the main thread: runs every item that is due now, including
// what those items queue, and returns how many ran.
size_t main_queue_run_pending();
// Virtual clock only: moves time forward by `delta` step by step, running
// each delayed item at its own time (and whatever is due with it).
size_t main_queue_advance(std::chrono::nanoseconds delta);
// Items waiting, due or delayed.
size_t main_queue_size();

namespace clock {

// From now on the clock stands still unless advanced; it starts at 1000 s of
// uptime and at a fixed absolute time.
void use_virtual();
bool is_virtual();
std::chrono::nanoseconds uptime();
// Time since 2001-01-01 00:00:00 UTC.
std::chrono::nanoseconds absolute_time();
// Virtual clock only; wakes a drain waiting for delayed work.
void advance(std::chrono::nanoseconds delta);

}  // namespace clock

}  // namespace macos_shims

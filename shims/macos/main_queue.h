// Stand-in for the main dispatch queue: work queued from any thread runs on
// the thread that drains the queue (the process's main thread), in order.
#pragma once

#include <functional>
#include <optional>

namespace macos_shims {

void dispatch_main_async(std::function<void()> work);
// Runs queued work until `main_queue_stop` is called; returns its status.
int main_queue_drain();
// Ends the drain after the work queued before this call.
void main_queue_stop(int status);

}  // namespace macos_shims

#include "config/log_throttle.h"

#include <time.h>

namespace zqp_common::config {

std::chrono::nanoseconds LogThrottle::uptime() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
}

LogThrottle::Tick LogThrottle::tick() {
  std::lock_guard lock(mutex_);
  ++count_;
  const auto now = clock_();
  // A reading earlier than the last report counts as no time elapsed.
  const bool due = !last_report_ ||
                   (now > *last_report_ ? now - *last_report_ : std::chrono::nanoseconds(0)) >= period_;
  if (!due) return {false, 0};
  last_report_ = now;
  const uint64_t n = count_;
  count_ = 0;
  return {true, n};
}

void LogThrottle::reset() {
  std::lock_guard lock(mutex_);
  count_ = 0;
  last_report_.reset();
}

std::string throttled_message(std::string_view message, uint64_t count) {
  if (count < 2) return std::string(message);
  return fmt::format("{} (x{})", message, count);
}

}  // namespace zqp_common::config

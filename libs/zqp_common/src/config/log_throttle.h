// Rate limiter of one log site that can fail over and over: the first event
// is reported at once, then at most one line per period, and each line says
// how many events it stands for.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string_view>
#include <type_traits>

#include "log.h"

namespace zqp_common::config {

class LogThrottle {
 public:
  // Monotonic uptime (does not advance while the machine sleeps).
  using Clock = std::chrono::nanoseconds (*)();
  static std::chrono::nanoseconds uptime();

  struct Tick {
    bool report;
    uint64_t count;  // events the line stands for; meaningful when report is true
  };

  // No allocation and no clock reading: instances are plain process-wide values.
  constexpr explicit LogThrottle(std::chrono::nanoseconds period, Clock clock = &uptime)
      : period_(period), clock_(clock) {}

  Tick tick();
  // Forgets the last report and the events not yet reported (a new clock's
  // readings cannot be compared with the old one's).
  void reset();

  std::chrono::nanoseconds period() const { return period_; }

 private:
  std::mutex mutex_;
  uint64_t count_ = 0;
  std::optional<std::chrono::nanoseconds> last_report_;
  std::chrono::nanoseconds period_;
  Clock clock_;
};

// The message alone for one event, otherwise followed by " (xN)".
std::string throttled_message(std::string_view message, uint64_t count);

// One throttled log site: ticks on every occurrence, writes when the
// throttle says so, with the caller's file and line.
template <class... Args>
void log_throttled(LogThrottle& throttle, log::Level level, std::string_view target,
                   log::FormatAt<std::type_identity_t<Args>...> format, Args&&... args) {
  const auto t = throttle.tick();
  if (!t.report || !log::enabled(level, target)) return;
  log::write(level, target, throttled_message(fmt::format(format.format, std::forward<Args>(args)...), t.count),
             format.file, format.line);
}

}  // namespace zqp_common::config

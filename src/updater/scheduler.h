// The update scheduler: the thread "kelvoran-auto-update" of `service`. It
// waits, honours the failure marker of a rolled-back update, then runs one
// cycle after another (lock, option and build, release check, signed
// metadata, download, install) with 600, 1,800 or 86,400 s between them.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "error.h"

namespace libkelvoran::updater {

using zqp_common::Result;

inline constexpr std::chrono::seconds INITIAL_DELAY{30};
inline constexpr std::chrono::seconds FAILURE_RETRY_INTERVAL{1800};
inline constexpr std::chrono::seconds SESSION_ACTIVE_WAIT{600};
inline constexpr std::chrono::seconds RETRY_WAIT{1800};
inline constexpr std::chrono::seconds NORMAL_WAIT{86400};
inline constexpr std::chrono::seconds STALE_AGE{1800};

// Where the scheduler keeps its files; tests move them into a sandbox.
struct SchedulerPaths {
  std::filesystem::path failure_marker = "/var/root/.kelvoranupdate_failed";
  std::filesystem::path lock = "/var/run/kelvoran-update.lock";
  std::filesystem::path tmp = "/tmp";  // swept, and holds the download directories
};

// The wall clock and the sleeps of the thread; tests run them virtually.
struct SchedulerClock {
  std::function<std::chrono::system_clock::time_point()> now;
  std::function<void(std::chrono::duration<double>)> sleep;
};

// The steps a cycle calls outside this module; tests replace them.
struct SchedulerSteps {
  std::function<bool()> query_active_session;
  std::function<Result<void>(const std::string& image, const std::string& version)> install_update;
  // The whole cycle, for tests of the loop alone.
  std::function<Result<bool>()> run_update_check;
};

void set_scheduler_paths(std::optional<SchedulerPaths> paths);
void set_scheduler_clock(std::optional<SchedulerClock> clock);
void set_scheduler_steps(std::optional<SchedulerSteps> steps);

// The held lock: closing the descriptor releases it.
class UpdateLock {
 public:
  explicit UpdateLock(int fd) : fd_(fd) {}
  UpdateLock(UpdateLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UpdateLock& operator=(UpdateLock&&) = delete;
  ~UpdateLock();

 private:
  int fd_;
};

void start_scheduler();
[[noreturn]] void run_scheduler();
// The loop of run_scheduler after its start-up, for `cycles` cycles.
void run_cycles(std::size_t cycles);
void wait_out_failure_marker();
Result<bool> run_update_check();
Result<UpdateLock> acquire_update_lock();
void remove_stale_temp_dirs();
Result<std::string> create_private_download_dir();
Result<void> check_software_update_now();

}  // namespace libkelvoran::updater

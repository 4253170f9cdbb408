/*
 * Runs a detached thread that waits an initial delay, then whatever a failure marker still
 * demands, and then repeats update cycles. A cycle first asks about active sessions; if allowed,
 * it takes the update lock, checks the configuration, looks up the release, downloads it into a
 * private folder, asks about sessions again and installs. The result picks the sleep that follows.
 * Paths, clock and steps can be replaced through overrides guarded by one mutex.
 */
#include "updater/scheduler.h"

#include <cerrno>
#include <cmath>
#include <cstring>
#include <mutex>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/custom_client.h"
#include "common/release_check.h"
#include "common/release_url.h"
#include "config/config2.h"
#include "config/paths.h"
#include "log.h"
#include "platform/macos/install.h"
#include "process.h"
#include "text.h"
#include "updater/active_session.h"
#include "updater/download.h"

namespace libkelvoran::updater {

namespace {

constexpr std::string_view TARGET = "libkelvoran::updater";
namespace log = zqp_common::log;

std::mutex seams_mutex;
std::optional<SchedulerPaths> paths_override;
std::optional<SchedulerClock> clock_override;
std::optional<SchedulerSteps> steps_override;

SchedulerPaths paths() {
  std::lock_guard lock(seams_mutex);
  return paths_override.value_or(SchedulerPaths{});
}

std::chrono::system_clock::time_point now() {
  std::lock_guard lock(seams_mutex);
  // The replacement clock runs while the lock is held, so it must not call the setters or paths().
  if (clock_override && clock_override->now) return clock_override->now();
  return std::chrono::system_clock::now();
}

// sleep_for resumes after a signal with the time that remained.
void sleep(std::chrono::duration<double> d) {
  std::function<void(std::chrono::duration<double>)> seam;
  {
    std::lock_guard lock(seams_mutex);
    // Copied here and called after the lock is released, so a long sleep does not block the other
    // users of seams_mutex.
    if (clock_override) seam = clock_override->sleep;
  }
  if (seam) return seam(d);
  std::this_thread::sleep_for(d);
}

bool session_allows_update() {
  std::function<bool()> seam;
  {
    std::lock_guard lock(seams_mutex);
    if (steps_override) seam = steps_override->query_active_session;
  }
  return seam ? seam() : query_active_session();
}

Result<void> install(const std::string& image, const std::string& version) {
  std::function<Result<void>(const std::string&, const std::string&)> seam;
  {
    std::lock_guard lock(seams_mutex);
    if (steps_override) seam = steps_override->install_update;
  }
  return seam ? seam(image, version) : platform::macos::install_update(image, version);
}

Result<bool> cycle() {
  std::function<Result<bool>()> seam;
  {
    std::lock_guard lock(seams_mutex);
    if (steps_override) seam = steps_override->run_update_check;
  }
  return seam ? seam() : run_update_check();
}

zqp_common::Error system_error(int e) { return zqp_common::Error{std::strerror(e)}; }

std::string trimmed(std::string_view s) { return std::string(common::trim_unicode_space(s)); }

// A failure is logged and not returned, so cleanup does not replace the outcome the caller
// reports.
void remove_tree(const std::filesystem::path& dir, std::string_view warning) {
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  if (ec) log::warn(TARGET, "{}{}: {}", warning, dir.string(), ec.message());
}

}  // namespace

void set_scheduler_paths(std::optional<SchedulerPaths> p) {
  std::lock_guard lock(seams_mutex);
  paths_override = std::move(p);
}
void set_scheduler_clock(std::optional<SchedulerClock> c) {
  std::lock_guard lock(seams_mutex);
  clock_override = std::move(c);
}
void set_scheduler_steps(std::optional<SchedulerSteps> s) {
  std::lock_guard lock(seams_mutex);
  steps_override = std::move(s);
}

UpdateLock::~UpdateLock() {
  // Closing the descriptor also drops the flock, so the lock lasts as long as the object that owns
  // it.
  if (fd_ >= 0) ::close(fd_);
}

void start_scheduler() {
  try {
    std::thread thread([] {
      pthread_setname_np(pthread_self(), "kelvoran-auto-u");  // 15 bytes at most here
      run_scheduler();
    });
    thread.detach();
  } catch (const std::system_error& e) {
    // The caller gets no error: the process goes on without scheduled checks.
    log::error(TARGET, "[root-update] Failed to start scheduler thread: {}", e.what());
  }
}

void run_scheduler() {
  log::info(TARGET, "[root-update] Auto-update scheduler thread started.");
  sleep(INITIAL_DELAY);
  wait_out_failure_marker();
  while (true) run_cycles(1);
}

// Each pass ends in one sleep, after a failure too, so the endless loop in run_scheduler() does
// not spin.
void run_cycles(std::size_t cycles) {
  for (std::size_t i = 0; i < cycles; ++i) {
    log::info(TARGET, "[root-update] Running scheduled update check...");
    if (!session_allows_update()) {
      log::info(TARGET, "[root-update] Active session in progress, retrying in 10 min.");
      sleep(SESSION_ACTIVE_WAIT);
      continue;
    }
    auto outcome = cycle();
    if (!outcome) {
      log::error(TARGET, "[root-update] Update check failed: {}", outcome.error().message);
      sleep(RETRY_WAIT);
    } else {
      // True comes from an installed update and takes the same wait as a failed check; false, when
      // nothing was installed, takes the normal one.
      sleep(*outcome ? RETRY_WAIT : NORMAL_WAIT);
    }
  }
}

void wait_out_failure_marker() {
  const auto marker = paths().failure_marker;
  std::error_code ec;
  if (!std::filesystem::exists(marker, ec) || ec) return;
  // The full interval is the starting value and stays when stat fails or the marker's time lies in
  // the future.
  std::chrono::duration<double> remaining = FAILURE_RETRY_INTERVAL;
  struct stat st{};
  if (::stat(marker.c_str(), &st) == 0) {
    const auto modified = std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(
            std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
    const auto current = now();
    if (modified <= current) {
      const std::chrono::duration<double> age = current - modified;
      // If the interval were 100 s, a marker 30 s old would leave 70 s and one 120 s old would
      // leave 0 instead of a negative wait.
      remaining = age >= FAILURE_RETRY_INTERVAL ? std::chrono::duration<double>(0) : FAILURE_RETRY_INTERVAL - age;
    }
  }
  if (remaining.count() > 0) {
    log::info(TARGET, "[root-update] Previous update failed; retrying in {} seconds.",
              static_cast<long long>(std::floor(remaining.count())));
    sleep(remaining);
  }
  // Removed only after the wait, so a process restarted in the middle finds the marker again and
  // waits out the rest.
  if (::unlink(marker.c_str()) == 0) {
    log::info(TARGET, "[root-update] Previous update retry interval elapsed.");
  } else if (errno != ENOENT) {
    log::warn(TARGET, "[root-update] Failed to clear failure marker: {}", std::strerror(errno));
  }
}

Result<UpdateLock> acquire_update_lock() {
  const auto path = paths().lock;
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) return std::unexpected(system_error(errno));
  // From here the descriptor has an owner, so the error returns below close it.
  UpdateLock lock(fd);
  struct stat st{};
  // Examines the opened file and not the path, so the file that is tested is the one that gets
  // locked.
  if (::fstat(fd, &st) != 0) return std::unexpected(system_error(errno));
  if (st.st_uid != 0 || !S_ISREG(st.st_mode)) {
    return zqp_common::fail("[root-update] update lock is not a root-owned regular file");
  }
  // The mode given to open applies only to a file it creates; this narrows one that already
  // existed as well.
  while (::fchmod(fd, 0600) != 0) {
    if (errno != EINTR) return std::unexpected(system_error(errno));
  }
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    // LOCK_NB reports a held lock at once instead of waiting. A flock belongs to one opening of
    // the file, so a second attempt within this process is refused too.
    if (errno == EWOULDBLOCK) return zqp_common::fail("[root-update] another update is already running");
    return std::unexpected(system_error(errno));
  }
  return lock;
}

void remove_stale_temp_dirs() {
  const auto tmp = paths().tmp;
  DIR* dir = ::opendir(tmp.c_str());
  if (!dir) return;
  const int dfd = ::dirfd(dir);
  // Names are gathered first and deleted after the listing is closed, so the folder does not
  // change while it is being read.
  std::vector<std::string> stale;
  errno = 0;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = zqp_common::text::lossy_utf8(entry->d_name);
    if (!name.starts_with(".kelvoranupdate-root-") && !name.starts_with(".kelvorandownload-")) continue;
    struct stat st{};
    // Relative to the listed folder, never through a link.
    if (::fstatat(dfd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    const auto modified = std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
        std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
    const auto current = now();
    // A time in the future counts as not old, and an age of exactly STALE_AGE counts as old.
    const bool old_enough = current >= modified && current - modified >= STALE_AGE;
    // The whole mode has to match: a folder with 0755, or one with a sticky bit, is left alone.
    const bool private_root_dir = st.st_mode == (S_IFDIR | 0700) && st.st_uid == 0;
    if (old_enough && private_root_dir) stale.emplace_back(entry->d_name);
  }
  ::closedir(dir);
  for (const auto& name : stale) {
    std::error_code ec;
    std::filesystem::remove_all(tmp / name, ec);
    if (ec) log::warn(TARGET, "[root-update] Failed to remove stale temp dir {}: {}", (tmp / name).string(), ec.message());
  }
}

// mktemp replaces the X's with characters that make an unused name, creates the folder and prints
// its path, which is trimmed of the final newline.
Result<std::string> create_private_download_dir() {
  const auto template_path = (paths().tmp / ".kelvorandownload-XXXXXX").string();
  auto out = zqp_common::process::run("/usr/bin/mktemp", {"-d", template_path});
  if (!out) return std::unexpected(out.error());
  if (out->exit_code != 0) {
    return zqp_common::fail("[root-update] Failed to create private download directory: " + trimmed(zqp_common::text::lossy_utf8(out->err)));
  }
  // The conversion serves as a test: output it would alter is refused, because the altered text
  // would name a different folder.
  if (zqp_common::text::lossy_utf8(out->out) != out->out) {
    return zqp_common::fail("[root-update] mktemp output error: invalid utf-8 sequence");
  }
  const std::string dir = trimmed(out->out);
  if (dir.empty()) return zqp_common::fail("[root-update] mktemp returned an empty download directory");
  if (::chmod(dir.c_str(), 0700) != 0) return std::unexpected(system_error(errno));
  return dir;
}

Result<void> check_software_update_now() {
  // The check runs on the calling thread: run() returns when no work is left, and the handler
  // fills outcome before that.
  boost::asio::io_context runtime(1);
  std::optional<Result<void>> outcome;
  boost::asio::co_spawn(runtime, check_software_update(), [&](std::exception_ptr e, Result<void> r) {
    if (e) {
      outcome = zqp_common::fail("the release check ended abnormally");
    } else {
      outcome = std::move(r);
    }
  });
  runtime.run();
  return outcome.value_or(zqp_common::fail("the release check did not finish"));
}

Result<bool> run_update_check() {
  // Held until the function returns, so the download and install of two runs do not overlap. A
  // lock that cannot be had is an error, not a false.
  auto lock = acquire_update_lock();
  if (!lock) return std::unexpected(lock.error());
  if (zqp_common::config::Config2::get_option("allow-auto-update") != "Y") {
    log::info(TARGET, "[root-update] Auto update is disabled, skipping.");
    return false;
  }
  if (zqp_common::config::APP_NAME().get() != "Kelvoran") {
    log::info(TARGET, "[root-update] Custom client detected, skipping stock update.");
    return false;
  }
  if (!builtin_update_key()) {
    // Nothing could be verified: no check is sent. Said once per process.
    static std::once_flag said;
    std::call_once(said, [] { log::warn(TARGET, "[root-update] {}.", NO_UPDATE_KEY); });
    return false;
  }
  remove_stale_temp_dirs();
  if (auto checked = check_software_update_now(); !checked) {
    return zqp_common::fail("[root-update] Failed to check for software update: " + checked.error().message);
  }
  const std::string release_url = LATEST_RELEASE_URL().get();
  if (release_url.empty()) {
    log::info(TARGET, "[root-update] No update available.");
    return false;
  }
  auto update = download::fetch_update_metadata(release_url, "macos", "aarch64", "dmg");
  if (!update) return std::unexpected(update.error());
  log::info(TARGET, "[root-update] New version: {}, downloading from {}", update->version, update->url);
  // Only the yes or no counts here: the path it gives is ignored, because the image goes into the
  // private folder made below.
  if (!download::allowed_download_path(update->url)) {
    return zqp_common::fail("[root-update] URL failed allowlist check: " + update->url);
  }
  auto dir = create_private_download_dir();
  if (!dir) return std::unexpected(dir.error());
  const auto image = std::filesystem::path(*dir) / update->file_name;
  // Each return below calls this, so the folder goes after success and failure alike.
  const auto remove_dir = [&] { remove_tree(*dir, "[root-update] Failed to remove temp dir "); };
  if (auto d = download::download_update_file(image, *update); !d) {
    remove_dir();
    return std::unexpected(d.error());
  }
  log::info(TARGET, "[root-update] Downloaded and verified at {}", image.string());
  // Asked again because a download can take long, and the answer from the start of the cycle may
  // no longer hold.
  if (!session_allows_update()) {
    remove_dir();
    return zqp_common::fail("[root-update] Active session started during download, deferring update.");
  }
  auto installed = install(image.string(), update->version);
  // Comes before the result is tested, so a failed install does not leave the image behind.
  remove_dir();
  if (!installed) return std::unexpected(installed.error());
  return true;
}

}  // namespace libkelvoran::updater

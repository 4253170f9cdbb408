// The update scheduler on a virtual clock: the waits between cycles, the
// failure marker, the update lock, the sweep of leftover folders and the
// cycle's early exits. Files live in a temporary folder.
#include <chrono>
#include <deque>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "config/paths.h"
#include "config/settings.h"
#include "scheduler_sandbox.h"
#include "support/capture_log.h"
#include "support/temp_dir.h"
#include "updater/scheduler.h"

namespace {

using namespace libkelvoran::updater;
using namespace std::chrono_literals;
using Clock = std::chrono::system_clock;

// A wall clock that stands still except for the sleeps it records.
class VirtualClock {
 public:
  explicit VirtualClock(Clock::time_point start) : now_(start) {
    // Both lambdas hold this, so the object has to stay alive and in place while scheduler code
    // runs. Each test therefore keeps it as a local that outlives its scheduler calls.
    set_scheduler_clock(SchedulerClock{[this] { return now_; },
                                       [this](std::chrono::duration<double> d) {
                                         sleeps_.push_back(d.count());
                                         // A sleep returns at once and only moves now_ on: after a
                                         // 600 s wait the next reading is 600 s later. The cast is
                                         // needed because a duration counted in double does not
                                         // convert implicitly to the clock's integer ticks; it
                                         // drops what is smaller than one tick.
                                         now_ += std::chrono::duration_cast<Clock::duration>(d);
                                       }});
  }
  // Takes the hooks away before the this they hold goes out of scope.
  ~VirtualClock() { set_scheduler_clock(std::nullopt); }
  Clock::time_point now() const { return now_; }
  const std::vector<double>& sleeps() const { return sleeps_; }

 private:
  Clock::time_point now_;
  std::vector<double> sleeps_;
};

class Scheduler : public ::testing::Test {
 protected:
  void SetUp() override {
    const SchedulerPaths p = update_test::sandboxed_scheduler_paths(dir_.path());
    // The tests plant and inspect files through this copy, so it must name the same places the
    // scheduler is given in the next line.
    paths_ = p;
    set_scheduler_paths(p);
  }
  void TearDown() override {
    // Runs after the test body has ended, when steps set by a test may still refer to its dead
    // locals. Clearing paths and steps here keeps both, and the folder about to be deleted, out of
    // the next test.
    set_scheduler_paths(std::nullopt);
    set_scheduler_steps(std::nullopt);
  }
  // Dates a file in the virtual clock's time rather than the real one. A symbolic link is dated
  // itself, not its target. An ASSERT in here ends only this helper, but it still marks the test
  // as failed.
  static void set_mtime(const std::filesystem::path& path, Clock::time_point t) {
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
    // Splits the count into whole seconds and the rest: 100.5 s before 1'900'000'000 becomes
    // 1'899'999'899 s and 500'000'000 ns. Access and modification time get the same value.
    timespec times[2] = {{ns / 1'000'000'000, ns % 1'000'000'000}, {ns / 1'000'000'000, ns % 1'000'000'000}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
  }

  qexa_test::TempDir dir_;
  SchedulerPaths paths_;
};

TEST_F(Scheduler, WaitsFollowHowEachCycleEnded) {
  VirtualClock clock(Clock::now());
  // One answer per cycle. The first is false, so cycle 1 never reaches the check, and five session
  // answers go with four outcomes. The counts have to match, since front() must not be called on
  // an empty deque.
  std::deque<bool> sessions = {false, true, true, true, true};
  std::deque<Result<bool>> outcomes = {zqp_common::fail("boom"), true, false, false};
  // The steps are positional: session test, install, whole check. The install stays empty because
  // the scripted check takes the place of everything that would lead to it.
  set_scheduler_steps(SchedulerSteps{[&] {
                                       bool v = sessions.front();
                                       sessions.pop_front();
                                       return v;
                                     },
                                     {},
                                     [&] {
                                       auto v = outcomes.front();
                                       outcomes.pop_front();
                                       return v;
                                     }});
  qexa_test::CaptureLog log;
  run_cycles(5);
  // Cycle by cycle: busy session 600 s, failed check 1800 s, check returning true 1800 s, and a
  // day for each of the two that return false. No marker exists here, so no further wait shows up
  // in the list.
  EXPECT_EQ(clock.sleeps(), (std::vector<double>{600, 1800, 1800, 86400, 86400}));
  EXPECT_TRUE(log.contains("[root-update] Active session in progress, retrying in 10 min."));
  EXPECT_TRUE(log.contains("[root-update] Update check failed: boom"));
}

TEST_F(Scheduler, FailureMarkerTable) {
  struct Case {
    std::string name;
    // Counted back from the virtual start, so -50 s puts the marker 50 s after it.
    std::optional<std::chrono::duration<double>> age;  // none: no marker; negative: in the future
    std::vector<double> sleeps;
    std::string logged;
  };
  // The wait is what is left of 1800 s: at 100.5 s old, 1699.5 s remain, and the log cuts that to
  // 1699. A marker dated in the future waits 1800 s, not 1850. An age of exactly 1800 s already
  // counts as elapsed and sleeps not at all.
  const std::vector<Case> cases = {
      {"none", std::nullopt, {}, ""},
      {"100.5 s old", 100.5s, {1699.5}, "[root-update] Previous update failed; retrying in 1699 seconds."},
      {"in the future", -50s, {1800}, "[root-update] Previous update failed; retrying in 1800 seconds."},
      {"1800 s old", 1800s, {}, ""},
      {"a day old", 86400s, {}, ""},
  };
  for (const auto& c : cases) {
    const auto start = Clock::time_point(std::chrono::seconds(1'900'000'000));
    VirtualClock clock(start);
    if (c.age) {
      qexa_test::write_file(paths_.failure_marker, "");
      set_mtime(paths_.failure_marker, start - std::chrono::duration_cast<Clock::duration>(*c.age));
    }
    qexa_test::CaptureLog log;
    wait_out_failure_marker();
    // The sizes must agree before the loop below indexes both lists.
    ASSERT_EQ(clock.sleeps().size(), c.sleeps.size()) << c.name;
    // The wait passes through clock ticks and doubles, so it is compared with a tolerance.
    for (std::size_t i = 0; i < c.sleeps.size(); ++i) EXPECT_NEAR(clock.sleeps()[i], c.sleeps[i], 1e-6) << c.name;
    EXPECT_FALSE(std::filesystem::exists(paths_.failure_marker)) << c.name;
    if (!c.logged.empty()) { EXPECT_TRUE(log.contains(c.logged)) << c.name; }
    if (c.age && c.sleeps.empty()) { EXPECT_FALSE(log.contains("Previous update failed")) << c.name; }
    // This line is logged for each marker found, whether or not there was anything left to wait
    // for, and not when there was no marker.
    EXPECT_EQ(log.contains("[root-update] Previous update retry interval elapsed."), c.age.has_value()) << c.name;
    EXPECT_FALSE(log.contains("Failed to clear failure marker")) << c.name;
  }
}

TEST_F(Scheduler, UpdateLockRules) {
  {
    auto lock = acquire_update_lock();
    ASSERT_TRUE(lock) << lock.error().message;
    struct stat st{};
    ASSERT_EQ(::stat(paths_.lock.c_str(), &st), 0);
    // The mask keeps the set-id and sticky bits too, so the mode must be 0600 with none of them
    // set.
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    // flock conflicts between open descriptions, also in one process.
    auto second = acquire_update_lock();
    // The second attempt comes back with an error at once instead of waiting for the first holder,
    // which is still alive in this block.
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().message, "[root-update] another update is already running");
  }
  // The first lock was released at the end of the block above; this one is a temporary and is gone
  // after the statement, so it does not disturb the cases below.
  EXPECT_TRUE(acquire_update_lock()) << "closing the lock releases it";

  std::filesystem::remove(paths_.lock);
  qexa_test::write_file(dir_.path() / "target", "");
  // The target is an ordinary file that could be opened through the link. ELOOP therefore shows
  // that the link itself is refused rather than followed.
  std::filesystem::create_symlink(dir_.path() / "target", paths_.lock);
  auto linked = acquire_update_lock();
  ASSERT_FALSE(linked);
  EXPECT_EQ(linked.error().message, std::strerror(ELOOP));

  std::filesystem::remove(paths_.lock);
  std::filesystem::create_directory(paths_.lock);
  EXPECT_FALSE(acquire_update_lock());

  // The skip sits this late so that the cases above, which need no special rights, also run for
  // ordinary users.
  if (::geteuid() != 0) GTEST_SKIP() << "changing a file's owner needs root";
  std::filesystem::remove(paths_.lock);
  qexa_test::write_file(paths_.lock, "");
  // Still a regular file that root can open, so the refusal rests on the owner alone.
  ASSERT_EQ(::chown(paths_.lock.c_str(), 1, 1), 0);
  auto foreign = acquire_update_lock();
  ASSERT_FALSE(foreign);
  EXPECT_EQ(foreign.error().message, "[root-update] update lock is not a root-owned regular file");
}

TEST_F(Scheduler, SweepRemovesOnlyOldPrivateRootFolders) {
  if (::geteuid() != 0) GTEST_SKIP() << "the sweep removes root-owned folders only";
  const auto start = Clock::time_point(std::chrono::seconds(1'900'000'000));
  VirtualClock clock(start);
  struct Entry {
    std::string name;
    enum Kind { Dir, File, Link } kind;
    mode_t mode;
    uid_t owner;
    std::chrono::seconds age;
    bool removed;
  };
  // A folder goes only if it has one of the two known prefixes, is a real directory with mode
  // 0700, belongs to user 0 and is at least 1800 s old. The kept rows probe these rules one after
  // the other: 1800 s is removed while 1799 s stays, and a date in the future does not count as
  // old.
  const std::vector<Entry> entries = {
      {".kelvorandownload-old", Entry::Dir, 0700, 0, 1800s, true},
      {".kelvoranupdate-root-old", Entry::Dir, 0700, 0, 4000s, true},
      {".kelvorandownload-open", Entry::Dir, 0755, 0, 4000s, false},
      {".kelvorandownload-foreign", Entry::Dir, 0700, 1, 4000s, false},
      {".kelvorandownload-young", Entry::Dir, 0700, 0, 1799s, false},
      {".kelvorandownload-future", Entry::Dir, 0700, 0, -10s, false},
      {".kelvorandownload-file", Entry::File, 0700, 0, 4000s, false},
      {".kelvorandownload-link", Entry::Link, 0700, 0, 4000s, false},
      {".kelvoranmount-old", Entry::Dir, 0700, 0, 4000s, false},
      {"other-old", Entry::Dir, 0700, 0, 4000s, false},
  };
  const auto target = dir_.path() / "link-target";
  std::filesystem::create_directory(target);
  // Lies outside the swept folder and is reachable only through the link, so its loss would mean
  // that the sweep followed the link.
  qexa_test::write_file(target / "keep", "x");
  for (const auto& e : entries) {
    const auto p = paths_.tmp / e.name;
    if (e.kind == Entry::Dir) {
      std::filesystem::create_directory(p);
      qexa_test::write_file(p / "content", "x");
      ASSERT_EQ(::chmod(p.c_str(), e.mode), 0);
      ASSERT_EQ(::chown(p.c_str(), e.owner, 0), 0);
    } else if (e.kind == Entry::File) {
      qexa_test::write_file(p, "x");
      ASSERT_EQ(::chmod(p.c_str(), e.mode), 0);
    } else {
      std::filesystem::create_directory_symlink(target, p);
    }
    // Has to come last: creating "content" inside a folder sets the folder's modification time to
    // the real present, which would undo the age.
    set_mtime(p, start - e.age);
  }
  remove_stale_temp_dirs();
  for (const auto& e : entries) {
    // symlink_status looks at the link itself; a plain exists() would answer for its target.
    EXPECT_EQ(!std::filesystem::exists(std::filesystem::symlink_status(paths_.tmp / e.name)), e.removed) << e.name;
  }
  EXPECT_TRUE(std::filesystem::exists(target / "keep"));
}

TEST_F(Scheduler, PrivateDownloadDirectory) {
  auto dir = create_private_download_dir();
  ASSERT_TRUE(dir) << dir.error().message;
  EXPECT_TRUE(std::filesystem::path(*dir).filename().string().starts_with(".kelvorandownload-"));
  EXPECT_EQ(std::filesystem::path(*dir).parent_path(), paths_.tmp);
  struct stat st{};
  ASSERT_EQ(::stat(dir->c_str(), &st), 0);
  // Mode and name prefix are the ones the sweep looks for, so a download folder left behind can be
  // removed later.
  EXPECT_EQ(st.st_mode & 07777, 0700u);

  // Without the parent folder mktemp has to fail, and the checks below want its own error text
  // carried on in the message.
  std::filesystem::remove_all(paths_.tmp);
  auto failed = create_private_download_dir();
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().message.starts_with("[root-update] Failed to create private download directory: "));
  EXPECT_NE(failed.error().message.find("mktemp: failed to create directory"), std::string::npos) << failed.error().message;
}

// The option and the build decide before anything is fetched.
TEST_F(Scheduler, CycleSkipsWhenDisabledOrCustom) {
  qexa_test::TempHome home;
  struct Case {
    std::optional<std::string> option;
    std::string app;
    std::string logged;
  };
  const std::string disabled = "[root-update] Auto update is disabled, skipping.";
  const std::string custom = "[root-update] Custom client detected, skipping stock update.";
  // Only an exact "Y" gets past the option: no value, "y", "yes" and "N" all count as disabled.
  // The application name is compared by case as well, so "kelvoran" is taken for a custom client.
  const std::vector<Case> cases = {
      {std::nullopt, "Kelvoran", disabled}, {"y", "Kelvoran", disabled}, {"yes", "Kelvoran", disabled},
      {"N", "Kelvoran", disabled},          {"Y", "Qexa Remote Support", custom}, {"Y", "kelvoran", custom},
  };
  for (const auto& c : cases) {
    zqp_common::config::OVERRIDE_SETTINGS().write([&](auto& m) {
      // Erased each round so that the row without an option has none, whatever was set before.
      m.erase("allow-auto-update");
      if (c.option) m["allow-auto-update"] = *c.option;
    });
    zqp_common::config::APP_NAME().set(c.app);
    qexa_test::CaptureLog log;
    auto got = run_update_check();
    ASSERT_TRUE(got) << got.error().message;
    // Skipping is a success that holds false, not an error.
    EXPECT_FALSE(*got);
    EXPECT_TRUE(log.contains(c.logged)) << c.app;
  }
  // TearDown does not touch the application name, so it is put back here.
  zqp_common::config::APP_NAME().set(std::string(zqp_common::config::BUILTIN_APP_NAME));
}

}  // namespace

/*
 * Checks the log filter, the text layout of a line, the rotating file sink and the set-up that
 * joins them. Filter and layout tests feed made-up records straight in, and rotation tests write
 * records with chosen times, so day changes and file names do not depend on the real clock. The
 * set-up tests go through the global log functions: records logged before init_log() are buffered,
 * then pass the filter and reach the file. The sink and the TZ variable belong to the whole
 * process, so tests put them in place for their own duration.
 */
#include <algorithm>
#include <ctime>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "config/log_throttle.h"
#include "config/logging.h"
#include "config/paths.h"
#include "support/temp_dir.h"

namespace zqp_common::config {
namespace {

namespace fs = std::filesystem;
using log::Level;
using std::chrono::system_clock;
using namespace std::chrono_literals;

// Local time is fixed per test through TZ.
class ScopedTz {
 public:
  // The member sets TZ before the body runs, so tzset() already sees the new zone. The time
  // functions may go on using the old zone without that call.
  explicit ScopedTz(std::string tz) : env_("TZ", std::move(tz)) { tzset(); }
  ~ScopedTz() { tzset(); }

 private:
  qexa_test::ScopedEnv env_;
};

// 2026-03-04 12:06:07 UTC plus the given offset.
system_clock::time_point at(std::chrono::microseconds extra = 0us) {
  return system_clock::from_time_t(1772625967) + extra;
}

// getline drops the line ends, so the results compare directly with formatted lines; an empty file
// gives an empty list.
std::vector<std::string> lines_of(const fs::path& path) {
  std::vector<std::string> out;
  std::istringstream in(qexa_test::read_file(path));
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// A directory is listed in no fixed order, so the names are sorted. That also puts rotated files
// in order of time, with rCURRENT last because digits sort before letters.
std::vector<std::string> files_in(const fs::path& folder) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(folder)) out.push_back(e.path().filename().native());
  std::sort(out.begin(), out.end());
  return out;
}

// File and line are fixed, so the length of a written line depends on the level and the message
// alone, which the size tests rely on.
log::Record record(Level level, std::string_view target, std::string_view message,
                   system_clock::time_point time = {}) {
  return log::Record{level, target, message, "src/x.cpp", 7, time};
}

// A bare word is a level if it names one, in any case, and otherwise a target at Trace. Blanks
// around the parts and empty parts are ignored, a later entry for the same target replaces the
// earlier one, and one wrong part makes the whole text invalid. The result runs from the longest
// target to the shortest, with the general level last, so the first match is the most specific.
// Text after a single slash is a pattern for the message.
TEST(LogFilter, Grammar) {
  using D = std::vector<LogDirective>;
  struct Case {
    std::string filter_text;
    std::optional<D> directives;  // nullopt: invalid
    bool text_filter = false;
  };
  const Case cases[] = {
      {"info", D{{"", LevelFilter::Info}}},
      {" INFO , zqp_common::config = Trace ,,", D{{"zqp_common::config", LevelFilter::Trace}, {"", LevelFilter::Info}}},
      {"zqp_common", D{{"zqp_common", LevelFilter::Trace}}},
      {"a=warn,abc=error,ab=off,debug", D{{"abc", LevelFilter::Error}, {"ab", LevelFilter::Off}, {"a", LevelFilter::Warn},
                                          {"", LevelFilter::Debug}}},
      {"a=info,warn,a=debug,error", D{{"a", LevelFilter::Debug}, {"", LevelFilter::Error}}},
      {"info/conn.*ok", D{{"", LevelFilter::Info}}, true},
      {"/^x", D{}, true},
      {"", D{}},
      {"info,x=bogus", std::nullopt},
      {"info/a/b", std::nullopt},
      {"a==info", std::nullopt},
      {"a=b=c", std::nullopt},
      {"my module=info", std::nullopt},
      {"my module", std::nullopt},
      {"=info", std::nullopt},
      {"a=", std::nullopt},
      {"x=inf o", std::nullopt},
      {"info/(unclosed", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.filter_text);
    const auto filter = LogFilter::parse(c.filter_text);
    ASSERT_EQ(filter.has_value(), c.directives.has_value());
    // Invalid texts end here; there are no directives to look at.
    if (!filter) continue;
    EXPECT_EQ(filter->directives(), *c.directives);
    EXPECT_EQ(filter->has_text_filter(), c.text_filter);
  }
}

// The longest matching target decides, even when a shorter one would allow more: with
// zqp_common::proxy=off an error from there is dropped although info is the general level. A
// target that no directive covers is not written at all. Targets match from their start, so
// zqp_common::webrtc is not held to the rules for webrtc.
TEST(LogFilter, Decisions) {
  struct Case {
    std::string_view filter_text;  // "" stands for the default filter here
    Level level;
    std::string_view target;
    std::string_view message;
    bool written;
  };
  const Case cases[] = {
      {"", Level::Debug, "zqp_common::config", "m", true},
      {"", Level::Debug, "libkelvoran::ipc", "m", true},
      {"", Level::Trace, "zqp_common::config", "m", false},
      {"", Level::Info, "tls", "m", false},
      {"", Level::Warn, "tls", "m", true},
      {"", Level::Warn, "webrtc::sctp::association", "m", true},
      {"", Level::Warn, "webrtc::ice::agent_internal", "m", false},
      {"", Level::Error, "webrtc::peer_connection", "m", true},
      {"", Level::Debug, "zqp_common::webrtc", "m", true},
      {"zqp_common=warn,zqp_common::config=trace", Level::Trace, "zqp_common::config", "m", true},
      {"zqp_common=warn,zqp_common::config=trace", Level::Trace, "zqp_common::config::permanent_password", "m", true},
      {"zqp_common=warn,zqp_common::config=trace", Level::Info, "zqp_common::proxy", "m", false},
      {"zqp_common=warn,zqp_common::config=trace", Level::Warn, "zqp_common::proxy", "m", true},
      {"zqp_common=warn,zqp_common::config=trace", Level::Error, "libkelvoran::ipc", "m", false},
      {"info,zqp_common::proxy=off", Level::Error, "zqp_common::proxy", "m", false},
      {"info,zqp_common::proxy=off", Level::Info, "zqp_common::config", "m", true},
      {"info/conn.*ok", Level::Info, "a", "the connection is ok now", true},
      {"info/conn.*ok", Level::Info, "a", "the connection failed", false},
      {"info/conn.*ok", Level::Debug, "a", "conn ok", false},
      {"zqp_common", Level::Trace, "zqp_common::config", "m", true},
      {"zqp_common", Level::Error, "libkelvoran::common", "m", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("{} / {} {} {}", c.filter_text, log::level_name(c.level), c.target, c.message));
    const LogFilter filter = c.filter_text.empty() ? LogFilter::default_filter() : *LogFilter::parse(c.filter_text);
    const auto r = record(c.level, c.target, c.message);
    EXPECT_EQ(filter.allows(r), c.written);
    // enabled() sees no message, so with a pattern it cannot know the final answer: "the
    // connection failed" passes the level and is turned down only by allows().
    if (!filter.has_text_filter()) {
      EXPECT_EQ(filter.enabled(c.level, c.target), c.written);
    }
  }
}

// One bad part discards the whole setting and not just that part. With
// INFO,zqp_common::config=notalevel the debug line is written, as under the default filter,
// whereas a plain info would hold it back. An empty variable counts as unset.
TEST(LogFilter, FromEnvironmentFallsBackToDefaultWhenInvalid) {
  struct Case {
    std::optional<std::string> value;
    bool debug_written;  // debug line of zqp_common::config
    bool info_written;
  };
  const Case cases[] = {
      {std::nullopt, true, true},
      {"", true, true},
      {"info", false, true},
      {"INFO,zqp_common::config=notalevel", true, true},
      {"info/a/b", true, true},
      {"error", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value.value_or("<unset>"));
    qexa_test::ScopedEnv env(std::string(LOG_FILTER_ENV), c.value);
    const LogFilter filter = filter_from_env();
    EXPECT_EQ(filter.enabled(Level::Debug, "zqp_common::config"), c.debug_written);
    EXPECT_EQ(filter.enabled(Level::Info, "zqp_common::config"), c.info_written);
  }
}

// The sign in a POSIX TZ value is the reverse of the printed offset: QXT-05:30 lies east of UTC,
// so 12:06:07 becomes 17:36:07 +05:30. One microsecond before a full second has to show the
// previous second with .999999. A record without a file gets a placeholder name.
TEST(LogLine, ExactLayout) {
  struct Case {
    std::string tz;
    log::Record record;
    std::string line;
  };
  const Case cases[] = {
      {"QXT-05:30", log::Record{Level::Warn, "t", "hello world", "src/a.cpp", 17, at(42us)},
       "[2026-03-04 17:36:07.000042 +05:30] WARN [src/a.cpp:17] hello world"},
      {"QXT+03", log::Record{Level::Error, "t", "x", "lib/b.cpp", 1, at(999999us)},
       "[2026-03-04 09:06:07.999999 -03:00] ERROR [lib/b.cpp:1] x"},
      {"UTC0", log::Record{Level::Trace, "t", "no site", {}, 0, at(-1us)},
       "[2026-03-04 12:06:06.999999 +00:00] TRACE [<unnamed>:0] no site"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tz);
    ScopedTz tz(c.tz);
    EXPECT_EQ(format_log_line(c.record), c.line);
  }
}

// Records carry the place of the log call, relative to the project root.
TEST(LogLine, RecordsTheCallSite) {
  // Copies the file name out of each record, so the checks do not depend on how long a record
  // lives.
  struct Keep final : log::Sink {
    std::vector<std::pair<std::string, uint32_t>> sites;
    bool enabled(Level, std::string_view) const override { return true; }
    void write(const log::Record& r) override { sites.emplace_back(std::string(r.file), r.line); }
  };
  auto keep = std::make_shared<Keep>();
  log::set_sink(keep);
  // Tied to the layout below: the first call must stay on the very next line and the throttled one
  // two lines after it. The first event of a throttle is reported at once, so each call leaves one
  // record.
  const uint32_t line = __LINE__ + 1;
  log::info("zqp_common::config", "value {}", 5);
  LogThrottle throttle(1s);
  log_throttled(throttle, Level::Warn, "zqp_common::config", "failed {}", 1);
  log::set_sink(nullptr);
  ASSERT_EQ(keep->sites.size(), 2u);
  EXPECT_EQ(keep->sites[0], std::pair(std::string("tests/zqp_common/logging_test.cpp"), line));
  EXPECT_EQ(keep->sites[1], std::pair(std::string("tests/zqp_common/logging_test.cpp"), line + 2));  // the caller's site
}

// UTC is fixed because rotated files are named by local time, and the expected names would
// otherwise shift with the machine's zone.
struct Rotation : ::testing::Test {
  ScopedTz tz{"UTC0"};
  qexa_test::TempDir dir;

  // Small sizes force a rotation after one or two lines. The folder is not made beforehand, so
  // opening the sink has to create it.
  std::shared_ptr<FileLogSink> open(uint64_t max_size, size_t keep = LOG_FILES_KEPT) {
    FileLogOptions options;
    options.folder = dir.path() / "logs";
    options.base_name = "service";
    options.max_file_size = max_size;
    options.keep_rotated = keep;
    auto sink = FileLogSink::open(std::move(options));
    EXPECT_TRUE(sink.has_value());
    return *sink;
  }
  fs::path folder() const { return dir.path() / "logs"; }
};

// Under any umask the log folder is the owner's alone and so are the files,
// the current one and the rotated ones.
TEST_F(Rotation, FolderAndFilesArePrivateUnderAnOpenUmask) {
  // With no mask, the modes passed at creation take effect unchanged, so a mode that is too wide
  // cannot hide behind the umask of the test run.
  const mode_t old_mask = umask(0);
  auto sink = open(100);
  // With lines of 62 bytes and a limit of 100, a second line never fits, so each write after the
  // first rotates. Both kinds of file are there to check.
  for (int i = 0; i < 4; ++i) sink->write(record(Level::Info, "a", fmt::format("line {}", i), at(std::chrono::seconds(i))));
  sink->close();
  // Put back before the first assertion, since a failing ASSERT leaves the test and would keep the
  // open mask for the rest of the process.
  umask(old_mask);
  struct stat st{};
  ASSERT_EQ(::stat(folder().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  const auto names = files_in(folder());
  ASSERT_GE(names.size(), 2u);
  for (const auto& name : names) {
    ASSERT_EQ(::stat((folder() / name).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u) << name;
  }
}

TEST_F(Rotation, SizeLimitStartsNewFilesAndLosesNothing) {
  auto sink = open(150);
  std::vector<std::string> written;
  for (int i = 0; i < 7; ++i) {
    const std::string message = fmt::format("line {}", i);
    // Two seconds apart until the last three, which share one second.
    const auto t = at(std::chrono::seconds(i < 4 ? 2 * i : 8));
    sink->write(record(Level::Info, "a", message, t));
    written.push_back(format_log_line(record(Level::Info, "a", message, t)));
  }
  sink->close();
  // Each line is 62 bytes: two fit under 150, the third starts a new file.
  EXPECT_EQ(files_in(folder()), (std::vector<std::string>{
                                    "service_r2026-03-04_12-06-11.log",
                                    "service_r2026-03-04_12-06-15.log",
                                    "service_r2026-03-04_12-06-15_1.log",
                                    "service_rCURRENT.log",
                                }));
  // Sorted names follow the order of writing, so joining the files must give back the lines with
  // none lost, doubled or moved.
  std::vector<std::string> all;
  for (const auto& name : files_in(folder())) {
    const auto lines = lines_of(folder() / name);
    EXPECT_LE(qexa_test::read_file(folder() / name).size(), 150u) << name;
    all.insert(all.end(), lines.begin(), lines.end());
  }
  EXPECT_EQ(all, written);
}

TEST_F(Rotation, NewDayStartsNewFileAndRestartAppends) {
  const auto evening = at(11h + 53min + 52s);  // 23:59:59
  {
    auto sink = open(LOG_FILE_MAX_SIZE);
    sink->write(record(Level::Info, "a", "before midnight", evening));
  }
  // The records carry invented times, but the file was changed by the real clock. Setting its time
  // to that evening makes it look last written on the same day when the sink opens it again.
  fs::last_write_time(folder() / "service_rCURRENT.log", std::chrono::file_clock::from_sys(evening));
  {
    auto sink = open(LOG_FILE_MAX_SIZE);  // a restart on the same day appends
    sink->write(record(Level::Info, "a", "still today", evening));
    // Two seconds past 23:59:59 is 00:00:01 on the next day. The size limit is far off, so the
    // change of date alone causes the rotation, and the old file is named after the new day.
    sink->write(record(Level::Info, "a", "after midnight", evening + 2s));
  }
  EXPECT_EQ(files_in(folder()),
            (std::vector<std::string>{"service_r2026-03-05_00-00-01.log", "service_rCURRENT.log"}));
  const auto old_lines = lines_of(folder() / "service_r2026-03-05_00-00-01.log");
  ASSERT_EQ(old_lines.size(), 2u);
  EXPECT_TRUE(old_lines[1].ends_with("still today"));
  const auto new_lines = lines_of(folder() / "service_rCURRENT.log");
  ASSERT_EQ(new_lines.size(), 1u);
  EXPECT_TRUE(new_lines[0].ends_with("after midnight"));
}

// Fills the folder with 95 stamped files, one per hour from 2025-01-01 on, so the index gives the
// age. Files with another base name or without a valid stamp must be neither counted nor deleted.
TEST_F(Rotation, KeepsTheNewestRotatedFiles) {
  fs::create_directories(folder());
  std::vector<std::string> old_names;
  for (int i = 0; i < 95; ++i) {
    old_names.push_back(fmt::format("service_r2025-01-{:02}_{:02}-00-00.log", 1 + i / 24, i % 24));
    qexa_test::write_file(folder() / old_names.back(), "old\n");
  }
  const std::vector<std::string> others = {"other_r2020-01-01_00-00-00.log", "service_rnotastamp.log", "notes.txt"};
  for (const auto& name : others) qexa_test::write_file(folder() / name, "keep\n");

  auto sink = open(100);
  sink->write(record(Level::Info, "a", "first", at()));
  sink->write(record(Level::Info, "a", "second", at(1s)));  // rotates
  sink->close();

  const auto names = files_in(folder());
  for (const auto& name : others) EXPECT_NE(std::find(names.begin(), names.end(), name), names.end()) << name;
  EXPECT_NE(std::find(names.begin(), names.end(), "service_r2026-03-04_12-06-08.log"), names.end());
  // 95 old + 1 new rotated: the 6 oldest go.
  for (int i = 0; i < 95; ++i)
    EXPECT_EQ(std::find(names.begin(), names.end(), old_names[i]) != names.end(), i >= 6) << old_names[i];
  // The total is the kept rotated files, the three foreign ones and the current file. With 96
  // rotated files and 6 removed, 90 are kept.
  EXPECT_EQ(names.size(), LOG_FILES_KEPT + others.size() + 1);
}

TEST(InitLog, WritesEarlyAndLaterRecordsThroughTheFilter) {
  qexa_test::TempHome home;
  // Unset for this test, so a filter in the caller's environment cannot change which lines are
  // expected.
  qexa_test::ScopedEnv env(std::string(LOG_FILTER_ENV), std::nullopt);
  log::debug("libkelvoran::common", "early debug");
  log::trace("libkelvoran::common", "early trace");
  log::info("tls", "early tls info");

  // Writing is not asynchronous here, so the lines can be read from the file without a flush. A
  // plain name becomes a folder below log_dir().
  auto handle = init_log(false, "service");
  ASSERT_TRUE(handle.has_value());
  const fs::path file = fs::path(log_dir()) / "service" / (program_base_name() + "_rCURRENT.log");
  EXPECT_EQ(handle->sink().current_path(), file);

  log::debug("zqp_common::config", "own debug");
  log::info("tls", "tls info");
  log::warn("tls", "tls warning");
  // A second set-up is refused while the first is active, and the records logged before it still
  // go to the first file.
  EXPECT_FALSE(init_log(false, "other").has_value());

  std::vector<std::string> messages;
  // Cuts each line after its last "] ", which leaves the bare message as long as the message does
  // not contain that text itself.
  for (const auto& line : lines_of(file)) messages.push_back(line.substr(line.rfind("] ") + 2));
  EXPECT_EQ(messages, (std::vector<std::string>{"early debug", "own debug", "tls warning"}));
  EXPECT_NE(lines_of(file)[1].find(" DEBUG [tests/zqp_common/logging_test.cpp:"), std::string::npos);
}

// The buffer keeps the oldest records and drops the newest: of EARLY_RECORD_LIMIT + 5 records the
// last five are lost. One further line reports their number, which accounts for the + 1 in the
// line count.
TEST(InitLog, EarlyBufferIsBounded) {
  qexa_test::TempHome home;
  for (size_t i = 0; i < log::EARLY_RECORD_LIMIT + 5; ++i) log::debug("libkelvoran::common", "early {}", i);
  auto handle = init_log(false, "service");
  ASSERT_TRUE(handle.has_value());
  const auto lines = lines_of(handle->sink().current_path());
  ASSERT_EQ(lines.size(), log::EARLY_RECORD_LIMIT + 1);
  EXPECT_TRUE(lines[log::EARLY_RECORD_LIMIT - 1].ends_with(fmt::format("early {}", log::EARLY_RECORD_LIMIT - 1)));
  EXPECT_TRUE(lines.back().ends_with("] 5 log records from before the logging set-up were dropped"));
}

TEST(InitLog, AsynchronousWritingKeepsEveryLine) {
  qexa_test::TempHome home;
  // An absolute path is used as the log folder as it stands and is not placed below log_dir().
  auto handle = init_log(true, (home.path() / "elsewhere").native());
  ASSERT_TRUE(handle.has_value());
  EXPECT_EQ(handle->sink().current_path().parent_path(), home.path() / "elsewhere");
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([t] {
      for (int i = 0; i < 500; ++i) log::info("libkelvoran::ipc", "thread {} line {}", t, i);
    });
  for (auto& t : threads) t.join();
  // After the join nothing more is added, but lines may still be waiting to be written. Only after
  // the flush can the file be counted on to hold 4 x 500 = 2000 lines.
  handle->sink().flush();
  EXPECT_EQ(lines_of(handle->sink().current_path()).size(), 2000u);
}

TEST(InitLog, FolderThatCannotBeCreatedLeavesLoggingOff) {
  qexa_test::TempDir dir;
  qexa_test::write_file(dir.path() / "file", "x");
  // HOME names a plain file, so no folder can be created below it. The second call has to fail
  // just as cleanly as the first.
  qexa_test::ScopedEnv home("HOME", (dir.path() / "file").native());
  EXPECT_FALSE(init_log(false, "service").has_value());
  EXPECT_FALSE(init_log(false, "service").has_value());
}

}  // namespace
}  // namespace zqp_common::config

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "config/log_throttle.h"
#include "support/capture_log.h"

namespace zqp_common::config {
namespace {

using namespace std::chrono_literals;

std::chrono::nanoseconds fake_now{0};
std::chrono::nanoseconds fake_clock() { return fake_now; }

struct Event {
  std::chrono::nanoseconds at;
  bool report;
  uint64_t count;
};

void expect_events(std::chrono::nanoseconds period, std::initializer_list<Event> events) {
  LogThrottle throttle(period, &fake_clock);
  for (const auto& e : events) {
    fake_now = e.at;
    const auto t = throttle.tick();
    EXPECT_EQ(t.report, e.report) << "at " << e.at.count();
    if (e.report) {
      EXPECT_EQ(t.count, e.count) << "at " << e.at.count();
    }
  }
}

TEST(LogThrottle, Periods) {
  // First event at once; 10 s and 20 s held back; 31 s reports all three.
  expect_events(30s, {{0s, true, 1}, {10s, false, 0}, {20s, false, 0}, {31s, true, 3}});
  // Exactly one period later is reported.
  expect_events(30s, {{5s, true, 1}, {35s, true, 1}});
  // After a report the count starts again.
  expect_events(30s, {{0s, true, 1}, {40s, true, 1}, {41s, false, 0}, {80s, true, 2}});
  // A clock reading before the last report counts as no time elapsed.
  expect_events(30s, {{100s, true, 1}, {50s, false, 0}, {129s, false, 0}, {130s, true, 3}});
}

TEST(LogThrottle, SiteWritesSuffixOnlyForSeveralEvents) {
  qexa_test::CaptureLog log;
  LogThrottle throttle(5s, &fake_clock);
  for (auto at : {0s, 1s, 2s, 6s, 20s}) {
    fake_now = at;
    log_throttled(throttle, log::Level::Warn, "zqp_common::config", "store failed: {}", "disk full");
  }
  EXPECT_EQ(log.messages(),
            (std::vector<std::string>{"store failed: disk full", "store failed: disk full (x3)", "store failed: disk full"}));
  EXPECT_EQ(log.lines()[0].target, "zqp_common::config");
}

// A throttled line keeps its caller's place, as every other log line does.
TEST(LogThrottle, SiteKeepsTheCallersFileAndLine) {
  struct Places : log::Sink {
    bool enabled(log::Level, std::string_view) const override { return true; }
    void write(const log::Record& r) override { seen.emplace_back(std::string(r.file), r.line); }
    std::vector<std::pair<std::string, uint32_t>> seen;
  };
  auto sink = std::make_shared<Places>();
  log::set_sink(sink);
  LogThrottle throttle(5s, &fake_clock);
  fake_now = 0s;
  const uint32_t line = __LINE__ + 1;
  log_throttled(throttle, log::Level::Warn, "zqp_common::config", "store failed: {}", "disk full");
  log::set_sink(nullptr);
  ASSERT_EQ(sink->seen.size(), 1u);
  EXPECT_TRUE(sink->seen[0].first.ends_with("log_throttle_test.cpp")) << sink->seen[0].first;
  EXPECT_EQ(sink->seen[0].second, line);
}

TEST(LogThrottle, InstancesAreConstantInitialised) {
  static constinit LogThrottle site(30s);
  EXPECT_EQ(site.period(), 30s);
  EXPECT_TRUE(site.tick().report);
  EXPECT_FALSE(site.tick().report);
}

}  // namespace
}  // namespace zqp_common::config

// The native privacy mode over the display and event stand-ins: blackout and
// restore, the input blocker, display changes, the blackout monitor on
// virtual time, the deferred shutdown, and turning on from a worker thread.
#include <algorithm>
#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "core_foundation.h"
#include "core_graphics_displays.h"
#include "core_graphics_events.h"
#include "foundation.h"
#include "main_queue.h"
#include "privacy_mode_macos.h"

namespace {

namespace cg = macos_shims::cg;
namespace md = macos_shims::displays;
using namespace std::chrono_literals;

size_t count_lines(const std::string& line) {
  const auto lines = macos_shims::system_log::lines();
  return static_cast<size_t>(std::ranges::count(lines, line));
}

class NativePrivacy : public ::testing::Test {
 protected:
  void SetUp() override {
    macos_shims::clock::use_virtual();
    md::reset();
    macos_shims::system_log::clear();
    live_ = macos_shims::cf::live_objects();
  }
  void TearDown() override {
    EXPECT_TRUE(MacSetPrivacyMode(false));
    macos_shims::main_queue_run_pending();
    EXPECT_EQ(macos_shims::cf::live_objects(), live_) << "stand-in objects leaked";
  }
  static void online(CGDirectDisplayID id, std::string uuid, uint32_t capacity = 256) {
    md::add_display({id, std::move(uuid), capacity}, false);
  }
  // A key press from the keyboard itself (field 45 is the HID state).
  static void press_hardware_key() {
    CGEventSourceRef source = CGEventSourceCreate(kCGEventSourceStateHIDSystemState);
    CGEventRef e = CGEventCreateKeyboardEvent(source, 0, true);
    cg::inject_hardware_event(e);
    CFRelease(e);
    CFRelease(source);
    macos_shims::main_queue_run_pending();
  }
  static bool blocking() {
    const auto taps = cg::taps();
    return taps.size() == 1 && taps[0].location == kCGHIDEventTap && taps[0].mask == 0x0E400CFE && taps[0].enabled &&
           taps[0].in_main_run_loop;
  }
  static std::vector<md::Gamma> tables_set_for(CGDirectDisplayID id) {
    std::vector<md::Gamma> out;
    for (const auto& s : md::gamma_sets()) {
      if (s.id == id) out.push_back(s.gamma);
    }
    return out;
  }
  long live_ = 0;
};

md::Gamma constant(uint32_t n, float v) {
  return {std::vector<float>(n, v), std::vector<float>(n, v), std::vector<float>(n, v)};
}

void set_table(CGDirectDisplayID id, const md::Gamma& g) {
  ASSERT_EQ(CGSetDisplayTransferByTable(id, static_cast<uint32_t>(g.red.size()), g.red.data(), g.green.data(),
                                        g.blue.data()),
            kCGErrorSuccess);
}

TEST_F(NativePrivacy, BlacksOutEveryDisplayOnceAndRestoresOnOff) {
  online(1, "UUID-A", 256);
  online(2, "UUID-B", 1024);
  set_table(1, constant(256, 0.5f));
  ASSERT_TRUE(MacSetPrivacyMode(true));
  EXPECT_TRUE(MacPrivacyModeIsActive());
  EXPECT_TRUE(md::blacked_out(1));
  EXPECT_TRUE(md::blacked_out(2));
  EXPECT_TRUE(blocking());
  EXPECT_EQ(md::reconfiguration_callbacks(), 1u);
  EXPECT_TRUE(MacSetPrivacyMode(true));
  EXPECT_EQ(md::gamma_sets().size(), 3u) << "the second turn-on changes nothing";

  ASSERT_TRUE(MacSetPrivacyMode(false));
  EXPECT_FALSE(MacPrivacyModeIsActive());
  // The saved tables go back first, then the system's own.
  const auto sets = tables_set_for(1);
  ASSERT_EQ(sets.size(), 3u);
  EXPECT_EQ(sets[2], constant(256, 0.5f));
  EXPECT_EQ(tables_set_for(2).back(), md::identity(1024));
  EXPECT_EQ(md::colorsync_restores(), 1);
  EXPECT_TRUE(cg::taps().empty());
  EXPECT_EQ(md::reconfiguration_callbacks(), 0u);
  EXPECT_TRUE(MacSetPrivacyMode(false));
  EXPECT_EQ(md::colorsync_restores(), 1);
}

TEST_F(NativePrivacy, ZeroCapacityDisplayIsLeftVisibleAndNotCounted) {
  online(1, "UUID-Z", 0);
  online(2, "UUID-B");
  ASSERT_TRUE(MacSetPrivacyMode(true));
  EXPECT_EQ(count_lines("MacSetPrivacyMode: Display 1 (UUID: UUID-Z) has zero gamma table capacity, not supported"), 1u);
  EXPECT_TRUE(md::blacked_out(2));
  for (const auto& line : macos_shims::system_log::lines()) EXPECT_EQ(line.find("Failed"), std::string::npos) << line;
}

TEST_F(NativePrivacy, NoDisplayStillBlocksInput) {
  ASSERT_TRUE(MacSetPrivacyMode(true));
  EXPECT_TRUE(blocking());
}

TEST_F(NativePrivacy, FailedOnlyBlackoutRestoresAndFallsBackOnlyWhenTheRestoreFails) {
  struct Case {
    int failing_sets;  // the blackout's, then the restore's
    bool fallback;
  } cases[] = {{1, false}, {2, true}};
  for (const auto& c : cases) {
    md::reset();
    macos_shims::system_log::clear();
    online(1, "UUID-A");
    set_table(1, constant(256, 0.25f));
    md::set_failing(md::Call::SetTransfer, 1, c.failing_sets);
    EXPECT_FALSE(MacSetPrivacyMode(true));
    EXPECT_FALSE(MacPrivacyModeIsActive());
    EXPECT_EQ(count_lines("MacSetPrivacyMode: Failed to blackout display (ID: 1, UUID: UUID-A, error: 1000)"), 1u);
    EXPECT_EQ(count_lines("MacSetPrivacyMode: Failed to blackout all displays (0/1 succeeded)"), 1u);
    const std::string fallback =
        "Some displays failed to restore gamma during cleanup, using CGDisplayRestoreColorSyncSettings as fallback";
    EXPECT_EQ(count_lines(fallback), c.fallback ? 1u : 0u);
    EXPECT_EQ(count_lines("Failed to restore gamma for display (ID: 1, UUID: UUID-A, error: 1000)"), c.fallback ? 1u : 0u);
    EXPECT_EQ(md::colorsync_restores(), c.fallback ? 1 : 0);
    EXPECT_EQ(md::gamma(1), c.fallback ? md::identity(256) : constant(256, 0.25f));
    EXPECT_TRUE(cg::taps().empty());
    EXPECT_EQ(md::reconfiguration_callbacks(), 0u);
  }
}

TEST_F(NativePrivacy, TurnOnFailsWithoutATapOrADisplayUuid) {
  cg::set_failing(cg::Call::TapCreate, true);
  online(1, "UUID-A");
  EXPECT_FALSE(MacSetPrivacyMode(true));
  EXPECT_EQ(count_lines("MacSetPrivacyMode: Failed to create CGEventTap; input blocking not enabled."), 1u);
  EXPECT_TRUE(md::gamma_sets().empty());
  EXPECT_EQ(md::reconfiguration_callbacks(), 0u);
  cg::set_failing(cg::Call::TapCreate, false);

  online(2, "");
  EXPECT_FALSE(MacSetPrivacyMode(true));
  EXPECT_EQ(count_lines("MacSetPrivacyMode: Failed to get UUID for display 2, privacy mode requires all displays"), 1u);
  EXPECT_EQ(md::gamma(1), md::identity(256)) << "the first display was restored";
  EXPECT_TRUE(cg::taps().empty());
  EXPECT_EQ(md::reconfiguration_callbacks(), 0u);
  EXPECT_FALSE(MacPrivacyModeIsActive());
}

TEST_F(NativePrivacy, DropsHardwareInputAndPassesMarkedAndSessionEvents) {
  ASSERT_TRUE(MacSetPrivacyMode(true));
  press_hardware_key();
  ASSERT_EQ(cg::dropped().size(), 1u);
  EXPECT_TRUE(cg::dropped()[0].hardware);

  CGEventSourceRef hid = CGEventSourceCreate(kCGEventSourceStateHIDSystemState);
  CGEventRef marked = CGEventCreateKeyboardEvent(hid, 0, false);
  CGEventSetIntegerValueField(marked, kCGEventSourceUserData, 100);
  CGEventPost(kCGHIDEventTap, marked);
  CGEventRef session = CGEventCreateMouseEvent(nullptr, kCGEventMouseMoved, {5, 5}, 0);
  CGEventPost(kCGHIDEventTap, session);
  CGEventRef flags = CGEventCreateKeyboardEvent(hid, 56, true);
  CGEventSetIntegerValueField(flags, kCGEventSourceStateID, kCGEventSourceStateHIDSystemState);
  CFRelease(marked);
  CFRelease(session);
  CFRelease(flags);
  CFRelease(hid);
  macos_shims::main_queue_run_pending();
  ASSERT_EQ(cg::delivered().size(), 2u);
  EXPECT_EQ(cg::delivered()[0].field(kCGEventSourceUserData), 100);
  EXPECT_EQ(cg::delivered()[1].type, kCGEventMouseMoved);
  EXPECT_EQ(cg::dropped().size(), 1u);

  ASSERT_TRUE(MacSetPrivacyMode(false));
  press_hardware_key();
  EXPECT_EQ(cg::dropped().size(), 1u) << "nothing is blocked once off";
}

TEST_F(NativePrivacy, TapDisabledBySystemIsEnabledAgain) {
  struct Case {
    CGEventType reason;
    std::string line;
  } cases[] = {{kCGEventTapDisabledByTimeout, "EventTap was disabled by timeout, re-enabling"},
               {kCGEventTapDisabledByUserInput, "EventTap was disabled by user input, re-enabling"}};
  ASSERT_TRUE(MacSetPrivacyMode(true));
  for (const auto& c : cases) {
    cg::clear_logs();
    cg::disable_tap(cg::taps().at(0).tap, c.reason);
    macos_shims::main_queue_run_pending();
    EXPECT_EQ(count_lines(c.line), 1u);
    EXPECT_TRUE(blocking());
    press_hardware_key();
    EXPECT_EQ(cg::dropped().size(), 1u) << c.line;
  }
}

TEST_F(NativePrivacy, MonitorTicksFor5SecondsFromItsLatestStart) {
  online(1, "UUID-A");
  ASSERT_TRUE(MacSetPrivacyMode(true));
  md::change_mode(1);  // at T
  macos_shims::main_queue_run_pending();
  EXPECT_EQ(count_lines("Display 1 mode changed during privacy mode, reapplying blackout"), 1u);
  EXPECT_EQ(count_lines("Starting blackout monitor: after display mode change"), 1u);
  macos_shims::main_queue_advance(3s);
  md::change_mode(1);  // at T + 3 s: only moves the start
  macos_shims::main_queue_run_pending();
  EXPECT_EQ(macos_shims::main_queue_size(), 1u) << "one tick waits";

  // The system puts its gamma back; the next tick (within 200 ms) blacks out again.
  macos_shims::main_queue_advance(4'650ms);  // T + 7.65 s
  md::system_restores_gamma(1);
  macos_shims::main_queue_advance(150ms);  // T + 7.8 s
  EXPECT_TRUE(md::blacked_out(1));
  EXPECT_EQ(count_lines("Gamma was restored by system, reapplying blackout"), 1u);
  EXPECT_EQ(count_lines("Blackout monitoring period ended"), 0u);
  macos_shims::main_queue_advance(199ms);
  EXPECT_EQ(count_lines("Blackout monitoring period ended"), 0u);
  macos_shims::main_queue_advance(1ms);  // T + 8 s
  EXPECT_EQ(count_lines("Blackout monitoring period ended"), 1u);
  EXPECT_EQ(macos_shims::main_queue_size(), 0u);

  // With the watch over, a restored gamma stays until the next change.
  md::system_restores_gamma(1);
  macos_shims::main_queue_advance(1s);
  EXPECT_FALSE(md::blacked_out(1));
  md::remove_display(7);  // a removal starts a new watch
  macos_shims::main_queue_advance(200ms);
  EXPECT_EQ(count_lines("Starting blackout monitor: after display removal"), 1u);
  EXPECT_TRUE(md::blacked_out(1));
}

TEST_F(NativePrivacy, NewDisplayIsBlackedOutAndARemovedOneSkippedOnRestore) {
  online(1, "UUID-A");
  ASSERT_TRUE(MacSetPrivacyMode(true));
  md::add_display({2, "UUID-B", 512});
  macos_shims::main_queue_run_pending();
  EXPECT_EQ(count_lines("Display 2 added during privacy mode, applying blackout"), 1u);
  EXPECT_EQ(count_lines("Starting blackout monitor: after new display added"), 1u);
  EXPECT_TRUE(md::blacked_out(2));
  md::remove_display(2);
  macos_shims::main_queue_run_pending();
  EXPECT_EQ(count_lines("Display 2 removed during privacy mode"), 1u);
  EXPECT_TRUE(MacSetPrivacyMode(false));
  EXPECT_EQ(count_lines("Display with UUID UUID-B no longer online, skipping gamma restore"), 1u);
}

TEST_F(NativePrivacy, TwoFailingDisplayAddsShutDownOnce) {
  online(1, "UUID-A");
  set_table(1, constant(256, 0.75f));
  ASSERT_TRUE(MacSetPrivacyMode(true));
  md::add_display({2, ""});
  md::add_display({3, "UUID-C", 0});
  macos_shims::main_queue_run_pending();
  EXPECT_EQ(count_lines("Failed to get UUID for newly added display 2, exiting privacy mode"), 1u);
  EXPECT_EQ(count_lines("DisplayReconfigurationCallback: Display 3 (UUID: UUID-C) has zero gamma table capacity, exiting privacy mode"),
            1u);
  size_t requested = 0;
  for (const auto& line : macos_shims::system_log::lines()) requested += line.starts_with("Privacy mode shutdown requested: ");
  EXPECT_EQ(requested, 1u);
  EXPECT_EQ(count_lines("Privacy mode shutdown requested: Failed to get UUID for newly added display"), 1u);
  EXPECT_EQ(count_lines("Executing deferred privacy mode shutdown"), 1u);
  EXPECT_FALSE(MacPrivacyModeIsActive());
  EXPECT_EQ(tables_set_for(1).back(), constant(256, 0.75f)) << "the saved table went back";
  EXPECT_EQ(md::colorsync_restores(), 1);
  EXPECT_TRUE(cg::taps().empty());
  EXPECT_EQ(md::reconfiguration_callbacks(), 0u);
  // Privacy mode can be turned on again afterwards.
  md::remove_display(2);
  md::remove_display(3);
  macos_shims::main_queue_run_pending();
  EXPECT_TRUE(MacSetPrivacyMode(true));
  EXPECT_TRUE(md::blacked_out(1));
}

TEST_F(NativePrivacy, TurningOnAndOffFromAWorkerNeverDeadlocks) {
  online(1, "UUID-A");
  online(2, "UUID-B");
  std::atomic<bool> done{false};
  std::atomic<int> failures{0};
  std::thread worker([&] {
    for (int i = 0; i < 200; ++i) {
      if (!MacSetPrivacyMode(true)) ++failures;
      if (!MacSetPrivacyMode(false)) ++failures;
    }
    done = true;
  });
  // Meanwhile the main thread serves display changes, monitor ticks and
  // deferred shutdowns (an added display without gamma table asks for one).
  int round = 0;
  while (!done) {
    switch (round++ % 3) {
      case 0: md::change_mode(1); break;
      case 1: md::add_display({9, "UUID-9", 0}); break;
      default: md::remove_display(9);
    }
    macos_shims::main_queue_advance(200ms);
  }
  worker.join();
  macos_shims::main_queue_run_pending();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_FALSE(MacPrivacyModeIsActive());
}

TEST(MacosVersion, MajorNumberOfTheRunningSystem) {
  EXPECT_EQ(macos_major_version(), 14);
  macos_shims::objc::set_os_version({15, 1, 2});
  EXPECT_EQ(macos_major_version(), 15);
  macos_shims::objc::set_process_info_missing(true);
  EXPECT_EQ(macos_major_version(), 0);
  macos_shims::objc::set_process_info_missing(false);
  macos_shims::objc::set_class_loaded("NSProcessInfo", false);
  EXPECT_EQ(macos_major_version(), 0);
}

}  // namespace

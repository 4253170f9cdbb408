// Raw event simulation: the Quartz events built for each simulated event,
// the release flag masks and the numeric-pad rule, and the failure sites
// with their own limiter.
#include <gtest/gtest.h>

#include "core_foundation.h"
#include "macos/simulate.h"
#include "main_queue.h"
#include "support/capture_log.h"

namespace {

using namespace std::chrono_literals;
namespace cg = macos_shims::cg;
using tapsim::KeyPress;
using tapsim::KeyRelease;
using tapsim::RawKey;

class Simulation : public ::testing::Test {
 protected:
  void SetUp() override {
    macos_shims::clock::use_virtual();
    live_ = macos_shims::cf::live_objects();
    lock_ = std::unique_lock(tapsim::virtual_input_lock());
    CGEventSourceRef source = CGEventSourceCreate(kCGEventSourceStateHIDSystemState);
    tapsim::set_virtual_input(source, tapsim::TapLocation::Session);
    CFRelease(source);
  }
  void TearDown() override {
    macos_shims::main_queue_run_pending();
    // Only the virtual input's own source is left.
    EXPECT_EQ(macos_shims::cf::live_objects(), live_ + 1) << "stand-in objects leaked";
  }
  std::vector<std::string> errors() const {
    std::vector<std::string> out;
    for (const auto& l : log_.lines()) {
      if (l.target == "tapsim::macos::simulate" && l.level == zqp_common::log::Level::Error) out.push_back(l.message);
    }
    return out;
  }
  static RawKey mac(std::uint32_t code) { return RawKey{tapsim::MAC_VIRTUAL_KEYCODE, code}; }

  qexa_test::CaptureLog log_;
  long live_ = 0;
  std::unique_lock<std::mutex> lock_;
};

TEST_F(Simulation, KeyFlagsOnPressAndRelease) {
  constexpr CGEventFlags help = kCGEventFlagMaskHelp, pad = kCGEventFlagMaskNumericPad, fn = kCGEventFlagMaskSecondaryFn;
  constexpr CGEventFlags shift = kCGEventFlagMaskShift, caps = kCGEventFlagMaskAlphaShift;
  struct Case {
    bool release;
    std::uint32_t code;
    CGEventFlags state;  // the HID state's flags; the stand-in adds the key's own
    CGEventFlags posted;
  } cases[] = {
      // Left arrow: numeric pad and function flags go, help stays.
      {true, 123, help | shift, help | shift},
      {false, 123, help | shift, help | shift | pad | fn},
      // "a" only loses the numeric-pad flag.
      {true, 0, pad | shift | fn, shift | fn},
      {true, 0, shift, shift},
      {false, 0, pad, 0},
      // Return is no text key: its numeric-pad flag stays.
      {false, 36, pad, pad},
      {true, 36, pad, pad},
      // Function keys (F5, F11) lose the function flag only.
      {true, 96, pad | caps, pad | caps},
      {true, 103, shift, shift},
      // Help loses the help and function flags.
      {true, 114, help | pad | shift, pad | shift},
      // Keypad 1 keeps everything; a code above 0xFFFF uses its low 16 bits.
      {true, 83, shift, shift | pad},
      {true, 0x10000 + 83, shift, shift | pad},
      {false, 93, pad, 0},
  };
  for (const auto& c : cases) {
    cg::clear_logs();
    cg::set_state_flags(kCGEventSourceStateHIDSystemState, c.state);
    const auto result = c.release ? tapsim::simulate(KeyRelease{mac(c.code)}) : tapsim::simulate(KeyPress{mac(c.code)});
    ASSERT_TRUE(result.has_value()) << c.code;
    const auto posted = cg::posted();
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0].flags, c.posted) << c.code << (c.release ? " up" : " down");
    EXPECT_EQ(posted[0].type, c.release ? kCGEventKeyUp : kCGEventKeyDown);
    EXPECT_EQ(posted[0].keycode(), c.code & 0xFFFF);
    EXPECT_EQ(posted[0].location, kCGSessionEventTap);
    // No injected-event marker: a HID-state event stays blockable.
    EXPECT_EQ(posted[0].field(kCGEventSourceUserData), 0);
    EXPECT_EQ(posted[0].field(kCGEventSourceStateID), kCGEventSourceStateHIDSystemState);
  }
  EXPECT_TRUE(log_.contains("Clearing NumericPad flag from macOS text key event"));
  EXPECT_TRUE(log_.contains("macOS CGEventPost returned for KeyRelease at Session; delivery is unconfirmed"));
}

TEST_F(Simulation, PointerAndWheelEvents) {
  cg::set_pointer_location({120, 45.5});
  struct Case {
    tapsim::SimEvent event;
    bool built;
    CGEventType type;
  } cases[] = {
      {tapsim::MouseButtonDown{0}, true, kCGEventLeftMouseDown},
      {tapsim::MouseButtonDown{1}, true, kCGEventRightMouseDown},
      {tapsim::MouseButtonUp{0}, true, kCGEventLeftMouseUp},
      {tapsim::MouseButtonUp{1}, true, kCGEventRightMouseUp},
      {tapsim::MouseButtonDown{2}, false, 0},
      {tapsim::MouseMoveTo{-10.25, 700}, true, kCGEventMouseMoved},
      {tapsim::WheelScroll{3, -7}, true, kCGEventScrollWheel},
      {tapsim::WheelScroll{INT32_MIN, INT32_MAX}, true, kCGEventScrollWheel},
      {tapsim::WheelScroll{0, std::int64_t{1} << 31}, false, 0},
      {tapsim::WheelScroll{-(std::int64_t{1} << 31) - 1, 0}, false, 0},
  };
  for (const auto& c : cases) {
    cg::clear_logs();
    const auto result = tapsim::simulate(c.event);
    ASSERT_EQ(result.has_value(), c.built) << c.event.index();
    if (!c.built) {
      EXPECT_EQ(result.error().message(), "Could not simulate event");
      EXPECT_TRUE(cg::posted().empty());
      continue;
    }
    const auto e = cg::posted().at(0);
    EXPECT_EQ(e.type, c.type);
    EXPECT_EQ(e.location, kCGSessionEventTap);
    if (const auto* move = std::get_if<tapsim::MouseMoveTo>(&c.event)) {
      EXPECT_EQ(e.point.x, move->x);
      EXPECT_EQ(e.point.y, move->y);
    } else if (const auto* wheel = std::get_if<tapsim::WheelScroll>(&c.event)) {
      EXPECT_EQ(e.field(kCGScrollWheelEventDeltaAxis1), wheel->delta_y);
      EXPECT_EQ(e.field(kCGScrollWheelEventDeltaAxis2), wheel->delta_x);
    } else {
      EXPECT_EQ(e.point.x, 120);
      EXPECT_EQ(e.point.y, 45.5);
      EXPECT_EQ(e.field(kCGMouseEventButtonNumber), 0);
    }
  }
  // Pointer and wheel failures log nothing.
  EXPECT_TRUE(errors().empty());
  // Without a HID-state source there is no location: nothing is built.
  cg::set_failing(cg::Call::SourceCreate, true);
  EXPECT_FALSE(tapsim::simulate(tapsim::MouseButtonDown{0}).has_value());
  cg::set_failing(cg::Call::SourceCreate, false);
  cg::set_failing(cg::Call::EventCreate, true);
  EXPECT_FALSE(tapsim::simulate(tapsim::MouseButtonUp{1}).has_value());
  cg::set_failing(cg::Call::EventCreate, false);
}

TEST_F(Simulation, FailureSitesReportMoreThanFourWholeSecondsApart) {
  const RawKey windows_code{1, 0x25};
  for (int i = 0; i < 3; ++i) {
    EXPECT_FALSE(tapsim::simulate(KeyRelease{windows_code}).has_value());
    macos_shims::clock::advance(1s);
  }
  const std::string not_mac =
      " failures at this log site since last report; latest error: Failed to convert macOS KeyRelease: raw key is not "
      "a MacVirtualKeycode";
  EXPECT_EQ(errors(), (std::vector<std::string>{"1" + not_mac}));
  // 4.999 s after the report: still 4 whole seconds.
  macos_shims::clock::advance(1999ms);
  EXPECT_FALSE(tapsim::simulate(KeyRelease{windows_code}).has_value());
  EXPECT_EQ(errors().size(), 1u);
  macos_shims::clock::advance(1ms);
  EXPECT_FALSE(tapsim::simulate(KeyRelease{windows_code}).has_value());
  EXPECT_EQ(errors(), (std::vector<std::string>{"1" + not_mac, "4" + not_mac}));

  // Every other site keeps its own count: each reports its first failure.
  EXPECT_FALSE(tapsim::simulate(KeyPress{windows_code}).has_value());
  EXPECT_FALSE(tapsim::simulate(KeyPress{tapsim::NamedKey::Insert}).has_value());
  EXPECT_FALSE(tapsim::simulate(KeyRelease{tapsim::NamedKey::PrintScreen}).has_value());
  cg::set_failing(cg::Call::KeyboardEventCreate, true);
  EXPECT_FALSE(tapsim::simulate(KeyRelease{mac(0)}).has_value());
  EXPECT_FALSE(tapsim::simulate(KeyRelease{tapsim::NamedKey::Return}).has_value());
  EXPECT_FALSE(tapsim::simulate(KeyPress{tapsim::PlatformKey{40}}).has_value());
  cg::set_failing(cg::Call::KeyboardEventCreate, false);
  const std::string prefix = "1 failures at this log site since last report; latest error: ";
  EXPECT_EQ(errors(), (std::vector<std::string>{
                          "1" + not_mac,
                          "4" + not_mac,
                          prefix + "Failed to convert macOS KeyPress: raw key is not a MacVirtualKeycode",
                          prefix + "Failed to convert macOS KeyPress: no macOS keycode mapping",
                          prefix + "Failed to convert macOS KeyRelease: no macOS keycode mapping",
                          prefix + "Failed to create macOS KeyRelease: CGEventCreateKeyboardEvent returned null",
                          prefix + "Failed to create macOS KeyRelease: CGEventCreateKeyboardEvent returned null",
                          prefix + "Failed to create macOS KeyPress: CGEventCreateKeyboardEvent returned null",
                      }));
  EXPECT_TRUE(cg::posted().empty());
  // Named keys and keys with a platform code of their own.
  EXPECT_TRUE(tapsim::simulate(KeyPress{tapsim::NamedKey::Return}).has_value());
  EXPECT_TRUE(tapsim::simulate(KeyPress{tapsim::PlatformKey{40}}).has_value());
  ASSERT_EQ(cg::posted().size(), 2u);
  EXPECT_EQ(cg::posted()[0].keycode(), 36);
  EXPECT_EQ(cg::posted()[1].keycode(), 40);
}

}  // namespace

// The macOS stand-in itself: the main queue on its virtual clock, event
// taps on the main run loop, key translation with dead keys, and the
// reference counts that the other tests rely on to find leaks.
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core_foundation.h"
#include "core_graphics_events.h"
#include "foundation.h"
#include "main_queue.h"
#include "text_input_sources.h"

namespace {

using namespace std::chrono_literals;
namespace cg = macos_shims::cg;

TEST(MainQueue, DelayedWorkRunsInTimeOrderOnVirtualTime) {
  macos_shims::clock::use_virtual();
  const auto start = macos_shims::clock::uptime();
  const double absolute = CFAbsoluteTimeGetCurrent();
  std::vector<std::string> ran;
  macos_shims::dispatch_main_after(400ms, [&] { ran.push_back("400"); });
  macos_shims::dispatch_main_after(200ms, [&] {
    ran.push_back("200");
    // A tick that queues the next one, as a monitor does.
    macos_shims::dispatch_main_after(200ms, [&] { ran.push_back("200+200"); });
  });
  dispatch_after_f(dispatch_time(DISPATCH_TIME_NOW, 100'000'000), dispatch_get_main_queue(), &ran,
                   [](void* r) { static_cast<std::vector<std::string>*>(r)->push_back("100"); });
  macos_shims::dispatch_main_async([&] { ran.push_back("now"); });
  EXPECT_EQ(macos_shims::main_queue_run_pending(), 1u);
  EXPECT_EQ(macos_shims::main_queue_advance(199ms), 1u);
  EXPECT_EQ(ran, (std::vector<std::string>{"now", "100"}));
  macos_shims::main_queue_advance(1s);
  EXPECT_EQ(ran, (std::vector<std::string>{"now", "100", "200", "400", "200+200"}));
  EXPECT_EQ(macos_shims::clock::uptime() - start, 1199ms);
  EXPECT_EQ(clock_gettime_nsec_np(CLOCK_UPTIME_RAW), static_cast<uint64_t>(macos_shims::clock::uptime().count()));
  EXPECT_NEAR(CFAbsoluteTimeGetCurrent() - absolute, 1.199, 1e-6);
  EXPECT_EQ(macos_shims::main_queue_size(), 0u);
}

TEST(MainQueue, SyncFromAnotherThreadWaitsForTheMainThread) {
  std::atomic<bool> returned{false};
  bool ran_on_main = false;
  std::thread worker([&] {
    EXPECT_EQ(pthread_main_np(), 0);
    macos_shims::dispatch_main_sync([&] { ran_on_main = pthread_main_np() == 1; });
    returned = true;
  });
  while (macos_shims::main_queue_size() == 0) std::this_thread::yield();
  EXPECT_FALSE(returned);
  macos_shims::main_queue_run_pending();
  worker.join();
  EXPECT_TRUE(ran_on_main);
}

TEST(MainQueueDeathTest, SyncFromTheMainThreadAborts) {
  EXPECT_DEATH(dispatch_sync_f(dispatch_get_main_queue(), nullptr, [](void*) {}), "would deadlock");
}

TEST(MainQueue, RealClockDrainRunsDelayedWorkThenStops) {
  const auto start = macos_shims::clock::uptime();
  macos_shims::dispatch_main_after(20ms, [] { macos_shims::main_queue_stop(7); });
  EXPECT_EQ(macos_shims::main_queue_drain(), 7);
  EXPECT_GE(macos_shims::clock::uptime() - start, 20ms);
}

// A tap that records what it saw and drops key-downs of code 0.
struct Seen {
  std::vector<std::pair<CGEventType, int64_t>> events;
  bool on_main = true;
  std::string name;
  std::vector<std::string>* order = nullptr;
};

CGEventRef record_tap(CGEventTapProxy, CGEventType type, CGEventRef event, void* info) {
  auto* seen = static_cast<Seen*>(info);
  seen->on_main = seen->on_main && pthread_main_np() == 1;
  seen->events.emplace_back(type, type < 64 ? CGEventGetIntegerValueField(event, kCGKeyboardEventKeycode) : -1);
  if (seen->order) seen->order->push_back(seen->name);
  if (type == kCGEventKeyDown && CGEventGetIntegerValueField(event, kCGKeyboardEventKeycode) == 0) return nullptr;
  return event;
}

struct Tap {
  CFMachPortRef port;
  CFRunLoopSourceRef source;
};

Tap add_tap(CGEventTapLocation location, CGEventTapPlacement placement, Seen& seen) {
  const CGEventMask keys = (CGEventMask{1} << kCGEventKeyDown) | (CGEventMask{1} << kCGEventKeyUp);
  CFMachPortRef port = CGEventTapCreate(location, placement, kCGEventTapOptionDefault, keys, &record_tap, &seen);
  CFRunLoopSourceRef source = CFMachPortCreateRunLoopSource(kCFAllocatorDefault, port, 0);
  CFRunLoopAddSource(CFRunLoopGetMain(), source, kCFRunLoopCommonModes);
  return {port, source};
}

void remove_tap(Tap tap) {
  CGEventTapEnable(tap.port, false);
  CFRunLoopRemoveSource(CFRunLoopGetMain(), tap.source, kCFRunLoopCommonModes);
  CFRelease(tap.source);
  CFRelease(tap.port);
}

void post_key(CGEventTapLocation location, CGKeyCode code, bool down) {
  CGEventRef e = CGEventCreateKeyboardEvent(nullptr, code, down);
  CGEventPost(location, e);
  CFRelease(e);
}

TEST(EventTaps, RunOnTheMainRunLoopInLocationOrderAndDrop) {
  const long live = macos_shims::cf::live_objects();
  std::vector<std::string> order;
  Seen hid, session, head, annotated;
  for (auto [seen, name] : {std::pair{&hid, "hid"}, {&session, "session"}, {&head, "head"}, {&annotated, "annotated"}}) {
    seen->name = name;
    seen->order = &order;
  }
  Tap t1 = add_tap(kCGSessionEventTap, kCGTailAppendEventTap, session);
  Tap t2 = add_tap(kCGHIDEventTap, kCGTailAppendEventTap, hid);
  Tap t3 = add_tap(kCGSessionEventTap, kCGHeadInsertEventTap, head);
  Tap t4 = add_tap(kCGAnnotatedSessionEventTap, kCGTailAppendEventTap, annotated);

  post_key(kCGHIDEventTap, 12, true);
  EXPECT_TRUE(order.empty()) << "callbacks never run inside CGEventPost";
  ASSERT_EQ(cg::posted().size(), 1u);
  EXPECT_TRUE(cg::delivered().empty());
  macos_shims::main_queue_run_pending();
  EXPECT_EQ(order, (std::vector<std::string>{"hid", "head", "session", "annotated"}));
  ASSERT_EQ(cg::delivered().size(), 1u);

  // Posted at the session location: the HID tap does not see it; a dropped
  // event meets no later tap.
  order.clear();
  post_key(kCGSessionEventTap, 0, true);
  macos_shims::main_queue_run_pending();
  EXPECT_EQ(order, (std::vector<std::string>{"head"}));
  ASSERT_EQ(cg::dropped().size(), 1u);
  EXPECT_EQ(cg::dropped()[0].keycode(), 0);
  EXPECT_TRUE(hid.on_main && session.on_main && head.on_main);

  // A disabled tap and a tap out of the run loop see nothing.
  order.clear();
  CGEventTapEnable(t3.port, false);
  CFRunLoopRemoveSource(CFRunLoopGetMain(), t1.source, kCFRunLoopCommonModes);
  EXPECT_FALSE(CFRunLoopContainsSource(CFRunLoopGetMain(), t1.source, kCFRunLoopCommonModes));
  post_key(kCGSessionEventTap, 0, false);
  macos_shims::main_queue_run_pending();
  EXPECT_EQ(order, (std::vector<std::string>{"annotated"}));

  for (Tap t : {t2, t3, t4}) remove_tap(t);
  CFRelease(t1.source);
  CFRelease(t1.port);
  EXPECT_TRUE(cg::taps().empty());
  EXPECT_EQ(macos_shims::cf::live_objects(), live);
}

TEST(EventTaps, SystemDisablesATapAndTellsItsCallback) {
  Seen seen;
  Tap tap = add_tap(kCGHIDEventTap, kCGHeadInsertEventTap, seen);
  for (CGEventType reason : {kCGEventTapDisabledByTimeout, kCGEventTapDisabledByUserInput}) {
    cg::disable_tap(tap.port, reason);
    EXPECT_FALSE(CGEventTapIsEnabled(tap.port));
    post_key(kCGHIDEventTap, 0, true);  // passes the disabled tap
    macos_shims::main_queue_run_pending();
    ASSERT_FALSE(seen.events.empty());
    EXPECT_EQ(seen.events.back().first, reason);
    CGEventTapEnable(tap.port, true);
  }
  EXPECT_EQ(seen.events.size(), 2u);
  EXPECT_EQ(cg::delivered().size(), 2u);

  // Hardware input enters at the HID location with the HID state.
  CGEventSourceRef hid = CGEventSourceCreate(kCGEventSourceStateHIDSystemState);
  CGEventRef key = CGEventCreateKeyboardEvent(hid, 0, true);
  cg::inject_hardware_event(key);
  CFRelease(key);
  CFRelease(hid);
  macos_shims::main_queue_run_pending();
  ASSERT_EQ(cg::dropped().size(), 1u);
  EXPECT_TRUE(cg::dropped()[0].hardware);
  EXPECT_EQ(cg::dropped()[0].field(kCGEventSourceStateID), kCGEventSourceStateHIDSystemState);
  EXPECT_EQ(cg::posted().size(), 2u);
  remove_tap(tap);
}

TEST(EventTaps, CreationCanFail) {
  const long live = macos_shims::cf::live_objects();
  cg::set_failing(cg::Call::TapCreate, true);
  Seen seen;
  EXPECT_EQ(CGEventTapCreate(kCGHIDEventTap, kCGHeadInsertEventTap, kCGEventTapOptionDefault, ~0ull, &record_tap, &seen),
            nullptr);
  cg::set_failing(cg::Call::TapCreate, false);
  EXPECT_EQ(macos_shims::cf::live_objects(), live);
}

TEST(Events, KeyboardEventsTakeTheirSourceStateAndKeyFlags) {
  cg::set_state_flags(kCGEventSourceStateCombinedSessionState, kCGEventFlagMaskShift);
  CGEventSourceRef combined = CGEventSourceCreate(kCGEventSourceStateCombinedSessionState);
  struct Case {
    CGKeyCode code;
    CGEventFlags flags;
  } cases[] = {
      {0, kCGEventFlagMaskShift},
      {123, kCGEventFlagMaskShift | kCGEventFlagMaskNumericPad | kCGEventFlagMaskSecondaryFn},
      {103, kCGEventFlagMaskShift | kCGEventFlagMaskSecondaryFn},
      {83, kCGEventFlagMaskShift | kCGEventFlagMaskNumericPad},
  };
  for (const auto& c : cases) {
    CGEventRef e = CGEventCreateKeyboardEvent(combined, c.code, false);
    EXPECT_EQ(CGEventGetFlags(e), c.flags) << c.code;
    EXPECT_EQ(CGEventGetType(e), kCGEventKeyUp);
    EXPECT_EQ(CGEventGetIntegerValueField(e, kCGEventSourceStateID), 0);
    EXPECT_EQ(CGEventGetIntegerValueField(e, kCGEventSourceUserData), 0);
    EXPECT_EQ(CFGetRetainCount(e), 1);
    CFRelease(e);
  }
  CFRelease(combined);
}

TEST(KeyTranslation, DeadKeysMoveTheStateAndCompose) {
  using macos_shims::tis::LayoutBuilder;
  const auto bytes =
      LayoutBuilder().dead_key(10, 1, u"´").key(11, u"e").key(11, u"é", 1).key(12, u"x").bytes();
  CFDataRef data = CFDataCreate(nullptr, bytes.data(), static_cast<CFIndex>(bytes.size()));
  const auto* layout = reinterpret_cast<const UCKeyboardLayout*>(CFDataGetBytePtr(data));
  auto translate = [&](uint16_t code, uint32_t& state, OptionBits options = 0, uint16_t action = kUCKeyActionDisplay) {
    UniChar text[4];
    UniCharCount n = 9;
    EXPECT_EQ(UCKeyTranslate(layout, code, action, 0, LMGetKbdType(), options, &state, 4, &n, text), noErr);
    return std::u16string(reinterpret_cast<char16_t*>(text), n);
  };
  uint32_t state = 0;
  EXPECT_EQ(translate(10, state), u"");
  EXPECT_EQ(state, 1u);
  EXPECT_EQ(translate(11, state), u"é");
  EXPECT_EQ(state, 0u);
  EXPECT_EQ(translate(11, state), u"e");
  translate(10, state);
  EXPECT_EQ(translate(12, state), u"´x");
  EXPECT_EQ(translate(10, state, kUCKeyTranslateNoDeadKeysMask), u"´");
  EXPECT_EQ(state, 0u);
  EXPECT_EQ(translate(11, state, 0, kUCKeyActionUp), u"");
  EXPECT_EQ(translate(99, state), u"");

  // Bytes that are not the start of live layout data are refused.
  UniChar text[4];
  UniCharCount n = 0;
  const uint8_t junk[] = {'Q', 'K', 'L', '1', 'K', 1};
  EXPECT_EQ(UCKeyTranslate(reinterpret_cast<const UCKeyboardLayout*>(junk), 1, 3, 0, 0, 0, &state, 4, &n, text), paramErr);
  const uint8_t truncated[] = {'Q', 'K', 'L', '1', 'K', 1, 0, 0, 3, 'a', 0};
  CFDataRef bad = CFDataCreate(nullptr, truncated, sizeof truncated);
  EXPECT_EQ(UCKeyTranslate(reinterpret_cast<const UCKeyboardLayout*>(CFDataGetBytePtr(bad)), 1, 3, 0, 0, 0, &state, 4, &n, text),
            paramErr);
  CFRelease(bad);
  CFRelease(data);
}

TEST(CoreFoundation, StringsConvertOnlyWhenTheyFit) {
  const long live = macos_shims::cf::live_objects();
  CFStringRef s = CFStringCreateWithCString(nullptr, "com.apple.keylayout.Deutsch-ä", kCFStringEncodingUTF8);
  char buffer[64] = {};
  EXPECT_TRUE(CFStringGetCString(s, buffer, sizeof buffer, kCFStringEncodingUTF8));
  EXPECT_STREQ(buffer, "com.apple.keylayout.Deutsch-ä");
  EXPECT_FALSE(CFStringGetCString(s, buffer, 29, kCFStringEncodingUTF8));  // no room for the NUL
  const UniChar lone[] = {'a', 0xD800};
  CFStringRef unpaired = CFStringCreateWithCharacters(nullptr, lone, 2);
  EXPECT_FALSE(CFStringGetCString(unpaired, buffer, sizeof buffer, kCFStringEncodingUTF8));
  EXPECT_EQ(CFStringCreateWithCString(nullptr, "\xC3", kCFStringEncodingUTF8), nullptr);
  EXPECT_EQ(macos_shims::cf::live_objects(), live + 2);
  CFRetain(s);
  EXPECT_EQ(CFGetRetainCount(s), 2);
  CFRelease(s);
  CFRelease(s);
  CFRelease(unpaired);
  EXPECT_EQ(macos_shims::cf::live_objects(), live);
}

TEST(SystemLog, KeepsFormattedLines) {
  NSLog("Display %u (UUID: %s) error %d", 3u, "ABC", -1);
  EXPECT_EQ(macos_shims::system_log::lines(), (std::vector<std::string>{"Display 3 (UUID: ABC) error -1"}));
}

}  // namespace

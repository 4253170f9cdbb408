// Key-up injection: key codes (named table, layouts, the US fallback), the
// keyboard-map cache, the posted events and the throttled failure texts.
#include <algorithm>

#include <gtest/gtest.h>

#include "core_foundation.h"
#include "foundation.h"
#include "macos/macos_impl.h"
#include "main_queue.h"
#include "support/capture_log.h"

namespace {

using namespace std::chrono_literals;
using inputkit::Key;
using inputkit::macos::InputKit;
using inputkit::macos::NO_KEYCODE;
using macos_shims::tis::Current;
using macos_shims::tis::LayoutBuilder;
namespace cg = macos_shims::cg;
namespace tis = macos_shims::tis;

// Every test leaves no stand-in object behind: sources, layouts, events.
class Injection : public ::testing::Test {
 protected:
  void SetUp() override {
    macos_shims::clock::use_virtual();
    live_ = macos_shims::cf::live_objects();
  }
  void TearDown() override {
    tis::clear_current();
    macos_shims::main_queue_run_pending();
    EXPECT_EQ(macos_shims::cf::live_objects(), live_) << "stand-in objects leaked";
  }
  // Makes a source current for all three copy calls.
  static void use_source(TISInputSourceRef source, std::initializer_list<Current> which = {
                                                       Current::Keyboard, Current::KeyboardLayout,
                                                       Current::AsciiCapableKeyboardLayout}) {
    for (Current w : which) tis::set_current(w, source);
    CFRelease(source);
  }
  static TISInputSourceRef source(std::u16string id, const LayoutBuilder& layout) {
    return tis::create_input_source(std::move(id), layout.bytes());
  }
  // The library's lines; the double-click interval that every construction
  // logs only when asked for.
  std::vector<std::string> inputkit_lines(bool with_interval = false) const {
    std::vector<std::string> out;
    for (const auto& l : log_.lines()) {
      if (l.target != "inputkit::macos::macos_impl") continue;
      if (with_interval || !l.message.starts_with("double click interval: ")) out.push_back(l.message);
    }
    return out;
  }
  qexa_test::CaptureLog log_;
  long live_ = 0;
};

// An AZERTY-like layout: "a" and "q" swapped, digits only on the keypad,
// and a dead circumflex before "e".
LayoutBuilder azerty() {
  return LayoutBuilder()
      .key(0, u"q")
      .key(12, u"a")
      .key(1, u"s")
      .key(33, u"^")
      .dead_key(30, 1, u"^")
      .key(31, u"e")
      .key(31, u"ê", 1)
      .key(89, u"7")
      .key(67, u"*");
}

TEST_F(Injection, NamedKeysRawKeysAndTheUsFallback) {
  struct Case {
    Key key;
    std::uint16_t code;
  } cases[] = {
      {Key(Key::Kind::Alt), 58},       {Key(Key::Kind::Option), 58},     {Key(Key::Kind::Windows), 55},
      {Key(Key::Kind::F11), 103},      {Key(Key::Kind::F4), 118},        {Key(Key::Kind::Numpad8), 91},
      {Key(Key::Kind::NumLock), 71},   {Key(Key::Kind::RightAlt), 61},   {Key(Key::Kind::NumpadEnter), 76},
      {Key(Key::Kind::Cancel), NO_KEYCODE}, {Key(Key::Kind::Insert), NO_KEYCODE}, {Key(Key::Kind::Apps), NO_KEYCODE},
      {Key::raw(0x31), 0x31},          {Key::raw(0xFFFE), 0xFFFE},
      {Key::layout(U'a'), 0},          {Key::layout(U'7'), 26},          {Key::layout(U'`'), 50},
      {Key::layout(U'\\'), 42},        {Key::layout(U'A'), NO_KEYCODE},  {Key::layout(U'*'), NO_KEYCODE},
      {Key::layout(U'é'), NO_KEYCODE},
  };
  InputKit kit;
  for (const auto& c : cases) EXPECT_EQ(kit.keycode_of(c.key), c.code) << inputkit::to_string(c.key);
  // 80 named keys: 17 without a code on a Mac.
  int without = 0;
  for (size_t i = 0; i < Key::NAMED_COUNT; ++i) {
    without += inputkit::macos::named_keycode(static_cast<Key::Kind>(i)) == NO_KEYCODE;
  }
  EXPECT_EQ(without, 17);
  EXPECT_EQ(kit.keyboard_map_count(), 0u);
}

TEST_F(Injection, CharactersFollowTheCurrentLayout) {
  use_source(source(u"com.apple.keylayout.French", azerty()));
  InputKit kit;
  EXPECT_EQ(kit.keycode_of(Key::layout(U'a')), 12);
  EXPECT_EQ(kit.keycode_of(Key::layout(U'q')), 0);
  // Digits and "-./=" skip the layout: "7" is never the keypad's 89.
  EXPECT_EQ(kit.keycode_of(Key::layout(U'7')), 26);
  // Only the keypad gives "*" here.
  EXPECT_EQ(kit.keycode_of(Key::layout(U'*')), 67);
  // A dead key gives nothing on its own: "^" is the plain key.
  EXPECT_EQ(kit.keycode_of(Key::layout(U'^')), 33);
  // Each code from a fresh dead-key state: "e" stays on its own key and
  // the composed "ê" is no key of its own.
  EXPECT_EQ(kit.keycode_of(Key::layout(U'e')), 31);
  EXPECT_EQ(kit.keycode_of(Key::layout(U'ê')), NO_KEYCODE);
  // Not in the layout: the US code.
  EXPECT_EQ(kit.keycode_of(Key::layout(U'z')), 6);
  EXPECT_EQ(kit.keycode_of(Key::raw(0x31)), 0x31);
  EXPECT_EQ(kit.keyboard_map_count(), 1u);
}

TEST_F(Injection, OneKeyboardMapPerInputSource) {
  InputKit kit;
  const uint64_t before = tis::translate_calls();
  use_source(source(u"layout.A", azerty()));
  EXPECT_EQ(kit.keycode_of(Key::layout(U'a')), 12);
  EXPECT_EQ(kit.keycode_of(Key::layout(U's')), 1);
  use_source(source(u"layout.B", LayoutBuilder().key(5, u"a")));
  EXPECT_EQ(kit.keycode_of(Key::layout(U'a')), 5);
  // Back to A (a new source object with the same ID): the cached map.
  use_source(source(u"layout.A", LayoutBuilder().key(7, u"a")));
  EXPECT_EQ(kit.keycode_of(Key::layout(U'a')), 12);
  EXPECT_EQ(kit.keyboard_map_count(), 2u);
  EXPECT_EQ(tis::translate_calls() - before, 256u);
  EXPECT_EQ(inputkit_lines(), (std::vector<std::string>{"Create keyboard map for layout.A", "Create keyboard map for layout.B"}));
}

TEST_F(Injection, LayoutLookupFallsBackSourceBySource) {
  InputKit kit;
  // An input method without layout data; the keyboard layout source has it.
  use_source(tis::create_input_source(u"com.apple.inputmethod.Kotoeri", std::nullopt), {Current::Keyboard});
  use_source(source(u"layout.Second", LayoutBuilder().key(3, u"a")), {Current::KeyboardLayout});
  EXPECT_EQ(kit.keycode_of(Key::layout(U'a')), 3);
  // Only the ASCII-capable layout is left.
  tis::clear_current();
  use_source(source(u"layout.Third", LayoutBuilder().key(4, u"a")), {Current::AsciiCapableKeyboardLayout});
  EXPECT_EQ(kit.keycode_of(Key::layout(U'a')), 4);
  // None at all: the US codes.
  tis::clear_current();
  EXPECT_EQ(kit.keycode_of(Key::layout(U'a')), 0);
  EXPECT_EQ(kit.keycode_of(Key::layout(U'*')), NO_KEYCODE);
}

TEST_F(Injection, UnusableSourceIdsOrLayoutDataFallBackToUs) {
  InputKit kit;
  const std::u16string too_long(255, u'x');  // no room for its NUL
  const std::u16string unpaired = u"layout.\xD800";
  struct Case {
    std::optional<std::u16string> id;
    std::optional<std::vector<uint8_t>> layout;
  } cases[] = {
      {std::nullopt, LayoutBuilder().key(9, u"a").bytes()},
      {too_long, LayoutBuilder().key(9, u"a").bytes()},
      {unpaired, LayoutBuilder().key(9, u"a").bytes()},
      {u"layout.Empty", std::vector<uint8_t>{}},
  };
  for (const auto& c : cases) {
    use_source(tis::create_input_source(c.id, c.layout));
    EXPECT_EQ(kit.keycode_of(Key::layout(U'a')), 0);
  }
  EXPECT_EQ(kit.keyboard_map_count(), 0u);
  // Keys with no character or invalid UTF-16 are skipped.
  use_source(source(u"layout.Odd", LayoutBuilder().key(9, u"a").key(10, u"\xDC00").key(11, u"")));
  EXPECT_EQ(kit.keycode_of(Key::layout(U'a')), 9);
  EXPECT_TRUE(inputkit_lines() == std::vector<std::string>{"Create keyboard map for layout.Odd"});
}

TEST_F(Injection, KeyUpsCarryTheMarkerAndTheirFlags) {
  cg::set_state_flags(kCGEventSourceStateCombinedSessionState, kCGEventFlagMaskShift);
  {
    InputKit kit;
    for (Key k : {Key(Key::Kind::F11), Key(Key::Kind::Escape), Key(Key::Kind::LeftArrow), Key::layout(U'a')}) {
      kit.key_event(k);
    }
  }
  const auto posted = cg::posted();
  ASSERT_EQ(posted.size(), 4u);
  for (const auto& e : posted) {
    EXPECT_EQ(e.type, kCGEventKeyUp);
    EXPECT_EQ(e.location, kCGHIDEventTap);
    EXPECT_EQ(e.field(kCGEventSourceUserData), inputkit::macos::injected_event_marker);
    EXPECT_EQ(e.field(kCGEventSourceStateID), kCGEventSourceStateCombinedSessionState);
  }
  EXPECT_EQ(posted[0].keycode(), 103);
  // F11 with no flags of ours keeps its source's; every other key is cleared.
  EXPECT_EQ(posted[0].flags, kCGEventFlagMaskShift | kCGEventFlagMaskSecondaryFn);
  EXPECT_EQ(posted[1].flags, 0u);
  EXPECT_EQ(posted[2].flags, 0u);
  EXPECT_EQ(posted[3].keycode(), 0);
}

TEST_F(Injection, PostEventFlagRules) {
  cg::set_state_flags(kCGEventSourceStateCombinedSessionState, kCGEventFlagMaskControl);
  struct Case {
    CGEventFlags flags;
    bool keep;
    CGKeyCode code;
    CGEventFlags posted;
  } cases[] = {
      {0, false, 103, kCGEventFlagMaskControl | kCGEventFlagMaskSecondaryFn},
      {kCGEventFlagMaskCommand, false, 103, kCGEventFlagMaskCommand},
      {kCGEventFlagMaskCommand, true, 103, kCGEventFlagMaskControl | kCGEventFlagMaskSecondaryFn},
      {0, false, 53, 0},
      {kCGEventFlagMaskCommand, false, 53, kCGEventFlagMaskCommand},
      {kCGEventFlagMaskCommand, true, 53, kCGEventFlagMaskControl},
  };
  for (const auto& c : cases) {
    cg::clear_logs();
    inputkit::macos::post_event(c.flags, c.keep, CGEventCreateKeyboardEvent(nullptr, c.code, false), c.code);
    ASSERT_EQ(cg::posted().size(), 1u);
    EXPECT_EQ(cg::posted()[0].flags, c.posted) << c.code << " " << c.flags << " " << c.keep;
    EXPECT_EQ(cg::posted()[0].field(kCGEventSourceUserData), 100);
  }
}

TEST_F(Injection, UnmappedKeysAreThrottledOnUptime) {
  InputKit kit;
  for (int i = 0; i < 10; ++i) kit.key_event(Key(Key::Kind::Cancel));
  macos_shims::clock::advance(4999ms);
  kit.key_event(Key(Key::Kind::Pause));
  EXPECT_EQ(inputkit_lines(), (std::vector<std::string>{"Cannot map macOS InputKit key-up to a keycode"}));
  macos_shims::clock::advance(1ms);
  kit.key_event(Key(Key::Kind::Kana));
  kit.key_event(Key(Key::Kind::Kana));
  EXPECT_EQ(inputkit_lines(), (std::vector<std::string>{"Cannot map macOS InputKit key-up to a keycode",
                                                        "Cannot map macOS InputKit key-up to a keycode (x11)"}));
  EXPECT_EQ(log_.lines().back().level, zqp_common::log::Level::Error);
  EXPECT_TRUE(cg::posted().empty());
}

TEST_F(Injection, MissingSourceOrEventIsReportedAndNothingPosted) {
  cg::set_failing(cg::Call::SourceCreate, true);
  InputKit without_source;
  cg::set_failing(cg::Call::SourceCreate, false);
  EXPECT_FALSE(without_source.has_event_source());
  without_source.key_event(Key(Key::Kind::Escape));
  without_source.key_event(Key(Key::Kind::Escape));

  InputKit kit;
  cg::set_failing(cg::Call::KeyboardEventCreate, true);
  kit.key_event(Key(Key::Kind::Escape));
  cg::set_failing(cg::Call::KeyboardEventCreate, false);
  macos_shims::clock::advance(5s);
  without_source.key_event(Key(Key::Kind::Escape));
  kit.key_event(Key(Key::Kind::Escape));  // usable again

  EXPECT_EQ(inputkit_lines(), (std::vector<std::string>{
                                  "Failed to inject macOS InputKit key-up: event source is not initialized",
                                  "Failed to inject macOS InputKit key-up: could not create keyboard event",
                                  "Failed to inject macOS InputKit key-up: event source is not initialized (x2)",
                              }));
  ASSERT_EQ(cg::posted().size(), 1u);
  EXPECT_EQ(cg::posted()[0].keycode(), 53);
}

TEST_F(Injection, DoubleClickIntervalFromNsEvent) {
  struct Case {
    bool loaded;
    double seconds;
    std::uint32_t ms;
    bool logged;
  } cases[] = {
      {true, 0.25, 250, true},   {true, 0.0004, 0, true},   {true, 1e10, 4294967295u, true},
      {true, 0, 500, false},     {true, -1, 500, false},    {false, 0.25, 500, false},
  };
  for (const auto& c : cases) {
    macos_shims::objc::set_class_loaded("NSEvent", c.loaded);
    macos_shims::objc::set_double_click_interval(c.seconds);
    const size_t lines = inputkit_lines(true).size();
    InputKit kit;
    EXPECT_EQ(kit.double_click_interval(), c.ms) << c.seconds;
    EXPECT_TRUE(kit.has_event_source());
    EXPECT_EQ(inputkit_lines(true).size(), lines + c.logged);
    if (c.logged) {
      EXPECT_EQ(inputkit_lines(true).back(), "double click interval: " + std::to_string(c.ms) + "ms");
    }
  }
}

TEST_F(Injection, TheProcessWideInputKitIsCreatedOnce) {
  { inputkit::macos::LockedInputKit kit; kit->key_event(Key(Key::Kind::Return)); }
  { inputkit::macos::LockedInputKit kit; EXPECT_TRUE(kit->has_event_source()); }
  EXPECT_EQ(cg::posted().size(), 1u);
  live_ += 1;  // its event source lives until exit
}

}  // namespace

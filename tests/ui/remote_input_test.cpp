// The input model on its records: key calls per path and mode, lock bits,
// held modifiers released on entering and leaving, the click sequence,
// the remote mapping with its edge rules, and the wheel, all read back
// from the stand-in core's journal in the order they were handled.
#include <QLabel>
#include <QTest>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "app_engine.h"
#include "base/native_model.h"
#include "base/window_state.h"
#include "bridge_test_support.h"
#include "common/gesture_recognizers.h"
#include "common/session_page_state.h"
#include "common/touch_gesture_handlers.h"
#include "models/canvas_model.h"
#include "models/cursor_model.h"
#include "models/input_model.h"
#include "models/model.h"
#include "stand_in_core.h"

namespace core = stand_in::core;
using bridge_test::waitUntil;
using ui::InputModel;
using ui::KeyEventRecord;
using ui::KeyKind;
using ui::RawKeyEventRecord;
using Json = nlohmann::ordered_json;

namespace {

// Holds the answers of the relative-mouse channel until the test gives them.
class RelativeHost : public bridge_test::FakeHost {
 public:
  // A request held back on the relative-mouse channel. The reply is kept beside the method name so
  // that a test can decide when, and in what order, the host answers; it may be empty when the
  // caller wanted no answer.
  struct Call {
    QString method;
    ui::MethodReply reply;
  };
  // Requests in order of arrival; the index is what a test passes to answer(). Entries stay after
  // they are answered, so the size counts every request made on the channel since the test began.
  std::vector<Call> relative;
  QString otherWindows = "[]";  // the main window's answer: a JSON list of texts
  // The window frame given to getFrame. Resetting it makes the host answer with an error, which is
  // how a test stages a window whose geometry cannot be read.
  std::optional<QRectF> frame = QRectF(0, 0, 1000, 700);
  // Sorts host calls by channel. Relative-mouse requests are parked without an answer, two
  // geometry queries are answered at once from the fields above, and the rest goes to the base
  // class. Parked requests are not added to calls, so tests look for them in relative.
  void invokeHost(int64_t id, const QString& channel, const QString& method, const QVariant& argument,
                  ui::MethodReply reply) override {
    if (channel == ui::kRelativeMouseChannel) {
      relative.push_back({method, std::move(reply)});
      return;
    }
    // The test for a reply matters: a call made without one cannot be answered here and falls
    // through to the base class. Both geometry branches share this rule.
    if (channel == ui::kInterWindowChannel && method == "remote_window_coords" && reply) {
      calls.emplace_back(channel, method);
      return reply(otherWindows);
    }
    if (channel == ui::kWindowControlChannel && method == "getFrame" && reply) {
      calls.emplace_back(channel, method);
      if (!frame) return reply(std::unexpected(QString("hidden")));
      return reply(QVariantMap{{"x", frame->x()}, {"y", frame->y()}, {"width", frame->width()},
                               {"height", frame->height()}});
    }
    FakeHost::invokeHost(id, channel, method, argument, std::move(reply));
  }
  std::vector<QString> methods() const {
    std::vector<QString> out;
    for (const auto& c : relative) out.push_back(c.method);
    return out;
  }
  // Answers request i, possibly long after later requests were answered, which is how stale
  // answers are produced. An index past the end throws through at() and fails the test; a request
  // without a reply callback is passed over.
  void answer(size_t i, QVariant value) {
    if (relative.at(i).reply) relative.at(i).reply(std::move(value));
  }
};

class Input : public ::testing::Test {
 protected:
  // Builds a running session in a fixed order. The core is reset and scripted before the engine
  // starts, so that start-up already reads the scripted values, and the shared states for id 123
  // are registered before the session with that id starts.
  void SetUp() override {
    core::reset();
    // The peer answers each message with an empty list, so what a test finds in the journal comes
    // from the client side and not from a conversation with a peer.
    core::scriptPeer([](const std::string&, const std::vector<int32_t>&) { return std::vector<core::Msg>{}; });
    // Under this source the UI delivers the keys itself. With "Input source 1" the key handlers
    // forward nothing and the core is told of entering and leaving instead, so most key tests here
    // depend on this value.
    core::scriptSync("main_get_input_source", core::str("Input source 2"));
    engine = std::make_unique<ui::AppEngine>(host, QStringList{}, ui::bridge::processSymbolLookup(),
                                          [](const std::string&) {});
    ASSERT_TRUE(bridge_test::run(engine->start()));
    ffi = ui::FFI::create(*engine);
    ui::common::initSharedStates(engine->registry(), "123");
    ui::FfiStartArgs args;
    args.id = "123";
    ffi->start(std::move(args));
    screen("Windows");
  }
  // Takes things down in the reverse order of building: the session is closed while the engine
  // still runs, then released, then the engine goes, and the core is reset last so that the next
  // test starts from an empty journal.
  void TearDown() override {
    bridge_test::run(ffi->close());
    QTest::qWait(100);  // the core's last answers arrive before the window goes
    ffi.reset();
    engine.reset();
    core::reset();
  }
  // One 1920 x 1080 display shown at scale 1 in a view of its size.
  void screen(const QString& platform, double scale = 1) {
    // Sets the fields directly instead of passing through a peer's display message. The view is
    // made exactly as large as the scaled display, so no part is hidden and no centring offset
    // arises: scale 0.5 gives a 960 x 540 view of the 1920 x 1080 display.
    ffi->ffiModel->pi.platform = platform;
    ffi->ffiModel->rect = QRectF(0, 0, 1920, 1080);
    auto& c = *ffi->canvasModel;
    c.scale = scale;
    c.x = c.y = 0;
    c.size = QSizeF(1920 * scale, 1080 * scale);
    c.scrollStyle = ui::ScrollStyle::scrollauto;
  }
  InputModel& input() { return *ffi->inputModel; }
  // A view position in the window's coordinates.
  QPointF at(double x, double y) const {
    // Adds the canvas margins that the mapping takes off again. With the default screen, at(812,
    // 440) therefore stands for remote point (812, 440), and the expected messages can use the
    // same numbers as the events.
    return {x + ffi->canvasModel->leftToEdge(), y + ffi->canvasModel->topToEdge()};
  }
  // Only what the core received since the last mark counts.
  void mark() { _mark = core::journal().size(); }
  // Returns the arguments of one call by name, in journal order, from the last mark on. Calls of
  // other names are dropped, so two lists from this method say nothing about the order between
  // different calls.
  std::vector<Json> sent(const std::string& call) const {
    std::vector<Json> out;
    // One copy is taken for the whole loop, so its bound and its entries belong to the same state
    // of the journal even if the core records more calls meanwhile.
    const auto all = core::journal();
    for (size_t i = _mark; i < all.size(); ++i)
      if (all[i].call == call) out.push_back(all[i].args);
    return out;
  }
  // Returns the mouse messages as the raw text handed to the core. Tests compare whole strings, so
  // the order of the JSON fields and the quoting of numbers are part of what they pin down.
  std::vector<std::string> mice() const {
    std::vector<std::string> out;
    for (const auto& a : sent("session_send_mouse")) out.push_back(a["msg"].get<std::string>());
    return out;
  }
  // Builds a record for the key-event path. The hid value carries the usage page in its upper
  // part, as in 0x70004 for page 7, usage 4; the character is empty unless given, as it is for
  // releases and modifiers.
  static KeyEventRecord key(KeyKind kind, uint32_t hid, uint64_t logical, std::string ch = "") {
    return KeyEventRecord{.kind = kind, .physicalKey = hid, .logicalKey = logical, .character = std::move(ch),
                          .timeStamp = 7};
  }
  // Builds a record for the raw path. Modifier state is not derived from the key: a test that
  // presses Alt, Control or Meta here must also set the matching flag in data, since the model
  // reads held modifiers from there.
  static RawKeyEventRecord raw(bool down, uint32_t hid, uint64_t logical, bool repeat = false) {
    RawKeyEventRecord r{.down = down, .repeat = repeat};
    r.data.physicalKey = hid;
    r.data.logicalKey = logical;
    return r;
  }
  // The buttons argument is the mask of buttons down after the event, so a release of the last
  // button passes 0. The tests use 1 for left, 2 for right, 8 for back and 16 for forward.
  ui::PointerRecord pointer(ui::PointerKind kind, QPointF pos, int buttons) const {
    return ui::PointerRecord{
        .kind = kind, .device = ui::PointerDevice::mouse, .position = pos, .buttons = buttons, .localPosition = pos};
  }

  // Declared before the engine that is built on it. Members are destroyed in reverse order, so the
  // host outlives the engine even when a test ends early.
  RelativeHost host;
  std::unique_ptr<ui::AppEngine> engine;
  std::shared_ptr<ui::FFI> ffi;
  size_t _mark = 0;
};

constexpr uint64_t kA = 0x61;

// ---- keys -----------------------------------------------------------------

TEST_F(Input, TheKeyPathSendsEveryKeyAlikeInEveryMode) {
  // The same four events run under each mode. The mode changes nothing on this path: the calls are
  // identical, and the by-name call used by the legacy raw path stays silent even for "legacy".
  for (const char* mode : {"legacy", "map", "translate"}) {
    mark();
    input().keyboardMode = mode;
    for (KeyKind k : {KeyKind::down, KeyKind::repeat, KeyKind::repeat, KeyKind::up})
      EXPECT_TRUE(input().handleKeyEvent(key(k, 0x70004, kA, k == KeyKind::up ? "" : "a")));
    const auto calls = sent("session_handle_ui_key_event");
    ASSERT_EQ(calls.size(), 4u) << mode;
    // A repeat is sent as another key-down, so the peer sees three downs and one up. This differs
    // from the legacy raw path, where repeats become presses.
    const bool downs[] = {true, true, true, false};
    for (size_t i = 0; i < 4; ++i) {
      EXPECT_EQ(calls[i]["downOrUp"], downs[i]) << mode << i;
      // Only the usage is sent: 0x70004 loses its page and leaves 4.
      EXPECT_EQ(calls[i]["usbHid"], 4) << mode;
      EXPECT_EQ(calls[i]["sessionId"], ffi->sessionId.toString(QUuid::WithoutBraces).toStdString());
    }
    EXPECT_EQ(calls[0]["character"], "a");
    EXPECT_EQ(calls[3]["character"], "");
    EXPECT_TRUE(sent("session_input_key").empty());
  }
}

TEST_F(Input, LeftShiftGoesWithoutItsUsagePageAndWithoutACharacter) {
  input().handleKeyEvent(key(KeyKind::down, 0x700E1, ui::logical_key::shiftLeft));
  const auto calls = sent("session_handle_ui_key_event");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0]["usbHid"], 0xE1);
  EXPECT_EQ(calls[0]["character"], "");
  EXPECT_TRUE(input().shift);
}

TEST_F(Input, LockBitsFollowTheLockKeys) {
  // Each lock flag adds its own bit: the first gives 2, the second 4, the third 8, and held
  // together they sum up, so first and third make 10 and all three 14. Value 1 appears in none of
  // the cases.
  struct Case {
    ui::LockModes locks;
    int bits;
  } cases[] = {{{false, false, false}, 0}, {{true, false, false}, 2}, {{false, true, false}, 4},
               {{false, false, true}, 8},  {{true, false, true}, 10}, {{true, true, true}, 14}};
  for (const auto& c : cases) {
    mark();
    input().setLockModes(c.locks);
    input().handleKeyEvent(key(KeyKind::down, 0x70004, kA, "a"));
    // Calls the raw mapping directly, past the choice of mode, so both key paths can be checked
    // for the same bits whatever mode the session has.
    input().mapKeyboardModeRaw(raw(true, 0x70004, kA));
    ASSERT_EQ(sent("session_handle_ui_key_event").size(), 1u);
    EXPECT_EQ(sent("session_handle_ui_key_event")[0]["lockModes"], c.bits);
    EXPECT_EQ(sent("session_handle_ui_raw_key_event")[0]["lockModes"], c.bits);
  }
}

TEST_F(Input, HeldModifiersGoUpWhenThePointerLeaves) {
  using namespace ui::logical_key;
  // Both Alt keys pressed and released: nothing is left to release.
  for (auto [hid, logical] : {std::pair{0x700E2u, altLeft}, std::pair{0x700E6u, altRight}})
    input().handleKeyEvent(key(KeyKind::down, hid, logical));
  for (auto [hid, logical] : {std::pair{0x700E2u, altLeft}, std::pair{0x700E6u, altRight}})
    input().handleKeyEvent(key(KeyKind::up, hid, logical));
  input().enterOrLeave(false);
  // The four calls are the two downs and two ups sent by the test itself. Leaving added none,
  // because each key-up had already cleared its record.
  EXPECT_EQ(sent("session_handle_ui_key_event").size(), 4u);

  // Right Alt held while the pointer leaves: one key-up of it.
  mark();
  input().handleKeyEvent(key(KeyKind::down, 0x700E6, altRight));
  EXPECT_TRUE(input().alt);
  input().enterOrLeave(false);
  const auto calls = sent("session_handle_ui_key_event");
  // The first call is the press above, the second the release made by leaving. It names the right
  // key, 0xE6, which is why the two sides of a modifier are recorded separately and not as one Alt
  // flag.
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[1]["usbHid"], 0xE6);
  EXPECT_EQ(calls[1]["downOrUp"], false);
  EXPECT_FALSE(input().alt);
  // The record must be cleared together with the release; otherwise the next entering or leaving
  // would send a second key-up for a key the peer already holds as released.
  EXPECT_FALSE(input().toReleaseKeys.at(ui::ReleaseSlot::rightAlt));
}

// Control is pressed on the key-event path and Meta on the raw path, because each path keeps its
// own record of held keys. Entering has to empty both, and each release goes out by the call its
// press used.
TEST_F(Input, EnteringReleasesHeldKeysAndLeavingAlsoClearsTheFlags) {
  using namespace ui::logical_key;
  input().handleKeyEvent(key(KeyKind::down, 0x700E0, controlLeft));
  input().handleRawKeyEvent([] {
    auto r = raw(true, 0x700E3, metaLeft);
    r.data.meta = true;
    return r;
  }());
  EXPECT_TRUE(input().ctrl);
  EXPECT_TRUE(input().command);
  input().enterOrLeave(true);
  ASSERT_EQ(sent("session_handle_ui_key_event").size(), 2u);
  EXPECT_EQ(sent("session_handle_ui_key_event")[1]["downOrUp"], false);
  // The raw release goes up by its legacy name.
  const auto rawCalls = sent("session_input_key");
  ASSERT_EQ(rawCalls.size(), 2u);
  EXPECT_EQ(rawCalls[1]["name"], "Meta");
  EXPECT_EQ(rawCalls[1]["down"], false);
  // Entering also makes this session the core's current one, and does so once.
  EXPECT_EQ(sent("set_cur_session_id").size(), 1u);
  EXPECT_TRUE(input().pointerInsideImage);

  input().shift = input().alt = true;  // flags without held keys
  input().enterOrLeave(false);
  EXPECT_FALSE(input().shift || input().alt || input().ctrl || input().command);
  EXPECT_FALSE(input().pointerInsideImage);
  // The UI delivers the keys: the core is not told of entering and leaving.
  EXPECT_TRUE(sent("session_enter_or_leave").empty());
}

TEST_F(Input, TheCoreCapturesTheKeysUnderAnotherInputSource) {
  core::scriptSync("main_get_input_source", core::str("Input source 1"));
  // SetUp already had the engine read the other source, so the newly scripted value takes effect
  // only after this renewed read.
  ffi->engine().ui().state().getInputSource(true);
  input().handleKeyEvent(key(KeyKind::down, 0x70004, kA, "a"));
  input().handleRawKeyEvent(raw(true, 0x70004, kA));
  EXPECT_TRUE(sent("session_handle_ui_key_event").empty());
  EXPECT_TRUE(sent("session_input_key").empty());
  // The other half of the division of labour: when the core captures the keys it must know when
  // the pointer is over the image, so entering and leaving are reported as true and then false.
  input().enterOrLeave(true);
  input().enterOrLeave(false);
  const auto calls = sent("session_enter_or_leave");
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0]["enter"], true);
  EXPECT_EQ(calls[1]["enter"], false);
}

// The shift flag and the release records follow different rules. The flag goes off with the
// release of either Shift key, while the record is kept per side, so the left key still down
// remains due for a key-up when the pointer leaves.
TEST_F(Input, BothShiftKeysHeldAndOneReleasedClearsShift) {
  using namespace ui::logical_key;
  input().handleKeyEvent(key(KeyKind::down, 0x700E1, shiftLeft));
  input().handleKeyEvent(key(KeyKind::down, 0x700E5, shiftRight));
  input().handleKeyEvent(key(KeyKind::up, 0x700E5, shiftRight));
  EXPECT_FALSE(input().shift);
  EXPECT_TRUE(input().toReleaseKeys.at(ui::ReleaseSlot::leftShift));
}

TEST_F(Input, TheLegacyRawPathSendsDownPressAndUpByName) {
  input().keyboardMode = "legacy";
  input().handleRawKeyEvent(raw(true, 0x70004, kA));
  input().handleRawKeyEvent(raw(true, 0x70004, kA, true));
  input().handleRawKeyEvent(raw(true, 0x70004, kA, true));
  input().handleRawKeyEvent(raw(false, 0x70004, kA));
  const auto calls = sent("session_input_key");
  ASSERT_EQ(calls.size(), 4u);
  // Pairs of down and press. The first key-down is (true, false), a repeat is (false, true),
  // meaning a tap, and the release is (false, false). The call count of four shows that a repeat
  // makes one call and not a down and an up.
  const std::pair<bool, bool> expected[] = {{true, false}, {false, true}, {false, true}, {false, false}};
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(calls[i]["name"], "VK_A");
    EXPECT_EQ(calls[i]["down"], expected[i].first) << i;
    EXPECT_EQ(calls[i]["press"], expected[i].second) << i;
  }
}

TEST_F(Input, LegacyNamesComeFromTheHidTableThenTheLogicalTableThenTheLabel) {
  // The rows isolate one source of the name at a time. The first two have no logical key and no
  // label, so the name can come only from the hid; the next two have hid 0; the last is in neither
  // table and falls back to its label. The "5" row shows that the logical table outranks the
  // label.
  struct Case {
    uint32_t hid;
    uint64_t logical;
    std::string label, name;
  } cases[] = {{0x700E7, 0, "", "RWin"},
               {0x70058, 0, "", "VK_ENTER"},
               {0, 0x5C, "\\", "VK_BACKSLASH"},
               {0, 0x200000235, "5", "VK_NUMPAD5"},
               {0, 0x1100000123, "Dead", "Dead"}};
  for (const auto& c : cases) {
    mark();
    auto r = raw(true, c.hid, c.logical);
    r.data.label = c.label;
    // Called directly, so the keyboard mode plays no part; the second argument is the down state.
    input().sendRawKey(r, true);
    ASSERT_EQ(sent("session_input_key").size(), 1u);
    EXPECT_EQ(sent("session_input_key")[0]["name"], c.name);
  }
}

TEST_F(Input, OnTheRawPathOnlyTheFirstHeldFamilyIsRecorded) {
  using namespace ui::logical_key;
  // The Control event that follows also carries the Alt flag, as it would while Alt is physically
  // held. Recording stops at the first family whose flag is set, so Alt is recorded again and
  // Control is not, and only Alt would be released on leaving.
  auto alt = raw(true, 0x700E2, altLeft);
  alt.data.alt = true;
  input().handleRawKeyEvent(alt);
  auto ctrl = raw(true, 0x700E0, controlLeft);
  ctrl.data.alt = ctrl.data.ctrl = true;
  input().handleRawKeyEvent(ctrl);
  EXPECT_TRUE(input().toReleaseRawKeys.at(ui::ReleaseSlot::leftAlt));
  EXPECT_FALSE(input().toReleaseRawKeys.at(ui::ReleaseSlot::leftCtrl));
  // One flag per key-down: Alt is already on, so Control's goes on.
  EXPECT_TRUE(input().alt);
  EXPECT_TRUE(input().ctrl);
}

// Which fields become the two codes depends on the platform of the record. With keyCode 30 and
// scanCode 44, macOS sends 30 for both, Windows and Linux send 30 and 44, Android adds 8 to the
// scan code and gives 52, and a platform with no mapping gets -1 for both.
TEST_F(Input, MapModeSendsThePlatformCodes) {
  struct Case {
    std::string platform;
    int platformCode, positionCode;
  } cases[] = {{"macos", 30, 30}, {"windows", 30, 44}, {"linux", 30, 44}, {"android", 30, 52}, {"web", -1, -1}};
  input().keyboardMode = "map";
  for (const auto& c : cases) {
    mark();
    auto r = raw(true, 0x70004, kA);
    r.character = std::string("a");  // a literal assigned here trips GCC 12's overlap check at -O2
    r.data.platform = c.platform;
    r.data.keyCode = 30;
    r.data.scanCode = 44;
    input().handleRawKeyEvent(r);
    const auto calls = sent("session_handle_ui_raw_key_event");
    ASSERT_EQ(calls.size(), 1u) << c.platform;
    EXPECT_EQ(calls[0]["platformCode"], c.platformCode) << c.platform;
    EXPECT_EQ(calls[0]["positionCode"], c.positionCode) << c.platform;
    EXPECT_EQ(calls[0]["name"], "a");
    EXPECT_EQ(calls[0]["downOrUp"], true);
  }
}

TEST_F(Input, AViewOnlySessionForwardsNoKeyInAnyMode) {
  ffi->ffiModel->viewOnly = true;
  for (const char* mode : {"legacy", "map", "translate"}) {
    input().keyboardMode = mode;
    // The handler still answers true: the key counts as handled and is not passed on to the
    // window, although nothing is sent.
    EXPECT_TRUE(input().handleKeyEvent(key(KeyKind::down, 0x70004, kA, "a")));
    EXPECT_TRUE(input().handleRawKeyEvent(raw(true, 0x70004, kA)));
  }
  for (const char* call : {"session_handle_ui_key_event", "session_handle_ui_raw_key_event", "session_input_key"})
    EXPECT_TRUE(sent(call).empty()) << call;
}

// A tap is one call with press set and down clear, not a pair of calls. It carries the modifier
// flags as they stand in the model, so a Control held on screen applies to the tapped key.
TEST_F(Input, InputKeyTapsWithTheHeldFlagsAndNeedsTheKeyboardPermission) {
  input().ctrl = true;
  input().inputKey("VK_BACK");
  auto calls = sent("session_input_key");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0]["down"], false);
  EXPECT_EQ(calls[0]["press"], true);
  EXPECT_EQ(calls[0]["ctrl"], true);
  EXPECT_EQ(calls[0]["alt"], false);

  (*ffi->ffiModel->permissions)["keyboard"] = false;
  input().inputKey("VK_BACK");
  input().handleRawKeyEvent(raw(true, 0x70004, kA));
  // Still the one call from before the permission was taken away: neither the tap nor the raw key
  // added one.
  EXPECT_EQ(sent("session_input_key").size(), 1u);
  // The key-event path does not look at the permission.
  input().handleKeyEvent(key(KeyKind::down, 0x70004, kA, "a"));
  EXPECT_EQ(sent("session_handle_ui_key_event").size(), 1u);
}

TEST_F(Input, LeavingRelativeModeReleasesEveryModifierByName) {
  input().shift = true;
  // With the mode off the call must change nothing, hence the check that the shift flag survives.
  // Otherwise an ordinary exit path would drop modifiers the user is still holding.
  input().exitRelativeMouseModeWithKeyRelease();
  EXPECT_TRUE(sent("session_input_key").empty());
  EXPECT_TRUE(input().shift);

  input().relativeMouseMode.set(true);
  input().exitRelativeMouseModeWithKeyRelease();
  std::vector<std::string> names;
  for (const auto& c : sent("session_input_key")) {
    names.push_back(c["name"]);
    EXPECT_EQ(c["down"], false);
    // Shift was on beforehand, yet no release carries it: the releases go out with cleared
    // modifier flags, so the peer does not take the first key-ups as combined with Shift.
    EXPECT_EQ(c["shift"], false);
  }
  // All eight names are sent regardless of which keys were recorded as held, left before right in
  // each family. The order is compared as well.
  EXPECT_EQ(names, (std::vector<std::string>{"Control_L", "Control_R", "Alt_L", "Alt_R", "Shift_L", "Shift_R",
                                             "Meta_L", "Meta_R"}));
  EXPECT_FALSE(input().shift);
  EXPECT_FALSE(input().relativeMouseMode.get());
}

TEST_F(Input, TheKeyboardModeIsLegacyWhenNoneIsStored) {
  // Scripts an absent value. The model must fall back to a usable mode, since the raw path chooses
  // its call by it.
  core::scriptAsync("session_get_keyboard_mode", {core::replyOk(core::null())});
  ASSERT_TRUE(bridge_test::run(input().updateKeyboardMode()));
  EXPECT_TRUE(waitUntil([&] { return input().keyboardMode == "legacy"; }));
}

// ---- mouse ----------------------------------------------------------------

TEST_F(Input, AClickWithoutAMoveFirstMovesThePeersCursorThere) {
  // No hover came first, so the model has no remote position yet. Button messages carry x and y as
  // 0 and take effect where the peer's cursor is, so the position must be sent as a move of its
  // own before the press.
  input().onPointDownImage(pointer(ui::PointerKind::down, at(812, 440), 1));
  input().onPointUpImage(pointer(ui::PointerKind::up, at(812, 440), 0));
  EXPECT_EQ(mice(), (std::vector<std::string>{R"({"buttons":"","type":"","x":"812","y":"440"})",
                                              R"({"buttons":"left","type":"down","x":"0","y":"0"})",
                                              R"({"buttons":"left","type":"up","x":"0","y":"0"})"}));
  EXPECT_EQ(input().pressedButtons, 0);
}

// The pointer rests while the view switches to the display on the right:
// the press at the same local point goes down on the new display, where the
// pointer now is, after a move there.
TEST_F(Input, APressAfterADisplaySwitchMovesToTheNewRemotePointFirst) {
  // The view point stays (429, 456) but its remote point changes from (429, 456) to (1920 + 429,
  // 456) = (2349, 456). The decision to send a move must therefore compare remote points;
  // comparing view points would press on the old display.
  input().onPointHoverImage(pointer(ui::PointerKind::hover, at(429, 456), 0));
  ffi->ffiModel->rect = QRectF(1920, 0, 1920, 1080);  // display 2 in view
  input().onPointDownImage(pointer(ui::PointerKind::down, at(429, 456), 1));
  input().onPointUpImage(pointer(ui::PointerKind::up, at(429, 456), 0));
  EXPECT_EQ(mice(), (std::vector<std::string>{R"({"buttons":"","type":"","x":"429","y":"456"})",
                                              R"({"buttons":"","type":"","x":"2349","y":"456"})",
                                              R"({"buttons":"left","type":"down","x":"0","y":"0"})",
                                              R"({"buttons":"left","type":"up","x":"0","y":"0"})"}));
}

TEST_F(Input, HeldModifiersEndTheMouseMessage) {
  // Modifiers are appended after the coordinates and only when held, as the text "true".
  // Coordinates lose their fraction: 10.7 becomes 10 and 20.2 becomes 20.
  input().shift = input().command = true;
  input().onPointHoverImage(pointer(ui::PointerKind::hover, at(10.7, 20.2), 0));
  EXPECT_EQ(mice(), (std::vector<std::string>{R"({"buttons":"","type":"","x":"10","y":"20","shift":"true","command":"true"})"}));
}

// Button changes are found by comparing each mask with the one before. From 1 to 3 only right is
// new, so right goes down; from 3 to 0 two bits change at once, which names no single button and
// gives an up with an empty name. Such an event sends the change and no move, hence four messages
// in all.
TEST_F(Input, ButtonsChangingDuringAMoveBecomeDownsAndUps) {
  input().onPointHoverImage(pointer(ui::PointerKind::hover, at(5, 5), 0));
  input().onPointDownImage(pointer(ui::PointerKind::down, at(5, 5), 1));
  input().onPointMoveImage(pointer(ui::PointerKind::move, at(6, 5), 3));  // right goes down too
  input().onPointMoveImage(pointer(ui::PointerKind::move, at(6, 5), 0));  // both up at once
  const auto m = mice();
  ASSERT_EQ(m.size(), 4u);
  EXPECT_EQ(m[1], R"({"buttons":"left","type":"down","x":"0","y":"0"})");
  EXPECT_EQ(m[2], R"({"buttons":"right","type":"down","x":"0","y":"0"})");
  EXPECT_EQ(m[3], R"({"buttons":"","type":"up","x":"0","y":"0"})");
}

TEST_F(Input, WithoutAStoredViewStyleTheCanvasStillFollowsTheView) {
  auto& c = *ffi->canvasModel;
  c.size = QSizeF();  // a session whose canvas was never sized
  // The reported window size includes the margins that the canvas takes off, so adding them here
  // leaves exactly 960 x 540 for the image.
  c.setViewMetrics([&c] {
    return ui::ViewMetrics{QSizeF(960 + c.leftToEdge() + c.rightToEdge(), 540 + c.topToEdge() + c.bottomToEdge()), 1};
  });
  core::scriptAsync("session_get_view_style", {core::replyOk(core::null())});
  bool applied = false;
  c.updateViewStyle(false, [&applied] { applied = true; });
  ASSERT_TRUE(waitUntil([&applied] { return applied; }));
  EXPECT_EQ(c.size, QSizeF(960, 540));
  EXPECT_DOUBLE_EQ(c.scale, 1);
  // Half the difference between view and display at scale 1: (960 - 1920) / 2 = -480, and (540 -
  // 1080) / 2 = -270 below. A negative offset means that part of the display is hidden on the left
  // or top.
  EXPECT_DOUBLE_EQ(c.x, -480);
  EXPECT_DOUBLE_EQ(c.y, -270);
  // The view's centre is the display's centre.
  input().onPointHoverImage(pointer(ui::PointerKind::hover, at(480, 270), 0));
  EXPECT_EQ(mice(), (std::vector<std::string>{R"({"buttons":"","type":"","x":"960","y":"540"})"}));
}

TEST_F(Input, ANewViewStyleResendsThePointerUnderTheNewMapping) {
  auto& c = *ffi->canvasModel;
  c.setViewMetrics([&c] {
    return ui::ViewMetrics{QSizeF(960 + c.leftToEdge() + c.rightToEdge(), 540 + c.topToEdge() + c.bottomToEdge()), 1};
  });
  // Applies one style and returns once it is in force. The scripted answer must be queued before
  // the update, because the update reads the stored style from the core and reports through the
  // callback later.
  auto apply = [&](const char* style) {
    core::scriptAsync("session_get_view_style", {core::replyOk(core::str(style))});
    bool applied = false;
    c.updateViewStyle(true, [&applied] { applied = true; });
    ASSERT_TRUE(waitUntil([&applied] { return applied; }));
  };
  apply("original");  // the pointer is not over the image: nothing to re-send
  EXPECT_TRUE(mice().empty());
  input().enterOrLeave(true);
  apply("adaptive");  // entered, but no move yet
  EXPECT_TRUE(mice().empty());
  // The adaptive style shows 1920 x 1080 in 960 x 540, scale 0.5, so view point (240, 135) is
  // remote (480, 270). After the switch to scale 1 with offsets -480 and -270 the same point is
  // (240 + 480, 135 + 270) = (720, 405), which is sent without a new pointer event.
  input().onPointHoverImage(pointer(ui::PointerKind::hover, at(240, 135), 0));
  apply("original");
  EXPECT_EQ(mice(), (std::vector<std::string>{R"({"buttons":"","type":"","x":"480","y":"270"})",
                                              R"({"buttons":"","type":"","x":"720","y":"405"})"}));  // centred at scale 1
}

TEST_F(Input, OnlyTheFirstFrameSendsThePointerToTheDisplayOrigin) {
  ffi->ffiModel->pi.displays = {ui::Display{0, 0, 64, 32}};
  // Clearing the rectangle makes the following call work it out from the display list, so the
  // session knows a 64 x 32 display before its first frame.
  ffi->ffiModel->rect.reset();
  ffi->ffiModel->updateCurDisplay(ffi->sessionId);
  QTest::qWait(50);  // the display change's own reads are done
  mark();
  // Frames of one size reuse the held image's pixels; that is no new first image.
  core::startTestPattern(ffi->sessionId.toString(QUuid::WithoutBraces).toStdString(), 0, 64, 32, 4);
  // Waits until all four frames have been given back, so the later ones had their chance to cause
  // a second move before the messages are counted.
  ASSERT_TRUE(waitUntil([] { return core::counters().framesReleased == 4; }));
  core::stopTestPattern();
  ASSERT_TRUE(waitUntil([&] { return !mice().empty(); }));
  core::flush();
  QTest::qWait(50);  // a second move would have come with the later frames
  EXPECT_EQ(mice(), (std::vector<std::string>{R"({"x":"0","y":"0"})"}));
  // Once for the session's first frame, once for the image's.
  EXPECT_EQ(sent("session_get_edge_scroll_edge_thickness").size(), 2u);
}

TEST_F(Input, PointsNearTheDisplayEdgesSnapOrDrop) {
  // An origin other than zero catches code that forgets the offset. The right end is 100 + 1920 =
  // 2020 and the bottom end 50 + 1080 = 1130, so the last pixels are 2019 and 1129.
  const QRectF rect(100, 50, 1920, 1080);
  struct Case {
    const char* platform;
    const char* type;
    int buttons;
    double x, y;
    // An empty value means that the point is dropped and nothing is to be sent. A hovering point 3
    // or 4 outside snaps to the edge, one 6 outside is dropped. A release is brought to the edge
    // from however far the rows put it, since a lost release would leave the button down on the
    // peer; a press at the same place is dropped.
    std::optional<QPointF> expected;
  } cases[] = {
      {"Windows", "", 0, 97, 60, QPointF(100, 60)},       // 3 left of the edge
      {"Windows", "", 0, 94, 60, std::nullopt},           // 6 left of it
      {"Windows", "", 0, 500, 46, QPointF(500, 50)},      // 4 above
      {"Mac OS", "", 0, 2024, 60, QPointF(2019, 60)},     // the last pixel
      {"Windows", "", 0, 2024, 60, QPointF(2020, 60)},
      {"Linux", "", 0, 500, 1133, QPointF(500, 1129)},
      {"Mac OS", "up", 1, 5000, 3000, QPointF(2019, 1129)},  // a release far out, on the edge
      {"Mac OS", "up", 2, 5000, 3000, QPointF(2019, 1129)},
      {"Windows", "up", 16, 40, 600, QPointF(100, 600)},
      {"Mac OS", "down", 1, 5000, 3000, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto p = InputModel::getPointInRemoteRect(true, std::string(c.platform), "mouse", c.type, rect, c.buttons,
                                                    c.x, c.y);
    EXPECT_EQ(p, c.expected) << c.platform << " " << c.x << "," << c.y;
  }
  // Touch mode clamps into the display unless both axes are out.
  EXPECT_EQ(InputModel::getPointInRemoteRect(false, std::string("Windows"), "touch", "", rect, 0, 3000, 60),
            QPointF(2020, 60));
  EXPECT_EQ(InputModel::getPointInRemoteRect(false, std::string("Windows"), "touch", "", rect, 0, 3000, 3000),
            std::nullopt);
}

TEST_F(Input, TheLargestXSentToAMacIs1919) {
  // The view point lies 1.5 beyond the display, near enough to snap. The snapped x differs by
  // platform: a Mac gets the last pixel, 1919, while Windows accepts the end value 1920.
  for (auto [platform, largest] : {std::pair{"Mac OS", "1919"}, std::pair{"Windows", "1920"}}) {
    mark();
    screen(platform);
    input().onPointHoverImage(pointer(ui::PointerKind::hover, at(1921.5, 500), 0));
    ASSERT_EQ(mice().size(), 1u) << platform;
    EXPECT_EQ(Json::parse(mice()[0])["x"], largest) << platform;
  }
  // At half scale the view's last pixel reaches the display's last one.
  mark();
  screen("Mac OS", 0.5);
  input().onPointHoverImage(pointer(ui::PointerKind::hover, at(959.5, 539.5), 0));
  ASSERT_EQ(mice().size(), 1u);
  EXPECT_EQ(Json::parse(mice()[0])["x"], "1919");
  EXPECT_EQ(Json::parse(mice()[0])["y"], "1079");
}

TEST_F(Input, LeavingTheViewMovesToTheNearestEdge) {
  // The closest side decides, and only that axis changes: 1915 is 5 from the right end and becomes
  // 1919, while y stays 500. In the rows below, 4 becomes 0 on the left and 1077 becomes 1079 at
  // the bottom.
  EXPECT_EQ(InputModel::setNearestEdge(QRectF(0, 0, 1920, 1080), 1915, 500), QPointF(1919, 500));
  EXPECT_EQ(InputModel::setNearestEdge(QRectF(0, 0, 1920, 1080), 4, 500), QPointF(0, 500));
  EXPECT_EQ(InputModel::setNearestEdge(QRectF(0, 0, 1920, 1080), 900, 1077), QPointF(900, 1079));
  input().tryMoveEdgeOnExit(at(1915, 500));
  EXPECT_EQ(mice(), (std::vector<std::string>{R"({"buttons":"","type":"","x":"1919","y":"500"})"}));
}

// The axis with the larger change wins and the other is sent as 0, so (-40, 10) scrolls sideways
// only; a tie such as (30, 30) goes to the vertical axis. The size does not count, 120 and 30 both
// give one notch. A change below one on both axes still sends a message, with two zeros.
TEST_F(Input, TheWheelSendsOneNotchAgainstTheDeltasSign) {
  struct Case {
    QPointF delta;
    const char* x;
    const char* y;
  } cases[] = {{{0, 120}, "0", "-1"}, {{0, -120}, "0", "1"}, {{-40, 10}, "1", "0"},
               {{0.4, 0.2}, "0", "0"}, {{30, 30}, "0", "-1"}};
  for (const auto& c : cases) {
    mark();
    input().onPointerSignalImage(c.delta);
    EXPECT_EQ(mice(), (std::vector<std::string>{fmt::format(R"({{"type": "wheel", "x": "{}", "y": "{}"}})", c.x, c.y)}))
        << c.delta.x() << "," << c.delta.y();
  }
}

TEST_F(Input, AViewOnlySessionSendsNoPointerUnlessItShowsItsCursor) {
  ffi->ffiModel->viewOnly = true;
  input().onPointHoverImage(pointer(ui::PointerKind::hover, at(5, 5), 0));
  input().onPointDownImage(pointer(ui::PointerKind::down, at(5, 5), 1));
  input().onPointerSignalImage({0, 120});
  EXPECT_TRUE(mice().empty());
  // Showing its own cursor reopens the pointer path for a view-only session, so the same hover
  // that was dropped above now produces one message.
  ffi->ffiModel->showMyCursor = true;
  input().onPointHoverImage(pointer(ui::PointerKind::hover, at(5, 5), 0));
  EXPECT_EQ(mice().size(), 1u);
}

// Protects the person at the peer from a jittering local mouse. From (100, 100) the move to (110,
// 95) is 10 and 5 away and is ignored; (130, 95) is far enough to be sent, and it also hands
// control back to this side.
TEST_F(Input, WhileThePeersUserHasControlSmallMovesAreDropped) {
  ffi->cursorModel->setLocalHasControl(false);
  input().lastPointerPos = QPointF(100, 100);
  input().onPointHoverImage(pointer(ui::PointerKind::hover, QPointF(110, 95), 0));
  EXPECT_TRUE(mice().empty());
  input().onPointHoverImage(pointer(ui::PointerKind::hover, QPointF(130, 95), 0));
  EXPECT_EQ(mice().size(), 1u);
  EXPECT_TRUE(ffi->cursorModel->localHasControl());
}

TEST_F(Input, TheTrackpadSpeedStaysWithinItsBounds) {
  struct Case {
    core::Msg stored;
    // The stored value is a percentage, so 50 gives 0.5. Values out of range are not clamped to
    // the nearest bound: 5 and 2000 both fall back to 1.0, as does an absent value.
    double factor;
  } cases[] = {{core::i32(50), 0.5}, {core::i32(5), 1.0}, {core::i32(2000), 1.0}, {core::null(), 1.0}};
  for (const auto& c : cases) {
    core::scriptAsync("session_get_trackpad_speed", {core::replyOk(c.stored)});
    bool read = false;
    input().updateTrackpadSpeed([&read] { read = true; });
    ASSERT_TRUE(waitUntil([&read] { return read; }));
    EXPECT_DOUBLE_EQ(input().trackpadSpeedFactor, c.factor);
  }
}


// ---- relative mouse mode ------------------------------------------------

constexpr const char* kOn = R"({"relative_mouse_mode":"1","type":"move_relative","x":"0","y":"0"})";
// Switching off carries neither a type nor coordinates, while switching on doubles as a relative
// move by zero.
constexpr const char* kOff = R"({"relative_mouse_mode":"0"})";

class Relative : public Input {
 protected:
  // The two conditions SetUp of the base leaves open: a peer version that takes relative moves,
  // where 1.4.5 is accepted and 1.4.4 refused below, and a known image size. Tests remove one of
  // them to see the refusal.
  void SetUp() override {
    Input::SetUp();
    ffi->ffiModel->pi.version = "1.4.5";
    input().updateImageWidgetSize(QSizeF(800, 600));
  }
  // Counts the toast labels in the window whose text matches exactly. The bool of the comparison
  // adds 0 or 1, so a message shown twice is noticed.
  int toasts(const QString& text) const {
    int n = 0;
    for (auto* t : engine->window()->findChildren<QLabel*>("toast")) n += t->text() == text;
    return n;
  }
  // Switches the mode on: the request, then the host's true.
  void switchOn() {
    // The index is taken before the request so that the helper also works when earlier requests
    // are already held. A failing ASSERT leaves only this helper, not the test that called it. The
    // final mark hides the switching-on message from the checks that follow.
    const size_t call = host.relative.size();
    ASSERT_TRUE(input().setRelativeMouseMode(true));
    ASSERT_EQ(host.relative.size(), call + 1);
    host.answer(call, true);
    ASSERT_TRUE(waitUntil([&] { return input().relativeMouseMode.get(); }));
    mark();
  }
  // Plays the host sending a movement into the engine. The result pointer is written when the
  // engine replies, so it must outlive the call; leaving it null ignores the outcome.
  void delta(const QVariantMap& d, ui::MethodResult* result = nullptr) {
    engine->handleHostCall(ui::kRelativeMouseChannel, "onMouseDelta", d, [result](ui::MethodResult r) {
      if (result) *result = std::move(r);
    });
  }
};

TEST_F(Relative, SwitchingOnNeedsAnImageSizeAndAPeerThatTakesRelativeMoves) {
  // Without an image size the request is refused before the host is asked, and the user is told
  // why with a toast; the count of host requests further down confirms it.
  input().relativeMouse->imageSize.reset();
  EXPECT_FALSE(input().setRelativeMouseMode(true));
  EXPECT_EQ(toasts("rel-mouse-not-ready-tip"), 1);
  input().updateImageWidgetSize(QSizeF(800, 600));
  struct Case {
    const char* platform;
    const char* version;
    bool supported;
  } cases[] = {{"Linux", "1.4.5", false}, {"Windows", "1.4.4", false}, {"Windows", "", false},
               {"Mac OS", "1.4.5", true}};
  for (const auto& c : cases) {
    ffi->ffiModel->pi.platform = c.platform;
    ffi->ffiModel->pi.version = c.version;
    EXPECT_EQ(input().isRelativeMouseModeSupported(), c.supported) << c.platform << c.version;
  }
  ffi->ffiModel->pi.version = "1.4.4";
  EXPECT_FALSE(input().setRelativeMouseMode(true));
  EXPECT_EQ(toasts("rel-mouse-not-supported-peer-tip"), 1);
  EXPECT_TRUE(host.relative.empty());
  // Without the keyboard permission nothing is asked and nothing shown.
  ffi->ffiModel->pi.version = "1.4.5";
  (*ffi->ffiModel->permissions)["keyboard"] = false;
  EXPECT_FALSE(input().setRelativeMouseMode(true));
  EXPECT_TRUE(host.relative.empty());
}

TEST_F(Relative, OnlyTheLatestEnableRequestSwitchesTheModeOn) {
  ASSERT_TRUE(input().setRelativeMouseMode(true));
  // The second request goes to the host although the first is still open. Each answer is matched
  // to its request, so the answer to the first one is stale and changes nothing, and the second
  // one switches the mode on once, with one toast and one message.
  ASSERT_TRUE(input().setRelativeMouseMode(true));
  ASSERT_EQ(host.methods(), (std::vector<QString>{"enableNativeRelativeMouseMode", "enableNativeRelativeMouseMode"}));
  host.answer(0, true);
  QTest::qWait(20);
  EXPECT_FALSE(input().relativeMouseMode.get());
  host.answer(1, true);
  ASSERT_TRUE(waitUntil([&] { return input().relativeMouseMode.get(); }));
  EXPECT_EQ(toasts("rel-mouse-exit-{Cmd+G}-tip"), 1);
  EXPECT_EQ(mice(), (std::vector<std::string>{kOn}));
  EXPECT_EQ(ui::RelativeMouseModel::nativeOwnerOf(*engine), input().relativeMouse.get());
  EXPECT_EQ(engine->ui().state().relativeMouseModes.get().at("123"), true);
  // The host keeps the capture: nothing asked it to let go.
  EXPECT_EQ(host.relative.size(), 2u);
}

TEST_F(Relative, ALateTrueAnswerAfterSwitchingOffFreesThePointer) {
  ASSERT_TRUE(input().setRelativeMouseMode(true));
  // Off is accepted while the request is still open, and sends its message both times, although
  // the mode never became on. Repeating it is harmless, so callers need not check the state first.
  ASSERT_TRUE(input().setRelativeMouseMode(false));
  ASSERT_TRUE(input().setRelativeMouseMode(false));
  EXPECT_EQ(mice(), (std::vector<std::string>{kOff, kOff}));
  host.answer(0, true);
  ASSERT_TRUE(waitUntil([&] { return host.relative.size() == 2u; }));
  // The host captured the pointer when it answered true, but nobody wants it any more. The model
  // must ask for its release, otherwise the pointer would stay locked with no session owning it.
  EXPECT_EQ(host.relative[1].method, "disableNativeRelativeMouseMode");
  EXPECT_EQ(ui::RelativeMouseModel::nativeOwnerOf(*engine), nullptr);
  EXPECT_FALSE(input().relativeMouseMode.get());
  EXPECT_EQ(toasts("rel-mouse-exit-{Cmd+G}-tip"), 0);
}

// Same race as above, with the session closed instead of switched off. The late answer must still
// find something that releases the capture, and the shared map must hold no entry for the closed
// id.
TEST_F(Relative, AClosingSessionLetsTheHostGoEvenWhileEnabling) {
  ASSERT_TRUE(input().setRelativeMouseMode(true));
  input().disposeRelativeMouseMode();
  host.answer(0, true);
  ASSERT_TRUE(waitUntil([&] { return host.relative.size() == 2u; }));
  EXPECT_EQ(host.relative[1].method, "disableNativeRelativeMouseMode");
  EXPECT_FALSE(input().relativeMouseMode.get());
  EXPECT_EQ(engine->ui().state().relativeMouseModes.get().count("123"), 0u);
}

TEST_F(Relative, ASecondSessionOfTheWindowCannotTakeTheCapture) {
  switchOn();
  auto other = ui::FFI::create(*engine);
  other->ffiModel->pi.platform = "Windows";
  other->ffiModel->pi.version = "1.5.0";
  other->inputModel->updateImageWidgetSize(QSizeF(640, 480));
  // The return value only says that the request was taken. The refusal shows in the state: the
  // mode stays off, the host gets no second request, and the owner is still the first session.
  EXPECT_TRUE(other->inputModel->setRelativeMouseMode(true));  // taken, then refused
  QTest::qWait(20);
  EXPECT_FALSE(other->inputModel->relativeMouseMode.get());
  EXPECT_EQ(host.relative.size(), 1u);
  EXPECT_EQ(ui::RelativeMouseModel::nativeOwnerOf(*engine), input().relativeMouse.get());
  other->inputModel->disposeRelativeMouseMode();
}

TEST_F(Relative, CommandGLeavesTheModeAndNeverReachesThePeer) {
  using namespace ui::logical_key;
  switchOn();
  constexpr uint64_t kG = 0x67;
  // Control with G is not the way out: the mode stays on and all three key events reach the peer.
  // Only Command with G is caught below.
  input().handleKeyEvent(key(KeyKind::down, 0x700E0, controlLeft));
  input().handleKeyEvent(key(KeyKind::down, 0x7000A, kG, "g"));
  input().handleKeyEvent(key(KeyKind::up, 0x700E0, controlLeft));
  EXPECT_TRUE(input().relativeMouseMode.get());
  EXPECT_EQ(sent("session_handle_ui_key_event").size(), 3u);
  mark();
  input().handleKeyEvent(key(KeyKind::down, 0x700E3, metaLeft));
  EXPECT_TRUE(input().handleKeyEvent(key(KeyKind::down, 0x7000A, kG, "g")));
  EXPECT_FALSE(input().relativeMouseMode.get());
  ASSERT_EQ(sent("session_handle_ui_key_event").size(), 1u);  // Command only
  EXPECT_EQ(sent("session_handle_ui_key_event")[0]["usbHid"], 0xE3);
  // The message that ends the mode is an ordinary mouse message and so carries the modifier flags.
  // Command is still held at this moment, which is why it differs from kOff.
  EXPECT_EQ(mice(), (std::vector<std::string>{R"({"relative_mouse_mode":"0","command":"true"})"}));
  EXPECT_EQ(host.relative.back().method, "disableNativeRelativeMouseMode");
  // G comes up after the mode went: the peer never saw it go down, so its
  // release stays here; Command's goes, and the next G reaches the peer whole.
  mark();
  input().handleKeyEvent(key(KeyKind::up, 0x7000A, kG));
  input().handleKeyEvent(key(KeyKind::up, 0x700E3, metaLeft));
  input().handleKeyEvent(key(KeyKind::down, 0x7000A, kG, "g"));
  input().handleKeyEvent(key(KeyKind::up, 0x7000A, kG));
  const auto keys = sent("session_handle_ui_key_event");
  ASSERT_EQ(keys.size(), 3u);
  EXPECT_EQ(keys[0]["usbHid"], 0xE3);
  EXPECT_EQ(keys[1]["usbHid"], 0x0A);
  EXPECT_EQ(keys[2]["usbHid"], 0x0A);
}

TEST_F(Relative, HostDeltasGoOutOneByOneAndOnlyAsIntegers) {
  switchOn();
  // Default values count as failures or successes only after the engine has replied, so each is
  // passed to its own call. The integer deltas must succeed; the fractional one and the unknown
  // method must fail and send nothing.
  ui::MethodResult first, second, bad, unknown;
  delta({{"dx", 3}, {"dy", -2}}, &first);
  delta({{"dx", 1}, {"dy", 0}}, &second);
  delta({{"dx", 1.5}, {"dy", 0}}, &bad);
  delta({{"dx", "4"}, {"dy", 0}});
  engine->handleHostCall(ui::kRelativeMouseChannel, "onMouseMove", QVariantMap{{"dx", 1}, {"dy", 1}},
                         [&unknown](ui::MethodResult r) { unknown = std::move(r); });
  EXPECT_TRUE(first && second);
  EXPECT_FALSE(bad);
  EXPECT_FALSE(unknown);
  EXPECT_EQ(mice(), (std::vector<std::string>{R"({"type":"move_relative","x":"3","y":"-2"})",
                                              R"({"type":"move_relative","x":"1","y":"0"})"}));
  // Absolute moves stay home while the host supplies the movement.
  input().onPointHoverImage(pointer(ui::PointerKind::hover, at(10, 10), 0));
  EXPECT_EQ(mice().size(), 2u);
  // The mark comes after switching off so that the message for it is not counted; the delta that
  // follows arrives too late and must be ignored.
  input().setRelativeMouseMode(false);
  mark();
  delta({{"dx", 3}, {"dy", 3}});
  EXPECT_TRUE(mice().empty());
}

TEST_F(Relative, ButtonsGoAsPlainMessagesOneButtonAtATime) {
  switchOn();
  auto& rel = *input().relativeMouse;
  // Both centres are set by hand because no real window supplies a place to lock the pointer.
  // Without a lock centre the first press would leave the mode, as the next test shows.
  rel.imageCentre = QPointF(400, 300);
  rel.lockCentre = QPointF(500, 400);
  // Mask 3 names two buttons at once and sends nothing. Mask 1 sends the left press, and the
  // release with mask 0 sends left up, so the model must remember which button it pressed. These
  // messages have no coordinates, as the position has no meaning in this mode.
  input().onPointDownImage(pointer(ui::PointerKind::down, at(10, 10), 3));
  input().onPointDownImage(pointer(ui::PointerKind::down, at(10, 10), 1));
  input().onPointUpImage(pointer(ui::PointerKind::up, at(10, 10), 0));
  EXPECT_EQ(mice(), (std::vector<std::string>{R"({"type":"down","buttons":"left"})",
                                              R"({"type":"up","buttons":"left"})"}));
  EXPECT_TRUE(input().pointerInsideImage);
}

TEST_F(Relative, TheFirstButtonWithoutALockCentreInTheMainWindowLeavesTheMode) {
  switchOn();
  input().onPointDownImage(pointer(ui::PointerKind::down, at(10, 10), 1));
  EXPECT_FALSE(input().relativeMouseMode.get());
  // The press itself is swallowed: the only message is the one that ends the mode, so the peer
  // receives no click at an unknown place.
  EXPECT_EQ(mice(), (std::vector<std::string>{kOff}));
  EXPECT_FALSE(input().pointerInsideImage);
}

TEST_F(Relative, TogglesWithin150MsCountOnce) {
  auto clock = std::make_unique<ui::VirtualScheduler>();
  // The raw pointer is kept because the engine takes over ownership of the clock; it stays valid
  // as long as the engine keeps this scheduler.
  auto* c = clock.get();
  engine->setScheduler(std::move(clock));
  input().toggleRelativeMouseMode();
  input().toggleRelativeMouseMode();
  EXPECT_EQ(host.relative.size(), 1u);
  // The two toggles before this happened at the same virtual time and count as one. Exactly 150 ms
  // later a toggle counts again, so the bound itself is already outside the quiet period.
  c->advance(150);
  input().toggleRelativeMouseMode();  // the request is still pending: on again
  EXPECT_EQ(host.relative.size(), 2u);
}


// ---- trackpad and touch messages -----------------------------------------

std::string pad(int x, int y) { return fmt::format(R"({{"type": "trackpad", "x": "{}", "y": "{}"}})", x, y); }

class Trackpad : public Input {
 protected:
  // Touch messages travel by another call than mouse messages, so they are collected separately;
  // the pan of a trackpad towards most peers is found in mice() instead.
  std::vector<std::string> pointers() const {
    std::vector<std::string> out;
    for (const auto& a : sent("session_send_pointer")) out.push_back(a["msg"].get<std::string>());
    return out;
  }
  // One step of a running gesture. The delta is the movement since the last step, whereas scale is
  // the total since the gesture began, so a pinch test passes 1.12 and then 1.05 and not the
  // differences.
  void pan(QPointF delta, double scale = 1.0) { input().onPointerPanZoomUpdate({at(5, 5), delta, scale}); }
  // The virtual clock of the fling; swapped in before anything waits on it.
  ui::VirtualScheduler& clock() {
    // The clock is created once and reused, so the timers of one test all wait on the same virtual
    // time. Tests call this before the gesture that starts a fling.
    if (!_clock) {
      auto owned = std::make_unique<ui::VirtualScheduler>();
      _clock = owned.get();
      engine->setScheduler(std::move(owned));
    }
    return *_clock;
  }
  ui::VirtualScheduler* _clock = nullptr;
};

TEST_F(Trackpad, PanDeltasFollowTheSpeedThePeerAndTheAxisFilter) {
  // A small movement is not lost: in the Mac rows 0.15 and -0.3 become a whole step of 1 and -1 on
  // the larger axis, while 3.7 and -2.5 are cut to 3 and -2. Towards Linux 10 counts as 0.6 and is
  // kept back; the second 10 brings it to 1.2, and 1 is sent.
  struct Case {
    const char* platform;
    double factor;
    std::vector<QPointF> deltas;
    std::vector<std::string> expected;
  } cases[] = {
      {"Windows", 0.5, {{4, 0.5}}, {pad(5, 0)}},          // 5 x 0.625, filtered to the x axis
      {"Linux", 1, {{10, 0}, {10, 0}}, {pad(1, 0)}},      // 0.6 carried, then 1.2
      {"Mac OS", 1, {{0.05, 0.08}}, {}},                  // below a tenth on the larger axis
      {"Mac OS", 1, {{0.05, 0.15}}, {pad(0, 1)}},
      {"Mac OS", 1, {{0.05, 0.3}}, {pad(0, 1)}},          // filtered to (0, 0.3)
      {"Mac OS", 1, {{-0.3, 0.25}, {3.7, -2.5}}, {pad(-1, 0), pad(3, -2)}},
  };
  for (const auto& c : cases) {
    mark();
    screen(c.platform);
    input().trackpadSpeedFactor = c.factor;
    // The fraction carried between steps belongs to the gesture before; left in place it would
    // shift the first step of the next case.
    input().trackpadRemainder = {};
    input().onPointerPanZoomStart({at(5, 5), {}, 1.0});
    for (QPointF d : c.deltas) pan(d);
    EXPECT_EQ(mice(), c.expected) << c.platform << " " << c.deltas.front().x();
  }
}

TEST_F(Trackpad, APinchSendsScaleStepsAndEndsWithZero) {
  screen("Mac OS");
  input().onPointerPanZoomStart({at(5, 5), {}, 1.0});
  pan({}, 1.12);
  pan({}, 1.1201);  // below a thousandth: no step, and the pan of nothing sends nothing
  pan({}, 1.05);
  input().onPointerPanZoomEnd({at(5, 5), {}, 1.05});
  EXPECT_EQ(pointers(), (std::vector<std::string>{R"({"k":"touch","v":{"t":"scale","v":120}})",
                                                  R"({"k":"touch","v":{"t":"scale","v":-70}})",
                                                  R"({"k":"touch","v":{"t":"scale","v":0}})"}));
  EXPECT_TRUE(mice().empty());
}

// The steps are withheld but the end is still sent, so a gesture that began before the session
// became view-only cannot stay open on the peer.
TEST_F(Trackpad, AViewOnlySessionStillEndsTheGesture) {
  ffi->ffiModel->viewOnly = true;
  input().onPointerPanZoomStart({at(5, 5), {}, 1.0});
  pan({30, 0}, 1.2);
  pan({30, 0});
  input().onPointerSignalImage({0, 120});
  input().onPointerPanZoomEnd({at(5, 5), {}, 1.0});
  EXPECT_TRUE(mice().empty());
  EXPECT_EQ(pointers(), (std::vector<std::string>{R"({"k":"touch","v":{"t":"scale","v":0}})"}));
  // Towards an Android peer the end is the touch pan's end, at the pointer.
  mark();
  screen("Android");
  input().onPointerPanZoomEnd({at(812, 440), {}, 1.0});
  EXPECT_EQ(pointers(), (std::vector<std::string>{R"({"k":"touch","v":{"t":"pan_end","v":{"x":812,"y":440}}})"}));
}

TEST_F(Trackpad, AndroidPeersGetTouchPans) {
  screen("Android");
  input().shift = true;
  input().onPointerPanZoomStart({at(812, 440), {}, 1.0});
  // Towards Android a pan is sent as touch start and update instead of trackpad steps. The delta
  // is cut to (3, -2), the start carries the remote point, and held modifiers follow at the end of
  // the message.
  pan({3.7, -2.5}, 1.5);  // no pinch towards Android
  EXPECT_EQ(pointers(), (std::vector<std::string>{
                            R"({"k":"touch","v":{"t":"pan_start","v":{"x":812,"y":440}},"shift":"true"})",
                            R"({"k":"touch","v":{"t":"pan_update","v":{"x":3,"y":-2}},"shift":"true"})"}));
  EXPECT_TRUE(mice().empty());
}

TEST_F(Trackpad, AFastPanFlingsOnDecayingBy097Every30Ms) {
  screen("Mac OS");
  auto& c = clock();
  input().onPointerPanZoomStart({at(5, 5), {}, 1.0});
  // A pan of 100 is fast enough to go on after the fingers lift; the pan of 2 further down is not,
  // and the one of 50 is. The speed comes from this last delta, and the first fling step is 100 x
  // 0.97 = 97, then 94.09, sent as 94.
  pan({100, 0});
  input().onPointerPanZoomEnd({at(5, 5), {}, 1.0});
  EXPECT_TRUE(input().fling);
  mark();
  c.advance(29);
  EXPECT_TRUE(mice().empty());
  c.advance(1);
  c.advance(30);
  EXPECT_EQ(mice(), (std::vector<std::string>{pad(97, 0), pad(94, 0)}));
  // 100 x 0.97^n stays at 1 or more up to n = 151; the next step ends it.
  c.advance(30 * 200);
  const auto steps = mice();
  // The mark was set before the first step, so this total includes the two steps already checked
  // above.
  EXPECT_EQ(steps.size(), 151u);
  EXPECT_EQ(steps.back(), pad(1, 0));
  EXPECT_FALSE(input().fling);
  // The fling plans each step with a timer; none may be left over, or it would fire later into a
  // session that has stopped scrolling.
  EXPECT_EQ(c.pending(), 0u);

  // A slow pan does not fling; a pointer down stops a running fling.
  input().onPointerPanZoomStart({at(5, 5), {}, 1.0});
  pan({2, 0});
  input().onPointerPanZoomEnd({at(5, 5), {}, 1.0});
  EXPECT_FALSE(input().fling);
  input().onPointerPanZoomStart({at(5, 5), {}, 1.0});
  pan({50, 0});
  input().onPointerPanZoomEnd({at(5, 5), {}, 1.0});
  ASSERT_TRUE(input().fling);
  mark();
  input().onPointDownImage(pointer(ui::PointerKind::down, at(5, 5), 1));
  c.advance(300);
  // The press sends its own mouse messages, so the list is not empty; only trackpad messages would
  // show that the fling went on.
  for (const auto& m : mice()) EXPECT_EQ(m.find("trackpad"), std::string::npos) << m;
  EXPECT_FALSE(input().fling);
}

TEST_F(Trackpad, ANewGestureOrLeavingTheImageCancelsTheFling) {
  screen("Mac OS");
  auto& c = clock();
  input().onPointerPanZoomStart({at(5, 5), {}, 1.0});
  pan({100, 0});
  input().onPointerPanZoomEnd({at(5, 5), {}, 1.0});
  c.advance(30);
  // Leaving takes the waiting step off the clock at once, instead of letting it fire and find the
  // flag cleared.
  input().enterOrLeave(false);
  EXPECT_EQ(c.pending(), 0u);
  EXPECT_FALSE(input().fling);
}

TEST_F(Input, SimpleMouseMessagesCarryTheHeldModifiers) {
  input().ctrl = true;
  bool done = false;
  // Only the press is there right after the call. The release is sent once the core has finished
  // with the press, so the two cannot overtake each other, and the callback marks the end of both.
  input().tap(ui::MouseButtons::left, [&done] { done = true; });
  EXPECT_EQ(mice(), (std::vector<std::string>{R"({"type":"down","buttons":"left","ctrl":"true"})"}));
  ASSERT_TRUE(waitUntil([&done] { return done; }));  // the up once the down is through
  EXPECT_EQ(mice().back(), R"({"type":"up","buttons":"left","ctrl":"true"})");
  input().ctrl = false;
  mark();
  // This simple form sends bare coordinates with the fraction cut off. The wheel message also
  // carries the session id and, unlike the others, is not held back by a missing keyboard
  // permission.
  input().moveMouse(100.9, 50.2);
  input().scroll(-3);
  EXPECT_EQ(mice(), (std::vector<std::string>{R"({"x":"100","y":"50"})", R"({"id":"123","type":"wheel","y":"-3"})"}));
  // Without the keyboard permission only the wheel goes.
  mark();
  (*ffi->ffiModel->permissions)["keyboard"] = false;
  input().sendMouse("down", ui::MouseButtons::right);
  input().moveMouse(1, 1);
  input().scroll(1);
  EXPECT_EQ(mice(), (std::vector<std::string>{R"({"id":"123","type":"wheel","y":"1"})"}));
}

TEST_F(Input, MobileRelativeMovesCarryTheirFractions) {
  ffi->ffiModel->pi.version = "1.4.5";
  for (int i = 0; i < 3; ++i) input().sendMobileRelativeMouseMove(0.4, 0);
  EXPECT_TRUE(mice().empty());  // relative mode off
  input().relativeMouseMode.set(true);
  // The steps add up to 0.4, 0.8 and 1.2; only the third reaches a whole unit and sends 1. The
  // three steps made while the mode was off must not have been collected, or a message would have
  // come sooner and a second one followed.
  for (int i = 0; i < 3; ++i) input().sendMobileRelativeMouseMove(0.4, 0);
  EXPECT_EQ(mice(), (std::vector<std::string>{R"({"type":"move_relative","x":"1","y":"0"})"}));
  input().relativeMouseMode.set(false);
}

TEST_F(Input, TheMobileBackButtonDependsOnThePeersVersion) {
  // The switch lies at 1.3.8: older peers get a right click in place of the back button. Only the
  // button of the first message is compared, because the same button is used for press and
  // release.
  for (auto [version, button] : {std::pair{"1.3.7", "right"}, std::pair{"1.3.8", "back"}, std::pair{"1.4.0", "back"}}) {
    mark();
    ffi->ffiModel->pi.version = version;
    input().onMobileBack();
    ASSERT_FALSE(mice().empty()) << version;
    EXPECT_EQ(Json::parse(mice()[0])["buttons"], button) << version;
  }
}


// ---- other windows and side buttons --------------------------------------

TEST_F(Input, ADragFollowsThePointerIntoAnotherRemoteWindow) {
  ui::RemoteWindowCoords other;
  other.windowRect = QRectF(1000, 0, 800, 600);
  other.canvas.size = QSizeF(800, 572);
  other.remoteRect = QRectF(1920, 0, 1280, 1024);
  // The answer is nested: a JSON list whose items are themselves JSON texts, so the object is
  // dumped once on its own and again as part of the list.
  host.otherWindows = QString::fromStdString(
      nlohmann::json::array({other.toJson().dump()}).dump());
  input().onPointHoverImage(pointer(ui::PointerKind::hover, at(100, 100), 0));
  input().onPointDownImage(pointer(ui::PointerKind::down, at(100, 100), 1));
  input().onPointMoveImage(pointer(ui::PointerKind::move, at(110, 100), 1));
  // The drag asks the host for the other windows and for its own frame, and the answers arrive
  // later; moves are mapped to other windows only after that. With its own frame at the origin,
  // the other window lies at (1000, 0) relative to this one.
  ASSERT_TRUE(waitUntil([&] { return input().windowRect.has_value(); }));
  EXPECT_EQ(*input().windowRect, QRectF(0, 0, 1000, 700));
  ASSERT_EQ(input().remoteWindowCoords.size(), 1u);
  EXPECT_EQ(input().remoteWindowCoords[0].relativeOffset, QPointF(1000, 0));
  mark();
  // 1100 lies in the other window: its canvas and displays map the point.
  input().onPointMoveImage(pointer(ui::PointerKind::move, QPointF(1100, 100), 1));
  const auto& c = *ffi->canvasModel;
  EXPECT_EQ(mice(), (std::vector<std::string>{fmt::format(R"({{"buttons":"left","type":"","x":"{}","y":"{}"}})",
                                                          1920 + 100 - int(c.leftToEdge()),
                                                          100 - int(c.topToEdge()))}));
  input().onPointUpImage(pointer(ui::PointerKind::up, QPointF(1100, 100), 0));
  // A new drag forgets the geometry; a frame that cannot be read leaves it off.
  host.frame.reset();
  input().onPointDownImage(pointer(ui::PointerKind::down, at(100, 100), 1));
  // The press itself empties the list, before the following move asks again. This time the frame
  // query fails, and a partly known geometry must not be used.
  EXPECT_TRUE(input().remoteWindowCoords.empty());
  input().onPointMoveImage(pointer(ui::PointerKind::move, at(120, 100), 1));
  QTest::qWait(30);
  EXPECT_FALSE(input().windowRect.has_value());
}

TEST_F(Input, SideButtonsHeldAtCloseAreReleased) {
  input().onPointHoverImage(pointer(ui::PointerKind::hover, at(5, 5), 0));
  // Mask 8 is back, 24 is back with forward, and 8 again releases forward. Only back is still down
  // at the close, so exactly one release is due.
  input().onPointDownImage(pointer(ui::PointerKind::down, at(5, 5), 8));
  input().onPointMoveImage(pointer(ui::PointerKind::move, at(5, 5), 24));  // forward too
  input().onPointMoveImage(pointer(ui::PointerKind::move, at(5, 5), 8));   // forward up again
  mark();
  input().disposeSideButtonTracking();
  EXPECT_EQ(mice(), (std::vector<std::string>{R"({"type":"up","buttons":"back"})"}));
  mark();
  // The first call forgot the button after releasing it, so closing a second time sends nothing.
  input().disposeSideButtonTracking();
  EXPECT_TRUE(mice().empty());
}


// ---- touch mode of the cursor ---------------------------------------------

class TouchCursor : public Input {
 protected:
  // A quarter of the display is visible: a 960 x 540 view of 1920 x 1080 at scale 1. The first
  // image runs its own steps, which may move the canvas, so the offsets are set to zero only after
  // the wait, and the mark hides any message from that phase.
  void SetUp() override {
    Input::SetUp();
    auto& c = *ffi->canvasModel;
    c.setViewMetrics([&c] {
      return ui::ViewMetrics{QSizeF(960 + c.leftToEdge() + c.rightToEdge(), 540 + c.topToEdge() + c.bottomToEdge()), 1};
    });
    c.size = QSizeF(960, 540);  // a 1920 x 1080 display at scale 1, its top-left in view
    QImage frame(4, 4, QImage::Format_RGB32);
    ASSERT_TRUE(bridge_test::run(ffi->imageModel->update(frame)));
    QTest::qWait(50);  // the first image's own steps
    c.x = c.y = 0;
    mark();
  }
  ui::CursorModel& cursor() { return *ffi->cursorModel; }
};

TEST_F(TouchCursor, AFingerPlacesTheCursorOnlyOnTheDisplays) {
  // The answer tells whether the point lies on a display. The cursor keeps the fraction, (812.4,
  // 440.6), while the message carries (812, 440); a point at x -20 is refused and sends nothing.
  EXPECT_TRUE(cursor().move(812.4, 440.6));
  EXPECT_EQ(cursor().offset(), QPointF(812.4, 440.6));
  EXPECT_FALSE(cursor().move(-20, 100));
  EXPECT_EQ(mice(), (std::vector<std::string>{R"({"x":"812","y":"440"})"}));
}

TEST_F(TouchCursor, APanDragsTheCanvasOnlyPastTheCentreTowardsHiddenScreen) {
  auto& c = *ffi->canvasModel;
  cursor().x = 100;
  cursor().y = 100;
  // The centre of the view is at x 480. From 100 the cursor goes to 150 and the canvas rests; from
  // 470 it goes to 520, past the centre, so the canvas also moves by -50 and uncovers screen on
  // the right.
  cursor().updatePan({50, 0}, {}, false);  // left of the centre: the cursor moves alone
  EXPECT_EQ(cursor().offset(), QPointF(150, 100));
  EXPECT_DOUBLE_EQ(c.x, 0);
  cursor().x = 470;
  cursor().updatePan({50, 0}, {}, false);  // past the centre with screen hidden on the right
  EXPECT_EQ(cursor().offset(), QPointF(520, 100));
  EXPECT_DOUBLE_EQ(c.x, -50);
  // At the right end nothing is hidden any more: the cursor stops at the edge.
  c.x = -960;
  cursor().x = 1910;
  cursor().updatePan({50, 0}, {}, false);
  EXPECT_EQ(cursor().offset(), QPointF(1920, 100));
  EXPECT_DOUBLE_EQ(c.x, -960);
  EXPECT_EQ(mice(), (std::vector<std::string>{R"({"x":"150","y":"100"})", R"({"x":"520","y":"100"})",
                                              R"({"x":"1920","y":"100"})"}));
}

// One axis outside is clamped, two axes outside drop the move. 900 + 100 = 1000 becomes 960, the
// visible right end, while y goes to 520; the next pan would give (1060, 620), outside on both,
// and changes nothing.
TEST_F(TouchCursor, TouchModeClampsIntoTheDisplaysAndTheVisibleArea) {
  cursor().x = 900;
  cursor().y = 500;
  cursor().updatePan({100, 20}, {}, true);  // past the visible area's right edge
  EXPECT_EQ(cursor().offset(), QPointF(960, 520));
  cursor().updatePan({100, 100}, {}, true);  // out of the visible area on both axes: nothing
  cursor().x = -10;
  cursor().updatePan({-3000, -3000}, {}, true);  // out of the displays on both axes: nothing
  EXPECT_EQ(cursor().offset(), QPointF(-10, 520));
  EXPECT_EQ(mice(), (std::vector<std::string>{R"({"x":"960","y":"520"})"}));
}

// ---- touch gestures --------------------------------------------------------

// Touch sequences through the recognisers to the session, as the view's
// touch region wires them.
class Gestures : public Input {
 protected:
  // The handlers must be wired to the recognisers before the first touch is dispatched. The
  // recognisers live in the fixture and are handed on by reference, so they are shared by the
  // handlers and the dispatcher.
  void SetUp() override {
    Input::SetUp();
    handlers = std::make_unique<ui::TouchGestureHandlers>(ffi, false);
    handlers->wire(hold, twoTap, custom, false);
    dispatcher.add(hold);
    dispatcher.add(twoTap);
    dispatcher.add(custom);
  }
  // The handlers work on the session and hold on to it, so they go first; the base class then
  // closes a session nobody else is using.
  void TearDown() override {
    handlers.reset();
    Input::TearDown();
  }
  // Feeds one touch point through the same two stations as the view: the handlers learn the device
  // kind on a down, then the dispatcher passes the point to the recognisers. The delta is worked
  // out from the last place of the same finger, so each finger needs its own id.
  void touch(ui::gestures::TouchPoint::Phase phase, int id, QPointF view,
             ui::gestures::PointerKind kind = ui::gestures::PointerKind::touch) {
    ui::gestures::TouchPoint p;
    p.phase = phase;
    p.pointer = id;
    p.kind = kind;
    p.global = p.local = view;
    p.delta = phase == ui::gestures::TouchPoint::Phase::move ? view - last[id] : QPointF();
    last[id] = view;
    if (phase == ui::gestures::TouchPoint::Phase::down) handlers->onPointerDown(kind);
    dispatcher.dispatch(p);
  }
  void down(int id, double x, double y) { touch(ui::gestures::TouchPoint::Phase::down, id, at(x, y)); }
  void move(int id, double x, double y) { touch(ui::gestures::TouchPoint::Phase::move, id, at(x, y)); }
  // A finger lifts where it was last seen, so lifting adds no movement of its own.
  void up(int id) { touch(ui::gestures::TouchPoint::Phase::up, id, last[id]); }
  std::vector<std::string> pointers() const {
    std::vector<std::string> out;
    for (const auto& a : sent("session_send_pointer")) out.push_back(a["msg"].get<std::string>());
    return out;
  }

  // Recogniser timeouts run on this clock and not on the engine's. It stands still until a test
  // advances it, and it is declared first because the context and the recognisers below are built
  // on it.
  ui::VirtualScheduler clock;
  ui::gestures::GestureContext ctx{clock};
  ui::gestures::HoldTapMoveGestureRecognizer hold{ctx};
  ui::gestures::DoubleFinerTapGestureRecognizer twoTap{ctx};
  ui::gestures::CustomTouchGestureRecognizer custom{ctx};
  ui::gestures::GestureDispatcher dispatcher{ctx};
  std::unique_ptr<ui::TouchGestureHandlers> handlers;
  std::map<int, QPointF> last;
};

TEST_F(Gestures, AOneFingerPanDragsWithTheLeftButton) {
  mark();
  down(1, 100, 100);
  move(1, 100, 110);
  move(1, 100, 130);  // beyond the slop: the pan starts here
  move(1, 140, 130);
  up(1);
  // The second message is taken from the journal itself, so the comparison below fixes its place
  // between the press and the first move but not its text. The later moves are 40 apart, the same
  // as the finger's way from 100 to 140.
  const auto start = mice().at(1);
  EXPECT_EQ(mice(), (std::vector<std::string>{R"({"type":"down","buttons":"left"})", start,
                                              R"({"x":"101","y":"179"})", R"({"x":"141","y":"179"})",
                                              R"({"type":"up","buttons":"left"})"}));
  EXPECT_FALSE(handlers->panPressed());
}

// In this mode a drag only moves the pointer: the finger's 40 to the right goes out as a relative
// move of 40, and the button that an ordinary pan would press must stay up.
TEST_F(Gestures, InRelativeMouseModeAPanMovesWithoutAButton) {
  ffi->ffiModel->pi.version = "1.4.5";
  input().relativeMouseMode.set(true);
  mark();
  down(1, 100, 100);
  move(1, 100, 110);
  move(1, 100, 130);
  move(1, 140, 130);
  up(1);
  input().relativeMouseMode.set(false);
  const auto all = mice();
  ASSERT_FALSE(all.empty());
  EXPECT_EQ(std::count(all.begin(), all.end(), R"({"type":"move_relative","x":"40","y":"0"})"), 1);
  for (const auto& m : all) EXPECT_EQ(m.find("buttons"), std::string::npos) << m;
}

TEST_F(Gestures, APinchSendsScaleStepsThenZeroAndReleasesTheButton) {
  mark();
  down(1, 100, 100);
  down(2, 200, 100);
  move(2, 240, 100);
  move(2, 250, 100);
  up(2);
  // The distance between the fingers grows from 100 to 140 and then to 150. The first step is 0.4
  // in thousandths, which comes out as 399 after the fraction is cut; the second, from 1.4 to 1.5,
  // is 100; 0 ends the pinch.
  EXPECT_EQ(pointers(), (std::vector<std::string>{R"({"k":"touch","v":{"t":"scale","v":399}})",
                                                   R"({"k":"touch","v":{"t":"scale","v":100}})",
                                                   R"({"k":"touch","v":{"t":"scale","v":0}})"}));
  EXPECT_EQ(mice(), (std::vector<std::string>{R"({"type":"up","buttons":"left"})"}));
}

TEST_F(Gestures, ThreeFingersDownScrollAndTwoFingersTapRightClick) {
  mark();
  down(1, 100, 100);
  down(2, 200, 100);
  down(3, 300, 100);
  move(1, 100, 130);
  move(2, 100, 130);
  move(3, 300, 130);
  up(1), up(2), up(3);
  // Lets the time limits of the three-finger gesture run out, so the next two fingers are seen as
  // a new gesture. The advance after the tap does the same for the tap, which is decided only once
  // its waiting time is over.
  clock.advance(400);
  down(4, 100, 100);
  down(5, 150, 100);
  up(4), up(5);
  clock.advance(300);
  ASSERT_TRUE(waitUntil([this] { return mice().size() == 4; }));  // the up once the down is through
  EXPECT_EQ(mice(), (std::vector<std::string>{R"({"id":"123","type":"wheel","y":"1"})",
                                              R"({"id":"123","type":"wheel","y":"1"})",
                                              R"({"type":"down","buttons":"right"})",
                                              R"({"type":"up","buttons":"right"})"}));
}

// A tap-up moves the pointer to the finger and releases the left button;
// it presses first only with a tap-down of its own while no pan presses,
// and outside the displays it sends nothing.
TEST_F(Gestures, ATapUpPressesOnlyWithItsOwnTapDown) {
  using Kind = ui::gestures::PointerKind;
  // One row is one tap-up with what came before it. A tap-down alone leads to move, press and
  // release. Without a tap-down, or with a pan already holding the button, the press is left out,
  // so the button is not pressed twice. The point at x -20 is off the display and sends nothing.
  struct Case {
    bool tapDown, panning;
    QPointF at;
    std::vector<std::string> expected;
  } cases[] = {
      {true, false, {300, 200},
       {R"({"x":"300","y":"200"})", R"({"type":"down","buttons":"left"})", R"({"type":"up","buttons":"left"})"}},
      {false, false, {300, 200}, {R"({"x":"300","y":"200"})", R"({"type":"up","buttons":"left"})"}},
      {true, true, {300, 200}, {R"({"x":"300","y":"200"})", R"({"type":"up","buttons":"left"})"}},
      {true, false, {-20, 100}, {}},
  };
  mark();
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.tapDown << c.panning << c.at.x());
    handlers->onPointerDown(Kind::touch);
    if (c.panning) handlers->onOneFingerPanStart({QPointF(50, 50), QPointF(50, 50), Kind::touch});
    ASSERT_EQ(handlers->panPressed(), c.panning);
    if (c.tapDown) handlers->onTapDown({c.at, c.at, Kind::touch});
    if (c.panning) { ASSERT_TRUE(waitUntil([&] { return mice().size() == 2; })); }  // the press and the move
    mark();
    handlers->onTapUp({c.at, c.at, Kind::touch});
    ASSERT_TRUE(waitUntil([&] { return mice().size() == c.expected.size(); }));
    // The expected number may be reached before a surplus message arrives; this wait lets one show
    // up in the comparison.
    QTest::qWait(20);
    EXPECT_EQ(mice(), c.expected);
    // Ends the pan so that its held button does not carry over into the next row, whose mark is
    // set after the release has gone out.
    if (c.panning) handlers->onOneFingerPanEnd();
    QTest::qWait(20);
    mark();
  }
}

TEST_F(Gestures, AMouseDragDoesNothing) {
  mark();
  // The path of 50 is longer than the 30 that starts a pan for a finger, so it is the device kind
  // and not the distance that keeps the gesture from being sent.
  touch(ui::gestures::TouchPoint::Phase::down, 1, at(100, 100), ui::gestures::PointerKind::mouse);
  touch(ui::gestures::TouchPoint::Phase::move, 1, at(100, 150), ui::gestures::PointerKind::mouse);
  touch(ui::gestures::TouchPoint::Phase::up, 1, at(100, 150), ui::gestures::PointerKind::mouse);
  EXPECT_TRUE(mice().empty());
}

}  // namespace

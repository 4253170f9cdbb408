// Local shortcuts in the input model, read back from the stand-in core's
// journal: the view-only path with its modifier restore, map mode leaving
// matching to the core, the legacy raw path releasing modifiers (with the
// guard key for a Windows peer) and forwarded keys before the action.
#include <QKeyEvent>
#include <QTest>
#include <QWidget>
#include <gtest/gtest.h>

#include "app_engine.h"
#include "base/window_state.h"
#include "bridge_test_support.h"
#include "common/session_page_state.h"
#include "common/widgets/remote_input.h"
#include "models/input_model.h"
#include "models/model.h"
#include "models/shortcut_model.h"
#include "stand_in_core.h"

namespace core = stand_in::core;
using bridge_test::waitUntil;
using ui::InputModel;
using ui::KeyEventRecord;
using ui::KeyKind;
using ui::RawKeyEventRecord;
using Json = nlohmann::ordered_json;
namespace lk = ui::logical_key;

namespace {

constexpr uint32_t kF = 0x70009, kA = 0x70004, kM = 0x70010;
constexpr uint32_t kCtrlL = 0x700E0, kShiftL = 0x700E1, kAltL = 0x700E2, kMetaL = 0x700E3;

class LocalShortcuts : public ::testing::Test {
 protected:
  void SetUp() override {
    core::reset();
    core::scriptPeer([](const std::string&, const std::vector<int32_t>&) { return std::vector<core::Msg>{}; });
    core::scriptSync("main_get_input_source", core::str("Input source 2"));
    core::setStoredOption(core::Store::Local, "keyboard-shortcuts",
                          R"({"enabled":true,"bindings":[)"
                          R"({"action":"toggle_fullscreen","mods":["primary","shift"],"key":"f"},)"
                          R"({"action":"keyboard_mode_map","mods":["alt","primary"],"key":"m"},)"
                          R"({"action":"refresh","mods":["alt","primary"],"key":"f"}]})");
    engine = std::make_unique<ui::AppEngine>(host, QStringList{}, ui::bridge::processSymbolLookup(),
                                          [](const std::string&) {});
    ASSERT_TRUE(bridge_test::run(engine->start()));
    ffi = ui::FFI::create(*engine);
    ui::common::initSharedStates(engine->registry(), "123");
    ui::FfiStartArgs args;
    args.id = "123";
    ffi->start(std::move(args));
    ffi->ffiModel->pi.platform = "Windows";
    for (const char* id : {"toggle_fullscreen", "keyboard_mode_map", "refresh", "toggle_view_only"})
      ffi->shortcutModel->setAction(id, [this, id] {
        fired.emplace_back(id);
        keysAtFire = core::journalOf("session_input_key").size();
      });
  }
  void TearDown() override {
    core::flush();
    QTest::qWait(50);
    bridge_test::run(ffi->close());
    QTest::qWait(50);
    ffi.reset();
    engine.reset();
    core::reset();
  }
  InputModel& input() { return *ffi->inputModel; }
  void mark() { _mark = core::journal().size(); }
  std::vector<Json> sent(const std::string& call) const {
    std::vector<Json> out;
    const auto all = core::journal();
    for (size_t i = _mark; i < all.size(); ++i)
      if (all[i].call == call) out.push_back(all[i].args);
    return out;
  }
  // "name down alt ctrl shift command" of every session_input_key since the mark.
  std::vector<std::string> keys() const {
    std::vector<std::string> out;
    for (const auto& a : sent("session_input_key"))
      out.push_back(a["name"].get<std::string>() + (a["down"].get<bool>() ? " down" : " up") +
                    (a["alt"].get<bool>() ? " alt" : "") + (a["ctrl"].get<bool>() ? " ctrl" : "") +
                    (a["shift"].get<bool>() ? " shift" : "") + (a["command"].get<bool>() ? " command" : ""));
    return out;
  }
  static KeyEventRecord key(KeyKind kind, uint32_t hid, uint64_t logical = 0x66) {
    KeyEventRecord r;
    r.kind = kind;
    r.physicalKey = hid;
    r.logicalKey = logical;
    return r;
  }
  static RawKeyEventRecord raw(bool down, uint32_t hid, uint64_t logical, bool alt, bool meta, bool repeat = false) {
    RawKeyEventRecord r;
    r.down = down;
    r.repeat = repeat;
    r.data.physicalKey = hid;
    r.data.logicalKey = logical;
    r.data.alt = alt;
    r.data.meta = meta;
    return r;
  }
  void hold(ui::PressedKeys& state, std::initializer_list<std::pair<uint32_t, uint64_t>> held) {
    state.clear();
    for (auto [p, l] : held) state.onKey(p, l, true);
  }

  bridge_test::FakeHost host;
  std::unique_ptr<ui::AppEngine> engine;
  std::shared_ptr<ui::FFI> ffi;
  std::vector<std::string> fired;
  size_t keysAtFire = 0;  // keys the core had when an action ran
  size_t _mark = 0;
};

TEST_F(LocalShortcuts, AViewOnlySessionFiresLocallyAndRestoresModifiersAfterwards) {
  ffi->ffiModel->viewOnly = true;
  hold(input().keyboardState, {{kMetaL, lk::metaLeft}, {kShiftL, lk::shiftLeft}, {kF, 0x66}});
  mark();
  EXPECT_TRUE(input().handleKeyEvent(key(KeyKind::down, kF)));
  EXPECT_TRUE(input().handleKeyEvent(key(KeyKind::repeat, kF)));
  EXPECT_EQ(fired, (std::vector<std::string>{"toggle_fullscreen"}));
  // Nothing is bound to Command+Shift+Option+A.
  hold(input().keyboardState, {{kMetaL, lk::metaLeft}, {kShiftL, lk::shiftLeft}, {kAltL, lk::altLeft}});
  EXPECT_TRUE(input().handleKeyEvent(key(KeyKind::down, kA, 0x61)));
  EXPECT_TRUE(input().handleKeyEvent(key(KeyKind::up, kF)));
  EXPECT_TRUE(sent("session_handle_ui_key_event").empty());
  EXPECT_EQ(fired.size(), 1u);

  // View-only ends with Command and Shift still held: the flags are read
  // again and both go down on the peer before the next key.
  ffi->ffiModel->viewOnly = false;
  hold(input().keyboardState, {{kMetaL, lk::metaLeft}, {kShiftL, lk::shiftLeft}, {kA, 0x61}});
  input().handleKeyEvent(key(KeyKind::down, kA, 0x61));
  EXPECT_TRUE(input().command);
  EXPECT_TRUE(input().shift);
  EXPECT_FALSE(input().alt);
  std::vector<int> usages;
  for (const auto& a : sent("session_handle_ui_key_event")) usages.push_back(a["usbHid"].get<int>());
  EXPECT_EQ(usages, (std::vector<int>{0xE1, 0xE3, 0x04}));
  input().handleKeyEvent(key(KeyKind::repeat, kA, 0x61));
  EXPECT_EQ(sent("session_handle_ui_key_event").size(), 4u);  // restored once only
}

TEST_F(LocalShortcuts, RealKeyEventsFireWithModifiersHeldBeforeTheFocusCame) {
  ffi->ffiModel->viewOnly = true;
  QWidget view;
  view.resize(200, 100);
  new ui::common::RemoteInputFilter(ffi, &view);
  view.show();
  // Command and Shift went down elsewhere: only F's events reach the view.
  auto send = [&](QEvent::Type type, Qt::KeyboardModifiers mods) {
    QKeyEvent e(type, Qt::Key_F, mods, QStringLiteral("f"));
    QCoreApplication::sendEvent(&view, &e);
  };
  send(QEvent::KeyPress, Qt::MetaModifier | Qt::ShiftModifier);
  EXPECT_EQ(fired, (std::vector<std::string>{"toggle_fullscreen"}));
  send(QEvent::KeyRelease, Qt::MetaModifier | Qt::ShiftModifier);
  // Released meanwhile: F alone is no shortcut.
  send(QEvent::KeyPress, Qt::NoModifier);
  send(QEvent::KeyRelease, Qt::NoModifier);
  EXPECT_EQ(fired.size(), 1u);
  EXPECT_FALSE(input().keyboardState.held(kMetaL));
}

TEST_F(LocalShortcuts, NothingMatchesWhenDisabledOrPassedThroughOrWithoutModifiers) {
  ffi->ffiModel->viewOnly = true;
  hold(input().keyboardState, {{kMetaL, lk::metaLeft}, {kShiftL, lk::shiftLeft}});
  for (const char* option : {R"({"enabled":false,"bindings":[{"action":"refresh","mods":["primary","shift"],"key":"f"}]})",
                             R"({"enabled":true,"pass_through":true,"bindings":[{"action":"refresh","mods":["primary","shift"],"key":"f"}]})",
                             R"({"enabled":"true","bindings":[{"action":"refresh","mods":["primary","shift"],"key":"f"}]})"}) {
    core::setStoredOption(core::Store::Local, "keyboard-shortcuts", option);
    EXPECT_FALSE(input()._matchUiShortcut(kF, false, true, false, true)) << option;
  }
  core::setStoredOption(core::Store::Local, "keyboard-shortcuts",
                        R"({"enabled":true,"bindings":[{"action":"refresh","mods":[],"key":"f"}]})");
  EXPECT_FALSE(input()._matchUiShortcut(kF, false, false, false, false));
  ffi->connType = ui::ConnType::viewCamera;
  core::setStoredOption(core::Store::Local, "keyboard-shortcuts",
                        R"({"enabled":true,"bindings":[{"action":"refresh","mods":["shift"],"key":"f"}]})");
  EXPECT_FALSE(input()._matchUiShortcut(kF, false, false, false, true));
  ffi->connType = ui::ConnType::defaultConn;
  EXPECT_EQ(input()._matchUiShortcut(kF, false, false, false, true), "refresh");
}

TEST_F(LocalShortcuts, MapModeLeavesMatchingToTheCore) {
  input().keyboardMode = "map";
  mark();
  input().handleRawKeyEvent(raw(true, kF, 0x66, true, true));
  core::flush();
  EXPECT_TRUE(fired.empty());
  EXPECT_EQ(sent("session_handle_ui_raw_key_event").size(), 1u);
}

TEST_F(LocalShortcuts, AWindowsPeerGetsTheGuardKeyAroundTheModifierRelease) {
  input().keyboardMode = "legacy";
  hold(input().rawKeyboardState, {{kAltL, lk::altLeft}, {kMetaL, lk::metaLeft}, {kF, 0x66}});
  mark();
  EXPECT_TRUE(input().handleRawKeyEvent(raw(true, kF, 0x66, true, true)));
  ASSERT_TRUE(waitUntil([&] { return !fired.empty(); }));
  EXPECT_EQ(fired, (std::vector<std::string>{"refresh"}));
  EXPECT_EQ(keys(), (std::vector<std::string>{"VK_CONTROL down alt command", "VK_MENU up", "Meta up", "VK_CONTROL up"}));
  EXPECT_EQ(keysAtFire, core::journalOf("session_input_key").size());  // the action ran after all of them
  // Its repeats and its key-up never reach the peer.
  EXPECT_TRUE(input().handleRawKeyEvent(raw(true, kF, 0x66, true, true, true)));
  EXPECT_TRUE(input().handleRawKeyEvent(raw(false, kF, 0x66, true, true)));
  core::flush();
  EXPECT_EQ(keys().size(), 4u);
}

TEST_F(LocalShortcuts, TheGuardIsNeededOnlyForMenuKeysWithoutABlockingKey) {
  struct Case {
    const char* platform;
    std::set<uint64_t> held;
    bool swapped;
    bool guard;
  };
  const Case cases[] = {
      {"Windows", {lk::altLeft, lk::metaLeft}, false, true},
      {"Windows", {lk::controlLeft, lk::altLeft}, false, false},
      {"Windows", {lk::metaLeft}, true, false},
      {"Windows", {lk::controlRight}, true, true},
      {"Windows", {lk::altRight, lk::shiftLeft}, false, false},
      {"Windows", {lk::shiftLeft}, false, false},
      {"Mac OS", {lk::altLeft}, false, false},
      {"Linux", {lk::metaLeft}, false, false},
  };
  for (const auto& c : cases) {
    ffi->ffiModel->pi.platform = c.platform;
    EXPECT_EQ(input()._needsShortcutMenuGuard(c.held, c.swapped), c.guard) << c.platform << c.held.size() << c.swapped;
  }
}

TEST_F(LocalShortcuts, ControlHeldMeansNoGuardAndSwappedKeysGuardWithMeta) {
  input().keyboardMode = "legacy";
  hold(input().rawKeyboardState, {{kCtrlL, lk::controlLeft}, {kAltL, lk::altLeft}});
  mark();
  input()._releaseUiShortcutModifiers();
  ASSERT_TRUE(waitUntil([&] { return keys().size() == 2; }));
  EXPECT_EQ(keys(), (std::vector<std::string>{"VK_CONTROL up", "VK_MENU up"}));

  core::setStoredOption(core::Store::UserDefault, "allow_swap_key", "Y");
  hold(input().rawKeyboardState, {{kCtrlL, lk::controlLeft}});
  mark();
  input()._releaseUiShortcutModifiers();
  ASSERT_TRUE(waitUntil([&] { return keys().size() == 3; }));
  EXPECT_EQ(keys(), (std::vector<std::string>{"Meta down ctrl", "VK_CONTROL up", "Meta up"}));
}

TEST_F(LocalShortcuts, AForwardedKeyGoesUpBeforeTheKeyboardModeChanges) {
  input().keyboardMode = "legacy";
  hold(input().rawKeyboardState, {{kA, 0x61}});
  mark();
  input().handleRawKeyEvent(raw(true, kA, 0x61, false, false));
  hold(input().rawKeyboardState, {{kA, 0x61}, {kAltL, lk::altLeft}, {kMetaL, lk::metaLeft}, {kM, 0x6D}});
  input().handleRawKeyEvent(raw(true, kM, 0x6D, true, true));
  ASSERT_TRUE(waitUntil([&] { return !fired.empty(); }));
  EXPECT_EQ(fired, (std::vector<std::string>{"keyboard_mode_map"}));
  const auto sentKeys = keys();
  ASSERT_GE(sentKeys.size(), 2u);
  EXPECT_EQ(sentKeys.front(), "VK_A down");
  EXPECT_NE(std::find(sentKeys.begin(), sentKeys.end(), "VK_A up"), sentKeys.end());
  EXPECT_EQ(keysAtFire, core::journalOf("session_input_key").size());  // VK_A went up first
  // A's own release later goes to the peer as usual.
  hold(input().rawKeyboardState, {});
  input().handleRawKeyEvent(raw(false, kA, 0x61, false, false));
  core::flush();
  EXPECT_EQ(keys().back().rfind("VK_A up", 0), 0u);
}

}  // namespace

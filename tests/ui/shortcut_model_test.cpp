// Keyboard shortcuts without widgets: the action table and its platform
// filter, key names, the stored option (reading, matching, display and the
// writes of the enable and pass-through switches against the stand-in
// core), running an action with its gates and refreshers, and the local
// dispatcher's key-up actions, repeats, releases and restores.
#include <coroutine>
#include <set>

#include <QTest>
#include <gtest/gtest.h>

#include "app_engine.h"
#include "base/scheduler.h"
#include "bridge_test_support.h"
#include "common/session_page_state.h"
#include "models/local_ui_shortcuts.h"
#include "models/model.h"
#include "models/shortcut_model.h"
#include "stand_in_core.h"

namespace core = stand_in::core;
using ui::KeyEventRecord;
using ui::KeyKind;
using ui::LocalUiShortcutDispatcher;
using ui::LocalUiShortcutShared;
using ui::ShortcutConfig;
using ui::ShortcutDisplay;
using ui::ShortcutModel;
using Json = nlohmann::ordered_json;

namespace {

std::vector<std::string> ids(const std::vector<ui::KeyboardShortcutActionEntry>& entries) {
  std::vector<std::string> out;
  for (const auto& e : entries) out.emplace_back(e.id);
  return out;
}

TEST(ShortcutTable, HoldsTheActionsInGroupsAndTheDesktopOffersAllButResetCanvas) {
  const auto groups = ui::keyboardShortcutActionGroups();
  std::vector<std::string> titles;
  for (const auto& g : groups) titles.emplace_back(g.title);
  EXPECT_EQ(titles, (std::vector<std::string>{"Monitor", "Control Actions", "Display", "Keyboard", "Chat", "Other"}));
  const auto all = ids(ui::allActionEntries(groups));
  ASSERT_EQ(all.size(), 55u);
  EXPECT_EQ(std::set<std::string>(all.begin(), all.end()).size(), 55u);
  EXPECT_EQ(all.front(), "switch_display_next");
  EXPECT_EQ(all.back(), "switch_tab_prev");

  // Display: four subgroups, ten entries, then privacy mode.
  const auto& display = groups[2].children;
  ASSERT_EQ(display.size(), 15u);
  std::vector<std::string> shape;
  for (const auto& c : display)
    shape.emplace_back(std::holds_alternative<ui::KeyboardShortcutActionSubgroup>(c)
                           ? std::string(std::get<ui::KeyboardShortcutActionSubgroup>(c).title)
                           : "-");
  EXPECT_EQ(shape, (std::vector<std::string>{"View Mode", "Image Quality", "Codec", "Virtual display", "-", "-", "-",
                                             "-", "-", "-", "-", "-", "-", "-", "Privacy mode"}));
  EXPECT_EQ(std::get<ui::KeyboardShortcutActionSubgroup>(groups[3].children[0]).title, "Keyboard mode");

  const auto offered = ids(ui::allActionEntries(
      ui::filterKeyboardShortcutActionGroupsForPlatform(ShortcutModel::currentPlatformCapabilities())));
  EXPECT_EQ(offered.size(), 54u);
  EXPECT_EQ(std::count(offered.begin(), offered.end(), "reset_canvas"), 0);

  // An unsupported set empties a subgroup and drops it.
  ui::ShortcutPlatformCapabilities caps;
  caps.unsupportedActionIds = {"plug_out_all_virtual_displays", "toggle_chat", "toggle_voice_call"};
  const auto filtered = ui::filterKeyboardShortcutActionGroupsForPlatform(caps);
  ASSERT_EQ(filtered.size(), 5u);  // no Chat group
  EXPECT_EQ(filtered[2].children.size(), 14u);
}

TEST(ShortcutKeys, OnlyKeyboardPageKeysHaveNamesAndDisplays) {
  struct Case {
    uint32_t usage;
    const char* name;  // nullptr: no name
    const char* display;
  };
  const Case cases[] = {
      {0x70004, "a", "A"},           {0x7001D, "z", "Z"},          {0x7001E, "digit1", "1"},
      {0x70027, "digit0", "0"},      {0x70028, "enter", "Enter"},  {0x70058, "enter", "Enter"},
      {0x7002A, "backspace", "Backspace"}, {0x7002C, "space", "Space"}, {0x7003E, "f5", "F5"},
      {0x70045, "f12", "F12"},       {0x70049, "insert", "Ins"},   {0x7004B, "page_up", "PgUp"},
      {0x7004C, "delete", "Del"},    {0x7004E, "page_down", "PgDn"}, {0x70050, "arrow_left", "Left"},
      {0x70052, "arrow_up", "Up"},   {0x70029, nullptr, ""},       {0x7002D, nullptr, ""},
      {0x70068, nullptr, ""},        {0x700E3, nullptr, ""},       {0x70059, nullptr, ""},
      {0xC0004, nullptr, ""},        {0x00004, nullptr, ""}};
  for (const auto& c : cases) {
    const auto name = ui::physicalKeyName(c.usage);
    if (c.name == nullptr) {
      EXPECT_FALSE(name) << std::hex << c.usage;
      continue;
    }
    ASSERT_TRUE(name) << std::hex << c.usage;
    EXPECT_EQ(*name, c.name);
    EXPECT_EQ(ShortcutDisplay::keyDisplay(*name), c.display);
  }
}

constexpr const char* kBound =
    R"({"enabled":true,"bindings":[{"action":"toggle_fullscreen","mods":["shift","primary"],"key":"f"},)"
    R"({"action":"refresh","mods":["primary","shift"],"key":"f"},)"
    R"({"action":"screenshot","mods":[],"key":"f5"},)"
    R"({"action":"reset_canvas","mods":["ctrl"],"key":"r"},)"
    R"({"action":"future_action","mods":["alt"],"key":"k"},)"
    R"({"action":"toggle_mute","mods":["meta"],"key":"m"},)"
    R"({"action":7,"mods":["alt"],"key":"m"},)"
    R"({"action":"toggle_chat","key":"c"}]})";

TEST(ShortcutOption, ReadsOnlyTrueBooleansAndValidBindings) {
  EXPECT_FALSE(ShortcutConfig::parse("").enabled);
  EXPECT_FALSE(ShortcutConfig::parse(R"({"enabled":"true"})").enabled);
  EXPECT_FALSE(ShortcutConfig::parse("not json").enabled);
  EXPECT_FALSE(ShortcutConfig::parse("[true]").enabled);
  EXPECT_TRUE(ShortcutConfig::parse(R"({"enabled":true,"pass_through":true})").passThrough);
  EXPECT_FALSE(ShortcutConfig::parse(R"({"enabled":true,"pass_through":1})").passThrough);

  const auto c = ShortcutConfig::parse(kBound);
  EXPECT_TRUE(c.enabled);
  std::vector<std::string> actions;
  for (const auto& b : c.bindings) actions.push_back(b["action"].get<std::string>());
  EXPECT_EQ(actions, (std::vector<std::string>{"toggle_fullscreen", "refresh", "screenshot", "reset_canvas",
                                                "future_action"}));
  std::vector<std::string> active;
  for (const auto& b : c.forPlatform(ShortcutModel::currentPlatformCapabilities()).bindings)
    active.push_back(b["action"].get<std::string>());
  EXPECT_EQ(active, (std::vector<std::string>{"toggle_fullscreen", "refresh", "screenshot", "future_action"}));
}

TEST(ShortcutOption, MatchesTheExactModifiersAndTheFirstBindingWins) {
  const auto c = ShortcutConfig::parse(kBound).forPlatform({});
  using Mods = std::vector<std::string>;
  EXPECT_EQ(c.match("f", Mods{"primary", "shift"}), "toggle_fullscreen");
  EXPECT_FALSE(c.match("f", Mods{"primary", "alt", "shift"}));
  EXPECT_FALSE(c.match("f", Mods{"primary"}));
  EXPECT_FALSE(c.match("f", Mods{}));
  EXPECT_FALSE(c.match("f5", Mods{}));  // a binding without modifiers never matches
  EXPECT_FALSE(c.match("r", Mods{"ctrl"}));  // not offered here
  EXPECT_EQ(c.match("k", Mods{"alt"}), "future_action");
}

TEST(ShortcutOption, ShowsBindingsAsTheUserReadsThem) {
  const auto object = std::optional<Json>(Json::parse(kBound));
  EXPECT_EQ(ShortcutDisplay::formatIn(object, "toggle_fullscreen"), "Cmd+Shift+F");
  EXPECT_EQ(ShortcutDisplay::formatIn(object, "screenshot"), "F5");
  EXPECT_EQ(ShortcutDisplay::formatIn(object, "reset_canvas"), "Control+R");  // no platform filter here
  EXPECT_FALSE(ShortcutDisplay::formatIn(object, "toggle_mute"));   // its only binding is invalid
  EXPECT_FALSE(ShortcutDisplay::formatIn(object, "switch_sides"));
  EXPECT_FALSE(ShortcutDisplay::formatIn(std::nullopt, "toggle_fullscreen"));
  auto off = Json::parse(kBound);
  off["pass_through"] = true;
  EXPECT_FALSE(ShortcutDisplay::formatIn(off, "toggle_fullscreen"));
  EXPECT_EQ(ShortcutDisplay::formatIn(off, "toggle_fullscreen", false), "Cmd+Shift+F");
  off["enabled"] = "true";
  off.erase("pass_through");
  EXPECT_FALSE(ShortcutDisplay::formatIn(off, "toggle_fullscreen"));
  EXPECT_EQ(ShortcutDisplay::combo({"shift", "alt", "ctrl", "primary"}, "digit3"), "Cmd+Control+Option+Shift+3");
  EXPECT_EQ(ui::canonicalShortcutModsForSave({"shift", "alt", "primary"}),
            (std::vector<std::string>{"primary", "alt", "shift"}));
}

// ---- against the stand-in core ----------------------------------------------

constexpr const char* kDefaults =
    R"([{"action":"toggle_fullscreen","mods":["primary","shift"],"key":"f"},)"
    R"({"action":"send_ctrl_alt_del","mods":["primary","alt"],"key":"delete"},)"
    R"({"action":"reset_canvas","mods":["primary"],"key":"r"},)"
    R"({"action":"switch_tab_next","mods":["ctrl"],"key":"tab","note":"kept"},)"
    R"({"action":"refresh","mods":["bogus"],"key":"f5"}])";

class Shortcuts : public ::testing::Test {
 protected:
  void SetUp() override {
    core::reset();
    core::scriptPeer([](const std::string&, const std::vector<int32_t>&) { return std::vector<core::Msg>{}; });
    core::scriptSync("main_get_default_keyboard_shortcuts", core::str(kDefaults));
    engine = std::make_unique<ui::AppEngine>(host, QStringList{}, ui::bridge::processSymbolLookup(),
                                          [this](const std::string& line) { logs.push_back(line); });
    ASSERT_TRUE(bridge_test::run(engine->start()));
    ffi = ui::FFI::create(*engine);
    ui::common::initSharedStates(engine->registry(), "123");
    ui::FfiStartArgs args;
    args.id = "123";
    ffi->start(std::move(args));
  }
  void TearDown() override {
    if (!ffi->closed) bridge_test::run(ffi->close());
    QTest::qWait(50);
    ffi.reset();
    engine.reset();
    core::reset();
  }
  std::string stored() const {
    return core::storedOption(core::Store::Local, "keyboard-shortcuts").value_or("");
  }
  void store(const std::string& text) { core::setStoredOption(core::Store::Local, "keyboard-shortcuts", text); }
  bool logged(const std::string& text) const {
    return std::any_of(logs.begin(), logs.end(), [&](const auto& l) { return l.find(text) != std::string::npos; });
  }

  bridge_test::FakeHost host;
  std::unique_ptr<ui::AppEngine> engine;
  std::shared_ptr<ui::FFI> ffi;
  std::vector<std::string> logs;
};

TEST_F(Shortcuts, EnablingSeedsTheFilteredDefaultsOnceAndNeverIntoAnEmptyList) {
  ASSERT_TRUE(bridge_test::run(ShortcutModel::setEnabled(*engine, true)));
  EXPECT_EQ(stored(), R"({"enabled":true,"bindings":[)"
                      R"({"action":"toggle_fullscreen","mods":["primary","shift"],"key":"f"},)"
                      R"({"action":"switch_tab_next","mods":["ctrl"],"key":"tab","note":"kept"}]})");
  // The write comes first, then the core reloads.
  const auto journal = core::journal();
  auto at = [&](const char* call) {
    return std::find_if(journal.begin(), journal.end(), [&](const auto& e) { return e.call == call; }) - journal.begin();
  };
  EXPECT_LT(at("main_set_local_option"), at("main_reload_keyboard_shortcuts"));
  EXPECT_TRUE(ShortcutModel::isEnabled(*engine));

  store(R"({"enabled":false,"bindings":[],"x":{"y":1}})");
  ASSERT_TRUE(bridge_test::run(ShortcutModel::setEnabled(*engine, true)));
  EXPECT_EQ(stored(), R"({"enabled":true,"bindings":[],"x":{"y":1}})");

  // Invalid bindings go with the next write; pass-through leaves the list alone.
  store(R"({"bindings":[{"action":"refresh","mods":["hyper"],"key":"r"},{"action":"refresh","mods":["alt"],"key":"r"}],"enabled":true})");
  ASSERT_TRUE(bridge_test::run(ShortcutModel::setPassThrough(*engine, true)));
  EXPECT_EQ(Json::parse(stored())["bindings"].size(), 2u);
  EXPECT_TRUE(ShortcutModel::isPassThrough(*engine));
  ASSERT_TRUE(bridge_test::run(ShortcutModel::setEnabled(*engine, false)));
  EXPECT_EQ(stored(), R"({"bindings":[{"action":"refresh","mods":["alt"],"key":"r"}],"enabled":false,"pass_through":true})");

  store("garbage");
  EXPECT_FALSE(ShortcutModel::isEnabled(*engine));
  ASSERT_TRUE(bridge_test::run(ShortcutModel::setPassThrough(*engine, false)));
  EXPECT_EQ(stored(), R"({"pass_through":false})");
}

TEST_F(Shortcuts, TheDisplayFollowsTheStoredText) {
  EXPECT_FALSE(ShortcutDisplay::formatFor(*engine, "toggle_fullscreen"));
  store(kBound);
  EXPECT_EQ(ShortcutDisplay::formatFor(*engine, "toggle_fullscreen"), "Cmd+Shift+F");
  store(R"({"enabled":true,"bindings":[{"action":"toggle_fullscreen","mods":["ctrl"],"key":"digit9"}]})");
  EXPECT_EQ(ShortcutDisplay::formatFor(*engine, "toggle_fullscreen"), "Control+9");
}

TEST_F(Shortcuts, BuiltInOptionsGateTheDisplayAndKeyboardActions) {
  std::vector<std::string> ran;
  for (const char* id : {"toggle_relative_mouse_mode", "toggle_true_color", "toggle_chat", "close_tab"})
    ffi->shortcutModel->setAction(id, [&ran, id] { ran.emplace_back(id); });
  core::setStoredOption(core::Store::Builtin, "hide-toolbar-keyboard-settings", "Y");
  core::setStoredOption(core::Store::Builtin, "hide-toolbar-display-settings", "Y");
  for (const char* id : {"toggle_relative_mouse_mode", "toggle_true_color", "toggle_chat", "close_tab"})
    ASSERT_TRUE(bridge_test::run(ffi->shortcutModel->onTriggered(id)));
  EXPECT_EQ(ran, (std::vector<std::string>{"toggle_chat", "close_tab"}));
  core::setStoredOption(core::Store::Builtin, "hide-toolbar-keyboard-settings", "N");
  ASSERT_TRUE(bridge_test::run(ffi->shortcutModel->onTriggered("toggle_relative_mouse_mode")));
  EXPECT_EQ(ran.back(), "toggle_relative_mouse_mode");

  ASSERT_TRUE(bridge_test::run(ffi->shortcutModel->onTriggered("nothing_here")));
  EXPECT_TRUE(logged("shortcut_triggered: no handler for nothing_here"));
}

// An awaitable the test opens by hand (copies share their state, as the
// coroutine library may await a copy).
struct Gate {
  struct State {
    bool open = false;
    std::vector<std::coroutine_handle<>> waiting;
  };
  std::shared_ptr<State> s = std::make_shared<State>();
  bool await_ready() const noexcept { return s->open; }
  void await_suspend(std::coroutine_handle<> h) const { s->waiting.push_back(h); }
  void await_resume() const noexcept {}
  void release() const {
    s->open = true;
    auto w = std::move(s->waiting);
    for (auto h : w) h.resume();
  }
};

QCoro::Task<> passGate(Gate* gate) { co_await *gate; }

TEST_F(Shortcuts, ARefresherReplacedWhileItRunsCancelsTheTrigger) {
  int ran = 0;
  ffi->shortcutModel->setAction("refresh", [&] { ++ran; });
  Gate gate;
  ffi->shortcutModel->registerRefresher({"refresh", "screenshot"}, [&gate] { return passGate(&gate); });
  auto first = ffi->shortcutModel->onTriggered("refresh");
  EXPECT_EQ(ran, 0);  // waits for the refresher
  ffi->shortcutModel->registerRefresher({"refresh"}, []() -> QCoro::Task<> { co_return; });
  gate.release();
  ASSERT_TRUE(bridge_test::run(first));
  EXPECT_EQ(ran, 0);

  Gate again;
  ffi->shortcutModel->registerRefresher({"refresh"}, [&again] { return passGate(&again); });
  auto second = ffi->shortcutModel->onTriggered("refresh");
  again.release();
  ASSERT_TRUE(bridge_test::run(second));
  EXPECT_EQ(ran, 1);

  // A closed session runs nothing and takes nothing new.
  ASSERT_TRUE(bridge_test::run(ffi->close()));
  ffi->shortcutModel->registerAction("refresh", [&]() -> QCoro::Task<> {
    ++ran;
    co_return;
  });
  EXPECT_FALSE(ffi->shortcutModel->hasAction("refresh"));
}

// ---- the local dispatcher -----------------------------------------------------

class Dispatch : public ::testing::Test {
 protected:
  std::shared_ptr<LocalUiShortcutShared> shared = std::make_shared<LocalUiShortcutShared>();
  std::vector<std::string> steps;
  std::vector<QString> logs;
  LocalUiShortcutDispatcher dispatcher{shared, [this](const std::string& a) { steps.push_back("action " + a); },
                                       [this](const QString& l) { logs.push_back(l); }};
  ui::ShortcutRelease release = [this]() -> QCoro::Task<> {
    steps.emplace_back("release");
    co_return;
  };
  static KeyEventRecord key(KeyKind kind, uint32_t usage) {
    KeyEventRecord r;
    r.kind = kind;
    r.physicalKey = usage;
    return r;
  }
  static ui::RawKeyEventRecord raw(bool down, uint32_t usage, bool repeat = false) {
    ui::RawKeyEventRecord r;
    r.down = down;
    r.repeat = repeat;
    r.data.physicalKey = usage;
    return r;
  }
  static LocalUiShortcutDispatcher::Match bound(std::string action) {
    return [action] { return std::optional<std::string>(action); };
  }
};

constexpr uint32_t kF = 0x70009, kW = 0x7001A, kA = 0x70004, kShift = 0x700E1, kMeta = 0x700E3;

TEST_F(Dispatch, KeyUpActionsRunOnReleaseAfterTheModifiersAndRepeatsStayLocal) {
  EXPECT_TRUE(dispatcher.tryDispatchRaw(raw(true, kW), bound("close_tab"), release));
  EXPECT_EQ(steps, (std::vector<std::string>{"release"}));
  EXPECT_TRUE(dispatcher.tryDispatchRaw(raw(true, kW, true)));  // a repeat: consumed, nothing more
  EXPECT_TRUE(dispatcher.tryDispatchRaw(raw(true, kW, true), bound("close_tab"), release));
  EXPECT_EQ(steps.size(), 1u);
  EXPECT_TRUE(dispatcher.tryDispatchRaw(raw(false, kW)));
  EXPECT_EQ(steps, (std::vector<std::string>{"release", "action close_tab"}));
  EXPECT_FALSE(dispatcher.tryDispatchRaw(raw(false, kW)));  // a second key-up is the peer's

  // Other actions run on the press; the key-event path has no release.
  EXPECT_TRUE(dispatcher.tryDispatch(key(KeyKind::down, kF), bound("toggle_fullscreen")));
  EXPECT_EQ(steps.back(), "action toggle_fullscreen");
  EXPECT_TRUE(dispatcher.tryDispatch(key(KeyKind::repeat, kF), bound("toggle_fullscreen")));
  EXPECT_TRUE(dispatcher.tryDispatch(key(KeyKind::up, kF)));
  EXPECT_EQ(std::count(steps.begin(), steps.end(), "action toggle_fullscreen"), 1);

  // Without a binding nothing is taken; a repeat never fires.
  EXPECT_FALSE(dispatcher.tryDispatch(key(KeyKind::down, kA)));
  EXPECT_FALSE(dispatcher.tryDispatch(key(KeyKind::repeat, kA), bound("refresh")));
}

TEST_F(Dispatch, ClipboardKeystrokesWaitForTheReleaseStartedOnThePress) {
  Gate gate;
  int started = 0;
  ui::ShortcutRelease slow = [&]() -> QCoro::Task<> {
    ++started;
    co_await gate;
    steps.emplace_back("released");
  };
  EXPECT_TRUE(dispatcher.tryDispatchRaw(raw(true, kW), bound("send_clipboard_keystrokes"), slow));
  EXPECT_EQ(started, 1);
  EXPECT_TRUE(dispatcher.tryDispatchRaw(raw(false, kW)));
  EXPECT_TRUE(steps.empty());  // the key-up action waits for the running release
  gate.release();
  EXPECT_EQ(steps, (std::vector<std::string>{"released", "action send_clipboard_keystrokes"}));
  EXPECT_EQ(started, 1);
}

TEST_F(Dispatch, ClearStopsATriggerThatWaitsAndKeepsItsKeyConsumed) {
  Gate gate;
  ui::ShortcutRelease slow = [&gate]() -> QCoro::Task<> { co_await gate; };
  EXPECT_TRUE(dispatcher.tryDispatchRaw(raw(true, kF), bound("toggle_fullscreen"), slow));
  dispatcher.clear();
  gate.release();
  EXPECT_TRUE(steps.empty());
  EXPECT_TRUE(dispatcher.tryDispatchRaw(raw(false, kF)));
  EXPECT_EQ(dispatcher.generation, 1);
}

// A release that ends because its window went (its clock is gone) ends
// every wait on it: the waiters' frames are freed and nothing after runs.
TEST(ShortcutRun, AReleaseEndedByItsWindowEndsTheWaitsOnIt) {
  auto clock = std::make_unique<ui::VirtualScheduler>();
  ui::ShortcutRelease release = [&clock]() -> QCoro::Task<> { co_await ui::sleepFor(*clock, 100); };
  auto run = ui::ShortcutRun::start(release);
  auto frames = std::make_shared<int>(0);
  int ranOn = 0;
  auto waiter = [](std::shared_ptr<ui::ShortcutRun> run, std::shared_ptr<int>, int& ranOn) -> QCoro::Task<> {
    auto wait = ui::ShortcutRun::wait(std::move(run));
    co_await wait;
    ++ranOn;
  };
  waiter(run, frames, ranOn);  // detached, as a shortcut's trigger is
  waiter(run, frames, ranOn);
  const std::weak_ptr<ui::ShortcutRun> weak = run;
  run.reset();
  EXPECT_EQ(frames.use_count(), 3);
  clock.reset();  // the window goes
  EXPECT_EQ(frames.use_count(), 1);
  EXPECT_TRUE(weak.expired());
  EXPECT_EQ(ranOn, 0);
}

TEST_F(Dispatch, ForwardedKeysGoUpBeforeAnActionThatChangesTheInput) {
  dispatcher.recordForwardedKey(kA, true, [this]() -> QCoro::Task<> {
    steps.emplace_back("up A");
    co_return;
  });
  dispatcher.recordForwardedKey(kShift, true, [this]() -> QCoro::Task<> {
    steps.emplace_back("up Shift");  // modifiers are never tracked
    co_return;
  });
  EXPECT_TRUE(dispatcher.tryDispatchRaw(raw(true, kF), bound("toggle_fullscreen"), release));
  EXPECT_EQ(steps, (std::vector<std::string>{"release", "action toggle_fullscreen"}));
  EXPECT_TRUE(dispatcher.tryDispatchRaw(raw(true, kW), bound("keyboard_mode_map"), release));
  EXPECT_EQ(steps, (std::vector<std::string>{"release", "action toggle_fullscreen", "release", "up A",
                                             "action keyboard_mode_map"}));
  EXPECT_TRUE(dispatcher.forwardedKeyReleases.empty());
}

TEST_F(Dispatch, ModifiersComeBackOnceOnTheNextKeyAfterViewOnly) {
  EXPECT_TRUE(dispatcher.tryDispatch(key(KeyKind::down, kF), bound("toggle_view_only"), true));
  EXPECT_TRUE(dispatcher.firedInViewOnly);
  const std::set<uint32_t> held{kMeta, kShift, kF};
  EXPECT_TRUE(dispatcher.resumeModifiersAfterViewOnly(kF, held));
  EXPECT_FALSE(dispatcher.resumeModifiersAfterViewOnly(kF, held));
  // A modifier key itself restores nothing; a released modifier is dropped.
  EXPECT_TRUE(dispatcher.takeModifiersToRestore(key(KeyKind::down, kShift), held).empty());
  EXPECT_EQ(dispatcher.takeModifiersToRestore(key(KeyKind::down, kA), {kMeta, kA}),
            (std::vector<uint32_t>{kMeta}));
  EXPECT_TRUE(dispatcher.takeModifiersToRestore(key(KeyKind::down, kA), {kMeta, kA}).empty());
}

TEST_F(Dispatch, AFailingReleaseIsLoggedAndTheActionDropped) {
  ui::ShortcutRelease failing = []() -> QCoro::Task<> {
    throw std::runtime_error("peer gone");
    co_return;
  };
  EXPECT_TRUE(dispatcher.tryDispatchRaw(raw(true, kF), bound("refresh"), failing));
  EXPECT_TRUE(steps.empty());
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_EQ(logs[0], "Local shortcut failed for refresh: peer gone\n");
}

}  // namespace

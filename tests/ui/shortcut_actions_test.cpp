// The session's shortcut actions run through ShortcutModel.onTriggered
// against the stand-in core: display and tab stepping with wrap-around,
// the keyboard-mode rules, the privacy rule's message, the wheel's user
// default, show-my-cursor turning view-only on, and the toolbar's seams.
#include <QLabel>
#include <QTest>
#include <gtest/gtest.h>

#include "app_engine.h"
#include "base/desktop_tab_controller.h"
#include "base/native_model.h"
#include "base/window_state.h"
#include "bridge_test_support.h"
#include "common/session_page_state.h"
#include "common/widgets/dialog.h"
#include "models/model.h"
#include "models/shortcut_model.h"
#include "models/toolbar_state.h"
#include "stand_in_core.h"

namespace core = stand_in::core;
using Json = nlohmann::ordered_json;

namespace {

ui::TabInfo tab(const char* key) {
  ui::TabInfo t;
  t.key = key;
  return t;
}

class SessionActions : public ::testing::Test {
 protected:
  void SetUp() override {
    core::reset();
    core::scriptPeer([](const std::string&, const std::vector<int32_t>&) { return std::vector<core::Msg>{}; });
    engine = std::make_unique<ui::AppEngine>(host, QStringList{}, ui::bridge::processSymbolLookup(),
                                          [](const std::string&) {});
    ASSERT_TRUE(bridge_test::run(engine->start()));
    ffi = ui::FFI::create(*engine);
    ui::common::initSharedStates(engine->registry(), "123");
    ui::FfiStartArgs args;
    args.id = "123";
    ffi->start(std::move(args));
    auto& pi = ffi->ffiModel->pi;
    pi.platform = "Windows";
    pi.version = "1.4.0";
    pi.displays.assign(3, ui::Display{});
    pi.currentDisplay = 0;
    tabs.add(tab("111"));
    tabs.add(tab("222"));
    tabs.add(tab("123"));
    toolbar = std::make_unique<ui::ToolbarState>(engine->platformFFI().ffiBind());
    ui::registerSessionShortcutActions(ffi, &tabs, toolbar.get());
  }
  void TearDown() override {
    core::flush();
    QTest::qWait(50);
    bridge_test::run(ffi->close());
    QTest::qWait(50);
    ffi.reset();
    toolbar.reset();
    engine.reset();
    core::reset();
  }
  void trigger(const char* action) {
    ASSERT_TRUE(bridge_test::run(ffi->shortcutModel->onTriggered(action))) << action;
    core::flush();
    QTest::qWait(10);
  }
  std::vector<Json> sent(const std::string& call) const {
    std::vector<Json> out;
    for (const auto& e : core::journalOf(call)) out.push_back(e.args);
    return out;
  }
  // The displays the core was last asked to show; empty when never asked.
  std::vector<int> lastSwitch() const {
    const auto calls = sent("session_switch_display");
    if (calls.empty()) return {};
    return calls.back()["value"].get<std::vector<int>>();
  }
  QString sid() const { return ffi->sessionId.toString(QUuid::WithoutBraces); }

  bridge_test::FakeHost host;
  std::unique_ptr<ui::AppEngine> engine;
  std::shared_ptr<ui::FFI> ffi;
  ui::DesktopTabController tabs{ui::DesktopTabType::remoteScreen};
  std::unique_ptr<ui::ToolbarState> toolbar;
};

TEST_F(SessionActions, DisplaysStepWithWrapAroundBothWays) {
  auto& pi = ffi->ffiModel->pi;
  struct Case {
    int current;
    const char* action;
    int target;
  };
  const Case cases[] = {{2, "switch_display_next", 0}, {0, "switch_display_prev", 2}, {1, "switch_display_next", 2},
                        {-1, "switch_display_prev", 2}, {-1, "switch_display_next", 0}};
  for (const auto& c : cases) {
    pi.currentDisplay = c.current;
    trigger(c.action);
    EXPECT_EQ(lastSwitch(), std::vector<int>{c.target}) << c.current << c.action;
  }
  const auto before = sent("session_switch_display").size();
  pi.displays.assign(1, ui::Display{});
  pi.currentDisplay = 0;
  trigger("switch_display_next");
  trigger("switch_display_prev");
  EXPECT_EQ(sent("session_switch_display").size(), before);
}

TEST_F(SessionActions, AllDisplaysNeedsAMultiSessionPeer) {
  auto& pi = ffi->ffiModel->pi;
  pi.currentDisplay = 1;
  trigger("switch_display_all");
  EXPECT_TRUE(lastSwitch().empty());
  pi.isSupportMultiUiSession = true;
  trigger("switch_display_all");
  EXPECT_EQ(lastSwitch(), (std::vector<int>{0, 1, 2}));
}

TEST_F(SessionActions, TabsStepWithWrapAroundAndOnlyFromTheirOwnTab) {
  trigger("switch_tab_next");  // the session's tab is the last one
  EXPECT_EQ(tabs.selected(), 0);
  trigger("switch_tab_prev");
  EXPECT_EQ(tabs.selected(), 1);
  tabs.remove(0);
  tabs.remove(0);  // only the session's tab is left
  tabs.jumpTo(0);
  trigger("switch_tab_next");
  EXPECT_EQ(tabs.selected(), 0);

  // Without a note to ask for, close_tab closes the session's tab.
  tabs.add(tab("999"));
  trigger("close_tab");
  EXPECT_FALSE(tabs.indexOf("123"));
  EXPECT_TRUE(tabs.indexOf("999"));

  ui::DesktopTabController other{ui::DesktopTabType::remoteScreen};
  other.add(tab("1"));
  other.add(tab("2"));
  ffi->shortcutModel->clear();
  ui::registerSessionShortcutActions(ffi, &other);
  EXPECT_FALSE(ffi->shortcutModel->hasAction("toggle_toolbar"));  // no toolbar given
  const int selected = other.selected();
  trigger("switch_tab_next");
  EXPECT_EQ(other.selected(), selected);
}

TEST_F(SessionActions, KeyboardModesFollowThePeerAndTheInputSource) {
  core::scriptSync("session_is_keyboard_mode_supported", core::boolean(true));
  trigger("keyboard_mode_translate");
  ASSERT_EQ(sent("session_set_keyboard_mode").size(), 1u);
  EXPECT_EQ(sent("session_set_keyboard_mode")[0]["value"], "translate");

  ffi->ffiModel->pi.platformAdditions = Json{{"is_wayland", true}};
  trigger("keyboard_mode_translate");
  EXPECT_EQ(sent("session_set_keyboard_mode").size(), 1u);
  trigger("keyboard_mode_map");
  EXPECT_EQ(sent("session_set_keyboard_mode").back()["value"], "map");

  ffi->ffiModel->pi.platformAdditions = Json::object();
  core::scriptSync("main_get_input_source", core::str("Input source 2"));
  engine->ui().state().getInputSource(true);
  trigger("keyboard_mode_legacy");  // map is supported: only map
  EXPECT_EQ(sent("session_set_keyboard_mode").size(), 2u);

  ffi->ffiModel->viewOnly = true;
  trigger("keyboard_mode_map");
  EXPECT_EQ(sent("session_set_keyboard_mode").size(), 2u);
}

TEST_F(SessionActions, PrivacyModeOnAnotherDisplayAsksForTheFirstOne) {
  auto& model = *ffi->ffiModel;
  model.pi.features.privacyMode = true;
  model.pi.currentDisplay = 1;
  model.pi.platformAdditions = Json::parse(
      R"({"supported_privacy_mode_impl":[["privacy_mode_impl_mag","privacy_mode_impl_mag_tip"],)"
      R"(["privacy_mode_impl_virtual_display","privacy_mode_impl_virtual_display_tip"]]})");
  trigger("privacy_mode_2");
  EXPECT_TRUE(sent("session_toggle_privacy_mode").empty());
  const auto tags = ffi->dialogManager().tags();
  ASSERT_EQ(tags.size(), 1u);
  auto* text = ffi->dialogManager().dialogWidget(tags.front())->findChild<QLabel*>("msgboxText");
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(text->text(), "Please switch to Display 1 first");

  // From the first display it is turned on.
  ffi->dialogManager().dismissAll();
  model.pi.currentDisplay = 0;
  trigger("privacy_mode_2");
  ASSERT_EQ(sent("session_toggle_privacy_mode").size(), 1u);
  EXPECT_EQ(sent("session_toggle_privacy_mode")[0]["implKey"], "privacy_mode_impl_virtual_display");
  EXPECT_EQ(sent("session_toggle_privacy_mode")[0]["on"], true);

  // A peer without the virtual-display implementation: nothing at all.
  model.pi.platformAdditions = Json::parse(R"({"supported_privacy_mode_impl":[["privacy_mode_impl_mag","privacy_mode_impl_mag_tip"]]})");
  trigger("privacy_mode_2");
  EXPECT_EQ(sent("session_toggle_privacy_mode").size(), 1u);
  // A peer that lists no implementations takes the one switch.
  model.pi.platformAdditions = Json::object();
  trigger("privacy_mode_1");
  ASSERT_EQ(sent("session_toggle_option").size(), 1u);
  EXPECT_EQ(sent("session_toggle_option")[0]["value"], "privacy-mode");
}

TEST_F(SessionActions, TheWheelFollowsTheUserDefaultAndTheCursorTurnsViewOnlyOn) {
  core::setStoredOption(core::Store::UserDefault, "reverse_mouse_wheel", "Y");
  trigger("toggle_reverse_mouse_wheel");
  ASSERT_EQ(sent("session_set_reverse_mouse_wheel").size(), 1u);
  EXPECT_EQ(sent("session_set_reverse_mouse_wheel")[0]["value"], "N");

  trigger("toggle_show_my_cursor");
  EXPECT_TRUE(ffi->ffiModel->showMyCursor);
  EXPECT_TRUE(ffi->ffiModel->viewOnly);
  trigger("toggle_view_only");
  EXPECT_FALSE(ffi->ffiModel->viewOnly);
  EXPECT_TRUE(ffi->ffiModel->showMyCursor);
}

TEST_F(SessionActions, VirtualDisplaysAndVoiceCallsFollowThePeer) {
  auto& pi = ffi->ffiModel->pi;
  pi.platformAdditions = Json{{"is_installed", true}, {"idd_impl", "amyuni_idd"}, {"amyuni_virtual_displays", 0}};
  trigger("plug_out_all_virtual_displays");
  EXPECT_TRUE(sent("session_toggle_virtual_display").empty());  // nothing to plug out
  pi.platformAdditions["amyuni_virtual_displays"] = 2;
  trigger("plug_out_all_virtual_displays");
  ASSERT_EQ(sent("session_toggle_virtual_display").size(), 1u);
  EXPECT_EQ(sent("session_toggle_virtual_display")[0]["index"], -1);
  EXPECT_EQ(sent("session_toggle_virtual_display")[0]["on"], false);

  trigger("toggle_voice_call");
  EXPECT_EQ(sent("session_request_voice_call").size(), 1u);
  ffi->chatModel->voiceCallStatus = ui::VoiceCallStatus::waitingForResponse;
  trigger("toggle_voice_call");
  EXPECT_EQ(sent("session_close_voice_call").size(), 1u);
  ffi->chatModel->voiceCallStatus = ui::VoiceCallStatus::notStarted;
  core::setStoredOption(core::Store::Builtin, "hide-toolbar-voice-call", "Y");
  trigger("toggle_voice_call");
  EXPECT_EQ(sent("session_request_voice_call").size(), 1u);
}

TEST_F(SessionActions, TheToolbarSeamsToggleHideAndPin) {
  trigger("toggle_toolbar");
  EXPECT_TRUE(toolbar->hide.get());
  ASSERT_EQ(sent("session_toggle_option").size(), 1u);
  EXPECT_EQ(sent("session_toggle_option")[0]["value"], "hide-toolbar");
  trigger("pin_toolbar");
  EXPECT_TRUE(toolbar->pin.get());
  EXPECT_EQ(core::storedOption(core::Store::LocalUi, "remoteMenubarState"), R"({"pin":true})");
  EXPECT_TRUE(ui::ToolbarState(engine->platformFFI().ffiBind()).pin.get());
}

}  // namespace

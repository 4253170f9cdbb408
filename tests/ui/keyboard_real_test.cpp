// The app by keys alone, with real key events from the window system
// (tests/ui/real_input_fixture.h): a shown menu has the keyboard of its
// window, and what the keys chose is what reaches the core.
#include "real_input_fixture.h"
#include "support/api_server.h"

namespace {

class Keyboard : public RealInput {
 protected:
  // The main window with two recent peers, the keys in the ID field.
  void startMain() {
    ASSERT_NO_FATAL_FAILURE(startMainWithPeers(
        R"([{"id":"123456789","username":"ann","hostname":"desk"},{"id":"987654321","username":"bob"}])"));
    ASSERT_TRUE(waitFor([&] { return where("peer-view-type").has_value(); })) << stderrText();
    journal();
  }
  // The calls storing a local option, by its key, as "key=value".
  std::vector<std::string> stored(const std::string& key) {
    std::vector<std::string> out;
    for (const auto& c : journal()) {
      if (!c.args.is_object() || c.args.value("k", c.args.value("key", "")) != key) continue;
      if (c.name != "set_local_ui_option" && c.name.rfind("main_set", 0) != 0) continue;
      out.push_back(key + "=" + c.args.value("v", c.args.value("value", "")));
    }
    return out;
  }
  // Settings, at one of its tabs.
  void openSettingsTab(const QString& tab) {
    if (!where(tab)) {
      ASSERT_TRUE(waitFor([&] { return where("settingsButton").has_value(); }));
      clickOn(*where("settingsButton"));
    }
    ASSERT_TRUE(waitFor([&] { return where(tab).has_value(); })) << tab.toStdString();
    clickOn(*where(tab));
  }
  // What the focus is on, when it is in the widget NAME ("no" else).
  QString focusIn(const QString& name) { return ask("focus-in " + name).section(' ', 1); }
  // One key, then the wait until the focus moved off where it was.
  void keyMovingFocus(const QString& key, const QString& within) {
    const QString before = focusIn(within);
    xdo({"key", key});
    waitFor([&] { return focusIn(within) != before; });
  }
  // The calls since index from that store something.
  std::vector<std::string> storesSince(size_t from) {
    std::vector<std::string> out;
    journal();
    for (size_t i = from; i < _calls.size(); ++i)
      if (_calls[i].name.rfind("main_set", 0) == 0 || _calls[i].name.rfind("main_change", 0) == 0 ||
          _calls[i].name.rfind("set_local", 0) == 0)
        out.push_back(_calls[i].name + " " + _calls[i].args.dump());
    return out;
  }
};

// The view menu of the peers: Down and Up walk its entries past the
// disabled heading, Enter chooses the one reached and stores it; Escape
// closes the menu choosing nothing. While the menu shows, a typed digit
// reaches neither the ID field that had the focus nor anything else.
TEST_F(Keyboard, APopupMenuTakesTheKeysOfItsWindow) {
  ASSERT_NO_FATAL_FAILURE(startMain());
  clickOn(*where("peer-view-type"));
  ASSERT_TRUE(waitFor([&] { return where("popupMenu").has_value(); })) << stderrText();
  xdo({"type", "7"});
  xdo({"key", "Down", "Down", "Up", "Down", "Return"});  // heading, Big tiles, Small tiles, List
  ASSERT_TRUE(waitFor([&] { return !stored("peer-card-ui-type").empty(); })) << seen();
  EXPECT_EQ(stored("peer-card-ui-type"), std::vector<std::string>{"peer-card-ui-type=1"}) << seen();
  EXPECT_TRUE(waitFor([&] { return !where("popupMenu"); }));
  EXPECT_EQ(value("remote-id"), "");

  clickOn(*where("peer-view-type"));
  ASSERT_TRUE(waitFor([&] { return where("popupMenu").has_value(); }));
  xdo({"key", "Down", "Escape"});
  EXPECT_TRUE(waitFor([&] { return !where("popupMenu"); }));
  EXPECT_EQ(stored("peer-card-ui-type").size(), 1u) << seen();
}

// Every dialog of the settings by keys alone: it has the focus as it
// shows; Tab, past its last field, and Shift+Tab, past its first, go
// round its own fields and buttons only; Escape closes it; nothing behind
// it stored anything meanwhile. Then Enter, from a field reached with Tab,
// submits it as its OK button would.
TEST_F(Keyboard, EveryDialogOfTheSettingsKeepsTheKeysAndAnswersEnterAndEscape) {
  struct Case {
    const char* tab;
    const char* opener;  // a button's text, or its object name
    const char* dialog;
    bool enterCloses;    // Enter with the dialog's fields as they come
  } cases[] = {
      {"settings-tab-network", "server-settings-row", "server-settings-dialog", true},
      {"settings-tab-network", "proxy-row", "proxy-dialog", true},
      {"settings-tab-safety", "button-Set permanent password", "set-password-dialog", false},
      {"settings-tab-account", "account-button", "login-dialog", false},
  };
  ASSERT_NO_FATAL_FAILURE(startMain());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dialog);
    ASSERT_NO_FATAL_FAILURE(openSettingsTab(c.tab));
    auto open = [&] {
      std::optional<QRect> opener;
      ASSERT_TRUE(waitFor([&] { return (opener = where(c.opener)) || (opener = where(c.opener, "where-text")); }))
          << stderrText();
      clickOn(*opener);
      ASSERT_TRUE(waitFor([&] { return where(c.dialog).has_value(); })) << stderrText();
      ASSERT_TRUE(waitFor([&] { return focusIn("dialogMask") != "no"; }));
    };
    ASSERT_NO_FATAL_FAILURE(open());
    const size_t from = journal().size();
    for (const char* key : {"Tab", "shift+Tab"}) {
      for (int i = 0; i < 9; ++i) {
        keyMovingFocus(key, "dialogMask");
        ASSERT_NE(focusIn("dialogMask"), "no") << key << " " << i << ": " << ask("focus").toStdString();
      }
    }
    EXPECT_TRUE(storesSince(from).empty()) << seen();
    xdo({"key", "Escape"});
    EXPECT_TRUE(waitFor([&] { return !where(c.dialog); }));
    EXPECT_TRUE(storesSince(from).empty()) << seen();

    ASSERT_NO_FATAL_FAILURE(open());
    keyMovingFocus("Tab", "dialogMask");
    const size_t beforeEnter = journal().size();
    xdo({"key", "Return"});
    if (c.enterCloses) {
      EXPECT_TRUE(waitFor([&] { return !where(c.dialog); }));
      EXPECT_FALSE(storesSince(beforeEnter).empty()) << "nothing submitted";
    } else {
      // A refused submit (empty fields) keeps the dialog, which Escape closes.
      xdo({"key", "Escape"});
      EXPECT_TRUE(waitFor([&] { return !where(c.dialog); }));
    }
  }
}

// Signing in by keys: the user name, Tab, the password, Enter sends the
// sign-in to the server.
TEST_F(Keyboard, EnterAfterTabSignsIn) {
  qexa_test::ApiServer api;
  api.addUser({.name = "alice", .password = "alice-pw", .displayName = "Alice"});
  api.start();
  ASSERT_NO_FATAL_FAILURE(startHost({"--option", QString::fromStdString("api-server=" + api.url())}));
  ASSERT_TRUE(waitFor([&] { return where("settingsButton").has_value(); }));
  ASSERT_NO_FATAL_FAILURE(focusWindowOf("settingsButton"));
  ASSERT_NO_FATAL_FAILURE(openSettingsTab("settings-tab-account"));
  ASSERT_TRUE(waitFor([&] { return where("account-button").has_value(); }));
  clickOn(*where("account-button"));
  ASSERT_TRUE(waitFor([&] { return focusIn("login-username") != "no"; })) << stderrText();
  xdo({"type", "--delay", "20", "alice"});
  ASSERT_TRUE(waitFor([&] { return value("login-username") == "alice"; }));
  keyMovingFocus("Tab", "login-dialog");
  ASSERT_NE(focusIn("login-password"), "no") << ask("focus").toStdString();
  xdo({"type", "--delay", "20", "alice-pw"});
  ASSERT_TRUE(waitFor([&] { return value("login-password") == "alice-pw"; }));
  xdo({"key", "Return"});
  EXPECT_TRUE(waitFor([&] { return !api.journalOf("/api/login").empty(); })) << stderrText();
}

}  // namespace

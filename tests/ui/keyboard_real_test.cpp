// The app by keys alone, with real key events from the window system
// (tests/ui/real_input_fixture.h): a shown menu has the keyboard of its
// window, and what the keys chose is what reaches the core.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <utility>

#include <QDir>
#include <xcb/xcb.h>

#include "real_input_fixture.h"
#include "support/api_server.h"
#include "support/http_server.h"
#include "support/loopback.h"

namespace {

// A close as a window manager sends it, for an X server without one: the
// WM_PROTOCOLS message naming WM_DELETE_WINDOW, to the window itself.
bool sendDeleteWindow(const QString& display, uint32_t window, std::string* error) {
  xcb_connection_t* c = xcb_connect(display.toLocal8Bit().constData(), nullptr);
  if (xcb_connection_has_error(c)) {
    xcb_disconnect(c);
    *error = "no connection to " + display.toStdString();
    return false;
  }
  auto atom = [c](const char* name) {
    xcb_intern_atom_reply_t* r =
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr);
    const xcb_atom_t a = r ? r->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
    std::free(r);
    return a;
  };
  xcb_client_message_event_t e{};
  e.response_type = XCB_CLIENT_MESSAGE;
  e.format = 32;
  e.window = window;
  e.type = atom("WM_PROTOCOLS");
  e.data.data32[0] = atom("WM_DELETE_WINDOW");
  e.data.data32[1] = XCB_CURRENT_TIME;
  xcb_generic_error_t* failed = xcb_request_check(
      c, xcb_send_event_checked(c, 0, window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&e)));
  if (failed) *error = "send_event failed: X error " + std::to_string(failed->error_code);
  const bool sent = failed == nullptr && e.type != XCB_ATOM_NONE && e.data.data32[0] != XCB_ATOM_NONE;
  if (!failed && !sent) *error = "no WM_PROTOCOLS atoms";
  std::free(failed);
  xcb_disconnect(c);
  return sent;
}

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
  // One dialog of the app by keys alone. open brings it up from what
  // shows; typed are the texts for its fields from the first on (Tab
  // between them); submitted tells, from the calls since a journal index,
  // that Enter did what OK does (unset: Enter keeps the dialog).
  struct Row {
    const char* name;
    std::function<void()> open;
    std::vector<const char*> typed = {};
    std::function<bool(size_t from)> submitted = {};
    // Set for a box that Enter and Escape leave alone: how the user closes
    // it instead (submitted then tells what that did).
    std::function<void()> close = {};
    // A box without Cancel: Escape leaves it, Enter alone closes it.
    bool escapeKeeps = false;
    // A text of a box whose Enter does nothing: still shown after Enter
    // (no other dialog came in its place).
    const char* keeps = nullptr;
    // Tab is a key the dialog takes for itself (a shortcut's recorder):
    // the focus stays where it is.
    bool tabIsAKey = false;
    // With close: Escape is that close (it cancels what runs behind the
    // box), so Enter alone leaves it alone.
    bool escapeIsItsClose = false;
  };
  // The Tab stops of the dialog holding the focus (or of the widget
  // named), in reading order, by ID; and their classes and names by ID.
  struct Stops {
    std::vector<QString> ids;
    std::map<QString, QString> names;
  };
  Stops stopsOf(const QString& name = {}) {
    Stops out;
    const QString answer = ask(name.isEmpty() ? QString("stops") : "stops " + name);
    for (const QString& one : answer.section(' ', 1).split(" | ", Qt::SkipEmptyParts)) {
      out.ids.push_back(one.section(' ', 0, 0));
      out.names[out.ids.back()] = one.section(' ', 1);
    }
    return out;
  }
  QString focusId() { return ask("focus-id").section(' ', 1, 1); }
  // The screen as the window system shows it, into QEXA_SCREENSHOT_DIR
  // when it is set (kb-NAME-N.png), for a failure's reader.
  bool shot(const QString& name) {
    const QString dir = qEnvironmentVariable("QEXA_SCREENSHOT_DIR");
    if (dir.isEmpty()) return true;
    QDir().mkpath(dir);
    static int n = 0;
    return ask(QString("shot %1/kb-%2-%3.png").arg(dir, name).arg(++n)) == "shot ok";
  }
  // Tab visits every stop of the dialog once, in reading order, and comes
  // back to the first; Shift+Tab walks the same stops backwards. The walk
  // starts where the focus is (on no stop: Tab goes to the first, Shift+Tab
  // to the last).
  void walkStops() {
    const Stops s = stopsOf();
    ASSERT_FALSE(s.ids.empty()) << "no stops; the focus is on " << ask("focus").toStdString();
    const int n = static_cast<int>(s.ids.size());
    auto shown = [&](const std::vector<QString>& ids) {
      std::vector<std::string> out;
      for (const QString& id : ids) out.push_back(s.names.contains(id) ? s.names.at(id).toStdString() : "(not a stop) " + ask("focus").toStdString());
      return out;
    };
    const auto start = std::find(s.ids.begin(), s.ids.end(), focusId());
    int at = start == s.ids.end() ? -1 : static_cast<int>(start - s.ids.begin());
    for (const bool forward : {true, false}) {
      std::vector<QString> expected, got;
      const int presses = at < 0 ? n + 1 : n;
      const std::string from = at < 0 ? "none" : shown({s.ids[at]}).front();
      for (int k = 0; k < presses; ++k) {
        at = at < 0 ? (forward ? 0 : n - 1) : (at + (forward ? 1 : n - 1)) % n;
        expected.push_back(s.ids[at]);
        // Each key's effect is waited for: the stop it should reach, which
        // it does at once or never.
        xdo({"key", forward ? "Tab" : "shift+Tab"});
        waitFor([&] { return focusId() == expected.back(); });
        got.push_back(focusId());
        if (got.back() != expected.back()) break;
      }
      EXPECT_EQ(shown(got), shown(expected)) << (forward ? "Tab" : "Shift+Tab") << " from the stop " << from << "; "
                                            << ask("texts dialogMask").toStdString() << "; "
                                            << (shot("walk") ? "" : "no picture");
      if (got != expected) return;
    }
  }
  // Clicks the widgets named (or reading) each step in turn, each once it
  // shows, scrolled into view first.
  void clickThrough(const QStringList& steps) {
    for (const QString& step : steps) {
      // Where the control is twice over: a page that just came is still
      // being laid out, and a click at its first place would miss.
      std::optional<QRect> at;
      ASSERT_TRUE(waitFor([&] {
        ask("reveal " + step);
        std::optional<QRect> now = where(step);
        if (!now) now = where(step, "where-text");
        const bool settled = now && at && *now == *at;
        at = now;
        return settled;
      })) << step.toStdString() << ", the menu reads: " << ask("texts popupMenu").toStdString() << "\n" << stderrText();
      clickOn(*at);
    }
  }
  std::function<void()> through(QStringList steps) {
    return [this, steps] { clickThrough(steps); };
  }
  // A key, then the wait (short: a dialog of one stop keeps it) until the
  // focus moved.
  // Sends a key and returns once the app has handled it: the window
  // system's release of it reached the app, or the focus moved (a window
  // the key closed may take the release with it).
  void press(const QString& key) {
    const QString before = focusIn("dialogMask");
    const QString released = ask("keys");
    xdo({"key", key});
    waitFor([&] { return ask("keys") != released || focusIn("dialogMask") != before; });
  }
  // The calls since index from that change something: an option, a peer,
  // a session's settings, a login.
  std::vector<std::string> changesSince(size_t from) {
    static const char* const prefixes[] = {"main_set",      "main_change",    "main_remove",  "main_store",
                                           "main_forget",   "set_local",      "session_set",  "session_toggle",
                                           "session_peer_option", "session_login", "session_elevate",
                                           "session_input_os", "session_handle_screenshot", "session_send_selected",
                                           "session_create_dir", "session_rename_file", "session_remove",
                                           "session_restart_remote_device", "session_switch_sides", "install_"};
    std::vector<std::string> out;
    journal();
    for (size_t i = from; i < _calls.size(); ++i) {
      // A window that closes (Escape ending a connection) keeps its place,
      // and a closing session the view it showed.
      const std::string k = _calls[i].args.is_object() ? _calls[i].args.value("k", "") : "";
      if (k.rfind("wm_", 0) == 0 || (_calls[i].name == "session_set_ui_option" && k == "canvas")) continue;
      for (const char* p : prefixes)
        if (_calls[i].name.rfind(p, 0) == 0) {
          out.push_back(_calls[i].name + " " + _calls[i].args.dump());
          break;
        }
    }
    return out;
  }
  std::function<bool(size_t)> called(std::string name) {
    return [this, name](size_t from) {
      journal();
      for (size_t i = from; i < _calls.size(); ++i)
        if (_calls[i].name == name) return true;
      return false;
    };
  }
  // Opens the menu of the first peer card shown and chooses entry.
  std::function<void()> fromCardMenu(const char* entry) {
    return [this, entry] {
      std::optional<QRect> card;
      ASSERT_TRUE(waitFor([&] { return (card = where("peers-list 0", "where-item")).has_value(); })) << stderrText();
      // The more button sits at the card's lower right.
      clickOn(QRect(card->right() - 20, card->bottom() - 20, 8, 8));
      ASSERT_TRUE(waitFor([&] { return where("popupMenu").has_value(); })) << stderrText();
      clickThrough({entry});
    };
  }
  // A QMenu's entry chosen by keys: Down n times from none chosen, Enter.
  std::function<void()> fromMenu(QString opener, QString menu, int downs, bool rightClick = false) {
    return [this, opener, menu, downs, rightClick] {
      std::optional<QRect> at;
      ASSERT_TRUE(waitFor([&] { return (at = where(opener)).has_value(); })) << opener.toStdString() << stderrText();
      moveTo(at->center());
      xdo({"click", rightClick ? "3" : "1"});
      ASSERT_TRUE(waitFor([&] { return where(menu).has_value(); }))
          << menu.toStdString() << " at " << at->x() << "," << at->y() << " " << ask("focus").toStdString() << stderrText();
      for (int i = 0; i < downs; ++i) xdo({"key", "Down"});
      xdo({"key", "Return"});
    };
  }
  // Signed in by a token (as a returning user is) with the address-book
  // tab open at the book named (the personal one when empty), once its
  // first card shows.
  void startOnAddressBook(qexa_test::ApiServer& api, const std::string& book = "") {
    const std::string token = api.issueToken("alice");
    ASSERT_TRUE(_files.isValid());
    QFile peers(_files.filePath("peers.json"));
    ASSERT_TRUE(peers.open(QIODevice::WriteOnly));
    Json ui{{"peer-tab-index", "3"}};
    if (!book.empty()) ui["current-ab-name"] = book;
    peers.write(Json{{"recent", Json::array()}, {"ui", ui}}.dump().c_str());
    peers.close();
    ASSERT_NO_FATAL_FAILURE(startHost({"--peers", peers.fileName(), "--option",
                                       QString::fromStdString("api-server=" + api.url()), "--local-option",
                                       QString::fromStdString("access_token=" + token)}));
    ASSERT_TRUE(waitFor([&] { return where("peers-list 0", "where-item").has_value(); })) << stderrText();
    ASSERT_NO_FATAL_FAILURE(focusWindowOf("peer-tab-page"));
  }
  // Whether the server got a request to path whose body holds needle.
  static std::function<bool(size_t)> sentTo(qexa_test::ApiServer& api, std::string path, std::string needle) {
    return [&api, path, needle](size_t) {
      for (const auto& r : api.journalOf(path))
        if (r.body.find(needle) != std::string::npos) return true;
      return false;
    };
  }
  bool dialogShows() { return where("dialogMask").has_value(); }
  // The peer's ID, 123, typed into the main window's ID field with real keys.
  void typePeerId() {
    ASSERT_TRUE(waitFor([&] { return where("remote-id").has_value(); })) << stderrText();
    ASSERT_NO_FATAL_FAILURE(focusWindowOf("remote-id"));
    clickOn(*where("remote-id"));
    xdo({"key", "ctrl+a"});
    xdo({"type", "123"});
    ASSERT_TRUE(waitFor([&] { return value("remote-id").remove(' ') == "123"; }));
  }
  // The session to 123 shown again, from the main window, once a box's
  // Escape ended the one before and its window went; a peer left unreached
  // shows no image view until a test posts its information.
  void connectAgain(bool viewShows = true) {
    ASSERT_TRUE(waitFor([&] { return !where("remote-image-view"); })) << stderrText();
    ASSERT_NO_FATAL_FAILURE(typePeerId());
    clickOn(*where("connect-button"));
    if (viewShows) {
      ASSERT_TRUE(waitFor([&] { return where("remote-image-view").has_value(); })) << stderrText();
    }
  }
  // A box the core raises: its event posted (times times) to the session
  // shown, connected again when the session is gone.
  std::function<void()> raised(Json event, int times = 1) {
    return [this, event, times] {
      const QString post = "post-event " + QString::fromStdString(event.dump());
      QString answer = ask(post);
      if (answer == "none") {
        ASSERT_NO_FATAL_FAILURE(connectAgain());
        answer = ask(post);
      }
      ASSERT_EQ(answer, "posted");
      for (int i = 1; i < times; ++i) ASSERT_EQ(ask(post), "posted");
      ASSERT_NO_FATAL_FAILURE(focusWindowOf("remote-image-view"));
    };
  }
  // A session's message box as the core sends it.
  static Json msgbox(const char* type, const char* title, const char* text, bool retry = false) {
    return Json{{"name", "msgbox"}, {"type", type}, {"title", title}, {"text", text}, {"link", ""},
                {"hasRetry", retry ? "true" : "false"}};
  }
  bool inTextField() {
    const QString f = ask("focus");
    return f.contains("LineEdit") || f.contains("TextEdit") || f.contains("SpinBox");
  }

  // Tab until the focus is on the widget of that object name, or on the
  // button reading it.
  void tabTo(const QString& name) {
    auto there = [&] { return ask("focus").endsWith(" " + name) || ask("focus-text") == "focus-text " + name; };
    for (int i = 0; i < 60 && !there(); ++i) press("Tab");
    ASSERT_TRUE(there()) << name.toStdString() << ": " << ask("focus").toStdString();
  }
  // An installed app whose core found a newer release at url, as a build
  // of the maker's own (its link prefix), the keys on the home page once
  // its update card shows.
  void startWithNewRelease(const std::string& url, QStringList more = {}) {
    QStringList args{"--installed",     "--link-prefix", "kelvoran://", "--new-release", QString::fromStdString(url),
                     "--new-version", "9.9.9"};
    args << more;
    ASSERT_NO_FATAL_FAILURE(startHost(args));
    ASSERT_TRUE(waitFor([&] { return ask("texts homeHelpCard").contains("9.9.9"); }))
        << ask("texts homeHelpCard").toStdString() << "\n" << stderrText();
    ASSERT_NO_FATAL_FAILURE(focusWindowOf("helpCardButton"));
    journal();
  }
  // The update card's button reached with Tab and pressed with key, once
  // the widget named shows (a dialog of the flow).
  std::function<void()> byCard(const char* key, QString shows) {
    return [this, key, shows] {
      ASSERT_NO_FATAL_FAILURE(tabTo("helpCardButton"));
      xdo({"key", key});
      ASSERT_TRUE(waitFor([&] { return where(shows).has_value(); })) << shows.toStdString() << "\n" << stderrText();
    };
  }
  // How many calls since from asked or told the core key (prefix) in a
  // common call (name).
  size_t commons(const char* name, const std::string& key, size_t from = 0) {
    journal();
    size_t n = 0;
    for (size_t i = from; i < _calls.size(); ++i)
      n += _calls[i].name == name && _calls[i].args.value("key", "").rfind(key, 0) == 0 ? 1 : 0;
    return n;
  }

  // It has the focus as it shows; Tab, past its last field, and Shift+Tab,
  // past its first, go round its own fields and buttons only; Escape
  // closes it; nothing behind it changed meanwhile. Opened again, its
  // fields typed with Tab between them, then Tab and Shift+Tab, Enter
  // submits it as its OK button would.
  void drive(const Row& r) {
    SCOPED_TRACE(r.name);
    auto open = [&] {
      ASSERT_NO_FATAL_FAILURE(r.open());
      ASSERT_TRUE(waitFor([&] { return dialogShows(); })) << stderrText();
      ASSERT_TRUE(waitFor([&] { return focusIn("dialogMask") != "no"; })) << ask("focus").toStdString() << "; " << ask("active dialogMask").toStdString();
    };
    ASSERT_NO_FATAL_FAILURE(open());
    const size_t from = journal().size();
    if (r.close) {
      for (const char* key : {"Return", "Escape"}) {
        if (r.escapeIsItsClose && std::strcmp(key, "Escape") == 0) continue;
        press(key);
        EXPECT_TRUE(dialogShows()) << key << " closed it";
      }
    }
    for (const char* key : {"Tab", "shift+Tab"}) {
      for (int i = 0; i < 9; ++i) {
        press(key);
        ASSERT_NE(focusIn("dialogMask"), "no") << key << " " << i << ": " << ask("focus").toStdString() << "; "
                                               << ask("texts dialogMask").toStdString();
      }
    }
    if (r.tabIsAKey) {
      const QString was = focusId();
      for (const char* key : {"Tab", "shift+Tab"}) {
        press(key);
        EXPECT_EQ(focusId(), was) << key << ": " << ask("focus").toStdString();
      }
    } else {
      ASSERT_NO_FATAL_FAILURE(walkStops());  // it ends where it started
    }
    EXPECT_EQ(changesSince(from), std::vector<std::string>{}) << "behind the dialog";
    if (r.close) {
      const size_t beforeClose = journal().size();
      ASSERT_NO_FATAL_FAILURE(r.close());
      EXPECT_TRUE(waitFor([&] { return !dialogShows(); }));
      if (r.submitted) {
        EXPECT_TRUE(waitFor([&] { return r.submitted(beforeClose); })) << seen();
      }
      return;
    }
    const QString before = ask("focus-before-dialog");
    press("Escape");
    if (r.escapeKeeps) {
      EXPECT_TRUE(dialogShows()) << "Escape closed it";
    } else {
      ASSERT_TRUE(waitFor([&] { return !dialogShows(); })) << "Escape";
      EXPECT_EQ(changesSince(from), std::vector<std::string>{}) << "behind the dialog";
      // The focus is back where it was as the dialog came (unless that went
      // with it: the window of a connection that Escape ended).
      if (before != "none" && ask("focus-before-dialog") != "none") {
        EXPECT_TRUE(waitFor([&] { return focusId() == before.section(' ', 1, 1); }))
            << "the focus went to " << ask("focus").toStdString() << ", not back to " << before.toStdString();
      }
      ASSERT_NO_FATAL_FAILURE(open());
    }
    for (size_t i = 0; i < r.typed.size(); ++i) {
      // On to the next text field (past an eye button, a check box).
      for (int n = 0; i > 0 && (n == 0 || !inTextField()) && n < 6; ++n) press("Tab");
      ASSERT_TRUE(inTextField()) << r.typed[i] << ": " << ask("focus").toStdString();
      xdo({"type", "--delay", "20", r.typed[i]});
    }
    if (!r.typed.empty()) {  // Enter from a field that was left with Tab and come back to
      press("Tab");
      press("shift+Tab");
      ASSERT_TRUE(inTextField()) << ask("focus").toStdString();
    }
    const size_t beforeEnter = journal().size();
    press("Return");
    if (r.submitted) {
      EXPECT_TRUE(waitFor([&] { return r.submitted(beforeEnter); })) << "Enter submitted nothing\n" << seen();
      if (!waitFor([&] { return !dialogShows(); })) {
        xdo({"key", "Escape"});  // a refused submit keeps it
        EXPECT_TRUE(waitFor([&] { return !dialogShows(); }));
      }
    } else {
      EXPECT_TRUE(dialogShows()) << "Enter closed it";
      if (r.keeps) {
        EXPECT_TRUE(where(r.keeps, "where-text").has_value()) << "Enter replaced it";
      }
      xdo({"key", "Escape"});
      EXPECT_TRUE(waitFor([&] { return !dialogShows(); }));
    }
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
    ASSERT_NO_FATAL_FAILURE(walkStops());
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

// The other dialogs of the settings, each driven by keys alone (drive):
// Enter from a field reached back with Shift+Tab submits what was typed,
// and what it submits reaches the core or the server.
TEST_F(Keyboard, TheSettingsDialogsByKeysAlone) {
  qexa_test::ApiServer api;
  api.addUser({.name = "alice", .password = "alice-pw", .displayName = "Alice"});
  // The sign-in offers providers too: their buttons are stops in a list of their own.
  api.setLoginOptions({"oidc/github", "oidc/google"});
  api.start();
  // Two-factor login on, with trusted devices: the bot and the devices
  // show; turning it off asks first.
  ASSERT_NO_FATAL_FAILURE(startHost({"--option", QString::fromStdString("api-server=" + api.url()), "--option",
                                     "2fa=JBSWY3DPEHPK3PXP", "--option", "enable-trusted-devices=Y"}));
  ASSERT_TRUE(waitFor([&] { return where("settingsButton").has_value(); }));
  ASSERT_NO_FATAL_FAILURE(focusWindowOf("settingsButton"));
  clickOn(*where("settingsButton"));
  auto verifications = [this](size_t) {
    return count([](const Call& c) { return c.name == "main_verify2fa"; }) >= 2;  // the whole code's, then Enter's
  };
  const Row rows[] = {
      {"trusted devices", through({"settings-tab-safety", "button-Manage trusted devices"})},
      {"bot", through({"settings-tab-safety", "enable-bot"}), {"bot-ok"}, called("main_verify_bot")},
      {"turning two-factor login off", through({"settings-tab-safety", "enable-2fa"}), {}, called("main_set_option")},
      {"two-factor login", through({"settings-tab-safety", "enable-2fa"}), {"000000"}, verifications},
      {"permanent password", through({"settings-tab-safety", "button-Set permanent password"}), {"Abc12345", "Abc12345"},
       called("main_set_permanent_password_with_result")},
      // Enter adds a line there.
      {"IP whitelist", through({"settings-tab-safety", "whitelist-row"})},
      {"ID whitelist", through({"settings-tab-safety", "id-whitelist-row"})},
      {"proxy", through({"settings-tab-network", "proxy-row"}), {"socks5://127.0.0.1:1080"}, called("main_set_socks")},
      {"login",
       [&, open = through({"settings-tab-account", "account-button"})] {
         open();
         ASSERT_TRUE(waitFor([&] { return where("oidc-google").has_value(); })) << stderrText();
       },
       {"alice", "alice-pw"},
       [&](size_t) { return !api.journalOf("/api/login").empty(); }},
      // The same button, once signed in.
      {"logout",
       [&, open = through({"settings-tab-account", "account-button"})] {
         ASSERT_TRUE(waitFor([&] { return ask("texts settings-account").contains("Logout"); }))
             << ask("texts settings-account").toStdString();
         open();
       },
       {},
       [&](size_t) { return !api.journalOf("/api/logout").empty(); }},
  };
  for (const auto& r : rows) ASSERT_NO_FATAL_FAILURE(drive(r));
}

// Changing the ID by keys alone, on the working core (the button waits
// for the rendezvous server's answer).
TEST_F(Keyboard, TheChangeIdDialogByKeysAlone) {
  ASSERT_NO_FATAL_FAILURE(startHost({}, true));
  ASSERT_TRUE(waitFor([&] { return where("settingsButton").has_value(); }));
  ASSERT_NO_FATAL_FAILURE(focusWindowOf("settingsButton"));
  clickOn(*where("settingsButton"));
  ASSERT_NO_FATAL_FAILURE(clickThrough({"settings-tab-safety"}));
  ASSERT_TRUE(waitFor([&] { return ask("enabled button-Change ID") == "enabled yes"; })) << stderrText();
  ASSERT_NO_FATAL_FAILURE(drive({"change ID", through({"button-Change ID"}), {"newid42"}, called("main_change_id")}));
}

// The peer card's menu dialogs by keys alone: renaming stores the alias,
// the delete confirmation removes the peer.
TEST_F(Keyboard, ThePeerCardDialogsByKeysAlone) {
  ASSERT_NO_FATAL_FAILURE(startMain());
  const Row rows[] = {
      {"rename", fromCardMenu("Rename"), {"x"}, called("main_set_peer_alias")},
      {"delete", fromCardMenu("Delete  \u2716"), {}, called("main_remove_peer")},
  };
  for (const auto& r : rows) ASSERT_NO_FATAL_FAILURE(drive(r));
}

// The session window's dialogs by keys alone: the OS password, the custom
// image quality (Escape only closes it), the elevation request and the
// screenshot box, which Enter and Escape leave alone.
TEST_F(Keyboard, TheSessionDialogsByKeysAlone) {
  ASSERT_NO_FATAL_FAILURE(startHost({"--peer-displays", "1024x600", "--peer-pattern", "30", "--connect-ids", "123",
                                     "--peer-platform", "Windows"},
                                    true));
  ASSERT_TRUE(waitFor([&] { return where("remote-image-view").has_value(); })) << stderrText();
  ASSERT_NO_FATAL_FAILURE(focusWindowOf("remote-image-view"));
  journal();
  auto isAction = [this](std::string action) {
    return [this, action](size_t from) {
      journal();
      for (size_t i = from; i < _calls.size(); ++i)
        if (_calls[i].name == "session_handle_screenshot" && _calls[i].args.value("action", "") == action) return true;
      return false;
    };
  };
  const Row rows[] = {
      {"OS password", through({"toolbarControlMenu", "OS Password"}), {"secret"}, called("session_peer_option")},
      {"custom image quality", through({"toolbarDisplayMenu", "Image Quality", "Custom"})},
      {"elevation", through({"toolbarControlMenu", "Request Elevation"}), {}, called("session_elevate_direct")},
      {"screenshot", through({"toolbarControlMenu", "Take screenshot"}), {}, isAction("2"),
       through({"Cancel"})},
      {"restart remote device", through({"toolbarControlMenu", "Restart remote device"}), {},
       called("session_restart_remote_device")},
      // The speed typed after the 100 it starts at.
      {"trackpad speed", through({"toolbarKeyboardMenu", "      Trackpad speed"}), {"0"},
       [this](size_t from) {
         journal();
         for (size_t i = from; i < _calls.size(); ++i)
           if (_calls[i].name == "session_set_trackpad_speed" && _calls[i].args.dump().find("1000") != std::string::npos)
             return true;
         return false;
       }},
      // Last: sides switched, the session ends.
      {"switch sides", through({"toolbarControlMenu", "Switch Sides"}), {}, called("session_switch_sides")},
  };
  for (const auto& r : rows) ASSERT_NO_FATAL_FAILURE(drive(r));
}

// The login prompt a session shows before the peer lets it in, by keys
// alone: Escape ends the connection (a new one asks again), Enter after
// the OS account's fields sends the login.
TEST_F(Keyboard, TheSessionLoginPromptByKeysAlone) {
  ASSERT_NO_FATAL_FAILURE(startHost({"--peer-displays", "1024x600", "--connect-ids", "123", "--peer-os-login"}));
  const Row row{"OS login",
                [this] {
                  if (!dialogShows()) {
                    ASSERT_TRUE(waitFor([&] { return where("connect-button").has_value(); }));
                    ASSERT_NO_FATAL_FAILURE(focusWindowOf("connect-button"));
                    clickOn(*where("connect-button"));
                  }
                  ASSERT_TRUE(waitFor([&] { return where("osPassword").has_value(); })) << stderrText();
                  ASSERT_NO_FATAL_FAILURE(focusWindowOf("osPassword"));
                },
                {"user", "pw"},
                called("session_login")};
  ASSERT_NO_FATAL_FAILURE(drive(row));
}

// The password a peer asks for as Connect reaches it, by keys alone:
// Escape ends the connection (a new one asks again), Enter after the
// password sends the login.
TEST_F(Keyboard, ThePeerPasswordPromptByKeysAlone) {
  // Typed by hand: the host's --connect-ids would answer the prompt itself.
  ASSERT_NO_FATAL_FAILURE(startHost({"--peer-displays", "1024x600", "--peer-password", "pw"}));
  const Row row{"peer password",
                [this] {
                  ASSERT_NO_FATAL_FAILURE(typePeerId());
                  clickOn(*where("connect-button"));
                  ASSERT_TRUE(waitFor([&] { return where("rememberPassword").has_value(); })) << stderrText();
                  ASSERT_NO_FATAL_FAILURE(focusWindowOf("rememberPassword"));
                },
                {"pw"},
                [this](size_t from) {
                  journal();
                  for (size_t i = from; i < _calls.size(); ++i)
                    if (_calls[i].name == "session_login" && _calls[i].args.value("password", "") == "pw") return true;
                  return false;
                }};
  ASSERT_NO_FATAL_FAILURE(drive(row));
}

// The box a wrong password brings, by keys alone: Escape ends the
// connection (a new one asks again), Enter retries as Retry does: the
// password is asked for again.
TEST_F(Keyboard, TheWrongPasswordBoxByKeysAlone) {
  ASSERT_NO_FATAL_FAILURE(startHost({"--peer-displays", "1024x600", "--peer-password", "pw"}));
  const Row row{"wrong password",
                [this] {
                  ASSERT_NO_FATAL_FAILURE(typePeerId());
                  clickOn(*where("connect-button"));
                  ASSERT_TRUE(waitFor([&] { return where("rememberPassword").has_value(); })) << stderrText();
                  ASSERT_NO_FATAL_FAILURE(focusWindowOf("rememberPassword"));
                  ASSERT_TRUE(waitFor([&] { return inTextField(); })) << ask("focus").toStdString();
                  xdo({"type", "--delay", "20", "x"});
                  xdo({"key", "Return"});
                  ASSERT_TRUE(waitFor([&] { return where("Retry", "where-text").has_value(); })) << stderrText();
                },
                {},
                [this](size_t) { return where("rememberPassword").has_value(); }};
  ASSERT_NO_FATAL_FAILURE(drive(row));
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

// The code a sign-in asks for next, in a dialog over the sign-in's, by
// keys alone: Tab and Shift+Tab go round its own fields and buttons,
// never into the sign-in under it; Escape closes it alone, and Enter in
// the sign-in asks for the code again; the whole code signs in.
TEST_F(Keyboard, TheSignInCodeOverTheSignInByKeysAlone) {
  qexa_test::ApiServer api;
  api.addUser({.name = "tom", .password = "tom-pw", .secondStep = "tfa_check"});
  api.start();
  ASSERT_NO_FATAL_FAILURE(startHost({"--option", QString::fromStdString("api-server=" + api.url())}));
  ASSERT_TRUE(waitFor([&] { return where("settingsButton").has_value(); }));
  ASSERT_NO_FATAL_FAILURE(focusWindowOf("settingsButton"));
  ASSERT_NO_FATAL_FAILURE(openSettingsTab("settings-tab-account"));
  ASSERT_TRUE(waitFor([&] { return where("account-button").has_value(); }));
  clickOn(*where("account-button"));
  ASSERT_TRUE(waitFor([&] { return focusIn("login-username") != "no"; })) << stderrText();
  xdo({"type", "--delay", "20", "tom"});
  keyMovingFocus("Tab", "login-dialog");
  xdo({"type", "--delay", "20", "tom-pw"});
  ASSERT_TRUE(waitFor([&] { return value("login-password") == "tom-pw"; }));
  auto askCode = [&] {
    xdo({"key", "Return"});
    ASSERT_TRUE(waitFor([&] { return focusIn("verification-code-dialog") != "no"; }))
        << ask("focus").toStdString() << stderrText();
  };
  ASSERT_NO_FATAL_FAILURE(askCode());
  // In the code's dialog: its field, its Cancel or its Verify.
  auto inCodeDialog = [&] {
    const QString f = ask("focus");
    if (focusIn("login-dialog") != "no" || f.endsWith(" login-close")) return false;
    return focusIn("verification-code-dialog") != "no" || f.endsWith(" verify-button") || f.endsWith(" outlinedButton");
  };
  std::set<QString> seen;
  for (const char* key : {"Tab", "shift+Tab"}) {
    for (int i = 0; i < 9; ++i) {
      press(key);
      ASSERT_TRUE(inCodeDialog()) << key << " " << i << ": " << ask("focus").toStdString();
      seen.insert(ask("focus"));
    }
  }
  EXPECT_EQ(seen.size(), 2u) << "the field and Cancel (Verify waits for the whole code)";
  xdo({"key", "Escape"});
  ASSERT_TRUE(waitFor([&] { return !where("verification-code-dialog"); }));
  EXPECT_TRUE(where("login-dialog").has_value()) << "Escape closed the sign-in too";
  ASSERT_TRUE(waitFor([&] { return focusIn("login-dialog") != "no"; })) << ask("focus").toStdString();
  ASSERT_NO_FATAL_FAILURE(askCode());
  xdo({"type", "--delay", "20", "123456"});
  EXPECT_TRUE(waitFor([&] { return !dialogShows(); })) << stderrText();
  EXPECT_TRUE(waitFor([&] { return ask("texts settings-account").contains("Logout"); }));
}

// The address book's dialogs by keys alone, signed in by a token with the
// personal book open: adding an ID and a tag from the tag menu, renaming a
// tag from its own menu, a card's tags and note; each Enter reaches the
// server as its OK button does.
TEST_F(Keyboard, TheAddressBookDialogsByKeysAlone) {
  qexa_test::ApiServer api;
  api.addUser({.name = "alice", .password = "alice-pw", .displayName = "Alice"});
  api.start();
  api.withState([](qexa_test::ApiServer::State& s) {
    auto& mine = s.ab.personal("alice");
    mine.tags = {{"work", 0xFF2196F3u}};
    mine.peers = {Json{{"id", "111222333"}, {"username", "ann"}, {"hostname", "studio"}, {"platform", "Linux"},
                       {"alias", "Studio"}, {"tags", {"work"}}, {"hash", ""}}};
  });
  ASSERT_NO_FATAL_FAILURE(startOnAddressBook(api));
  auto sent = [&](std::string path, std::string needle = "") { return sentTo(api, path, needle); };
  const std::string guid = api.withState([](qexa_test::ApiServer::State& s) { return s.ab.personal("alice").guid; });
  const Row rows[] = {
      {"add ID", fromMenu("ab-tag-menu-button", "ab-tags-menu", 1), {"555666777"}, sent("/api/ab/peer/add/" + guid)},
      {"add tag", fromMenu("ab-tag-menu-button", "ab-tags-menu", 2), {"lab"}, sent("/api/ab/tag/add/" + guid)},
      {"rename tag",
       [&, menu = fromMenu("ab-tag-work", "ab-tag-menu", 1, true)] {
         // The panel shows the tag added before.
         ASSERT_TRUE(waitFor([&] { return where("ab-tag-lab").has_value(); })) << stderrText();
         menu();
       },
       {"x"},
       sent("/api/ab/tag/rename/" + guid)},
      {"edit tags", fromCardMenu("Edit Tag"), {}, sent("/api/ab/peer/update/" + guid, "tags")},
      {"note", fromCardMenu("Edit note"), {"n"}, sent("/api/ab/peer/update/" + guid, "\"note\":\"n\"")},
  };
  for (const auto& r : rows) ASSERT_NO_FATAL_FAILURE(drive(r));
}

// The address book's tags by keys alone: the panel's chips are reached
// with Tab, Space on one filters the list by it (and again takes the
// filter away), the Menu key opens its menu, whose Rename asks for the new
// name (Escape gives the focus back to the chip). In Edit Tag and in Add
// ID the chips are stops too: Space chooses one, Enter sends it.
TEST_F(Keyboard, TheAddressBookTagsByKeysAlone) {
  qexa_test::ApiServer api;
  api.addUser({.name = "alice", .password = "alice-pw", .displayName = "Alice"});
  api.start();
  api.withState([](qexa_test::ApiServer::State& s) {
    auto& mine = s.ab.personal("alice");
    mine.tags = {{"work", 0xFF2196F3u}, {"lab", 0xFF4CAF50u}};
    auto peer = [](const char* id, Json tags) {
      return Json{{"id", id},     {"username", "ann"}, {"hostname", "studio"}, {"platform", "Linux"},
                  {"alias", id},  {"tags", tags},      {"hash", ""}};
    };
    mine.peers = {peer("111222333", {"work"}), peer("444555666", Json::array())};
  });
  ASSERT_NO_FATAL_FAILURE(startOnAddressBook(api));
  const std::string guid = api.withState([](qexa_test::ApiServer::State& s) { return s.ab.personal("alice").guid; });
  ASSERT_TRUE(waitFor([&] { return where("peers-list 1", "where-item").has_value(); })) << stderrText();

  ASSERT_NO_FATAL_FAILURE(tabTo("ab-tag-work"));
  EXPECT_EQ(ask("focus-on-top"), "focus-on-top yes");
  press("space");
  EXPECT_TRUE(waitFor([&] { return !where("peers-list 1", "where-item"); })) << "Space filtered nothing";
  press("space");
  EXPECT_TRUE(waitFor([&] { return where("peers-list 1", "where-item").has_value(); })) << "Space again kept the filter";

  press("Menu");
  ASSERT_TRUE(waitFor([&] { return where("ab-tag-menu").has_value(); })) << "the Menu key opened no menu";
  xdo({"key", "Down"});
  press("Return");
  ASSERT_TRUE(waitFor([&] { return where("renameField").has_value(); })) << "Rename";
  press("Escape");
  ASSERT_TRUE(waitFor([&] { return !dialogShows(); }));
  EXPECT_TRUE(waitFor([&] { return ask("focus").endsWith(" ab-tag-work"); })) << ask("focus").toStdString();

  ASSERT_NO_FATAL_FAILURE(fromCardMenu("Edit Tag")());
  ASSERT_TRUE(waitFor([&] { return dialogShows(); }));
  ASSERT_NO_FATAL_FAILURE(tabTo("ab-tag-lab"));
  press("space");
  press("Return");
  EXPECT_TRUE(waitFor([&] { return sentTo(api, "/api/ab/peer/update/" + guid, "lab")(0); })) << "Edit Tag sent no lab";
  ASSERT_TRUE(waitFor([&] { return !dialogShows(); }));

  ASSERT_NO_FATAL_FAILURE(fromMenu("ab-tag-menu-button", "ab-tags-menu", 1)());
  ASSERT_TRUE(waitFor([&] { return inTextField(); })) << ask("focus").toStdString();
  xdo({"type", "--delay", "20", "777888999"});
  ASSERT_NO_FATAL_FAILURE(tabTo("ab-tag-work"));
  press("space");
  press("Return");
  EXPECT_TRUE(waitFor([&] {
    for (const auto& r : api.journalOf("/api/ab/peer/add/" + guid))
      if (r.body.find("777888999") != std::string::npos && r.body.find("work") != std::string::npos) return true;
    return false;
  })) << "Add ID sent no work";
}

// The book selector by keys alone: Enter opens its list with the search
// field in focus, the first Down goes to the first book, Enter opens it.
TEST_F(Keyboard, TheBookSelectorByKeysAlone) {
  qexa_test::ApiServer api;
  api.addUser({.name = "alice", .password = "alice-pw", .displayName = "Alice"});
  api.start();
  api.withState([](qexa_test::ApiServer::State& s) {
    s.ab.personal("alice");
    auto& team = s.ab.share("g-team", "Team", "bob", {{"alice", 2}});
    team.peers = {Json{{"id", "111222333"}, {"username", "ann"}, {"hostname", "studio"}, {"platform", "Linux"},
                       {"alias", "Studio"}, {"tags", Json::array()}, {"hash", ""}}};
  });
  ASSERT_NO_FATAL_FAILURE(startOnAddressBook(api, "Team"));
  ASSERT_NO_FATAL_FAILURE(tabTo("ab-book-selector"));
  journal();
  press("Return");
  ASSERT_TRUE(waitFor([&] { return where("ab-book-list").has_value(); })) << "Enter opened no list";
  ASSERT_TRUE(waitFor([&] { return ask("focus").endsWith(" ab-book-search"); })) << ask("focus").toStdString();
  xdo({"key", "Down"});
  press("Return");
  EXPECT_TRUE(waitFor([&] { return !stored("current-ab-name").empty(); })) << seen();
  EXPECT_NE(stored("current-ab-name"), std::vector<std::string>{"current-ab-name=Team"}) << seen();
}

// A shared book's card dialogs by keys alone: Enter after the password
// sets it on the server; Enter adds the peer to the other book; the books
// holding the peer close on Enter as on Escape.
TEST_F(Keyboard, TheSharedBookCardDialogsByKeysAlone) {
  qexa_test::ApiServer api;
  api.addUser({.name = "alice", .password = "alice-pw", .displayName = "Alice"});
  api.start();
  api.withState([](qexa_test::ApiServer::State& s) {
    s.ab.personal("alice");
    auto& team = s.ab.share("g-team", "Team", "bob", {{"alice", 2}});
    team.peers = {Json{{"id", "111222333"}, {"username", "ann"}, {"hostname", "studio"}, {"platform", "Linux"},
                       {"alias", "Studio"}, {"tags", Json::array()}, {"hash", ""}}};
  });
  ASSERT_NO_FATAL_FAILURE(startOnAddressBook(api, "Team"));
  const std::string mine = api.withState([](qexa_test::ApiServer::State& s) { return s.ab.personal("alice").guid; });
  const Row rows[] = {
      {"shared password", fromCardMenu("Set shared password"), {"pw1"}, sentTo(api, "/api/ab/peer/update/g-team", "pw1")},
      // Into the other writable book, the personal one.
      {"add to another book", fromCardMenu("Add to address book"), {}, sentTo(api, "/api/ab/peer/add/" + mine, "111222333")},
      // Only OK, which Enter and Escape both press.
      {"exist in", fromCardMenu("Exist in"), {}, [](size_t) { return true; }},
  };
  for (const auto& r : rows) ASSERT_NO_FATAL_FAILURE(drive(r));
}

// The chooser of the peer's sessions by keys alone: Escape closes it
// choosing nothing, Enter sends the chosen session as Connect does.
TEST_F(Keyboard, TheSessionChooserByKeysAlone) {
  ASSERT_NO_FATAL_FAILURE(
      startHost({"--peer-displays", "1024x600", "--connect-ids", "123", "--peer-windows-sessions", "Console,Alice"}));
  int opened = 0;
  const Row row{"sessions",
                [&] {
                  // Escape left the first connection waiting: the next
                  // one, to another peer, is chosen for again.
                  if (opened++ > 0) {
                    ASSERT_NO_FATAL_FAILURE(focusWindowOf("remote-id"));
                    clickOn(*where("remote-id"));
                    xdo({"key", "ctrl+a"});
                    xdo({"type", "456"});
                    ASSERT_TRUE(waitFor([&] { return value("remote-id").remove(' ') == "456"; }));
                    clickOn(*where("connect-button"));
                  }
                  ASSERT_TRUE(waitFor([&] { return where("windowsSessions").has_value(); })) << stderrText();
                  ASSERT_NO_FATAL_FAILURE(focusWindowOf("windowsSessions"));
                },
                {},
                called("session_send_selected_session_id")};
  ASSERT_NO_FATAL_FAILURE(drive(row));
}

// The connection manager's box by keys alone: with a client in a voice
// call and no audio input device, "Audio input" tells so in a box of
// only OK: Escape leaves it, Enter closes it.
TEST_F(Keyboard, TheConnectionManagerDialogsByKeysAlone) {
  ASSERT_TRUE(_files.isValid());
  QFile clients(_files.filePath("clients.json"));
  ASSERT_TRUE(clients.open(QIODevice::WriteOnly));
  clients.write(R"([{"id":1,"authorized":true,"is_file_transfer":false,"is_view_camera":false,"is_terminal":false,
    "port_forward":"","name":"ann","avatar":"","peer_id":"123456789","keyboard":true,"clipboard":true,"audio":true,
    "file":true,"restart":false,"recording":false,"block_input":false,"privacy_mode":false,"disconnected":false,
    "from_switch":false,"in_voice_call":true,"incoming_voice_call":false}])");
  clients.close();
  ASSERT_NO_FATAL_FAILURE(startHost({"--cm", "--cm-clients", clients.fileName()}));
  ASSERT_TRUE(waitFor([&] { return where("cmAudioInput").has_value(); })) << stderrText();
  // The window minimizes itself 3 s after the client was accepted; the
  // user brings it back before using it. A minimized window never takes
  // the keys, even where the window system still shows it.
  ASSERT_TRUE(waitFor([&] { return ask("minimized cmAudioInput") == "minimized yes"; })) << stderrText();
  ASSERT_EQ(ask("restore cmAudioInput"), "restore");
  ASSERT_TRUE(waitFor([&] { return ask("minimized cmAudioInput") == "minimized no"; })) << stderrText();
  ASSERT_NO_FATAL_FAILURE(focusWindowOf("cmAudioInput"));
  ASSERT_NO_FATAL_FAILURE(
      drive({"no audio input", through({"cmAudioInput"}), {}, [](size_t) { return true; }, {}, true}));
}

// The unlock PIN of an installed app by keys alone: once the Security tab
// is unlocked (the administrator confirms), Enter after the PIN and its
// confirmation sets it; Enter after it unlocks another tab.
TEST_F(Keyboard, TheUnlockPinDialogsByKeysAlone) {
  ASSERT_NO_FATAL_FAILURE(startHost({"--installed", "--admin-confirms"}));
  ASSERT_TRUE(waitFor([&] { return where("settingsButton").has_value(); }));
  ASSERT_NO_FATAL_FAILURE(focusWindowOf("settingsButton"));
  clickOn(*where("settingsButton"));
  ASSERT_NO_FATAL_FAILURE(clickThrough({"settings-tab-safety", "unlock-button"}));
  ASSERT_TRUE(waitFor([&] { return !where("unlock-button"); })) << stderrText();
  const Row rows[] = {
      {"set PIN", through({"unlock-pin-row"}), {"1234", "1234"}, called("main_set_unlock_pin")},
      // The Network tab, locked still, now asks for that PIN.
      {"check PIN", through({"settings-tab-network", "unlock-button"}), {"1234"},
       [this](size_t) { return !where("lock-banner"); }},
  };
  for (const auto& r : rows) ASSERT_NO_FATAL_FAILURE(drive(r));
}

// A page laid over the settings (General, "Configure shortcuts...") by
// keys alone: Tab goes round the window through what shows, never into
// the General tab under the page (a Space there would press its hidden
// "Stop"), the page's stops in reading order from its back button on;
// nothing changes meanwhile. Enter on the back button takes the page away
// and gives the focus back to the row that opened it, where Enter opens it
// again.
TEST_F(Keyboard, APageLaidOverTheSettingsTakesTheKeysAlone) {
  ASSERT_NO_FATAL_FAILURE(startHost({"--local-option", shortcuts("")}, true));
  ASSERT_TRUE(waitFor([&] { return where("settingsButton").has_value(); }));
  ASSERT_NO_FATAL_FAILURE(focusWindowOf("settingsButton"));
  clickOn(*where("settingsButton"));
  ASSERT_NO_FATAL_FAILURE(clickThrough({"settings-tab-general", "shortcuts-configure-row"}));
  ASSERT_TRUE(waitFor([&] { return where("keyboard-shortcuts-page").has_value(); })) << stderrText();
  EXPECT_TRUE(waitFor([&] { return focusIn("keyboard-shortcuts-page") != "no"; })) << ask("focus").toStdString();
  const size_t from = journal().size();
  const Stops page = stopsOf("keyboard-shortcuts-page");
  ASSERT_GT(page.ids.size(), 3u);
  std::vector<QString> round{focusId()};
  std::vector<std::string> hidden;
  for (int i = 0; i < 300; ++i) {
    press("Tab");
    if (const QString top = ask("focus-on-top"); top != "focus-on-top yes") hidden.push_back(top.toStdString());
    if (focusId() == round.front()) break;
    round.push_back(focusId());
  }
  EXPECT_EQ(focusId(), round.front()) << "Tab never came back to where it started";
  EXPECT_EQ(hidden, std::vector<std::string>{}) << "Tab reached what the page covers";
  std::vector<std::string> onPage, expected;
  for (const QString& id : round)
    if (page.names.contains(id)) onPage.push_back(page.names.at(id).toStdString());
  for (const QString& id : page.ids) expected.push_back(page.names.at(id).toStdString());
  EXPECT_EQ(onPage, expected);
  EXPECT_EQ(changesSince(from), std::vector<std::string>{});

  ASSERT_NO_FATAL_FAILURE(tabTo("keyboard-shortcuts-back"));
  press("Return");
  ASSERT_TRUE(waitFor([&] { return !where("keyboard-shortcuts-page"); })) << "Enter on the back button";
  EXPECT_TRUE(waitFor([&] { return ask("focus").endsWith(" shortcuts-configure-row"); })) << ask("focus").toStdString();
  EXPECT_EQ(ask("focus-on-top"), "focus-on-top yes");
  press("Return");
  EXPECT_TRUE(waitFor([&] { return focusIn("keyboard-shortcuts-page") != "no"; })) << ask("focus").toStdString();
}

// A settings tab by keys alone: Tab goes through its controls in reading
// order, those built once the core answered too (the General tab's
// language chooser, between the theme and the recording).
TEST_F(Keyboard, ASettingsTabInReadingOrder) {
  ASSERT_NO_FATAL_FAILURE(startHost({}, true));
  ASSERT_TRUE(waitFor([&] { return where("settingsButton").has_value(); }));
  ASSERT_NO_FATAL_FAILURE(focusWindowOf("settingsButton"));
  clickOn(*where("settingsButton"));
  for (const char* name : {"settings-tab-general", "settings-tab-safety", "settings-tab-network", "settings-tab-display"}) {
    SCOPED_TRACE(name);
    ASSERT_NO_FATAL_FAILURE(clickThrough({name}));
    if (std::strcmp(name, "settings-tab-general") == 0) {
      ASSERT_TRUE(waitFor([&] { return where("language").has_value(); })) << stderrText();
    }
    // Its controls all in (some come as the core answers): the same twice running.
    size_t last = 0;
    waitFor([&] {
      const size_t n = stopsOf("tab-content").ids.size();
      return std::exchange(last, n) == n && n > 2;
    });
    const Stops tab = stopsOf("tab-content");
    ASSERT_GT(tab.ids.size(), 2u);
    for (int i = 0; i < 20 && focusId() != tab.ids.front(); ++i) press("Tab");
    ASSERT_EQ(focusId(), tab.ids.front()) << ask("focus").toStdString();
    std::vector<std::string> got{tab.names.at(tab.ids.front()).toStdString()}, expected;
    for (const QString& id : tab.ids) expected.push_back(tab.names.at(id).toStdString());
    for (size_t i = 1; i < tab.ids.size(); ++i) {
      press("Tab");
      got.push_back(tab.names.contains(focusId()) ? tab.names.at(focusId()).toStdString()
                                                  : "(not in the tab) " + ask("focus").toStdString());
    }
    EXPECT_EQ(got, expected);
  }
}

// Enter on a focused button presses it as Space does: the port forward's
// fields typed with Tab between them, Tab on to Add, Enter adds the rule
// (it answered Space only); the next rule, Space on Add, adds that one.
TEST_F(Keyboard, EnterPressesTheFocusedButton) {
  ASSERT_NO_FATAL_FAILURE(startHost({"--peer-displays", "1024x600"}));
  ASSERT_NO_FATAL_FAILURE(typePeerId());
  ASSERT_NO_FATAL_FAILURE(clickThrough({"connect-kinds-button", "TCP tunneling"}));
  ASSERT_TRUE(waitFor([&] { return where("addPortForwardButton").has_value(); })) << stderrText();
  ASSERT_NO_FATAL_FAILURE(focusWindowOf("addPortForwardButton"));
  auto adds = [this](const char* port) {
    return [this, port] {
      journal();
      for (const auto& c : _calls)
        if (c.name == "session_add_port_forward" && c.args.value("localPort", 0) == std::atoi(port)) return true;
      return false;
    };
  };
  for (const auto& [local, key] : {std::pair{"8022", "Return"}, std::pair{"8023", "space"}}) {
    SCOPED_TRACE(key);
    // The local port's field: three stops before Add.
    ASSERT_NO_FATAL_FAILURE(tabTo("addPortForwardButton"));
    for (int i = 0; i < 3; ++i) press("shift+Tab");
    ASSERT_TRUE(inTextField()) << ask("focus").toStdString();
    xdo({"type", "--delay", "20", local});
    press("Tab");
    xdo({"type", "--delay", "20", "127.0.0.1"});
    press("Tab");
    xdo({"type", "--delay", "20", "22"});
    press("Tab");
    ASSERT_TRUE(ask("focus").endsWith(" addPortForwardButton")) << ask("focus").toStdString();
    EXPECT_EQ(ask("focus-on-top"), "focus-on-top yes");
    press(key);
    EXPECT_TRUE(waitFor(adds(local))) << seen();
  }
}

// A screen as low as a small laptop's: a menu that grows runs out of room
// below it.
class KeyboardOnASmallScreen : public Keyboard {
 protected:
  QString screenSize() const override { return "1280x720x24"; }
};

// The toolbar's menu rows that hold controls, by keys alone (the working
// core's peer, two displays, the first larger than the window, on a low
// screen): Down enters a row at its first control, Left
// and Right move a slider or go to the next control, Tab goes round the
// row, Enter presses a button. "Scale custom" chosen with Enter keeps the
// keys on it and the menu where it was (its new row scrolls in the menu
// rather than lifting it over the toolbar); its -, slider and + set the
// scale. "Scale original" brings the edge scrolling, whose thickness the
// slider sets; the monitor menu's second button switches the display.
TEST_F(KeyboardOnASmallScreen, ToolbarMenuRowsOfControlsByKeysAlone) {
  ASSERT_NO_FATAL_FAILURE(
      startHost({"--peer-displays", "2560x1440,800x600", "--peer-pattern", "30", "--connect-ids", "123"}, true));
  ASSERT_TRUE(waitFor([&] { return where("remote-image-view").has_value(); })) << stderrText();
  ASSERT_NO_FATAL_FAILURE(focusWindowOf("remote-image-view"));
  journal();
  auto current = [this] { return ask("menu-current").section(' ', 1).toStdString(); };
  auto downTo = [&](const std::string& shown) {
    for (int i = 0; i < 30 && current() != shown; ++i) press("Down");
    ASSERT_EQ(current(), shown);
  };
  // The scale the core stored last, once it is not `was`.
  auto scaleAfter = [this](const std::string& was) {
    std::string last;
    waitFor([&] {
      for (const auto& c : journal())
        if (c.name == "session_set_ui_option" && c.args.value("k", "") == "custom_scale_percent") last = c.args.value("v", "");
      return !last.empty() && last != was;
    });
    return last;
  };
  auto openMenu = [this](const char* button) {
    ASSERT_TRUE(waitFor([&] { return where(button).has_value(); })) << button;
    clickOn(*where(button));
    ASSERT_TRUE(waitFor([&] { return where("popupMenu").has_value(); })) << button;
  };

  ASSERT_NO_FATAL_FAILURE(openMenu("toolbarDisplayMenu"));
  ASSERT_NO_FATAL_FAILURE(downTo("Scale custom |"));
  const QRect before = *where("popupMenu");
  press("Return");
  ASSERT_TRUE(waitFor([&] { return where("customScaleControls").has_value(); })) << ask("texts popupMenu").toStdString();
  EXPECT_EQ(current(), "Scale custom |") << "the keys left the entry chosen";
  // Grown in whole (its buttons are 28 high): the menu no higher than it
  // opened, its rows scrolling when they must.
  ASSERT_TRUE(waitFor([&] { return where("customScaleControls")->height() >= 28; }));
  EXPECT_EQ(where("popupMenu")->top(), before.top()) << "the menu moved up over the toolbar";
  press("Down");
  EXPECT_EQ(current(), " | customScaleDecrease (Decrease)");
  press("Return");
  const std::string lower = scaleAfter("");
  EXPECT_EQ(lower, "99");
  press("Right");
  EXPECT_EQ(current(), " | customScaleSlider");
  press("Right");
  const std::string slid = scaleAfter(lower);
  EXPECT_GT(std::atoi(slid.c_str()), 99) << "Right moved no slider";
  press("Tab");
  EXPECT_EQ(current(), " | customScaleIncrease (Increase)");
  press("Return");
  EXPECT_EQ(std::atoi(scaleAfter(slid).c_str()), std::atoi(slid.c_str()) + 1);
  press("Up");
  EXPECT_EQ(current(), "Scale custom |") << "Up left the row";

  ASSERT_NO_FATAL_FAILURE(downTo("Scale custom |"));
  for (int i = 0; i < 2; ++i) press("Up");
  ASSERT_EQ(current(), "Scale original |");
  press("Return");  // it closes the menu
  ASSERT_TRUE(waitFor([&] { return !where("popupMenu"); }));
  ASSERT_NO_FATAL_FAILURE(openMenu("toolbarDisplayMenu"));
  ASSERT_NO_FATAL_FAILURE(downTo("Scroll at the edges |"));
  press("Return");
  ASSERT_TRUE(waitFor([&] { return where("edge-thickness").has_value(); })) << ask("texts popupMenu").toStdString();
  press("Down");
  EXPECT_EQ(current(), " | edge-thickness");
  const size_t from = journal().size();
  press("Right");
  EXPECT_TRUE(waitFor([&] {
    journal();
    for (size_t i = from; i < _calls.size(); ++i)
      if (_calls[i].name == "session_set_edge_scroll_edge_thickness") return true;
    return false;
  })) << "Right set no thickness";
  press("Escape");
  ASSERT_TRUE(waitFor([&] { return !where("popupMenu"); }));

  ASSERT_NO_FATAL_FAILURE(openMenu("toolbarMonitorMenu"));
  press("Down");
  EXPECT_EQ(current().rfind(" | toolbarLabelledButton", 0), 0u) << current();
  press("Right");
  const std::string second = current();
  press("Return");
  EXPECT_TRUE(waitFor([&] {
    for (const auto& c : journal())
      if (c.name == "session_switch_display" && c.args.value("value", Json::array()) == Json::array({1})) return true;
    return false;
  })) << "Enter on " << second << " switched to no second display\n" << seen();
}

// The terminal's clipboard notice by keys alone: a program in the shell
// writes the clipboard (OSC 52), the notice shows and the keys stay with
// the shell; Ctrl+F6 brings them to its buttons, Tab and Shift+Tab go
// between the two, Escape gives them back to the terminal, storing
// nothing; again, Enter on Enable allows the write and stores it, the
// notice goes and the keys are back in the terminal.
TEST_F(Keyboard, TheTerminalClipboardNoticeByKeysAlone) {
  ASSERT_NO_FATAL_FAILURE(startHost({}));
  ASSERT_NO_FATAL_FAILURE(typePeerId());
  ASSERT_NO_FATAL_FAILURE(clickThrough({"connect-kinds-button", "Terminal (beta)"}));
  ASSERT_TRUE(waitFor([&] { return where("terminalView").has_value(); })) << stderrText();
  ASSERT_NO_FATAL_FAILURE(focusWindowOf("terminalView"));
  clickOn(*where("terminalView"));
  xdo({"type", "--delay", "20", R"(printf '\033]52;c;aGk=\007')"});
  xdo({"key", "Return"});
  ASSERT_TRUE(waitFor([&] { return where("terminalClipboardNotice").has_value(); })) << stderrText();
  EXPECT_NE(focusIn("terminalView"), "no") << "the notice took the keys from the shell: " << ask("focus").toStdString();
  const size_t from = journal().size();
  press("ctrl+F6");
  ASSERT_TRUE(waitFor([&] { return focusIn("terminalClipboardNotice") != "no"; })) << ask("focus").toStdString();
  const QString first = focusId();
  for (const char* key : {"Tab", "shift+Tab", "Tab", "Tab"}) {
    press(key);
    EXPECT_NE(focusIn("terminalClipboardNotice"), "no") << key << ": " << ask("focus").toStdString();
  }
  EXPECT_EQ(focusId(), first) << "Tab twice came back elsewhere";
  press("Escape");
  EXPECT_TRUE(waitFor([&] { return focusIn("terminalView") != "no"; })) << ask("focus").toStdString();
  EXPECT_TRUE(where("terminalClipboardNotice").has_value()) << "Escape closed the notice";
  EXPECT_EQ(changesSince(from), std::vector<std::string>{});

  press("ctrl+F6");
  ASSERT_NO_FATAL_FAILURE(tabTo("terminalClipboardPositive"));
  press("Return");
  EXPECT_TRUE(waitFor([&] { return !stored("allow-terminal-clipboard-write").empty(); })) << seen();
  EXPECT_EQ(stored("allow-terminal-clipboard-write"), std::vector<std::string>{"allow-terminal-clipboard-write=Y"});
  EXPECT_TRUE(waitFor([&] { return !where("terminalClipboardNotice"); }));
  EXPECT_TRUE(waitFor([&] { return focusIn("terminalView") != "no"; })) << ask("focus").toStdString();
}

// The keyboard shortcuts' dialogs by keys alone. The recording box takes
// every key but Escape as the combination (Tab and Enter too), so the
// keys never leave it and Enter saves nothing; Escape cancels it, with a
// conflicting combination recorded as well. The reset confirmation is a
// plain dialog: Enter resets.
TEST_F(Keyboard, TheKeyboardShortcutDialogsByKeysAlone) {
  // The screenshot's combination under both of the modifiers Control may be.
  ASSERT_NO_FATAL_FAILURE(startHost(
      {"--local-option", shortcuts(R"({"action":"screenshot","mods":["primary","shift"],"key":"s"},)"
                                   R"({"action":"toggle_chat","mods":["ctrl","shift"],"key":"s"})")},
      true));  // the working core, which has default bindings to reset to
  ASSERT_TRUE(waitFor([&] { return where("settingsButton").has_value(); }));
  ASSERT_NO_FATAL_FAILURE(focusWindowOf("settingsButton"));
  clickOn(*where("settingsButton"));
  // The page, once opened, covers the General tab it opened from.
  auto edit = [this] {
    if (!where("keyboard-shortcuts-page")) clickThrough({"settings-tab-general", "shortcuts-configure-row"});
    clickThrough({"shortcut-edit-toggle_fullscreen"});
  };
  auto conflicting = [this, edit] {
    ASSERT_NO_FATAL_FAILURE(edit());
    ASSERT_TRUE(waitFor([&] { return focusIn("shortcut-recording") != "no"; }));
    xdo({"key", "ctrl+shift+s"});
    ASSERT_TRUE(waitFor([&] { return ask("texts shortcut-recording").contains("\""); }))
        << ask("texts shortcut-recording").toStdString();
  };
  const Row rows[] = {
      {.name = "recording", .open = edit, .tabIsAKey = true},
      {.name = "recording a conflict", .open = conflicting, .tabIsAKey = true},
      {"reset", through({"keyboard-shortcuts-reset"}), {}, called("main_set_local_option")},
  };
  for (const auto& r : rows) ASSERT_NO_FATAL_FAILURE(drive(r));
}

}  // namespace

// The confirmation a session window of two tabs asks for as it closes, by
// keys alone. The close comes as a window manager sends it (this X server
// has none): Escape keeps the window and both its tabs, Enter closes both
// sessions and the window and stores that it keeps asking.
TEST_F(Keyboard, TheCloseTabsConfirmationByKeysAlone) {
  ASSERT_NO_FATAL_FAILURE(startHost({"--peer-displays", "1024x600", "--peer-pattern", "30", "--connect-ids", "111,222",
                                     "--local-option", "enable-confirm-closing-tabs=Y"}));
  ASSERT_TRUE(waitFor([&] { return where("remote-image-view").has_value(); })) << stderrText();
  ASSERT_NO_FATAL_FAILURE(focusWindowOf("remote-image-view"));
  const uint32_t session = window("remote-image-view").toUInt();
  journal();
  const Row row{"closing two tabs",
                [&] {
                  std::string error;
                  ASSERT_TRUE(sendDeleteWindow(_display, session, &error)) << error;
                  ASSERT_TRUE(waitFor([&] { return where("closeConfirmDialog").has_value(); })) << stderrText();
                  // Escape left the window with both its tabs.
                  EXPECT_EQ(window("remote-image-view").toUInt(), session);
                },
                {},
                [&](size_t from) {
                  journal();
                  // Asking stays on: the option goes back to its default.
                  bool stored = false;
                  int closed = 0;
                  for (size_t i = from; i < _calls.size(); ++i) {
                    const Json& a = _calls[i].args;
                    stored = stored || (_calls[i].name == "main_set_local_option" &&
                                        a.value("key", "") == "enable-confirm-closing-tabs" && a.value("value", "") == "");
                    closed += _calls[i].name == "session_close" ? 1 : 0;
                  }
                  return stored && closed == 2 && !where("remote-image-view");
                }};
  ASSERT_NO_FATAL_FAILURE(drive(row));
}

// The note asked as a connection ends, by keys alone, the peer keeping an
// audit and asking turned on: the session window's close (as a window manager sends it) asks
// for it. Escape cancels the close, keeping the window; Enter in the note
// starts a new line; Enter on OK, reached with Tab, puts the note under the
// connection's GUID to the API server and closes the session.
TEST_F(Keyboard, TheNoteAtTheEndOfAConnectionByKeysAlone) {
  qexa_test::ApiServer api;
  // The audit's note, taken as is.
  api.route("PUT", "/api/audit", [](const qexa_test::ApiRequest&, qexa_test::ApiServer::State&) {
    return qexa_test::ApiReply{.status = 200, .json = nlohmann::ordered_json::object(), .raw = ""};
  });
  api.start();
  ASSERT_NO_FATAL_FAILURE(startHost({"--peer-displays", "1024x600", "--peer-pattern", "30", "--connect-ids", "123",
                                     "--option", QString::fromStdString("api-server=" + api.url()),
                                     "--peer-audit-server", QString::fromStdString(api.url()), "--local-option",
                                     "allow-ask-for-note=Y"}));
  ASSERT_TRUE(waitFor([&] { return where("remote-image-view").has_value(); })) << stderrText();
  ASSERT_NO_FATAL_FAILURE(focusWindowOf("remote-image-view"));
  const uint32_t session = window("remote-image-view").toUInt();
  journal();
  auto open = [&] {
    std::string error;
    ASSERT_TRUE(sendDeleteWindow(_display, session, &error)) << error;
    ASSERT_TRUE(waitFor([&] {
      return where("Are you sure to close the connection?", "where-text").has_value();
    })) << ask("texts dialogMask").toStdString() << "\n" << stderrText();
    // Escape left the window and its session.
    EXPECT_EQ(window("remote-image-view").toUInt(), session);
  };
  ASSERT_NO_FATAL_FAILURE(
      drive({.name = "note at the end", .open = open, .typed = {"by keys"}, .keeps = "Are you sure to close the connection?"}));
  EXPECT_FALSE(called("session_close")(0)) << seen();
  EXPECT_TRUE(api.journalOf("/api/audit").empty());

  ASSERT_NO_FATAL_FAILURE(open());
  ASSERT_TRUE(waitFor([&] { return focusIn("dialogMask") != "no"; })) << ask("focus").toStdString();
  xdo({"type", "--delay", "20", "sent by keys"});
  for (int i = 0; i < 6 && !ask("focus").endsWith(" filledButton"); ++i) press("Tab");
  ASSERT_TRUE(ask("focus").endsWith(" filledButton")) << ask("focus").toStdString();
  const size_t beforeEnter = journal().size();
  press("Return");
  EXPECT_TRUE(waitFor([&] {
    for (const auto& r : api.journalOf("/api/audit"))
      if (r.body.find("stand-in-audit-guid") != std::string::npos && r.body.find("sent by keys") != std::string::npos)
        return true;
    return false;
  })) << (journal(), seen());
  EXPECT_TRUE(waitFor([&] { return called("session_close")(beforeEnter) && !where("remote-image-view"); })) << seen();
}

// The file transfer's dialogs by keys alone, on the local pane (the test's
// home: the working core's folder, then one file): the confirmation of
// the file's removal, renaming the folder from its row's menu, a new
// folder and the removal of that folder, empty; each Enter asks the core
// for what OK does.
TEST_F(Keyboard, TheFileTransferDialogsByKeysAlone) {
  ASSERT_TRUE(_home.isValid());
  QFile file(QDir(_home.path()).filePath("a.txt"));
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write("a");
  file.close();
  ASSERT_NO_FATAL_FAILURE(startHost({"--peer-displays", "1024x600"}, true));
  ASSERT_NO_FATAL_FAILURE(typePeerId());
  ASSERT_NO_FATAL_FAILURE(clickThrough({"connect-kinds-button", "Transfer file"}));
  ASSERT_TRUE(waitFor([&] { return where("crumb").has_value(); })) << stderrText();
  ASSERT_NO_FATAL_FAILURE(focusWindowOf("local-pane"));
  // Clicks the first row of the local pane's list (under its header), once
  // the listing has it: the pane's Delete then is enabled (the row chosen).
  auto clickFirstRow = [this] {
    std::optional<QRect> header;
    ASSERT_TRUE(waitFor([&] { return (header = where("file-list-header")).has_value(); }));
    for (int i = 0; i < 10; ++i) {
      moveTo(QPoint(header->left() + 40, header->bottom() + 15));
      xdo({"click", "1"});
      for (int j = 0; j < 40; ++j) {
        if (ask("enabled delete") == "enabled yes") return;
        QThread::msleep(25);
      }
      QThread::msleep(700);  // not a double click, which opens the folder
    }
    FAIL() << "no first row";
  };
  journal();
  const Row rows[] = {
      // The file, under the folder.
      {"delete",
       [&] {
         ASSERT_NO_FATAL_FAILURE(clickFirstRow());
         xdo({"key", "Down"});
         ASSERT_NO_FATAL_FAILURE(clickThrough({"delete"}));
       },
       {},
       called("session_remove_file")},
      {"rename",
       [&] {
         ASSERT_NO_FATAL_FAILURE(clickFirstRow());
         xdo({"click", "3"});
         ASSERT_NO_FATAL_FAILURE(clickThrough({"Rename"}));
       },
       {"b"},
       called("session_rename_file")},
      {"create folder", through({"create-folder"}), {"newdir"}, called("session_create_dir")},
      // The folder just made, still empty, chosen by typing its initial in
      // the list (the only name of that letter, so a repeated letter, which
      // goes on to the next match, stays on it): its own confirmation, once
      // the listing shows no files.
      {"delete an empty folder",
       [&] {
         ASSERT_NO_FATAL_FAILURE(clickFirstRow());
         xdo({"type", "n"});
         ASSERT_NO_FATAL_FAILURE(clickThrough({"delete"}));
         ASSERT_TRUE(waitFor([&] {
           return where("Are you sure you want to delete this empty directory?", "where-text").has_value();
         })) << ask("texts dialogMask").toStdString() << "\n" << stderrText();
       },
       {},
       called("session_remove_all_empty_dirs")},
  };
  for (const auto& r : rows) ASSERT_NO_FATAL_FAILURE(drive(r));
}

// The overwrite question of a transfer, by keys alone: the local file sent
// to a peer whose folder holds one of that name, the working core asks
// before it overwrites. Escape skips the transfer, Enter overwrites as
// OK does, which the core hears as the answer to its question.
TEST_F(Keyboard, TheTransferOverwriteQuestionByKeysAlone) {
  ASSERT_TRUE(_home.isValid() && _files.isValid());
  const QString remote = _files.filePath("peer");
  ASSERT_TRUE(QDir().mkpath(remote));
  for (const QString& dir : {_home.path(), remote}) {
    QFile file(QDir(dir).filePath("a.txt"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(dir == remote ? "theirs" : "mine");
    file.close();
  }
  ASSERT_NO_FATAL_FAILURE(startHost({"--peer-displays", "1024x600", "--remote-root", remote}, true));
  ASSERT_NO_FATAL_FAILURE(typePeerId());
  ASSERT_NO_FATAL_FAILURE(clickThrough({"connect-kinds-button", "Transfer file"}));
  ASSERT_TRUE(waitFor([&] { return where("crumb").has_value(); })) << stderrText();
  // The peer's folder listed: what Send sends into.
  ASSERT_TRUE(waitFor([&] { return ask("texts remote-pane").contains("peer"); }))
      << ask("texts remote-pane").toStdString() << "\n" << stderrText();
  ASSERT_NO_FATAL_FAILURE(focusWindowOf("local-pane"));
  journal();
  const Row row{"overwrite",
                [&] {
                  // The file, chosen by its initial in the local list (the
                  // core's folder, the first row, has another), then Send.
                  std::optional<QRect> header;
                  ASSERT_TRUE(waitFor([&] { return (header = where("file-list-header")).has_value(); }));
                  moveTo(QPoint(header->left() + 40, header->bottom() + 15));
                  xdo({"click", "1"});
                  xdo({"type", "a"});
                  ASSERT_TRUE(waitFor([&] { return ask("enabled delete") == "enabled yes"; })) << stderrText();
                  ASSERT_NO_FATAL_FAILURE(clickThrough({"Send  \u2192"}));
                  ASSERT_TRUE(waitFor([&] {
                    return where("This file exists, skip or overwrite this file?", "where-text").has_value();
                  })) << ask("texts dialogMask").toStdString() << "\n" << stderrText();
                },
                {},
                called("session_set_confirm_override_file")};
  ASSERT_NO_FATAL_FAILURE(drive(row));
  ASSERT_TRUE(waitFor([&] {
    QFile overwritten(QDir(remote).filePath("a.txt"));
    return overwritten.open(QIODevice::ReadOnly) && overwritten.readAll() == "mine";
  })) << "the peer's file was not overwritten";
}

// A session's note by keys alone, signed out at first: Note asks for the
// sign-in in the session's window (Enter after the password signs in, and
// the note follows); in the note's field Enter starts a new line, Escape
// closes it.
TEST_F(Keyboard, TheSessionNoteByKeysAlone) {
  qexa_test::ApiServer api;
  api.addUser({.name = "alice", .password = "alice-pw", .displayName = "Alice"});
  api.start();
  ASSERT_NO_FATAL_FAILURE(startHost({"--peer-displays", "1024x600", "--peer-pattern", "30", "--connect-ids", "123",
                                     "--option", QString::fromStdString("api-server=" + api.url())}));
  ASSERT_TRUE(waitFor([&] { return where("remote-image-view").has_value(); })) << stderrText();
  ASSERT_NO_FATAL_FAILURE(focusWindowOf("remote-image-view"));
  journal();
  auto noteShows = [this] { return where("Note", "where-text").has_value() && dialogShows(); };
  const Row rows[] = {
      {"sign-in", through({"toolbarControlMenu", "Note"}), {"alice", "alice-pw"},
       [&](size_t) { return !api.journalOf("/api/login").empty() && noteShows(); }},
      {"note", through({"toolbarControlMenu", "Note"}), {"n"}},
  };
  for (const auto& r : rows) ASSERT_NO_FATAL_FAILURE(drive(r));
}

// The install window's warning about a folder that is not empty, by keys
// alone: Escape cancels the installation, Enter continues it as Continue
// does. The folder is the app's own in one chosen with the folder picker.
TEST_F(Keyboard, TheInstallWarningByKeysAlone) {
  ASSERT_TRUE(_files.isValid());
  const QString folder = _files.filePath("Qexa Remote Support");
  ASSERT_TRUE(QDir().mkpath(folder));
  QFile file(QDir(folder).filePath("a.txt"));
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write("a");
  file.close();
  ASSERT_NO_FATAL_FAILURE(startHost({"--install"}));
  ASSERT_TRUE(waitFor([&] { return where("installChangePath").has_value(); })) << stderrText();
  ASSERT_NO_FATAL_FAILURE(focusWindowOf("installChangePath"));
  clickOn(*where("installChangePath"));
  ASSERT_TRUE(waitFor([&] { return where("installFolderDialog").has_value(); })) << stderrText();
  ASSERT_NO_FATAL_FAILURE(focusWindowOf("installFolderDialog"));
  ASSERT_TRUE(waitFor([&] { return focusIn("installFolderDialog") != "no"; })) << ask("focus").toStdString();
  xdo({"type", "--delay", "20", _files.path()});
  xdo({"key", "Return"});
  ASSERT_TRUE(waitFor([&] { return value("installPath") == folder; })) << value("installPath").toStdString();
  ASSERT_NO_FATAL_FAILURE(focusWindowOf("installPath"));
  journal();
  ASSERT_NO_FATAL_FAILURE(drive({"folder not empty", through({"installAccept"}), {}, called("install_install_me")}));
}

// The box of a connected peer whose image has not come yet, by keys
// alone, raised as a real core raises it: "Connecting..." shows while the
// peer is reached (the peer here says nothing by itself and sends no
// image: left to itself, it would be reached before the window showed the
// box or just after, as the machine's load decides), its information then
// takes that box away and its message box follows. 1.5 s on it asks the
// peer by itself to log in to its OS without a password, and stays; Enter
// then leaves it alone, Escape ends the connection as its Cancel does.
TEST_F(Keyboard, TheWaitingForImageBoxByKeysAlone) {
  ASSERT_NO_FATAL_FAILURE(startHost(
      {"--peer-displays", "1024x600", "--peer-pattern", "0", "--peer-unreached", "--connect-ids", "123"}));
  journal();
  const Json displays = Json::array({Json{{"x", 0}, {"y", 0}, {"width", 1024}, {"height", 600}, {"cursor_embedded", 0},
                                          {"original_width", 1024}, {"original_height", 600}, {"scaled_width", 1024}}});
  const Json info{{"name", "peer_info"},          {"version", "1.4.0"},
                  {"username", "stand-in"},       {"hostname", "stand-in-peer-123"},
                  {"platform", "Linux"},          {"sas_enabled", "false"},
                  {"current_display", "0"},       {"displays", displays.dump()},
                  {"resolutions", R"({"resolutions":[]})"}, {"features", R"({"privacy_mode":false})"},
                  {"platform_additions", "{}"}};
  bool connected = true;  // each Escape ends the connection
  auto open = [&] {
    if (!connected) {
      ASSERT_NO_FATAL_FAILURE(connectAgain(false));
    }
    connected = false;
    ASSERT_TRUE(waitFor([&] { return where("Connecting...", "where-text").has_value(); }))
        << ask("texts dialogMask").toStdString() << "\n" << ask("focus-diag").toStdString() << "\n" << stderrText();
    const size_t from = journal().size();
    ASSERT_EQ(ask("post-event " + QString::fromStdString(info.dump())), "posted");
    ASSERT_EQ(ask("post-event " + QString::fromStdString(
                                      msgbox("success", "Successful", "Connected, waiting for image...").dump())),
              "posted");
    ASSERT_TRUE(waitFor([&] { return where("Connected, waiting for image...", "where-text").has_value(); }))
        << ask("texts dialogMask").toStdString() << "\n" << stderrText();
    EXPECT_FALSE(where("Connecting...", "where-text").has_value());
    // Its login without a password, once, before the keys: the box stays.
    ASSERT_TRUE(waitFor([&] {
      journal();
      for (size_t i = from; i < _calls.size(); ++i)
        if (_calls[i].name == "session_input_os_password" && _calls[i].args.value("value", "-").empty()) return true;
      return false;
    })) << seen();
    ASSERT_TRUE(where("Connected, waiting for image...", "where-text").has_value());
    ASSERT_NO_FATAL_FAILURE(focusWindowOf("remote-image-view"));
  };
  ASSERT_NO_FATAL_FAILURE(drive({.name = "waiting for image", .open = open, .keeps = "Connected, waiting for image..."}));
  EXPECT_TRUE(called("session_close")(0)) << "Escape kept the connection";
}

// The boxes the core raises in a session by keys alone, each posted as the
// peer would send it. A box of OK alone closes on Enter and Escape; Enter
// in a blocked box and in the elevation error asks for the elevation (its
// Request Elevation, its Retry), Escape waits or cancels; Enter answers a
// print job, with the 2FA code sends it; a box of Cancel alone (waiting
// for the peer to accept, the relay hints, the elevation refused) keeps
// Enter to itself and ends the connection on Escape, as the two-factor
// prompt does. A connection error has no Cancel: Escape leaves it, Enter
// closes the tab as OK does; its Reconnect, reached with Tab, reconnects,
// and the loading box then shown ends the connection on Escape only.
TEST_F(Keyboard, TheBoxesTheCoreRaisesByKeysAlone) {
  ASSERT_NO_FATAL_FAILURE(startHost({"--peer-displays", "1024x600", "--peer-pattern", "30", "--connect-ids", "123"}));
  ASSERT_TRUE(waitFor([&] { return where("remote-image-view").has_value(); })) << stderrText();
  ASSERT_NO_FATAL_FAILURE(focusWindowOf("remote-image-view"));
  journal();
  auto elevationAsked = [this](size_t) { return where("elevationAsk").has_value(); };
  auto stillConnected = [this](size_t from) { return !dialogShows() && !called("session_close")(from); };
  // Each box again doubles the wait of the reconnect by itself: the eighth
  // waits 128 s, longer than the row.
  auto retryBox = raised(msgbox("error", "Connection Error", "Connection failed", true), 8);
  const Row rows[] = {
      {"wait for UAC", raised(msgbox("wait-uac", "Wait", "")), {}, stillConnected},
      {"blocked by UAC", raised(msgbox("on-uac", "Prompt", "Blocked")), {}, elevationAsked},
      {"blocked by an elevated window", raised(msgbox("on-foreground-elevated", "Prompt", "Blocked")), {},
       elevationAsked},
      {"elevation error", raised(msgbox("elevation-error", "Elevation Error", "Failed")), {}, elevationAsked},
      {.name = "elevation refused",
       .open = raised(msgbox("elevation-error", "Elevation Error", "No permission")),
       .keeps = "Elevation Error"},
      {"print job", raised(Json{{"name", "printer_request"}, {"id", "7"}, {"path", "/tmp/job.pdf"}}), {},
       called("session_printer_response")},
      {"two-factor", raised(msgbox("input-2fa", "", "")), {"123456"}, called("session_send2fa")},
      {.name = "relay hint", .open = raised(msgbox("relay-hint", "Relay", "x")), .keeps = "Connect via relay"},
      {.name = "relay hint 2", .open = raised(msgbox("relay-hint2", "Relay", "x")), .keeps = "Connect via relay"},
      {.name = "waiting for the peer to accept",
       .open = raised(msgbox("wait-remote-accept-nook", "Prompt", "Please wait")),
       .keeps = "Prompt"},
      {.name = "connection error",
       .open = raised(msgbox("error", "Connection Error", "Connection failed")),
       .submitted = called("session_close"),
       .escapeKeeps = true},
      {.name = "connection error with retry", .open = retryBox, .submitted = called("session_close"), .escapeKeeps = true},
      {.name = "connecting",
       .open =
           [&] {
             ASSERT_NO_FATAL_FAILURE(retryBox());
             const size_t from = journal().size();
             for (int i = 0; i < 4 && !ask("focus").endsWith(" outlinedButton"); ++i) press("Tab");
             ASSERT_TRUE(ask("focus").endsWith(" outlinedButton")) << ask("focus").toStdString();
             xdo({"key", "Return"});
             ASSERT_TRUE(waitFor([&] { return where("Connecting...", "where-text").has_value(); })) << stderrText();
             ASSERT_TRUE(called("session_reconnect")(from)) << seen();
           },
       .keeps = "Connecting..."},
  };
  for (const auto& r : rows) ASSERT_NO_FATAL_FAILURE(drive(r));
}

// The home page's update card by keys alone, and the "Preparing for
// installation ..." dialog its Update opens while the core verifies the
// release (here it answers only when the test says): Tab reaches the card's
// button, Enter and Space press it, and its Changelog link, which they
// open; the dialog keeps Tab and Shift+Tab, Enter on it does nothing,
// Escape closes it, Enter on its Close (reached with Tab) closes it. The
// answers that come after it closed start nothing and show nothing; an
// answer that comes while it shows goes on to the download. Last, Enter on
// the card's close icon, reached with Tab, takes the card away.
TEST_F(Keyboard, TheUpdateCardAndThePreparingDialogByKeysAlone) {
  const std::string release = "https://example.invalid/release.dmg";
  ASSERT_NO_FATAL_FAILURE(startWithNewRelease(release, {"--verify-after-ms", "never"}));
  const std::string verify = "verified-download-url-" + release;

  // The link opens the release notes of the new version, in the browser.
  const size_t start = journal().size();
  ASSERT_NO_FATAL_FAILURE(tabTo("helpCardLink"));
  const QString notes = QStringLiteral(QEXA_RELEASE_NOTES_URL) + "9.9.9";
  press("Return");
  EXPECT_EQ(ask("opened"), "opened " + notes);
  press("space");
  EXPECT_EQ(ask("opened"), "opened " + notes + " " + notes);
  EXPECT_TRUE(where("homeHelpCard").has_value());
  EXPECT_EQ(commons("main_get_common", verify), 0u) << seen();
  EXPECT_EQ(changesSince(start), std::vector<std::string>{});
  int opened = 0;
  auto open = [&] {
    ASSERT_NO_FATAL_FAILURE(byCard(opened++ % 2 == 0 ? "Return" : "space", "verifyingProgress")());
  };
  ASSERT_NO_FATAL_FAILURE(
      drive({.name = "preparing for installation", .open = open, .keeps = "Preparing for installation ..."}));
  EXPECT_EQ(commons("main_get_common", verify), 2u) << seen();

  ASSERT_NO_FATAL_FAILURE(open());
  ASSERT_NO_FATAL_FAILURE(tabTo("verifyingClose"));
  press("Return");
  ASSERT_TRUE(waitFor([&] { return !dialogShows(); })) << "Enter on Close";
  EXPECT_EQ(commons("main_get_common", verify), 3u) << seen();

  // The three verifications answer now, each after its dialog closed.
  ASSERT_EQ(ask("answer-held"), "answered 3");
  press("shift");
  EXPECT_FALSE(dialogShows()) << ask("texts dialogMask").toStdString();
  EXPECT_EQ(commons("main_set_common", "download-new-version"), 0u) << seen();
  const std::string log = stderrText();
  EXPECT_EQ(log.find("Update error"), std::string::npos) << log;

  // One answered while its dialog shows: the download starts (and fails:
  // the stand-in core reaches loopback addresses only).
  const size_t from = journal().size();
  ASSERT_NO_FATAL_FAILURE(open());
  ASSERT_EQ(ask("answer-held"), "answered 1");
  EXPECT_TRUE(waitFor([&] { return commons("main_set_common", "download-new-version", from) == 1; })) << seen();
  EXPECT_TRUE(waitFor([&] { return where("downloadErrorContent").has_value(); })) << stderrText();

  // The card's close icon.
  press("Escape");
  ASSERT_TRUE(waitFor([&] { return !dialogShows(); })) << ask("texts dialogMask").toStdString();
  ASSERT_NO_FATAL_FAILURE(tabTo("helpCardClose"));
  const size_t beforeClose = journal().size();
  press("Return");
  // The card the rules pick next comes in its place (here: a permission's).
  EXPECT_TRUE(waitFor([&] { return !ask("texts homeHelpCard").contains("9.9.9"); }))
      << ask("texts homeHelpCard").toStdString();
  EXPECT_FALSE(dialogShows());
  EXPECT_NE(ask("focus"), "focus none");  // the keys go on from the next stop
  EXPECT_EQ(changesSince(beforeClose), std::vector<std::string>{});
  EXPECT_EQ(ask("opened"), "opened " + notes + " " + notes);
}

// The error box of an update whose release the core refuses (an address
// that is not HTTPS), by keys alone: it keeps Tab and Shift+Tab, Escape
// closes it as its Close does (it has no Cancel), Enter leaves it alone
// (no OK); its Close reached with Tab closes it. Its link's button comes
// first.
TEST_F(Keyboard, TheUpdateErrorBoxByKeysAlone) {
  ASSERT_NO_FATAL_FAILURE(startWithNewRelease("http://127.0.0.1:9/release.dmg"));
  const char* const error = "The download address is not an HTTPS address";
  auto open = [&] {
    ASSERT_NO_FATAL_FAILURE(tabTo("helpCardButton"));
    xdo({"key", "Return"});
    ASSERT_TRUE(waitFor([&] { return where(error, "where-text").has_value(); }))
        << ask("texts dialogMask").toStdString() << "\n" << stderrText();
    EXPECT_TRUE(where("JumpLink", "where-text").has_value()) << ask("texts dialogMask").toStdString();
  };
  ASSERT_NO_FATAL_FAILURE(drive({.name = "update error", .open = open, .keeps = error}));
  ASSERT_NO_FATAL_FAILURE(open());
  ASSERT_NO_FATAL_FAILURE(tabTo("Close"));
  press("Return");
  EXPECT_TRUE(waitFor([&] { return !dialogShows(); })) << "Enter on Close";
}

// The dialog of a download that failed to start, by keys alone: it keeps
// Tab and Shift+Tab, Enter on it does nothing, Escape closes it; its Retry,
// reached with Tab, verifies and downloads again (and fails again), its
// Close closes it. Its Download opens the browser and is left alone.
TEST_F(Keyboard, TheDownloadErrorDialogByKeysAlone) {
  const std::string release = "https://example.invalid/release.dmg";
  ASSERT_NO_FATAL_FAILURE(startWithNewRelease(release));
  auto open = byCard("Return", "downloadErrorContent");
  ASSERT_NO_FATAL_FAILURE(drive({.name = "download failed", .open = open, .keeps = "Retry"}));
  EXPECT_EQ(commons("main_set_common", "download-new-version"), 2u) << seen();

  ASSERT_NO_FATAL_FAILURE(open());
  const size_t from = journal().size();
  ASSERT_NO_FATAL_FAILURE(tabTo("downloadErrorRetry"));
  press("Return");
  ASSERT_TRUE(waitFor([&] {
    return commons("main_set_common", "download-new-version", from) == 1 && where("downloadErrorContent").has_value();
  })) << seen();
  EXPECT_EQ(commons("main_get_common", "verified-download-url-" + release, from), 1u) << seen();
  ASSERT_TRUE(waitFor([&] { return focusIn("dialogMask") != "no"; })) << ask("focus").toStdString();
  ASSERT_NO_FATAL_FAILURE(tabTo("downloadErrorClose"));
  press("Return");
  EXPECT_TRUE(waitFor([&] { return !dialogShows(); })) << "Enter on Close";
}

// The download dialog by keys alone, while the release comes from a
// loopback HTTPS server that sends its first kilobyte and then waits: it
// keeps Tab and Shift+Tab, Enter leaves it alone, Escape cancels the
// download and closes it as its Cancel does; so does that Cancel reached
// with Tab.
TEST_F(Keyboard, TheDownloadDialogByKeysAlone) {
  connect_test::Certificates certificates;
  qexa_test::HttpServer http{certificates};
  std::mutex mutex;
  std::condition_variable released;
  bool done = false;
  http.routes().Get("/release.dmg", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content_provider(1 << 20, "application/octet-stream",
                             [&](size_t offset, size_t, httplib::DataSink& sink) {
                               if (offset == 0) return sink.write(std::string(1024, 'q').data(), 1024);
                               std::unique_lock wait(mutex);
                               released.wait_for(wait, std::chrono::milliseconds(50), [&] { return done; });
                               return !done;
                             });
  });
  http.start();
  struct Release {
    std::mutex& m;
    std::condition_variable& cv;
    bool& done;
    ~Release() {
      std::lock_guard lock(m);
      done = true;
      cv.notify_all();
    }
  } release{mutex, released, done};  // before the server stops
  ASSERT_NO_FATAL_FAILURE(
      startWithNewRelease(http.url("/release.dmg"), {"--http-ca", QString::fromStdString(certificates.ca.string())}));
  auto cancelled = [&](size_t from) { return commons("main_set_common", "cancel-downloader", from) == 1; };
  ASSERT_NO_FATAL_FAILURE(drive({.name = "downloading",
                                 .open = byCard("Return", "updateProgress"),
                                 .submitted = cancelled,
                                 .close = [&] { press("Escape"); },
                                 .escapeIsItsClose = true}));
  ASSERT_NO_FATAL_FAILURE(drive({.name = "downloading, cancelled by its button",
                                 .open = byCard("Return", "updateProgress"),
                                 .submitted = cancelled,
                                 .close =
                                     [&] {
                                       ASSERT_NO_FATAL_FAILURE(tabTo("downloadCancel"));
                                       xdo({"key", "Return"});
                                     },
                                 .escapeIsItsClose = true}));
}

// The count-down box of a downloaded update ("{app} Update": one OK that
// counts down from 5 s and presses itself at 0) by keys alone, the release
// served whole by a loopback HTTPS server: it has the focus as it shows;
// Tab and Shift+Tab go to its OK, its one stop, and stay in it; Escape
// leaves it alone (no Cancel) and reaches nothing behind it; left alone, its OK presses itself
// once the count shows 0; Enter on its OK presses it at once. Either way
// the core is asked to install (here it answers that it installs nothing,
// and the error box shows).
TEST_F(Keyboard, TheUpdateCountDownBoxByKeysAlone) {
  connect_test::Certificates certificates;
  qexa_test::HttpServer http{certificates};
  http.routes().Get("/release.dmg", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(std::string(4096, 'q'), "application/octet-stream");
  });
  http.start();
  ASSERT_NO_FATAL_FAILURE(
      startWithNewRelease(http.url("/release.dmg"), {"--http-ca", QString::fromStdString(certificates.ca.string())}));
  auto okText = [&] { return ask("focus-text").section(' ', 1); };
  // The box shows, counting: its OK's label among its texts.
  auto counting = [&] {
    for (const QString& t : ask("texts dialogMask").section(' ', 1).split(" | "))
      if (t.startsWith("OK (")) return true;
    return false;
  };
  // The seconds an OK's label showed ("OK (3s)"), -1 for none.
  auto secondsOf = [](const QString& label) {
    bool ok = false;
    const int s = label.section('(', 1).section('s', 0, 0).toInt(&ok);
    return label.startsWith("OK (") && ok ? s : -1;
  };
  // What the OK read as its box went, once it went.
  auto okGone = [&] {
    QString gone;
    waitFor([&] {
      for (const QString& t : ask("gone-texts").split(" | "))
        if (t.startsWith("OK (")) gone = t;
      return !gone.isEmpty();
    });
    return gone;
  };
  const QString refused = "The stand-in core installs no updates";
  auto open = [&](size_t& from) {
    const size_t before = journal().size();
    ASSERT_NO_FATAL_FAILURE(tabTo("helpCardButton"));
    ask("gone-texts");
    xdo({"key", "Return"});
    ASSERT_TRUE(waitFor(counting)) << ask("texts dialogMask").toStdString() << "\n" << stderrText();
    ASSERT_TRUE(waitFor([&] { return focusIn("dialogMask") != "no"; })) << ask("focus").toStdString();
    ASSERT_TRUE(waitFor([&] { return commons("main_set_common", "remove-downloader", before) == 1; })) << seen();
    from = journal().size();
  };
  auto closeError = [&] {
    ASSERT_TRUE(waitFor([&] { return where(refused, "where-text").has_value(); }))
        << ask("texts dialogMask").toStdString() << "\n" << stderrText();
    ASSERT_NO_FATAL_FAILURE(tabTo("Close"));
    press("Return");
    ASSERT_TRUE(waitFor([&] { return !dialogShows(); })) << "Enter on Close";
  };

  // A fresh app for a step done again: the keys that came after a box
  // pressed itself reached whatever showed in its place.
  auto restart = [&] {
    _host.write("quit\n");
    _host.waitForBytesWritten();
    if (!_host.waitForFinished(20000)) _host.kill();
    _host.waitForFinished();
    ASSERT_NO_FATAL_FAILURE(
        startWithNewRelease(http.url("/release.dmg"), {"--http-ca", QString::fromStdString(certificates.ca.string())}));
  };
  // A loaded machine may outlast the box's count before a step's keys
  // were all handled and read; a step whose box pressed itself meanwhile
  // tells nothing and is done again, up to this many times.
  constexpr int kTries = 5;

  // Tab, Shift+Tab and Escape keep the box; left alone it presses itself
  // once its count reaches 0.
  size_t from = 0;
  for (int attempt = 1;; ++attempt) {
    if (attempt > 1) {
      ASSERT_NO_FATAL_FAILURE(restart());
    }
    ASSERT_NO_FATAL_FAILURE(open(from));
    std::vector<std::string> faults;
    for (const std::string key : {"Tab", "Tab", "shift+Tab", "shift+Tab", "Escape"}) {
      press(QString::fromStdString(key));
      if (!counting()) {
        faults.push_back(key + " closed it");
        break;
      }
      if (focusIn("dialogMask") == "no") faults.push_back(key + ": " + ask("focus").toStdString());
      // Its one stop: Tab either way lands on the OK.
      if (key != "Escape" && !okText().startsWith("OK (")) faults.push_back(key + ": " + ask("focus").toStdString());
    }
    const std::vector<std::string> changes = changesSince(from);
    // Still counting: everything read above was read while it showed.
    if (counting()) {
      EXPECT_EQ(faults, std::vector<std::string>{});
      EXPECT_EQ(changes, std::vector<std::string>{}) << "behind the box";
      break;
    }
    // Its OK read 0 as it went: it pressed itself, no key closed it.
    ASSERT_EQ(okGone().toStdString(), "OK (0s)") << ::testing::PrintToString(faults);
    ASSERT_LT(attempt, kTries) << "the box pressed itself before its keys were handled, in each of " << kTries
                               << " tries";
  }
  ASSERT_TRUE(waitFor([&] { return commons("main_set_common", "update-me", from) == 1; })) << seen();
  EXPECT_EQ(okGone().toStdString(), "OK (0s)");
  ASSERT_NO_FATAL_FAILURE(closeError());

  // Enter, right after the OK was read: the OK's last label shows that its
  // box went while the count was still above 0, which the self-press never
  // does (it comes only once the label reads 0), so it was the key that
  // pressed it, and the one install asked is the key's. No clock is read.
  for (int attempt = 1;; ++attempt) {
    if (attempt > 1) {
      ASSERT_NO_FATAL_FAILURE(restart());
    }
    ASSERT_NO_FATAL_FAILURE(open(from));
    for (int i = 0; i < 3 && !okText().startsWith("OK ("); ++i) press("Tab");
    const QString read = okText();
    const int shown = secondsOf(read);
    // No OK in focus is a fault only while the box still shows.
    ASSERT_TRUE(shown >= 0 || !counting()) << read.toStdString();
    if (shown > 0) press("Return");
    ASSERT_TRUE(waitFor([&] { return commons("main_set_common", "update-me", from) == 1; })) << seen();
    const QString gone = okGone();
    if (secondsOf(gone) != 0) {
      EXPECT_GT(secondsOf(gone), 0) << gone.toStdString();
      EXPECT_LE(secondsOf(gone), shown) << gone.toStdString();
      break;
    }
    // It read 0: the box pressed itself before the Enter came.
    ASSERT_LT(attempt, kTries) << "the box pressed itself before the Enter was handled, in each of " << kTries
                               << " tries";
  }
  ASSERT_NO_FATAL_FAILURE(closeError());
  EXPECT_EQ(commons("main_set_common", "update-me", from), 1u) << seen();
}

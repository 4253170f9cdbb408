// kelvoran-host on an X server of its own, driven with real pointer and
// keyboard events (tests/ui/real_input_fixture.h): where a click and the
// wheel land, typed keys, and the keys of the main window's controls.
#include <algorithm>
#include <cmath>
#include <iterator>
#include <utility>

#include <QDir>
#include <QFileInfo>
#include <QImage>

#include "real_input_fixture.h"

namespace {

// A session test runs on the suite's plain core with a still peer and on
// the working core a user meets, whose peer streams and moves its cursor.
class RealSession : public RealInput, public ::testing::WithParamInterface<bool> {
 protected:
  bool live() const { return GetParam(); }
};

// Moving into the image and clicking its middle: the peer's cursor goes to
// the middle of its 1024x600 display first, then the button goes down and
// up; the core hears of the entry once, and leaving fast through the top
// puts the peer's cursor on the top edge, where the pointer crossed (the
// column it rested on, whatever the image's scale).
TEST_P(RealSession, AClickLandsWhereThePointerIsAndTheExitOnTheEdgeItCrossed) {
  ASSERT_NO_FATAL_FAILURE(startSession(live()));
  clickOn(*_view);
  ASSERT_TRUE(waitFor([&] { return count([](const Call& c) { return typeOf(c) == "up"; }) == 1; }))
      << seen() << stderrText();
  const auto mouse = mouseSince(0);
  auto down = std::find_if(mouse.begin(), mouse.end(), [](const Json& m) { return m.value("type", "") == "down"; });
  ASSERT_NE(down, mouse.begin());
  const Json& move = *(down - 1);
  EXPECT_EQ(move.value("type", "-"), "") << move.dump();
  EXPECT_NEAR(std::stoi(move.value("x", "-1")), 512, 2) << move.dump();
  EXPECT_NEAR(std::stoi(move.value("y", "-1")), 300, 2) << move.dump();
  EXPECT_EQ(down->dump(), R"({"buttons":"left","type":"down","x":"0","y":"0"})");
  EXPECT_EQ((down + 1)->dump(), R"({"buttons":"left","type":"up","x":"0","y":"0"})");
  // The core hears of the entry once; the working core, whose keys come
  // from the UI, is not told.
  const size_t entries = live() ? 0 : 1;
  EXPECT_EQ(count([](const Call& c) { return isEnter(c, true); }), entries) << seen();

  // Rest near the bottom, then leave at once through the top.
  const size_t before = journal().size();
  // Beside the toolbar at the top middle, over the centred 1024x600 image.
  const int x = _view->center().x() + 200;
  moveTo({x, _view->center().y() + 280});
  std::optional<Json> rest;
  ASSERT_TRUE(waitFor([&] {
    journal();
    const auto m = mouseSince(before);
    if (!m.empty()) rest = m.back();
    return rest && std::stoi(rest->value("y", "0")) > 500;
  })) << (rest ? rest->dump() : "no move");
  // Right of the middle by 200 pixels of the view, in the peer's pixels.
  EXPECT_GT(std::stoi(rest->value("x", "0")), 600) << rest->dump();
  const size_t resting = journal().size();
  moveTo({x, _view->top() - 6});
  std::optional<Json> exit;
  ASSERT_TRUE(waitFor([&] {
    journal();
    for (const auto& m : mouseSince(resting))
      if (m.value("type", "-").empty() && m.value("y", "") == "0") exit = m;
    return exit && count([](const Call& c) { return isEnter(c, false); }) == entries;
  })) << seen() << stderrText();
  EXPECT_NEAR(std::stoi(exit->value("x", "-1")), std::stoi(rest->value("x", "0")), 1) << exit->dump();
  EXPECT_EQ(count([](const Call& c) { return isEnter(c, true); }), entries);
}

// With the pointer resting over display 1, the working core's shortcut
// switches the view to display 2, the same size: a click there lands on
// display 2 under the pointer, a move there going first.
TEST_F(RealInput, AClickAfterADisplaySwitchLandsOnTheNewDisplay) {
  const QString next = shortcuts(R"({"action":"switch_display_next","mods":["alt"],"key":"arrow_right"})");
  ASSERT_NO_FATAL_FAILURE(startHost({"--peer-displays", "1024x600,1024x600", "--peer-pattern", "30", "--local-option",
                                     next, "--connect-ids", "123"},
                                    true));
  _view = where("remote-image-view");
  ASSERT_TRUE(_view) << stderrText();
  ASSERT_NO_FATAL_FAILURE(focusWindowOf("remote-image-view"));
  const size_t before = journal().size();
  moveTo(_view->center() + QPoint(-150, 90));
  std::optional<Json> rest;
  ASSERT_TRUE(waitFor([&] {
    journal();
    const auto m = mouseSince(before);
    for (const auto& one : m)
      if (one.value("type", "-").empty()) rest = one;
    return rest.has_value();
  })) << seen();
  const int x1 = std::stoi(rest->value("x", "-1")), y1 = std::stoi(rest->value("y", "-1"));
  ASSERT_LT(x1, 1024) << rest->dump();
  xdo({"key", "alt+Right"});
  ASSERT_TRUE(waitFor([&] {
    return count([](const Call& c) { return c.name == "session_switch_display"; }) == 1;
  })) << seen();
  // The view took display 2: its frames are read.
  ASSERT_TRUE(waitFor([&] {
    return count([](const Call& c) { return c.name == "session_next_rgba" && c.args.value("display", -1) == 1; }) > 0;
  })) << seen();
  const size_t clicked = journal().size();
  xdo({"click", "1"});
  ASSERT_TRUE(waitFor([&] {
    journal();
    return std::any_of(_calls.begin() + long(clicked), _calls.end(), [](const Call& c) { return typeOf(c) == "up"; });
  })) << seen();
  const auto m = mouseSince(clicked);
  auto down = std::find_if(m.begin(), m.end(), [](const Json& j) { return j.value("type", "") == "down"; });
  ASSERT_NE(down, m.end());
  ASSERT_NE(down, m.begin()) << "the button went down with no move first: " << down->dump();
  EXPECT_EQ((down - 1)->value("type", "-"), "") << (down - 1)->dump();
  EXPECT_EQ((down - 1)->value("x", ""), std::to_string(x1 + 1024)) << (down - 1)->dump();
  EXPECT_EQ((down - 1)->value("y", ""), std::to_string(y1)) << (down - 1)->dump();
}

// A connection error with retry on the working core: the box reconnects by
// itself, the peer starts again as a new connection does (on its first
// display), and the session comes back whole: "Connecting..." goes with
// the first frame, and the display the user had chosen is shown again.
TEST_F(RealInput, AReconnectBringsTheFramesAndTheChosenDisplayBack) {
  const QString next = shortcuts(R"({"action":"switch_display_next","mods":["alt"],"key":"arrow_right"})");
  ASSERT_NO_FATAL_FAILURE(startHost({"--peer-displays", "1024x600,1024x600", "--peer-pattern", "30", "--local-option",
                                     next, "--connect-ids", "123"},
                                    true));
  _view = where("remote-image-view");
  ASSERT_TRUE(_view) << stderrText();
  ASSERT_NO_FATAL_FAILURE(focusWindowOf("remote-image-view"));
  clickOn(*_view);
  auto framesOf = [&](int display, size_t from) {
    journal();
    return std::any_of(_calls.begin() + long(from), _calls.end(), [display](const Call& c) {
      return c.name == "session_next_rgba" && c.args.value("display", -1) == display;
    });
  };
  auto index = [&](const std::function<bool(const Call&)>& match, size_t from) -> std::optional<size_t> {
    journal();
    for (size_t i = from; i < _calls.size(); ++i)
      if (match(_calls[i])) return i;
    return std::nullopt;
  };
  auto switchTo = [](int display) {
    return [display](const Call& c) {
      return c.name == "session_switch_display" && c.args.value("value", Json()) == Json::array({display});
    };
  };
  xdo({"key", "alt+Right"});
  std::optional<size_t> switched;
  ASSERT_TRUE(waitFor([&] { return (switched = index(switchTo(1), 0)) && framesOf(1, *switched); }));
  ASSERT_EQ(ask("post-event " + boxEvent("error", "Connection Error", "Connection failed", true)), "posted");
  std::optional<size_t> reconnected, restored;
  ASSERT_TRUE(waitFor([&] {
    return (reconnected = index([](const Call& c) { return c.name == "session_reconnect"; }, *switched)).has_value();
  })) << stderrText();
  EXPECT_TRUE(waitFor([&] {
    return framesOf(0, *reconnected) && (restored = index(switchTo(1), *reconnected)) && framesOf(1, *restored);
  })) << "the peer's frames after the reconnect, then the second display's";
  EXPECT_TRUE(waitFor([&] { return !where("Connecting...", "where-text") && !where("dialogMask"); }))
      << ask("texts dialogMask").toStdString();
}

// Relative mouse mode on the working core: a shortcut turns it on,
// Command+G leaves it; neither the G nor its release reaches the peer, and
// the peer is told the mode is off.
TEST_F(RealInput, LeavingRelativeMouseModeWithItsKeySendsNoneOfItToThePeer) {
  // A peer whose platform and version admit the mode.
  const QString toggle =
      shortcuts(R"({"action":"toggle_relative_mouse_mode","mods":["primary","alt"],"key":"g"})");
  ASSERT_NO_FATAL_FAILURE(startHost({"--peer-displays", "1024x600", "--peer-pattern", "30", "--peer-platform",
                                     "Windows", "--local-option", toggle, "--connect-ids", "123"},
                                    true));
  _view = where("remote-image-view");
  ASSERT_TRUE(_view) << stderrText();
  ASSERT_NO_FATAL_FAILURE(focusWindowOf("remote-image-view"));
  clickOn(*_view);
  auto relative = [&](const char* on) {
    return count([on](const Call& c) {
      const Json m = c.mouse();
      return m.is_object() && m.value("relative_mouse_mode", "") == on;
    });
  };
  xdo({"key", "super+alt+g"});
  ASSERT_TRUE(waitFor([&] { return relative("1") == 1; })) << seen();
  const size_t before = journal().size();
  xdo({"keydown", "super"});
  xdo({"keydown", "g"});
  ASSERT_TRUE(waitFor([&] { return relative("0") == 1; })) << seen();
  xdo({"keyup", "g"});
  xdo({"keyup", "super"});
  // Something after the release that does reach the peer: the calls before
  // it have all come.
  xdo({"type", "q"});
  ASSERT_TRUE(waitFor([&] {
    journal();
    return std::any_of(_calls.begin() + long(before), _calls.end(), [](const Call& c) {
      return c.name == "session_handle_ui_key_event" && c.args.value("character", "") == "q";
    });
  })) << seen();
  for (size_t i = before; i < _calls.size(); ++i) {
    const Call& c = _calls[i];
    if (c.name != "session_handle_ui_key_event" && c.name != "session_handle_ui_raw_key_event" &&
        c.name != "session_input_key")
      continue;
    const std::string args = c.args.dump();
    EXPECT_TRUE(args.find("\"g\"") == std::string::npos && args.find("\"G\"") == std::string::npos &&
                args.find("VK_G") == std::string::npos)
        << c.name << " " << args;
  }
}

// In relative mouse mode with a live peer, the buttons reach the core as
// the moves do: a left click, a right click and a left drag, each press
// and release once, with the drag's motion sent as deltas between them.
TEST_F(RealInput, InRelativeMouseModeClicksAndADragReachThePeer) {
  const QString toggle =
      shortcuts(R"({"action":"toggle_relative_mouse_mode","mods":["primary","alt"],"key":"g"})");
  ASSERT_NO_FATAL_FAILURE(startHost({"--peer-displays", "1024x600", "--peer-pattern", "30", "--peer-platform",
                                     "Windows", "--local-option", toggle, "--connect-ids", "123"},
                                    true));
  _view = where("remote-image-view");
  ASSERT_TRUE(_view) << stderrText();
  ASSERT_NO_FATAL_FAILURE(focusWindowOf("remote-image-view"));
  clickOn(*_view);
  ASSERT_TRUE(waitFor([&] { return count([](const Call& c) { return typeOf(c) == "up"; }) == 1; })) << seen();
  xdo({"key", "super+alt+g"});
  auto entered = [](const Call& c) {
    const Json m = c.mouse();
    return m.is_object() && m.value("relative_mouse_mode", "") == "1";
  };
  ASSERT_TRUE(waitFor([&] { return count(entered) == 1; })) << seen();
  const size_t before = journal().size();
  xdo({"click", "1"});
  xdo({"click", "3"});
  xdo({"mousedown", "1"});
  for (int i = 0; i < 5; ++i) xdo({"mousemove_relative", "--", "12", "7"});
  xdo({"mouseup", "1"});
  auto presses = [&] {
    std::vector<std::string> out;
    for (const auto& m : mouseSince(before)) {
      const std::string type = m.value("type", "");
      if (type == "down" || type == "up") out.push_back(type + " " + m.value("buttons", ""));
    }
    return out;
  };
  const std::vector<std::string> expected{"down left", "up left", "down right", "up right", "down left", "up left"};
  ASSERT_TRUE(waitFor([&] {
    journal();
    return presses().size() >= expected.size();
  })) << seen();
  EXPECT_EQ(presses(), expected) << seen();
  // The drag's motion lies between its press and its release, as deltas.
  const auto mouse = mouseSince(before);
  int downs = 0, dx = 0, dy = 0;
  for (const auto& m : mouse) {
    const std::string type = m.value("type", "");
    if (type == "down") ++downs;
    if (downs == 3 && type == "move_relative") {
      dx += std::stoi(m.value("x", "0"));
      dy += std::stoi(m.value("y", "0"));
    }
    if (downs == 3 && type == "up") break;
  }
  EXPECT_GT(dx, 0) << seen();
  EXPECT_GT(dy, 0) << seen();
}

// In relative mouse mode every delta the user makes reaches the peer, once:
// the first click (which places the locked pointer) moves nothing, ten
// moves of (7, 3) after it sum to (70, 30) by the right click that follows,
// and ten of (30, -20) (which take the pointer back to the centre now and
// then) to (300, -200) by the last click.
TEST_F(RealInput, InRelativeMouseModeEveryDeltaArrivesOnce) {
  const QString toggle =
      shortcuts(R"({"action":"toggle_relative_mouse_mode","mods":["primary","alt"],"key":"g"})");
  ASSERT_NO_FATAL_FAILURE(startHost({"--peer-displays", "1024x600", "--peer-pattern", "30", "--peer-platform",
                                     "Windows", "--local-option", toggle, "--connect-ids", "123"},
                                    true));
  _view = where("remote-image-view");
  ASSERT_TRUE(_view) << stderrText();
  ASSERT_NO_FATAL_FAILURE(focusWindowOf("remote-image-view"));
  clickOn(*_view);
  xdo({"key", "super+alt+g"});
  ASSERT_TRUE(waitFor([&] {
    return count([](const Call& c) { return c.mouse().is_object() && c.mouse().value("relative_mouse_mode", "") == "1"; }) == 1;
  })) << inputSeen();
  const size_t before = journal().size();
  auto relative = [&] {
    std::vector<std::string> out;
    for (const auto& m : mouseSince(before)) {
      const std::string type = m.value("type", "");
      if (type == "move_relative") out.push_back(m.value("x", "") + "," + m.value("y", ""));
      else if (type == "down" || type == "up") out.push_back(type + " " + m.value("buttons", ""));
    }
    return out;
  };
  xdo({"click", "1"});
  ASSERT_TRUE(waitFor([&] { return journal().size() > before && relative().size() >= 2; }));
  for (int i = 0; i < 10; ++i) xdo({"mousemove_relative", "--", "7", "3"});
  xdo({"click", "3"});
  for (int i = 0; i < 10; ++i) xdo({"mousemove_relative", "--", "30", "-20"});
  xdo({"click", "1"});
  const std::vector<std::string> clicks{"down left", "up left", "down right", "up right", "down left", "up left"};
  std::vector<std::string> r, buttons;
  ASSERT_TRUE(waitFor([&] {
    journal();
    r = relative();
    buttons.clear();
    std::copy_if(r.begin(), r.end(), std::back_inserter(buttons),
                 [](const std::string& e) { return e[0] == 'd' || e[0] == 'u'; });
    return buttons.size() >= clicks.size();
  })) << ::testing::PrintToString(r);
  EXPECT_EQ(buttons, clicks) << ::testing::PrintToString(r);
  // The deltas between each click and the next; none within a click.
  std::vector<std::pair<int, int>> sums(1);
  for (const auto& e : r) {
    if (e == "down left" || e == "down right") continue;
    if (e[0] == 'u') {
      sums.emplace_back();
      continue;
    }
    const auto comma = e.find(',');
    ASSERT_NE(comma, std::string::npos) << ::testing::PrintToString(r);
    sums.back().first += std::stoi(e.substr(0, comma));
    sums.back().second += std::stoi(e.substr(comma + 1));
  }
  EXPECT_EQ(sums, (std::vector<std::pair<int, int>>{{0, 0}, {70, 30}, {300, -200}, {0, 0}})) << ::testing::PrintToString(r);
  for (size_t i = 0; i + 1 < r.size(); ++i)
    if (r[i].starts_with("down")) {
      EXPECT_TRUE(r[i + 1].starts_with("up")) << ::testing::PrintToString(r);
    }
}

// The "Scrollbar" style at 1:1, a 1920x1080 display in a smaller view: both
// bars show before anything scrolled, dragging the horizontal one to its end
// and turning the wheel over the vertical one bring the display's far corner
// into view, where the pointer reaches the peer's last column and row.
TEST_P(RealSession, TheScrollbarStyleReachesTheWholeImageWithThePointer) {
  ASSERT_NO_FATAL_FAILURE(startHost({"--peer-displays", "1920x1080", "--peer-pattern", "30", "--user-default",
                                     "view_style=original", "--user-default", "scroll_style=scrollbar",
                                     "--connect-ids", "123"},
                                    live()));
  _view = where("remote-image-view");
  ASSERT_TRUE(_view) << stderrText();
  ASSERT_LT(_view->width(), 1920);
  ASSERT_LT(_view->height(), 1080);
  ASSERT_NO_FATAL_FAILURE(focusWindowOf("remote-image-view"));
  std::optional<QRect> h, v;
  ASSERT_TRUE(waitFor([&] { return (h = where("remote-image-hbar")) && (v = where("remote-image-vbar")); }))
      << "the bars do not show before a scroll";
  // Grab the horizontal thumb at its start and drag it past the end.
  moveTo({h->left() + 8, h->center().y()});
  xdo({"mousedown", "1"});
  moveTo({h->center().x(), h->center().y()});
  moveTo({h->right() + 40, h->center().y()});
  xdo({"mouseup", "1"});
  // Notches down over the vertical bar, one by one, to the end of its range.
  moveTo(v->center());
  const int end = 1080 - v->height();
  for (int notch = 0; notch < 20 && value("remote-image-vbar").toInt() < end; ++notch) {
    const int was = value("remote-image-vbar").toInt();
    xdo({"click", "5"});
    ASSERT_TRUE(waitFor([&] { return value("remote-image-vbar").toInt() > was; })) << "notch " << notch << " at " << was;
  }
  // The pointer in the view's last pixel beside the bars is over the last remote pixel.
  const size_t before = journal().size();
  moveTo({v->left() - 1, h->top() - 1});
  std::optional<Json> last;
  ASSERT_TRUE(waitFor([&] {
    journal();
    const auto m = mouseSince(before);
    if (!m.empty()) last = m.back();
    return last && std::stoi(last->value("x", "0")) >= 1918 && std::stoi(last->value("y", "0")) >= 1078;
  })) << (last ? last->dump() : "no move") << " with the bars at " << value("remote-image-hbar").toStdString()
       << " and " << value("remote-image-vbar").toStdString();
  EXPECT_EQ(last->value("x", ""), "1919") << last->dump();
  EXPECT_EQ(last->value("y", ""), "1079") << last->dump();
}

// Wheel buttons over the image: down and right scroll the peer by -1, up
// and left by +1, as a touch drag the same way would.
TEST_P(RealSession, TheWheelOverTheImageScrollsThePeerTheWayItTurns) {
  ASSERT_NO_FATAL_FAILURE(startSession(live()));
  moveTo(_view->center());
  struct Case {
    const char* button;
    const char* message;
  } cases[] = {{"5", R"({"type": "wheel", "x": "0", "y": "-1"})"},
               {"4", R"({"type": "wheel", "x": "0", "y": "1"})"},
               {"7", R"({"type": "wheel", "x": "-1", "y": "0"})"},
               {"6", R"({"type": "wheel", "x": "1", "y": "0"})"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.button);
    const size_t before = journal().size();
    xdo({"click", c.button});
    std::optional<std::string> wheel;
    ASSERT_TRUE(waitFor([&] {
      for (size_t i = before; i < journal().size(); ++i)
        if (_calls[i].name == "session_send_mouse" && _calls[i].args["msg"].get<std::string>().find("wheel") !=
                                                           std::string::npos)
          wheel = _calls[i].args["msg"].get<std::string>();
      return wheel.has_value();
    }));
    EXPECT_EQ(*wheel, c.message);
  }
}

// A session prompt opened from the toolbar keeps the keys while the peer
// goes on sending frames: text typed slowly, with the pointer resting over
// the image, lands in the prompt's field whole.
TEST_P(RealSession, APromptKeepsItsFieldFocusedWhileFramesArrive) {
  ASSERT_NO_FATAL_FAILURE(startSession(live()));
  std::optional<QRect> control;
  ASSERT_TRUE(waitFor([&] { return (control = where("toolbarControlMenu")).has_value(); })) << stderrText();
  clickOn(*control);
  std::optional<QRect> entry;
  ASSERT_TRUE(waitFor([&] { return (entry = where("OS Password", "where-text")).has_value(); }));
  clickOn(*entry);
  ASSERT_TRUE(waitFor([&] { return where("osPassword").has_value(); }));
  moveTo({_view->left() + 40, _view->bottom() - 40});
  for (const char* part : {"se", "cr", "et"}) {
    xdo({"type", "--delay", "120", part});
    ASSERT_TRUE(waitFor([&] { return value("osPassword").endsWith(part); }))
        << value("osPassword").toStdString() << " " << ask("focus").toStdString();
  }
  EXPECT_EQ(value("osPassword"), "secret");
}

// A toolbar menu opened over the image owns the keys until it closes:
// arrows move in it and Escape closes it, and none of them reaches the peer.
TEST_P(RealSession, AnOpenToolbarMenuOwnsTheKeysAndEscapeClosesIt) {
  ASSERT_NO_FATAL_FAILURE(startSession(live()));
  moveTo(_view->center());  // the keys would go to the peer from here
  std::optional<QRect> display;
  ASSERT_TRUE(waitFor([&] { return (display = where("toolbarDisplayMenu")).has_value(); })) << stderrText();
  clickOn(*display);
  ASSERT_TRUE(waitFor([&] { return where("popupMenu").has_value(); }));
  const size_t before = journal().size();
  xdo({"key", "Down", "Down", "Up"});
  ASSERT_TRUE(where("popupMenu").has_value());
  xdo({"key", "Escape"});
  EXPECT_TRUE(waitFor([&] { return !where("popupMenu"); }));
  journal();
  for (size_t i = before; i < _calls.size(); ++i)
    EXPECT_FALSE(_calls[i].name.rfind("session_handle", 0) == 0 || _calls[i].name == "session_input_key")
        << _calls[i].name << " " << _calls[i].args.dump();
}

// Typing a word over the image on the working core: its input source takes
// the keys from the UI, and each goes down and up in order.
TEST_F(RealInput, AWordTypedOverTheImageReachesTheCore) {
  ASSERT_NO_FATAL_FAILURE(startSession(true));
  const QString source = ask("source").section(' ', 1);
  ASSERT_FALSE(source.isEmpty()) << "the core reports no input source";
  clickOn(*_view);
  const size_t before = journal().size();
  // The working core takes the keys from the UI.
  ASSERT_EQ(source, "Input source 2");
  xdo({"type", "--delay", "20", "qexa"});
  std::vector<std::string> keys;
  ASSERT_TRUE(waitFor([&] {
    keys.clear();
    for (size_t i = before; i < journal().size(); ++i)
      if (_calls[i].name == "session_handle_ui_key_event")
        keys.push_back(_calls[i].args.value("character", "") + (_calls[i].args.value("downOrUp", false) ? "+" : "-"));
    return keys.size() >= 8;
  }));
  EXPECT_EQ(keys, (std::vector<std::string>{"q+", "q-", "e+", "e-", "x+", "x-", "a+", "a-"}));
}

// A dialog takes the keys as soon as it shows: text typed at once lands in
// its first field and Escape closes it.
TEST_F(RealInput, ADialogTakesTheKeysAsSoonAsItShows) {
  ASSERT_NO_FATAL_FAILURE(startHost({}));
  ASSERT_TRUE(waitFor([&] { return where("settingsButton").has_value(); }));
  ASSERT_NO_FATAL_FAILURE(focusWindowOf("settingsButton"));
  clickOn(*where("settingsButton"));
  ASSERT_TRUE(waitFor([&] { return where("settings-tab-network").has_value(); }));
  clickOn(*where("settings-tab-network"));
  std::optional<QRect> proxy;
  ASSERT_TRUE(waitFor([&] { return (proxy = where("Socks5/Http(s) Proxy", "where-text")).has_value(); }));
  clickOn(*proxy);
  ASSERT_TRUE(waitFor([&] { return where("proxy-dialog").has_value(); }));
  xdo({"type", "--delay", "20", "abc"});
  EXPECT_TRUE(waitFor([&] { return value("proxy-server") == "abc"; })) << value("proxy-server").toStdString();
  xdo({"key", "Escape"});
  EXPECT_TRUE(waitFor([&] { return !where("proxy-dialog"); }));
}

// Scrolling the settings page with the wheel: once a value control comes
// under the pointer the page goes on scrolling, and no value changes, so
// nothing is stored.
TEST_F(RealInput, TheWheelOverSettingsScrollsThePageAndStoresNothing) {
  ASSERT_NO_FATAL_FAILURE(startHost({}));
  ASSERT_TRUE(waitFor([&] { return where("settingsButton").has_value(); }));
  ASSERT_NO_FATAL_FAILURE(focusWindowOf("settingsButton"));
  xdo({"windowsize", window("settingsButton"), "900", "420"});  // the pages scroll
  ASSERT_TRUE(waitFor([&] { return where("main-window") && where("main-window")->height() <= 420; }));
  const QRect main = *where("main-window");
  clickOn(*where("settingsButton"));
  struct Case {
    const char* tab;
    const char* control;
    const char* option;
  } cases[] = {{"settings-tab-general", "language", "lang"},
               {"settings-tab-display", "trackpadSpeedSlider", "trackpad-speed"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.control);
    ASSERT_TRUE(waitFor([&] { return where(c.tab).has_value(); }));
    clickOn(*where(c.tab));
    // Shown and laid out: the same place twice in a row.
    std::optional<QRect> control, last;
    ASSERT_TRUE(waitFor([&] {
      last = std::exchange(control, where(c.control));
      return control && control == last;
    }));
    const QString was = value(c.control);
    // One notch at a time, the pointer low on the page, until the control
    // shows; then a notch with the pointer on it.
    bool over = false;
    for (int notch = 0; !over && notch < 40; ++notch) {
      control = where(c.control);
      over = main.contains(*control);
      moveTo(over ? control->center() : QPoint(control->center().x(), main.bottom() - 30));
      const int top = scroll(c.control);
      xdo({"click", "5"});
      ASSERT_TRUE(waitFor([&] { return scroll(c.control) != top || value(c.control) != was; }))
          << "notch " << notch << " did not scroll";
      ASSERT_EQ(value(c.control), was) << "notch " << notch;
      EXPECT_GT(scroll(c.control), top) << "notch " << notch;
    }
    ASSERT_TRUE(over) << "the control never came under the pointer";
    for (const auto& call : journal())
      EXPECT_FALSE(call.name.rfind("main_set", 0) == 0 && call.args.dump().find(c.option) != std::string::npos)
          << call.name << " " << call.args.dump();
    moveTo({main.left() + 5, main.bottom() - 5});  // off the control, for the next tab's click
  }
}

// The ID field's suggestions from the keyboard: Down goes into the list,
// Enter takes the suggestion, Escape closes the list.
TEST_F(RealInput, TheIdSuggestionsTakeTheKeyboard) {
  ASSERT_NO_FATAL_FAILURE(startMainWithPeers(
      R"([{"id":"123456789","username":"ann","hostname":"desk"},{"id":"123999999","username":"bob"}])"));
  xdo({"type", "--delay", "20", "1239"});
  ASSERT_TRUE(waitFor([&] { return where("autocomplete-list").has_value(); })) << stderrText();
  xdo({"key", "Escape"});
  EXPECT_TRUE(waitFor([&] { return !where("autocomplete-options"); }));
  xdo({"key", "BackSpace"});
  ASSERT_TRUE(waitFor([&] { return where("autocomplete-list").has_value(); }));
  xdo({"key", "Down", "Down", "Return"});
  EXPECT_TRUE(waitFor([&] { return value("remote-id").remove(' ') == "123999999"; })) << value("remote-id").toStdString();
  EXPECT_FALSE(where("autocomplete-options"));
}

// The key calls of a session since `from`: "usage+" down, "usage-" up.
std::vector<std::string> keysOf(const std::vector<Call>& calls, size_t from, const std::string& session = "") {
  std::vector<std::string> out;
  for (size_t i = from; i < calls.size(); ++i)
    if (calls[i].name == "session_handle_ui_key_event" &&
        (session.empty() || calls[i].args.value("sessionId", "") == session))
      out.push_back(std::to_string(calls[i].args.value("usbHid", -1)) +
                    (calls[i].args.value("downOrUp", false) ? "+" : "-"));
  return out;
}

// Keys held down over the image go up on the peer as soon as the session
// loses the keyboard; their releases, made where the keyboard went, send
// nothing more. The keyboard goes to another
// window, to a box of the session, to the other tab picked with the mouse.
TEST_F(RealInput, KeysHeldWhenTheSessionLosesTheKeyboardGoUpOnThePeer) {
  ASSERT_NO_FATAL_FAILURE(
      startHost({"--peer-displays", "1024x600", "--peer-pattern", "30", "--connect-ids", "123,456"}, true));
  std::optional<QRect> otherTab;
  ASSERT_TRUE(waitFor([&] { return where("remote-image-view") && (otherTab = where("tab")); })) << stderrText();
  struct Row {
    const char* name;
    std::function<void()> take;
  };
  const Row rows[] = {
      {"another window", [&] { ASSERT_NO_FATAL_FAILURE(focusWindowOf("remote-id")); }},
      {"a box of the session",
       [&] {
         ASSERT_EQ(ask("post-event " + boxEvent("info", "Note", "From the peer")), "posted");
         ASSERT_TRUE(waitFor([&] { return where("dialogMask").has_value(); }));
       }},
      {"the other tab", [&] { clickOn(*otherTab); }},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    _view = where("remote-image-view");
    ASSERT_TRUE(_view);
    ASSERT_NO_FATAL_FAILURE(focusWindowOf("remote-image-view"));
    clickOn(*_view);  // as the user comes back
    const size_t from = journal().size();
    xdo({"keydown", "ctrl"});
    xdo({"keydown", "b"});
    ASSERT_TRUE(waitFor([&] { return keysOf(journal(), from).size() == 2; }))
        << ::testing::PrintToString(keysOf(_calls, from));
    ASSERT_NO_FATAL_FAILURE(r.take());
    EXPECT_TRUE(waitFor([&] { return keysOf(journal(), from).size() == 4; }))
        << ::testing::PrintToString(keysOf(_calls, from));
    const int released = keyReleases();
    xdo({"keyup", "b"});
    xdo({"keyup", "ctrl"});
    ASSERT_TRUE(waitFor([&] { return keyReleases() >= released + 2; }));
    auto keys = keysOf(journal(), from);
    ASSERT_EQ(keys.size(), 4u) << ::testing::PrintToString(keys);
    std::sort(keys.begin() + 2, keys.end());
    EXPECT_EQ(keys, (std::vector<std::string>{"224+", "5+", "224-", "5-"}));
    if (where("dialogMask")) {
      xdo({"key", "Escape"});
      ASSERT_TRUE(waitFor([&] { return !where("dialogMask"); }));
    }
  }
}

// The working core's Command+Option+W closes the session window while its
// three keys are still down: they go up on the peer before the session
// closes, and their releases afterwards send nothing.
TEST_F(RealInput, KeysThatCloseTheirWindowGoUpBeforeTheSessionCloses) {
  const QString close = shortcuts(R"({"action":"close_tab","mods":["primary","alt"],"key":"w"})");
  ASSERT_NO_FATAL_FAILURE(startHost(
      {"--peer-displays", "1024x600", "--peer-pattern", "30", "--local-option", close, "--connect-ids", "123"}, true));
  _view = where("remote-image-view");
  ASSERT_TRUE(_view) << stderrText();
  ASSERT_NO_FATAL_FAILURE(focusWindowOf("remote-image-view"));
  clickOn(*_view);
  const size_t from = journal().size();
  for (const char* key : {"super", "alt", "w"}) xdo({"keydown", key});
  ASSERT_TRUE(waitFor([&] { return !where("remote-image-view"); }))
      << ::testing::PrintToString(keysOf(journal(), from));
  ASSERT_NO_FATAL_FAILURE(focusWindowOf("remote-id"));  // where the keys go up
  const int released = keyReleases();
  for (const char* key : {"w", "alt", "super"}) xdo({"keyup", key});
  ASSERT_TRUE(waitFor([&] { return keyReleases() >= released + 3; }));
  size_t closed = 0;
  ASSERT_TRUE(waitFor([&] {
    journal();
    for (size_t i = from; i < _calls.size() && closed == 0; ++i)
      if (_calls[i].name == "session_close") closed = i;
    return closed != 0;
  }));
  auto before = keysOf(_calls, from);
  before.resize(keysOf(_calls, from).size() - keysOf(_calls, closed).size());
  std::sort(before.begin() + 3, before.end());
  EXPECT_EQ(before, (std::vector<std::string>{"227+", "226+", "26+", "226-", "227-", "26-"}));
  EXPECT_EQ(keysOf(_calls, closed), std::vector<std::string>{});
}

// The working core's shortcut turns the session view-only while its keys
// are still down: the peer got them down, and their releases still go up
// there, though no key goes to the peer any more.
TEST_F(RealInput, KeysThatTurnTheSessionViewOnlyStillGoUpOnThePeer) {
  const QString viewOnly = shortcuts(R"({"action":"toggle_view_only","mods":["primary","alt"],"key":"o"})");
  ASSERT_NO_FATAL_FAILURE(startHost(
      {"--peer-displays", "1024x600", "--peer-pattern", "30", "--local-option", viewOnly, "--connect-ids", "123"}, true));
  _view = where("remote-image-view");
  ASSERT_TRUE(_view) << stderrText();
  ASSERT_NO_FATAL_FAILURE(focusWindowOf("remote-image-view"));
  clickOn(*_view);
  const size_t from = journal().size();
  for (const char* key : {"super", "alt", "o"}) xdo({"keydown", key});
  ASSERT_TRUE(waitFor([&] {
    journal();
    return std::any_of(_calls.begin() + long(from), _calls.end(), [](const Call& c) {
      return c.name == "session_toggle_option" && c.args.value("value", "") == "view-only";
    });
  })) << ::testing::PrintToString(keysOf(_calls, from));
  const int released = keyReleases();
  for (const char* key : {"o", "alt", "super"}) xdo({"keyup", key});
  ASSERT_TRUE(waitFor([&] { return keyReleases() >= released + 3; }));
  xdo({"type", "q"});  // view-only: not the peer's
  ASSERT_TRUE(waitFor([&] { return keyReleases() >= released + 4; }));
  EXPECT_EQ(keysOf(journal(), from), (std::vector<std::string>{"227+", "226+", "18+", "18-", "226-", "227-"}));
}

// A drag with any button that ends outside the window: the button went
// down on the peer, and its release outside goes up there too, where the
// pointer left the display.
TEST_F(RealInput, AButtonReleasedOutsideTheWindowGoesUpOnThePeer) {
  ASSERT_NO_FATAL_FAILURE(startSession(true));
  const QPoint outside(1850, 1050);  // beside both windows
  struct Row {
    const char* button;  // of the X server
    const char* name;    // on the peer
  } rows[] = {{"3", "right"}, {"2", "wheel"}, {"8", "back"}, {"9", "forward"}, {"1", "left"}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    moveTo(_view->center());
    const size_t from = journal().size();
    auto presses = [&] {
      std::vector<std::string> out;
      for (const auto& m : mouseSince(from))
        if (m.value("type", "") == "down" || m.value("type", "") == "up")
          out.push_back(m.value("type", "") + " " + m.value("buttons", ""));
      return out;
    };
    xdo({"mousedown", r.button});
    ASSERT_TRUE(waitFor([&] { return journal().size() > from && presses().size() == 1; }))
        << ::testing::PrintToString(presses());
    moveTo(_view->center() + QPoint(0, _view->height() / 3));
    moveTo(outside);
    xdo({"mouseup", r.button});
    EXPECT_TRUE(waitFor([&] { return journal().size() > from && presses().size() == 2; }))
        << ::testing::PrintToString(presses());
    EXPECT_EQ(presses(), (std::vector<std::string>{std::string("down ") + r.name, std::string("up ") + r.name}));
  }
}

// The key that closes a box of the session over the image is the box's:
// neither its press nor its release reaches the peer, and typing then goes
// on to the peer as before. A box Escape leaves open closes with its OK.
TEST_F(RealInput, TheKeyThatClosesABoxOfTheSessionNeverReachesThePeer) {
  ASSERT_NO_FATAL_FAILURE(startSession(true));
  const QString printJob = R"({"name":"printer_request","id":"7","path":"/tmp/job.pdf"})";
  struct Row {
    const char* name;
    QString event;
    const char* key;
  } rows[] = {
      {"blocked by UAC", boxEvent("on-uac", "Prompt", "Blocked"), "Escape"},
      {"waiting for UAC", boxEvent("wait-uac", "Wait", ""), "Escape"},
      {"elevation error", boxEvent("elevation-error", "Elevation Error", "Failed"), "Escape"},
      {"elevation refused", boxEvent("elevation-error", "Elevation Error", "No permission"), "Escape"},
      {"print job", printJob, "Escape"},
      {"print job answered", printJob, "Return"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    clickOn(*_view);
    const size_t from = journal().size();
    ASSERT_EQ(ask("post-event " + r.event), "posted");
    ASSERT_TRUE(waitFor([&] { return where("dialogMask").has_value(); }));
    const int released = keyReleases();
    xdo({"key", r.key});
    ASSERT_TRUE(waitFor([&] { return keyReleases() > released; }));
    if (where("dialogMask")) {
      std::optional<QRect> ok;
      ASSERT_TRUE(waitFor([&] { return (ok = where("OK", "where-text")).has_value(); }))
          << ask("texts dialogMask").toStdString();
      clickOn(*ok);
    }
    ASSERT_TRUE(waitFor([&] { return !where("dialogMask"); }));
    xdo({"type", "q"});
    ASSERT_TRUE(waitFor([&] { return keysOf(journal(), from).size() >= 2; }))
        << ::testing::PrintToString(keysOf(_calls, from)) << " " << ask("focus").toStdString();
    EXPECT_EQ(keysOf(_calls, from), (std::vector<std::string>{"20+", "20-"}));
  }
}

// A screenshot saved from the Control menu: its save dialog opens in the
// user's Pictures folder, or at home when there is none (never in the
// folder the app was started in), the Enter that saves it there never
// reaches the peer, and typing then goes on to the peer.
TEST_F(RealInput, TheScreenshotIsSavedInPicturesOrHomeAndItsEnterIsNotThePeers) {
  ASSERT_NO_FATAL_FAILURE(startSession(true));
  const QString pictures = _home.filePath("Pictures");
  for (bool hasPictures : {true, false}) {
    SCOPED_TRACE(hasPictures ? "with Pictures" : "without");
    ASSERT_TRUE(hasPictures ? QDir().mkpath(pictures) : QDir(pictures).removeRecursively());
    clickOn(*_view);
    const size_t from = journal().size();
    std::optional<QRect> at;
    for (const char* step : {"toolbarControlMenu", "Take screenshot", "Save as..."}) {
      ASSERT_TRUE(waitFor([&] { return (at = where(step)) || (at = where(step, "where-text")); })) << step;
      clickOn(*at);
    }
    ASSERT_TRUE(waitFor([&] { return where("screenshotSaveDialog").has_value(); }));
    ASSERT_NO_FATAL_FAILURE(focusWindowOf("screenshotSaveDialog"));
    // The key comes up as a hand lets it go: after the dialog went and the
    // system gave the keyboard back to the session window.
    xdo({"keydown", "Return"});
    ASSERT_TRUE(waitFor([&] { return !where("screenshotSaveDialog"); }));
    ASSERT_NO_FATAL_FAILURE(focusWindowOf("remote-image-view"));
    const int released = keyReleases();
    xdo({"keyup", "Return"});
    std::string path;
    ASSERT_TRUE(waitFor([&] {
      journal();
      for (size_t i = from; i < _calls.size(); ++i)
        if (_calls[i].name == "session_handle_screenshot" && _calls[i].args.value("action", "").starts_with("0:"))
          path = _calls[i].args.value("action", "").substr(2);
      return !path.empty();
    })) << stderrText();
    const QFileInfo saved(QString::fromStdString(path));
    EXPECT_EQ(saved.absolutePath().toStdString(), (hasPictures ? pictures : _home.path()).toStdString());
    EXPECT_TRUE(waitFor([&] { return saved.exists(); })) << path;
    ASSERT_TRUE(waitFor([&] { return keyReleases() > released; })) << "the release reached no window";
    clickOn(*_view);
    xdo({"type", "q"});
    ASSERT_TRUE(waitFor([&] { return keysOf(journal(), from).size() >= 2; }))
        << ::testing::PrintToString(keysOf(_calls, from));
    EXPECT_EQ(keysOf(_calls, from), (std::vector<std::string>{"20+", "20-"}));
  }
}

// A box of the session dims the image as the window's theme dims: the
// light theme's mask keeps 0.88 of the picture, the dark theme's 0.55. The
// theme switched in the settings while the box shows dims it anew, and a
// box opened after that dims as dark too.
TEST_F(RealInput, ABoxOfTheSessionDimsTheImageAsTheWindowsThemeDoes) {
  ASSERT_NO_FATAL_FAILURE(startHost(
      {"--peer-displays", "1024x600", "--peer-pattern", "30", "--local-option", "theme=light", "--connect-ids", "123"},
      true));
  _view = where("remote-image-view");
  ASSERT_TRUE(_view) << stderrText();
  moveTo({_view->center().x(), _view->bottom() + 40});  // off the image and its toolbar
  // The pattern's green is the peer's column (its blue changes with each
  // frame): a strip low in the image, clear of the box in the middle.
  const QRect strip(_view->center().x() - 420, _view->bottom() - 60, 200, 30);
  auto green = [&] {
    const QString file = _home.filePath("screen.png");
    if (ask("shot " + file) != "shot ok") return -1.0;
    const QImage screen = QImage(file).convertToFormat(QImage::Format_RGB32);
    double sum = 0;
    for (int y = strip.top(); y <= strip.bottom(); ++y)
      for (int x = strip.left(); x <= strip.right(); ++x) sum += qGreen(screen.pixel(x, y));
    return sum / (strip.width() * strip.height());
  };
  double bare = 0;
  ASSERT_TRUE(waitFor([&] { return (bare = green()) > 60; })) << bare;
  double now = 0;
  auto dims = [&](double kept) {
    return waitFor([&] {
      now = green() / bare;
      return std::abs(now - kept) < 0.03;
    });
  };
  ASSERT_EQ(ask("post-event " + boxEvent("info", "Note", "From the peer")), "posted");
  EXPECT_TRUE(dims(0.878)) << now;

  // The theme from the main window's settings, the box still open.
  const QString main = window("settingsButton"), session = window("remote-image-view");
  xdo({"windowraise", main});
  ASSERT_NO_FATAL_FAILURE(focusWindowOf("settingsButton"));
  clickOn(*where("settingsButton"));
  ASSERT_TRUE(waitFor([&] { return where("settings-tab-general").has_value(); }));
  clickOn(*where("settings-tab-general"));
  std::optional<QRect> dark;
  ASSERT_TRUE(waitFor([&] { return (dark = where("radio-dark")).has_value(); }));
  moveTo({dark->left() + 8, dark->center().y()});  // its round button
  xdo({"click", "1"});
  xdo({"windowraise", session});
  moveTo({_view->center().x(), _view->bottom() + 40});
  EXPECT_TRUE(dims(0.549)) << now << " after the switch";
  ASSERT_NO_FATAL_FAILURE(focusWindowOf("remote-image-view"));
  xdo({"key", "Escape"});
  ASSERT_TRUE(waitFor([&] { return !where("dialogMask"); }));
  ASSERT_EQ(ask("post-event " + boxEvent("info", "Note", "Again")), "posted");
  EXPECT_TRUE(dims(0.549)) << now << " in a box opened in the dark theme";
}

// A double click on a recent peer's card, at the speed of a person's (X
// delivers press, release, the double-click press, release), connects to it.
TEST_F(RealInput, ADoubleClickOnAPeerCardConnects) {
  ASSERT_NO_FATAL_FAILURE(startMainWithPeers(R"([{"id":"123456789","username":"ann","hostname":"desk"}])"));
  std::optional<QRect> card;
  ASSERT_TRUE(waitFor([&] { return (card = where("peers-list 0", "where-item")).has_value(); })) << stderrText();
  journal();
  const size_t from = _calls.size();
  moveTo(card->center());
  xdo({"click", "--repeat", "2", "--delay", "120", "1"});
  const auto connected = [&] {
    journal();
    for (size_t i = from; i < _calls.size(); ++i)
      if (_calls[i].name.rfind("session_add", 0) == 0 && _calls[i].args.dump().find("123456789") != std::string::npos)
        return true;
    return false;
  };
  EXPECT_TRUE(waitFor(connected)) << seen();
}

INSTANTIATE_TEST_SUITE_P(BothCores, RealSession, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& i) { return i.param ? "WorkingCore" : "PlainCore"; });

}  // namespace

// The main window's home page by keys alone, with real key events from the
// window system (tests/ui/real_input_fixture.h): Tab goes through the page
// in reading order and reaches every control, the peer tabs and the peer
// cards answer their keys, and the focus is where the next key needs it
// after a suggestion, a dialog or a menu.
#include <QImage>

#include "real_input_fixture.h"

namespace {

class HomeKeys : public RealInput {
 protected:
  // The main window with two recent peers on the working core, the keys in
  // the ID field.
  void startMain() {
    ASSERT_TRUE(_files.isValid());
    QFile peers(_files.filePath("peers.json"));
    ASSERT_TRUE(peers.open(QIODevice::WriteOnly));
    peers.write(R"([{"id":"123456789","username":"ann","hostname":"desk"},{"id":"987654321","username":"bob"}])");
    peers.close();
    ASSERT_NO_FATAL_FAILURE(startHost({"--peers", peers.fileName()}, true));
    ASSERT_TRUE(waitFor([&] { return where("peers-list 1", "where-item").has_value(); })) << stderrText();
    // The status line and the help card come with the first answers of the core.
    ASSERT_TRUE(waitFor([&] { return where("online-status-setup").has_value() && where("helpCardButton").has_value(); }))
        << stderrText();
    ASSERT_NO_FATAL_FAILURE(focusWindowOf("remote-id"));
    clickOn(*where("remote-id"));
    moveTo(QPoint(5, 5));  // the pointer out of the way: the keys alone act
    journal();
  }
  // The object name of the widget with the focus ("" for none).
  QString focused() {
    const QString f = ask("focus");
    return f == "focus none" ? QString() : f.section(' ', 2);
  }
  // A key, and the wait until the app has handled it (its release reached
  // a window, or the focus moved).
  void press(const QString& key) {
    const QString before = ask("focus-in desktopHomePage");
    const QString released = ask("keys");
    xdo({"key", key});
    waitFor([&] { return ask("keys") != released || ask("focus-in desktopHomePage") != before; });
  }
  void tabTo(const QString& name) {
    for (int i = 0; i < 40 && focused() != name; ++i) press("Tab");
    ASSERT_EQ(focused().toStdString(), name.toStdString());
  }
  // The values stored under the local option key since index from.
  std::vector<std::string> stored(const std::string& key, size_t from) {
    std::vector<std::string> out;
    journal();
    for (size_t i = from; i < _calls.size(); ++i)
      if (_calls[i].name == "set_local_ui_option" && _calls[i].args.value("k", "") == key)
        out.push_back(_calls[i].args.value("v", ""));
    return out;
  }
  bool called(const std::string& name, size_t from) {
    journal();
    for (size_t i = from; i < _calls.size(); ++i)
      if (_calls[i].name == name) return true;
    return false;
  }
  // The peer a session was started with since index from ("" for none).
  std::string sessionPeer(size_t from) {
    journal();
    for (size_t i = from; i < _calls.size(); ++i)
      if (_calls[i].name == "session_add_sync") return _calls[i].args.value("id", "");
    return {};
  }
  QImage shot() {
    const QString file = _home.filePath("screen.png");
    if (ask("shot " + file) != "shot ok") return {};
    return QImage(file).convertToFormat(QImage::Format_RGB32);
  }
};

// Tab from the ID field goes round the page in reading order, the left pane
// top down, then the right one, its status line last, and reaches every
// control on the way: the password's refresh and the status line's link
// too. Shift+Tab goes the same way back.
TEST_F(HomeKeys, TabGoesRoundThePageInReadingOrder) {
  ASSERT_NO_FATAL_FAILURE(startMain());
  const QStringList round = {"remote-id",           "connect-button", "connect-kinds-button", "peer-tab-switch-bar",
                             "peer-search",         "peer-select",    "peer-view-type",       "peers-list",
                             "online-status-setup", "homeIdSettings", "homePasswordRefresh",  "homePasswordEdit",
                             "helpCardButton",      "helpCardLink"};
  QStringList forward, back;
  for (int i = 0; i < round.size(); ++i) {
    forward << focused();
    press("Tab");
  }
  EXPECT_EQ(forward.join(' ').toStdString(), round.join(' ').toStdString());
  EXPECT_EQ(focused().toStdString(), "remote-id");
  for (int i = 0; i < round.size(); ++i) {
    press("shift+Tab");
    back.prepend(focused());
  }
  EXPECT_EQ(back.join(' ').toStdString(), round.join(' ').toStdString());
  // The refresh reached by keys renews the password, as a click does.
  ASSERT_NO_FATAL_FAILURE(tabTo("homePasswordRefresh"));
  const size_t from = journal().size();
  press("space");
  EXPECT_TRUE(waitFor([&] { return called("main_update_temporary_password", from); })) << seen();
}

// The peer tabs by keys: Right and Left move to the tab beside, and the
// list shown and the stored tab follow; Return and Space choose the tab
// again (its list is loaded anew), as a click does.
TEST_F(HomeKeys, ThePeerTabsFollowTheirKeys) {
  ASSERT_NO_FATAL_FAILURE(startMain());
  ASSERT_NO_FATAL_FAILURE(tabTo("peer-tab-switch-bar"));
  size_t from = journal().size();
  press("Right");
  EXPECT_TRUE(waitFor([&] { return where("peers-view-1").has_value() && !where("peers-view-0"); }));
  EXPECT_EQ(stored("peer-tab-index", from), std::vector<std::string>{"1"}) << seen();
  for (const char* key : {"Return", "space"}) {
    SCOPED_TRACE(key);
    from = journal().size();
    press(key);
    EXPECT_TRUE(waitFor([&] { return called("main_load_fav_peers", from); })) << seen();
    EXPECT_EQ(stored("peer-tab-index", from), std::vector<std::string>{"1"});
  }
  from = journal().size();
  press("Left");
  EXPECT_TRUE(waitFor([&] { return where("peers-view-0").has_value() && !where("peers-view-1"); }));
  EXPECT_EQ(stored("peer-tab-index", from), std::vector<std::string>{"0"}) << seen();
  EXPECT_EQ(focused().toStdString(), "peer-tab-switch-bar");
}

// The peer cards by keys: the list's focus is on a card, drawn with a ring
// in the accent colour; Right moves it to the next card, the menu key and
// Shift+F10 open that card's menu at its more button, and Return connects
// to that card's peer.
TEST_F(HomeKeys, ThePeerCardsFollowTheirKeys) {
  ASSERT_NO_FATAL_FAILURE(startMain());
  ASSERT_NO_FATAL_FAILURE(tabTo("peers-list"));
  // The accent along the card's left edge, beside its title (on the
  // card's own background, away from its coloured top).
  const auto ringed = [&](const QRect& card) {
    const QImage screen = shot();
    for (int x = card.left(); x < card.left() + 4; ++x)
      if (const QColor c = screen.pixelColor(x, card.bottom() - 19); c.blue() - c.red() > 120) return true;
    return false;
  };
  const auto first = where("peers-list 0", "where-item"), second = where("peers-list 1", "where-item");
  ASSERT_TRUE(first && second);
  EXPECT_TRUE(waitFor([&] { return ringed(*first); }));
  EXPECT_FALSE(ringed(*second));
  press("Right");
  EXPECT_TRUE(waitFor([&] { return ringed(*second) && !ringed(*first); }));
  for (const char* key : {"Menu", "shift+F10"}) {
    SCOPED_TRACE(key);
    press(key);
    std::optional<QRect> menu;
    ASSERT_TRUE(waitFor([&] { return (menu = where("popupMenu")).has_value(); })) << stderrText();
    // From the second card's more button, at its right (the menu goes up
    // as far as it must to fit the window).
    EXPECT_TRUE(menu->left() > second->center().x() && menu->left() <= second->right() + 4)
        << menu->x() << " beside " << second->x() << "+" << second->width();
    press("Escape");
    ASSERT_TRUE(waitFor([&] { return !where("popupMenu"); }));
  }
  const size_t from = journal().size();
  press("Return");
  EXPECT_TRUE(waitFor([&] { return !sessionPeer(from).empty(); })) << seen();
  EXPECT_EQ(sessionPeer(from), "987654321");
}

// Opened by a key, the menu of the other session kinds shows under its
// arrow button, not where the pointer happens to be.
TEST_F(HomeKeys, TheKindsMenuOpensUnderItsButton) {
  ASSERT_NO_FATAL_FAILURE(startMain());
  ASSERT_NO_FATAL_FAILURE(tabTo("connect-kinds-button"));
  const auto button = where("connect-kinds-button");
  ASSERT_TRUE(button);
  press("space");
  std::optional<QRect> menu;
  ASSERT_TRUE(waitFor([&] { return (menu = where("popupMenu")).has_value(); })) << stderrText();
  EXPECT_LE(std::abs(menu->top() - (button->bottom() + 1)), 4) << menu->y() << " under " << button->bottom();
  EXPECT_TRUE(menu->left() <= button->right() && menu->right() >= button->left()) << menu->x() << " " << button->x();
  press("Escape");
}

// A suggestion picked with Down and Return fills the field and hands the
// focus to Connect, whose Return starts the session; the suggestions do
// not come back over the window once it started.
TEST_F(HomeKeys, APickedSuggestionLeavesTheFocusOnConnect) {
  ASSERT_NO_FATAL_FAILURE(startMain());
  xdo({"key", "ctrl+a"});
  xdo({"type", "987"});
  ASSERT_TRUE(waitFor([&] { return where("autocomplete-options").has_value(); })) << stderrText();
  press("Down");
  press("Return");
  ASSERT_TRUE(waitFor([&] { return value("remote-id") == "987 654 321"; })) << value("remote-id").toStdString();
  EXPECT_FALSE(where("autocomplete-options").has_value());
  EXPECT_EQ(focused().toStdString(), "connect-button");
  const size_t from = journal().size();
  press("Return");
  ASSERT_TRUE(waitFor([&] { return where("remote-image-view").has_value(); })) << stderrText();
  EXPECT_EQ(sessionPeer(from), "987654321");
  EXPECT_FALSE(where("autocomplete-options").has_value());
}

// Typed and started with Return from the field, the session leaves the
// suggestions closed over the main window.
TEST_F(HomeKeys, TheSuggestionsCloseWhenASessionStarts) {
  ASSERT_NO_FATAL_FAILURE(startMain());
  xdo({"key", "ctrl+a"});
  xdo({"type", "123"});
  ASSERT_TRUE(waitFor([&] { return where("autocomplete-options").has_value(); })) << stderrText();
  press("Return");
  ASSERT_TRUE(waitFor([&] { return where("remote-image-view").has_value(); })) << stderrText();
  EXPECT_FALSE(where("autocomplete-options").has_value());
}

// The layout and sort menus hang from their buttons at the right of the
// tabs' bar, their right edges under the buttons' (they ended flush with
// the window's edge), opened by a click as by a key.
TEST_F(HomeKeys, TheViewAndSortMenusHangFromTheirButtons) {
  ASSERT_NO_FATAL_FAILURE(startMain());
  ASSERT_NO_FATAL_FAILURE(tabTo("peer-tab-switch-bar"));
  press("Right");  // the sort button shows on the favourites' tab
  ASSERT_TRUE(waitFor([&] { return where("peer-sort").has_value(); }));
  for (const char* button : {"peer-view-type", "peer-sort"}) {
    SCOPED_TRACE(button);
    const auto at = where(button);
    ASSERT_TRUE(at);
    clickOn(*at);
    std::optional<QRect> menu;
    ASSERT_TRUE(waitFor([&] { return (menu = where("popupMenu")).has_value(); })) << stderrText();
    EXPECT_LE(std::abs(menu->right() - at->right()), 2) << menu->right() << " under " << at->right();
    EXPECT_LE(std::abs(menu->top() - (at->bottom() + 1)), 2) << menu->top() << " under " << at->bottom();
    press("Escape");
    ASSERT_TRUE(waitFor([&] { return !where("popupMenu"); }));
    moveTo(QPoint(5, 5));
  }
}

// Escape from the confirmation of deleting the selected peers leaves the
// focus on the delete button it came from.
TEST_F(HomeKeys, EscapeFromTheBulkDeleteGivesTheFocusBack) {
  ASSERT_NO_FATAL_FAILURE(startMain());
  ASSERT_NO_FATAL_FAILURE(tabTo("peer-select"));
  press("space");
  ASSERT_TRUE(waitFor([&] { return where("peer-select-all").has_value(); }));
  ASSERT_NO_FATAL_FAILURE(tabTo("peer-select-all"));
  press("space");
  ASSERT_TRUE(waitFor([&] { return where("peer-selection-delete").has_value(); }));
  ASSERT_NO_FATAL_FAILURE(tabTo("peer-selection-delete"));
  press("space");
  ASSERT_TRUE(waitFor([&] { return where("dialogMask").has_value(); })) << stderrText();
  press("Escape");
  ASSERT_TRUE(waitFor([&] { return !where("dialogMask"); }));
  EXPECT_TRUE(waitFor([&] { return focused() == "peer-selection-delete"; })) << ask("focus").toStdString();
}

}  // namespace

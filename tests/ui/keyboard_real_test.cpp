// The app by keys alone, with real key events from the window system
// (tests/ui/real_input_fixture.h): a shown menu has the keyboard of its
// window, and what the keys chose is what reaches the core.
#include "real_input_fixture.h"


namespace {

class Keyboard : public RealInput {
 protected:
  // The main window with two recent peers, the keys in the ID field.
  void startMain() {
    ASSERT_TRUE(_dir.isValid());
    QFile peers(_dir.filePath("peers.json"));
    ASSERT_TRUE(peers.open(QIODevice::WriteOnly));
    peers.write(R"([{"id":"123456789","username":"ann","hostname":"desk"},{"id":"987654321","username":"bob"}])");
    peers.close();
    ASSERT_NO_FATAL_FAILURE(startHost({"--peers", peers.fileName()}));
    ASSERT_TRUE(waitFor([&] { return where("remote-id").has_value() && where("peer-view-type").has_value(); }))
        << stderrText();
    ASSERT_NO_FATAL_FAILURE(focusWindowOf("remote-id"));
    clickOn(*where("remote-id"));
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
  QTemporaryDir _dir;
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

}  // namespace

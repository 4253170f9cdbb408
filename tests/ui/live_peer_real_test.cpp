// The working core's two-display peer in a real host window on a laptop's
// small screen, driven with the window system's own pointer events: the
// session window fits the screen, and "All monitors" picked from the
// toolbar paints each display's own pattern side by side.
#include <map>

#include <QImage>

#include "real_input_fixture.h"

namespace {

class LivePeerOnASmallScreen : public RealInput {
 protected:
  QString screenSize() const override { return "1280x800x24"; }
  void startLiveSession() {
    ASSERT_NO_FATAL_FAILURE(startHost({"--peer-pattern", "30", "--connect-ids", "123456789"}, true));
    ASSERT_TRUE(waitFor([&] { return where("remote-image-view").has_value(); })) << stderrText();
    ASSERT_NO_FATAL_FAILURE(focusWindowOf("remote-image-view"));
  }
  // The whole screen as the window system shows it.
  QImage shot() {
    const QString file = _home.filePath("screen.png");
    if (ask("shot " + file) != "shot ok") return {};
    return QImage(file).convertToFormat(QImage::Format_RGB32);
  }
};

// The first session window of a fresh run opens on the screen and inside
// it, though its default size is wider than a 1280x800 screen allows.
TEST_F(LivePeerOnASmallScreen, TheSessionWindowFitsTheScreen) {
  ASSERT_NO_FATAL_FAILURE(startLiveSession());
  const auto view = where("remote-image-view");
  ASSERT_TRUE(view);
  const QString id = window("remote-image-view");
  QProcess tool;
  tool.setProcessEnvironment(env(false));
  tool.start("xdotool", {"getwindowgeometry", "--shell", id});
  ASSERT_TRUE(tool.waitForFinished(20000));
  std::map<QString, int> geometry;
  for (const QString& l : QString::fromLatin1(tool.readAllStandardOutput()).split('\n'))
    if (l.contains('=')) geometry[l.section('=', 0, 0)] = l.section('=', 1).toInt();
  const QRect frame(geometry["X"], geometry["Y"], geometry["WIDTH"], geometry["HEIGHT"]);
  EXPECT_TRUE(QRect(0, 0, 1280, 800).contains(frame)) << frame.x() << "," << frame.y() << " " << frame.width() << "x"
                                                       << frame.height();
  EXPECT_TRUE(QRect(0, 0, 1280, 800).contains(*view));
}

// "All monitors" from the toolbar's display map: display 1's pattern on the
// left and display 2's, whose red is 64 higher on every row, to its right,
// both live whether or not texture rendering was chosen.
TEST_F(LivePeerOnASmallScreen, AllMonitorsShowsEachDisplaysPattern) {
  ASSERT_NO_FATAL_FAILURE(startLiveSession());
  ASSERT_TRUE(waitFor([&] { return where("toolbarMonitorMap").has_value(); })) << stderrText();
  clickOn(*where("toolbarMonitorMap"));
  ASSERT_TRUE(waitFor([&] { return where("toolbarAllMonitors").has_value(); })) << stderrText();
  clickOn(*where("toolbarAllMonitors"));
  ASSERT_TRUE(waitFor([&] {
    for (const auto& c : journal())
      if (c.name == "session_switch_display" && c.args.value("value", Json()) == Json::array({0, 1})) return true;
    return false;
  })) << seen();
  moveTo({2, 790});  // the pointer away from the picture
  const QRect view = *where("remote-image-view");
  // Display 1 (1920 wide) fills the left three fifths of the 3200-wide
  // picture, display 2 the rest; both start at its top.
  const int x0 = view.x() + view.width() * 3 / 10, x1 = view.x() + view.width() * 8 / 10;
  int r0 = -1, r1 = -1;
  const bool shown = waitFor([&] {
    const QImage screen = shot();
    if (screen.isNull()) return false;
    int top = -1;
    for (int y = std::max(view.top(), 0); y < std::min(view.bottom(), screen.height()) && top < 0; ++y)
      if (qRed(screen.pixel(x1, y)) > 40) top = y;
    if (top < 0 || top + 20 >= screen.height()) return false;
    r0 = qRed(screen.pixel(x0, top + 20));
    r1 = qRed(screen.pixel(x1, top + 20));
    return r0 > 20 && std::abs(r1 - r0 - 64) <= 10;
  });
  EXPECT_TRUE(shown) << "red " << r0 << " and " << r1 << " a few rows into displays 1 and 2";
}

// A resolution picked in the Display menu: the peer's display takes it, and
// the menu then offers the display's own size back ("Original resolution").
class LivePeerResolution : public RealInput {};

TEST_F(LivePeerResolution, AResolutionChangeKeepsTheDisplaysOriginalSize) {
  ASSERT_NO_FATAL_FAILURE(startHost({"--peer-pattern", "30", "--connect-ids", "123456789"}, true));
  ASSERT_TRUE(waitFor([&] { return where("remote-image-view").has_value(); })) << stderrText();
  ASSERT_NO_FATAL_FAILURE(focusWindowOf("remote-image-view"));
  auto click = [&](const QString& name) {
    std::optional<QRect> at;
    EXPECT_TRUE(waitFor([&] { return (at = where(name)) || (at = where(name, "where-text")); }))
        << name.toStdString() << "\n" << stderrText();
    if (at) clickOn(*at);
  };
  click("toolbarDisplayMenu");
  click("Resolution");
  EXPECT_FALSE(where("Original resolution 1920x1080", "where-text")) << "offered before any change";
  click("1280x720");
  ASSERT_TRUE(waitFor([&] {
    for (const auto& c : journal())
      if (c.name == "session_change_resolution" && c.args.value("width", 0) == 1280) return true;
    return false;
  })) << seen();
  // The menu is built as it opens: it is opened again until the peer's
  // answer (its display's new size) is in.
  bool offered = false;
  for (int i = 0; i < 3 && !offered; ++i) {
    moveTo({2, 1070});
    click("toolbarDisplayMenu");
    click("Resolution");
    offered = waitFor([&] { return where("Original resolution 1920x1080", "where-text").has_value(); });
    if (!offered) xdo({"key", "Escape", "Escape"});
  }
  EXPECT_TRUE(offered) << ask("texts popupMenu").toStdString();
}

}  // namespace

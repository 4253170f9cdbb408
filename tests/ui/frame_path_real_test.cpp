// The working core's live peer in a real host window on the X platform,
// driven with the window system's own pointer events: its frames are
// copied straight into the window's backing store, and what the window
// system shows is what a repaint of every widget paints, whatever lies over
// the image (the toolbar, an open menu, a dialog and its dimming, the chat
// window, the quality monitor, the Android peer's bar), also at twice the
// pixels; the Android bar keeps its look, a dialog dims the page as its
// theme says, and the "Scrollbar" style shows every column of a display a
// little narrower than the view.
#include <algorithm>
#include <cstdlib>
#include <functional>
#include <utility>

#include <QImage>

#include "real_input_fixture.h"

namespace {

struct Scene {
  const char* name;
  QStringList args;                            // the host's, besides the session's
  std::function<void(class FramePath&)> open;  // brings up what lies over the image
  bool direct = true;                          // nothing covers the whole image
  const char* scale = "";                      // QT_SCALE_FACTOR
  std::function<void(class FramePath&, const QImage&)> look = {};
};

void PrintTo(const Scene& scene, std::ostream* out) { *out << scene.name; }

class FramePath : public RealInput, public testing::WithParamInterface<Scene> {
 public:
  using RealInput::ask;
  using RealInput::clickOn;
  using RealInput::stderrText;
  using RealInput::waitFor;
  using RealInput::where;
  // The 1024x600 display at its own size, the working core's live peer.
  void start(const QStringList& args, const char* scale = "") {
    QStringList all{"--user-default", "view_style=original", "--peer-pattern", "30", "--connect-ids", "123"};
    if (!args.contains("--peer-displays")) all << "--peer-displays" << "1024x600";
    all << args << "--input-probe";
    auto e = env(true);
    if (*scale) e.insert("QT_SCALE_FACTOR", scale);
    _host.setProcessEnvironment(e);
    _host.start(KELVORAN_HOST_PROGRAM, all);
    ASSERT_TRUE(_host.waitForStarted());
    ASSERT_EQ(line(), "ready") << stderrText();
    ASSERT_TRUE(waitFor([&] { return (_view = where("remote-image-view")).has_value(); })) << stderrText();
    ASSERT_NO_FATAL_FAILURE(focusWindowOf("remote-image-view"));
    ASSERT_TRUE(waitFor([&] { return frames().first > 0; })) << stderrText();
  }
  // Clicks the widget of that name (or the label or button reading it) once it shows.
  void click(const QString& name) {
    std::optional<QRect> at;
    ASSERT_TRUE(waitFor([&] { return (at = where(name)) || (at = where(name, "where-text")); }))
        << name.toStdString() << "\n" << stderrText();
    clickOn(*at);
  }
  // The frames the view was given, and those it copied into the store itself.
  std::pair<long long, long long> frames() {
    const QStringList parts = ask("frames remote-image-view").split(' ');
    if (parts.size() != 3) return {-1, -1};
    return {parts[1].toLongLong(), parts[2].toLongLong()};
  }
  bool framesGo(long long more) {
    const long long from = frames().first;
    return waitFor([&] { return frames().first >= from + more; });
  }
  // The whole screen as the window system shows it, in its own pixels.
  QImage shot() {
    const QString file = _home.filePath("screen.png");
    const QString answer = ask("shot " + file);
    EXPECT_EQ(answer, "shot ok") << stderrText();
    return QImage(file).convertToFormat(QImage::Format_RGB32);
  }

 protected:
  QString screenSize() const override {
    return *GetParam().scale ? QString("3840x2160x24") : RealInput::screenSize();
  }
};

// Every frame while the scene stands is copied by the view itself (unless
// something covers the whole image); then, with the peer still, the screen
// is what it is once every widget has painted again.
TEST_P(FramePath, WhatLiesOverTheImageIsWhatARepaintPaints) {
  const Scene& scene = GetParam();
  ASSERT_NO_FATAL_FAILURE(start(scene.args, scene.scale));
  ASSERT_NO_FATAL_FAILURE(scene.open(*this));
  // The pointer off the windows: no hover, no tooltip comes meanwhile.
  moveTo({2, 1070});
  ASSERT_TRUE(framesGo(3)) << stderrText();
  const auto before = frames();
  ASSERT_TRUE(framesGo(10)) << stderrText();
  ASSERT_EQ(ask("still"), "still");
  const auto after = frames();
  if (scene.direct) {
    EXPECT_EQ(after.second - before.second, after.first - before.first) << "frames went through the widgets' repaint";
  }
  const QImage asCopied = shot();
  if (const QByteArray dir = qgetenv("QEXA_SCREENSHOT_DIR"); !dir.isEmpty())
    asCopied.save(QString::fromLocal8Bit(dir) + "/frame-path-" + scene.name + ".png");
  ASSERT_EQ(ask("repaint"), "repainted");
  const QImage repainted = shot();
  ASSERT_FALSE(asCopied.isNull());
  ASSERT_EQ(asCopied.size(), repainted.size());
  // Equal but for rounding: the view blends a translucent edge over each
  // frame itself, and its rounding may differ from the painter's by one
  // step of a channel for some of the frame's colours (which change with
  // every frame, so only by chance); anything painted over or left out
  // differs by far more.
  const auto near = [](QRgb a, QRgb b) {
    return std::abs(qRed(a) - qRed(b)) <= 1 && std::abs(qGreen(a) - qGreen(b)) <= 1 && std::abs(qBlue(a) - qBlue(b)) <= 1;
  };
  int differ = 0;
  QPoint first;
  for (int y = 0; y < asCopied.height(); ++y) {
    const auto* a = reinterpret_cast<const QRgb*>(asCopied.constScanLine(y));
    const auto* b = reinterpret_cast<const QRgb*>(repainted.constScanLine(y));
    for (int x = 0; x < asCopied.width(); ++x)
      if (!near(a[x], b[x]) && differ++ == 0) first = QPoint(x, y);
  }
  EXPECT_EQ(differ, 0) << "first at " << first.x() << "," << first.y() << ": " << std::hex << asCopied.pixel(first)
                       << " where a repaint paints " << repainted.pixel(first);
  if (scene.look) scene.look(*this, asCopied);
}

// The Android peer's bar over the image: its translucent blue (0x0071FF at
// 40 %) over the pattern, above its buttons and at its straight ends too,
// and the pattern as it is in its rounded corners. The pattern's pixel
// under the bar is read beside it: its red from the row, its green from the
// column, its blue (the frame's number) from anywhere.
void androidBarLook(FramePath& t, const QImage& screen) {
  const auto bar = t.where("mobileActionsBar");
  ASSERT_TRUE(bar) << t.stderrText();
  const auto under = [&](QPoint p) {
    const QRgb row = screen.pixel(bar->left() - 4, p.y()), column = screen.pixel(p.x(), bar->top() - 4);
    return qRgb(qRed(row), qGreen(column), qBlue(row));
  };
  const auto blended = [](QRgb d) {
    auto over = [](int dst, int src) { return src + dst * (255 - 0x66) / 255; };
    return qRgb(over(qRed(d), 0), over(qGreen(d), 0x71 * 0x66 / 255), over(qBlue(d), 0xff * 0x66 / 255));
  };
  const auto near = [](QRgb a, QRgb b) {
    return std::abs(qRed(a) - qRed(b)) <= 2 && std::abs(qGreen(a) - qGreen(b)) <= 2 && std::abs(qBlue(a) - qBlue(b)) <= 2;
  };
  struct Point {
    const char* where;
    QPoint at;
    bool tinted;
  };
  for (const Point& p : {Point{"above the buttons", QPoint(bar->center().x(), bar->top() + 3), true},
                         Point{"at its left end", QPoint(bar->left() + 2, bar->center().y()), true},
                         Point{"at its right end", QPoint(bar->right() - 2, bar->center().y()), true},
                         Point{"in its rounded corner", bar->topLeft() + QPoint(1, 1), false}}) {
    const QRgb wanted = p.tinted ? blended(under(p.at)) : under(p.at);
    EXPECT_TRUE(near(screen.pixel(p.at), wanted))
        << p.where << " (" << p.at.x() << "," << p.at.y() << "): " << std::hex << screen.pixel(p.at) << " for "
        << wanted;
  }
}

// Under a dialog's dimming (black at the theme's alpha: 31 light, 115
// dark) the pattern's brightest green (255, its columns' last) shows as the
// painter blends it: the image's lowest row, below the dialog, is read.
std::function<void(FramePath&, const QImage&)> dimmedBy(int alpha) {
  return [alpha](FramePath& t, const QImage& screen) {
    const auto view = t.where("remote-image-view");
    ASSERT_TRUE(view);
    int y = view->bottom(), brightest = 0;
    for (; y > view->top() && brightest == 0; --y)
      for (int x = view->left(); x <= view->right(); ++x) brightest = std::max(brightest, qGreen(screen.pixel(x, y)));
    const int wanted = 255 * (255 - alpha) / 255;
    EXPECT_NEAR(brightest, wanted, 2) << "the image's lowest row, at y " << y + 1;
  };
}

// At twice the pixels the frame is shown one screen pixel per frame pixel:
// along a row of the image the green (the column) steps by one.
void onePixelPerPixel(FramePath& t, const QImage& screen) {
  const auto view = t.where("remote-image-view");
  ASSERT_TRUE(view);
  const int y = (view->top() + view->height() / 2) * 2;
  int lit = 0, steps = 0;
  for (int x = view->left() * 2; x + 1 < (view->right() + 1) * 2; ++x) {
    const QRgb a = screen.pixel(x, y), b = screen.pixel(x + 1, y);
    if ((a & 0xffffff) == 0 || (b & 0xffffff) == 0) continue;
    ++lit;
    steps += ((qGreen(b) - qGreen(a)) & 0xff) == 1;
  }
  EXPECT_GT(lit, 1000);
  EXPECT_GE(steps, lit * 95 / 100) << "of " << lit << " neighbours in row " << y;
}

// The peer asks for its password: a dialog over the image, the page dimmed under it.
void openPasswordDialog(FramePath& t) {
  ASSERT_EQ(t.ask(R"(post-event {"name":"msgbox","type":"input-password","title":"Password Required","text":"","link":"","hasRetry":"false"})"),
            "posted");
  ASSERT_TRUE(t.waitFor([&] { return t.where("dialogMask").has_value(); })) << t.stderrText();
}

const Scene kScenes[] = {
    {"TheToolbar", {}, [](FramePath&) {}},
    {"AnOpenToolbarMenu", {}, [](FramePath& t) { t.click("toolbarDisplayMenu"); }},
    {"ADialogAndItsDimming", {}, openPasswordDialog, false, "", dimmedBy(31)},
    {"ADialogAndItsDimmingInTheDarkTheme", {"--local-option", "theme=dark"}, openPasswordDialog, false, "",
     dimmedBy(115)},
    {"TheChatWindow", {},
     [](FramePath& t) {
       t.click("toolbarChatMenu");
       t.click("Text chat");
       ASSERT_TRUE(t.waitFor([&] { return t.where("chatInput").has_value(); })) << t.stderrText();
     }},
    {"TheQualityMonitor", {},
     [](FramePath& t) {
       t.click("toolbarDisplayMenu");
       t.click("Show quality monitor");
       ASSERT_TRUE(t.waitFor([&] { return t.where("qualityMonitor").has_value(); })) << t.stderrText();
     }},
    {"TheAndroidBar", {"--peer-platform", "Android"},
     [](FramePath& t) { ASSERT_TRUE(t.waitFor([&] { return t.where("mobileActionsBar").has_value(); })); }, true, "",
     androidBarLook},
    {"TwiceThePixels", {}, [](FramePath&) {}, true, "2", onePixelPerPixel},
};

INSTANTIATE_TEST_SUITE_P(Scenes, FramePath, testing::ValuesIn(kScenes),
                         [](const testing::TestParamInfo<Scene>& info) { return std::string(info.param.name); });

// The "Scrollbar" style with a 1280x1024 display at its own size in a view
// 1298 wide: the vertical bar keeps 12 columns, and the display, which
// still fits beside it, shows whole there with no horizontal bar; a click
// on its last column reaches the peer's last column.
class ScrollbarStyle : public RealInput {};

TEST_F(ScrollbarStyle, ADisplayALittleNarrowerThanTheViewShowsEveryColumn) {
  QStringList args{"--user-default", "view_style=original", "--user-default", "scroll_style=scrollbar",
                   "--peer-displays", "1280x1024", "--peer-pattern",         "30",
                   "--connect-ids",   "123"};
  ASSERT_NO_FATAL_FAILURE(startHost(args, true));
  ASSERT_TRUE(waitFor([&] { return (_view = where("remote-image-view")).has_value(); })) << stderrText();
  ASSERT_EQ(_view->width(), 1298);
  ASSERT_NO_FATAL_FAILURE(focusWindowOf("remote-image-view"));
  std::optional<QRect> bar;
  ASSERT_TRUE(waitFor([&] { return (bar = where("remote-image-vbar")).has_value(); })) << stderrText();
  EXPECT_EQ(where("remote-image-hbar"), std::nullopt) << "a horizontal bar over an image that fits";
  ASSERT_EQ(ask("still"), "still");
  const QString file = _home.filePath("screen.png");
  ASSERT_EQ(ask("shot " + file), "shot ok");
  const QImage screen = QImage(file).convertToFormat(QImage::Format_RGB32);
  // The last lit column left of the bar is the display's last: green 255 after 254.
  const int y = _view->top() + _view->height() / 2;
  int last = bar->left() - 1;
  while (last > _view->left() && (screen.pixel(last, y) & 0xffffff) == 0) --last;
  EXPECT_EQ(qGreen(screen.pixel(last, y)), 255) << "the image ends at x " << last << " of the view " << _view->left();
  EXPECT_EQ(qGreen(screen.pixel(last - 1, y)), 254);
  clickOn(QRect(last, y, 1, 1));
  ASSERT_TRUE(waitFor([&] { return count([](const Call& c) { return typeOf(c) == "up"; }) == 1; })) << seen();
  const auto mouse = mouseSince(0);
  auto down = std::find_if(mouse.begin(), mouse.end(), [](const Json& m) { return m.value("type", "") == "down"; });
  ASSERT_NE(down, mouse.begin());
  EXPECT_EQ((down - 1)->value("x", ""), "1279") << (down - 1)->dump();
}

}  // namespace

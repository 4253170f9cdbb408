// The kelvoran-host program end to end under Xvfb: connecting to a peer
// opens a remote tab whose page shows what the stand-in peer told it; the
// screenshot goes to the build's screenshots folder for people to look at.
#include <algorithm>

#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// The working core a user meets, its peer streaming two displays: the tab
// paints the first one, 2560x1440, fitted to the page (the view's adaptive
// default): a lit area of its proportions between black bars at the sides.
TEST(SessionProgram, ARemoteTabShowsThePeersPlatformAndDisplays) {
  const QString xvfb = QStandardPaths::findExecutable("xvfb-run");
  if (xvfb.isEmpty()) GTEST_SKIP() << "xvfb-run is not installed";
  const QString dir = QStringLiteral(SESSION_SCREENSHOT_DIR);
  QDir().mkpath(dir);
  QFile::remove(QDir(dir).filePath("window-1.png"));
  QTemporaryDir home;
  ASSERT_TRUE(home.isValid());
  QProcess program;
  auto env = QProcessEnvironment::systemEnvironment();
  env.remove("QEXA_STAND_IN_PLAIN");
  env.insert("HOME", home.path());
  env.insert("QT_QPA_PLATFORM", "xcb");
  env.insert("ASAN_OPTIONS", "detect_leaks=0");  // the X11 and D-Bus libraries keep allocations to the end
  program.setProcessEnvironment(env);
  program.start(xvfb, {"-a", "-s", "-screen 0 1920x1080x24", KELVORAN_HOST_PROGRAM, "--peer-displays",
                       "2560x1440,1280x1024", "--connect-ids", "123", "--screenshot-dir", dir});
  ASSERT_TRUE(program.waitForFinished(60000));
  const QString err = QString::fromLocal8Bit(program.readAllStandardError());
  EXPECT_EQ(program.exitCode(), 0) << err.toStdString();
  EXPECT_TRUE(err.contains("window 1 tabs: 123\n")) << err.toStdString();
  // The page holds the wake lock while it shows the session.
  EXPECT_LT(err.indexOf("wake lock held"), err.indexOf("wake lock released")) << err.toStdString();
  EXPECT_NE(err.indexOf("wake lock held"), -1) << err.toStdString();
  const QImage shot(QDir(dir).filePath("window-1.png"));
  ASSERT_FALSE(shot.isNull());
  // Below the 28-pixel tab bar and inside the window's 1-pixel frame: where
  // the pixels are lit along a row and a column.
  auto lit = [&](int x, int y) {
    const QRgb p = shot.pixel(x, y);
    return std::max({qRed(p), qGreen(p), qBlue(p)}) > 24;
  };
  const int row = (28 + shot.height()) / 2;
  int left = -1, right = -1;
  for (int x = 1; x < shot.width() - 1; ++x)
    if (lit(x, row)) {
      if (left < 0) left = x;
      right = x;
    }
  ASSERT_GE(left, 0) << "nothing of the peer is painted";
  const int column = left + 4;  // beside the toolbar at the top middle
  int top = -1, bottom = -1;
  for (int y = 28; y < shot.height() - 1; ++y)
    if (lit(column, y)) {
      if (top < 0) top = y;
      bottom = y;
    }
  const double width = right - left + 1, height = bottom - top + 1;
  EXPECT_NEAR(width / height, 2560.0 / 1440.0, 0.03) << width << "x" << height << " at " << left << "," << top;
  EXPECT_GT(left, 5) << "no bar at the left: the image is not fitted to the page";
  EXPECT_LT(right, shot.width() - 6);
  // The peer's pattern, not one colour: its red grows down the tiles.
  EXPECT_NE(shot.pixel(column, top + 4), shot.pixel(column, top + 60));
}

}  // namespace

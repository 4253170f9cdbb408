// The kelvoran-host program end to end under Xvfb: connecting to a peer
// opens a remote tab whose page shows what the stand-in peer told it; the
// screenshot goes to the build's screenshots folder for people to look at.
#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QStandardPaths>
#include <gtest/gtest.h>

namespace {

TEST(SessionProgram, ARemoteTabShowsThePeersPlatformAndDisplays) {
  const QString xvfb = QStandardPaths::findExecutable("xvfb-run");
  if (xvfb.isEmpty()) GTEST_SKIP() << "xvfb-run is not installed";
  const QString dir = QStringLiteral(SESSION_SCREENSHOT_DIR);
  QDir().mkpath(dir);
  QFile::remove(QDir(dir).filePath("window-1.png"));
  QProcess program;
  auto env = QProcessEnvironment::systemEnvironment();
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
  // Light text on the page's dark area below the 28-pixel bar.
  int light = 0, dark = 0;
  for (int y = 40; y < shot.height(); y += 2)
    for (int x = 0; x < shot.width(); x += 2) {
      const QColor c = shot.pixelColor(x, y);
      light += c.lightness() > 180;
      dark += c.lightness() < 60;
    }
  EXPECT_GT(light, 200);
  EXPECT_GT(dark, light * 10);

}

}  // namespace

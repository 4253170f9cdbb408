// The kelvoran-host program end to end under Xvfb: a session with the
// stand-in peer streaming its test pattern shows the moving pattern with
// the peer's cursor in the remote tab; the screenshot goes to the build's
// screenshots folder for people to look at.
#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QStandardPaths>
#include <gtest/gtest.h>

namespace {

TEST(RemoteViewProgram, TheRemoteTabShowsThePeersMovingPattern) {
  const QString xvfb = QStandardPaths::findExecutable("xvfb-run");
  if (xvfb.isEmpty()) GTEST_SKIP() << "xvfb-run is not installed";
  const QString dir = QStringLiteral(REMOTE_VIEW_SCREENSHOT_DIR);
  QDir().mkpath(dir);
  QFile::remove(QDir(dir).filePath("window-1.png"));
  QProcess program;
  auto env = QProcessEnvironment::systemEnvironment();
  env.insert("QT_QPA_PLATFORM", "xcb");
  env.insert("ASAN_OPTIONS", "detect_leaks=0");  // the X11 and D-Bus libraries keep allocations to the end
  program.setProcessEnvironment(env);
  program.start(xvfb, {"-a", "-s", "-screen 0 1920x1080x24", KELVORAN_HOST_PROGRAM, "--peer-displays", "1024x600",
                       "--peer-pattern", "30", "--connect-ids", "123", "--screenshot-dir", dir});
  ASSERT_TRUE(program.waitForFinished(60000));
  const QString err = QString::fromLocal8Bit(program.readAllStandardError());
  EXPECT_EQ(program.exitCode(), 0) << err.toStdString();
  const QImage shot = QImage(QDir(dir).filePath("window-1.png")).convertToFormat(QImage::Format_RGB32);
  ASSERT_FALSE(shot.isNull()) << err.toStdString();
  // The pattern: green counts up by one per pixel along a row, red stays.
  int steps = 0;
  for (int y = 60; y < shot.height(); y += 40)
    for (int x = 0; x + 1 < shot.width(); ++x) {
      const QRgb a = shot.pixel(x, y), b = shot.pixel(x + 1, y);
      steps += qGreen(b) == ((qGreen(a) + 1) & 0xff) && qRed(a) == qRed(b);
    }
  EXPECT_GT(steps, 2000) << err.toStdString();
}

}  // namespace

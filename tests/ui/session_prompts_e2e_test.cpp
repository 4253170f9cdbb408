// The kelvoran-host program end to end under Xvfb with a peer that asks
// for its access password: the password dialog shows over the remote tab,
// its OK reaches the core's login, and the session goes on. The
// screenshots go to the build's screenshots folder for people to look at.
#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QStandardPaths>
#include <gtest/gtest.h>

namespace {

TEST(SessionPromptsProgram, APeerThatAsksForItsPasswordGoesOnAfterTheLogin) {
  const QString xvfb = QStandardPaths::findExecutable("xvfb-run");
  if (xvfb.isEmpty()) GTEST_SKIP() << "xvfb-run is not installed";
  const QString dir = QStringLiteral(SESSION_SCREENSHOT_DIR);
  QDir().mkpath(dir);
  for (const char* name : {"window-1.png", "window-1-password.png"}) QFile::remove(QDir(dir).filePath(name));
  QProcess program;
  auto env = QProcessEnvironment::systemEnvironment();
  env.insert("QT_QPA_PLATFORM", "xcb");
  env.insert("ASAN_OPTIONS", "detect_leaks=0");  // the X11 and D-Bus libraries keep allocations to the end
  program.setProcessEnvironment(env);
  program.start(xvfb, {"-a", "-s", "-screen 0 1920x1080x24", KELVORAN_HOST_PROGRAM, "--peer-password", "s3cret",
                       "--connect-ids", "123", "--screenshot-dir", dir});
  ASSERT_TRUE(program.waitForFinished(60000));
  const QString err = QString::fromLocal8Bit(program.readAllStandardError());
  EXPECT_EQ(program.exitCode(), 0) << err.toStdString();
  EXPECT_TRUE(err.contains("window 1 asks for a password\n")) << err.toStdString();
  EXPECT_TRUE(err.contains("session_login sent: 1\n")) << err.toStdString();
  EXPECT_TRUE(err.contains("window 1 tabs: 123\n")) << err.toStdString();
  const QImage asked(QDir(dir).filePath("window-1-password.png"));
  ASSERT_FALSE(asked.isNull());
  const QImage shot(QDir(dir).filePath("window-1.png"));
  ASSERT_FALSE(shot.isNull());
  EXPECT_NE(asked, shot) << "the dialog is gone once the session goes on";
}

}  // namespace

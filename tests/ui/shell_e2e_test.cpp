// The kelvoran-host program end to end: a person types peer IDs into the
// main window and presses Connect; the sessions open as tabs or windows as
// the option says; closing every window ends the process.
#include <QDeadlineTimer>
#include <QDir>
#include <QImage>
#include <QLocalSocket>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

TEST(ShellProgram, ConnectionsOpenTabsOrWindowsAndClosingAllEndsTheProcess) {
  struct Case {
    QStringList options;
    QStringList expected;  // lines the host prints about its session windows
  } cases[] = {
      {{}, {"session windows: 1", "window 1 tabs: 111,222"}},
      {{"--local-option", "enable-open-new-connections-in-tabs=N"},
       {"session windows: 2", "window 1 tabs: 111", "window 2 tabs: 222"}},
  };
  for (const auto& c : cases) {
    QTemporaryDir dir;
    QProcess program;
    auto env = QProcessEnvironment::systemEnvironment();
    if (env.value("QT_QPA_PLATFORM").isEmpty()) env.insert("QT_QPA_PLATFORM", "offscreen");
    program.setProcessEnvironment(env);
    // A window of two tabs closes without asking: the run ends by itself.
    program.start(KELVORAN_HOST_PROGRAM,
                  c.options + QStringList{"--connect-ids", "111,222", "--screenshot-dir", dir.path()});
    ASSERT_TRUE(program.waitForFinished(60000));
    const QString err = QString::fromLocal8Bit(program.readAllStandardError());
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit) << err.toStdString();
    EXPECT_EQ(program.exitCode(), 0) << err.toStdString();
    for (const auto& line : c.expected) EXPECT_TRUE(err.contains(line + "\n")) << line.toStdString() << "\n" << err.toStdString();
    EXPECT_TRUE(err.contains("Start closing Kelvoran...")) << err.toStdString();
    EXPECT_TRUE(err.contains("terminate")) << err.toStdString();
    EXPECT_FALSE(QImage(dir.filePath("main.png")).isNull());
    EXPECT_FALSE(QImage(dir.filePath("window-1.png")).isNull());
  }
}

}  // namespace

namespace {

// Under Xvfb, as a person would see them: the main window and a session
// window are written to the build's screenshots folder.
TEST(ShellProgram, ScreenshotsUnderXvfb) {
  const QString xvfb = QStandardPaths::findExecutable("xvfb-run");
  if (xvfb.isEmpty()) GTEST_SKIP() << "xvfb-run is not installed";
  const QString dir = QStringLiteral(SHELL_SCREENSHOT_DIR);
  QDir().mkpath(dir);
  QProcess program;
  auto env = QProcessEnvironment::systemEnvironment();
  env.insert("QT_QPA_PLATFORM", "xcb");
  env.insert("ASAN_OPTIONS", "detect_leaks=0");  // the X11 and D-Bus libraries keep allocations to the end
  program.setProcessEnvironment(env);
  program.start(xvfb, {"-a", "-s", "-screen 0 1920x1080x24", KELVORAN_HOST_PROGRAM, "--connect-ids",
                       "123456789,987654321", "--screenshot-dir", dir});
  ASSERT_TRUE(program.waitForFinished(60000));
  const QString err = QString::fromLocal8Bit(program.readAllStandardError());
  EXPECT_EQ(program.exitCode(), 0) << err.toStdString();
  const QImage main(QDir(dir).filePath("main.png")), session(QDir(dir).filePath("window-1.png"));
  EXPECT_EQ(main.size(), QSize(800, 600));
  EXPECT_EQ(session.size(), QSize(1300, 740));
}

}  // namespace

namespace {

// Reads the program's standard error until it holds text (false when the program ends first).
bool readUntil(QProcess& program, QString& err, const QString& text) {
  QDeadlineTimer deadline(60000);
  while (!err.contains(text)) {
    if (program.state() != QProcess::Running || deadline.hasExpired()) return false;
    program.waitForReadyRead(200);
    err += QString::fromLocal8Bit(program.readAllStandardError());
  }
  return true;
}

// Deep links as a person meets them: the app opened with a link goes
// straight to that session; a later link from the system opens another.
// Neither password is ever logged.
TEST(ShellProgram, DeepLinksOpenSessionsAndTheirPasswordsStayOutOfTheLog) {
  QTemporaryDir dir;
  const QString socketPath = dir.filePath("links");
  QProcess program;
  auto env = QProcessEnvironment::systemEnvironment();
  if (env.value("QT_QPA_PLATFORM").isEmpty()) env.insert("QT_QPA_PLATFORM", "offscreen");
  program.setProcessEnvironment(env);
  program.start(KELVORAN_HOST_PROGRAM, {"--local-option", "enable-open-new-connections-in-tabs=N", "--deep-link",
                                        "qexa://connection/new/111?password=first-secret", "--deep-link-socket",
                                        socketPath});
  ASSERT_TRUE(program.waitForStarted(30000));
  QString err;
  ASSERT_TRUE(readUntil(program, err, "launch args: multi_window, 1, ")) << err.toStdString();
  ASSERT_TRUE(readUntil(program, err, "\"id\":\"111\"")) << err.toStdString();
  EXPECT_TRUE(err.contains("initialLink: qexa://connection/new/111")) << err.toStdString();

  QLocalSocket links;
  links.connectToServer(socketPath);
  ASSERT_TRUE(links.waitForConnected(10000));
  links.write("qexa://222?password=second-secret\n");
  ASSERT_TRUE(links.waitForBytesWritten(10000));
  ASSERT_TRUE(readUntil(program, err, "launch args: multi_window, 2, ")) << err.toStdString();
  ASSERT_TRUE(readUntil(program, err, "\"id\":\"222\"")) << err.toStdString();
  EXPECT_TRUE(err.contains("A uri was received: qexa://222")) << err.toStdString();
  links.disconnectFromServer();
  program.kill();
  program.waitForFinished(10000);
  err += QString::fromLocal8Bit(program.readAllStandardError());
  EXPECT_FALSE(err.contains("first-secret")) << err.toStdString();
  EXPECT_FALSE(err.contains("second-secret")) << err.toStdString();
}

// Links of any length, however often they come: one too long opens
// nothing and is said in one short line of the log, the initial link as
// well as later ones; the link after them opens its session.
TEST(ShellProgram, LinksTooLongAreRefusedInOneShortLine) {
  QTemporaryDir dir;
  const QString socketPath = dir.filePath("links");
  QProcess program;
  auto env = QProcessEnvironment::systemEnvironment();
  if (env.value("QT_QPA_PLATFORM").isEmpty()) env.insert("QT_QPA_PLATFORM", "offscreen");
  program.setProcessEnvironment(env);
  program.start(KELVORAN_HOST_PROGRAM, {"--local-option", "enable-open-new-connections-in-tabs=N", "--deep-link",
                                        "qexa://connect/" + QString(100'000, '5'), "--deep-link-socket", socketPath});
  ASSERT_TRUE(program.waitForStarted(30000));
  QString err;
  ASSERT_TRUE(readUntil(program, err, "initDeepLinks handled: false")) << err.left(2000).toStdString();
  QLocalSocket links;
  links.connectToServer(socketPath);
  ASSERT_TRUE(links.waitForConnected(10000));
  const QByteArray huge = "qexa://connect/" + QByteArray(5'000'000, '7') + "\n";
  for (int i = 0; i < 3; ++i) links.write(huge);
  links.write("qexa://222\n");
  while (links.bytesToWrite() > 0) ASSERT_TRUE(links.waitForBytesWritten(60000));
  ASSERT_TRUE(readUntil(program, err, "launch args: multi_window, 1, ")) << err.left(2000).toStdString();
  ASSERT_TRUE(readUntil(program, err, "\"id\":\"222\"")) << err.left(2000).toStdString();
  links.disconnectFromServer();
  program.kill();
  program.waitForFinished(10000);
  err += QString::fromLocal8Bit(program.readAllStandardError());
  EXPECT_EQ(err.count("100015 characters"), 1) << err.left(2000).toStdString();
  EXPECT_EQ(err.count("5000015 bytes"), 3) << err.left(2000).toStdString();
  for (const QString& line : err.split('\n')) EXPECT_LT(line.size(), 400) << line.left(200).toStdString();
}

}  // namespace

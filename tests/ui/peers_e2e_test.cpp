// kelvoran-host end to end under Xvfb with peers from a file: the home tab
// shows the core's lists in each card layout, and connecting from the ID
// field opens a session window. The main window's screenshot of each layout
// goes to the build's screenshots folder for people to look at.
#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

TEST(PeersProgram, HomeTabShowsThePeersInEveryLayout) {
  const QString xvfb = QStandardPaths::findExecutable("xvfb-run");
  if (xvfb.isEmpty()) GTEST_SKIP() << "xvfb-run is not installed";
  QTemporaryDir tmp;
  ASSERT_TRUE(tmp.isValid());
  const char* layouts[] = {"grid", "tile", "list"};
  std::vector<QImage> shots;
  for (int type = 0; type < 3; ++type) {
    const QString peers = tmp.filePath(QString("peers-%1.json").arg(type));
    QFile file(peers);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QString(R"({"ui":{"peer-card-ui-type":"%1"},)").arg(type).toUtf8());
    file.write(R"("recent":[{"id":"111222333","username":"anna","hostname":"studio","platform":"Mac OS"},
                 {"id":"444555666","alias":"Office","hostname":"office-pc","platform":"Windows","tags":["work"]},
                 {"id":"777888999","username":"ben","hostname":"<b>lab</b>","platform":"Linux"}],
               "fav":[{"id":"444555666","alias":"Office","platform":"Windows"}],
               "online":["444555666"]})");
    file.close();
    const QString dir = QDir(QStringLiteral(PEERS_SCREENSHOT_DIR)).filePath(layouts[type]);
    QDir().mkpath(dir);
    QFile::remove(QDir(dir).filePath("main.png"));
    QProcess program;
    auto env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "xcb");
    env.insert("ASAN_OPTIONS", "detect_leaks=0");  // the X11 and D-Bus libraries keep allocations to the end
    program.setProcessEnvironment(env);
    program.start(xvfb, {"-a", "-s", "-screen 0 1920x1080x24", KELVORAN_HOST_PROGRAM, "--peers", peers,
                         "--connect-ids", "111222333", "--screenshot-dir", dir});
    ASSERT_TRUE(program.waitForFinished(60000));
    const QString err = QString::fromLocal8Bit(program.readAllStandardError());
    EXPECT_EQ(program.exitCode(), 0) << err.toStdString();
    EXPECT_TRUE(err.contains("window 1 tabs: 111222333\n")) << err.toStdString();
    const QImage shot(QDir(dir).filePath("main.png"));
    ASSERT_FALSE(shot.isNull()) << layouts[type];
    shots.push_back(shot);
  }
  // Each layout draws its own picture.
  EXPECT_NE(shots[0], shots[1]);
  EXPECT_NE(shots[1], shots[2]);
}

TEST(PeersProgram, UnreadablePeersFileEndsWithAMessage) {
  QProcess program;
  auto env = QProcessEnvironment::systemEnvironment();
  env.insert("QT_QPA_PLATFORM", "offscreen");
  env.insert("ASAN_OPTIONS", "detect_leaks=0");
  program.setProcessEnvironment(env);
  program.start(KELVORAN_HOST_PROGRAM, {"--peers", "/nonexistent/peers.json"});
  ASSERT_TRUE(program.waitForFinished(60000));
  EXPECT_EQ(program.exitCode(), 1);
  EXPECT_TRUE(QString::fromLocal8Bit(program.readAllStandardError()).contains("--peers: cannot read"));
}

}  // namespace

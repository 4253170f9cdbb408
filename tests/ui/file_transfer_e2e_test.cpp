// The kelvoran-host program end to end: a person types a peer ID on the
// home tab, chooses "Transfer file" from the Connect button's menu, selects
// the peer's only file in the remote pane and presses Receive; the file
// arrives in the home folder byte-equal (from a Windows peer too).
#include <cstdio>

#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

TEST(FileTransferProgram, AFileReceivedFromTheHomeTabArrivesWhole) {
  QTemporaryDir tmp;
  ASSERT_TRUE(tmp.isValid());
  const QString home = tmp.filePath("home"), remote = tmp.filePath("remote");
  const QString shots = QStringLiteral(FILE_SCREENSHOT_DIR) + "/from-home";
  for (const auto& d : {home, remote, shots}) ASSERT_TRUE(QDir().mkpath(d));
  QByteArray bytes(3 << 20, '\0');  // three chunks of the stand-in core
  for (int i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 131) ^ (i >> 9));
  {
    QFile f(remote + "/report.bin");
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
  }

  QProcess program;
  auto env = QProcessEnvironment::systemEnvironment();
  if (env.value("QT_QPA_PLATFORM").isEmpty()) env.insert("QT_QPA_PLATFORM", "offscreen");
  env.insert("HOME", home);  // the local pane's folder
  program.setProcessEnvironment(env);
  program.start(KELVORAN_HOST_PROGRAM, {"--remote-root", remote, "--connect-ids", "424242", "--receive-file",
                                        "report.bin", "--screenshot-dir", shots});
  ASSERT_TRUE(program.waitForFinished(90000));
  const QString err = QString::fromLocal8Bit(program.readAllStandardError());
  EXPECT_EQ(program.exitCode(), 0) << err.toStdString();
  EXPECT_TRUE(err.contains("window 1 tabs: 424242\n")) << err.toStdString();
  EXPECT_TRUE(err.contains(QString("received report.bin: %1 bytes\n").arg(bytes.size()))) << err.toStdString();
  QFile arrived(home + "/report.bin");
  ASSERT_TRUE(arrived.open(QIODevice::ReadOnly));
  EXPECT_TRUE(arrived.readAll() == bytes);
  EXPECT_FALSE(QImage(shots + "/window-1.png").isNull());
}

// A peer folder holding a name that is not UTF-8 is listed (the program
// does not abort) and its other file, the first row, arrives.
TEST(FileTransferProgram, ANameThatIsNotUtf8InThePeersFolderAbortsNothing) {
  QTemporaryDir tmp;
  ASSERT_TRUE(tmp.isValid());
  const QString home = tmp.filePath("home"), remote = tmp.filePath("remote");
  for (const auto& d : {home, remote}) ASSERT_TRUE(QDir().mkpath(d));
  {
    QFile f(remote + "/a.txt");
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("plain");
  }
  const QByteArray odd = QFile::encodeName(remote) + "/caf\xe9.txt";
  FILE* f = std::fopen(odd.constData(), "w");
  ASSERT_NE(f, nullptr);
  std::fputs("odd", f);
  std::fclose(f);

  QProcess program;
  auto env = QProcessEnvironment::systemEnvironment();
  if (env.value("QT_QPA_PLATFORM").isEmpty()) env.insert("QT_QPA_PLATFORM", "offscreen");
  env.insert("HOME", home);
  program.setProcessEnvironment(env);
  program.start(KELVORAN_HOST_PROGRAM, {"--remote-root", remote, "--connect-ids", "424242", "--receive-file", "a.txt"});
  ASSERT_TRUE(program.waitForFinished(90000));
  const QString err = QString::fromLocal8Bit(program.readAllStandardError());
  EXPECT_EQ(program.exitStatus(), QProcess::NormalExit) << err.toStdString();
  EXPECT_EQ(program.exitCode(), 0) << err.toStdString();
  EXPECT_TRUE(err.contains("received a.txt: 5 bytes\n")) << err.toStdString();
}

// A Windows peer's folder is its drive C:, whose first file arrives whole.
TEST(FileTransferProgram, AFileOfAWindowsPeerArrivesWhole) {
  QTemporaryDir tmp;
  ASSERT_TRUE(tmp.isValid());
  const QString home = tmp.filePath("home"), remote = tmp.filePath("remote");
  for (const auto& d : {home, remote}) ASSERT_TRUE(QDir().mkpath(d));
  {
    QFile f(remote + "/a.txt");
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("from windows");
  }
  QProcess program;
  auto env = QProcessEnvironment::systemEnvironment();
  if (env.value("QT_QPA_PLATFORM").isEmpty()) env.insert("QT_QPA_PLATFORM", "offscreen");
  env.insert("HOME", home);
  program.setProcessEnvironment(env);
  program.start(KELVORAN_HOST_PROGRAM, {"--peer-platform", "Windows", "--remote-root", remote, "--connect-ids", "424242",
                                        "--receive-file", "a.txt"});
  ASSERT_TRUE(program.waitForFinished(90000));
  const QString err = QString::fromLocal8Bit(program.readAllStandardError());
  EXPECT_EQ(program.exitCode(), 0) << err.toStdString();
  EXPECT_TRUE(err.contains("received a.txt: 12 bytes\n")) << err.toStdString();
  QFile arrived(home + "/a.txt");
  ASSERT_TRUE(arrived.open(QIODevice::ReadOnly));
  EXPECT_EQ(arrived.readAll(), "from windows");
}

// A receive that cannot happen is a failure: the program says why and
// exits 1 instead of reporting a file of 0 bytes; the screenshot folder it
// was given is made, and its pictures are written.
TEST(FileTransferProgram, AFailedReceiveFailsTheRunAndTheScreenshotFolderIsMade) {
  QTemporaryDir tmp;
  ASSERT_TRUE(tmp.isValid());
  const QString home = tmp.filePath("home"), remote = tmp.filePath("remote"), shots = tmp.filePath("new/shots");
  for (const auto& d : {home, remote}) ASSERT_TRUE(QDir().mkpath(d));
  {
    QFile f(remote + "/other.txt");
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("other");
  }
  QProcess program;
  auto env = QProcessEnvironment::systemEnvironment();
  if (env.value("QT_QPA_PLATFORM").isEmpty()) env.insert("QT_QPA_PLATFORM", "offscreen");
  env.insert("HOME", home);
  program.setProcessEnvironment(env);
  program.start(KELVORAN_HOST_PROGRAM, {"--remote-root", remote, "--connect-ids", "424242", "--receive-file",
                                        "missing.txt", "--screenshot-dir", shots});
  ASSERT_TRUE(program.waitForFinished(90000));
  const QString err = QString::fromLocal8Bit(program.readAllStandardError());
  EXPECT_EQ(program.exitStatus(), QProcess::NormalExit) << err.toStdString();
  EXPECT_EQ(program.exitCode(), 1) << err.toStdString();
  EXPECT_TRUE(err.contains("receive of missing.txt failed")) << err.toStdString();
  EXPECT_FALSE(err.contains("received missing.txt")) << err.toStdString();
  EXPECT_FALSE(QFileInfo::exists(home + "/missing.txt"));
  EXPECT_FALSE(QImage(shots + "/window-1.png").isNull()) << err.toStdString();
  EXPECT_FALSE(QImage(shots + "/main.png").isNull());
}

}  // namespace

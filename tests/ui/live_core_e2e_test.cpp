// The kelvoran-host program as a new user runs it, under Xvfb and with a
// home folder of its own: the main window shows this installation's ID
// (the one the configuration files hold, the same on the next run), a
// one-time password by the options' rules, a ready status line and English
// texts; a session shows the peer's moving picture and the toolbar; keys
// typed over the image reach the core, and a recorded shortcut acts.
#include <cstdlib>
#include <filesystem>
#include <set>

#include <QDir>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QStringList>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "config/identity.h"
#include "support/temp_dir.h"

namespace {

struct HostRun {
  int exitCode = -1;
  QString err;
  // "text WINDOW NAME: TEXT" lines: the texts a window shows.
  QStringList texts(const QString& window) const {
    QStringList out;
    for (const QString& line : err.split('\n'))
      if (line.startsWith("text " + window + " ")) out << line.mid(line.indexOf(": ") + 2);
    return out;
  }
  QString field(const QString& window, const QString& name) const {
    const QString prefix = "text " + window + " " + name + ": ";
    for (const QString& line : err.split('\n'))
      if (line.startsWith(prefix)) return line.mid(prefix.size());
    return {};
  }
  bool shown(const QString& window, const QString& name) const {
    return err.split('\n').contains("shown " + window + " " + name);
  }
};

// The host with a working core: the suite's plain-core switch removed.
HostRun runHost(const std::filesystem::path& home, const QStringList& args) {
  QProcess program;
  auto env = QProcessEnvironment::systemEnvironment();
  env.remove("QEXA_STAND_IN_PLAIN");
  env.remove("QEXA_ENGLISH_TEXTS");
  env.insert("HOME", QString::fromStdString(home.native()));
  env.insert("QT_QPA_PLATFORM", "xcb");
  env.insert("ASAN_OPTIONS", "detect_leaks=0");  // the X11 and D-Bus libraries keep allocations to the end
  program.setProcessEnvironment(env);
  QStringList all{"-a", "-s", "-screen 0 1920x1080x24", KELVORAN_HOST_PROGRAM};
  all << args;
  program.start(QStandardPaths::findExecutable("xvfb-run"), all);
  HostRun run;
  if (!program.waitForFinished(90000)) return run;
  run.exitCode = program.exitCode();
  run.err = QString::fromLocal8Bit(program.readAllStandardError());
  return run;
}

bool haveXvfb() { return !QStandardPaths::findExecutable("xvfb-run").isEmpty(); }

// A translation key shown as it is: lower case words joined by "_" or "-".
bool looksLikeRawKey(const QString& text) {
  static const QRegularExpression key("^[a-z0-9]+([_-][a-z0-9]+)+$");
  return key.match(text).hasMatch();
}

TEST(LiveCoreProgram, TheMainWindowShowsThisInstallationsIdPasswordReadyStatusAndEnglish) {
  if (!haveXvfb()) GTEST_SKIP() << "xvfb-run is not installed";
  qexa_test::TempDir home;
  const auto shot = (home.path() / "main.png").native();
  const HostRun first = runHost(home.path(), {"--screenshot", QString::fromStdString(shot), "--print-texts"});
  ASSERT_EQ(first.exitCode, 0) << first.err.toStdString();
  // The ID is the one the identity file holds, read as the service reads it.
  const QString shownId = first.field("main", "homeIdField").remove(' ');
  qexa_test::ScopedEnv ownHome("HOME", home.path().native());
  const std::string stored = zqp_common::config::Config::get_id();
  ASSERT_FALSE(stored.empty());
  EXPECT_EQ(shownId.toStdString(), stored) << first.err.toStdString();
  const QString password = first.field("main", "homePasswordField");
  EXPECT_EQ(password.size(), 6) << first.err.toStdString();
  for (QChar c : password) EXPECT_TRUE(QString("23456789abcdefghijkmnpqrstuvwxyz").contains(c)) << password.toStdString();
  const QStringList texts = first.texts("main");
  EXPECT_TRUE(texts.contains("Ready")) << first.err.toStdString();
  for (const QString& t : texts) EXPECT_FALSE(looksLikeRawKey(t)) << t.toStdString();
  EXPECT_FALSE(QImage(QString::fromStdString(shot)).isNull());
  // A second run of the same installation shows the same ID.
  const HostRun second = runHost(home.path(), {"--screenshot", QString::fromStdString(shot), "--print-texts"});
  EXPECT_EQ(second.field("main", "homeIdField").remove(' '), shownId) << second.err.toStdString();
}

TEST(LiveCoreProgram, TheStatusLineAndPasswordFollowTheSwitchesAndOptions) {
  if (!haveXvfb()) GTEST_SKIP() << "xvfb-run is not installed";
  struct Case {
    QStringList args;
    QString status;
    qsizetype passwordLength;
    QString characters;
  };
  const Case cases[] = {
      {{"--offline"}, "Not ready. Please check your connection", 6, "23456789abcdefghijkmnpqrstuvwxyz"},
      {{"--offline", "--raw-texts"}, "not_ready_status", 6, "23456789abcdefghijkmnpqrstuvwxyz"},
      {{"--option", "temporary-password-length=8", "--option", "allow-numeric-one-time-password=Y"}, "Ready", 8,
       "0123456789"},
  };
  for (const auto& c : cases) {
    qexa_test::TempDir home;
    QStringList args{"--screenshot", QString::fromStdString((home.path() / "main.png").native()), "--print-texts"};
    args << c.args;
    const HostRun run = runHost(home.path(), args);
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
    EXPECT_TRUE(run.texts("main").contains(c.status)) << c.args.join(' ').toStdString() << run.err.toStdString();
    const QString password = run.field("main", "homePasswordField");
    EXPECT_EQ(password.size(), c.passwordLength) << c.args.join(' ').toStdString();
    for (QChar ch : password) EXPECT_TRUE(c.characters.contains(ch)) << password.toStdString();
  }
}

TEST(LiveCoreProgram, RefreshPasswordMakesANewOneTimePassword) {
  if (!haveXvfb()) GTEST_SKIP() << "xvfb-run is not installed";
  qexa_test::TempDir home;
  const HostRun run = runHost(home.path(), {"--screenshot", QString::fromStdString((home.path() / "main.png").native()),
                                            "--click", "homePasswordRefresh", "--print-texts"});
  ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
  const QString before = run.field("main-before", "homePasswordField");
  const QString after = run.field("main", "homePasswordField");
  EXPECT_EQ(before.size(), 6) << run.err.toStdString();
  EXPECT_EQ(after.size(), 6) << run.err.toStdString();
  EXPECT_NE(before, after);
}

TEST(LiveCoreProgram, ASessionShowsThePeersMovingPictureAndTheToolbar) {
  if (!haveXvfb()) GTEST_SKIP() << "xvfb-run is not installed";
  qexa_test::TempDir home;
  const QString dir = QString::fromStdString(home.path().native());
  const HostRun run = runHost(home.path(), {"--connect-ids", "123", "--screenshot-dir", dir, "--print-texts"});
  ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
  EXPECT_TRUE(run.shown("window-1", "remote-image-view")) << run.err.toStdString();
  EXPECT_TRUE(run.shown("window-1", "remoteToolbar")) << run.err.toStdString();
  for (const QString& t : run.texts("window-1")) EXPECT_FALSE(looksLikeRawKey(t)) << t.toStdString();
  // The peer streams: frames went on arriving after the first one.
  const QRegularExpression frames("peer frames: (\\d+)");
  const auto m = frames.match(run.err);
  ASSERT_TRUE(m.hasMatch()) << run.err.toStdString();
  EXPECT_GE(m.captured(1).toInt(), 6);
  // The picture is the pattern, not black: green runs along each row.
  const QImage shot = QImage(QDir(dir).filePath("window-1.png")).convertToFormat(QImage::Format_RGB32);
  ASSERT_FALSE(shot.isNull());
  std::set<int> greens;
  for (int x = 0; x < shot.width(); ++x) greens.insert(qGreen(shot.pixel(x, shot.height() / 2)));
  EXPECT_GT(greens.size(), 100u);
}

// "input CALL ARGS" and "call CALL ARGS" lines of a --remote-input run.
std::vector<std::pair<std::string, nlohmann::json>> calls(const QString& err, const QString& prefix) {
  std::vector<std::pair<std::string, nlohmann::json>> out;
  for (const QString& line : err.split('\n')) {
    if (!line.startsWith(prefix + " ")) continue;
    const QString rest = line.mid(prefix.size() + 1);
    const auto space = rest.indexOf(' ');
    out.emplace_back(rest.left(space).toStdString(), nlohmann::json::parse(rest.mid(space + 1).toStdString()));
  }
  return out;
}

TEST(LiveCoreProgram, KeysTypedOverTheImageReachTheCore) {
  if (!haveXvfb()) GTEST_SKIP() << "xvfb-run is not installed";
  qexa_test::TempDir home;
  const HostRun run = runHost(home.path(), {"--peer-displays", "1024x600", "--connect-ids", "123", "--remote-input"});
  ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
  std::vector<std::string> keys;
  for (const auto& [call, args] : calls(run.err, "input"))
    if (call == "session_handle_ui_key_event")
      keys.push_back(std::to_string(args.value("usbHid", -1)) + " " + args.value("character", "") +
                     (args.value("downOrUp", false) ? " down" : " up"));
  EXPECT_EQ(keys, (std::vector<std::string>{"20 q down", "20 q up"})) << run.err.toStdString();
}

TEST(LiveCoreProgram, ARecordedShortcutActsInANormalSession) {
  if (!haveXvfb()) GTEST_SKIP() << "xvfb-run is not installed";
  qexa_test::TempDir home;
  const QString shortcuts =
      R"(keyboard-shortcuts={"enabled":true,"bindings":[{"action":"view_mode_original","mods":["alt"],"key":"t"}]})";
  const HostRun run = runHost(home.path(), {"--local-option", shortcuts, "--peer-displays", "1024x600", "--connect-ids",
                                        "123", "--remote-input", "--type-keys", "alt+t", "--print-calls",
                                        "session_set_view_style"});
  ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
  std::vector<std::string> styles;
  for (const auto& [call, args] : calls(run.err, "call")) styles.push_back(args.value("value", ""));
  // The session opened in the default adaptive view; the shortcut set the original one.
  EXPECT_EQ(styles, std::vector<std::string>{"original"}) << run.err.toStdString();
}

TEST(LiveCoreProgram, AConnectedPeerIsUnderRecentSessionsInTheNextRun) {
  if (!haveXvfb()) GTEST_SKIP() << "xvfb-run is not installed";
  qexa_test::TempDir home;
  const QString dir = QString::fromStdString(home.path().native());
  const HostRun session = runHost(home.path(), {"--connect-ids", "123"});
  ASSERT_EQ(session.exitCode, 0) << session.err.toStdString();
  // The core's own file for the peer, beside the configuration files.
  EXPECT_TRUE(std::filesystem::exists(home.path() /
                                      "Library/Preferences/com.quendal.Qexa-Remote-Support/stand_in_peers/123.json"));
  const HostRun next = runHost(home.path(), {"--peer-tab-shots", "0", "--screenshot-dir", dir});
  ASSERT_EQ(next.exitCode, 0) << next.err.toStdString();
  EXPECT_TRUE(next.err.contains("tab 0: 1 cards")) << next.err.toStdString();
}

}  // namespace

// The shell's pure rules: launch arguments to window kinds, links to launch
// options and sessions, the stored window frame and the restore checks.
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <qcoro/qcorotask.h>

#include "base/scheduler.h"
#include "common/links.h"
#include "common/periodic.h"
#include "common/window_position.h"
#include "desktop/widgets/install_directory_confirmation.h"
#include "main.h"

namespace {

// The words "multi_window" and "--cm" at the front outrank a later "--install", while "--hide"
// with "--install" still plans the install window. For session windows the third argument is JSON
// whose "type" number picks the window type. An empty payload or an unlisted number such as 9
// gives Unknown, and type 0 gives Main; none of these three has a session to start, so their kind
// text is empty.
TEST(LaunchArguments, DecideTheWindowKind) {
  // For rows that are not session windows, type is a filler that the loop does not compare.
  struct Case {
    QStringList args;
    ui::LaunchKind kind;
    ui::WindowType type;
    QString kindText;  // empty: the window starts nothing
  } cases[] = {
      {{}, ui::LaunchKind::Main, ui::WindowType::Unknown, ""},
      {{"--connect", "123"}, ui::LaunchKind::Main, ui::WindowType::Unknown, ""},
      {{"multi_window", "3", ""}, ui::LaunchKind::SessionWindow, ui::WindowType::Unknown, ""},
      {{"multi_window", "2", R"({"type":0})"}, ui::LaunchKind::SessionWindow, ui::WindowType::Main, ""},
      {{"multi_window", "2", R"({"type":9})"}, ui::LaunchKind::SessionWindow, ui::WindowType::Unknown, ""},
      {{"multi_window", "1", R"({"type":1,"id":"9"})"}, ui::LaunchKind::SessionWindow, ui::WindowType::RemoteDesktop, "remote"},
      {{"multi_window", "1", R"({"type":2})"}, ui::LaunchKind::SessionWindow, ui::WindowType::FileTransfer, "file transfer"},
      {{"multi_window", "1", R"({"type":3})"}, ui::LaunchKind::SessionWindow, ui::WindowType::ViewCamera, "view camera"},
      {{"multi_window", "1", R"({"type":4})"}, ui::LaunchKind::SessionWindow, ui::WindowType::PortForward, "port forward"},
      {{"multi_window", "1", R"({"type":5})"}, ui::LaunchKind::SessionWindow, ui::WindowType::Terminal, "terminal"},
      {{"multi_window", "1", R"({"type":1})", "--install"}, ui::LaunchKind::SessionWindow, ui::WindowType::RemoteDesktop, "remote"},
      {{"--cm", "--install"}, ui::LaunchKind::ConnectionManager, ui::WindowType::Unknown, ""},
      {{"--hide", "--install"}, ui::LaunchKind::Install, ui::WindowType::Unknown, ""},
  };
  for (const auto& c : cases) {
    const auto plan = ui::planLaunch(c.args);
    const auto what = c.args.join(' ').toStdString();
    EXPECT_EQ(plan.kind, c.kind) << what;
    EXPECT_EQ(plan.sessionKindText, c.kindText) << what;
    // The check on the kind also guards args[1], since the first row has no arguments to index.
    if (c.kind == ui::LaunchKind::SessionWindow) {
      EXPECT_EQ(plan.windowType, c.type) << what;
      EXPECT_EQ(plan.startMap.value("windowId").toLongLong(), c.args[1].toLongLong()) << what;
    }
    // A desktop type is expected for the main window, the connection manager and the session
    // windows that start a session. The install window and session windows with an empty kind
    // text, such as type 9, must have none.
    EXPECT_EQ(plan.desktopType.has_value(), c.kind != ui::LaunchKind::Install && !(c.kind == ui::LaunchKind::SessionWindow && c.kindText.isEmpty())) << what;
  }
}

// A password can arrive in three forms: as the word after "--password", as a JSON field of a
// session window's payload, or as a query parameter of a link. Just the value is replaced, so the
// spelling "Password", the "#x" fragment and the neighbouring parameters must come out unchanged.
// A "--password" that ends the list has no value after it, and the list keeps its length.
TEST(LaunchArguments, PasswordsAreLeftOutOfTheLog) {
  struct Case {
    QStringList args, logged;
  } cases[] = {
      {{"--connect", "123", "--password", "s3cret"}, {"--connect", "123", "--password", "***"}},
      {{"--connect", "123", "--password"}, {"--connect", "123", "--password"}},
      {{"multi_window", "1", R"({"type":1,"id":"9","password":"s3cret"})"},
       {"multi_window", "1", R"({"type":1,"id":"9","password":"***"})"}},
      {{"qexa://connect/123?password=s3cret&relay"}, {"qexa://connect/123?password=***&relay"}},
      // The link is logged as written: a numeric peer ID is no IPv4 address.
      {{"qexa://222?Password=s3cret#x"}, {"qexa://222?Password=***#x"}},
      {{"qexa://222/r?relay"}, {"qexa://222/r?relay"}},
      // A password never given is no secret: nothing is replaced.
      {{"--connect", "123", "--password", ""}, {"--connect", "123", "--password", ""}},
      {{"multi_window", "1", R"({"type":1,"id":"9","password":null})"},
       {"multi_window", "1", R"({"type":1,"id":"9","password":null})"}},
      {{"multi_window", "1", R"({"type":1,"id":"9","password":""})"},
       {"multi_window", "1", R"({"type":1,"id":"9","password":""})"}},
      {{"qexa://connect/123?password=&relay"}, {"qexa://connect/123?password=&relay"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ui::redactLaunchArgs(c.args), c.logged);
    // This check does not depend on the expected list, so a row whose expected text still held the
    // password by mistake would fail here.
    EXPECT_FALSE(ui::redactLaunchArgs(c.args).join(' ').contains("s3cret"));
  }
}

// A parameter can count by being present: "relay=0" still gives "--relay". With
// "request-approval=true" the password is dropped from the options, because approval takes its
// place. The "Key" parameter is not an option of its own but travels inside the peer text, with
// its name in lower case: "123456?key=abc".
TEST(Links, BecomeLaunchOptions) {
  struct Case {
    const char* link;
    // No value means that the link is not recognised. An empty list is a different answer, given
    // for a link with the scheme and nothing to open, so the two must not be merged.
    std::optional<QStringList> options;
  } cases[] = {
      {"qexa://connection/new/123456", QStringList{"--connect", "123456"}},
      {"qexa://123456/r", QStringList{"--connect", "123456/r"}},
      {"qexa://123456/r?relay=0", QStringList{"--connect", "123456/r", "--relay"}},
      {"qexa://123456", QStringList{"--connect", "123456"}},
      {"qexa://123456/other", std::nullopt},
      {"qexa://file-transfer/123?password=pw&request-approval=true",
       QStringList{"--file-transfer", "123", "--request-approval"}},
      {"qexa://connect/123?password=pw&switch_uuid=u1",
       QStringList{"--connect", "123", "--password", "pw", "--switch_uuid", "u1"}},
      {"qexa://123456?Key=abc", QStringList{"--connect", "123456?key=abc"}},
      {"qexa://terminal-admin/77", QStringList{"--terminal-admin", "77"}},
      {"qexa://rdp/", std::nullopt},
      {"qexa://ab/x", std::nullopt},
      {"qexa://config/x", std::nullopt},
      {"qexa:///", QStringList{}},
      {"qexa://", QStringList{}},
  };
  for (const auto& c : cases) EXPECT_EQ(ui::urlLinkToCmdArgs(c.link), c.options) << c.link;
}

// Here the options made from links, or typed at launch, become one session. If two options name a
// session the later one wins: "--connect 1 --terminal 2 x" is a terminal to peer 2, and the stray
// "x" is passed over. An option naming a session needs a peer after it, so a lone "--connect"
// gives nothing, as do a password and a relay flag without a session. A "--password" without its
// value leaves the password empty but keeps the session.
TEST(Links, OptionsNameTheSession) {
  using ui::LinkSession;
  struct Case {
    QStringList options;
    // When this is false the remaining columns are fillers, as there is no session to compare them
    // with.
    bool taken;
    LinkSession kind;
    QString peer, password, loginMethod;
    // Without "--relay" the expected value is unset, not false, so callers can tell "not asked
    // for" from a decision.
    std::optional<bool> relay;
  } cases[] = {
      {{"--connect", "123", "--password", "pw"}, true, LinkSession::RemoteDesktop, "123", "pw", "", std::nullopt},
      {{"--connect", "123", "--password"}, true, LinkSession::RemoteDesktop, "123", "", "", std::nullopt},
      {{"--connect"}, false, LinkSession::RemoteDesktop, "", "", "", std::nullopt},
      {{"--file-transfer", "9", "--password", "pw", "--request-approval"}, true, LinkSession::FileTransfer, "9", "",
       "request-approval", std::nullopt},
      {{"--rdp", "9", "--relay"}, true, LinkSession::Rdp, "9", "", "", true},
      {{"--connect", "1", "--terminal", "2", "x"}, true, LinkSession::Terminal, "2", "", "", std::nullopt},
      {{"--password", "pw", "--relay"}, false, LinkSession::RemoteDesktop, "", "", "", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto r = ui::parseLinkOptions(c.options);
    const auto what = c.options.join(' ').toStdString();
    ASSERT_EQ(r.has_value(), c.taken) << what;
    // An empty optional must not be read, and a row that rightly gives no session has passed at
    // this point.
    if (!r) continue;
    EXPECT_EQ(r->kind, c.kind) << what;
    EXPECT_EQ(r->peerId, c.peer) << what;
    EXPECT_EQ(r->password, c.password) << what;
    EXPECT_EQ(r->loginMethod, c.loginMethod) << what;
    EXPECT_EQ(r->forceRelay, c.relay) << what;
  }
  // Administrator rights are a flag beside the session kind, and the table has no column for it.
  EXPECT_TRUE(ui::parseLinkOptions({"--terminal-admin", "5"})->terminalAdmin);
}

// The exact text matters because frames are read back from storage: sizes are written as doubles
// ("1280.0"), a missing offset as null, and the fields in a fixed order. Loading that text must
// give an equal value, with the missing offset still missing.
TEST(WindowFrames, StoredFormRoundTripsAndBadTextsGiveNone) {
  ui::LastWindowPosition p{1280, 720, 10, std::nullopt, true, false};
  EXPECT_EQ(p.toString(),
            R"({"width":1280.0,"height":720.0,"offsetWidth":10.0,"offsetHeight":null,"isMaximized":true,"isFullscreen":false})");
  EXPECT_EQ(ui::LastWindowPosition::loadFromString(p.toString()), p);
  std::vector<QString> logs;
  // The four texts fail in different ways: no JSON at all, fields left out, a flag of the wrong
  // type, and a list in place of an object. Each must give no frame and exactly one log line,
  // which makes four lines in the end.
  for (const char* bad : {"nope", R"({"width":1280})", R"({"isMaximized":"yes"})", "[]"}) {
    EXPECT_FALSE(ui::LastWindowPosition::loadFromString(bad, [&](const QString& l) { logs.push_back(l); })) << bad;
  }
  EXPECT_EQ(logs.size(), 4u);
  // The second bad text is logged as it was stored, with its inner quotes not escaped.
  EXPECT_TRUE(logs[1].startsWith(R"(Failed to load LastWindowPosition "{"width":1280}" )"));
  // An empty text gives no frame either, and the call shows that the log callback may be left out.
  EXPECT_FALSE(ui::LastWindowPosition::loadFromString(""));
  // The two flags put "incoming_" or "outgoing_" between "wm_" and the type's name, so such
  // windows keep their frames under keys of their own.
  EXPECT_EQ(ui::windowFrameKey(ui::WindowType::Main, false, false), "wm_Main");
  EXPECT_EQ(ui::windowFrameKey(ui::WindowType::Main, true, false), "wm_incoming_Main");
  EXPECT_EQ(ui::windowFrameKey(ui::WindowType::RemoteDesktop, false, true), "wm_outgoing_RemoteDesktop");
}

// Size and offset are judged apart: a refused offset leaves the size in force, and a bad size
// leaves the offset. In the first row a width of 0 and a height of 8000 give 1280 by 720, still at
// 100, 100. For a remote desktop window the numbers 2 and 1 add 90 to both offsets, 100 becoming
// 190; for a peer's own frame 30 of that remains, giving 130. On the 1920 wide screen an offset of
// 1911 leaves 9 pixels showing and is refused, while 1910 leaves 10 and is kept.
TEST(WindowFrames, RestoreChecksSizeOffsetsAndScreens) {
  using ui::WindowType;
  const std::vector<QRectF> screen{QRectF(0, 0, 1920, 1080)};
  struct Case {
    const char* what;
    ui::LastWindowPosition pos;
    ui::RestoreRequest request;
    double width, height;
    // No value means that the plan gives no position, as when one of the two stored offsets is
    // missing.
    std::optional<QPointF> offset;
  } cases[] = {
      {"bad sizes fall back", {0, 8000, 100, 100, false, false}, {WindowType::Main, {}, {}, false, screen}, 1280, 720,
       QPointF(100, 100)},
      {"window and display offsets", {800, 600, 100, 100, false, false},
       {WindowType::RemoteDesktop, 2, 1, false, screen}, 800, 600, QPointF(190, 190)},
      {"a peer's own frame only moves by display", {800, 600, 100, 100, false, false},
       {WindowType::RemoteDesktop, 2, 1, true, screen}, 800, 600, QPointF(130, 130)},
      {"other kinds are not offset", {800, 600, 100, 100, false, false},
       {WindowType::FileTransfer, 2, 1, false, screen}, 800, 600, QPointF(100, 100)},
      {"9 pixels on screen is too few", {800, 600, 1911, 100, false, false}, {WindowType::Main, {}, {}, false, screen},
       800, 600, std::nullopt},
      {"10 pixels on screen is enough", {800, 600, 1910, 100, false, false}, {WindowType::Main, {}, {}, false, screen},
       800, 600, QPointF(1910, 100)},
      {"no screens: inside the bounds", {800, 600, 3000, 3000, false, false}, {WindowType::Main, {}, {}, false, {}},
       800, 600, QPointF(3000, 3000)},
      {"no screens: above the top", {800, 600, 10, -1, false, false}, {WindowType::Main, {}, {}, false, {}}, 800, 600,
       std::nullopt},
      {"one offset missing", {800, 600, 10, std::nullopt, false, false}, {WindowType::Main, {}, {}, false, screen},
       800, 600, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto plan = ui::planRestore(c.pos, c.request);
    // The expected figures are whole numbers, which a double holds exactly, so plain equality is
    // enough here.
    EXPECT_EQ(plan.width, c.width) << c.what;
    EXPECT_EQ(plan.height, c.height) << c.what;
    EXPECT_EQ(plan.offset, c.offset) << c.what;
  }
}

// A restored frame kept on a smaller screen by its 10 pixels shows its
// whole title bar there: no wider (or taller) than the screen it overlaps
// most, moved as far as the bar needs; a frame that shows it is kept.
TEST(WindowFrames, ARestoredFrameKeepsItsTitleBarOnTheScreen) {
  // The screens lie side by side and differ in height: the first spans x from 0 to 1280, the
  // second from 1280 to 3200.
  const std::vector<QRectF> screens{QRectF(0, 0, 1280, 800), QRectF(1280, 0, 1920, 1080)};
  // The frame from x 1000 to 1800 has 280 pixels on the first screen and 520 on the second, so it
  // moves to 1280. The one at 3000 would end at 3800, past 3200, and moves back to 2400. The 1600
  // by 900 frame shrinks to 1280 by 800 but stays at y 50: its lower edge may leave the screen,
  // its bar may not. With a bar 29 high, a top at 790 would end the bar at 819, so the top becomes
  // 771.
  struct Case {
    const char* what;
    QRectF frame;
    std::optional<QRectF> expect;
  } cases[] = {
      {"inside: kept", QRectF(100, 100, 800, 600), QRectF(100, 100, 800, 600)},
      {"below the bottom: kept while its bar shows", QRectF(100, 400, 800, 600), QRectF(100, 400, 800, 600)},
      {"off the right: moved left", QRectF(3000, 100, 800, 600), QRectF(1280 + 1920 - 800, 100, 800, 600)},
      {"across two screens: onto the one it overlaps most", QRectF(1000, 100, 800, 600), QRectF(1280, 100, 800, 600)},
      {"wider than the screen: shrunk", QRectF(-500, 50, 1600, 900), QRectF(0, 50, 1280, 800)},
      {"its bar below the bottom: moved up", QRectF(100, 790, 800, 600), QRectF(100, 800 - 29, 800, 600)},
      {"above the top: moved down", QRectF(2000, -300, 800, 600), QRectF(2000, 0, 800, 600)},
  };
  for (const auto& c : cases) {
    ui::RestorePlan plan;
    plan.offset = c.frame.topLeft();
    plan.width = c.frame.width();
    plan.height = c.frame.height();
    const auto out = ui::keepTitleBarOnScreen(plan, screens, 29);
    // The offset is read on the next line, so the test has to stop if it is missing.
    ASSERT_TRUE(out.offset) << c.what;
    EXPECT_EQ(QRectF(*out.offset, QSizeF(out.width, out.height)), *c.expect) << c.what;
  }
  ui::RestorePlan centred;  // no offset: centred by the window system
  // With no offset going in, none may come out, or the window would be pinned to a place instead
  // of being centred.
  EXPECT_FALSE(ui::keepTitleBarOnScreen(centred, screens, 29).offset);
}

// The answer depends on two things: whether the directory has an entry, and whether it is the
// directory of the current install. Being installed is not enough by itself: the last row has an
// install in "empty" and still warns about "full".
TEST(InstallDirectory, WarnsAboutAFullDirectoryUnlessItIsTheCurrentInstall) {
  QTemporaryDir root;
  QDir(root.path()).mkpath("empty");
  QDir(root.path()).mkpath("full");
  QDir(root.path()).mkpath("link-only");
  QFile file(root.filePath("full/app"));
  // Opening for writing creates the file, which makes "full" a directory with an entry.
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  ASSERT_TRUE(QFile::link(root.filePath("nowhere"), root.filePath("link-only/dangling")));
  struct Case {
    const char* dir;
    bool installed;
    const char* installPath;
    bool warn;
  } cases[] = {
      {"empty", false, "", false},
      {"missing", false, "", false},
      {"full", false, "", true},
      {"link-only", false, "", true},  // a dangling link is an entry too
      {"full", true, "full/", false},  // the current install, however it is spelled
      {"full", true, "empty", true},
  };
  for (const auto& c : cases) {
    // An empty install path is passed as a null string; joined to the root it would name the root
    // directory instead.
    const auto result = ui::needsDirectoryWarning(root.filePath(c.dir), c.installed,
                                                  *c.installPath ? root.filePath(c.installPath) : QString());
    // A directory that could not be inspected gives no value, which is kept apart from "no warning
    // needed", so this is checked before the value is read.
    ASSERT_TRUE(result.has_value()) << c.dir;
    EXPECT_EQ(*result, c.warn) << c.dir << " " << c.installPath;
  }
}

// An empty directory or the current install is accepted without a dialog, and a full one is
// accepted if the person presses Continue. If the page is gone by the time the warning would show,
// the answer is no and no dialog appears. For "full/app/sub" the inspection itself fails, because
// "app" is a file, and the answer is no whatever is pressed.
TEST(InstallDirectory, ConfirmationAsksOnlyForAFullDirectoryAndReportsErrors) {
  QTemporaryDir root;
  QDir(root.path()).mkpath("empty");
  QDir(root.path()).mkpath("full");
  QFile file(root.filePath("full/app"));
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  struct Case {
    const char* dir;
    const char* installPath;
    bool mounted;
    bool pressContinue;
    const char* dialog;  // title of the dialog shown, "" for none
    bool answer;
  } cases[] = {
      {"empty", "", true, false, "", true},
      {"full", "", true, true, "Warning", true},
      {"full", "", true, false, "Warning", false},
      {"full", "", false, true, "", false},  // the page went away meanwhile
      {"full", "full", true, false, "", true},  // the current install
      {"full/app/sub", "", true, true, "Error", false},  // a file in the path: an error, OK only
  };
  for (const auto& c : cases) {
    QString title, text;
    std::vector<ui::InstallDirectoryContext::Button> buttons;
    QStringList logs;
    ui::InstallDirectoryContext ctx;
    ctx.installed = *c.installPath != 0;
    ctx.installPath = *c.installPath ? root.filePath(c.installPath) : QString();
    // The brackets mark text that went through translation, so a title compared with "<Warning>"
    // fails if the raw key was used.
    ctx.translate = [](const QString& k) { return "<" + k + ">"; };
    ctx.mounted = [&] { return c.mounted; };
    ctx.log = [&](const QString& l) { logs << l; };
    // This lambda is a coroutine whose captures live in ctx, so ctx must outlive the task; waitFor
    // below runs the task to its end first.
    ctx.showDialog = [&](QString t, QString body, std::vector<ui::InstallDirectoryContext::Button> b) -> QCoro::Task<bool> {
      title = t, text = body, buttons = b;
      // The press is made by label. The error dialog has just an "OK" button, which matches
      // neither label, so the loop falls through to false.
      for (const auto& button : b)
        if (button.label == (c.pressContinue ? "Continue" : "Cancel")) co_return button.answer;
      co_return false;
    };
    const QString path = root.filePath(c.dir);
    EXPECT_EQ(QCoro::waitFor(ui::confirmInstallDirectory(ctx, path)), c.answer) << c.dir;
    EXPECT_EQ(title, *c.dialog ? QString("<%1>").arg(c.dialog) : QString()) << c.dir;
    if (QString(c.dialog) == "Warning") {
      // The path follows the translated tip untranslated, on a line of its own.
      EXPECT_EQ(text, "<install-directory-not-empty-tip>\n" + path);
      ASSERT_EQ(buttons.size(), 2u);
      // Labels reach showDialog as plain keys, without the brackets, so translating them is left
      // to the dialog. Cancel comes first and is the outlined one.
      EXPECT_TRUE(buttons[0].outlined && buttons[0].label == "Cancel" && !buttons[0].answer);
      EXPECT_TRUE(!buttons[1].outlined && buttons[1].label == "Continue" && buttons[1].answer);
    }
    if (QString(c.dialog) == "Error") {
      ASSERT_EQ(buttons.size(), 1u);
      EXPECT_EQ(buttons[0].label, "OK");
      ASSERT_EQ(logs.size(), 1);
      EXPECT_TRUE(logs[0].startsWith("Failed to inspect installation directory: ")) << logs[0].toStdString();
    }
  }

  // The line under the path field follows each new text.
  ui::InstallDirectoryWarning warning(false, QString(), [](const QString& k) { return "<" + k + ">"; });
  // One widget takes three paths in turn, so the empty directory also checks that an earlier
  // warning is taken away. Unlike the dialog's text, the line holds the tip without the path, and
  // a failed inspection shows up here as an error text.
  warning.setPath(root.filePath("full"));
  EXPECT_FALSE(warning.isHidden());
  EXPECT_EQ(warning.text(), "<install-directory-not-empty-tip>");
  warning.setPath(root.filePath("empty"));
  EXPECT_TRUE(warning.isHidden());
  warning.setPath(root.filePath("full/app/sub"));
  EXPECT_FALSE(warning.isHidden());
  EXPECT_TRUE(warning.text().startsWith("<Error>: ")) << warning.text().toStdString();
}

// The first run is due at time 0 and the others at 1000, 2000 and so on. Left alone for 5 seconds
// that makes 6 runs. Cancelled at 2500 it makes 3, at 0, 1000 and 2000. Cancelled before the clock
// moves it still makes 1, because cancelling does not take back the first run.
TEST(PeriodicImmediate, RunsAtOnceThenEveryPeriodAndCancelStopsOnlyThePeriodicRuns) {
  struct Case {
    bool cancelAtOnce;
    int64_t cancelAfterMs;  // -1: never
    int runsAfter5s;
  } cases[] = {{false, -1, 6}, {true, -1, 1}, {false, 2500, 3}};
  for (const auto& c : cases) {
    // Time here moves by advance alone, so the counts do not depend on the machine's speed.
    ui::VirtualScheduler scheduler;
    // The task counts through a reference, so the counter is declared before the timer and
    // outlives it.
    int runs = 0;
    auto timer = ui::periodicImmediate(scheduler, 1000, [&runs]() -> QCoro::Task<> {
      ++runs;
      co_return;
    });
    EXPECT_EQ(runs, 0);  // not before the zero delay
    if (c.cancelAtOnce) timer.cancel();
    if (c.cancelAfterMs >= 0) {
      scheduler.advance(c.cancelAfterMs);
      timer.cancel();
      EXPECT_FALSE(timer.active());
      // The rest of the 5 seconds is played out after the cancel, so a run that slipped through
      // would be counted.
      scheduler.advance(5000 - c.cancelAfterMs);
    } else {
      // Advancing by 0 runs what is already due, here the first run alone.
      scheduler.advance(0);
      EXPECT_EQ(runs, 1);
      scheduler.advance(5000);
    }
    EXPECT_EQ(runs, c.runsAfter5s) << c.cancelAtOnce << " " << c.cancelAfterMs;
    // A cancelled timer must leave nothing queued in the scheduler, not merely a run that does
    // nothing.
    if (!timer.active()) { EXPECT_EQ(scheduler.pending(), 0u); }
  }
}

}  // namespace

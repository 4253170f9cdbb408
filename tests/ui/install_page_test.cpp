// The install window ("--install") through the stand-in host and core on
// virtual time: the options the core reports and the string the installer
// gets, the printer check, the folder choice, the check of a non-empty
// folder before installing, and the window's close. With
// QEXA_SCREENSHOT_DIR set, the page is written there (install.png).
#include <memory>

#include <QAbstractButton>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QMouseEvent>
#include <QTest>
#include <gtest/gtest.h>

#include "app_engine.h"
#include "base/scheduler.h"
#include "bridge_test_support.h"
#include "common/widgets/dialog.h"
#include "desktop/pages/install_page.h"
#include "host.h"
#include "main.h"
#include "models/model.h"
#include "stand_in_core.h"
#include "support/temp_dir.h"

namespace core = stand_in::core;
using bridge_test::waitUntil;
using namespace ui;

namespace {

// Drives the install window from the options the core reports to the install call it receives. The
// fixture scripts the core's answers first, then start creates the host, swaps in a virtual clock
// and shows the page; tests click its widgets and call settle so that queued answers, Qt events
// and due timers are handled before they look. Results are read from the page's state and from the
// core's journal of calls. The clock moves only when a test advances it, so the printer check's
// time limit passes without waiting.
TEST(InstallOptions, OneItemPerOptionEachWithALeadingBlank) {
  EXPECT_EQ(installOptionsString(true, true, true), " startmenu desktopicon printer");
  EXPECT_EQ(installOptionsString(false, true, false), " desktopicon");
  EXPECT_EQ(installOptionsString(false, false, true), " printer");
  EXPECT_EQ(installOptionsString(false, false, false), "");
}

class InstallWindow : public ::testing::Test {
 protected:
  // The answers must be scripted before start, which brings up the page that uses them. The
  // install path lies in a fresh temporary folder and is not created, so installing there asks
  // nothing unless a test changes the path.
  void SetUp() override {
    core::reset();
    core::scriptSync("main_get_displays", core::str(R"([{"x":0,"y":0,"w":1920,"h":1080}])"));
    core::scriptSync("install_install_path", core::str(dir.path().string() + "/Qexa"));
  }
  // Polling and dialogs are stopped while the engine still exists, and the flush and short wait
  // let what is already queued finish before the host goes. A test that never called start has no
  // host, so that part is skipped.
  void TearDown() override {
    if (host) {
      FFI::global(engine())->serverModel->stopPoll();
      FFI::global(engine())->dialogManager().dismissAll();
      core::flush();
      QTest::qWait(20);
    }
    host.reset();
    core::reset();
  }
  // Takes the raw text the core reports as install options. It must run before engine, window,
  // body or child is used, since these all reach through host.
  void start(const std::string& options) {
    core::scriptSync("install_install_options", core::str(options));
    host = std::make_unique<stand_in::Host>(stand_in::AppLibrary{&qexa_app_create_engine, &qexa_app_destroy_engine});
    host->createMain({"--install"});
    auto owned = std::make_unique<VirtualScheduler>();
    // The engine owns the scheduler; clock only borrows it and is valid as long as the engine
    // lives. The swap comes before host->start so that timers set while starting already run on
    // virtual time.
    clock = owned.get();
    engine().setScheduler(std::move(owned));
    ASSERT_TRUE(bridge_test::run(host->start(0)));
    ASSERT_NE(body(), nullptr);
    settle();
  }
  AppEngine& engine() { return *dynamic_cast<AppEngine*>(host->engine(0)); }
  QWidget* window() { return engine().shell().window(); }
  InstallPageBody* body() { return window()->findChild<InstallPageBody*>(); }
  // Looks a widget up by object name and type in the whole window; gives nullptr when there is
  // none, which callers must check where absence is possible.
  template <class T = QWidget>
  T* child(const QString& name) {
    return window()->findChild<T*>(name);
  }
  // The name is that of the row; the tick is read from the check box inside it.
  bool ticked(const char* row) { return child(row)->findChild<QCheckBox*>()->isChecked(); }
  void tap(const char* row) { QTest::mouseClick(child(row), Qt::LeftButton); }
  // Answers from the core are delivered first, then Qt handles them, then advance(0) runs timers
  // that are due without moving the time, and the last wait handles what those timers posted.
  void settle() {
    core::flush();
    QTest::qWait(5);
    clock->advance(0);
    QTest::qWait(5);
  }
  std::vector<core::JournalEntry> installs() { return core::journalOf("install_install_me"); }

  qexa_test::TempDir dir;
  std::unique_ptr<stand_in::Host> host;
  VirtualScheduler* clock = nullptr;
};

TEST_F(InstallWindow, ReportedOptionsAreTickedAndInstallingPassesThem) {
  start(R"({"STARTMENUSHORTCUTS":"0","DESKTOPSHORTCUTS":"1","PRINTER":"0"})");
  EXPECT_FALSE(ticked("installStartMenu"));
  EXPECT_TRUE(ticked("installDesktopIcon"));
  EXPECT_FALSE(ticked("installPrinter"));
  EXPECT_EQ(body()->options(), " desktopicon");
  EXPECT_EQ(child<QLineEdit>("installPath")->text().toStdString(), dir.path().string() + "/Qexa");
  const QByteArray shots = qgetenv("QEXA_SCREENSHOT_DIR");
  if (!shots.isEmpty()) {
    QDir().mkpath(QString::fromLocal8Bit(shots));
    window()->grab().save(QDir(QString::fromLocal8Bit(shots)).filePath("install.png"), "PNG");
  }
  // A folder that does not exist yet needs no confirmation.
  child<QAbstractButton>("installAccept")->click();
  settle();
  ASSERT_EQ(installs().size(), 1u);
  EXPECT_EQ(installs()[0].args["options"], " desktopicon");
  EXPECT_EQ(installs()[0].args["path"], dir.path().string() + "/Qexa");
  // Installing: nothing reacts any more, "Cancel" neither.
  EXPECT_FALSE(child<QAbstractButton>("installCancel")->isEnabled());
  EXPECT_FALSE(child<QAbstractButton>("installAccept")->isEnabled());
  EXPECT_TRUE(child("installProgress")->isVisible());
  // The row was ticked by the reported "1"; a tap that still worked would clear it.
  tap("installDesktopIcon");
  EXPECT_TRUE(ticked("installDesktopIcon"));
}

// The three buttons of the foot stand apart, as buttons of a row do (they
// touched), in the order the row gives them.
TEST_F(InstallWindow, TheButtonsOfTheFootStandApart) {
  // Without this answer the third button might not be there to measure.
  core::scriptSync("install_show_run_without_install", core::boolean(false));
  start("");
  window()->show();
  settle();
  QRect before;
  for (const char* name : {"installCancel", "installAccept", "installRunWithout"}) {
    SCOPED_TRACE(name);
    auto* b = child(name);
    ASSERT_NE(b, nullptr);
    ASSERT_TRUE(b->isVisible());
    // Positions are mapped to the window so that the three can be compared even if their parents
    // differ.
    const QRect r(b->mapTo(window(), QPoint(0, 0)), b->size());
    if (!before.isNull()) {
      // QRect::right() is left + width - 1, hence the extra 1: a button at 10 with width 80 ends
      // at 89, and one starting at 98 leaves 98 - 89 - 1 = 8 free pixels. The first button has no
      // predecessor and is skipped through the null rectangle.
      EXPECT_GE(r.left() - before.right() - 1, 8) << "gap to the button before it";
    }
    before = r;
  }
}

TEST_F(InstallWindow, AllClearedGivesTheEmptyString) {
  start("{}");  // missing keys: both shortcuts ticked, no printer
  EXPECT_EQ(body()->options(), " startmenu desktopicon");
  tap("installStartMenu");
  tap("installDesktopIcon");
  EXPECT_EQ(body()->options(), "");
}

TEST_F(InstallWindow, ThePrinterCheckHoldsTheOptionsAndEndsUnchecked) {
  core::scriptAsync("main_get_common", {});  // the check never answers
  start(R"({"PRINTER":"1"})");
  EXPECT_TRUE(body()->showProgress.get());
  EXPECT_FALSE(body()->buttonsEnabled.get());
  tap("installStartMenu");
  EXPECT_TRUE(ticked("installStartMenu"));  // inert while checking
  // Capturing starts before the clock moves, because the failure is logged as the time limit
  // passes.
  testing::internal::CaptureStderr();
  // Reaches the check's limit at once; settle then lets the page take in the timeout, which clears
  // the printer option and frees the buttons.
  clock->advance(InstallPageBody::kPrinterCheckMs);
  settle();
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_FALSE(ticked("installPrinter"));
  EXPECT_TRUE(body()->buttonsEnabled.get());
  EXPECT_FALSE(body()->showProgress.get());
  EXPECT_NE(log.find("Failed to check printer installation status: "), std::string::npos) << log;
}

TEST_F(InstallWindow, AnUninstalledPrinterIsUncheckedOnceTheCheckAnswers) {
  start(R"({"PRINTER":"1"})");  // the stand-in answers "false"
  EXPECT_FALSE(ticked("installPrinter"));
  EXPECT_TRUE(body()->buttonsEnabled.get());
  const auto asked = core::journalOf("main_get_common");
  ASSERT_FALSE(asked.empty());
  EXPECT_EQ(asked[0].args["key"], "is-printer-installed");
}

TEST_F(InstallWindow, AChosenFolderGetsTheApplicationName) {
  core::scriptSync("main_get_app_name_sync", core::str("Qexa Remote Support"));
  start("{}");
  body()->setPath("/somewhere/else/Other");
  // The chosen folder replaces the whole earlier path, and the application name is added as its
  // last part.
  body()->folderChosen("/Applications");
  EXPECT_EQ(body()->path(), "/Applications/Qexa Remote Support");
}

TEST_F(InstallWindow, ANonEmptyFolderIsConfirmedFirst) {
  start("{}");
  // Opening for writing creates the file, and the temporary QFile closes it at the end of the
  // statement; one empty file is enough to make the folder non-empty.
  QFile(QString::fromStdString((dir.path() / "old.txt").string())).open(QIODevice::WriteOnly);
  body()->setPath(QString::fromStdString(dir.path().string()));
  child<QAbstractButton>("installAccept")->click();
  settle();
  auto* cancel = child<QAbstractButton>("installDialogCancel");
  ASSERT_NE(cancel, nullptr);
  // The buttons stay off while the question is open, so a second install cannot be started behind
  // it; cancelling turns them on again.
  EXPECT_FALSE(body()->buttonsEnabled.get());
  cancel->click();
  settle();
  EXPECT_TRUE(installs().empty());
  EXPECT_TRUE(body()->buttonsEnabled.get());
  // Continue installs there.
  child<QAbstractButton>("installAccept")->click();
  settle();
  auto* go = child<QAbstractButton>("installDialogContinue");
  ASSERT_NE(go, nullptr);
  go->click();
  settle();
  ASSERT_EQ(installs().size(), 1u);
  // A path set directly is passed on as it is, without the application name that folderChosen
  // adds.
  EXPECT_EQ(installs()[0].args["path"], dir.path().string());
}

TEST_F(InstallWindow, ClosingTheWindowClosesTheContainerFirst) {
  start("{}");
  ASSERT_TRUE(window()->isVisible());
  child<QAbstractButton>("installCancel")->click();  // through the window's close
  settle();
  EXPECT_TRUE(FFI::global(engine())->closed);
  EXPECT_FALSE(window()->isVisible());
}

}  // namespace

namespace {

// The window keeps the platform's frame with its close and minimise
// buttons, and its close still works while installing (Cancel is off then).
TEST_F(InstallWindow, WhileInstallingTheWindowsOwnCloseLeavesIt) {
  start(" desktopicon");
  const Qt::WindowFlags flags = window()->windowFlags();
  EXPECT_FALSE(flags.testFlag(Qt::FramelessWindowHint));
  EXPECT_TRUE(flags.testFlag(Qt::WindowCloseButtonHint));
  EXPECT_TRUE(flags.testFlag(Qt::WindowMinimizeButtonHint));
  child<QAbstractButton>("installAccept")->click();
  settle();
  ASSERT_EQ(installs().size(), 1u);
  ASSERT_FALSE(child<QAbstractButton>("installCancel")->isEnabled());
  // Cancel is off by now, so this goes through the window's own close, which must still close the
  // container and hide the window.
  window()->close();
  settle();
  EXPECT_TRUE(FFI::global(engine())->closed);
  EXPECT_FALSE(window()->isVisible());
}

}  // namespace

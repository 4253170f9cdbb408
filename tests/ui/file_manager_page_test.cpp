// The file-transfer window through the stand-in host: both panes show
// their side, files dropped on the remote pane arrive there byte-equal
// (a dropped folder goes as one item, without the folder flag), a drop on
// the local pane does nothing, and a screenshot of both panes with jobs.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "bridge_test_support.h"
#include "common/theme.h"
#include "desktop/pages/file_manager_page.h"
#include "desktop/pages/session_tab_page.h"
#include "engine.h"
#include "files.h"
#include "host.h"
#include "main.h"
#include "models/model.h"
#include "sessions.h"
#include "stand_in_core.h"

namespace core = stand_in::core;
using bridge_test::waitUntil;

namespace {

void writeFile(const QString& path, const QByteArray& bytes) {
  QDir().mkpath(QFileInfo(path).path());
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(bytes);
}
QByteArray readFile(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

class FileWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    core::reset();
    core::setStoredOption(core::Store::Local, "theme", theme());
    core::scriptSync("main_get_displays", core::str(R"([{"x":0,"y":0,"w":1920,"h":1080}])"));
    ASSERT_TRUE(tmp.isValid());
    local = tmp.path() + "/local";
    remote = tmp.path() + "/remote";
    QDir().mkpath(local);
    QDir().mkpath(remote);
    core::setFileRoots("/", remote.toStdString());
    host.createMain({});
    ASSERT_TRUE(bridge_test::run(host.start(0)));
    window = host.createWindow(R"({"type":2,"id":"5"})");
    ASSERT_TRUE(waitUntil([&] { return page() && page()->ffi() && page()->ffi()->started(); }));
  }
  void TearDown() override {
    if (HasFailure())
      for (const auto& j : core::journal())
        if (j.call.rfind("session_", 0) == 0) std::fprintf(stderr, "call: %s %s\n", j.call.c_str(), j.args.dump().c_str());
    core::waitForFileWork();
    core::flush();
    QTest::qWait(50);
    core::reset();
  }
  virtual const char* theme() const { return "light"; }
  void showBothPanesWithRunningJobs();
  ui::FileManagerPage* page() {
    auto* e = dynamic_cast<ui::Engine*>(host.engine(window));
    auto* w = e && e->started() ? e->shell().sessionWindow() : nullptr;
    return w ? qobject_cast<ui::FileManagerPage*>(w->pageAt(0)) : nullptr;
  }

  QTemporaryDir tmp;
  QString local, remote;
  int64_t window = -1;
  stand_in::Host host{stand_in::AppLibrary{&qexa_app_create_engine, &qexa_app_destroy_engine}};
};

TEST_F(FileWindow, DroppedFilesArriveInTheRemoteFolder) {
  auto& there = page()->remoteView()->controller();
  auto& here = page()->localView()->controller();
  // The peer's home is the remote folder, learned from the answer for the empty path.
  ASSERT_TRUE(waitUntil([&] { return there.directory().path == remote; }));
  EXPECT_EQ(there.homePath(), remote);
  ASSERT_TRUE(waitUntil([&] { return !here.directory().path.isEmpty(); }));

  QByteArray bytes(200000, '\0');
  for (int i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 + 3);
  writeFile(local + "/drop/a.bin", bytes);
  writeFile(local + "/drop/folder/inner/b.txt", "b");

  page()->handleDragDone({local + "/drop/a.bin"}, true);  // onto the local pane: nothing
  QTest::qWait(50);
  EXPECT_TRUE(page()->ffi()->fileModel->jobController.jobs().empty());

  page()->handleDragDone({local + "/drop/a.bin", local + "/drop/folder"}, false);
  const auto& jobs = page()->ffi()->fileModel->jobController.jobs();
  ASSERT_EQ(jobs.size(), 2u);
  EXPECT_EQ(jobs[1].totalSize, 0);  // a folder's entry carries no length
  ASSERT_TRUE(waitUntil([&] {
    return readFile(remote + "/a.bin") == bytes && readFile(remote + "/folder/inner/b.txt") == "b";
  }));
  ASSERT_TRUE(waitUntil([&] {
    return std::all_of(jobs.begin(), jobs.end(), [](const ui::JobProgress& j) { return j.state == ui::JobState::done; });
  }));
  // The pane shows what arrived after the job's end.
  ASSERT_TRUE(waitUntil([&] {
    const auto& e = there.directory().entries;
    return std::any_of(e.begin(), e.end(), [](const ui::Entry& x) { return x.name == "a.bin"; });
  }));
}

class DarkFileWindow : public FileWindow {
 protected:
  const char* theme() const override { return "dark"; }
};

TEST_F(FileWindow, BothPanesWithRunningJobs) { showBothPanesWithRunningJobs(); }

// A file name holding a line break is drawn on its own row, one line high:
// the ink of its name cell is one band, not two lines spilling out.
TEST_F(FileWindow, ANameWithALineBreakStaysOnItsRow) {
  auto& here = page()->localView()->controller();
  writeFile(local + "/first\nsecond.txt", "x");
  {
    auto opened = here.openDirectory(local);
    ASSERT_TRUE(waitUntil([&] { return opened.isReady() && here.directory().entries.size() == 1; }));
  }
  page()->window()->resize(1300, 700);
  QTest::qWait(50);
  QWidget* rows = page()->localView()->list()->viewport();
  const QImage drawn = rows->grab().toImage();
  const QColor card = ui::themePalette(false).color(QPalette::AlternateBase);
  // Rows of pixels with ink in the name cell's text part (past the icon).
  std::vector<bool> inked;
  for (int y = 0; y < 2 * ui::kFileRowHeight && y < drawn.height(); ++y) {
    bool any = false;
    for (int x = 40; x < 160 && x < drawn.width(); ++x) {
      const QColor c = drawn.pixelColor(x, y);
      if (std::abs(c.lightness() - card.lightness()) > 80) any = true;
    }
    inked.push_back(any);
  }
  int bands = 0;
  for (size_t y = 0; y < inked.size(); ++y)
    if (inked[y] && (y == 0 || !inked[y - 1])) ++bands;
  EXPECT_EQ(bands, 1);
  for (size_t y = ui::kFileRowHeight; y < inked.size(); ++y) EXPECT_FALSE(inked[y]) << y;
}
TEST_F(DarkFileWindow, BothPanesWithRunningJobs) { showBothPanesWithRunningJobs(); }

void FileWindow::showBothPanesWithRunningJobs() {
  auto& there = page()->remoteView()->controller();
  ASSERT_TRUE(waitUntil([&] { return there.directory().path == remote; }));
  writeFile(remote + "/report.pdf", QByteArray(4 << 20, 'r'));
  writeFile(remote + "/notes.txt", "notes");
  QDir().mkpath(remote + "/photos");
  {
    auto refreshed = there.refresh();
    ASSERT_TRUE(waitUntil([&] { return refreshed.isReady(); }));
  }
  auto& here = page()->localView()->controller();
  QDir().mkpath(local + "/Downloads");
  writeFile(local + "/todo.md", "todo");
  {
    auto opened = here.openDirectory(local);
    ASSERT_TRUE(waitUntil([&] { return opened.isReady(); }));
  }
  // A download held at its first chunk: the core asks before overwriting.
  writeFile(local + "/report.pdf", "old");
  core::setTransferChunkSize(1 << 20);
  std::vector<ui::Entry> picked;
  for (const auto& e : there.directory().entries)
    if (e.name == "report.pdf") picked.push_back(e);
  ASSERT_TRUE(waitUntil([&] {
    picked.clear();
    for (const auto& e : there.directory().entries)
      if (e.name == "report.pdf") picked.push_back(e);
    return picked.size() == 1;
  }));
  auto& jobs = page()->ffi()->fileModel->jobController;
  jobs.addDeleteFileJob(ui::Entry{.entryType = 4, .name = "old.log", .path = local + "/old.log", .size = 10}, false);
  bridge_test::run(there.sendFiles(picked, false, here.directoryData()));
  jobs.tryUpdateJobProgress({{"id", std::to_string(jobs.jobs().back().id)}, {"file_num", "0"}, {"speed", "1048576"},
                             {"finished_size", "2097152"}});
  page()->window()->resize(1300, 700);
  QTest::qWait(600);  // the breadcrumbs have glided to their ends
  const QString dir = QStringLiteral(FILE_SCREENSHOT_DIR);
  QDir().mkpath(dir);
  EXPECT_TRUE(page()->window()->grab().save(dir + "/file-transfer-" + theme() + ".png"));
  // The panes take the window's theme: the list's empty part is the theme's background.
  QWidget* rows = page()->localView()->list()->viewport();
  const QImage drawn = rows->grab().toImage();
  const QColor expected = ui::themePalette(std::string_view(theme()) == "dark").color(QPalette::Window);
  EXPECT_EQ(drawn.pixelColor(drawn.width() / 2, drawn.height() - 5), expected);
  page()->ffi()->dialogManager().dismissAll();
  // The held download ends here, whether its question was answered or not.
  for (const auto& j : jobs.jobs()) bridge_test::run(jobs.cancelJob(j.id));
}

}  // namespace

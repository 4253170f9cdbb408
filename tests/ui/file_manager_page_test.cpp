// The file-transfer window through the stand-in host: both panes show
// their side, files dropped on the remote pane arrive there byte-equal
// (a dropped folder goes as one item, without the folder flag), a drop on
// the local pane does nothing, and a screenshot of both panes with jobs.
#include <filesystem>
#include <fstream>
#include <string_view>

#include <QApplication>
#include <QDir>
#include <QDropEvent>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QScreen>
#include <QTemporaryDir>
#include <QTextDocument>
#include <QTextLayout>
#include <QToolButton>
#include <QToolTip>
#include <QUrl>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "app_engine.h"
#include "bridge_test_support.h"
#include "common/theme.h"
#include "desktop/pages/file_manager_page.h"
#include "desktop/pages/session_tab_page.h"
#include "desktop/widgets/popup_menu.h"
#include "files.h"
#include "host.h"
#include "live.h"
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

// A file by its name's bytes (Qt's file classes read them as UTF-8).
std::string readBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return in ? std::string(std::istreambuf_iterator<char>(in), {}) : std::string("<missing>");
}

// A folder nothing may be written into while it lives, for root too (the
// immutable flag, where the file system has it).
class ReadOnlyFolder {
 public:
  explicit ReadOnlyFolder(std::string path) : _path(std::move(path)) {
    ::chmod(_path.c_str(), 0555);
    if (::geteuid() != 0) {
      _held = true;
      return;
    }
    _held = setImmutable(true);
  }
  ~ReadOnlyFolder() {
    if (::geteuid() == 0) setImmutable(false);
    ::chmod(_path.c_str(), 0755);
  }
  ReadOnlyFolder(const ReadOnlyFolder&) = delete;
  ReadOnlyFolder& operator=(const ReadOnlyFolder&) = delete;
  bool held() const { return _held; }

 private:
  bool setImmutable(bool on) {
    const int fd = ::open(_path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    int flags = 0;
    bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
    ok = ok && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    ::close(fd);
    return ok;
  }
  std::string _path;
  bool _held = false;
};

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
    if (peerPlatform()) core::setPeerPlatform(peerPlatform());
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
  // The peer's platform, when the session's peer is to name another.
  virtual const char* peerPlatform() const { return nullptr; }
  void showBothPanesWithRunningJobs();
  ui::JobController& jobs() { return page()->ffi()->fileModel->jobController; }
  // Both panes show their folders, read again.
  void openBoth(const QString& here, const QString& there) {
    auto a = page()->localView()->controller().openDirectory(here);
    auto b = page()->remoteView()->controller().openDirectory(there);
    ASSERT_TRUE(waitUntil([&] { return a.isReady() && b.isReady(); }));
  }
  std::vector<ui::Entry> named(const ui::FileController& pane, const QString& name) {
    std::vector<ui::Entry> out;
    for (const auto& e : pane.directory().entries)
      if (e.name == name) out.push_back(e);
    return out;
  }
  // Presses a button of the open question's box.
  void answer(const char* button) {
    auto& dialogs = page()->ffi()->dialogManager();
    QPushButton* b = nullptr;
    ASSERT_TRUE(waitUntil([&] {
      const auto tags = dialogs.tags();
      auto* d = tags.empty() ? nullptr : dialogs.dialogWidget(tags.back());
      return (b = d ? d->findChild<QPushButton*>(button) : nullptr) != nullptr;
    }));
    b->click();
  }
  // Uploads a local file and waits until the core holds it after its first chunk.
  void uploadHeld(const QString& name, bool overwrites) {
    core::setTransferChunkSize(1 << 20);
    core::holdTransfersAfterFirstChunk(true);
    auto picked = named(page()->localView()->controller(), name);
    ASSERT_EQ(picked.size(), 1u);
    bridge_test::run(page()->localView()->controller().sendFiles(picked, true,
                                                                 page()->remoteView()->controller().directoryData()));
    if (overwrites) answer("ok-button");
    ASSERT_TRUE(waitUntil([&] { return !jobs().jobs().empty() && jobs().jobs().back().finishedSize == (1 << 20); }));
  }
  // The folder's entries, hidden ones included (a temporary name would show).
  static QStringList filesIn(const QString& dir) { return QDir(dir).entryList(QDir::Files | QDir::Hidden, QDir::Name); }
  ui::FileManagerPage* page() {
    auto* e = dynamic_cast<ui::AppEngine*>(host.engine(window));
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

// A dropped file whose name is not UTF-8 (as a file manager's drop names
// it: its bytes percent-encoded in the URL) is sent by its bytes and
// arrives under them, whole.
TEST_F(FileWindow, ADroppedFileWhoseNameIsNotUtf8ArrivesUnderItsBytes) {
  auto& there = page()->remoteView()->controller();
  ASSERT_TRUE(waitUntil([&] { return there.directory().path == remote; }));
  const std::string name = "caf\xe9.txt";
  const std::string bytes = "latin-1 named\n";
  std::ofstream(local.toStdString() + "/" + name, std::ios::binary) << bytes;
  writeFile(local + "/plain.txt", "plain");

  QMimeData data;
  const QByteArray folder = QUrl::fromLocalFile(local).toEncoded();
  data.setData("text/uri-list", folder + "/caf%E9.txt\r\n" + folder + "/plain.txt\r\n");
  QWidget* pane = page()->remoteView();
  QDragEnterEvent enter(QPoint(20, 20), Qt::CopyAction, &data, Qt::LeftButton, {});
  QApplication::sendEvent(pane, &enter);
  ASSERT_TRUE(enter.isAccepted());
  QDropEvent drop(QPointF(20, 20), Qt::CopyAction, &data, Qt::LeftButton, {});
  QApplication::sendEvent(pane, &drop);

  const std::string arrived = remote.toStdString() + "/" + name;
  ASSERT_TRUE(waitUntil([&] {
    const auto& all = jobs().jobs();
    return all.size() == 2 && std::all_of(all.begin(), all.end(), [](const ui::JobProgress& j) {
             return j.state == ui::JobState::done || j.state == ui::JobState::error;
           });
  }));
  for (const auto& j : jobs().jobs()) EXPECT_EQ(j.state, ui::JobState::done) << j.err.toStdString();
  EXPECT_EQ(readBytes(arrived), bytes);
  EXPECT_EQ(readFile(remote + "/plain.txt"), "plain");
  EXPECT_FALSE(std::filesystem::exists(remote.toStdString() + "/caf\xef\xbf\xbd.txt"));
}

// A folder sent from the local pane (listed by the core) keeps the bytes
// of every name below it that is not UTF-8, folders' names too.
TEST_F(FileWindow, AnUploadedFolderKeepsTheBytesOfEveryName) {
  auto& there = page()->remoteView()->controller();
  auto& here = page()->localView()->controller();
  ASSERT_TRUE(waitUntil([&] { return there.directory().path == remote; }));
  const std::string from = local.toStdString() + "/tree\xff", to = remote.toStdString() + "/tree\xff";
  std::filesystem::create_directories(from + "/sub\xe9");
  std::ofstream(from + "/caf\xe9.txt", std::ios::binary) << "one";
  std::ofstream(from + "/sub\xe9/na\xefve.txt", std::ios::binary) << "two";
  openBoth(local, remote);
  auto picked = named(here, QString::fromUtf8("tree\uFFFD"));
  ASSERT_EQ(picked.size(), 1u);
  bridge_test::run(here.sendFiles(picked, true, there.directoryData()));
  ASSERT_TRUE(waitUntil([&] { return !jobs().jobs().empty() && jobs().jobs().back().state != ui::JobState::inProgress; }));
  EXPECT_EQ(jobs().jobs().back().state, ui::JobState::done) << jobs().jobs().back().err.toStdString();
  EXPECT_EQ(readBytes(to + "/caf\xe9.txt"), "one");
  EXPECT_EQ(readBytes(to + "/sub\xe9/na\xefve.txt"), "two");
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

// A double click on a folder opens it also when the core answers 0 for the
// double-click time (unknown): the platform's default interval holds then.
TEST_F(FileWindow, ADoubleClickOpensAFolderWhenTheCoreKnowsNoDoubleClickTime) {
  core::scriptSync("get_double_click_time", core::i32(0));
  auto& here = page()->localView()->controller();
  QDir().mkpath(local + "/photos");
  {
    auto opened = here.openDirectory(local);
    ASSERT_TRUE(waitUntil([&] { return opened.isReady() && here.directory().entries.size() == 1; }));
  }
  page()->window()->resize(1300, 700);
  page()->window()->show();
  QTest::qWait(20);
  QWidget* rows = page()->localView()->list()->viewport();
  // Two presses in a row, as the window system delivers a double click
  // (the double-click event itself comes after the second press).
  QTest::mouseClick(rows, Qt::LeftButton, {}, QPoint(60, ui::kFileRowHeight / 2));
  QTest::mouseClick(rows, Qt::LeftButton, {}, QPoint(60, ui::kFileRowHeight / 2));
  ASSERT_TRUE(waitUntil([&] { return here.directory().path == local + "/photos"; })) << here.directory().path.toStdString();
}

// The remote pane names the platform of the session's peer, the one its
// paths follow.
class WindowsPeerFileWindow : public FileWindow {
 protected:
  const char* peerPlatform() const override { return "Windows"; }
  void TearDown() override {
    FileWindow::TearDown();
    core::setPeerPlatform("Linux");
  }
};

TEST_F(WindowsPeerFileWindow, TheRemotePaneNamesThePeersPlatform) {
  auto& there = page()->remoteView()->controller();
  ASSERT_TRUE(waitUntil([&] { return there.options().isWindows; }));
  auto* box = page()->remoteView()->findChild<QLabel*>("platform-box");
  ASSERT_NE(box, nullptr);
  ASSERT_TRUE(waitUntil([&] { return box->text() == "Windows"; })) << box->text().toStdString();
  // The answer the core gives later changes nothing.
  QTest::qWait(50);
  EXPECT_EQ(box->text(), "Windows");
}

// The drive menu of a Windows peer's pane shows "This PC" and each drive
// with its icon, and the Create Folder dialog has its title's icon, as the
// other menus and dialogs of the window have theirs.
TEST_F(WindowsPeerFileWindow, TheDriveMenuAndTheCreateFolderDialogShowTheirIcons) {
  auto* pane = page()->remoteView();
  ASSERT_TRUE(waitUntil([&] { return pane->controller().options().isWindows; }));
  page()->window()->resize(1300, 700);
  page()->window()->show();
  auto opened = pane->openDriveMenu();
  ui::PopupMenu* menu = nullptr;
  ASSERT_TRUE(waitUntil([&] {
    for (auto* f : page()->window()->findChildren<QFrame*>())  // (the menu has no meta object of its own)
      if (auto* m = dynamic_cast<ui::PopupMenu*>(f); m && m->isVisible()) menu = m;
    return menu != nullptr;
  }));
  QStringList shown;
  for (QWidget* row : menu->items()) {
    if (!row->property("menuRow").toBool()) continue;
    QString text;
    for (auto* l : row->findChildren<QLabel*>())
      if (l->objectName() != "menuIcon" && !l->text().isEmpty()) text = l->text();
    shown << text;
    auto* icon = row->findChild<QLabel*>("menuIcon");
    EXPECT_TRUE(icon && !icon->pixmap().isNull()) << text.toStdString();
  }
  EXPECT_EQ(shown, (QStringList{"This PC", "C:"}));
  menu->dismissAll();

  pane->showCreateFolderDialog();
  auto& dialogs = page()->ffi()->dialogManager();
  ASSERT_TRUE(waitUntil([&] { return !dialogs.tags().empty(); }));
  QWidget* dialog = dialogs.dialogWidget(dialogs.tags().back());
  ASSERT_NE(dialog, nullptr);
  auto* title = dialog->findChild<QLabel*>("dialog-title");
  ASSERT_NE(title, nullptr);
  EXPECT_EQ(title->text(), "Create Folder");
  auto* icon = dialog->findChild<QLabel*>("dialog-title-icon");
  EXPECT_TRUE(icon && !icon->pixmap().isNull());
  dialogs.dismissAll();
}

// The peer's folder is its drive "C:": the pane starts there, names the
// drive in its breadcrumb, and a file received from a folder of it arrives.
TEST_F(WindowsPeerFileWindow, ATransferWithTheWindowsPeerTakesItsPaths) {
  writeFile(remote + "/sub/w.txt", "windows bytes");
  QDir().mkpath(local);
  auto& there = page()->remoteView()->controller();
  auto& here = page()->localView()->controller();
  ASSERT_TRUE(waitUntil([&] { return there.directory().path == "C:\\"; })) << there.directory().path.toStdString();
  openBoth(local, "C:\\sub");
  EXPECT_EQ(there.directory().path, "C:\\sub");
  EXPECT_EQ(page()->remoteView()->breadcrumb(), (QStringList{"C:\\", "sub"}));
  auto picked = named(there, "w.txt");
  ASSERT_EQ(picked.size(), 1u);
  EXPECT_EQ(picked[0].path, "C:\\sub\\w.txt");
  bridge_test::run(there.sendFiles(picked, false, here.directoryData()));
  ASSERT_TRUE(waitUntil([&] { return !jobs().jobs().empty() && jobs().jobs().back().state != ui::JobState::inProgress; }));
  EXPECT_EQ(jobs().jobs().back().state, ui::JobState::done) << jobs().jobs().back().err.toStdString();
  EXPECT_EQ(readFile(local + "/w.txt"), "windows bytes");
}

// A transfer that fails inside the peer names the peer's own path in the
// job's error, never the folder behind its drive: a read-only target folder
// and a folder whose name a file holds.
TEST_F(WindowsPeerFileWindow, AFailureInsideTheTransferNamesThePeersPath) {
  writeFile(local + "/up.txt", "up");
  writeFile(local + "/pics/a.txt", "a");
  writeFile(remote + "/taken/pics", "a file, not a folder");
  QDir().mkpath(remote + "/ro");
  ReadOnlyFolder readOnly((remote + "/ro").toStdString());
  auto& there = page()->remoteView()->controller();
  auto& here = page()->localView()->controller();
  ASSERT_TRUE(waitUntil([&] { return there.directory().path == "C:\\"; }));
  struct Case {
    const char* name;  // the local item sent
    const char* into;  // the peer's folder
    const char* named;  // the peer's path the error names
  };
  for (const Case& c : {Case{"up.txt", "C:\\ro", "C:\\ro\\up.txt"}, Case{"pics", "C:\\taken", "C:\\taken\\pics"}}) {
    SCOPED_TRACE(c.name);
    if (std::string_view(c.into) == "C:\\ro" && !readOnly.held()) continue;  // no way to refuse writes here
    openBoth(local, c.into);
    auto picked = named(here, c.name);
    ASSERT_EQ(picked.size(), 1u);
    const size_t before = jobs().jobs().size();
    bridge_test::run(here.sendFiles(picked, true, there.directoryData()));
    ASSERT_TRUE(waitUntil([&] {
      return jobs().jobs().size() > before && jobs().jobs().back().state != ui::JobState::inProgress;
    }));
    const QString err = jobs().jobs().back().err;
    EXPECT_EQ(jobs().jobs().back().state, ui::JobState::error);
    EXPECT_TRUE(err.startsWith(QString("Cannot write ") + c.named + ": ")) << err.toStdString();
    EXPECT_FALSE(err.contains(remote)) << err.toStdString();
  }
  if (!readOnly.held()) GTEST_SKIP() << "this file system refuses no writes to root: the read-only case did not run";
}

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

// A held upload cancelled with its running row's Delete button: the old file
// keeps its bytes (a fresh one never appears), nothing is left beside it,
// and the remote pane reads its folder again.
TEST_F(FileWindow, ACancelledUploadLeavesTheTargetAsItWas) {
  struct Case {
    const char* name;
    const char* old;  // the peer's file before, none for a fresh upload
  };
  ASSERT_TRUE(waitUntil([&] { return page()->remoteView()->controller().directory().path == remote; }));
  for (const Case c : {Case{"kept.bin", "the old bytes"}, Case{"fresh.bin", nullptr}}) {
    SCOPED_TRACE(c.name);
    writeFile(local + "/" + c.name, QByteArray(3 << 20, 'n'));
    if (c.old) writeFile(remote + "/" + c.name, c.old);
    openBoth(local, remote);
    uploadHeld(c.name, c.old != nullptr);
    const size_t reads = core::journalOf("session_read_remote_dir").size();
    QWidget* rows = page()->jobList()->viewport();
    ASSERT_TRUE(rows->isVisible());
    // The only row runs: its Delete button sits at its right end, mid-card.
    QTest::mouseClick(rows, Qt::LeftButton, {},
                      QPoint(rows->width() - 24, ui::JobListView::kBarCardHeight / 2));
    ASSERT_TRUE(waitUntil([&] { return !core::transfersRunning(); }));
    EXPECT_EQ(readFile(remote + "/" + c.name), c.old ? QByteArray(c.old) : QByteArray("<missing>"));
    EXPECT_EQ(filesIn(remote), QStringList{"kept.bin"});
    EXPECT_TRUE(waitUntil([&] { return core::journalOf("session_read_remote_dir").size() > reads; }));
  }
}

// A transfer a few per cent along fills a sliver inside the bar's rounded
// end, never a round blob bulging out of it: above and below the sliver's
// middle, where the bar's end curves away, the card shows.
TEST_F(FileWindow, AFewPerCentFillStaysInsideTheBarsRoundedEnd) {
  page()->window()->resize(1300, 700);
  page()->window()->show();
  ASSERT_TRUE(waitUntil([&] { return page()->remoteView()->controller().directory().path == remote; }));
  writeFile(local + "/big.bin", QByteArray(20 << 20, 'n'));  // its first chunk of 1 MiB is 5 %
  openBoth(local, remote);
  uploadHeld("big.bin", false);
  QWidget* rows = page()->jobList()->viewport();
  ASSERT_TRUE(rows->isVisible());
  const QImage shot = rows->grab().toImage();
  const QColor card = shot.pixelColor(20, ui::JobListView::kBarCardHeight - 8);
  const auto isCard = [&](int x, int y) {
    const QColor c = shot.pixelColor(x, y);
    return std::abs(c.red() - card.red()) + std::abs(c.green() - card.green()) + std::abs(c.blue() - card.blue()) < 24;
  };
  // The bar: its top and bottom where it is whole, then its left end.
  const int across = 110;
  int top = 50, bottom = ui::JobListView::kBarCardHeight - 2;
  while (top < bottom && isCard(across, top)) ++top;
  while (bottom > top && isCard(across, bottom)) --bottom;
  ASSERT_GT(bottom - top, 20) << "no bar found";
  int left = 32;
  while (left < across && isCard(left, (top + bottom) / 2)) ++left;
  ASSERT_LT(left, across);
  for (int y : {top + 1, bottom - 1}) EXPECT_TRUE(isCard(left + 4, y)) << "the fill bulges out at y " << y;
  core::holdTransfersAfterFirstChunk(false);
  EXPECT_TRUE(waitUntil([] { return !core::transfersRunning(); }));
}

TEST_F(FileWindow, ClosingTheTabCancelsItsTransfers) {
  ASSERT_TRUE(waitUntil([&] { return page()->remoteView()->controller().directory().path == remote; }));
  writeFile(local + "/big.bin", QByteArray(3 << 20, 'n'));
  openBoth(local, remote);
  uploadHeld("big.bin", false);
  auto* e = dynamic_cast<ui::AppEngine*>(host.engine(window));
  e->shell().sessionWindow()->closeTab(0);
  ASSERT_TRUE(waitUntil([&] { return !core::journalOf("session_close").empty(); }));
  ASSERT_TRUE(waitUntil([&] { return !core::transfersRunning(); }));
  EXPECT_EQ(filesIn(remote), QStringList{});
}

// A name that is not UTF-8 is listed on both sides with U+FFFD for its bad
// byte, and a folder holding it is transferred by the name's bytes.
TEST_F(FileWindow, NamesThatAreNotUtf8AreListedAndTransferredByTheirBytes) {
  namespace fs = std::filesystem;
  const std::string odd = "caf\xe9.txt";
  const QString shown = QString("caf") + QChar(0xFFFD) + ".txt";
  auto put = [](const fs::path& p) {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << "odd";
  };
  put(fs::path(remote.toStdString()) / "odd" / odd);
  put(fs::path(local.toStdString()) / "odd" / odd);
  auto& there = page()->remoteView()->controller();
  auto& here = page()->localView()->controller();
  ASSERT_TRUE(waitUntil([&] { return there.directory().path == remote; }));
  openBoth(local + "/odd", remote + "/odd");
  EXPECT_EQ(here.directory().path, local + "/odd");
  EXPECT_EQ(named(here, shown).size(), 1u);
  EXPECT_EQ(named(there, shown).size(), 1u);

  QDir().mkpath(local + "/in");
  openBoth(local + "/in", remote);
  auto folder = named(there, "odd");
  ASSERT_EQ(folder.size(), 1u);
  bridge_test::run(there.sendFiles(folder, false, here.directoryData()));
  const fs::path arrived = fs::path(local.toStdString()) / "in" / "odd" / odd;
  ASSERT_TRUE(waitUntil([&] {
    return !jobs().jobs().empty() && jobs().jobs().back().state == ui::JobState::done;
  }));
  EXPECT_TRUE(fs::exists(arrived));
}

// A folder named by bytes that are not UTF-8 opens, and the path bar shows
// its name as text, with U+FFFD for the bytes; Enter on the unedited
// field stays in that folder.
TEST_F(FileWindow, AFolderNamedByBytesThatAreNotUtf8OpensAndShowsAsText) {
  namespace fs = std::filesystem;
  const QString shown = QString("d") + QChar(0xFFFD) + "j" + QChar(0xFFFD);
  fs::create_directories(fs::path(remote.toStdString()) / "d\xe9j\xe0");
  std::ofstream(fs::path(remote.toStdString()) / "d\xe9j\xe0" / "inner.txt") << "inner";
  auto& there = page()->remoteView()->controller();
  ASSERT_TRUE(waitUntil([&] { return there.directory().path == remote; }));
  openBoth(local, remote);
  auto folder = named(there, shown);
  ASSERT_EQ(folder.size(), 1u);
  openBoth(local, folder[0].path);
  ASSERT_EQ(named(there, "inner.txt").size(), 1u);
  auto* view = page()->remoteView();
  QStringList crumbs;
  for (auto* b : view->findChildren<QToolButton*>("crumb")) crumbs << b->text();
  ASSERT_FALSE(crumbs.isEmpty());
  EXPECT_EQ(crumbs.last(), shown);
  view->setLocationStatus(ui::LocationStatus::pathLocation);
  auto* field = view->findChild<QLineEdit*>("location-field");
  EXPECT_EQ(field->text(), remote + "/" + shown);
  const size_t reads = core::journalOf("session_read_remote_dir").size();
  QTest::keyClick(field, Qt::Key_Return);
  ASSERT_TRUE(waitUntil([&] { return core::journalOf("session_read_remote_dir").size() > reads; }));
  EXPECT_EQ(core::journalOf("session_read_remote_dir").back().args["path"],
            "bytes:" + remote.toStdString() + "/d%E9j%E0");
  EXPECT_TRUE(waitUntil([&] { return named(there, "inner.txt").size() == 1; }));
}

// Texts the peer gives (names, the core's error texts) show in tooltips as
// plain text: markup in a name neither styles it nor hides part of it.
TEST_F(FileWindow, TooltipsShowPeerTextsAsPlainText) {
  const QString name = R"(<h1 style="color:red">BIG<b>bold.txt)";
  writeFile(remote + "/" + name, "x");
  auto& there = page()->remoteView()->controller();
  ASSERT_TRUE(waitUntil([&] { return there.directory().path == remote; }));
  openBoth(local, remote);
  // A failed job: its status tells the core's reason.
  const int failed = jobs().addTransferJob(ui::Entry{.entryType = 4, .name = name, .path = remote + "/" + name}, true);
  jobs().jobError({{"id", std::to_string(failed)}, {"file_num", "0"}, {"err", "Cannot write /x: <i>No space</i>"}});
  page()->window()->resize(1300, 700);
  page()->window()->show();
  QTest::qWait(20);

  struct Case {
    QWidget* widget;
    QPoint at;
    QString expected;
  };
  QWidget* files = page()->remoteView()->list()->viewport();
  QWidget* rows = page()->jobList()->viewport();
  for (const Case& c : {Case{files, QPoint(10, 15), name},
                        Case{rows, QPoint(50, 20), remote + "/" + name},
                        Case{rows, QPoint(50, 41), "Error, 0/0 files\nCannot write /x: <i>No space</i>"}}) {
    SCOPED_TRACE(c.expected.toStdString());
    QToolTip::hideText();
    QTest::mouseMove(c.widget, c.at);
    QMouseEvent move(QEvent::MouseMove, QPointF(c.at), c.widget->mapToGlobal(QPointF(c.at)), Qt::NoButton,
                     Qt::NoButton, {});
    QApplication::sendEvent(c.widget, &move);
    ASSERT_TRUE(waitUntil([&] { return QToolTip::isVisible() && QToolTip::text() == c.expected; }))
        << QToolTip::text().toStdString();
    QLabel* tip = nullptr;
    for (QWidget* top : QApplication::topLevelWidgets())
      if (top->objectName() == "qtooltip_label" && top->isVisible()) tip = qobject_cast<QLabel*>(top);
    ASSERT_NE(tip, nullptr);
    // The label reads its text as plain text: what it shows is the text itself.
    EXPECT_EQ(tip->textFormat(), Qt::PlainText);
    QTextDocument drawn;
    tip->textFormat() == Qt::PlainText ? drawn.setPlainText(tip->text()) : drawn.setHtml(tip->text());
    EXPECT_EQ(drawn.toPlainText(), c.expected);
  }
  QToolTip::hideText();
}

// A long name the peer gave shows whole in its tooltip: wrapped inside the
// screen, every line within the tooltip's width, its extension on the last.
TEST_F(FileWindow, ALongNamesTooltipShowsItWholeOnTheScreen) {
  const QString name = "invoice_" + QString(200, 'W') + ".pdf.exe";
  writeFile(remote + "/" + name, "x");
  auto& there = page()->remoteView()->controller();
  ASSERT_TRUE(waitUntil([&] { return there.directory().path == remote; }));
  openBoth(local, remote);
  page()->window()->resize(1300, 700);
  page()->window()->show();
  QTest::qWait(20);
  QWidget* files = page()->remoteView()->list()->viewport();
  const QPoint at(10, 15);
  QToolTip::hideText();
  QTest::mouseMove(files, at);
  QMouseEvent move(QEvent::MouseMove, QPointF(at), files->mapToGlobal(QPointF(at)), Qt::NoButton, Qt::NoButton, {});
  QApplication::sendEvent(files, &move);
  QLabel* tip = nullptr;
  ASSERT_TRUE(waitUntil([&] {
    for (QWidget* top : QApplication::topLevelWidgets())
      if (top->objectName() == "qtooltip_label" && top->isVisible()) tip = qobject_cast<QLabel*>(top);
    return tip != nullptr && QToolTip::isVisible();
  }));
  QTest::qWait(20);
  const QRect screen = files->screen()->availableGeometry();
  EXPECT_TRUE(screen.contains(tip->geometry())) << tip->geometry().x() << "," << tip->geometry().width();
  // The text as the label lays it out: every line fits, and they hold the whole name.
  const QRect room = tip->contentsRect().marginsRemoved(QMargins(tip->margin(), tip->margin(), tip->margin(), tip->margin()));
  QTextLayout layout(tip->text(), tip->font());
  QTextOption wrap;
  wrap.setWrapMode(tip->wordWrap() ? QTextOption::WordWrap : QTextOption::ManualWrap);
  layout.setTextOption(wrap);
  layout.beginLayout();
  QString shown;
  qreal height = 0;
  for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
    line.setLineWidth(room.width());
    EXPECT_LE(line.naturalTextWidth(), room.width() + 1);
    shown += tip->text().mid(line.textStart(), line.textLength());
    height += line.height();
  }
  layout.endLayout();
  EXPECT_LE(height, room.height() + 1);
  EXPECT_EQ(shown.remove(QChar(0x200B)), name);
  QToolTip::hideText();
}

}  // namespace

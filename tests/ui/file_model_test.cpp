// The file transfer of a session against the stand-in core, on virtual
// time: remote listings shared, timed out and cancelled; the overwrite
// questions of a conflict batch; job rows and their texts; removal and
// download checks on a real temporary tree (hostile listings, a real
// symbolic link); the whole upload and download road; and the pane's
// dialogs and the job list's buttons, with restored jobs.
#include <filesystem>
#include <fstream>
#include <sstream>

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QToolButton>
#include <QToolTip>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "app_engine.h"
#include "base/native_model.h"
#include "base/scheduler.h"
#include "bridge_test_support.h"
#include "common/widgets/dialog.h"
#include "desktop/pages/file_manager_page.h"
#include "files.h"
#include "generated_bridge/kelvoran_impl.h"
#include "live.h"
#include "models/file_model.h"
#include "models/model.h"
#include "models/path_util.h"
#include "sessions.h"
#include "stand_in_core.h"

namespace core = stand_in::core;
using bridge_test::run;
using bridge_test::waitUntil;
using ui::Entry;
using ui::FFI;
using ui::FileDirectory;
using ui::JobProgress;
using ui::JobState;
using ui::JobType;
using Json = nlohmann::ordered_json;

// Lives in the global namespace on purpose: QString is a global type, and GoogleTest finds a
// printer by argument-dependent lookup in the namespace of the type. Inside the unnamed namespace
// below it would not be found, and a failed comparison would print the string as a container or
// raw bytes.
void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace {

// Passed wherever a translate function is asked for, so the tests compare the untranslated keys
// and do not depend on a language table.
QString identity(const QString& s) { return s; }

// Creates the missing parent folders, then replaces the content of the file, which is closed when
// f goes out of scope. The ASSERT leaves this helper alone: after a failed open the calling test
// runs on with the failure recorded.
void writeFile(const QString& path, const QByteArray& bytes) {
  QDir().mkpath(QFileInfo(path).path());
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(bytes);
}
// A file that cannot be opened gives "<missing>", so a comparison tells an absent file from an
// empty one.
QByteArray readFile(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// A task's value once it has ended.
template <class T>
class Result {
 public:
  // A QCoro task starts at once and runs to its first suspension, so the work is already under way
  // when the constructor returns. The value sits in shared memory because fill may end after this
  // object is gone; both sides then still hold valid storage.
  explicit Result(QCoro::Task<T> task) : _value(std::make_shared<std::optional<T>>()) { fill(std::move(task), _value); }
  bool isReady() const { return _value->has_value(); }
  // Call it only once isReady() is true: the optional is dereferenced without a check.
  T& result() { return **_value; }

 private:
  // Static, with both parameters by value, so that everything the coroutine needs lives in its own
  // frame. As a member it would reach for a this pointer that may be gone when the task resumes.
  static QCoro::Task<> fill(QCoro::Task<T> task, std::shared_ptr<std::optional<T>> value) {
    try {
      value->emplace(co_await std::move(task));
    } catch (const std::exception& e) {
      // A throw leaves the value empty, so isReady() stays false and a wait on it runs into its
      // time limit. The failure recorded here says why.
      ADD_FAILURE() << "the task threw: " << e.what();
    }
  }
  std::shared_ptr<std::optional<T>> _value;
};

// Each test gets a real engine and a file transfer session on a virtual clock, with two real
// folders in one temporary tree: local for this side, remote for the peer. Events are posted with
// post() and fileDir(), calls to the core are read back from its journal, and settle() and await()
// drive the event loop until something has happened.
class Files : public ::testing::Test {
 protected:
  void SetUp() override {
    core::reset();
    core::scriptPeer([](const std::string&, const std::vector<int32_t>&) { return std::vector<core::Msg>{}; });
    auto clock = std::make_unique<ui::VirtualScheduler>();
    // The raw pointer is taken before the engine receives ownership three lines on; afterwards the
    // test could no longer reach the clock to move it.
    scheduler = clock.get();
    engine = std::make_unique<ui::AppEngine>(host, QStringList{}, ui::bridge::processSymbolLookup(),
                                          [this](const std::string& line) { logs.push_back(line); });
    engine->setScheduler(std::move(clock));
    ASSERT_TRUE(run(engine->start()));
    ffi = FFI::create(*engine);
    ui::FfiStartArgs args;
    args.id = "123";
    args.isFileTransfer = true;
    ffi->start(std::move(args));
    ffi->ffiModel->pi.version = "1.4.0";
    ASSERT_TRUE(tmp.isValid());
    local = tmp.path() + "/local";
    remote = tmp.path() + "/remote";
    QDir().mkpath(local);
    QDir().mkpath(remote);
    // The core reads and writes below these two real folders, so transfers, removals and renames
    // in the tests can be checked on the disk.
    core::setFileRoots(local.toStdString(), remote.toStdString());
    fm().evtLoop.onReady();
  }
  void TearDown() override {
    // The collected log lines and the journal of core calls are printed for a failed test alone; a
    // passing run stays quiet.
    if (HasFailure())
      for (const auto& l : logs) std::fprintf(stderr, "log: %s\n", l.c_str());
    if (HasFailure())
      for (const auto& j : core::journal()) std::fprintf(stderr, "call: %s %s\n", j.call.c_str(), j.args.dump().c_str());
    // Everything in flight ends before the engine goes: its waits would never resume.
    for (int round = 0; ffi && round < 3; ++round) {
      core::waitForFileWork();
      core::flush();
      QTest::qWait(30);
      ffi->dialogManager().dismissAll();
      // One minute of virtual time is beyond the 30 s that a remote read may wait, so a read left
      // unanswered by a test ends here and its coroutine can finish.
      scheduler->advance(60000);  // every time-out has fired
    }
    // The session closes while its engine still runs, then the session goes, then the engine, and
    // the core is reset last. Closing needs a live event loop and engine, so the order cannot be
    // turned round.
    if (ffi) run(ffi->close());
    ffi.reset();
    engine.reset();
    core::reset();
  }

  ui::FileModel& fm() { return *ffi->fileModel; }
  std::string sid() const { return ffi->sessionId.toString(QUuid::WithoutBraces).toStdString(); }
  // Sends an event by the session's own stream, as JSON text, so it passes through the normal
  // parsing and dispatch. Nothing has been handled yet when this returns; the caller has to wait
  // for the effect.
  void post(Json evt) { core::postSessionItem(sid(), core::eventItem(evt.dump())); }
  // The listing is JSON inside JSON: value holds the dumped text of the listing, not an object.
  // is_local is likewise the word "true" or "false" and not a boolean.
  void fileDir(const Json& listing, bool isLocal = false) {
    post({{"name", "file_dir"}, {"value", listing.dump()}, {"is_local", isLocal ? "true" : "false"}});
  }
  // An id of 0 marks the answer to a plain directory read, which is matched by its path. A removal
  // listing carries the id of its job instead.
  static Json listing(const std::string& path, int id = 0, Json entries = Json::array()) {
    return {{"id", id}, {"path", path}, {"entries", std::move(entries)}};
  }
  // The tests use entry type 4 for a file, 0 for a folder and 3 for a drive.
  static Json fileEntry(const std::string& name, int type = 4, int64_t size = 1) {
    return {{"entry_type", type}, {"modified_time", 0}, {"name", name}, {"size", size}};
  }
  // True if a line logged since the start of the test begins with prefix. The lines are not
  // cleared in between, so in a test with several rounds an earlier round's line counts too.
  bool logged(const std::string& prefix) const {
    return std::any_of(logs.begin(), logs.end(), [&](const auto& l) { return l.rfind(prefix, 0) == 0; });
  }
  // Waits on the event loop; the question queue's 100 ms check runs only
  // while a question waits, so no other time-out moves.
  bool settle(const std::function<bool()>& pred) {
    return waitUntil([&] {
      if (fm().evtLoop.queued() > 0) scheduler->advance(ui::FileDialogEventLoop::kCheckMs);
      return pred();
    });
  }
  // The local pane at localDir and the remote one at remoteDir.
  bool openPanes(const QString& localDir, const QString& remoteDir) {
    // The remote pane is opened only if the local one succeeded, and one false covers both.
    return await(fm().localController.openDirectory(localDir)) && await(fm().remoteController.openDirectory(remoteDir));
  }
  // The dialog opened last, or null when none is open. Tests fetch it anew for each step instead
  // of keeping the pointer, since an answer can close the dialog and free the widget.
  QWidget* dialog() {
    auto tags = ffi->dialogManager().tags();
    return tags.empty() ? nullptr : ffi->dialogManager().dialogWidget(tags.back());
  }
  // Gives an empty text while no dialog is open, so it can be polled until the expected title
  // appears.
  QString dialogTitle() {
    auto* d = dialog();
    auto* t = d ? d->findChild<QLabel*>("dialog-title") : nullptr;
    return t ? t->text() : QString();
  }
  // Answers the open question with a button, ticking the box first if asked.
  void answer(const char* button, bool tick = false) {
    // The question may still be in the queue, so the button is waited for with settle(), which
    // also moves the queue's check along.
    ASSERT_TRUE(settle([&] { return dialog() && dialog()->findChild<QPushButton*>(button); }));
    // The box has to be ticked before the click, because the click gives the answer and the state
    // of the box is part of it. Asking for a tick needs a dialog that has the box; the lookup is
    // not checked.
    if (tick) dialog()->findChild<QCheckBox*>("remember-checkbox")->setChecked(true);
    dialog()->findChild<QPushButton*>(button)->click();
  }
  template <class T>
  T await(QCoro::Task<T> task) {
    // A task without a value has nothing to store, so it is polled directly; the others go through
    // Result.
    if constexpr (std::is_void_v<T>) {
      EXPECT_TRUE(settle([&] { return task.isReady(); }));
    } else {
      Result<T> r(std::move(task));
      EXPECT_TRUE(settle([&] { return r.isReady(); }));
      // After a time-out the default value is returned instead of reading an empty result. For a
      // bool that is false, so ASSERT_TRUE(await(...)) stops the test as well.
      return r.isReady() ? r.result() : T{};
    }
  }
  // Builds the entry a selection would hold without listing a folder. The name is the last part of
  // the path: "/r/a:b" gives "a:b".
  Entry entryOf(const QString& path, int type = 4, int64_t size = 0) {
    return Entry{.entryType = type, .name = QFileInfo(path).fileName(), .path = path, .size = size};
  }
  // The id must belong to a listed job, since the lookup is dereferenced unchecked.
  const JobProgress& job(int id) { return *fm().jobController.jobOf(id); }
  // The description of a target pane for a send, made without opening that pane. The windows flag
  // lets a test aim at Windows paths while it runs elsewhere.
  ui::DirectoryData dataOf(const QString& path, bool windows = false) {
    ui::DirectoryData d;
    d.directory.path = path;
    d.options.isWindows = windows;
    return d;
  }

  bridge_test::FakeHost host;
  // Declared before the engine, and so destroyed after it: the engine's log callback writes into
  // this vector through the fixture.
  std::vector<std::string> logs;
  // Not owned. It points to the clock inside the engine and must not be used after the engine is
  // reset.
  ui::VirtualScheduler* scheduler = nullptr;
  std::unique_ptr<ui::AppEngine> engine;
  std::shared_ptr<FFI> ffi;
  // A real directory, deleted with all its content when the fixture is destroyed, so the tests may
  // leave files and links in it.
  QTemporaryDir tmp;
  QString local, remote;
};

// ---- Listings ----

TEST_F(Files, RequestsForOneRemotePathShareOneCallAndTheHomeAnswerCompletesTheEmptyPath) {
  // The core accepts the call but sends no listing, so both reads stay open until the test posts
  // the answer itself. Other tests here use the same script to choose the moment and the content
  // of an answer.
  core::scriptAsync("session_read_remote_dir", {core::replyOk(core::null())});
  Result a{fm().fileFetcher.fetchDirectory("/x", false, false)};
  Result b{fm().fileFetcher.fetchDirectory("/x", false, false)};
  ASSERT_TRUE(waitUntil([] { return core::journalOf("session_read_remote_dir").size() == 1; }));
  fileDir(listing("/x", 0, Json::array({fileEntry("f")})));
  ASSERT_TRUE(waitUntil([&] { return a.isReady() && b.isReady(); }));
  ASSERT_TRUE(a.result().has_value());
  EXPECT_EQ(a.result()->entries.at(0).name, "f");
  EXPECT_EQ(b.result()->path, "/x");
  EXPECT_EQ(core::journalOf("session_read_remote_dir").size(), 1u);

  // The caller of an empty path does not know what the peer will resolve it to, so the answer's
  // path cannot equal the requested one. The answer "/home/peer" must still complete the read of
  // "".
  Result home{fm().fileFetcher.fetchDirectory("", false, false)};
  fileDir(listing("/home/peer"));
  ASSERT_TRUE(waitUntil([&] { return home.isReady(); }));
  ASSERT_TRUE(home.result().has_value());
  EXPECT_EQ(home.result()->path, "/home/peer");
}

TEST_F(Files, AnUnansweredRemoteReadTimesOutAfterThirtySecondsAndALateAnswerChangesNothing) {
  core::scriptAsync("session_read_remote_dir", {core::replyOk(core::null())});
  Result read{fm().fileFetcher.fetchDirectory("/slow", false, false)};
  ASSERT_TRUE(waitUntil([] { return core::journalOf("session_read_remote_dir").size() == 1; }));
  // Queued events run before the clock moves, so that what the call left on the event loop is done
  // at virtual time zero and the time-out is not counted from a later moment.
  QCoreApplication::processEvents();
  // 29999 ms leaves the read open and one more millisecond ends it, which pins the limit to
  // exactly 30 s.
  scheduler->advance(29999);
  EXPECT_FALSE(read.isReady());
  scheduler->advance(1);
  ASSERT_TRUE(waitUntil([&] { return read.isReady(); }));
  EXPECT_EQ(read.result().error(), "Failed to read dir, timeout");
  // The answer now finds nobody waiting. It must neither fail nor leave a pending entry behind,
  // which would make a later read of the same path wait for a call that is long over.
  fileDir(listing("/slow"));
  QTest::qWait(20);
  EXPECT_FALSE(fm().fileFetcher.hasPendingRemoteRead("/slow"));
}

// A listing names its path but not whether hidden files were asked for, so two open reads of one
// path with different flags could not be told apart. The second therefore waits and makes its own
// call after the first has ended, instead of taking an answer made for the other flag.
TEST_F(Files, TheOtherHiddenFlagWaitsForTheFirstReadThenAsksItself) {
  core::scriptAsync("session_read_remote_dir", {core::replyOk(core::null())});
  Result plain{fm().fileFetcher.fetchDirectory("/y", false, false)};
  Result hidden{fm().fileFetcher.fetchDirectory("/y", false, true)};
  ASSERT_TRUE(waitUntil([] { return core::journalOf("session_read_remote_dir").size() == 1; }));
  fileDir(listing("/y"));
  ASSERT_TRUE(waitUntil([] { return core::journalOf("session_read_remote_dir").size() == 2; }));
  EXPECT_TRUE(plain.isReady());
  // The first listing must not complete this read, although the path matches.
  EXPECT_FALSE(hidden.isReady());
  EXPECT_EQ(core::journalOf("session_read_remote_dir").back().args["includeHidden"], true);
  fileDir(listing("/y", 0, Json::array({fileEntry(".h")})));
  ASSERT_TRUE(waitUntil([&] { return hidden.isReady(); }));
  EXPECT_EQ(hidden.result()->entries.size(), 1u);
}

TEST_F(Files, ReconnectionErrorsAndUnreadableAnswersEndPendingReads) {
  core::scriptAsync("session_read_remote_dir", {core::replyOk(core::null())});
  Result first{fm().fileFetcher.fetchDirectory("/z", false, false)};
  ASSERT_TRUE(waitUntil([] { return core::journalOf("session_read_remote_dir").size() == 1; }));
  // Ends the open reads synchronously: the next line checks the result without running the event
  // loop.
  fm().fileFetcher.beginRemoteSession();
  ASSERT_TRUE(first.isReady());
  EXPECT_EQ(first.result().error(), "Remote directory read cancelled because the session changed");

  // A core error without a job id fails the only pending read, not one of two.
  Result one{fm().fileFetcher.fetchDirectory("/one", false, false)};
  Result two{fm().fileFetcher.fetchDirectory("/two", false, false)};
  // The id 0 names no job, and with two reads open nothing says which one failed, so neither may
  // be ended. Once "/two" has been answered, the same error has one possible owner and ends
  // "/one". The id comes here as text and below as a number; both forms have to be understood.
  post({{"name", "job_error"}, {"id", "0"}, {"err", "denied"}});
  QTest::qWait(30);
  EXPECT_FALSE(one.isReady());
  EXPECT_FALSE(two.isReady());
  fileDir(listing("/two"));
  ASSERT_TRUE(waitUntil([&] { return two.isReady(); }));
  post({{"name", "job_error"}, {"id", 0}, {"err", "denied"}});
  ASSERT_TRUE(waitUntil([&] { return one.isReady(); }));
  EXPECT_EQ(one.result().error(), "denied");

  // The posted entry lacks its size, so the listing cannot be parsed. That is logged, and the read
  // it was meant for stays open until its own time-out instead of completing with part of a
  // folder.
  Result broken{fm().fileFetcher.fetchDirectory("/b", false, false)};
  post({{"name", "file_dir"}, {"is_local", "false"},
        {"value", R"({"id":0,"path":"/b","entries":[{"entry_type":4,"modified_time":0,"name":"x"}]})"}});
  ASSERT_TRUE(waitUntil([&] { return logged("tryCompleteJob err: "); }));
  EXPECT_FALSE(broken.isReady());
  scheduler->advance(ui::FileFetcher::kReadTimeoutMs);
  ASSERT_TRUE(broken.isReady());
  EXPECT_EQ(broken.result().error(), "Failed to read dir, timeout");
}

// An ordinary path gets the short time-out and one of the "/@kelvoran/tree/" form the long read
// time-out. Each is tested one millisecond before its limit and exactly at it.
TEST_F(Files, EmptyFolderSearchesTimeOutByKindOfPath) {
  core::scriptAsync("session_read_remote_empty_dirs_recursive_sync", {core::replyOk(core::null())});
  struct Case {
    const char* path;
    int64_t timeout;
  } cases[] = {{"/plain", ui::FileFetcher::kShortTimeoutMs}, {"/@kelvoran/tree/a/b", ui::FileFetcher::kReadTimeoutMs}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    Result search{fm().fileFetcher.readEmptyDirs(c.path, false, false)};
    QTest::qWait(20);
    scheduler->advance(c.timeout - 1);
    EXPECT_FALSE(search.isReady());
    scheduler->advance(1);
    ASSERT_TRUE(waitUntil([&] { return search.isReady(); }));
    EXPECT_EQ(search.result().error(), "Failed to read empty dirs, timeout");
  }
}

// Opening "/a" is overtaken by "/b", which answers first. When the error for "/a" comes, the pane
// already shows "/b": the old opening returns true, as something no longer wanted and not as a
// failure, and neither the shown folder nor the log changes.
TEST_F(Files, AnOpeningOvertakenByANewerOneChangesNothingAndLogsNothing) {
  core::scriptAsync("session_read_remote_dir", {core::replyOk(core::null())});
  auto& pane = fm().remoteController;
  Result a{pane.openDirectory("/a")};
  Result b{pane.openDirectory("/b")};
  fileDir(listing("/b"));
  ASSERT_TRUE(waitUntil([&] { return b.isReady(); }));
  // By now "/a" is the one read still pending, so an error without a job id falls to it.
  post({{"name", "job_error"}, {"id", "0"}, {"err", "gone"}});
  ASSERT_TRUE(waitUntil([&] { return a.isReady(); }));
  EXPECT_TRUE(a.result());
  EXPECT_EQ(pane.directory().path, "/b");
  EXPECT_FALSE(logged("Failed to openDirectory /a"));
  // Two openings were started, but the history holds a single step back, the path the pane had
  // before either of them. The overtaken opening must not add another.
  EXPECT_EQ(pane.history(), (QStringList{""}));  // the shown path, once
}

// ---- Jobs ----

TEST_F(Files, JobIdsFallBackToACounterWhenTheCoreHasNone) {
  // The core normally hands out the job ids. When its answer cannot be read as a number, a local
  // counter starting at 1 serves transfers and deletions alike, so the ids stay distinct across
  // both kinds.
  core::scriptSync("main_get_common_sync", core::str("not a number"));
  auto& jobs = fm().jobController;
  const Entry e = entryOf("/f", 4, 1);
  EXPECT_EQ(jobs.addTransferJob(e, false), 1);
  EXPECT_EQ(jobs.addTransferJob(e, false), 2);
  EXPECT_EQ(jobs.addDeleteFileJob(e, false), 3);
  EXPECT_TRUE(logged("Failed to get transfer job id: "));
}

// Checks the row texts on plain values. fileNum is the zero-based index of the current file, so 1
// of 5 reads "2/5"; 1 MB of 4 MB reads "25%".
TEST_F(Files, StatusTextsFollowTheJobsState) {
  const JobProgress::Translate tr = identity;
  JobProgress upload{.type = JobType::transfer, .state = JobState::inProgress, .reported = true, .fileNum = 1,
                     .finishedSize = 1 << 20, .totalSize = 4 << 20, .fileCount = 5};
  EXPECT_EQ(upload.getStatus(tr), "2/5 files, 1.00 MB / 4.00 MB");
  EXPECT_EQ(upload.percentText(), "25%");
  // A finished job shows all its files and its total size, 5/5 and 4.00 MB, even though the last
  // progress report said 1 MB and the second file.
  upload.state = JobState::done;
  EXPECT_EQ(upload.getStatus(tr), "Finished, 5/5 files, 4.00 MB");
  // The error text decides between the endings of a job in state done: "skipped" turns "Finished"
  // into "Skipped".
  upload.err = "skipped";
  EXPECT_EQ(upload.display(tr), "Skipped");
  // With a total size of 0 there is nothing to divide by, and the percentage has to come out as
  // "0%".
  JobProgress empty{.state = JobState::inProgress};
  EXPECT_EQ(empty.percentText(), "0%");
  JobProgress folder{.type = JobType::deleteDir, .state = JobState::none, .totalSize = 0, .fileCount = 3};
  EXPECT_EQ(folder.getStatus(tr), "0/3 files");
  JobProgress cancelled{.type = JobType::deleteFile, .state = JobState::error, .err = "cancel"};
  EXPECT_EQ(cancelled.getStatus(tr), "Cancel");
}

// Goes through the rules for events that come late or in an odd order. Ids arrive as text or as
// numbers, and a state that is final must not be undone by what follows.
TEST_F(Files, JobEventsMoveRowsAsTheirKindSays) {
  auto& jobs = fm().jobController;
  const int download = jobs.addTransferJob(entryOf("/r/f", 4, 100), true);
  jobs.jobError(Json{{"id", std::to_string(download)}, {"err", "disk full"}, {"file_num", "0"}});
  EXPECT_EQ(job(download).state, JobState::error);
  EXPECT_TRUE(await(jobs.jobDone(Json{{"id", std::to_string(download)}, {"file_num", "0"}})));
  // The done event of a failed download is still taken as handled, but the row keeps its error;
  // otherwise a full disk would end up shown as success.
  EXPECT_EQ(job(download).state, JobState::error);  // a failed download stays failed

  const int skipped = jobs.addTransferJob(entryOf("/l/f", 4, 100), false);
  // "skipped" comes by the error event but is no failure: the row is done and its bytes count as
  // complete, 100 of 100.
  jobs.jobError(Json{{"id", skipped}, {"err", "skipped"}, {"file_num", "0"}});
  EXPECT_EQ(job(skipped).state, JobState::done);
  EXPECT_EQ(job(skipped).finishedSize, 100);

  // A folder deletion reports each file by index, and with 5 files the last index is 4. Report 3
  // moves the row, a late 2 must not move it back, and 4 ends the job.
  const int folder = jobs.addDeleteDirJob(entryOf("/l/d", 0), false, 5);
  await(jobs.jobDone(Json{{"id", std::to_string(folder)}, {"file_num", "3"}}));
  EXPECT_TRUE(await(jobs.jobDone(Json{{"id", std::to_string(folder)}, {"file_num", "2"}})));  // late: ignored
  EXPECT_EQ(job(folder).fileNum, 3);
  EXPECT_TRUE(await(jobs.jobDone(Json{{"id", std::to_string(folder)}, {"file_num", "4"}})));
  EXPECT_EQ(job(folder).state, JobState::done);

  const int cancelled = jobs.addTransferJob(entryOf("/l/g", 4, 1), false);
  jobs.registerTransferConflictBatch({cancelled});
  // Cancelling one job settles the whole batch it belongs to. The core may still report on a job
  // it was stopping, and that late error must not replace "cancel" in the row.
  await(jobs.cancelTransferConflictBatch(cancelled));
  jobs.jobError(Json{{"id", std::to_string(cancelled)}, {"err", "late"}, {"file_num", "0"}});
  EXPECT_EQ(job(cancelled).state, JobState::done);
  EXPECT_EQ(job(cancelled).err, "cancel");

  // Progress updates the row in place; garbage is logged and skipped.
  const int moving = jobs.addTransferJob(entryOf("/l/h", 4, 1000), false);
  // The numbers of a progress event come as text and are parsed. One that cannot be parsed, like
  // the "x" below, drops the whole event, so the row keeps fileNum 2 from this one.
  jobs.tryUpdateJobProgress(Json{{"id", std::to_string(moving)}, {"file_num", "2"}, {"speed", "12.5"},
                                 {"finished_size", "300"}});
  EXPECT_EQ(job(moving).finishedSize, 300);
  EXPECT_DOUBLE_EQ(job(moving).speed, 12.5);
  jobs.tryUpdateJobProgress(Json{{"id", std::to_string(moving)}, {"file_num", "x"}});
  EXPECT_TRUE(logged("Failed to tryUpdateJobProgress, evt: "));
  EXPECT_EQ(job(moving).fileNum, 2);
}

// The message is limited by the virtual clock, and the controller's creation counts as the last
// time it was shown. At 0 ms it is held back, at 3001 ms it appears, and a repeat at that same
// moment is held back again.
TEST_F(Files, TheOneWayTransferMessageShowsAtMostOnceInThreeSeconds) {
  auto& jobs = fm().jobController;
  const Json tip{{"id", "0"}, {"err", "one-way-file-transfer-tip"}};
  // Counts the open dialogs. The tip has no answer to wait for, so the number of boxes is what
  // shows whether it appeared.
  auto boxes = [&] { return ffi->dialogManager().tags().size(); };
  jobs.jobError(tip);
  EXPECT_EQ(boxes(), 0u);  // within 3 s of the controller's creation
  scheduler->advance(3001);
  jobs.jobError(tip);
  EXPECT_EQ(boxes(), 1u);
  jobs.jobError(tip);
  EXPECT_EQ(boxes(), 1u);
}

// ---- Overwrite questions ----

TEST_F(Files, OneAnswerForAllCoversTheBatch) {
  struct Case {
    const char* name;
    const char* button;
    bool tick;
    bool override;  // what the core is told (when not cancelled)
    bool cancelled;
  } cases[] = {
      {"ok for all", "ok-button", true, true, false},
      {"skip for all", "skip-button", true, false, false},
      {"cancel", "cancel-button", false, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The journal keeps growing over the rounds, so each round remembers where it started and
    // checks the difference.
    const size_t answered = core::journalOf("session_set_confirm_override_file").size();
    const size_t cancels = core::journalOf("session_cancel_job").size();
    auto& jobs = fm().jobController;
    const int a = jobs.addTransferJob(entryOf("/l/a", 4, 1), false);
    const int b = jobs.addTransferJob(entryOf("/l/b", 4, 1), false);
    // The registration makes questions for these jobs valid and lets them share one answer. A
    // question for a job outside a batch is dropped as stale.
    jobs.registerTransferConflictBatch({a, b});
    auto question = [&](int id) {
      return Json{{"name", "override_file_confirm"}, {"id", std::to_string(id)}, {"file_num", "0"},
                  {"read_path", "/r/x"}, {"is_upload", "true"}, {"is_identical", "false"}};
    };
    post(question(a));
    answer(c.button, c.tick);
    ASSERT_TRUE(settle([&] {
      // A cancel goes out once for each job of the batch, so two calls are expected although one
      // question was asked. With the other buttons a single answer has gone out so far, the one
      // for the first job.
      return c.cancelled ? core::journalOf("session_cancel_job").size() == cancels + 2
                         : core::journalOf("session_set_confirm_override_file").size() == answered + 1;
    }));
    // The queue ran empty; the batch's answer still holds for its next question.
    scheduler->advance(500);
    post(question(b));
    if (!c.cancelled) {
      ASSERT_TRUE(settle([&] { return core::journalOf("session_set_confirm_override_file").size() == answered + 2; }));
      const auto calls = core::journalOf("session_set_confirm_override_file");
      // Both answers of this round are looked at: the one from the dialog and the one given
      // without a dialog for the second job must carry the same decision.
      for (size_t k = answered; k < calls.size(); ++k) {
        const auto& call = calls[k];
        EXPECT_EQ(call.args["needOverride"], c.override);
        EXPECT_EQ(call.args["remember"], true);
        EXPECT_EQ(call.args["isUpload"], true);
      }
      EXPECT_EQ(core::journalOf("session_set_confirm_override_file").back().args["actId"], b);
    } else {
      // That something does not happen cannot be waited for. Real time lets the posted event
      // arrive and 500 ms of virtual time lets the queue check several times; after that there
      // must be no answer to the core.
      QTest::qWait(30);
      scheduler->advance(500);
      EXPECT_EQ(core::journalOf("session_set_confirm_override_file").size(), answered);
      EXPECT_EQ(job(a).display(identity), "Cancel");
      EXPECT_EQ(job(b).state, JobState::done);
    }
    EXPECT_EQ(dialog(), nullptr);  // no second dialog
  }
}

// The job is listed but was not put into a batch, so its question counts as a leftover. It is
// logged, and neither a dialog nor an answer to the core may follow.
TEST_F(Files, AQuestionForAJobOutsideAnyBatchAsksNothing) {
  auto& jobs = fm().jobController;
  const int done = jobs.addTransferJob(entryOf("/l/a", 4, 1), false);
  post({{"name", "override_file_confirm"}, {"id", std::to_string(done)}, {"file_num", "0"}, {"read_path", "/x"}});
  ASSERT_TRUE(waitUntil([&] { return logged("Ignore stale override confirm event: "); }));
  // Two checks of the queue at 100 ms each, enough for a question that had been queued by mistake
  // to show its dialog.
  scheduler->advance(200);
  EXPECT_EQ(dialog(), nullptr);
  EXPECT_TRUE(core::journalOf("session_set_confirm_override_file").empty());
}

// ---- Removal ----

TEST_F(Files, RemovingAFolderAsksPerFileAndForAllDeletesTheRest) {
  for (const char* f : {"/d/a", "/d/b", "/d/sub/c"}) writeFile(local + f, "x");
  writeFile(local + "/keep", "k");
  auto& pane = fm().localController;
  ASSERT_TRUE(await(pane.openDirectory(local)));
  // The task is kept and not awaited, because it stops at its question and goes on only after the
  // answer. Awaiting it here would wait for a click that comes later in the test.
  auto removal = pane.removeAction({entryOf(local + "/d", 0)}, true);
  ASSERT_TRUE(settle([&] { return dialogTitle() == "Not an empty directory (1/3)"; }));
  answer("ok-button", true);
  ASSERT_TRUE(settle([&] { return removal.isReady(); }));
  core::waitForFileWork();
  // Each of the three files is deleted by a call of its own; a single further call then clears the
  // folders they leave empty.
  EXPECT_EQ(core::journalOf("session_remove_file").size(), 3u);
  EXPECT_EQ(core::journalOf("session_remove_all_empty_dirs").size(), 1u);
  EXPECT_FALSE(QFileInfo::exists(local + "/d"));
  EXPECT_EQ(readFile(local + "/keep"), "k");
  // The ticked box is remembered on the pane as removeForAll.
  EXPECT_TRUE(pane.removeForAll);
}

// A removal deletes what the core's listing names, joined to the chosen folder. A name that could
// lead elsewhere, or a listing for another folder, has to stop the removal before the first file
// is deleted.
TEST_F(Files, AHostileRemovalListingDeletesNothing) {
  writeFile(local + "/d/a", "x");
  writeFile(local + "/outside", "o");
  // An empty path stands for the folder really being removed, so the first four cases differ in
  // the entry name alone. The name with a NUL is built with its length given, since a plain C
  // string would end at the NUL and test the harmless "a".
  struct Case {
    const char* name;
    std::string path;  // of the listing
    std::string entry;
  } cases[] = {
      {"parent part", "", "../outside"},
      {"dot dot", "", ".."},
      {"absolute", "", "/etc/passwd"},
      {"nul", "", std::string("a\0b", 3)},
      {"another folder", "/", "outside"},
  };
  auto& pane = fm().localController;
  core::scriptAsync("session_read_dir_to_remove_recursive", {core::replyOk(core::null())});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t listings = core::journalOf("session_read_dir_to_remove_recursive").size();
    auto removal = pane.removeAction({entryOf(local + "/d", 0)}, true);
    ASSERT_TRUE(waitUntil([&] { return core::journalOf("session_read_dir_to_remove_recursive").size() == listings + 1; }));
    // The listing must carry the id of the running removal, or it would not reach the task under
    // test and the case would pass for the wrong reason.
    const int id = core::journalOf("session_read_dir_to_remove_recursive").back().args["actId"];
    fileDir(listing(c.path.empty() ? (local + "/d").toStdString() : c.path, id, Json::array({fileEntry(c.entry)})), true);
    ASSERT_TRUE(settle([&] { return removal.isReady(); }));
    // Not one deletion may have been asked for. The files on the disk are checked as well, both
    // inside the folder and beside it.
    EXPECT_TRUE(core::journalOf("session_remove_file").empty());
    EXPECT_EQ(readFile(local + "/outside"), "o");
    EXPECT_EQ(readFile(local + "/d/a"), "x");
    ffi->dialogManager().dismissAll();  // the error box
  }
}

// A folder without files gets its own question, which shows the name and not the whole path. After
// Cancel the row stays listed as done with the error "cancel", and the folder is untouched.
TEST_F(Files, AnEmptyFolderIsAskedForByNameAndCancelLeavesItsRowCancelled) {
  QDir().mkpath(local + "/empty");
  auto& pane = fm().localController;
  auto removal = pane.removeAction({entryOf(local + "/empty", 0)}, true);
  ASSERT_TRUE(settle([&] { return dialogTitle() == "Are you sure you want to delete this empty directory?"; }));
  EXPECT_EQ(dialog()->findChild<QLabel*>("dialog-content")->text(), "empty");
  answer("cancel-button");
  ASSERT_TRUE(settle([&] { return removal.isReady(); }));
  const auto& rows = fm().jobController.jobs();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].state, JobState::done);
  EXPECT_EQ(rows[0].err, "cancel");
  EXPECT_TRUE(QFileInfo::exists(local + "/empty"));
}

// ---- Sending and downloads ----

TEST_F(Files, DownloadChecksRefuseBadNamesPathsOutsideTheFolderAndLinks) {
  // Sending from the remote pane is a download. The names and the empty folders come from the
  // peer, so both are checked on this side before anything is created.
  auto& pane = fm().remoteController;
  const QString dl = local + "/dl";
  QDir().mkpath(dl);
  // A name the Windows side cannot hold: the row fails, nothing is sent.
  await(pane.sendFiles({entryOf("/r/a:b", 4, 3)}, false, dataOf("C:\\dl", true)));
  ASSERT_EQ(fm().jobController.jobs().size(), 1u);
  EXPECT_EQ(fm().jobController.jobs()[0].err, "Invalid file name: a:b");
  EXPECT_TRUE(core::journalOf("session_send_files").empty());

  // The core accepts the send but copies nothing, so what appears on the disk in the following
  // cases could come only from the pane's handling of the empty folders.
  core::scriptAsync("session_send_files", {core::replyOk(core::null())});
  core::scriptAsync("session_read_remote_empty_dirs_recursive_sync", {core::replyOk(core::null())});
  QDir().mkpath(tmp.path() + "/elsewhere");
  // A real symbolic link inside the download folder. Creating "linked/x" would follow it and make
  // the folder in "elsewhere", out of the chosen directory.
  ASSERT_EQ(symlink((tmp.path() + "/elsewhere").toLocal8Bit().constData(), (dl + "/linked").toLocal8Bit().constData()), 0);
  // The peer lists the empty folders to create here. "/r/other" is not below the requested
  // "/r/dir"; "/r/dir/../../x" begins with that text but climbs out of it; "/r/linked/x" is a
  // proper path whose local counterpart passes through the link.
  struct Case {
    const char* name;
    std::string folder;  // the downloaded remote folder
    std::string emptyDir;
    QString err;
  } cases[] = {
      {"outside", "/r/dir", "/r/other", "Invalid download directory: /r/other"},
      {"parent part", "/r/dir", "/r/dir/../../x", "Invalid download directory: /r/dir/../../x"},
      {"link", "/r/linked", "/r/linked/x", "Download directory contains a link: " + dl + "/linked"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t cancels = core::journalOf("session_cancel_job").size();
    auto send = pane.sendFiles({entryOf(QString::fromStdString(c.folder), 0)}, false, dataOf(dl));
    ASSERT_TRUE(waitUntil([&] { return core::journalOf("session_read_remote_empty_dirs_recursive_sync").size() > 0; }));
    post({{"name", "empty_dirs"}, {"is_local", "false"},
          {"value", Json{{"path", c.folder}, {"empty_dirs", Json::array({listing(c.emptyDir)})}}.dump()}});
    ASSERT_TRUE(waitUntil([&] { return send.isReady(); }));
    EXPECT_EQ(fm().jobController.jobs().back().err, c.err);
    EXPECT_EQ(fm().jobController.jobs().back().state, JobState::error);
    // The transfer itself was already started when the bad list arrived, so refusing the list must
    // also cancel that job.
    EXPECT_EQ(core::journalOf("session_cancel_job").size(), cancels + 1);
    EXPECT_TRUE(core::journalOf("session_create_dir").empty());
    core::scriptAsync("session_read_remote_empty_dirs_recursive_sync", {core::replyOk(core::null())});
  }
  // The final proof on the disk: no folder was made through the link in any of the rounds.
  EXPECT_TRUE(QDir(tmp.path() + "/elsewhere").isEmpty());
}

TEST_F(Files, UploadAndDownloadArriveByteEqualWithEmptyFoldersAndOneAnswerForAllConflicts) {
  // Small chunks make the large file arrive in many steps: 300000 bytes at 4096 each are 74
  // chunks, the last one partly filled.
  core::setTransferChunkSize(4096);
  QByteArray big(300000, '\0');
  // Neighbouring bytes differ, so a shifted or lost byte shows in the comparison. The cast keeps
  // the low eight bits: index 8 gives 255, index 9 gives 286 and so 30.
  for (int i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 31 + 7);
  writeFile(local + "/up/file.bin", big);
  writeFile(local + "/up/tree/deep/n.txt", "nested");
  QDir().mkpath(local + "/up/tree/empty");
  writeFile(local + "/up/single.txt", "new single");
  // Both items conflict on the peer: one answer with the box ticked covers both.
  writeFile(remote + "/in/single.txt", "old single");
  writeFile(remote + "/in/tree/deep/n.txt", "old nested");

  auto& here = fm().localController;
  auto& there = fm().remoteController;
  ASSERT_TRUE(openPanes(local + "/up", remote + "/in"));
  std::vector<Entry> picked;
  // Picked by name, so the test does not depend on the order in which the pane sorts its entries.
  for (const auto& e : here.directory().entries)
    if (e.name == "single.txt" || e.name == "tree" || e.name == "file.bin") picked.push_back(e);
  ASSERT_EQ(picked.size(), 3u);
  auto upload = here.sendFiles(picked, true, there.directoryData());
  answer("ok-button", true);
  ASSERT_TRUE(settle([&] { return upload.isReady(); }));
  // The end of sendFiles is not the end of the copying, so the job rows are waited for separately.
  ASSERT_TRUE(settle([&] {
    return std::all_of(fm().jobController.jobs().begin(), fm().jobController.jobs().end(),
                       [](const JobProgress& j) { return j.state == JobState::done; });
  }));
  EXPECT_EQ(dialog(), nullptr);
  // Two files exist on the peer, single.txt and tree/deep/n.txt, and both need an answer. There
  // was one dialog; the second answer came from the ticked box.
  EXPECT_EQ(core::journalOf("session_set_confirm_override_file").size(), 2u);
  EXPECT_EQ(readFile(remote + "/in/file.bin"), big);
  EXPECT_EQ(readFile(remote + "/in/single.txt"), "new single");
  EXPECT_EQ(readFile(remote + "/in/tree/deep/n.txt"), "nested");
  // Empty folders do not travel with the files but are created by calls of their own, which may
  // finish later.
  ASSERT_TRUE(settle([&] { return QFileInfo(remote + "/in/tree/empty").isDir(); }));
  // 300000 bytes divided by 1024 are 292.97 KB.
  for (const auto& j : fm().jobController.jobs())
    if (j.jobName.endsWith("file.bin")) { EXPECT_EQ(j.getStatus(identity), "Finished, 1/1 files, 292.97 KB"); }

  // And back, into an empty local folder.
  QDir().mkpath(local + "/back");
  ASSERT_TRUE(await(here.openDirectory(local + "/back")));
  // The remote pane must be read again before its entries are used: they should be what the upload
  // left there, file.bin included, not the listing from before it.
  ASSERT_TRUE(await(there.refresh()));
  std::vector<Entry> all = there.directory().entries;
  auto download = there.sendFiles(all, false, here.directoryData());
  ASSERT_TRUE(settle([&] { return download.isReady(); }));
  // Each file has a job of its own: wait until every job has finished.
  ASSERT_TRUE(settle([&] {
    const auto& jobs = fm().jobController.jobs();
    return QFileInfo(local + "/back/tree/empty").isDir() && QFileInfo::exists(local + "/back/tree/deep/n.txt") &&
           std::all_of(jobs.begin(), jobs.end(), [](const auto& j) { return j.state == JobState::done; });
  }));
  EXPECT_EQ(readFile(local + "/back/file.bin"), big);
  EXPECT_EQ(readFile(local + "/back/single.txt"), "new single");
  EXPECT_EQ(readFile(local + "/back/tree/deep/n.txt"), "nested");
}

// Files and folders named by bytes that are not UTF-8, on both sides: each
// is shown with U+FFFD and acted on by its own bytes, selected alone.
namespace fs = std::filesystem;
// Works on std::filesystem paths, which on this platform hold plain bytes. A QString path would be
// converted and could change a name that is not valid UTF-8.
void putBytes(const fs::path& p, const std::string& bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}
// The counterpart for reading by raw bytes, with the same "<missing>" as readFile for a file that
// cannot be opened.
std::string bytesOf(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return "<missing>";
  std::stringstream all;
  all << in.rdbuf();
  return all.str();
}

// Adds whole user actions to the fixture: each helper performs one step and then waits until its
// after-effects are over, so the steps can follow one another in a long test.
class FileActions : public Files {
 protected:
  // Returns a copy, so the entry stays usable after the pane has been read again. A missing name
  // is recorded as a failure and gives an empty entry.
  Entry pick(ui::FileController& pane, const QString& name) {
    for (const auto& e : pane.directory().entries)
      if (e.name == name) return e;
    ADD_FAILURE() << "no entry " << name.toStdString();
    return {};
  }
  // Sends the entries of pane to the other one and waits for the job's
  // end, which must be a good one, and for the panes read again after it.
  void send(ui::FileController& pane, const std::vector<Entry>& entries) {
    auto& other = pane.isLocal ? fm().remoteController : fm().localController;
    bridge_test::run(pane.sendFiles(entries, pane.isLocal, other.directoryData()));
    // Looks at the newest row, which is right as long as the entries make one job. Both good and
    // bad endings stop the wait, so a failed job is reported with its error text at once and not
    // as a time-out.
    ASSERT_TRUE(settle([&] {
      const auto& jobs = fm().jobController.jobs();
      return !jobs.empty() && (jobs.back().state == JobState::done || jobs.back().state == JobState::error);
    }));
    EXPECT_EQ(fm().jobController.jobs().back().state, JobState::done) << fm().jobController.jobs().back().err.toStdString();
    quiet();
  }
  // A finished action's result reads the panes again: waits until the core
  // is idle and no call has come for a while, so that no late reading
  // overtakes the next step's folder.
  void quiet() {
    // No journal has this size, so the first pass cannot count as idle.
    size_t last = SIZE_MAX;
    int still = 0;
    ASSERT_TRUE(settle([&] {
      core::waitForFileWork();
      core::flush();
      const size_t n = core::journal().size();
      const bool idle = n == last && !fm().fileFetcher.hasPendingRemoteRead(fm().remoteController.directory().path);
      last = n;
      // Three idle passes in a row are needed, each with a 20 ms pause, and any new call to the
      // core starts the count again. A single quiet moment could lie between a job's end and the
      // refresh it causes.
      still = idle ? still + 1 : 0;
      QTest::qWait(20);
      return still >= 3;
    }));
  }
  void rename(ui::FileController& pane, const Entry& entry, const QString& to) {
    ui::FileManagerView view(*engine, pane, ffi);
    auto renaming = pane.renameAction(entry, pane.isLocal);
    // The dialog is looked up without a wait: the action runs synchronously up to its question, so
    // the field must exist as soon as renameAction returns.
    auto* field = dialog() ? dialog()->findChild<QLineEdit*>("rename-field") : nullptr;
    ASSERT_NE(field, nullptr);
    // The field starts with the old name, and typed keys would be added to it.
    field->clear();
    QTest::keyClicks(field, to);
    dialog()->findChild<QPushButton*>("ok-button")->click();
    ASSERT_TRUE(settle([&] { return renaming.isReady(); }));
    quiet();
  }
  // "<no dialog>" keeps a missing dialog apart from one whose text is empty.
  QString dialogContent() {
    auto* l = dialog() ? dialog()->findChild<QLabel*>("dialog-content") : nullptr;
    return l ? l->text() : QString("<no dialog>");
  }
};

TEST_F(FileActions, NamesThatAreNotUtf8AreActedOnByTheirBytes) {
  // The bytes E9 and E0 stand alone here and so are not valid UTF-8. A hex escape in a literal
  // takes in every hex digit after it, and the "." and "j" that follow end it in time; a letter
  // from a to f would have been swallowed.
  const std::string odd = "caf\xe9.txt", oddDir = "d\xe9j\xe0";
  const QString shownName = QString("caf") + QChar(0xFFFD) + ".txt";
  const fs::path r = remote.toStdString(), l = local.toStdString();
  putBytes(r / odd, "odd file");
  putBytes(r / oddDir / "inner.txt", "inner");
  fs::create_directories(l / "in");
  auto& here = fm().localController;
  auto& there = fm().remoteController;
  ASSERT_TRUE(openPanes(local + "/in", remote));
  const Entry file = pick(there, shownName);
  const Entry folder = pick(there, QString("d") + QChar(0xFFFD) + "j" + QChar(0xFFFD));

  // Received alone: the file arrives under its own bytes.
  send(there, {file});
  EXPECT_EQ(bytesOf(l / "in" / odd), "odd file");
  // The core gets such a path as text with the prefix "bytes:" and the odd byte percent-encoded,
  // E9 as "%E9". The U+FFFD that the user sees must not go out, since it no longer says which byte
  // it replaced.
  EXPECT_EQ(core::journalOf("session_send_files").back().args["path"], "bytes:" + r.string() + "/caf%E9.txt");

  // Into the folder of that kind, and sent back into it from here.
  ASSERT_TRUE(await(there.openDirectory(folder.path)));
  ASSERT_EQ(there.directory().path, folder.path);
  // Paths of entries inside the folder are built on the folder's own path, so they keep its real
  // bytes even though the name is displayed with U+FFFD.
  EXPECT_EQ(pick(there, "inner.txt").path, folder.path + "/inner.txt");
  ASSERT_TRUE(await(here.refresh()));
  const Entry mine = pick(here, shownName);
  EXPECT_EQ(ui::FileNames::toBytes(mine.path), (l / "in" / odd).string());
  send(here, {mine});
  EXPECT_EQ(bytesOf(r / oddDir / odd), "odd file");
  // createDir gives nothing to wait on, so the test watches the disk for the new folder.
  there.createDir(ui::PathUtil::join(there.directory().path, "made", false));
  EXPECT_TRUE(settle([&] { return fs::is_directory(r / oddDir / "made"); }));
  quiet();

  // Renamed and deleted, each selected alone.
  ASSERT_TRUE(await(there.openDirectory(remote)));
  rename(there, pick(there, shownName), "renamed.txt");
  EXPECT_EQ(bytesOf(r / "renamed.txt"), "odd file");
  EXPECT_FALSE(fs::exists(r / odd));
  auto removal = here.removeAction({mine}, true);
  ASSERT_TRUE(settle([&] { return dialogTitle() == "Are you sure you want to delete this file?"; }));
  EXPECT_EQ(dialogContent(), local + "/in/" + shownName);  // shown as text
  answer("ok-button");
  ASSERT_TRUE(settle([&] { return removal.isReady(); }));
  quiet();
  EXPECT_FALSE(fs::exists(l / "in" / odd));

  // The folder goes with every file in it.
  removal = there.removeAction({pick(there, folder.name)}, false);
  ASSERT_TRUE(settle([&] { return dialogTitle() == "Not an empty directory (1/2)"; }));
  answer("ok-button", true);
  ASSERT_TRUE(settle([&] { return removal.isReady(); }));
  quiet();
  EXPECT_FALSE(fs::exists(r / oddDir));
  EXPECT_EQ(bytesOf(r / "renamed.txt"), "odd file");
}

// The folder a pane last showed is kept as the core's text of its bytes,
// and the next session opens it again.
TEST_F(FileActions, TheLastFolderOfThatKindIsOpenedAgain) {
  // The replacement characters cannot be turned back into the bytes, so the stored option must
  // hold the encoded form or the folder could not be found again.
  const std::string oddDir = "d\xe9j\xe0";
  putBytes(fs::path(remote.toStdString()) / oddDir / "inner.txt", "inner");
  auto& there = fm().remoteController;
  ASSERT_TRUE(await(there.openDirectory(remote)));
  const Entry folder = pick(there, QString("d") + QChar(0xFFFD) + "j" + QChar(0xFFFD));
  ASSERT_TRUE(await(there.openDirectory(folder.path)));
  // Closing the pane stores its folder; onReady() further down reads the stored value, as at the
  // start of a session.
  await(there.close());
  const auto stored = core::journalOf("session_peer_option");
  auto kept = std::find_if(stored.begin(), stored.end(), [](const auto& j) { return j.args["name"] == "remote_dir"; });
  ASSERT_NE(kept, stored.end());
  EXPECT_EQ(kept->args["value"], "bytes:" + remote.toStdString() + "/d%E9j%E0");
  auto ready = there.onReady();
  ASSERT_TRUE(waitUntil([&] {
    // onReady() waits on the virtual clock, which stands still by itself, so each poll moves it on
    // by 100 ms.
    scheduler->advance(100);
    return ready.isReady();
  }));
  EXPECT_EQ(there.directory().path, folder.path);
  EXPECT_EQ(pick(there, "inner.txt").size, 5);
}

// A Windows peer: its drive "C:" is the peer's folder, and every action
// names its paths the Windows way.
TEST_F(FileActions, AWindowsPeersPathsServeEveryAction) {
  const fs::path r = remote.toStdString(), l = local.toStdString();
  putBytes(r / "sub" / "a.txt", "from windows");
  putBytes(r / "sub" / "gone" / "x.txt", "x");
  putBytes(r / "sub" / "gone" / "deeper" / "y.txt", "y");
  putBytes(l / "up.txt", "to windows");
  // The core and the session must both take the peer for a Windows one, and before onReady(),
  // which sets the pane's options and its first folder from that.
  core::setPeerPlatform("Windows");
  ffi->ffiModel->pi.platform = "Windows";
  auto& here = fm().localController;
  auto& there = fm().remoteController;
  auto ready = there.onReady();
  ASSERT_TRUE(waitUntil([&] {
    scheduler->advance(100);
    return ready.isReady();
  }));
  ASSERT_TRUE(there.options().isWindows);
  EXPECT_EQ(there.directory().path, "C:\\");
  const Entry sub = pick(there, "sub");
  EXPECT_EQ(sub.path, "C:\\sub");
  ASSERT_TRUE(await(there.openDirectory(sub.path)));
  EXPECT_EQ(there.directory().path, "C:\\sub");
  ASSERT_TRUE(await(here.openDirectory(local)));

  send(there, {pick(there, "a.txt")});
  EXPECT_EQ(bytesOf(l / "a.txt"), "from windows");
  send(here, {pick(here, "up.txt")});
  // The target is joined with a backslash, although the files lie in a POSIX folder on the disk. A
  // "/" here would mean that this side's rules had been used for the peer's path.
  EXPECT_EQ(core::journalOf("session_send_files").back().args["to"], "C:\\sub\\up.txt");
  EXPECT_EQ(bytesOf(r / "sub" / "up.txt"), "to windows");

  ASSERT_TRUE(await(there.refresh()));
  rename(there, pick(there, "a.txt"), "b.txt");
  EXPECT_EQ(bytesOf(r / "sub" / "b.txt"), "from windows");
  there.createDir(ui::PathUtil::join(there.directory().path, "made", true));
  EXPECT_TRUE(settle([&] { return fs::is_directory(r / "sub" / "made"); }));
  quiet();
  ASSERT_TRUE(await(there.refresh()));
  auto removal = there.removeAction({pick(there, "gone")}, false);
  ASSERT_TRUE(settle([&] { return dialogTitle() == "Not an empty directory (1/2)"; }));
  // The question for a file in a subfolder shows its whole Windows path, and the title counts both
  // files below "gone", y.txt in "deeper" and x.txt.
  EXPECT_EQ(dialogContent(), "Are you sure you want to delete the file of this directory?\n\n\nC:\\sub\\gone\\deeper\\y.txt");
  answer("ok-button", true);
  ASSERT_TRUE(settle([&] { return removal.isReady(); }));
  quiet();
  EXPECT_FALSE(fs::exists(r / "sub" / "gone"));
  removal = there.removeAction({pick(there, "b.txt")}, false);
  answer("ok-button");
  ASSERT_TRUE(settle([&] { return removal.isReady(); }));
  quiet();
  EXPECT_FALSE(fs::exists(r / "sub" / "b.txt"));

  // "This PC" holds the one drive; another drive, or a path that climbs
  // out of it, names nothing.
  ASSERT_TRUE(await(there.openDirectory("/")));
  ASSERT_EQ(there.directory().entries.size(), 1u);
  EXPECT_EQ(there.directory().entries[0].name, "C:");
  EXPECT_TRUE(there.directory().entries[0].isDrive());
  EXPECT_FALSE(await(there.openDirectory("D:\\")));
  EXPECT_FALSE(await(there.openDirectory("C:\\..\\..")));
}

// Paths that lead out of the two roots, by their text or through a link,
// are refused by the core itself, whatever the UI checked before: nothing
// is read or written outside. A link in the place of a folder's file is
// replaced, once agreed to, not written through.
TEST_F(Files, TransfersRefusePathsThatLeaveTheRoots) {
  // Beside the two roots in the same temporary tree, so it is writable: a wrong copy would succeed
  // there and be seen, and not be stopped by missing rights.
  const QString outside = tmp.path() + "/outside";
  writeFile(outside + "/victim.txt", "victim");
  writeFile(remote + "/f.txt", "f");
  writeFile(remote + "/tree/sub/x.txt", "x");
  writeFile(remote + "/two/y.txt", "y");
  QDir().mkpath(local + "/dest/tree");
  QDir().mkpath(local + "/dest/two");
  auto link = [](const QString& target, const QString& at) {
    return symlink(target.toLocal8Bit().constData(), at.toLocal8Bit().constData()) == 0;
  };
  // Four links, one for each way of leaving through a link: a folder on the way to the target, a
  // folder inside the target tree, the target file itself, and a file inside a target folder.
  ASSERT_TRUE(link(outside, local + "/out"));
  ASSERT_TRUE(link(outside, local + "/dest/tree/sub"));
  ASSERT_TRUE(link(outside + "/victim.txt", local + "/dest/f.txt"));
  ASSERT_TRUE(link(outside + "/victim.txt", local + "/dest/two/y.txt"));
  const std::string refused = "Path outside the shared folder: ";
  // In the first case the target begins with the text of the local root but resolves to the folder
  // beside it, so comparing the text alone would let it pass. The last case, with no error, asks
  // the overwrite question and then succeeds.
  struct Case {
    const char* name;
    QString from, to;  // a download: from the remote root to the local one
    bool folder;
    std::string err;  // empty: done, through the overwrite question
  } cases[] = {
      {"dot dot in the target", remote + "/f.txt", local + "/../outside/f.txt", false,
       refused + (local + "/../outside/f.txt").toStdString()},
      {"absolute target elsewhere", remote + "/f.txt", outside + "/f.txt", false,
       refused + (outside + "/f.txt").toStdString()},
      {"dot dot in the source", remote + "/../outside/victim.txt", local + "/v.txt", false,
       refused + (remote + "/../outside/victim.txt").toStdString()},
      {"link in the target's path", remote + "/f.txt", local + "/out/f.txt", false,
       refused + (local + "/out/f.txt").toStdString()},
      {"link inside the target tree", remote + "/tree", local + "/dest/tree", true,
       refused + (local + "/dest/tree/sub").toStdString()},
      {"link as the target", remote + "/f.txt", local + "/dest/f.txt", false,
       refused + (local + "/dest/f.txt").toStdString()},
      {"link as a folder's file", remote + "/two", local + "/dest/two", true, ""},
  };
  auto& jobs = fm().jobController;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const int id = jobs.addTransferJob(entryOf(c.from, c.folder ? 0 : 4), true);
    // The question of the last case is dropped as stale unless its job belongs to a batch, even a
    // batch of one.
    jobs.registerTransferConflictBatch({id});
    // Calls the core directly and so goes round the checks of the pane; a refusal seen here must
    // be the core's own.
    engine->platformFFI()
        .ffiBind()
        .sessionSendFiles(ffi->sessionId, id, c.from.toStdString(), c.to.toStdString(), 0, false, true, c.folder)
        .then([](const auto&) {});
    if (c.err.empty()) answer("ok-button");
    ASSERT_TRUE(settle([&] { return job(id).state == JobState::done || job(id).state == JobState::error; }));
    EXPECT_EQ(job(id).err.toStdString(), c.err);
    // Checked after every case, hidden files included, so a stray file is blamed on the case that
    // wrote it.
    EXPECT_EQ(QDir(outside).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList{"victim.txt"});
    EXPECT_EQ(readFile(outside + "/victim.txt"), "victim");
  }
  EXPECT_FALSE(QFileInfo::exists(local + "/v.txt"));
  // The link itself was replaced by an ordinary file. Had the copy been written through it, the
  // name would still be a link and victim.txt would have changed.
  EXPECT_FALSE(QFileInfo(local + "/dest/two/y.txt").isSymLink());
  EXPECT_EQ(readFile(local + "/dest/two/y.txt"), "y");
}

// A file that comes in the target's place while a new one is being copied
// is not replaced unasked: the job asks, and Skip keeps it and leaves
// nothing beside it.
TEST_F(Files, AFileThatComesInTheTargetsPlaceDuringACopyIsAskedFor) {
  core::setTransferChunkSize(4096);
  // The copy stops after 4096 of its 20000 bytes, which gives the test a fixed point in the middle
  // of it. Without the hold the job could be over before the other file is put in place.
  core::holdTransfersAfterFirstChunk(true);
  writeFile(local + "/up/new.bin", QByteArray(20000, 'n'));
  QDir().mkpath(remote + "/in");
  auto& here = fm().localController;
  auto& there = fm().remoteController;
  ASSERT_TRUE(openPanes(local + "/up", remote + "/in"));
  await(here.sendFiles(here.directory().entries, true, there.directoryData()));
  // A reference to the live list, so the conditions below see new rows and progress. The size is
  // tested first because jobs[0] exists only once the row does.
  const auto& jobs = fm().jobController.jobs();
  ASSERT_TRUE(settle([&] { return jobs.size() == 1 && jobs[0].finishedSize == 4096; }));
  writeFile(remote + "/in/new.bin", "theirs");
  core::holdTransfersAfterFirstChunk(false);
  answer("skip-button");
  // The row can be final before the core has cleaned up, so the test waits for the transfer itself
  // before it looks at the folder.
  ASSERT_TRUE(settle([&] { return !core::transfersRunning(); }));
  EXPECT_EQ(readFile(remote + "/in/new.bin"), "theirs");
  // Hidden files are listed too, since a file left from the copy would have a name starting with a
  // dot.
  EXPECT_EQ(QDir(remote + "/in").entryList(QDir::Files | QDir::Hidden), QStringList{"new.bin"});
}

// An overwrite takes a target of any name length (the name a copy waits
// under does not grow with it). While the copy runs nothing but the target
// is named in the folder, so a run killed then leaves nothing behind, and
// the waiting files a killed run left are removed by the next job into
// that folder.
TEST_F(Files, OverwritesTakeNamesOfAnyLengthAndLeaveNothingBeside) {
  core::setTransferChunkSize(4096);
  // Adding a suffix to a name of 254 bytes would pass the usual limit of 255, so a waiting name
  // made from the target's name could not be created.
  const QString name = QString(250, 'n') + ".txt";  // 254 bytes, as long as a name may be
  // The child gives a process id that surely belonged to a process now over. It leaves by _exit,
  // so it runs no exit handlers and does not write out buffers copied from the test.
  const pid_t gone = fork();
  if (gone == 0) _exit(0);
  ASSERT_GT(gone, 0);
  // Collecting the child is necessary: until then it remains as a zombie and its id still counts
  // as an existing process.
  waitpid(gone, nullptr, 0);
  const QString folder = remote + "/in";
  // Two forms of leftover names, each holding the id of the ended process. Both must be gone once
  // the next job copies into this folder.
  writeFile(folder + "/.qexa-part-" + QString::number(gone) + "-7-00000000000000aa", "left");
  writeFile(folder + "/.old.bin.part-" + QString::number(gone) + "-3", "left");
  writeFile(folder + "/" + name, "old");
  const QByteArray bytes(20000, 'x');
  writeFile(local + "/up/" + name, bytes);
  auto& here = fm().localController;
  auto& there = fm().remoteController;
  ASSERT_TRUE(openPanes(local + "/up", folder));
  core::holdTransfersAfterFirstChunk(true);
  auto upload = here.sendFiles(here.directory().entries, true, there.directoryData());
  answer("ok-button");
  const auto& jobs = fm().jobController.jobs();
  ASSERT_TRUE(settle([&] { return jobs.size() == 1 && (jobs[0].finishedSize == 4096 || jobs[0].state == JobState::error); }))
      << jobs[0].err.toStdString();
  // Hidden and system entries are included, so a waiting file under a dot name or a broken link
  // would appear in the list.
  const auto listed = [&] { return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System); };
  EXPECT_EQ(listed(), QStringList{name});  // mid-copy: the old file only
  // The old content stays readable until the new one is complete; the target is replaced at the
  // end and not written in place.
  EXPECT_EQ(readFile(folder + "/" + name), "old");
  core::holdTransfersAfterFirstChunk(false);
  ASSERT_TRUE(settle([&] {
    return upload.isReady() && (jobs[0].state == JobState::done || jobs[0].state == JobState::error);
  }));
  EXPECT_EQ(jobs[0].state, JobState::done) << jobs[0].err.toStdString();
  EXPECT_EQ(readFile(folder + "/" + name), bytes);
  EXPECT_EQ(listed(), QStringList{name});
}

// A folder sent into one that exists already: the waiting files a killed run
// left in it, and in its folders that exist too, go with the first file
// copied there; another run's stay.
TEST_F(Files, AFolderSentIntoAnExistingOneRemovesWhatKilledRunsLeftInEach) {
  const pid_t gone = fork();
  if (gone == 0) _exit(0);
  ASSERT_GT(gone, 0);
  waitpid(gone, nullptr, 0);
  const QString left = "/.qexa-part-" + QString::number(gone) + "-7-00000000000000aa";
  // The parent of the test process is alive, so a waiting file with its id belongs to a run that
  // may still be copying. It has to stay, while the one with the ended id goes.
  const QString running = "/.qexa-part-" + QString::number(getppid()) + "-7-00000000000000bb";
  writeFile(local + "/up/tree/a.txt", "a");
  writeFile(local + "/up/tree/sub/b.txt", "b");
  writeFile(remote + "/in/tree" + left, "left");
  writeFile(remote + "/in/tree/sub" + left, "left");
  writeFile(remote + "/in/tree/sub" + running, "theirs");
  auto& here = fm().localController;
  auto& there = fm().remoteController;
  ASSERT_TRUE(openPanes(local + "/up", remote + "/in"));
  await(here.sendFiles(here.directory().entries, true, there.directoryData()));
  const auto& jobs = fm().jobController.jobs();
  ASSERT_TRUE(settle([&] {
    return jobs.size() == 1 && (jobs[0].state == JobState::done || jobs[0].state == JobState::error) && !core::transfersRunning();
  }));
  EXPECT_EQ(jobs[0].state, JobState::done) << jobs[0].err.toStdString();
  const auto listed = [](const QString& f) { return QDir(f).entryList(QDir::Files | QDir::Hidden | QDir::System); };
  EXPECT_EQ(listed(remote + "/in/tree"), QStringList{"a.txt"});
  // mid(1) drops the leading "/" that was needed to build the path. The list is sorted by name, so
  // the dot file comes first.
  EXPECT_EQ(listed(remote + "/in/tree/sub"), (QStringList{running.mid(1), "b.txt"}));
  EXPECT_EQ(readFile(remote + "/in/tree/sub/b.txt"), "b");
}

// A folder whose every file is skipped wrote nothing: its row says so, and
// the peer's files keep their bytes.
TEST_F(Files, AFolderWhoseEveryFileIsSkippedSaysSkipped) {
  writeFile(local + "/up/two/a.txt", "new a");
  writeFile(local + "/up/two/b.txt", "new b");
  writeFile(remote + "/in/two/a.txt", "old a");
  writeFile(remote + "/in/two/b.txt", "old b");
  auto& here = fm().localController;
  auto& there = fm().remoteController;
  ASSERT_TRUE(openPanes(local + "/up", remote + "/in"));
  auto upload = here.sendFiles(here.directory().entries, true, there.directoryData());
  // One Skip with the box ticked answers for both files of the folder.
  answer("skip-button", true);
  ASSERT_TRUE(settle([&] { return upload.isReady(); }));
  ASSERT_EQ(fm().jobController.jobs().size(), 1u);
  // The row is held by reference to follow its state; that works because no further job is added
  // while it is used.
  const JobProgress& row = fm().jobController.jobs()[0];
  ASSERT_TRUE(settle([&] { return row.state == JobState::done; }));
  EXPECT_EQ(row.display(identity), "Skipped");
  EXPECT_TRUE(row.getStatus(identity).startsWith("Skipped, ")) << row.getStatus(identity).toStdString();
  EXPECT_EQ(readFile(remote + "/in/two/a.txt"), "old a");
  EXPECT_EQ(readFile(remote + "/in/two/b.txt"), "old b");
}

// Links are not followed: a selected one and those inside a sent folder are
// skipped, each named in its job's detail; the folder's files arrive.
TEST_F(Files, LinksAreSkippedAndNamedInTheJobsDetail) {
  writeFile(remote + "/out/tree/a.txt", "a");
  // QFile::link makes a symbolic link here. The targets are ordinary files that could be copied,
  // so a followed link would show up as an extra file on the other side.
  ASSERT_TRUE(QFile::link(remote + "/out/tree/a.txt", remote + "/out/tree/b.lnk"));
  ASSERT_TRUE(QFile::link(remote + "/out/tree/a.txt", remote + "/out/top.lnk"));
  QDir().mkpath(local + "/in");
  auto& here = fm().localController;
  auto& there = fm().remoteController;
  ASSERT_TRUE(openPanes(local + "/in", remote + "/out"));
  await(there.sendFiles(there.directory().entries, false, here.directoryData()));
  const auto& jobs = fm().jobController.jobs();
  ASSERT_EQ(jobs.size(), 2u);
  ASSERT_TRUE(settle([&] {
    return std::all_of(jobs.begin(), jobs.end(), [](const JobProgress& j) { return j.state == JobState::done; });
  }));
  for (const auto& j : jobs) {
    SCOPED_TRACE(j.jobName.toStdString());
    if (j.jobName.endsWith("top.lnk")) {
      EXPECT_EQ(j.display(identity), "Skipped");
      // Both jobs end as done. The selected link wrote nothing and reads "Skipped"; the folder did
      // deliver its file and reads "Finished", and its detail names the link that was left out.
      EXPECT_EQ(j.detail, "Skipped link: top.lnk");
    } else {
      EXPECT_EQ(j.display(identity), "Finished");
      EXPECT_EQ(j.detail, "Skipped link: b.lnk");
    }
  }
  EXPECT_EQ(readFile(local + "/in/tree/a.txt"), "a");
  EXPECT_FALSE(QFileInfo::exists(local + "/in/tree/b.lnk"));
  // exists() follows links and is false for a dangling one, so isSymLink() is asked as well to
  // rule out a copied link.
  EXPECT_FALSE(QFileInfo(local + "/in/top.lnk").isSymLink() || QFileInfo::exists(local + "/in/top.lnk"));
}

// ---- The pane's dialogs and the job list ----

TEST_F(Files, CreateFolderAndRenameKeepTheirDialogOpenOnABadNameAndActOnAGoodOne) {
  writeFile(local + "/a.txt", "a");
  writeFile(local + "/c.txt", "c");
  QDir().mkpath(local + "/folder");
  auto& pane = fm().localController;
  ASSERT_TRUE(await(pane.openDirectory(local)));
  ui::FileManagerView view(*engine, pane, ffi);
  // Null once the dialog has closed, so the same lambda serves to check both that the dialog is
  // still open and that its field is there.
  auto field = [&](const char* name) { return dialog() ? dialog()->findChild<QLineEdit*>(name) : nullptr; };
  auto error = [&](const char* name) {
    auto* l = dialog() ? dialog()->findChild<QLabel*>(name) : nullptr;
    return l ? l->text() : QString("<no dialog>");
  };
  auto type = [&](const char* name, const QString& text) {
    field(name)->clear();
    QTest::keyClicks(field(name), text);
  };

  view.showCreateFolderDialog();
  ASSERT_NE(field("folder-name"), nullptr);
  // The dialog stays open on an empty name, and the count of create calls further down shows that
  // nothing was sent to the core.
  dialog()->findChild<QPushButton*>("ok-button")->click();  // empty: nothing
  ASSERT_NE(field("folder-name"), nullptr);
  for (const QString bad : {"x/y", "..", "."}) {
    type("folder-name", bad);
    dialog()->findChild<QPushButton*>("ok-button")->click();
    EXPECT_EQ(error("folder-error"), "Invalid folder name") << bad.toStdString();
  }
  QTest::keyClicks(field("folder-name"), "z");  // typing again clears the error
  EXPECT_EQ(error("folder-error"), "");
  type("folder-name", "new one");
  QTest::keyClick(field("folder-name"), Qt::Key_Return);
  EXPECT_TRUE(settle([&] { return QFileInfo(local + "/new one").isDir(); }));
  EXPECT_EQ(dialog(), nullptr);
  // One call in all: the empty name, "x/y", ".." and "." were stopped in the dialog.
  ASSERT_EQ(core::journalOf("session_create_dir").size(), 1u);
  EXPECT_EQ(core::journalOf("session_create_dir")[0].args["isRemote"], false);
  EXPECT_TRUE(fm().jobController.jobs().empty());  // no row for a new folder

  struct Case {
    const char* entry;
    QString typed;
    QString error;  // empty: renamed, the dialog closes
  } cases[] = {
      {"a.txt", "c.txt", "Already exists"},
      {"a.txt", "x/y", "Invalid file name"},
      {"folder", "..", "Invalid folder name"},
      {"a.txt", "b.txt", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed.toStdString());
    Entry entry;
    for (const auto& e : pane.directory().entries)
      if (e.name == c.entry) entry = e;
    auto renaming = pane.renameAction(entry, true);
    ASSERT_NE(field("rename-field"), nullptr);
    EXPECT_EQ(field("rename-field")->text(), c.entry);
    type("rename-field", c.typed);
    dialog()->findChild<QPushButton*>("ok-button")->click();
    if (!c.error.isEmpty()) {
      EXPECT_EQ(error("rename-error"), c.error);
      // After a refused name the dialog is still open and the rename still waits on it, so Cancel
      // has to end it before the task can become ready.
      dialog()->findChild<QPushButton*>("cancel-button")->click();
    }
    ASSERT_TRUE(settle([&] { return renaming.isReady(); }));
  }
  core::waitForFileWork();
  EXPECT_EQ(readFile(local + "/b.txt"), "a");
  EXPECT_FALSE(QFileInfo::exists(local + "/a.txt"));
  EXPECT_EQ(readFile(local + "/c.txt"), "c");
  // Of the four attempts, only a.txt to b.txt reached the core. The taken name in particular was
  // refused beforehand, and c.txt keeps its content.
  EXPECT_EQ(core::journalOf("session_rename_file").size(), 1u);
  EXPECT_TRUE(fm().jobController.jobs().empty());
}

// The window going with the rename dialog open ends the rename: its frame
// is freed and nothing after the wait runs.
TEST_F(Files, TheWindowGoingWithTheRenameDialogOpenEndsTheRename) {
  writeFile(local + "/a.txt", "a");
  auto& pane = fm().localController;
  ASSERT_TRUE(await(pane.openDirectory(local)));
  Entry entry;
  for (const auto& e : pane.directory().entries)
    if (e.name == "a.txt") entry = e;
  // The counter makes the life of a coroutine frame visible: a copy of the pointer is a parameter
  // and so lives in the frame. A count of 2 means the frame exists, 1 that it was destroyed.
  auto frames = std::make_shared<int>(0);
  bool ranOn = false;
  // The lambda captures nothing, because a coroutine's captures belong to the closure and not to
  // its frame. All it needs comes in as parameters, which the frame keeps.
  auto held = [](QCoro::Task<> inner, std::shared_ptr<int>, bool& ranOn) -> QCoro::Task<> {
    co_await std::move(inner);
    ranOn = true;
  };
  held(pane.renameAction(entry, true), frames, ranOn);  // detached, as the pane's menu starts it
  ASSERT_TRUE(settle([&] { return dialog() && dialog()->findChild<QLineEdit*>("rename-field"); }));
  EXPECT_EQ(frames.use_count(), 2);  // still waiting
  // Session and engine go in the order TearDown would use. TearDown then finds ffi null and skips
  // its own steps for the session.
  ffi.reset();
  engine.reset();  // the window goes
  EXPECT_EQ(frames.use_count(), 1);
  // The frame was destroyed at its wait and not resumed: code after the wait would have run
  // against a session that no longer exists.
  EXPECT_FALSE(ranOn);
}

TEST_F(Files, RestoredJobsWaitPausedUntilResumeAndDeleteCancelsAnyRow) {
  QByteArray bytes(50000, '\0');
  for (int i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 13 + 1);
  writeFile(remote + "/r.bin", bytes);
  auto restore = [&](Json value) { post({{"name", "load_last_job"}, {"value", value.dump()}}); };
  // Without auto-start: a paused row, its job handed to the core.
  restore({{"remote", (remote + "/r.bin").toStdString()}, {"to", (local + "/r.bin").toStdString()},
           {"show_hidden", true}, {"file_num", 0}, {"is_remote", true}, {"auto_start", false}, {"id", 77}});
  auto& jobs = fm().jobController;
  ASSERT_TRUE(settle([&] { return core::journalOf("session_add_job").size() == 1; }));
  ASSERT_EQ(jobs.jobs().size(), 1u);
  // A copy on purpose. The row is deleted near the end of the test, and its id is still needed for
  // the checks after that.
  const JobProgress restored = jobs.jobs()[0];
  EXPECT_NE(restored.id, 77);  // "id" counts only with auto-start
  EXPECT_EQ(restored.state, JobState::paused);
  EXPECT_TRUE(restored.isRemote);
  EXPECT_EQ(restored.jobName, remote + "/r.bin");
  const auto added = core::journalOf("session_add_job")[0].args;
  EXPECT_EQ(added["actId"], restored.id);
  EXPECT_EQ(added["path"], (remote + "/r.bin").toStdString());
  EXPECT_EQ(added["to"], (local + "/r.bin").toStdString());
  EXPECT_EQ(added["includeHidden"], true);
  EXPECT_EQ(added["isRemote"], true);
  EXPECT_TRUE(core::journalOf("session_resume_job").empty());

  ui::JobListView list(*engine, jobs);
  list.resize(300, 400);
  list.show();
  EXPECT_EQ(ui::JobListView::buttonsOf(restored), (QStringList{"Resume", "Delete"}));
  // Resume is the left button of the card, Delete the right one.
  const int card = ui::JobListView::kCardHeight / 2;
  // The buttons are painted on the card and are not widgets, so they are pressed by position,
  // measured from the right edge of the list at half the height of the first card. Delete keeps
  // its place when Resume disappears, and the same point serves again later.
  const QPoint resumeAt(list.viewport()->width() - 54, card), deleteAt(list.viewport()->width() - 24, card);
  QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, resumeAt);
  ASSERT_EQ(core::journalOf("session_resume_job").size(), 1u);
  EXPECT_EQ(core::journalOf("session_resume_job")[0].args["actId"], restored.id);
  // The press goes the whole way: the core resumes the job it was given while paused, and the row
  // then follows the real transfer to its end.
  ASSERT_TRUE(settle([&] { return job(restored.id).state == JobState::done; }));
  EXPECT_EQ(readFile(local + "/r.bin"), bytes);
  EXPECT_EQ(ui::JobListView::buttonsOf(job(restored.id)), QStringList{"Delete"});

  // With auto-start and an id: no row, the core resumes the job itself.
  restore({{"remote", (remote + "/r.bin").toStdString()}, {"to", (local + "/again.bin").toStdString()},
           {"file_num", 0}, {"is_remote", true}, {"auto_start", true}, {"id", 77}});
  ASSERT_TRUE(settle([&] { return core::journalOf("session_resume_job").size() == 2; }));
  // The given id is kept, unlike in the first case, because the core goes on with a job it already
  // knows by that number.
  EXPECT_EQ(core::journalOf("session_add_job")[1].args["actId"], 77);
  EXPECT_EQ(core::journalOf("session_resume_job")[1].args["actId"], 77);
  EXPECT_EQ(jobs.jobs().size(), 1u);
  // There is no row whose state could be watched, so the test waits for the core's file work
  // instead.
  core::waitForFileWork();
  EXPECT_EQ(readFile(local + "/again.bin"), bytes);

  // Delete removes the finished row and still tells the core to cancel it.
  QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, deleteAt);
  EXPECT_TRUE(jobs.jobs().empty());
  ASSERT_TRUE(settle([&] { return !core::journalOf("session_cancel_job").empty(); }));
  EXPECT_EQ(core::journalOf("session_cancel_job").back().args["actId"], restored.id);
  // A Resume for a job no longer listed only logs.
  jobs.resumeJob(restored.id);
  EXPECT_TRUE(logged("jobId " + std::to_string(restored.id) + " is not exists"));
  EXPECT_EQ(core::journalOf("session_resume_job").size(), 2u);
}

TEST_F(Files, ThePathBarSwitchesBetweenBreadcrumbFieldAndSearch) {
  writeFile(local + "/docs/x", "x");
  writeFile(local + "/my doc.txt", "d");
  writeFile(local + "/Doc.md", "D");
  auto& pane = fm().localController;
  ASSERT_TRUE(await(pane.openDirectory(local + "/docs")));
  ui::FileManagerView view(*engine, pane, ffi);
  view.resize(700, 400);
  view.show();
  using ui::LocationStatus;
  QWidget* freePart = view.breadcrumbScroller()->widget();
  // Three pixels from the right edge lies past the last crumb; a press on a crumb itself would
  // open a folder and not show the field.
  QTest::mouseClick(freePart, Qt::LeftButton, {}, QPoint(freePart->width() - 3, 5));
  EXPECT_EQ(view.locationStatus(), LocationStatus::pathLocation);
  EXPECT_EQ(view.locationField()->text(), local + "/docs");
  // Enter with ".." goes up; the field loses its focus: the breadcrumb is back.
  view.locationField()->setText("..");
  QTest::keyClick(view.locationField(), Qt::Key_Return);
  ASSERT_TRUE(settle([&] { return pane.directory().path == local; }));
  // Sent by hand, since a window in a test run may not hold the real keyboard focus and so might
  // not lose it either.
  QFocusEvent out(QEvent::FocusOut);
  QApplication::sendEvent(view.locationField(), &out);
  EXPECT_EQ(view.locationStatus(), LocationStatus::bread);
  EXPECT_TRUE(logged("focus changed on local"));

  // Search narrows the list with the same letter case; a press on the free
  // part shows the breadcrumb and keeps the filter; Clear empties it.
  view.findChild<QToolButton*>("search")->click();
  EXPECT_EQ(view.locationStatus(), LocationStatus::fileSearchBar);
  QTest::keyClicks(view.locationField(), "doc");
  // "Doc.md" is left out because the case of the letter counts.
  ASSERT_EQ(view.list()->rows().size(), 2u);  // "docs", "my doc.txt"
  QApplication::sendEvent(view.locationField(), &out);
  EXPECT_EQ(view.locationStatus(), LocationStatus::fileSearchBar);  // search keeps its field
  QWidget* fieldRow = view.locationField()->parentWidget();
  QTest::mouseClick(fieldRow, Qt::LeftButton, {}, QPoint(fieldRow->width() - 3, 5));
  EXPECT_EQ(view.locationStatus(), LocationStatus::bread);
  // Leaving the search by the free part hides the field but not its effect; Clear is what brings
  // the third row back.
  EXPECT_EQ(view.list()->rows().size(), 2u);
  view.findChild<QToolButton*>("search")->click();
  EXPECT_EQ(view.locationField()->text(), "doc");
  view.findChild<QToolButton*>("clear")->click();
  EXPECT_EQ(view.locationStatus(), LocationStatus::bread);
  EXPECT_EQ(view.list()->rows().size(), 3u);
}

TEST_F(Files, TheDriveMenuListsRootAndOnAWindowsPeerItsDrives) {
  // Each row's text (the label that is not the row's icon), "--" for a divider.
  auto rowsOf = [](QWidget* top) {
    // An empty list means that no menu is open, which lets the waits below use the same lambda for
    // the menu's opening and its closing. An open menu has at least one row.
    QStringList out;
    auto* menu = top->findChild<QWidget*>("popupMenu");
    if (!menu) return out;
    const auto textOf = [](QWidget* row) {
      for (auto* label : row->findChildren<QLabel*>())
        if (label->objectName() != "menuIcon") return label->text();
      return QString();
    };
    for (auto* row : menu->findChildren<QFrame*>())
      if (row->parentWidget() == menu->findChild<QWidget*>("popupMenuBody"))
        out << (row->property("menuRow").toBool() ? textOf(row) : QString("--"));
    return out;
  };
  // Sends just the release of the button to the row around the label, since the rows act on
  // release. The menu must be open, or the lookup gives null.
  auto press = [](QWidget* top, const QString& text) {
    for (auto* label : top->findChild<QWidget*>("popupMenu")->findChildren<QLabel*>())
      if (label->text() == text) {
        QMouseEvent up(QEvent::MouseButtonRelease, QPointF(5, 5), QPointF(5, 5), Qt::LeftButton, Qt::NoButton, {});
        QApplication::sendEvent(label->parentWidget(), &up);
      }
  };
  ASSERT_TRUE(await(fm().localController.openDirectory(local)));
  {
    // The block ends the local view before the remote one is made.
    ui::FileManagerView view(*engine, fm().localController, ffi);
    view.resize(600, 400);
    view.show();
    view.findChild<QToolButton*>("drive-menu-button")->click();
    ASSERT_TRUE(settle([&] { return !rowsOf(&view).isEmpty(); }));
    EXPECT_EQ(rowsOf(&view), (QStringList{"/", "--"}));
    EXPECT_EQ(ffi->dialogManager().tags().size(), 0u);  // no "Waiting" on the local side
  }

  // A Windows peer: "This PC", its drives read from "/" while "Waiting" shows.
  ffi->ffiModel->pi.platform = "Windows";
  auto& pane = fm().remoteController;
  auto ready = pane.onReady();
  ASSERT_TRUE(waitUntil([&] {
    scheduler->advance(100);
    return ready.isReady();
  }));
  ASSERT_TRUE(pane.options().isWindows);
  // Three calls are answered without a listing: the opening of "/", the menu's reading of the
  // drives, and the opening of "D:\". The test posts each listing itself and can look at the state
  // in between.
  core::scriptAsync("session_read_remote_dir", {core::replyOk(core::null()), core::replyOk(core::null()),
                                                core::replyOk(core::null())});
  auto opened = pane.openDirectory("/");
  ASSERT_TRUE(waitUntil([&] { return fm().fileFetcher.hasPendingRemoteRead("/"); }));
  const Json drives = Json::array({fileEntry("C:", 3, 0), fileEntry("D:", 3, 0)});
  fileDir(listing("/", 0, drives));
  ASSERT_TRUE(await(std::move(opened)));
  ui::FileManagerView view(*engine, pane, ffi);
  view.resize(600, 400);
  view.show();
  EXPECT_EQ(view.breadcrumb(), QStringList{"This PC"});
  auto* crumb = view.findChild<QToolButton*>("crumb");
  ASSERT_NE(crumb, nullptr);
  EXPECT_EQ(crumb->text(), "This PC");
  EXPECT_FALSE(crumb->icon().isNull());

  view.findChild<QToolButton*>("drive-menu-button")->click();
  // The menu reads the drives anew even though the pane already shows them, so a second listing
  // has to be posted before it can open.
  ASSERT_TRUE(waitUntil([&] { return fm().fileFetcher.hasPendingRemoteRead("/"); }));
  ASSERT_EQ(ffi->dialogManager().tags().size(), 1u);  // "Waiting"
  fileDir(listing("/", 0, drives));
  ASSERT_TRUE(settle([&] { return !rowsOf(&view).isEmpty(); }));
  EXPECT_EQ(rowsOf(&view), (QStringList{"This PC", "--", "C:", "D:", "--"}));
  EXPECT_EQ(ffi->dialogManager().tags().size(), 0u);
  const size_t reads = core::journalOf("session_read_remote_dir").size();
  press(&view, "D:");
  ASSERT_TRUE(waitUntil([&] { return core::journalOf("session_read_remote_dir").size() == reads + 1; }));
  // The entry's name is "D:", but the folder to open is the root of the drive, so the path gets
  // its backslash.
  EXPECT_EQ(core::journalOf("session_read_remote_dir").back().args["path"], "D:\\");
  EXPECT_TRUE(settle([&] { return rowsOf(&view).isEmpty(); }));  // the entry closed the menu
  fileDir(listing("D:\\", 0));
  ASSERT_TRUE(settle([&] { return pane.directory().path == "D:\\"; }));

  // The drives cannot be read: logged, and the menu holds "This PC" alone.
  core::scriptAsync("session_read_remote_dir", {core::replyError("io", "peer gone")});
  view.findChild<QToolButton*>("drive-menu-button")->click();
  ASSERT_TRUE(settle([&] { return !rowsOf(&view).isEmpty(); }));
  EXPECT_EQ(rowsOf(&view), (QStringList{"This PC", "--"}));
  EXPECT_TRUE(logged("buildBread fetchDirectory err="));
  // "Waiting" must go on failure too, or it would stay over the window with no answer to close it.
  EXPECT_EQ(ffi->dialogManager().tags().size(), 0u);
}

TEST_F(Files, TooltipsWaitHalfASecondAndTheBreadcrumbScrollsToItsEnd) {
  writeFile(local + "/a rather long name.txt", "12345");
  QString deep = local;
  for (const char* part : {"one", "two", "three", "four", "five", "six"}) deep += QString("/") + part;
  QDir().mkpath(deep);
  auto& pane = fm().localController;
  ASSERT_TRUE(await(pane.openDirectory(local)));
  ui::FileManagerView view(*engine, pane, ffi);
  view.resize(700, 400);
  view.show();
  QTest::qWait(20);
  auto* list = view.list()->viewport();
  const auto& columns = view.list()->columns();
  // Folders come first: the file is the second row.
  const QPoint nameCell(10, 45), sizeCell(int(columns.name + columns.modified) + 10, 45);
  // The event is built by hand, so the tooltip does not depend on where the real pointer is. The
  // rows are 30 pixels high: y = 45 falls into the second one, and y = 150 below lies under both.
  QMouseEvent move(QEvent::MouseMove, QPointF(nameCell), list->mapToGlobal(QPointF(nameCell)), Qt::NoButton,
                   Qt::NoButton, {});
  QApplication::sendEvent(list, &move);
  // 499 ms show nothing and one more shows the name, which fixes the delay at 500 ms of virtual
  // time.
  scheduler->advance(499);
  EXPECT_FALSE(QToolTip::isVisible());
  scheduler->advance(1);
  EXPECT_TRUE(QToolTip::isVisible());
  EXPECT_EQ(QToolTip::text(), "a rather long name.txt");
  EXPECT_EQ(view.list()->toolTipAt(sizeCell), "5.00 B");
  EXPECT_EQ(view.list()->toolTipAt(QPoint(10, 30 * 5)), "");  // below the rows
  QToolTip::hideText();

  // A deep path: 200 ms after it opens the strip glides to its end.
  view.resize(260, 400);
  ASSERT_TRUE(await(pane.openDirectory(deep)));
  QScrollBar* strip = view.breadcrumbScroller()->horizontalScrollBar();
  QTest::qWait(20);
  // The path must be wider than the strip. Otherwise maximum and value would both be 0 and the
  // check of the glide would hold without any movement.
  ASSERT_GT(strip->maximum(), 0);
  strip->setValue(0);
  scheduler->advance(ui::FileManagerView::kScrollToEndDelayMs);
  // The virtual clock starts the glide, but the movement itself runs on the event loop, so its end
  // is waited for in real time.
  ASSERT_TRUE(waitUntil([&] { return strip->value() == strip->maximum(); }));
  // A wheel turn moves it sideways by a quarter of its delta.
  strip->setValue(strip->maximum());
  QWheelEvent up(QPointF(5, 5), QPointF(5, 5), QPoint(), QPoint(0, 120), Qt::NoButton, {}, Qt::NoScrollPhase, false);
  QApplication::sendEvent(view.breadcrumbScroller()->viewport(), &up);
  // A step of 120 moves the strip by 30, and turning up moves it towards the start. The lower
  // bound covers a strip that can scroll by less than 30.
  EXPECT_EQ(strip->value(), std::max(0, strip->maximum() - 30));
}

// Paints the label over a black image and counts exact pixel colours on both sides of the edge of
// the filled share, which for 0.5 of 300 pixels lies at x = 150.
TEST(ProgressLabel, WhiteOverTheFilledShareItsOwnColourElsewhere) {
  QImage image(300, 30, QImage::Format_ARGB32);
  image.fill(Qt::black);
  {
    QPainter p(&image);
    // The text is 40 full block characters, whose solid areas give pixels of the pure text colour.
    // Thin letters might consist of little more than smoothed edges.
    ui::paintProgressLabel(p, QRectF(0, 0, 300, 30), QString(40, QChar(0x2588)), 0.5, QColor(0xFF949494));
  }
  int white[2] = {0, 0}, grey[2] = {0, 0};
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) {
      const QRgb c = image.pixel(x, y);
      const int half = x < 150 ? 0 : 1;
      // Only exact matches count, so blended edge pixels fall into neither group.
      if (c == qRgb(255, 255, 255)) ++white[half];
      if (c == qRgb(0x94, 0x94, 0x94)) ++grey[half];
    }
  // How many pixels the glyphs cover depends on the font, so the expected colour has to pass a low
  // threshold, while the other colour must be absent from that half altogether.
  EXPECT_GT(white[0], 100);
  EXPECT_EQ(grey[0], 0);
  EXPECT_EQ(white[1], 0);
  EXPECT_GT(grey[1], 100);
}

}  // namespace

// FileModel: the file transfer of one session. It binds the directory
// fetcher (FileFetcher: bridge calls and the "file_dir" / "empty_dirs"
// answers turned into awaited listings, with time-outs and a generation
// that cancels reads of an earlier connection), the job list with its
// conflict batches (JobController), the queue of overwrite questions
// (FileDialogEventLoop) and the two panes (FileController, local and
// remote).
//
// Everything runs on the window's UI thread. The session object owns the
// model; every coroutine here holds the model's alive flag and stops
// quietly after a wait once the model is gone, and the model's destructor
// fails whatever is still pending so that no wait is left behind.
#pragma once

#include <coroutine>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <unordered_map>
#include <variant>
#include <vector>

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUuid>
#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>

#include "base/scheduler.h"
#include "generated_bridge/bridge_exception.h"
#include "generated_bridge/bridge_future.h"
#include "models/job_state.h"
#include "models/pending_result.h"

namespace ui {

class Engine;
class FFI;
namespace common {
class OverlayDialogManager;
class SessionDialogs;
}

using FileEvent = nlohmann::ordered_json;  // a session event's key-value map


// The bridge calls a model waits for. Each wait ends with the call's answer
// or, when the model goes first, fails with "closed": the calls of a window
// that goes are never answered, and their waits must not stay behind.
class PendingCalls {
 public:
  PendingCalls() = default;
  PendingCalls(const PendingCalls&) = delete;
  PendingCalls& operator=(const PendingCalls&) = delete;
  ~PendingCalls() { failAll(); }
  template <class T>
  PendingResult<T> call(const std::function<bridge::BridgeFuture<T>()>& fn) {
    PendingResult<T> pending;
    const uint64_t key = ++_next;
    (*_open)[key] = [pending] { pending.fail("closed"); };
    std::weak_ptr<Open> open = _open;
    try {
      fn().then([open, key, pending](const bridge::BridgeFuture<T>& f) {
        if (auto o = open.lock()) o->erase(key);
        if (f.hasError())
          pending.fail(QString::fromStdString(bridge::errorText(f.error())));
        else
          pending.complete(f.value());
      });
    } catch (const std::exception& e) {
      _open->erase(key);
      pending.fail(QString::fromUtf8(e.what()));
    }
    return pending;
  }
  void failAll() {
    Open open;
    open.swap(*_open);
    for (auto& [key, fail] : open) fail();
  }

 private:
  using Open = std::map<uint64_t, std::function<void()>>;
  std::shared_ptr<Open> _open = std::make_shared<Open>();
  uint64_t _next = 0;
};

// ---- Listings ----

// A listing's paths are exact (FileNames in path_util.h): a name that is not
// UTF-8 comes with its bytes ("raw_name", "raw_path"), and every call that
// names an entry sends those back.
struct Entry {
  int entryType = 4;  // 0-2 folders, 3 a drive, 4 and above files
  int64_t modifiedTime = 0;
  QString name{};     // as the listing shows it
  QString rawName{};  // the exact name when it differs from name, else empty
  QString path{};     // exact
  int64_t size = 0;

  const QString& exactName() const { return rawName.isEmpty() ? name : rawName; }
  // From the listing's "raw_name" (the bridge's text of the name's bytes).
  void setRawName(const std::string& wireText);
  bool isDirectory() const { return entryType <= 2; }
  bool isDrive() const { return entryType == 3; }
  bool isFile() const { return entryType > 3; }
  QDateTime lastModified() const { return QDateTime::fromMSecsSinceEpoch(modifiedTime * 1000); }
  bool operator==(const Entry&) const = default;
  static std::expected<Entry, QString> fromJson(const nlohmann::ordered_json& j);
};

enum class SortBy { name, type, modified, size };
QString sortByText(SortBy s);  // "Name", "Type", "Modified", "Size"

// Folders and drives first (except by modification time); names compared
// lower-cased, UTF-16 code unit by code unit.
std::vector<Entry> sortList(std::vector<Entry> entries, SortBy sortBy, bool ascending);

struct FileDirectory {
  int id = 0;
  QString path;  // exact
  std::vector<Entry> entries;

  // Every key with exactly its type, or the listing is unreadable.
  static std::expected<FileDirectory, QString> fromJson(const nlohmann::ordered_json& j);
  static std::expected<FileDirectory, QString> parse(const std::string& text);
  // Fills in every entry's path, then sorts when a key is given.
  void format(bool isWindows, std::optional<SortBy> sortBy = std::nullopt, bool ascending = true);
  void changeSortStyle(SortBy sortBy, bool ascending = true);
  void clear();
};

namespace AndroidDocuments {
bool isPath(const QString& path);
bool isRoot(const QString& path);
// The top of the document tree path lies in ("/@kelvoran/tree/a/b"), or empty.
QString treeTop(const QString& path);
}  // namespace AndroidDocuments

// ---- The fetcher ----

class FileFetcher {
 public:
  FileFetcher(Engine& engine, PendingCalls& calls, std::function<QUuid()> sessionId, std::shared_ptr<bool> alive);
  ~FileFetcher();
  FileFetcher(const FileFetcher&) = delete;
  FileFetcher& operator=(const FileFetcher&) = delete;

  static constexpr int64_t kReadTimeoutMs = 30000;
  static constexpr int64_t kShortTimeoutMs = 2000;

  QCoro::Task<std::expected<FileDirectory, QString>> fetchDirectory(QString path, bool isLocal, bool showHidden);
  QCoro::Task<std::expected<std::vector<FileDirectory>, QString>> readEmptyDirs(QString path, bool isLocal,
                                                                                bool includeHidden);
  QCoro::Task<std::expected<FileDirectory, QString>> fetchDirectoryRecursiveToRemove(int id, QString path,
                                                                                    bool isLocal);
  void beginRemoteSession();

  void tryCompleteTask(const FileEvent& value, const FileEvent& isLocal);
  void tryCompleteEmptyDirsTask(const FileEvent& value, const FileEvent& isLocal);
  void tryCompleteRecursiveTaskWithError(int id, const QString& err);
  bool tryCompleteRemoteTaskWithError(const QString& err);
  bool hasPendingRemoteRead(const QString& path) const { return _remoteReads.count(path) != 0; }
  bool isLikelyRemoteHomeResponse(const QString& path) const;
  int remoteGeneration() const { return _generation; }

 private:
  struct RemoteReadTask {
    bool showHidden = false;
    PendingResult<FileDirectory> result;
    PendingResult<Done> done;
    TimerId timer = 0;
  };
  struct Timed {
    TimerId timer = 0;
  };
  struct EmptyDirsTask : Timed {
    PendingResult<std::vector<FileDirectory>> result;
  };
  struct RemoveListingTask : Timed {
    PendingResult<FileDirectory> result;
  };
  std::shared_ptr<RemoteReadTask> registerReadTask(const QString& path, bool showHidden);
  std::shared_ptr<EmptyDirsTask> registerEmptyDirs(const QString& path, const QUuid& sid, bool includeHidden);
  std::shared_ptr<RemoveListingTask> registerRemoveListing(int id, const QString& path, bool isLocal);
  void removeReadTask(const QString& path, const std::shared_ptr<RemoteReadTask>& task);
  void log(const QString& line) const;

  Engine& _engine;
  PendingCalls& _calls;
  std::function<QUuid()> _sessionId;
  std::shared_ptr<bool> _alive;
  std::map<QString, std::shared_ptr<RemoteReadTask>> _remoteReads;
  std::map<QString, std::shared_ptr<EmptyDirsTask>> _emptyDirs;
  std::map<int, std::shared_ptr<RemoveListingTask>> _removeListings;
  int _generation = 0;
};

// ---- Jobs ----

enum class JobType { transfer, deleteFile, deleteDir };

struct JobProgress {
  JobType type = JobType::transfer;
  JobState state = JobState::none;
  bool reported = false;
  int id = 0;
  int fileNum = 0;
  double speed = 0;
  int64_t finishedSize = 0;
  int64_t totalSize = 0;
  int fileCount = 0;
  bool isRemote = false;
  QString jobName{};
  QString err{};
  QString detail{};  // what the core passed over (skipped links), one line each

  using Translate = std::function<QString(const QString&)>;
  QString display(const Translate& tr) const;
  QString percentText() const;
  QString getStatus(const Translate& tr) const;
};
QString jobStateDisplay(JobState s, const JobProgress::Translate& tr);

// Job ids: the core's "transfer-job-id", else a counter of the window.
class JobID {
 public:
  explicit JobID(Engine& engine) : _engine(engine) {}
  int next();

 private:
  Engine& _engine;
  int _fallback = 0;
};
JobID& jobIdOf(Engine& engine);

// Lets the removal flow await the next job result (5 s at most).
class JobResultListener {
 public:
  explicit JobResultListener(Scheduler& scheduler) : _timer(scheduler) {}
  ~JobResultListener();
  // Listens for the result of job id, or of any job without one.
  PendingResult<FileEvent> start(std::optional<int> id = std::nullopt);
  // True when the event was the awaited result.
  bool complete(const FileEvent& result);
  void cancel(const QString& error);
  bool isListening() const { return _pending.has_value(); }
  static constexpr int64_t kTimeoutMs = 5000;

 private:
  std::optional<PendingResult<FileEvent>> _pending;
  std::optional<int> _id;
  ScopedTimer _timer;
};

class JobController : public QObject {
  Q_OBJECT
 public:
  JobController(Engine& engine, PendingCalls& calls, std::function<QUuid()> sessionId,
                std::function<common::OverlayDialogManager*()> dialogManager, std::shared_ptr<bool> alive);

  const std::vector<JobProgress>& jobs() const { return _jobs; }
  int getJob(int id) const;
  JobProgress* jobOf(int id);
  // Removes a row (the page's "Delete"), then nothing else.
  void removeAt(int index);

  int addTransferJob(const Entry& entry, bool isRemote);
  int addDeleteFileJob(const Entry& entry, bool isRemote);
  int addDeleteDirJob(const Entry& entry, bool isRemote, int fileCount);
  void updateJobStatus(int id, std::optional<int> fileNum = std::nullopt, std::optional<JobState> state = std::nullopt);
  QCoro::Task<> cancelJob(int id);
  void resumeJob(int id);

  void tryUpdateJobProgress(const FileEvent& evt);
  QCoro::Task<bool> jobDone(FileEvent evt);
  void jobError(const FileEvent& evt);
  QCoro::Task<> loadLastJob(FileEvent evt);
  void updateFolderFiles(const FileEvent& evt);

  void registerTransferConflictBatch(const std::vector<int>& ids);
  void unregisterTransferConflictJob(int id);
  bool hasTransferConflictJob(int id) const { return _conflicts.count(id) != 0; }
  std::optional<int> transferConflictBatchId(int id) const;
  void rememberTransferConflictBatch(int id, std::optional<bool> answer);
  std::optional<bool> transferConflictRememberOverrideConfirm(std::optional<int> batch) const;
  std::optional<int> rememberedBatch() const { return _rememberedBatch; }
  QCoro::Task<> cancelTransferConflictBatch(int id);

  JobResultListener resultListener;
  // Tells the views; rows change in place, views coalesce repaints.
  void refresh() { emit changed(); }

 signals:
  void changed();
  // The one-way-transfer message is due (at most once every 3 s).
  void oneWayTip(const QString& err);
  // The core was told to cancel a job: the panes show what is left.
  void cancelled(int id);

 private:
  int add(JobProgress job);
  void log(const QString& line) const;
  QString translated(const QString& key) const;

  Engine& _engine;
  PendingCalls& _calls;
  std::function<QUuid()> _sessionId;
  std::function<common::OverlayDialogManager*()> _dialogManager;
  std::shared_ptr<bool> _alive;
  std::vector<JobProgress> _jobs;
  std::unordered_map<int, size_t> _index;  // job id -> row
  int _nextBatch = 1;
  std::map<int, int> _conflicts;  // job id -> batch id
  std::optional<int> _rememberedBatch;
  std::optional<bool> _rememberedAnswer;
  int64_t _lastTipTime;
};

// ---- Panes ----

struct DirectoryOptions {
  QString home;
  bool showHidden = false;
  bool isWindows = false;
  void clear() { *this = {}; }
};
struct DirectoryData {
  DirectoryOptions options;
  FileDirectory directory;
};

class SelectedItems : public QObject {
  Q_OBJECT
 public:
  explicit SelectedItems(bool isLocal) : isLocal(isLocal) {}
  const bool isLocal;
  const std::vector<Entry>& items() const { return _items; }
  bool contains(const Entry& e) const;
  void add(const Entry& entry);
  void remove(const Entry& entry);
  void clear();
  void selectAll(const std::vector<Entry>& entries);
  void replace(std::vector<Entry> entries);  // in one step, drives dropped
  bool valid() const;
  void reconcile(const std::vector<Entry>& entries);

 signals:
  void changed();

 private:
  std::vector<Entry> _items;
};

class FileModel;

class FileController : public QObject {
  Q_OBJECT
 public:
  FileController(FileModel& model, bool isLocal, std::function<DirectoryData()> otherSide);

  const bool isLocal;
  const DirectoryOptions& options() const { return _options; }
  const FileDirectory& directory() const { return _directory; }
  const QStringList& history() const { return _history; }
  SortBy sortBy() const { return _sortBy; }
  bool sortAscending() const { return _sortAscending; }
  SelectedItems& selectedItems() { return _selected; }
  QString homePath() const { return _options.home; }
  void setHomePath(const QString& home) { _options.home = home; }
  bool removeForAll = false;

  QCoro::Task<> onReady();
  QCoro::Task<> close();
  QCoro::Task<bool> refresh();
  QCoro::Task<bool> openDirectory(QString path, bool isBack = false);
  void goBack();
  void goToParentDirectory();
  void goToHomeDirectory();
  void pushHistory();
  void toggleShowHidden();
  void changeSortStyle(SortBy sortBy, bool ascending);
  DirectoryData directoryData() const { return {_options, _directory}; }
  DirectoryData otherSideData() const { return _otherSide(); }
  void initDirAndHome(const FileEvent& evt);
  void createDir(const QString& path);
  void createDirWithRemote(const QString& path, bool isRemote);
  QCoro::Task<> renameAction(Entry entry, bool isLocal);

  QCoro::Task<> removeAction(std::vector<Entry> entries, bool selectionIsLocal);
  QCoro::Task<std::optional<bool>> showRemoveDialog(QString title, QString content, bool showCheckbox);
  QCoro::Task<> sendRemoveEmptyDir(QString path, int id);
  QCoro::Task<> sendFiles(std::vector<Entry> items, bool selectionIsLocal, DirectoryData other);

 signals:
  void directoryChanged();
  void optionsChanged();

 private:
  QCoro::Task<bool> tryReadyFolders(QString lastDir);
  QCoro::Task<std::expected<void, QString>> downloadEmptyDirectories(Entry entry, int id, DirectoryData other);
  QCoro::Task<std::expected<void, QString>> removeFileOf(Entry entry, QString path, int index, int count, int rowId);
  QUuid sessionId() const;
  common::OverlayDialogManager* dialogManager() const;
  void log(const QString& line) const;
  QString translated(const QString& key) const;
  QString optionKey(const char* what) const;

  FileModel& _model;
  std::function<DirectoryData()> _otherSide;
  DirectoryOptions _options;
  FileDirectory _directory;
  QStringList _history;
  SortBy _sortBy = SortBy::name;
  bool _sortAscending = true;
  int _openGeneration = 0;
  SelectedItems _selected;
};

// ---- The queue of overwrite questions ----

struct FileDialogEvent {
  FileEvent data;
  std::optional<bool> overrideConfirm;
  bool skip = false;
};

class FileDialogEventLoop {
 public:
  FileDialogEventLoop(FileModel& model, Scheduler& scheduler) : _model(model), _timer(scheduler) {}
  static constexpr int64_t kCheckMs = 100;
  void onReady();
  void close();
  void push(FileDialogEvent evt) { _queue.push_back(std::move(evt)); }
  size_t queued() const { return _queue.size(); }
  bool running() const { return _timer.active(); }
  // The answer carried across one batch.
  std::optional<int> batchId;
  std::optional<bool> overrideConfirm;
  bool skip = false;

 private:
  void schedule();
  QCoro::Task<> workOff();
  void onPreConsume(FileDialogEvent& evt);
  void onEventsClear();
  FileModel& _model;
  ScopedTimer _timer;
  std::vector<FileDialogEvent> _queue;
  bool _working = false;
  bool _closed = true;
};

class FileModel {
 public:
  FileModel(std::weak_ptr<FFI> parent, Engine& engine);
  ~FileModel();
  FileModel(const FileModel&) = delete;
  FileModel& operator=(const FileModel&) = delete;

  Engine& engine() const { return _engine; }
  std::weak_ptr<FFI> parent() const { return _parent; }
  std::shared_ptr<bool> alive() const { return _alive; }
  QUuid sessionId() const;
  common::OverlayDialogManager* dialogManager() const;
  // The same dialogs as the models close them; nullptr without a session.
  common::SessionDialogs* sessionDialogs() const;
  // The peer's platform is Windows / its version (from the peer information).
  bool peerIsWindows() const;
  QString peerVersion() const;

  // Declared in construction order.
  std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
  PendingCalls calls;
  FileFetcher fileFetcher;
  JobController jobController;
  FileController localController;
  FileController remoteController;
  FileDialogEventLoop evtLoop;
  bool rememberChecked = false;

  QCoro::Task<> onReady();
  QCoro::Task<> close();
  QCoro::Task<> refreshAll();
  // A wait on the window's clock that ends, at the latest, with the model.
  PendingResult<Done> delay(int64_t ms);

  void receiveFileDir(const FileEvent& evt);
  void receiveEmptyDirs(const FileEvent& evt);
  void handleJobError(const FileEvent& evt);
  void postOverrideFileConfirm(const FileEvent& evt);

  QCoro::Task<> overrideFileConfirm(FileEvent evt, std::optional<bool> overrideConfirm, bool skip);
  QCoro::Task<std::optional<bool>> showFileConfirmDialog(QString title, QString content, bool showCheckbox,
                                                         bool isIdentical);
  void log(const QString& line) const;
  QString translated(const QString& key) const;

 private:
  std::weak_ptr<FFI> _parent;
  Engine& _engine;
  std::map<TimerId, PendingResult<Done>> _delays;
};

// An event value as an integer: a JSON integer or a text holding one.
std::optional<int64_t> eventInt(const FileEvent& evt, const char* key);
// The value's text form ("id" of "job_error" may be any type).
QString eventText(const FileEvent& v);

}  // namespace ui

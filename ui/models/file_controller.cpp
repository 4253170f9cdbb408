// The panes of a file transfer (FileController, SelectedItems), the queue
// of overwrite questions and FileModel itself, with the questions they ask
// (their dialogs: common/widgets/file_dialogs.h).
#include <algorithm>

#include <QRegularExpression>

#include "base/engine.h"
#include "base/engine_bindings.h"
#include "base/helpers.h"
#include "base/model_ui.h"
#include "base/native_model.h"
#include "generated_bridge/bridge_exception.h"
#include "generated_bridge/kelvoran_impl.h"
#include "models/file_model.h"
#include "models/model.h"
#include "models/path_util.h"

namespace ui {

using Json = nlohmann::ordered_json;
using bridge::Unit;

namespace {

QString q(const std::string& s) { return QString::fromStdString(s); }
std::string std8(const QString& s) { return s.toStdString(); }
// A path or name for the core (FileNames).
std::string pathText(const QString& path) { return FileNames::wire(path); }
QString errorOf(const std::exception_ptr& e) { return QString::fromStdString(bridge::errorText(e)); }

// A throw while the call is made and an error in its future both end as one log line, so callers
// learn nothing of a failure. The engine is held by a bare pointer and must outlive the call.
void fireAndLog(Engine& engine, const QString& what, std::function<bridge::BridgeFuture<Unit>()> call) {
  try {
    Engine* e = &engine;
    call().then([e, what](const bridge::BridgeFuture<Unit>& f) {
      if (f.hasError()) e->log((what + ": " + errorOf(f.error())).toStdString());
    });
  } catch (const std::exception& ex) {
    engine.log((what + ": " + QString::fromUtf8(ex.what())).toStdString());
  }
}


}  // namespace

// ---- Selection ----

bool SelectedItems::contains(const Entry& e) const { return std::find(_items.begin(), _items.end(), e) != _items.end(); }

// Drives and entries already selected are ignored without a signal, so changed() here means that
// the list really grew.
void SelectedItems::add(const Entry& entry) {
  if (entry.isDrive() || contains(entry)) return;
  _items.push_back(entry);
  emit changed();
}

void SelectedItems::remove(const Entry& entry) {
  auto it = std::find(_items.begin(), _items.end(), entry);
  if (it == _items.end()) return;
  _items.erase(it);
  emit changed();
}

void SelectedItems::clear() {
  if (_items.empty()) return;
  _items.clear();
  emit changed();
}

// Unlike add and replace, this takes the list as it is, drives included; valid() then tells
// whether anything but drives is selected.
void SelectedItems::selectAll(const std::vector<Entry>& entries) {
  _items = entries;
  emit changed();
}

void SelectedItems::replace(std::vector<Entry> entries) {
  std::erase_if(entries, [](const Entry& e) { return e.isDrive(); });
  _items = std::move(entries);
  emit changed();
}

bool SelectedItems::valid() const {
  return std::any_of(_items.begin(), _items.end(), [](const Entry& e) { return !e.isDrive(); });
}

// Carries the selection over to a new listing. The new listing's entry replaces the old one, so
// size and other details are current. Entries that are gone drop out, and so does a file whose
// path now names a folder.
void SelectedItems::reconcile(const std::vector<Entry>& entries) {
  if (_items.empty()) return;
  std::vector<Entry> kept;
  for (const Entry& s : _items) {
    auto it = std::find_if(entries.begin(), entries.end(),
                           [&](const Entry& e) { return e.path == s.path && e.entryType == s.entryType; });
    if (it != entries.end()) kept.push_back(*it);
  }
  _items = std::move(kept);
  emit changed();
}

// ---- A pane ----

FileController::FileController(FileModel& model, bool isLocal_, std::function<DirectoryData()> otherSide)
    : isLocal(isLocal_), _model(model), _otherSide(std::move(otherSide)), _selected(isLocal_) {}

QUuid FileController::sessionId() const { return _model.sessionId(); }
common::OverlayDialogManager* FileController::dialogManager() const { return _model.dialogManager(); }
void FileController::log(const QString& line) const { _model.log(line); }
QString FileController::translated(const QString& key) const { return _model.translated(key); }
QString FileController::optionKey(const char* what) const { return QString(isLocal ? "local_" : "remote_") + what; }

// Brings a pane up in order: home (local pane only), the hidden-files option, a short wait, then
// the folder to open. The shared alive flag is copied first because this coroutine can outlast the
// model; after each wait it is read before any member is touched.
QCoro::Task<> FileController::onReady() {
  auto alive = _model.alive();
  auto& bind = _model.engine().platformFFI();
  const QUuid sid = sessionId();
  if (isLocal) {
    std::function<bridge::BridgeFuture<std::string>()> home = [&bind] { return bind.ffiBind().mainGetHomeDir(); };
    auto h = co_await _model.calls.call((home));
    if (!*alive) co_return;
    if (h) _options.home = FileNames::fromWire(*h);
  }
  const QString hiddenKey = optionKey("show_hidden");
  std::function<bridge::BridgeFuture<std::string>()> hidden = [&bind, sid, hiddenKey] {
    return bind.ffiBind().sessionGetPeerOption(sid, std8(hiddenKey));
  };
  auto shown = co_await _model.calls.call((hidden));
  if (!*alive) co_return;
  // Any non-empty text counts as on; close() stores "Y" or an empty text.
  _options.showHidden = shown && !shown->empty();
  // The local pane is treated as not Windows, whatever the peer runs.
  _options.isWindows = isLocal ? false : _model.peerIsWindows();
  emit optionsChanged();
  PendingResult<Done> settled = _model.delay(100);
  co_await settled;
  if (!*alive) co_return;
  const QString dirKey = optionKey("dir");
  std::function<bridge::BridgeFuture<std::string>()> last = [&bind, sid, dirKey] {
    return bind.ffiBind().sessionGetPeerOption(sid, std8(dirKey));
  };
  auto lastDir = co_await _model.calls.call((last));
  if (!*alive) co_return;
  const QString dir = lastDir ? FileNames::fromWire(*lastDir) : QString();
  bool ok = co_await tryReadyFolders(dir);
  if (!*alive) co_return;
  PendingResult<Done> again = _model.delay(1000);
  co_await again;
  if (!*alive) co_return;
  // The second try builds its candidates anew, so a remote home that initDirAndHome learned during
  // the wait is now among them.
  if (!ok) co_await tryReadyFolders(dir);
}

// Tries the folder already shown, then the stored one, then home, each once, and stops at the
// first that opens. An empty home is still a candidate; goToHomeDirectory opens the same empty
// path on the remote side.
QCoro::Task<bool> FileController::tryReadyFolders(QString lastDir) {
  auto alive = _model.alive();
  QStringList candidates;
  if (!_directory.path.isEmpty()) candidates << _directory.path;
  if (!lastDir.isEmpty() && !candidates.contains(lastDir)) candidates << lastDir;
  if (!candidates.contains(_options.home)) candidates << _options.home;
  for (const QString& path : candidates) {
    const bool opened = co_await openDirectory(path, true);
    if (!*alive) co_return false;
    if (!opened) continue;
    if (isLocal) {
      // When the opened folder lies in an Android document tree, home becomes the top of that
      // tree.
      if (const QString top = AndroidDocuments::treeTop(_directory.path); !top.isEmpty()) _options.home = top;
    }
    co_return true;
  }
  co_return false;
}

// Both values are copied out before the first wait and the pane is cleared only after both were
// sent. A failed store is logged and does not stop the rest.
QCoro::Task<> FileController::close() {
  auto alive = _model.alive();
  auto& bind = _model.engine().platformFFI();
  const QUuid sid = sessionId();
  // The folder is kept as the core's text of its bytes.
  const std::pair<QString, std::string> options[] = {{optionKey("dir"), pathText(_directory.path)},
                                                     {optionKey("show_hidden"), _options.showHidden ? "Y" : ""}};
  for (const auto& [name, value] : options) {
    std::function<bridge::BridgeFuture<Unit>()> call = [&bind, sid, name, value] {
      return bind.ffiBind().sessionPeerOption(sid, std8(name), value);
    };
    auto r = co_await _model.calls.call((call));
    if (!*alive) co_return;
    if (!r) log("Failed to store " + name + ": " + r.error());
  }
  _directory.clear();
  _options.clear();
  emit directoryChanged();
  emit optionsChanged();
}

QCoro::Task<bool> FileController::refresh() {
  auto alive = _model.alive();
  // Opened as a step back, so a refresh adds nothing to the history.
  const bool ok = co_await openDirectory(_directory.path, true);
  if (!*alive) co_return false;
  co_return ok;
}

// isBack turns off the meaning of "." and ".." and the history entry. False means that the fetch
// failed or the model is gone; ".." gives true at once, before the parent has been loaded. On
// failure the pane keeps the folder it shows.
QCoro::Task<bool> FileController::openDirectory(QString path, bool isBack) {
  auto alive = _model.alive();
  if (!isBack) {
    if (path == ".") {
      const bool ok = co_await refresh();
      co_return ok;
    }
    if (path == "..") {
      goToParentDirectory();
      co_return true;
    }
    pushHistory();
  }
  // On Windows a leading slash before a drive is removed and a closing backslash added: "/C:"
  // becomes "C:\". A lone "/" is left as it is, which goToParentDirectory relies on.
  if (_options.isWindows && path.size() > 1 && path.startsWith('/')) {
    path = path.mid(1);
    if (!path.endsWith('\\')) path += '\\';
  }
  // Numbers each request so that a slow reply cannot replace a newer folder: if A gets 1 and B
  // gets 2, A's reply finds 2 and is dropped. It still returns true, so tryReadyFolders does not
  // go on to another candidate over the newer request.
  const int generation = ++_openGeneration;
  auto fetched = co_await _model.fileFetcher.fetchDirectory(path, isLocal, _options.showHidden);
  if (!*alive) co_return false;
  if (generation != _openGeneration) co_return true;
  if (!fetched) {
    log("Failed to openDirectory " + path + ": " + fetched.error());
    co_return false;
  }
  fetched->format(_options.isWindows, _sortBy, _sortAscending);
  // Has to run before the listing is moved into _directory, since the move takes its entries away.
  _selected.reconcile(fetched->entries);
  _directory = std::move(*fetched);
  emit directoryChanged();
  co_return true;
}

void FileController::pushHistory() {
  // A folder equal to the last one in the history is not added twice in a row.
  if (_history.isEmpty() || _history.last() != _directory.path) _history << _directory.path;
}

void FileController::goBack() {
  // Takes paths off the end until one differs from the current folder. With history A, B and B on
  // show, B is dropped and A is opened. An empty path ends the search.
  while (!_history.isEmpty()) {
    const QString path = _history.takeLast();
    if (path.isEmpty()) return;
    if (path == _directory.path) continue;
    openDirectory(path, true);
    return;
  }
}

void FileController::goToParentDirectory() {
  const QString current = _directory.path;
  if (AndroidDocuments::isRoot(current)) return;
  const QString parent = PathUtil::dirname(current, _options.isWindows);
  // On Windows a folder that is its own parent is the top of a drive, so the way up leads to "/".
  if (parent == current && _options.isWindows)
    openDirectory("/");
  else
    openDirectory(parent);
}

void FileController::goToHomeDirectory() {
  if (isLocal) {
    openDirectory(_options.home);
    return;
  }
  // Cleared because initDirAndHome accepts a home only while none is set; the reply to the empty
  // path can then fill it again.
  _options.home.clear();
  openDirectory("");
}

void FileController::toggleShowHidden() {
  _options.showHidden = !_options.showHidden;
  emit optionsChanged();
  // The fetch takes the hidden flag, so the folder must be read again; a new sort order only
  // rearranges the entries already here.
  refresh();
}

void FileController::changeSortStyle(SortBy sortBy, bool ascending) {
  _sortBy = sortBy;
  _sortAscending = ascending;
  _directory.changeSortStyle(sortBy, ascending);
  emit directoryChanged();
}

// Handles a folder listing the core sent. A positive id belongs to a job and only updates that
// job's totals; otherwise the listing may tell the remote home.
void FileController::initDirAndHome(const FileEvent& evt) {
  auto it = evt.find("value");
  auto dir = it != evt.end() && it->is_string() ? FileDirectory::parse(it->get<std::string>())
                                                : std::expected<FileDirectory, QString>(std::unexpected(QString("no value")));
  if (!dir) {
    log("initDirAndHome err=" + dir.error());
    return;
  }
  const bool likelyHome = _model.fileFetcher.isLikelyRemoteHomeResponse(dir->path);
  dir->format(_options.isWindows, _sortBy, _sortAscending);
  if (dir->id > 0) {
    if (JobProgress* job = _model.jobController.jobOf(dir->id)) {
      // Entries of 100 and 250 bytes, for example, give a total of 350 and a count of 2.
      int64_t total = 0;
      for (const auto& e : dir->entries) total += e.size;
      job->totalSize = total;
      job->fileCount = static_cast<int>(dir->entries.size());
      log("update receive details: " + dir->path);
      _model.jobController.refresh();
    }
    return;
  }
  if (_options.home.isEmpty() && likelyHome) {
    _options.home = dir->path;
    log("init remote home: " + dir->path);
    emit optionsChanged();
    // Generation 0 means no folder has been requested yet, so the home listing may fill the pane.
    // After a request, that request's own reply decides what is shown.
    if (_openGeneration == 0) {
      _directory = std::move(*dir);
      emit directoryChanged();
    }
  }
}

void FileController::createDir(const QString& path) { createDirWithRemote(path, !isLocal); }

// The side is given by the caller and need not be the pane's own: downloading empty folders makes
// the remote pane create local ones.
void FileController::createDirWithRemote(const QString& path, bool isRemote) {
  auto& bind = _model.engine().platformFFI();
  const QUuid sid = sessionId();
  const int id = jobIdOf(_model.engine()).next();
  fireAndLog(_model.engine(), "Failed to create " + path,
             [&bind, sid, id, path, isRemote] { return bind.ffiBind().sessionCreateDir(sid, id, pathText(path), isRemote); });
}

// Hands the dialog two callbacks, one that judges a name and one that sends the rename, then waits
// until the dialog is done. The callbacks hold this pane by a bare pointer; the dialog gets a weak
// alive flag along with them.
QCoro::Task<> FileController::renameAction(Entry entry, bool entryIsLocal) {
  auto* dm = dialogManager();
  if (!dm) co_return;
  auto alive = _model.alive();
  std::weak_ptr<bool> weakAlive = alive;
  FileController* self = this;
  common::FileDialogs::RenameProblem problem = [self, entry](const QString& name) -> std::optional<QString> {
    const auto& entries = self->_directory.entries;
    // Compared with the folder as it is when the name is checked. The entry's own name is in the
    // list too, so leaving it unchanged counts as existing.
    if (std::any_of(entries.begin(), entries.end(), [&](const Entry& e) { return e.name == name; }))
      return QString("Already exists");
    // "." and ".." would name the folder itself or its parent.
    if (!PathUtil::validName(name, self->_options.isWindows) || name == "." || name == "..")
      return QString(entry.isDirectory() ? "Invalid folder name" : "Invalid file name");
    return std::nullopt;
  };
  common::FileDialogs::Rename rename = [self, entry, entryIsLocal](const QString& name, std::function<void()> closed) {
    auto& bind = self->_model.engine().platformFFI();
    const QUuid sid = self->sessionId();
    const int id = jobIdOf(self->_model.engine()).next();
    try {
      // closed runs on any reply, failed or not, and also when the call throws, so the dialog is
      // told in each case.
      bind.ffiBind().sessionRenameFile(sid, id, pathText(entry.path), pathText(name), !entryIsLocal).then([closed](const auto&) {
        closed();
      });
    } catch (const std::exception&) {
      closed();
    }
  };
  auto shown = common::modelUiOf(_model.engine()).showFileRenameDialog(*dm, entry.name, weakAlive, std::move(problem),
                                                                        std::move(rename));
  co_await shown;
}

// ---- Removal ----

QCoro::Task<std::optional<bool>> FileController::showRemoveDialog(QString title, QString content, bool showCheckbox) {
  // No value means that there is no dialog manager, that the model went away, or that the dialog
  // gave none. The callers compare with true, so each of these counts as a refusal.
  auto* dm = dialogManager();
  if (!dm) co_return std::nullopt;
  auto alive = _model.alive();
  auto asked = common::modelUiOf(_model.engine()).showFileRemoveDialog(*dm, title, content, showCheckbox, &removeForAll,
                                                                       alive);
  auto answer = co_await asked;
  if (!*alive) co_return std::nullopt;
  co_return answer;
}

// The history is pruned before the request is sent, so those folders leave it even if the removal
// then fails.
QCoro::Task<> FileController::sendRemoveEmptyDir(QString path, int id) {
  auto alive = _model.alive();
  // Only the folder itself and what lies below it leave the history.
  _history.removeIf([&](const QString& h) {
    return PathUtil::equals(h, path, _options.isWindows) || PathUtil::isWithin(path, h, _options.isWindows);
  });
  auto& bind = _model.engine().platformFFI();
  const QUuid sid = sessionId();
  const bool isRemote = !isLocal;
  std::function<bridge::BridgeFuture<Unit>()> call = [&bind, sid, id, path, isRemote] {
    return bind.ffiBind().sessionRemoveAllEmptyDirs(sid, id, pathText(path), isRemote);
  };
  auto r = co_await _model.calls.call((call));
  if (!*alive) co_return;
  if (!r) log("Failed to remove the empty folders of " + path + ": " + r.error());
}

// Works through the entries one by one. A file is asked about directly; a folder is first listed
// in depth and its files are asked about one at a time. The folder itself goes either right away,
// when it has no files, or after the result for its last file, in removeFileOf.
QCoro::Task<> FileController::removeAction(std::vector<Entry> entries, bool selectionIsLocal) {
  auto alive = _model.alive();
  // Reset at the start, so a tick left from an earlier removal does not answer for this one.
  removeForAll = false;
  // Paths of the other side would name different files here, so the whole request is refused.
  if (selectionIsLocal != isLocal) {
    log("Failed to removeFile, wrong files");
    co_return;
  }
  const bool isRemote = !isLocal;
  const bool isWindows = _options.isWindows;
  auto& jobs = _model.jobController;
  for (const Entry& entry : entries) {
    if (entry.isDrive()) continue;
    // The listing has a job id of its own; the row shown for the removal gets another one later.
    const int listingId = jobIdOf(_model.engine()).next();
    std::vector<Entry> files;
    QString title;
    if (entry.isFile()) {
      title = translated("Are you sure you want to delete this file?");
      files.push_back(entry);
    } else {
      title = translated("Not an empty directory");
      auto* dm = _model.sessionDialogs();
      if (dm) dm->showLoading(common::engineTranslate(_model.engine()), translated("Waiting"));
      auto listing = co_await _model.fileFetcher.fetchDirectoryRecursiveToRemove(listingId, entry.path, isLocal);
      if (!*alive) co_return;
      // A listing that names another folder, or a name that leaves the
      // folder, would make us delete what was never asked for.
      if (listing) {
        // A reply without a path is taken as the folder asked for; any other path must equal it.
        if (listing->path.isEmpty()) listing->path = entry.path;
        if (!PathUtil::equals(listing->path, entry.path, isWindows)) {
          listing = std::unexpected("Invalid directory listing: " + listing->path);
        } else {
          for (const Entry& e : listing->entries)
            if (!isContainedEntryName(e.exactName(), isWindows)) {
              // Assigning the error destroys the entries being looped over, so the loop must be
              // left at once. One bad name rejects the whole listing.
              listing = std::unexpected("Invalid file name in directory listing: " + e.name);
              break;
            }
        }
      }
      // Looked up again because the session may have ended during the wait, which would leave the
      // earlier pointer dangling.
      if (dm = _model.sessionDialogs(); dm) dm->dismissAll();
      if (!listing) {
        if (auto ffi = _model.parent().lock(); ffi && dm) {
          ffi->ffiModel->showMsgBox(sessionId(), "custom-error-nook-nocancel-hasclose", "Error", listing.error(), "",
                                    false);
        } else {
          log("removeAction error msgbox failed: " + listing.error());
        }
        // A failed listing gives up this entry only; the next ones are still handled.
        continue;
      }
      listing->format(isWindows);
      files = std::move(listing->entries);
      // With no file there is no file result that could start the removal of the folder, so it is
      // asked for and sent from here.
      if (files.empty()) {
        const int rowId = jobs.addDeleteDirJob(entry, isRemote, 0);
        auto ok = co_await showRemoveDialog(translated("Are you sure you want to delete this empty directory?"), entry.name,
                                            false);
        if (!*alive) co_return;
        if (ok == true) {
          co_await sendRemoveEmptyDir(entry.path, rowId);
          if (!*alive) co_return;
        } else {
          // A refusal closes the row as well; otherwise it would stay open with nothing left to
          // finish it.
          jobs.updateJobStatus(rowId, std::nullopt, JobState::done);
        }
        continue;
      }
    }
    const int n = static_cast<int>(files.size());
    const int rowId = entry.isFile() ? jobs.addDeleteFileJob(entry, isRemote)
                                     : jobs.addDeleteDirJob(entry, isRemote, n);
    for (int i = 0; i < n; ++i) {
      QString content = (entry.isFile() ? QString() : translated("Are you sure you want to delete the file of this directory?") + "\n") +
                        "\n\n" + FileNames::shown(files[static_cast<size_t>(i)].path);
      // For a single file the text starts with blank lines only, which this takes off.
      content = content.trimmed();
      // The second of three files gets "(2/3)" after the title; a single file gets no counter.
      const QString dialogTitle = n >= 2 ? QString("%1 (%2/%3)").arg(title).arg(i + 1).arg(n) : title;
      auto answer = co_await showRemoveDialog(dialogTitle, content, !entry.isFile());
      if (!*alive) co_return;
      if (answer == true) {
        auto r = co_await removeFileOf(entry, files[static_cast<size_t>(i)].path, i, n, rowId);
        if (!*alive) co_return;
        if (!r) log("remove error: " + r.error());
      } else {
        // A declined file still reports its index to the row, though nothing is deleted.
        jobs.updateJobStatus(rowId, i);
      }
      // The tick applies the current answer to the rest of this entry. With five files and yes at
      // index 1, files 2, 3 and 4 are deleted without a question; with no, the row is closed as
      // done and they stay.
      if (removeForAll) {
        if (answer != true) {
          jobs.updateJobStatus(rowId, n, JobState::done);
        } else {
          for (int k = i + 1; k < n; ++k) {
            auto r = co_await removeFileOf(entry, files[static_cast<size_t>(k)].path, k, n, rowId);
            if (!*alive) co_return;
            if (!r) log("remove error: " + r.error());
          }
        }
        break;
      }
    }
  }
  // Read again once at the end, not after each deletion.
  co_await refresh();
}

// Deletes one file of a removal and waits for that job's own result.
QCoro::Task<std::expected<void, QString>> FileController::removeFileOf(Entry entry, QString path, int index, int count,
                                                                      int rowId) {
  auto alive = _model.alive();
  auto& jobs = _model.jobController;
  // Listening starts before the request goes out, so a quick result cannot be missed.
  PendingResult<FileEvent> result = jobs.resultListener.start(rowId);
  // A result that is complete already means the listener refused this start, so nothing is sent.
  if (result.done()) {
    auto refused = co_await result;
    co_return std::unexpected(refused ? QString("Already start listen") : refused.error());
  }
  auto& bind = _model.engine().platformFFI();
  const QUuid sid = sessionId();
  const bool isRemote = !isLocal;
  try {
    bind.ffiBind().sessionRemoveFile(sid, rowId, pathText(path), index, isRemote).then([](const auto&) {});
  } catch (const std::exception& e) {
    // Without this a call that throws would leave the wait below without a result.
    jobs.resultListener.cancel(QString::fromUtf8(e.what()));
  }
  auto r = co_await result;
  if (!*alive) co_return std::unexpected(QString("closed"));
  if (!r) co_return std::unexpected(r.error());
  const Json* fileNum = r->contains("file_num") ? &(*r)["file_num"] : nullptr;
  // Indices start at 0, so with three files it is the result "2" that removes the folder. If the
  // last file was declined, no such result comes and the folder stays. The value is compared as
  // text, so a JSON number and a JSON string both match.
  if (!entry.isFile() && fileNum && eventText(*fileNum) == QString::number(count - 1)) {
    co_await sendRemoveEmptyDir(entry.path, rowId);
  }
  co_return std::expected<void, QString>{};
}

// ---- Sending ----

QCoro::Task<> FileController::sendFiles(std::vector<Entry> items, bool selectionIsLocal, DirectoryData other) {
  // Runs in three passes: each item gets a job row, the accepted jobs are registered as one
  // conflict batch, and only then are the transfers started. Empty folders follow separately. The
  // other pane's data was passed by value, so the target stays the same if that pane moves on
  // meanwhile.
  auto alive = _model.alive();
  if (selectionIsLocal != isLocal) co_return;
  const bool isRemote = !isLocal;
  const QString toDir = other.directory.path;
  const bool otherWindows = other.options.isWindows;
  const bool hidden = other.options.showHidden;
  auto& jobs = _model.jobController;
  std::vector<std::pair<Entry, int>> kept;
  for (const Entry& entry : items) {
    const int id = jobs.addTransferJob(entry, isRemote);
    // A downloaded name comes from the peer and must be valid under this machine's rules. A bad
    // one turns its row into an error and stays out of the batch; the other items go on.
    if (isRemote && !DownloadPaths::validName(entry.exactName(), otherWindows)) {
      jobs.jobError(Json{{"id", std8(QString::number(id))}, {"file_num", "0"}, {"err", std8("Invalid file name: " + entry.name)}});
      continue;
    }
    kept.emplace_back(entry, id);
  }
  std::vector<int> ids;
  for (const auto& [e, id] : kept) ids.push_back(id);
  // Must come before the first send: postOverrideFileConfirm drops a question whose job is not
  // registered for conflicts.
  jobs.registerTransferConflictBatch(ids);
  auto& bind = _model.engine().platformFFI();
  const QUuid sid = sessionId();
  for (const auto& [entry, id] : kept) {
    // Joined by the rules of the receiving side, with the exact name rather than the one shown.
    const QString to = PathUtil::join(toDir, entry.exactName(), otherWindows);
    const QString path = entry.path;
    const bool isDir = entry.isDirectory();
    const int jobId = id;
    fireAndLog(_model.engine(), "Failed to send " + path, [&bind, sid, jobId, path, to, hidden, isRemote, isDir] {
      return bind.ffiBind().sessionSendFiles(sid, jobId, pathText(path), pathText(to), 0, hidden, isRemote, isDir);
    });
    log("path: " + path + ", toPath: " + toDir + ", to: " + to);
  }
  if (isRemote) {
    const QString version = _model.peerVersion();
    auto toNumber = [&bind](const QString& v) { return bind.ffiBind().versionToNumber(std8(v)); };
    // Starts as "older", so a version that cannot be read also ends here, without the step for
    // empty folders.
    int64_t cmp = -1;
    try {
      cmp = common::versionCmp(toNumber, version, "1.3.3");
    } catch (const std::exception&) {
    }
    if (cmp < 0) co_return;
    for (const auto& [entry, id] : kept) {
      if (!entry.isDirectory()) continue;
      auto r = co_await downloadEmptyDirectories(entry, id, other);
      if (!*alive) co_return;
      if (!r) {
        log("Failed to download the empty folders of " + entry.path + ": " + r.error());
        // One failure ends this step for the remaining folders too; the transfers already started
        // are not touched.
        co_return;
      }
    }
    co_return;
  }
  for (const Entry& entry : items) {
    if (!entry.isDirectory()) continue;
    auto dirs = co_await _model.fileFetcher.readEmptyDirs(entry.path, isLocal, hidden);
    if (!*alive) co_return;
    if (!dirs) {
      log("Failed to read the empty folders of " + entry.path + ": " + dirs.error());
      co_return;
    }
    // Relative to the sent folder's parent: a dropped folder need not lie
    // in the folder this pane shows.
    const QString base = PathUtil::dirname(entry.path, _options.isWindows);
    for (const auto& d : *dirs) {
      // Listed folders that are neither the sent folder nor below it are left out.
      if (!PathUtil::equals(d.path, entry.path, _options.isWindows) &&
          !PathUtil::isWithin(entry.path, d.path, _options.isWindows))
        continue;
      createDirWithRemote(PathUtil::getOtherSidePath(base, d.path, _options.isWindows, toDir, otherWindows), true);
    }
  }
}

// Recreates the remote folder's empty directories on this machine. All paths are mapped and
// checked before the first one is created, so a refused path means that none is made here.
QCoro::Task<std::expected<void, QString>> FileController::downloadEmptyDirectories(Entry entry, int id,
                                                                                  DirectoryData other) {
  auto alive = _model.alive();
  auto dirs = co_await _model.fileFetcher.readEmptyDirs(entry.path, false, other.options.showHidden);
  if (!*alive) co_return std::unexpected(QString("closed"));
  if (!dirs) co_return std::unexpected(dirs.error());
  const bool localWindows = other.options.isWindows;
  const QString root = other.directory.path;
  // The mapped paths start from the download's own top folder, which is the target folder plus the
  // entry's exact name.
  const QString localRoot = PathUtil::join(root, entry.exactName(), localWindows);
  std::vector<QString> mapped;
  std::optional<PathFormatError> refused;
  for (const auto& d : *dirs) {
    auto m = DownloadPaths::mapDirectory(entry.path, d.path, localRoot, localWindows, _options.isWindows);
    if (!m) {
      refused = m.error();
      break;
    }
    mapped.push_back(*m);
  }
  if (!refused) {
    // A second pass looks for links between the target folder and each mapped path; the first
    // refusal stops it.
    for (const QString& m : mapped) {
      if (auto ok = DownloadPaths::ensureNoLinks(root, m); !ok) {
        refused = ok.error();
        break;
      }
    }
  }
  // One refused path cancels the whole job, files included, and puts the reason in its row.
  if (refused) {
    auto& bind = _model.engine().platformFFI();
    const QUuid sid = sessionId();
    std::function<bridge::BridgeFuture<Unit>()> cancel = [&bind, sid, id] { return bind.ffiBind().sessionCancelJob(sid, id); };
    auto r = co_await _model.calls.call((cancel));
    if (!*alive) co_return std::unexpected(QString("closed"));
    if (!r) log("Failed to cancel job " + QString::number(id) + ": " + r.error());
    _model.jobController.jobError(
        Json{{"id", std8(QString::number(id))}, {"file_num", "0"}, {"err", std8(refused->message)}});
    // The error is already in the row, so this counts as handled and the caller goes on with the
    // next folder; an error result would end its loop.
    co_return std::expected<void, QString>{};
  }
  // False asks for a local folder although this is the remote pane.
  for (const QString& m : mapped) createDirWithRemote(m, false);
  co_return std::expected<void, QString>{};
}

// ---- The queue of overwrite questions ----

void FileDialogEventLoop::onReady() {
  // Dropping an old timer first keeps a repeated start from running two checks side by side.
  _timer.cancel();
  _closed = false;
  schedule();
}

// A question being answered is not cut short here. When workOff gets to its end, schedule() sees
// _closed and sets no timer.
void FileDialogEventLoop::close() {
  _closed = true;
  _timer.cancel();
}

void FileDialogEventLoop::schedule() {
  if (_closed) return;
  _timer.start(kCheckMs, [this] {
    // The timer fires once, so each check must set the next. When work starts, workOff takes this
    // over and schedules again at its end. _working keeps a restart by onReady from starting a
    // second worker.
    if (_queue.empty() || _working) return schedule();
    workOff();
  });
}

QCoro::Task<> FileDialogEventLoop::workOff() {
  auto alive = _model.alive();
  _working = true;
  while (!_queue.empty()) {
    // Taken out of the queue before the wait, because new questions may be pushed while this one
    // is open; the loop then picks them up in turn, one dialog at a time.
    FileDialogEvent evt = std::move(_queue.front());
    _queue.erase(_queue.begin());
    onPreConsume(evt);
    co_await _model.overrideFileConfirm(evt.data, evt.overrideConfirm, evt.skip);
    if (!*alive) co_return;
  }
  _working = false;
  onEventsClear();
  schedule();
}

// Decides which earlier answer the question inherits. The loop's last answer holds only within the
// same batch; an answer remembered for the batch takes precedence over it. What results is copied
// into the event for overrideFileConfirm.
void FileDialogEventLoop::onPreConsume(FileDialogEvent& evt) {
  auto& jobs = _model.jobController;
  const Json* idValue = evt.data.is_object() && evt.data.contains("id") ? &evt.data["id"] : nullptr;
  std::optional<int> id;
  if (idValue) {
    bool ok = false;
    const int v = eventText(*idValue).toInt(&ok);
    if (ok) id = v;
  }
  const std::optional<int> batch = id ? jobs.transferConflictBatchId(*id) : std::nullopt;
  const bool remembered = batch && batch == jobs.rememberedBatch();
  if (!(batch == batchId || remembered)) {
    // A new batch with nothing remembered starts with no answer, so the user is asked.
    overrideConfirm.reset();
    skip = false;
  }
  batchId = batch;
  if (remembered) {
    overrideConfirm = jobs.transferConflictRememberOverrideConfirm(batch);
    // A remembered batch without a value stands for "skip", while a value of true stands for
    // "overwrite". Either way no dialog is needed.
    skip = !overrideConfirm.has_value();
  }
  evt.overrideConfirm = overrideConfirm;
  evt.skip = skip;
  auto opt = [](const auto& v) { return v ? QString::number(*v) : QString("null"); };
  _model.log("FileDialogEventLoop: consuming<jobId: " + (idValue ? eventText(*idValue) : QString("null")) +
             " batchId: " + opt(batchId) + " overrideConfirm: " +
             (overrideConfirm ? QString(*overrideConfirm ? "true" : "false") : QString("null")) +
             ", skip: " + (skip ? "true" : "false") + ">");
}

// An answer does not outlive the queue that used it; what was remembered for a batch is kept by
// the job controller.
void FileDialogEventLoop::onEventsClear() {
  batchId.reset();
  overrideConfirm.reset();
  skip = false;
}

// ---- The model ----

FileModel::FileModel(std::weak_ptr<FFI> parent, Engine& engine)
    : fileFetcher(engine, calls, [this] { return sessionId(); }, _alive),
      jobController(engine, calls, [this] { return sessionId(); }, [this] { return dialogManager(); }, _alive),
      localController(*this, true, [this] { return remoteController.directoryData(); }),
      remoteController(*this, false, [this] { return localController.directoryData(); }),
      evtLoop(*this, engine.scheduler()),
      _parent(std::move(parent)),
      _engine(engine) {
  // The job controller is sender and context at once, so these connections end with it.
  QObject::connect(&jobController, &JobController::oneWayTip, &jobController, [this](const QString& err) {
    if (auto ffi = _parent.lock()) ffi->ffiModel->showMsgBox(sessionId(), "custom-nocancel", "Error", err, "", false);
  });
  // Each refresh holds the model's alive flag and ends quietly once it is gone.
  QObject::connect(&jobController, &JobController::cancelled, &jobController, [this](int) { refreshAll(); });
}

// The alive flag is lowered first, so coroutines woken by the steps below see it and return
// without touching the model. Calls are failed and delays completed so that none of them is left
// waiting.
FileModel::~FileModel() {
  *_alive = false;
  evtLoop.close();
  calls.failAll();
  // Moved into a local map, so that nothing woken while the entries are completed can change the
  // map being walked.
  auto delays = std::move(_delays);
  for (auto& [timer, pending] : delays) {
    _engine.scheduler().cancel(timer);
    pending.complete(Done{});
  }
}

PendingResult<Done> FileModel::delay(int64_t ms) {
  PendingResult<Done> pending;
  // The timer's id is known only once after() has returned, so the callback reads it through a
  // shared pointer. It removes the entry before completing it, which leaves the destructor nothing
  // to complete a second time.
  auto id = std::make_shared<TimerId>(0);
  *id = _engine.scheduler().after(ms, [this, id, pending] {
    _delays.erase(*id);
    pending.complete(Done{});
  });
  _delays.emplace(*id, pending);
  return pending;
}

QUuid FileModel::sessionId() const {
  auto ffi = _parent.lock();
  return ffi ? ffi->sessionId : QUuid();
}

common::OverlayDialogManager* FileModel::dialogManager() const {
  auto ffi = _parent.lock();
  return ffi ? &ffi->dialogManager() : nullptr;
}

common::SessionDialogs* FileModel::sessionDialogs() const {
  auto ffi = _parent.lock();
  return ffi ? &ffi->dialogs() : nullptr;
}

bool FileModel::peerIsWindows() const {
  auto ffi = _parent.lock();
  return ffi && ffi->ffiModel && ffi->ffiModel->isPeerWindows();
}

QString FileModel::peerVersion() const {
  auto ffi = _parent.lock();
  return ffi && ffi->ffiModel ? ffi->ffiModel->pi.version : QString();
}

void FileModel::log(const QString& line) const { _engine.log(line.toStdString()); }
QString FileModel::translated(const QString& key) const { return common::translate(common::engineTranslate(_engine), key); }

// The panes come up one after the other. The local pane's waits of 100 and 1000 ms therefore pass
// before the remote one starts to load.
QCoro::Task<> FileModel::onReady() {
  auto alive = _alive;
  fileFetcher.beginRemoteSession();
  evtLoop.onReady();
  co_await localController.onReady();
  if (!*alive) co_return;
  co_await remoteController.onReady();
}

// The question queue stops before the dialogs are dismissed, so it cannot open another while the
// panes store their state.
QCoro::Task<> FileModel::close() {
  auto alive = _alive;
  evtLoop.close();
  if (auto* dm = sessionDialogs()) dm->dismissAll();
  co_await localController.close();
  if (!*alive) co_return;
  co_await remoteController.close();
}

QCoro::Task<> FileModel::refreshAll() {
  auto alive = _alive;
  co_await localController.refresh();
  if (!*alive) co_return;
  co_await remoteController.refresh();
}

void FileModel::receiveFileDir(const FileEvent& evt) {
  // A null value that stands in for missing keys; it must live as long as the references below.
  const Json none;
  const Json& isLocal = evt.contains("is_local") ? evt["is_local"] : none;
  const Json& value = evt.contains("value") ? evt["value"] : none;
  // The home check comes first, so it asks the fetcher before this event is matched with a waiting
  // task. Only the text "false" counts as remote, not a JSON false.
  if (isLocal.is_string() && isLocal.get<std::string>() == "false") remoteController.initDirAndHome(evt);
  fileFetcher.tryCompleteTask(value, isLocal);
}

void FileModel::receiveEmptyDirs(const FileEvent& evt) {
  const Json none;
  fileFetcher.tryCompleteEmptyDirsTask(evt.contains("value") ? evt["value"] : none,
                                       evt.contains("is_local") ? evt["is_local"] : none);
}

// One error may concern both a waiting listing and a job row. Id 0 fails the plain remote listing,
// any other id the recursive one with that number. The job controller gets the event in each case,
// even without a usable id.
void FileModel::handleJobError(const FileEvent& evt) {
  std::optional<int> id;
  if (evt.contains("id")) {
    bool ok = false;
    const int v = eventText(evt["id"]).toInt(&ok);
    if (ok) id = v;
  }
  if (id) {
    const QString err = evt.contains("err") ? eventText(evt["err"]) : QString("Unknown error");
    if (*id != 0)
      fileFetcher.tryCompleteRecursiveTaskWithError(*id, err);
    else
      fileFetcher.tryCompleteRemoteTaskWithError(err);
  }
  jobController.jobError(evt);
}

// Only queues the question. The answer is left open here and filled in by onPreConsume when its
// turn comes.
void FileModel::postOverrideFileConfirm(const FileEvent& evt) {
  std::optional<int> id;
  if (evt.contains("id")) {
    bool ok = false;
    const int v = eventText(evt["id"]).toInt(&ok);
    if (ok) id = v;
  }
  if (id && jobController.hasTransferConflictJob(*id)) {
    evtLoop.push({evt, std::nullopt, false});
    return;
  }
  log("Ignore stale override confirm event: " + q(evt.dump()));
}

// Answers one question for the core. True overwrites, no value skips the file, and false cancels
// the whole batch. A decision passed in is used without a dialog.
QCoro::Task<> FileModel::overrideFileConfirm(FileEvent evt, std::optional<bool> overrideConfirm, bool skip) {
  auto alive = _alive;
  int id = 0;
  if (evt.contains("id")) id = eventText(evt["id"]).toInt();
  if (id == 0 || !jobController.hasTransferConflictJob(id)) {
    log("Ignore override confirm for inactive job: " + q(evt.dump()));
    co_return;
  }
  const auto fileNum = eventInt(evt, "file_num");
  if (!fileNum) {
    log("Ignore override confirm without file_num: " + q(evt.dump()));
    co_return;
  }
  if (!overrideConfirm && !skip) {
    const QString path = evt.contains("read_path") ? eventText(evt["read_path"]) : QString();
    const bool identical = evt.contains("is_identical") && evt["is_identical"] == "true";
    overrideConfirm = co_await showFileConfirmDialog(translated("Overwrite"), path, true, identical);
    if (!*alive) co_return;
  }
  // Checked a second time because the job may have ended while the dialog was open.
  if (!jobController.hasTransferConflictJob(id)) {
    log("Ignore override confirm result for inactive job: " + q(evt.dump()));
    co_return;
  }
  // An empty optional is not equal to false, so a skip goes to the other branch and is sent as "do
  // not override".
  if (overrideConfirm == false) {
    co_await jobController.cancelTransferConflictBatch(id);
    if (!*alive) co_return;
  } else {
    const bool needOverride = overrideConfirm == true;
    // The tick of the last dialog; when an inherited answer made a dialog unnecessary, it still
    // holds from the question before.
    const bool remember = rememberChecked;
    if (remember) {
      // An empty answer is remembered too, and onPreConsume later reads it as a skip.
      jobController.rememberTransferConflictBatch(id, overrideConfirm);
      evtLoop.skip = !needOverride;
    }
    auto& bind = _engine.platformFFI();
    const QUuid sid = sessionId();
    const bool isUpload = evt.contains("is_upload") && evt["is_upload"] == "true";
    const int num = static_cast<int>(*fileNum);
    std::function<bridge::BridgeFuture<Unit>()> call = [&bind, sid, id, num, needOverride, remember, isUpload] {
      return bind.ffiBind().sessionSetConfirmOverrideFile(sid, id, num, needOverride, remember, isUpload);
    };
    auto r = co_await calls.call((call));
    if (!*alive) co_return;
    if (!r) log("Failed to answer the overwrite question of job " + QString::number(id) + ": " + r.error());
  }
  // Kept for the next question in the queue; onPreConsume drops it again if that one belongs to
  // another batch.
  if (rememberChecked) evtLoop.overrideConfirm = overrideConfirm;
}

QCoro::Task<std::optional<bool>> FileModel::showFileConfirmDialog(QString title, QString content, bool showCheckbox,
                                                                  bool isIdentical) {
  // Cleared before the dialog manager is looked up, so an old tick does not survive when no dialog
  // can be shown.
  rememberChecked = false;
  auto* dm = dialogManager();
  if (!dm) co_return std::nullopt;
  auto alive = _alive;
  auto asked = common::modelUiOf(_engine).showFileOverwriteDialog(*dm, title, content, showCheckbox, isIdentical,
                                                                  &rememberChecked, alive);
  auto answer = co_await asked;
  // The dialog wrote the tick through a pointer into this model, so a model that is gone yields no
  // answer.
  if (!*alive) co_return std::nullopt;
  co_return answer;
}

}  // namespace ui

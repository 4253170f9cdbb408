#include "models/cm_file_model.h"

#include <charconv>
#include <stdexcept>

#include "base/engine.h"
#include "models/chat_model.h"
#include "models/event_text.h"
#include "models/model.h"
#include "models/server_model.h"

namespace ui {

namespace {

using PlainJson = nlohmann::json;

// A missing or null value takes the default; a present one of another type
// fails the report.
int64_t intOf(const PlainJson& j, const char* key) {
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return 0;
  if (!it->is_number_integer()) throw std::invalid_argument(std::string("\"") + key + "\" is not an integer");
  return it->get<int64_t>();
}
bool boolOf(const PlainJson& j, const char* key) {
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return false;
  if (!it->is_boolean()) throw std::invalid_argument(std::string("\"") + key + "\" is not a bool");
  return it->get<bool>();
}
QString textOf(const PlainJson& j, const char* key) {
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return {};
  if (!it->is_string()) throw std::invalid_argument(std::string("\"") + key + "\" is not a text");
  return QString::fromStdString(it->get<std::string>());
}
// The job ID: the text form of any value, read as an integer (0 when not one).
int64_t jobIdOf(const PlainJson& j) {
  auto it = j.find("id");
  if (it == j.end() || it->is_null()) return 0;
  const std::string text = it->is_string() ? it->get<std::string>() : it->dump();
  int64_t v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  return ec == std::errc() && end == text.data() + text.size() ? v : 0;
}
PlainJson objectOf(const std::string& text) {
  PlainJson j = PlainJson::parse(text);
  if (!j.is_object()) throw std::invalid_argument("not an object");
  return j;
}

// A path inside a folder: the folder's path, then a slash or backslash.
bool isInside(const QString& path, const QString& folder) {
  if (path.size() <= folder.size() || !path.startsWith(folder)) return false;
  const QChar next = path[folder.size()];
  return next == '/' || next == '\\';
}

// The finished row of a removal, new folder or rename.
CmFileLog doneRow(int64_t id, CmFileAction action, const QString& name) {
  CmFileLog row;
  row.state = JobState::done;
  row.id = id;
  row.action = action;
  row.fileName = name;
  return row;
}

}  // namespace

QString CmFileLog::displayKey() const {
  if (state == JobState::done && err == "skipped") return "Skipped";
  return jobStateDisplayKey(state);
}

CmFileModel::CmFileModel(std::weak_ptr<FFI> parent) : _parent(std::move(parent)) {}

std::shared_ptr<const CmFileModel::Table> CmFileModel::table(int connId) const {
  auto it = _jobTables.find(connId);
  return it == _jobTables.end() ? nullptr : it->second;
}

// A report for a connection whose tab was never selected still gets its
// table: no entry of what a peer did to this machine's files is lost.
CmFileModel::Table* CmFileModel::tableOf(int connId) {
  auto& table = _jobTables[connId];
  if (!table) table = std::make_shared<Table>();
  return table.get();
}

size_t CmFileModel::listen(std::function<void()> fn) {
  _listeners[_nextListener] = std::move(fn);
  return _nextListener++;
}

void CmFileModel::refresh() {
  auto listeners = _listeners;  // a listener may unlisten
  for (auto& [id, fn] : listeners) fn();
}

int64_t CmFileModel::nowMs() const {
  auto ffi = _parent.lock();
  return ffi ? ffi->engine().scheduler().nowMs() : 0;
}

void CmFileModel::log(const QString& line) const {
  if (auto ffi = _parent.lock()) ffi->log(line);
}

void CmFileModel::updateCurrentClientId(int connId) {
  tableOf(connId);
  std::shared_ptr<const Table> table = _jobTables[connId];
  auto ffi = _parent.lock();
  if (!ffi) {
    _current = table;
    refresh();
    return;
  }
  std::weak_ptr<const bool> alive = _alive;
  ffi->engine().scheduler().after(0, [this, alive, table] {
    if (alive.expired()) return;
    _current = table;
    refresh();
  });
}

void CmFileModel::onFileTransferLog(const nlohmann::ordered_json& evt) {
  if (auto it = evt.find("transfer"); it != evt.end()) return onTransfer(event::valueText(*it));
  if (auto it = evt.find("remove"); it != evt.end()) return onRemove(event::valueText(*it));
  if (auto it = evt.find("create_dir"); it != evt.end()) return onCreateDir(event::valueText(*it));
  if (auto it = evt.find("rename"); it != evt.end()) return onRename(event::valueText(*it));
}

void CmFileModel::onTransfer(const std::string& text) {
  try {
    const PlainJson report = PlainJson::parse(text);
    const int64_t now = nowMs();
    if (!_stopwatchStart) _stopwatchStart = now;
    const int64_t elapsed = now - *_stopwatchStart;
    const bool speedDue = elapsed - _lastElapsed >= kSpeedIntervalMs;
    if (speedDue) _lastElapsed = elapsed;
    auto one = [&](const PlainJson& job) {
      if (!job.is_object()) throw std::invalid_argument("a job is not an object");
      const int connId = static_cast<int>(intOf(job, "connId"));
      const int64_t id = jobIdOf(job);
      const QString source = textOf(job, "dataSource");
      const bool isRemote = boolOf(job, "isRemote");
      const int64_t total = intOf(job, "totalSize");
      const int64_t finished = intOf(job, "finishedSize");
      const int64_t transferred = intOf(job, "transferred");
      const bool done = boolOf(job, "done");
      const bool cancel = boolOf(job, "cancel");
      const QString error = textOf(job, "error");
      Table* table = tableOf(connId);
        CmFileLog* row = nullptr;
      for (auto& r : *table)
        if (r.id == id) row = &r;
      if (row == nullptr) {
        table->push_back(CmFileLog{});
        row = &table->back();
        addUnread(connId);
      }
      row->id = id;
      row->action = isRemote ? CmFileAction::remoteToLocal : CmFileAction::localToRemote;
      row->fileName = source;
      row->totalSize = total;
      row->finishedSize = std::min(finished, total);
      if (row->finishedSize > 0) row->state = row->finishedSize < row->totalSize ? JobState::inProgress : JobState::done;
      if (done) {
        row->state = JobState::done;
      } else if (cancel || error == "skipped") {
        row->state = JobState::done;
        row->err = "skipped";
      } else if (!error.isEmpty()) {
        row->state = JobState::error;
        row->err = error;
      }
      if (speedDue) {
        row->speed = static_cast<double>(transferred - row->lastTransferredSize);
        row->lastTransferredSize = transferred;
      }
    };
    if (report.is_array()) {
      for (const auto& job : report) one(job);
    } else {
      one(report);
    }
    refresh();
  } catch (const std::exception& e) {
    log(QString("onFileTransferLog:") + e.what());
  }
}

void CmFileModel::onRemove(const std::string& text) {
  try {
    const PlainJson j = objectOf(text);
    const int connId = static_cast<int>(intOf(j, "connId"));
    const int64_t id = intOf(j, "id");
    const QString path = textOf(j, "path");
    const bool dir = boolOf(j, "dir");
    Table* table = tableOf(connId);
    int folded = 0;
    if (dir) {
      // Earlier removals inside the removed folder fold into its row.
      const auto before = table->size();
      std::erase_if(*table, [&](const CmFileLog& r) { return r.action == CmFileAction::remove && isInside(r.fileName, path); });
      folded = static_cast<int>(before - table->size());
    }
    table->push_back(doneRow(id, CmFileAction::remove, path));
    addUnread(connId, folded);
    refresh();
  } catch (const std::exception& e) {
    log(e.what());
  }
}

void CmFileModel::onCreateDir(const std::string& text) {
  try {
    const PlainJson j = objectOf(text);
    const int connId = static_cast<int>(intOf(j, "connId"));
    const int64_t id = intOf(j, "id");
    const QString path = textOf(j, "path");
    boolOf(j, "dir");
    Table* table = tableOf(connId);
    table->push_back(doneRow(id, CmFileAction::createDir, path));
    addUnread(connId);
    refresh();
  } catch (const std::exception& e) {
    log(e.what());
  }
}

void CmFileModel::onRename(const std::string& text) {
  try {
    const PlainJson j = objectOf(text);
    const int connId = static_cast<int>(intOf(j, "connId"));
    const QString name = textOf(j, "path") + " -> " + textOf(j, "newName");
    Table* table = tableOf(connId);
    table->push_back(doneRow(0, CmFileAction::rename, name));
    addUnread(connId);
    refresh();
  } catch (const std::exception& e) {
    log(e.what());
  }
}

// Nothing counts while the side page shows this connection; otherwise the
// folded rows come off the badge (when it holds that many) and one goes on.
void CmFileModel::addUnread(int connId, int removedBefore) {
  auto ffi = _parent.lock();
  if (!ffi) return;
  auto& server = *ffi->serverModel;
  const auto& tabs = server.tabController.state().tabs;
  const int selected = server.tabController.selected();
  const bool shown = ffi->chatModel->isShowCMSidePage() && selected >= 0 && selected < static_cast<int>(tabs.size()) &&
                     tabs[selected].key == QString::number(connId);
  if (shown) return;
  const int index = server.indexOfId(connId);
  if (index < 0) return;
  auto& unread = *server.clients[index]->unreadChatMessageCount;
  int count = unread.get();
  if (count >= removedBefore) count -= removedBefore;
  unread.set(count + 1);
}

}  // namespace ui

// CmFileModel: the log of what each incoming connection does to this
// machine's files (transfers, removals, new folders, renames), one table per
// connection, with progress and speed; new rows count as unread for their
// connection unless the side page already shows that connection's log.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include <QString>
#include <nlohmann/json.hpp>

#include "models/job_state.h"

namespace ui {

class FFI;

// The directions are the controlling peer's: remoteToLocal means this
// machine sends. The log page picks its icon by this order.
enum class CmFileAction { none, localToRemote, remoteToLocal, remove, createDir, rename };

struct CmFileLog {
  JobState state = JobState::none;
  int64_t id = 0;
  double speed = 0;  // bytes over at least one second, shown per second
  int64_t finishedSize = 0;
  int64_t totalSize = 0;
  CmFileAction action = CmFileAction::none;
  QString fileName;
  QString err;
  int64_t lastTransferredSize = 0;
  // The key of the status text: "Skipped" for a skipped job, else the state's.
  QString displayKey() const;
};

class CmFileModel {
 public:
  using Table = std::vector<CmFileLog>;
  static constexpr int64_t kSpeedIntervalMs = 1000;

  explicit CmFileModel(std::weak_ptr<FFI> parent = {});

  void onFileTransferLog(const nlohmann::ordered_json& evt);
  // The selection hook's: makes the connection's table (once) and, after a
  // zero delay, shows it.
  void updateCurrentClientId(int connId);

  // The table shown; null before the first selection.
  std::shared_ptr<const Table> currentJobTable() const { return _current; }
  std::shared_ptr<const Table> table(int connId) const;
  // Runs after every refresh of a table or change of the shown one.
  size_t listen(std::function<void()> fn);
  void unlisten(size_t id) { _listeners.erase(id); }

 private:
  void onTransfer(const std::string& text);
  void onRemove(const std::string& text);
  void onCreateDir(const std::string& text);
  void onRename(const std::string& text);
  Table* tableOf(int connId);
  void addUnread(int connId, int removedBefore = 0);
  void refresh();
  int64_t nowMs() const;
  void log(const QString& line) const;

  std::weak_ptr<FFI> _parent;
  std::map<int, std::shared_ptr<Table>> _jobTables;
  std::shared_ptr<const Table> _current;
  std::optional<int64_t> _stopwatchStart;
  int64_t _lastElapsed = 0;
  std::map<size_t, std::function<void()>> _listeners;
  size_t _nextListener = 1;
  std::shared_ptr<const bool> _alive = std::make_shared<const bool>(true);
};

}  // namespace ui

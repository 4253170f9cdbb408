// FileModel and its JobController: the file transfer of a session. Until
// the file manager is built they only count the events they are given.
#pragma once

#include <qcoro/qcorotask.h>

#include <nlohmann/json.hpp>

#include <memory>

namespace ui {

class FFI;

class JobController {
 public:
  int events = 0;
  void tryUpdateJobProgress(const nlohmann::ordered_json&) { ++events; }
  QCoro::Task<bool> jobDone(nlohmann::ordered_json) {
    ++events;
    co_return false;
  }
  void loadLastJob(const nlohmann::ordered_json&) { ++events; }
  void updateFolderFiles(const nlohmann::ordered_json&) { ++events; }
};

class FileModel {
 public:
  explicit FileModel(std::weak_ptr<FFI> parent) : _parent(std::move(parent)) {}
  JobController jobController;
  int events = 0;
  int readies = 0;
  QCoro::Task<> onReady() {
    ++readies;
    co_return;
  }
  void receiveFileDir(const nlohmann::ordered_json&) { ++events; }
  void receiveEmptyDirs(const nlohmann::ordered_json&) { ++events; }
  void handleJobError(const nlohmann::ordered_json&) { ++events; }
  void postOverrideFileConfirm(const nlohmann::ordered_json&) { ++events; }
  void refreshAll() {}

 private:
  std::weak_ptr<FFI> _parent;
};

}  // namespace ui

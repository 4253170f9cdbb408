// ServerModel (the controlled side's clients) and CmFileModel (its file
// transfer log). Until the connection manager is built they only count
// the events they are given.
#pragma once

#include <nlohmann/json.hpp>

#include <memory>

namespace ui {

class FFI;

class ServerModel {
 public:
  explicit ServerModel(std::weak_ptr<FFI> parent) : _parent(std::move(parent)) {}
  int events = 0;
  bool showElevation = false;
  void addConnection(const nlohmann::ordered_json&) { ++events; }
  void onClientRemove(const nlohmann::ordered_json&) { ++events; }
  void updateVoiceCallState(const nlohmann::ordered_json&) { ++events; }
  void setShowElevation(bool show) { showElevation = show; }

 private:
  std::weak_ptr<FFI> _parent;
};

class CmFileModel {
 public:
  int logs = 0;
  void onFileTransferLog(const nlohmann::ordered_json&) { ++logs; }
};

}  // namespace ui

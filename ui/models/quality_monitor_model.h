// The quality monitor and the recording flag of a session. Until they are
// built they keep the last values they were given.
#pragma once

#include <QUuid>

#include <nlohmann/json.hpp>

#include <memory>

namespace ui {

class FFI;

class QualityMonitorModel {
 public:
  explicit QualityMonitorModel(std::weak_ptr<FFI> parent) : _parent(std::move(parent)) {}
  nlohmann::ordered_json lastStatus;
  void updateQualityStatus(const nlohmann::ordered_json& evt) { lastStatus = evt; }
  void checkShowQualityMonitor(const QUuid&) {}

 private:
  std::weak_ptr<FFI> _parent;
};

class RecordingModel {
 public:
  explicit RecordingModel(std::weak_ptr<FFI> parent) : _parent(std::move(parent)) {}
  bool start = false;
  void updateStatus(bool recording) { start = recording; }

 private:
  std::weak_ptr<FFI> _parent;
};

}  // namespace ui

// CursorModel: the remote cursor of a session (its current image id,
// images and position). Until the cursor images are built it keeps the
// peer ID and the current cursor id only.
#pragma once

#include <QString>

#include <qcoro/qcorotask.h>

#include <cstdint>
#include <memory>
#include <vector>

#include <nlohmann/json.hpp>

namespace ui {

class FFI;

class CursorModel {
 public:
  explicit CursorModel(std::weak_ptr<FFI> parent) : _parent(std::move(parent)) {}
  QString peerId;
  QString id;  // the current cursor's id
  QCoro::Task<> updateCursorData(QString, int64_t, int64_t, int64_t, int64_t, std::vector<uint8_t>) { co_return; }
  void updateCursorId() {}
  QCoro::Task<> updateCursorPosition(nlohmann::ordered_json, QString) { co_return; }
  void clear() {}
  void disposeImages() {}

 private:
  std::weak_ptr<FFI> _parent;
};

}  // namespace ui

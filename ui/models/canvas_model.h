// CanvasModel: view style, scale and scrolling of a session's view. Until
// they are built the model keeps its peer ID and the steps do nothing.
#pragma once

#include <QString>

#include <qcoro/qcorotask.h>

#include <memory>

namespace ui {

class FFI;

class CanvasModel {
 public:
  explicit CanvasModel(std::weak_ptr<FFI> parent) : _parent(std::move(parent)) {}
  QString id;
  double x = 0, y = 0, scale = 1;
  QCoro::Task<> updateViewStyle() { co_return; }
  QCoro::Task<> updateScrollStyle() { co_return; }
  QCoro::Task<> initializeEdgeScrollEdgeThickness() { co_return; }
  void tryUpdateScrollStyle(int /*delayMs*/) {}
  void clear() {}

 private:
  std::weak_ptr<FFI> _parent;
};

}  // namespace ui

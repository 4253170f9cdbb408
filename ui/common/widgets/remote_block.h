// What floats over a session view and what blocks local input to a part of
// the UI: the mobile-actions overlay entry of Android peers (its scale
// follows the canvas, its place is remembered), and the remote block,
// which takes mouse and keys away from a part of the local UI while the
// core says a remote user is moving the mouse.
#pragma once

#include <functional>
#include <memory>

#include <QObject>
#include <QPointer>
#include <QWidget>
#include <qcoro/qcorotask.h>

#include "base/option_helpers.h"
#include "base/state_model.h"
#include "common/widgets/draggable.h"
#include "common/widgets/overlay.h"

namespace ui {
class FFI;
class Scheduler;
}  // namespace ui

namespace ui::common {


// The mobile-actions bar's scale for a canvas scale: twice the canvas, at least 0.85.
double mobileActionsScale(double canvasScale);

// The mobile-actions panel over `overlay`: rebuilt with the session's
// canvas scale whenever the canvas changes, placed at its default (centred
// near the bottom) while unset, else kept inside the window. Its buttons
// are the input model's back, home and recent apps, and the given hide.
class MobileActionsOverlayEntry : public QObject {
 public:
  MobileActionsOverlayEntry(std::function<void()> hide, std::shared_ptr<FFI> ffi, DraggableKeyPosition& position,
                            QWidget* overlay);
  ~MobileActionsOverlayEntry() override;
  DraggableMobileActions* bar() const { return _bar; }
  double scale() const { return _scale; }
  // Builds the panel again (at the current canvas scale and window size).
  void rebuild();

 private:
  std::function<void()> _hide;
  std::weak_ptr<FFI> _ffi;
  DraggableKeyPosition& _position;
  QPointer<QWidget> _overlay;
  QPointer<DraggableMobileActions> _bar;
  double _scale = 0;
};
MobileActionsOverlayEntry* makeMobileActionsOverlayEntry(std::function<void()> hide, std::shared_ptr<FFI> ffi,
                                                         DraggableKeyPosition& position, QWidget* overlay);

// While blocked, the child takes no pointer input (it is absorbed, not
// passed to what lies below) and none of its widgets takes the key focus;
// both follow the flag.
void preventMouseKeyBuilder(bool blocked, QWidget* child);

// The child, blocked as preventMouseKeyBuilder says while `block` is set,
// with a black layer at 50 % over it when masked. Entering it asks the core
// (shouldBeBlocked, with the optional check `use`); leaving it unblocks.
class RemoteBlock : public QWidget {
 public:
  RemoteBlock(Scheduler& scheduler, BlockCalls calls, std::shared_ptr<Observable<bool>> block, QWidget* child,
              bool mask, std::function<QCoro::Task<bool>()> use = {}, QWidget* parent = nullptr);
  ~RemoteBlock() override;
  QWidget* child() const { return _child; }
  QWidget* maskLayer() const { return _mask; }
  // Asks the core again, as the pointer's entry does.
  void evaluate();

 protected:
  bool event(QEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;

 private:
  void apply(bool blocked);
  Scheduler& _scheduler;
  BlockCalls _calls;
  std::shared_ptr<Observable<bool>> _block;
  QWidget* _child;
  QWidget* _mask = nullptr;
  std::function<QCoro::Task<bool>()> _use;
  size_t _listener = 0;
};
RemoteBlock* buildRemoteBlock(Scheduler& scheduler, BlockCalls calls, std::shared_ptr<Observable<bool>> block,
                              QWidget* child, bool mask, std::function<QCoro::Task<bool>()> use = {});

}  // namespace ui::common

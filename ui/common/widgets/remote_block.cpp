#include "common/widgets/remote_block.h"

#include <algorithm>

#include <QApplication>
#include <QEvent>

#include "base/scheduler.h"
#include "common/widgets/draggable.h"
#include "models/canvas_model.h"
#include "models/input_model.h"
#include "models/model.h"

namespace ui::common {

double mobileActionsScale(double canvasScale) { return std::max(2 * canvasScale, 0.85); }

MobileActionsOverlayEntry::MobileActionsOverlayEntry(std::function<void()> hide, std::shared_ptr<FFI> ffi,
                                                     DraggableKeyPosition& position, QWidget* overlay)
    : QObject(overlay), _hide(std::move(hide)), _ffi(ffi), _position(position), _overlay(overlay) {
  connect(ffi->canvasModel.get(), &CanvasModel::changed, this, &MobileActionsOverlayEntry::rebuild);
  rebuild();
}

MobileActionsOverlayEntry::~MobileActionsOverlayEntry() { delete _bar.data(); }

void MobileActionsOverlayEntry::rebuild() {
  auto ffi = _ffi.lock();
  if (!ffi || !_overlay) return;
  const double s = mobileActionsScale(ffi->canvasModel->scale);
  placeMobileActions(_position, QSizeF(_overlay->size()), s);
  if (_bar && s == _scale) {
    _bar->rebuild();
    return;
  }
  delete _bar.data();
  _scale = s;
  std::weak_ptr<FFI> weak = ffi;
  auto input = [weak](void (InputModel::*fn)()) {
    return [weak, fn] {
      if (auto f = weak.lock()) (f->inputModel.get()->*fn)();
    };
  };
  DraggableMobileActions::Actions actions{input(&InputModel::onMobileBack), input(&InputModel::onMobileHome),
                                          input(&InputModel::onMobileApps), _hide};
  _bar = new DraggableMobileActions(s, _position, std::move(actions), _overlay);
  _bar->setObjectName("mobile-actions");
  _bar->show();
  _bar->raise();
}

MobileActionsOverlayEntry* makeMobileActionsOverlayEntry(std::function<void()> hide, std::shared_ptr<FFI> ffi,
                                                         DraggableKeyPosition& position, QWidget* overlay) {
  return new MobileActionsOverlayEntry(std::move(hide), std::move(ffi), position, overlay);
}

namespace {

constexpr const char* kSavedFocusPolicy = "qexaFocusPolicyBeforeBlock";
constexpr const char* kBlockCount = "qexaFocusBlocks";  // the blocks that hold a widget out of the focus chain
constexpr const char* kShieldName = "prevent-mouse-key";

// Takes every pointer event over the widget it covers.
class Shield : public QWidget {
 public:
  explicit Shield(QWidget* covered) : QWidget(covered) {
    setObjectName(kShieldName);
    setAttribute(Qt::WA_NoSystemBackground);
    covered->installEventFilter(this);
  }

 protected:
  bool event(QEvent* e) override {
    switch (e->type()) {
      case QEvent::MouseButtonPress:
      case QEvent::MouseButtonRelease:
      case QEvent::MouseButtonDblClick:
      case QEvent::MouseMove:
      case QEvent::Wheel:
      case QEvent::ContextMenu:
        e->accept();
        return true;
      default: return QWidget::event(e);
    }
  }
  bool eventFilter(QObject* o, QEvent* e) override {
    if (o == parent() && (e->type() == QEvent::Resize || e->type() == QEvent::ChildAdded)) {
      setGeometry(parentWidget()->rect());
      raise();
    }
    return QWidget::eventFilter(o, e);
  }
};

}  // namespace

void preventMouseKeyBuilder(bool blocked, QWidget* child) {
  QWidget* shield = child->findChild<QWidget*>(kShieldName, Qt::FindDirectChildrenOnly);
  const bool was = shield && !shield->isHidden();
  if (blocked && !shield) shield = new Shield(child);
  if (shield) {
    shield->setGeometry(child->rect());
    shield->setVisible(blocked);
    if (blocked) shield->raise();
  }
  if (blocked == was) return;
  // Out of the focus chain while blocked; the earlier policies come back
  // once no block around a widget holds it (blocks may nest).
  QList<QWidget*> widgets = child->findChildren<QWidget*>();
  widgets.prepend(child);
  for (QWidget* w : widgets) {
    if (w->objectName() == kShieldName) continue;
    const int holds = w->property(kBlockCount).toInt();
    if (blocked) {
      if (holds == 0) {
        w->setProperty(kSavedFocusPolicy, static_cast<int>(w->focusPolicy()));
        w->setFocusPolicy(Qt::NoFocus);
      }
      w->setProperty(kBlockCount, holds + 1);
    } else if (holds > 0) {
      w->setProperty(kBlockCount, holds - 1);
      if (holds == 1) {
        w->setFocusPolicy(static_cast<Qt::FocusPolicy>(w->property(kSavedFocusPolicy).toInt()));
        w->setProperty(kSavedFocusPolicy, QVariant());
      }
    }
  }
  if (blocked)
    if (QWidget* f = QApplication::focusWidget(); f && (f == child || child->isAncestorOf(f))) f->clearFocus();
}

RemoteBlock::RemoteBlock(Scheduler& scheduler, BlockCalls calls, std::shared_ptr<Observable<bool>> block,
                         QWidget* child, bool mask, std::function<QCoro::Task<bool>()> use, QWidget* parent)
    : QWidget(parent),
      _scheduler(scheduler),
      _calls(std::move(calls)),
      _block(std::move(block)),
      _child(child),
      _use(std::move(use)) {
  setObjectName("remote-block");
  child->setParent(this);
  if (mask) {
    _mask = new QWidget(this);
    _mask->setObjectName("remote-block-mask");
    _mask->setAttribute(Qt::WA_TransparentForMouseEvents);
    _mask->setAttribute(Qt::WA_StyledBackground);
    _mask->setStyleSheet("background: rgba(0, 0, 0, 128);");
  }
  QPointer<RemoteBlock> self = this;
  _listener = _block->listen([self](bool blocked) {
    if (self) self->apply(blocked);
  });
  apply(_block->get());
}

RemoteBlock::~RemoteBlock() { _block->unlisten(_listener); }

void RemoteBlock::apply(bool blocked) {
  preventMouseKeyBuilder(blocked, _child);
  if (_mask) {
    _mask->setVisible(blocked);
    _mask->raise();
  }
}

void RemoteBlock::evaluate() { shouldBeBlocked(_scheduler, _calls, _block, _use); }

bool RemoteBlock::event(QEvent* e) {
  if (e->type() == QEvent::Enter) {
    evaluate();
  } else if (e->type() == QEvent::Leave) {
    _block->set(false);
  }
  return QWidget::event(e);
}

void RemoteBlock::resizeEvent(QResizeEvent*) {
  _child->setGeometry(rect());
  if (_mask) _mask->setGeometry(rect());
}

RemoteBlock* buildRemoteBlock(Scheduler& scheduler, BlockCalls calls, std::shared_ptr<Observable<bool>> block,
                              QWidget* child, bool mask, std::function<QCoro::Task<bool>()> use) {
  return new RemoteBlock(scheduler, std::move(calls), std::move(block), child, mask, std::move(use));
}

}  // namespace ui::common

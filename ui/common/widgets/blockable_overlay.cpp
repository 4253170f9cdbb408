#include "common/widgets/blockable_overlay.h"

#include <QMouseEvent>

namespace ui::common {

namespace {
class MiddleLayer : public QWidget {
 public:
  MiddleLayer(QWidget* parent, BlockableOverlay* owner) : QWidget(parent), _owner(owner) {}

 protected:
  void mousePressEvent(QMouseEvent*) override {
    if (_owner->onMiddleBlockedClick) _owner->onMiddleBlockedClick();
  }

 private:
  BlockableOverlay* _owner;
};
}  // namespace

BlockableOverlay::BlockableOverlay(QWidget* underlying, QWidget* parent) : QWidget(parent), _underlying(underlying) {
  underlying->setParent(this);
  _middle = new MiddleLayer(this, this);
  _middle->setObjectName("middleLayer");
  _middle->hide();
}

void BlockableOverlay::setMiddleBlocked(bool blocked) {
  if (blocked == _middleBlocked.get()) return;
  _middleBlocked.set(blocked);
  _middle->setVisible(blocked);
  if (blocked) {
    // Above the content, below everything inserted later.
    _middle->stackUnder(_underlying);
    _underlying->stackUnder(_middle);
  }
}

void BlockableOverlay::applyDialogManager(OverlayDialogManager& dm) {
  dm.setOverlay(this);
  onMiddleBlockedClick = [this] { setMiddleBlocked(false); };
}

void BlockableOverlay::resizeEvent(QResizeEvent*) {
  _underlying->setGeometry(rect());
  _middle->setGeometry(rect());
}

}  // namespace ui::common

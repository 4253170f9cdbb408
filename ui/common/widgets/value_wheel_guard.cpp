#include "common/widgets/value_wheel_guard.h"

#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QEvent>
#include <QScrollBar>

namespace ui::common {

namespace {

constexpr const char* kGuardName = "value-wheel-guard";

class ValueWheelGuard : public QObject {
 public:
  explicit ValueWheelGuard(QObject* app) : QObject(app) { setObjectName(kGuardName); }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    switch (event->type()) {
      case QEvent::Polish:
        // Qt gives a combo box or spin box the focus on a wheel turn, which
        // would let the first notch change it: only a click or Tab does.
        if (isWheelValueControl(watched)) {
          auto* w = static_cast<QWidget*>(watched);
          if (w->focusPolicy() == Qt::WheelFocus) w->setFocusPolicy(Qt::StrongFocus);
        }
        return false;
      case QEvent::Wheel: {
        if (!isWheelValueControl(watched)) return false;
        auto* w = static_cast<QWidget*>(watched);
        const QWidget* focus = QApplication::focusWidget();
        if (focus != nullptr && (focus == w || w->isAncestorOf(focus))) return false;
        // Ignored and taken: Qt hands the turn on to the parent, whose
        // scroll area scrolls.
        event->ignore();
        return true;
      }
      default: return false;
    }
  }
};

}  // namespace

bool isWheelValueControl(const QObject* object) {
  if (object == nullptr || !object->isWidgetType()) return false;
  if (qobject_cast<const QComboBox*>(object) || qobject_cast<const QAbstractSpinBox*>(object)) return true;
  return qobject_cast<const QAbstractSlider*>(object) && !qobject_cast<const QScrollBar*>(object);
}

void installValueWheelGuard() {
  QCoreApplication* app = QCoreApplication::instance();
  if (app == nullptr || app->findChild<QObject*>(kGuardName, Qt::FindDirectChildrenOnly)) return;
  app->installEventFilter(new ValueWheelGuard(app));
}

}  // namespace ui::common

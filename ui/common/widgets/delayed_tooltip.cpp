#include "common/widgets/delayed_tooltip.h"

#include <QEvent>
#include <QLabel>
#include <QWidget>

namespace ui::common {

DelayedToolTip::DelayedToolTip(QWidget* target, Scheduler& scheduler, QString text, int delayMs)
    : QObject(target), _target(target), _timer(scheduler), _text(std::move(text)), _delay(delayMs) {
  target->setAttribute(Qt::WA_Hover);
  target->installEventFilter(this);
}

DelayedToolTip::~DelayedToolTip() { hide(); }

bool DelayedToolTip::eventFilter(QObject* o, QEvent* e) {
  if (o != _target) return false;
  switch (e->type()) {
    case QEvent::Enter:
    case QEvent::HoverEnter: _timer.start(_delay, [this] { show(); }); break;
    case QEvent::Leave:
    case QEvent::HoverLeave:
    case QEvent::MouseButtonPress:
    case QEvent::Hide:
      _timer.cancel();
      hide();
      break;
    case QEvent::ToolTip: return true;  // Qt's own delay never applies
    default: break;
  }
  return false;
}

void DelayedToolTip::show() {
  if (_tip || _text.isEmpty()) return;
  QWidget* top = _target->window();
  _tip = new QLabel(top);
  _tip->setObjectName("delayedToolTip");
  _tip->setTextFormat(Qt::PlainText);
  _tip->setText(_text);
  _tip->setAttribute(Qt::WA_TransparentForMouseEvents);
  _tip->setStyleSheet("QLabel#delayedToolTip { background: #616161; color: white; padding: 4px 8px; border-radius: 4px; }");
  _tip->adjustSize();
  QPoint at = _target->mapTo(top, QPoint(0, _target->height() + 4));
  at.setX(std::clamp(at.x(), 0, std::max(0, top->width() - _tip->width())));
  if (at.y() + _tip->height() > top->height()) at.setY(_target->mapTo(top, QPoint(0, 0)).y() - _tip->height() - 4);
  _tip->move(at);
  _tip->show();
  _tip->raise();
}

void DelayedToolTip::hide() {
  if (_tip) _tip->deleteLater();
  _tip = nullptr;
}

}  // namespace ui::common

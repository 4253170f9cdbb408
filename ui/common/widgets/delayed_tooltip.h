// Our own tooltips: shown after the pointer rests on a widget for the
// given delay (1.5 s by default, 1 s on action icons, 300 ms on menu
// buttons), hidden when it leaves; the text is plain, never markup. Qt's
// global tooltip delay is left alone.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

#include "base/scheduler.h"

class QLabel;
class QWidget;

namespace ui::common {

inline constexpr int kTooltipDelayMs = 1500;

class DelayedToolTip : public QObject {
 public:
  DelayedToolTip(QWidget* target, Scheduler& scheduler, QString text, int delayMs = kTooltipDelayMs);
  ~DelayedToolTip() override;
  // The shown tooltip, or nullptr.
  QLabel* shown() const { return _tip; }

 protected:
  bool eventFilter(QObject* o, QEvent* e) override;

 private:
  void show();
  void hide();
  QWidget* _target;
  ScopedTimer _timer;
  QString _text;
  int _delay;
  QPointer<QLabel> _tip;
};

}  // namespace ui::common

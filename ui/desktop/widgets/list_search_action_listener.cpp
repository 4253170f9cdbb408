#include "desktop/widgets/list_search_action_listener.h"

#include <QKeyEvent>

namespace ui {

ListSearchActionListener::ListSearchActionListener(Scheduler& clock, QWidget* parent)
    : QWidget(parent), _clock(clock), _buffer(clock.nowMs()) {
  setFocusPolicy(Qt::StrongFocus);
}

void ListSearchActionListener::keyPressEvent(QKeyEvent* e) {
  const QString text = e->text();
  if (text.isEmpty()) return QWidget::keyPressEvent(e);
  if (text.size() == 1) {
    const char16_t c = text.front().unicode();
    if (c <= 31 || (c >= 127 && c <= 159)) return QWidget::keyPressEvent(e);
  }
  const auto action = _buffer.input(text, _clock.nowMs());
  if (action == common::ListSearchAction::next) {
    if (onNext) onNext(_buffer.buffer());
  } else if (onSearch) {
    onSearch(_buffer.buffer());
  }
  e->accept();
}

}  // namespace ui

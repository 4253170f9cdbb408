// Type-ahead for lists: every typed character (control characters aside)
// goes into the list's TimeoutStringBuffer; the result picks onNext (the
// same key again) or onSearch, each with the buffer's text.
#pragma once

#include <functional>

#include <QWidget>

#include "base/scheduler.h"
#include "common/common.h"

namespace ui {

class ListSearchActionListener : public QWidget {
 public:
  ListSearchActionListener(Scheduler& clock, QWidget* parent = nullptr);
  std::function<void(const QString&)> onNext;
  std::function<void(const QString&)> onSearch;

 protected:
  void keyPressEvent(QKeyEvent* e) override;

 private:
  Scheduler& _clock;
  common::TimeoutStringBuffer _buffer;
};

}  // namespace ui

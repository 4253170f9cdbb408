// Small controls that several pages share: the trackpad-speed editor, the
// icon buttons of tab, title and file-manager bars, the help cards'
// fixed-width button, the turning refresh icon, the column divider and the
// side panel whose width the user drags. Every delay runs on the engine's
// scheduler.
#pragma once

#include <QColor>
#include <QIcon>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <utility>

#include "common/common.h"
#include "common/scheduler.h"

class QLabel;
class QLineEdit;
class QSlider;
class QHBoxLayout;
class QVariantAnimation;

namespace ui::common {

class DelayedToolTip;

// One mutable value that a dialog and the controls inside it share.
template <typename T>
struct SimpleWrapper {
  explicit SimpleWrapper(T v = T{}) : value(std::move(v)) {}
  T value;
};

// Feeds the last value to an action once it has settled for a period.
template <typename T>
class Debouncer {
 public:
  Debouncer(Scheduler& s, int64_t ms, T initial, std::function<void(const T&)> onValue)
      : _timer(s), _ms(ms), _value(std::move(initial)), _onValue(std::move(onValue)) {}
  void setValue(T v) {
    _value = std::move(v);
    _timer.start(_ms, [this] {
      if (_onValue) _onValue(_value);
    });
  }
  const T& value() const { return _value; }

 private:
  ScopedTimer _timer;
  int64_t _ms;
  T _value;
  std::function<void(const T&)> _onValue;
};

// The trackpad-speed editor: a slider from 10 to 1000 in steps of 10 and a
// number field, both writing through to the shared value.
class TrackpadSpeedWidget : public QWidget {
 public:
  static constexpr int kDebounceMs = 1000;
  struct Actions {
    std::function<void(int)> onDebouncedValue;
    std::function<void(const QString&)> onTextChanged;
    std::function<void(const QString&)> onSubmitted;
  };
  TrackpadSpeedWidget(std::shared_ptr<SimpleWrapper<int>> value, Scheduler& scheduler, Actions actions = {},
                      QWidget* parent = nullptr);

  QSlider* slider() const { return _slider; }
  QLineEdit* field() const { return _field; }
  // Shows the shared value again: the slider follows it, an empty field is
  // filled with it.
  void refresh();

 protected:
  void showEvent(QShowEvent* e) override;

 private:
  void sliderMoved(int position);
  void fieldEdited(const QString& text);
  void fieldSubmitted();
  void apply(int v);
  void placeSlider(int v);

  std::shared_ptr<SimpleWrapper<int>> _value;
  Actions _actions;
  Debouncer<int> _debouncerSpeed;
  QSlider* _slider;
  QLineEdit* _field;
};

}  // namespace ui::common

// The custom scale of a session: CustomScaleControls maps a slider position
// (0..1, 995 steps) to a percent (5-100 % on the first third, 100-1000 % on
// the rest, the knob caught at 100 %), follows the slider and the nudge
// buttons at once and stores the percent once it has been still for 300 ms,
// switching the view style to "custom". CustomScaleMenuControls is its row
// in the Display menu: "-", the slider with the percent on its knob, "+".
#pragma once

#include <functional>
#include <memory>

#include <QWidget>
#include <qcoro/qcorotask.h>

#include "common/widgets/shared_widgets.h"

class QToolButton;

namespace ui {

class Engine;
class FFI;
namespace common {
class ValueThumbSlider;
}

class CustomScaleControls {
 public:
  static constexpr int kMinPercent = 5;
  static constexpr int kMaxPercent = 1000;
  static constexpr int kDebounceMs = 300;
  static constexpr int kSliderDivisions = 995;
  static constexpr double kSnapDistance = 0.006;

  static double mapPercentToPos(int percent);
  static int mapPosToPercent(double position);
  static double snapNormalizedPos(double position);

  // onChanged sees every new percent; shown runs whenever the percent or
  // the position shown changed. Starts at 100 % until read() answers.
  CustomScaleControls(std::shared_ptr<FFI> ffi, std::function<void(int)> onChanged, std::function<void()> shown);
  // A percent still waiting for its 300 ms is dropped.
  ~CustomScaleControls();
  CustomScaleControls(const CustomScaleControls&) = delete;
  CustomScaleControls& operator=(const CustomScaleControls&) = delete;

  int scaleValue() const { return _scaleValue; }
  double sliderPosition() const { return _sliderPosition; }

  // Shows the session's stored percent.
  QCoro::Task<> read();
  void nudgeScale(int delta);
  void onSliderChanged(double position);
  // Stores the percent (bounded), switches the style to "custom" and
  // rescales the canvas.
  QCoro::Task<> applyScale(int percent);

 private:
  void show(int percent, double position);
  void log(const QString& line) const;

  std::weak_ptr<FFI> _ffi;
  Engine* _engine;
  std::function<void(int)> _onChanged;
  std::function<void()> _shown;
  int _scaleValue = 100;
  double _sliderPosition = 0;
  common::Debouncer<int> _debouncerScale;
  std::shared_ptr<const bool> _alive = std::make_shared<const bool>(true);
};

class CustomScaleMenuControls : public QWidget {
 public:
  CustomScaleMenuControls(std::shared_ptr<FFI> ffi, std::function<void(int)> onChanged, QWidget* parent = nullptr);

  CustomScaleControls& controls() { return *_controls; }
  common::ValueThumbSlider* slider() const { return _slider; }
  QToolButton* decreaseButton() const { return _decrease; }
  QToolButton* increaseButton() const { return _increase; }
  // Grows from nothing to its full height over 220 ms, its menu with it.
  void growIn();
  static constexpr int kGrowMs = 220;

 private:
  void refresh();

  common::ValueThumbSlider* _slider = nullptr;
  QToolButton* _decrease = nullptr;
  QToolButton* _increase = nullptr;
  QString _sliderLabel;
  std::unique_ptr<CustomScaleControls> _controls;
};

}  // namespace ui

// The edge-scroll thickness slider: the width of the border band in which
// the pointer scrolls the remote image, 20 to 150 px a pixel a step, its
// value on the knob ("100px"). It reports the value settled on: at the end
// of a drag (not on every step of it: the handler may rebuild the menu the
// control is in), at once for any other change (a click on the track, a
// key), never the same value twice in a row. Without a change function it
// is disabled.
#pragma once

#include <functional>

#include "common/widgets/value_thumb_slider.h"

namespace ui::common {

class EdgeThicknessControl : public ValueThumbSlider {
 public:
  static constexpr int kMin = 20;
  static constexpr int kMax = 150;

  EdgeThicknessControl(double value, std::function<void(double)> onChanged, QWidget* parent = nullptr);
  const std::function<void(double)>& onChanged() const { return _onChanged; }

 private:
  void report();
  std::function<void(double)> _onChanged;
  int _reported;
};

}  // namespace ui::common

/*
 * Wraps a ranged slider so that a callback hears settled values rather than each step of a drag.
 * Value changes refresh the knob and the accessible text, then go through report(), which waits
 * for the release while the handle is down and drops repeats.
 */
#include "common/widgets/edge_thickness_control.h"

#include <cmath>

namespace ui::common {

EdgeThicknessControl::EdgeThicknessControl(double value, std::function<void(double)> onChanged, QWidget* parent)
    : ValueThumbSlider(kMin, kMax, "px", {}, parent), _onChanged(std::move(onChanged)) {
  setObjectName("edge-thickness");
  setSingleStep(1);
  setPageStep(10);
  setValue(static_cast<int>(std::lround(value)));
  // Read back from the slider, which clamps: a start value of 200 becomes 150 here. This runs
  // before the signals are connected, so the start value is not reported.
  _reported = this->value();
  setEnabled(static_cast<bool>(_onChanged));
  setAccessibleDescription(QString::number(_reported) + "px");
  QObject::connect(this, &QSlider::valueChanged, this, [this] {
    update();  // the knob shows the new value
    setAccessibleDescription(QString::number(this->value()) + "px");
    if (!isSliderDown()) report();
  });
  QObject::connect(this, &QSlider::sliderReleased, this, [this] { report(); });
}

void EdgeThicknessControl::report() {
  if (value() == _reported || !_onChanged) return;
  // Stored before the call, because the handler may destroy this object and no member may be
  // touched afterwards.
  _reported = value();
  // The handler may replace this control: it runs on a copy.
  auto handler = _onChanged;
  handler(_reported);
}

}  // namespace ui::common

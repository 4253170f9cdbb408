// The wheel over a value control (a combo box, a slider, a spin box) changes
// its value only while the control has the keyboard focus; otherwise the
// wheel goes on to what holds the control, so a settings page or a dialog
// scrolls instead of storing a new value. One filter on the application
// does this for every window, wherever the control was made.
#pragma once

class QObject;

namespace ui::common {

// Installs the filter once per application; later calls do nothing.
void installValueWheelGuard();
// A control whose value the wheel would change (scroll bars are not).
bool isWheelValueControl(const QObject* object);

}  // namespace ui::common

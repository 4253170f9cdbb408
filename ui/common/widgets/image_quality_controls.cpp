/*
 * Builds a grid with a quality slider and, on request, a frame-rate slider, and reports their
 * values through delayed callbacks. A slider change first passes the snapping slot from
 * steppedSlider(), then the slot that updates the text and starts the debounce timer. setMore()
 * switches the quality slider between its two ranges with its signals blocked, so it updates the
 * text and starts the timer itself.
 */
#include "common/widgets/image_quality_controls.h"

#include <cmath>

#include <QCheckBox>
#include <QGridLayout>
#include <QLabel>
#include <QSlider>

namespace ui::common {
namespace {

// A slider over min..max whose values snap to min + k * step.
QSlider* steppedSlider(int min, int max, int step, int value, const char* name) {
  auto* slider = new QSlider(Qt::Horizontal);
  slider->setObjectName(name);
  slider->setRange(min, max);
  slider->setSingleStep(step);
  slider->setPageStep(step);
  // Set before the connect, so a start value between two steps, such as 57, is kept until the
  // slider moves.
  slider->setValue(value);
  slider->setMinimumWidth(200);
  QObject::connect(slider, &QSlider::valueChanged, slider, [slider](int v) {
    // Read at each change, since setMore() alters the step of a live slider.
    const int step = slider->singleStep();
    // Rounds to the nearest step counted from the minimum. With 10..100 in steps of 5, 57 is 9.4
    // steps up and becomes 55, while 58 is 9.6 steps up and becomes 60. The nested setValue()
    // emits valueChanged again, and that round ends at once because a snapped value maps to
    // itself.
    const int snapped = slider->minimum() + static_cast<int>(std::lround(double(v - slider->minimum()) / step)) * step;
    if (snapped != v) slider->setValue(std::min(snapped, slider->maximum()));
  });
  return slider;
}

QLabel* plain(const QString& text, const QString& name = {}) {
  auto* l = new QLabel(text);
  l->setTextFormat(Qt::PlainText);
  if (!name.isEmpty()) l->setObjectName(name);
  return l;
}

}  // namespace

ImageQualityControls::ImageQualityControls(Scheduler& scheduler, const CoreTranslate& tr, int quality, int fps,
                                           bool showFps, bool allowMore, std::function<void(int)> onQuality,
                                           std::function<void(int)> onFps, QWidget* parent)
    : QWidget(parent), _onQuality(std::move(onQuality)), _qualityDebounce(scheduler), _fpsDebounce(scheduler) {
  setObjectName("imageQualityControls");
  const int maxQuality = allowMore ? kMaxExtendedQuality : kMaxQuality;
  // The limit depends on allowMore: a quality of 300 is kept when the larger range is offered and
  // becomes 50 when it is not.
  if (quality < kMinQuality || quality > maxQuality) quality = 50;
  if (fps < kMinFps || fps > kMaxFps) fps = 30;
  const bool more = quality > kMaxQuality;
  auto* grid = new QGridLayout(this);
  grid->setContentsMargins(0, 0, 0, 0);
  // Quality: the slider, "55%", "Bitrate" and, when offered, "More".
  _quality = steppedSlider(kMinQuality, more ? kMaxExtendedQuality : kMaxQuality, more ? 10 : 5, quality,
                           "qualitySlider");
  _quality->setEnabled(static_cast<bool>(_onQuality));
  _qualityValue = plain({}, "qualitySliderValue");
  _qualityValue->setMinimumWidth(56);
  _qualityValue->setText(QString::number(quality) + "%");
  grid->addWidget(_quality, 0, 0);
  grid->addWidget(_qualityValue, 0, 1);
  grid->addWidget(plain(translate(tr, "Bitrate")), 0, 2);
  if (allowMore) {
    _more = new QCheckBox(translate(tr, "More"));
    _more->setObjectName("qualityMore");
    _more->setChecked(more);
    QObject::connect(_more, &QCheckBox::toggled, this, [this](bool on) { setMore(on); });
    grid->addWidget(_more, 0, 3);
  }
  QObject::connect(_quality, &QSlider::valueChanged, this, [this](int v) {
    // Lets through only values on a step: for 57, 10 + 47 / 5 * 5 is 55 in integer arithmetic, so
    // 57 is ignored. The snapping slot was connected first and its nested signal carries the
    // snapped value here, so text and callback see 55.
    if (v != _quality->minimum() + (v - _quality->minimum()) / _quality->singleStep() * _quality->singleStep())
      return;  // snapping follows
    _qualityValue->setText(QString::number(v) + "%");
    // The callback and value are captured by copy, so the delayed call reads no member.
    if (_onQuality) _qualityDebounce.start(kDebounceMs, [cb = _onQuality, v] { cb(v); });
  });
  if (showFps) {
    _fps = steppedSlider(kMinFps, kMaxFps, 5, fps, "fpsSlider");
    _fps->setEnabled(static_cast<bool>(onFps));
    auto* shown = plain(QString::number(fps), "fpsSliderValue");
    grid->addWidget(_fps, 1, 0);
    grid->addWidget(shown, 1, 1);
    grid->addWidget(plain(translate(tr, "FPS")), 1, 2);
    // The setter is not kept in a member, so this slot holds its own copy for as long as the
    // slider lives.
    QObject::connect(_fps, &QSlider::valueChanged, this, [this, shown, onFps](int v) {
      // The same filter as for quality: 33 is 28 above the minimum, which is no multiple of 5, so
      // it is dropped.
      if ((v - kMinFps) % 5 != 0) return;
      shown->setText(QString::number(v));
      if (onFps) _fpsDebounce.start(kDebounceMs, [onFps, v] { onFps(v); });
    });
  }
}

QString ImageQualityControls::qualityText() const { return _qualityValue->text(); }

void ImageQualityControls::setMore(bool more) {
  // Read before the range changes. Unticking at 1500 gives 100; ticking keeps the value as it is.
  const int quality = std::min(_quality->value(), more ? kMaxExtendedQuality : kMaxQuality);
  {
    // Without the blocker, lowering the maximum would clamp the value and run the snapping and
    // reporting slots halfway through the change.
    const QSignalBlocker quiet(_quality);
    _quality->setSingleStep(more ? 10 : 5);
    _quality->setPageStep(more ? 10 : 5);
    _quality->setMaximum(more ? kMaxExtendedQuality : kMaxQuality);
    _quality->setValue(quality);
  }
  _qualityValue->setText(QString::number(_quality->value()) + "%");
  // A lowered value is stored a second later.
  if (_onQuality) _qualityDebounce.start(kDebounceMs, [cb = _onQuality, v = _quality->value()] { cb(v); });
}

}  // namespace ui::common

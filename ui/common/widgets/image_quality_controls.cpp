#include "common/widgets/image_quality_controls.h"

#include <QGridLayout>
#include <QLabel>
#include <QSlider>

namespace ui::common {
namespace {

QSlider* addRow(QGridLayout* grid, int row, const QString& label, int min, int max, int value, const char* name,
                const QString& unit) {
  auto* title = new QLabel(label);
  title->setTextFormat(Qt::PlainText);
  auto* slider = new QSlider(Qt::Horizontal);
  slider->setObjectName(name);
  slider->setRange(min, max);
  slider->setValue(value);
  slider->setMinimumWidth(200);
  auto* shown = new QLabel;
  shown->setObjectName(QString(name) + "Value");
  shown->setMinimumWidth(56);
  auto show = [shown, unit](int v) { shown->setText(QString::number(v) + unit); };
  show(value);
  QObject::connect(slider, &QSlider::valueChanged, shown, show);
  grid->addWidget(title, row, 0);
  grid->addWidget(slider, row, 1);
  grid->addWidget(shown, row, 2);
  return slider;
}

}  // namespace

ImageQualityControls::ImageQualityControls(Scheduler& scheduler, const CoreTranslate& tr, int quality, int fps,
                                           bool showFps, bool extendedQuality, std::function<void(int)> onQuality,
                                           std::function<void(int)> onFps, QWidget* parent)
    : QWidget(parent), _qualityDebounce(scheduler), _fpsDebounce(scheduler) {
  setObjectName("imageQualityControls");
  const int maxQuality = extendedQuality ? kMaxExtendedQuality : kMaxQuality;
  if (quality < kMinQuality || quality > maxQuality) quality = 50;
  if (fps < kMinFps || fps > kMaxFps) fps = 30;
  auto* grid = new QGridLayout(this);
  grid->setContentsMargins(0, 0, 0, 0);
  _quality = addRow(grid, 0, translate(tr, "Quality"), kMinQuality, maxQuality, quality, "qualitySlider", "%");
  QObject::connect(_quality, &QSlider::valueChanged, this, [this, onQuality](int v) {
    if (onQuality) _qualityDebounce.start(kDebounceMs, [onQuality, v] { onQuality(v); });
  });
  if (showFps) {
    _fps = addRow(grid, 1, translate(tr, "FPS"), kMinFps, kMaxFps, fps, "fpsSlider", "");
    QObject::connect(_fps, &QSlider::valueChanged, this, [this, onFps](int v) {
      if (onFps) _fpsDebounce.start(kDebounceMs, [onFps, v] { onFps(v); });
    });
  }
}

}  // namespace ui::common

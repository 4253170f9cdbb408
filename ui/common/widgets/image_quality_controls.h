// The custom image-quality controls: a quality slider (10 to 100, or to
// 2000 with the extended range) and a frame-rate slider (5 to 120), each
// reporting its value 1 s after its last change.
#pragma once

#include <QWidget>

#include <functional>

#include "common/common.h"
#include "common/scheduler.h"

class QLabel;
class QSlider;

namespace ui::common {

class ImageQualityControls : public QWidget {
 public:
  static constexpr int kMinQuality = 10;
  static constexpr int kMaxQuality = 100;
  static constexpr int kMaxExtendedQuality = 2000;
  static constexpr int kMinFps = 5;
  static constexpr int kMaxFps = 120;
  static constexpr int kDebounceMs = 1000;

  // Start values outside their range start at 50 and 30.
  ImageQualityControls(Scheduler& scheduler, const CoreTranslate& tr, int quality, int fps, bool showFps,
                       bool extendedQuality, std::function<void(int)> onQuality, std::function<void(int)> onFps,
                       QWidget* parent = nullptr);

  QSlider* qualitySlider() const { return _quality; }
  QSlider* fpsSlider() const { return _fps; }  // nullptr while hidden

 private:
  QSlider* _quality;
  QSlider* _fps = nullptr;
  ScopedTimer _qualityDebounce;
  ScopedTimer _fpsDebounce;
};

}  // namespace ui::common

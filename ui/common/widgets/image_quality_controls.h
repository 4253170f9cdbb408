// The custom image-quality controls: a quality slider (10 to 100 in steps
// of 5, or 10 to 2000 in steps of 10 while "More" is ticked) and a
// frame-rate slider (5 to 120 in steps of 5), each reporting its value 1 s
// after its last change. A slider without its setter is disabled.
#pragma once

#include <functional>

#include <QWidget>

#include "base/scheduler.h"
#include "common/common.h"

class QCheckBox;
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

  // Start values outside their range start at 50 and 30. allowMore offers
  // the "More" box, ticked at the start when the quality is above 100.
  ImageQualityControls(Scheduler& scheduler, const CoreTranslate& tr, int quality, int fps, bool showFps,
                       bool allowMore, std::function<void(int)> onQuality, std::function<void(int)> onFps,
                       QWidget* parent = nullptr);

  QSlider* qualitySlider() const { return _quality; }
  QSlider* fpsSlider() const { return _fps; }  // nullptr while hidden
  QCheckBox* moreBox() const { return _more; }  // nullptr unless offered
  QString qualityText() const;

 private:
  void setMore(bool more);
  QSlider* _quality;
  QLabel* _qualityValue = nullptr;
  QCheckBox* _more = nullptr;
  QSlider* _fps = nullptr;
  std::function<void(int)> _onQuality;
  ScopedTimer _qualityDebounce;
  ScopedTimer _fpsDebounce;
};

}  // namespace ui::common

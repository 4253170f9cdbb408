// A horizontal slider whose thumb is a 52 by 24 rounded box (radius 4)
// showing the slider's value in white: its formatter's text, or the value
// followed by the unit ("100px"). The box takes the slider's thumb colour,
// grey while the slider is disabled.
#pragma once

#include <functional>

#include <QSlider>

namespace ui::common {

class ValueThumbSlider : public QSlider {
 public:
  static constexpr int kThumbWidth = 52;
  static constexpr int kThumbHeight = 24;
  static constexpr double kThumbRadius = 4;

  ValueThumbSlider(int min, int max, QString unit, std::function<QString(int)> format = {}, QWidget* parent = nullptr);
  QString thumbText() const;
  QRect thumbRect() const;

 protected:
  void paintEvent(QPaintEvent* e) override;

 private:
  QString _unit;
  std::function<QString(int)> _format;
};

}  // namespace ui::common

#include "common/widgets/value_thumb_slider.h"

#include <QPainter>
#include <QPainterPath>
#include <QStyleOptionSlider>

namespace ui::common {

namespace {
constexpr QRgb kThumb = 0xFF0071FF;
constexpr QRgb kDisabledThumb = 0xFFBDBDBD;
}  // namespace

ValueThumbSlider::ValueThumbSlider(int min, int max, QString unit, std::function<QString(int)> format, QWidget* parent)
    : QSlider(Qt::Horizontal, parent), _unit(std::move(unit)), _format(std::move(format)) {
  setRange(min, max);
  // The style's handle takes the box's size, so presses and drags land on it.
  setStyleSheet(QString("QSlider::groove:horizontal { height: 4px; border-radius: 2px; background: rgba(0,113,255,80); }"
                        " QSlider::handle:horizontal { width: %1px; height: %2px; margin: -10px 0; background: transparent; }")
                    .arg(kThumbWidth)
                    .arg(kThumbHeight));
  setMinimumHeight(kThumbHeight + 4);
}

QString ValueThumbSlider::thumbText() const {
  return _format ? _format(value()) : QString::number(value()) + _unit;
}

QRect ValueThumbSlider::thumbRect() const {
  QStyleOptionSlider opt;
  initStyleOption(&opt);
  const QRect handle = style()->subControlRect(QStyle::CC_Slider, &opt, QStyle::SC_SliderHandle, this);
  QRect box(0, 0, kThumbWidth, kThumbHeight);
  box.moveCenter(handle.center());
  return box;
}

void ValueThumbSlider::paintEvent(QPaintEvent* e) {
  {
    // The groove alone; the thumb is ours.
    QStyleOptionSlider opt;
    initStyleOption(&opt);
    opt.subControls = QStyle::SC_SliderGroove;
    QPainter p(this);
    style()->drawComplexControl(QStyle::CC_Slider, &opt, &p, this);
  }
  (void)e;
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF box = thumbRect();
  QPainterPath path;
  path.addRoundedRect(box, kThumbRadius, kThumbRadius);
  p.fillPath(path, QColor::fromRgba(isEnabled() ? kThumb : kDisabledThumb));
  // White, 12 px, semi-bold, at most 48 wide inside the box.
  QFont font = p.font();
  font.setPixelSize(12);
  font.setWeight(QFont::DemiBold);
  p.setFont(font);
  p.setPen(Qt::white);
  const QRectF text = box.adjusted((kThumbWidth - 48) / 2.0, 0, -(kThumbWidth - 48) / 2.0, 0);
  p.drawText(text, Qt::AlignCenter, QFontMetrics(font).elidedText(thumbText(), Qt::ElideRight, 48));
}

}  // namespace ui::common

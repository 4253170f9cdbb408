/*
 * Paints an eye icon in code and keeps a checkable tool button's icon in step with its checked
 * state. Toggling, showOpen() and palette or style changes all end in redraw(), which paints a new
 * icon from the current state, text colour, icon size and pixel ratio.
 */
#include "common/widgets/eye_button.h"

#include <QEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QSignalBlocker>

namespace ui::common {

QIcon eyeIcon(bool open, const QColor& ink, int side, double dpr) {
  // The bitmap is in device pixels while painting stays in logical ones: side 18 at ratio 2 gives
  // 36 x 36 pixels, still drawn in 0..18.
  QPixmap pm(QSize(side, side) * dpr);
  pm.setDevicePixelRatio(dpr);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  const double s = side;
  // The stroke scales with the icon, about 1.6 at side 18, and stays at 1.4 for sides under about
  // 15 so that the lines remain visible.
  p.setPen(QPen(ink, std::max(1.4, s / 11.0), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  p.setBrush(Qt::NoBrush);
  // The lids: two arcs meeting at the corners of the eye.
  QPainterPath lids;
  lids.moveTo(s * 0.08, s * 0.5);
  lids.quadTo(s * 0.5, s * 0.08, s * 0.92, s * 0.5);
  lids.quadTo(s * 0.5, s * 0.92, s * 0.08, s * 0.5);
  p.drawPath(lids);
  p.setBrush(ink);
  p.drawEllipse(QPointF(s * 0.5, s * 0.5), s * 0.13, s * 0.13);
  if (!open) {
    p.setBrush(Qt::NoBrush);
    p.drawLine(QPointF(s * 0.15, s * 0.85), QPointF(s * 0.85, s * 0.15));
  }
  return QIcon(pm);
}

EyeButton::EyeButton(QWidget* parent) : QToolButton(parent) {
  setCheckable(true);
  setToolButtonStyle(Qt::ToolButtonIconOnly);
  setIconSize(QSize(18, 18));
  QObject::connect(this, &QToolButton::toggled, this, [this] { redraw(); });
  redraw();
}

void EyeButton::showOpen(bool open) {
  // The blocker also silences the toggled connection that repaints, hence the redraw() by hand.
  const QSignalBlocker quiet(this);
  setChecked(open);
  redraw();
}

void EyeButton::changeEvent(QEvent* e) {
  QToolButton::changeEvent(e);
  // The colour is baked into the pixmap, so a theme change needs a new icon.
  if (e->type() == QEvent::PaletteChange || e->type() == QEvent::StyleChange) redraw();
}

void EyeButton::redraw() {
  setIcon(eyeIcon(isChecked(), palette().color(QPalette::ButtonText), iconSize().width(), devicePixelRatioF()));
}

}  // namespace ui::common

#include "work_area.h"

#include <QScreen>
#include <QWidget>

namespace stand_in {

ui::MethodResult workAreaSize(const QWidget* window) {
  if (window == nullptr) return std::unexpected(QString("no window for getMacOSWorkAreaSize"));
  const QScreen* screen = window->window()->screen();
  if (screen == nullptr) return std::unexpected(QString("the window is on no screen"));
  const QRect area = screen->availableGeometry();
  return QVariantList{double(area.width()), double(area.height())};
}

}  // namespace stand_in

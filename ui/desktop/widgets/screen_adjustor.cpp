#include "desktop/widgets/screen_adjustor.h"

#include "desktop/widgets/toolbar_display_menu.h"

namespace ui {

std::shared_ptr<ScreenAdjustor> makeScreenAdjustor(std::shared_ptr<FFI> ffi, std::function<void()> exitFullscreen) {
  return std::make_shared<ScreenAdjustor>(std::move(ffi), std::move(exitFullscreen));
}

}  // namespace ui

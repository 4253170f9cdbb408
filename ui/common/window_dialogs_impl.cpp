#include "common/window_dialogs_impl.h"

#include "common/widgets/dialog.h"

namespace ui::common {

namespace {

class WindowDialogsImpl final : public WindowDialogs {
 public:
  OverlayDialogManager& manager(QWidget* window) override {
    if (_dialogs.overlay() == nullptr && window) _dialogs.setOverlay(window);
    return _dialogs;
  }

 private:
  OverlayDialogManager _dialogs;
};

}  // namespace

std::unique_ptr<WindowDialogs> makeWindowDialogs() { return std::make_unique<WindowDialogsImpl>(); }

}  // namespace ui::common

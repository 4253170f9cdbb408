// Image quality, codec, scroll style and cursor entries of the Display menu.
#include "desktop/widgets/toolbar_display_menu.h"

namespace ui {

QCoro::Task<std::vector<TRadioMenu<QString>>> toolbarImageQuality(QString, std::shared_ptr<FFI>) { co_return {}; }
QCoro::Task<std::vector<TRadioMenu<QString>>> toolbarCodec(std::shared_ptr<FFI>) { co_return {}; }
QCoro::Task<std::vector<TToggleMenu>> toolbarCursor(QString, std::shared_ptr<FFI>) { co_return {}; }
DisplayMenuSection scrollStyleSection(std::shared_ptr<DisplayMenuContext>) { co_return {}; }
DisplayMenuSection imageQualitySection(std::shared_ptr<DisplayMenuContext>) { co_return {}; }
DisplayMenuSection codecSection(std::shared_ptr<DisplayMenuContext>) { co_return {}; }
DisplayMenuSection cursorSection(std::shared_ptr<DisplayMenuContext>) { co_return {}; }

}  // namespace ui

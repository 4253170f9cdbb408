#include "models/image_model.h"

#include "models/native_model.h"

namespace ui {

QCoro::Task<> ImageModel::onRgba(int display, std::span<const uint8_t>) {
  _platform.nextRgba(_sessionId, static_cast<uintptr_t>(display));
  co_return;
}

}  // namespace ui

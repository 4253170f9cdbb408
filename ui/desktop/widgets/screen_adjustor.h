// ScreenAdjustor: fits the session window to the remote display at its
// current scale ("Adjust Window", and after a resolution change).
#pragma once

#include <functional>
#include <memory>

namespace ui {

class FFI;

class ScreenAdjustor {
 public:
  ScreenAdjustor(std::shared_ptr<FFI> ffi, std::function<void()> exitFullscreen)
      : _ffi(std::move(ffi)), _exitFullscreen(std::move(exitFullscreen)) {}

 private:
  std::weak_ptr<FFI> _ffi;
  std::function<void()> _exitFullscreen;
};

}  // namespace ui

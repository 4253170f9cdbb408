// TextureModel: the texture rendering of a session's displays. Until it is
// built it remembers the current display and each display's texture kind.
#pragma once

#include <map>
#include <memory>

namespace ui {

class FFI;

class TextureModel {
 public:
  explicit TextureModel(std::weak_ptr<FFI> parent) : _parent(std::move(parent)) {}
  int currentDisplay = 0;
  std::map<int, bool> gpuTexture;  // display -> rendered into the GPU texture
  void updateCurrentDisplay(int display) { currentDisplay = display; }
  void setTextureType(int display, bool gpu) { gpuTexture[display] = gpu; }

 private:
  std::weak_ptr<FFI> _parent;
};

}  // namespace ui

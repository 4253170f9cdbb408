// TextureModel: the texture rendering of a session's displays. For every
// display in view it keeps a pixel-buffer texture (the host's plug-in on
// "texture_rgba_renderer"; the core copies frames into its buffer) and a
// GPU texture (the plug-in on "ui_gpu_texture_renderer"), hands their
// native pointers to the core, and publishes per display the id of the
// texture to show, following the core's texture items. One per session,
// owned by its FFI; UI thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>

#include <QObject>
#include <QUuid>
#include <qcoro/qcorotask.h>

#include "base/state_model.h"

namespace ui {

class FFI;

inline constexpr const char* kTextureRgbaChannel = "texture_rgba_renderer";
inline constexpr const char* kGpuTextureChannel = "ui_gpu_texture_renderer";

class TextureModel : public QObject {
  Q_OBJECT
 public:
  // What a display's view shows: the GPU texture while the core renders
  // into it, else the pixel-buffer texture; -1 for none.
  class Control {
   public:
    Observable<int64_t> textureId{-1};
    int64_t rgbaTextureId = -1;
    int64_t gpuTextureId = -1;
    bool isGpuTexture = false;
    void setTextureType(bool isGpu) {
      isGpuTexture = isGpu;
      publish();
    }
    void setRgbaTextureId(int64_t id) {
      rgbaTextureId = id;
      publish();
    }
    void setGpuTextureId(int64_t id) {
      gpuTextureId = id;
      publish();
    }
    std::function<void()> onChange;

   private:
    void publish() {
      const int64_t before = textureId.get();
      textureId.set(isGpuTexture ? gpuTextureId : rgbaTextureId);
      if (before != textureId.get() && onChange) onChange();
    }
  };

  struct PixelbufferTexture {
    int64_t textureKey = -1;
    int display = 0;
    std::optional<QUuid> sessionId;
    bool destroying = false;
    std::optional<int64_t> textureId;
  };
  struct GpuTexture {
    int64_t textureId = -1;
    std::optional<QUuid> sessionId;
    bool supported = false;
    bool destroying = false;
    int display = 0;
    std::optional<uint64_t> output;
  };

  explicit TextureModel(std::weak_ptr<FFI> parent) : _parent(std::move(parent)) {}

  void updateCurrentDisplay(int display);
  void setTextureType(int display, bool isGpu);
  void setRgbaTextureId(int display, int64_t id) { ensureControl(display).setRgbaTextureId(id); }
  void setGpuTextureId(int display, int64_t id) { ensureControl(display).setGpuTextureId(id); }
  Control& ensureControl(int display);
  // Releases every texture of the session when its page goes, one after
  // another; with closeSession they are withdrawn from the core first.
  void onRemotePageDispose(bool closeSession);
  void onViewCameraPageDispose(bool closeSession) { onRemotePageDispose(closeSession); }

  std::map<int, std::unique_ptr<Control>> controls;
  std::map<int, std::shared_ptr<PixelbufferTexture>> pixelbufferTextures;
  std::map<int, std::shared_ptr<GpuTexture>> gpuTextures;

 signals:
  // A display's texture id changed.
  void changed();

 private:
  void createTextures(int display);
  void removeTextures(int display);
  void createPixelbuffer(std::shared_ptr<PixelbufferTexture> t, int display);
  void createGpu(std::shared_ptr<GpuTexture> t, int display);
  void destroyPixelbuffer(std::shared_ptr<PixelbufferTexture> t, bool unregisterOnCore, std::function<void()> done = {});
  void destroyGpu(std::shared_ptr<GpuTexture> t, bool unregisterOnCore, std::function<void()> done = {});

  std::weak_ptr<FFI> _parent;
};

}  // namespace ui

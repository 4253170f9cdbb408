// The host's texture plug-ins. "texture_rgba_renderer" makes pixel-buffer
// textures: "createTexture" {"key"} answers a texture id, "getTexturePtr"
// {"key"} the address of its sink (texture_sink.h) that the core writes
// frames into, "closeTexture" {"key"} closes it (the sink stays valid for a
// core that still holds the address, and drops its writes). A frame
// written repaints, once per batch, the widgets whose property
// "qexaTextureIds" lists the texture. "ui_gpu_texture_renderer" has no
// GPU here: "registerTexture" answers none, so GPU textures stay inert.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <vector>

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariant>
#include <QWidget>

#include "engine_host.h"
#include "texture_sink.h"

namespace stand_in {

class Textures : public QObject {
  Q_OBJECT
 public:
  ~Textures() override;
  ui::MethodResult handle(QWidget* window, const QString& channel, const QString& method, const QVariant& argument);
  bool lend(int64_t textureId, const std::function<void(const uchar*, int, int)>& use);
  size_t open() const;

 private:
  struct FrameContext {
    Textures* textures;
    int64_t id;
  };
  struct Texture {
    int64_t id = 0;
    QexaTextureSink* sink = nullptr;
    QPointer<QWidget> window;
    bool closed = false;
  };
  static void onFrame(void* context);
  void repaint(int64_t textureId);

  std::map<int64_t, Texture> _byKey;  // by the plug-in key
  std::map<int64_t, int64_t> _keyOfId;
  int64_t _nextId = 1;
  std::vector<std::unique_ptr<FrameContext>> _contexts;
};

}  // namespace stand_in

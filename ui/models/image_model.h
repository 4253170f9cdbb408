// ImageModel: the decoded frames of a session and the callbacks of its
// first image. Until frame decoding is built, a borrowed frame is only
// released again: nothing is shown and nothing is kept.
#pragma once

#include <QString>
#include <QUuid>

#include <qcoro/qcorotask.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

namespace ui {

class FFI;
class PlatformFFI;

class ImageModel {
 public:
  ImageModel(std::weak_ptr<FFI> parent, PlatformFFI& platform, QUuid sessionId)
      : _parent(std::move(parent)), _platform(platform), _sessionId(sessionId) {}

  // Decodes the borrowed bytes of the display's frame and releases the
  // frame afterwards, on every path.
  QCoro::Task<> onRgba(int display, std::span<const uint8_t> bytes);
  bool hasImage() const { return false; }
  QCoro::Task<> clearImage() { co_return; }  // the update with no image
  void disposeImage() {}

  // Run with the peer ID on the first image after each (re)connect.
  std::vector<std::function<void(const QString& peerId)>> callbacksOnFirstImage;
  void addCallbackOnFirstImage(std::function<void(const QString&)> fn) { callbacksOnFirstImage.push_back(std::move(fn)); }

  bool useTextureRender() const { return _useTextureRender; }
  void setUseTextureRender(bool on) { _useTextureRender = on; }
  void updateUserTextureRender() {}

 private:
  std::weak_ptr<FFI> _parent;
  PlatformFFI& _platform;
  QUuid _sessionId;
  bool _useTextureRender = false;
};

}  // namespace ui

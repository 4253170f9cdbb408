// ImageModel: the latest frame of a session drawn from raw pixels, and
// whether the session is drawn from textures instead. A frame is lent by
// the core and given back at once: copied once into the held image before
// (reused while its size stays, so a steady stream allocates nothing), or,
// when the core also gave a hold on its buffer, shown from that buffer
// without a copy until the next image replaces it.
// ImagePainter paints one image at an offset and a scale. UI thread only.
#pragma once

#include <QImage>
#include <QObject>
#include <QRect>
#include <QString>
#include <QUuid>

#include <qcoro/qcorotask.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

class QPainter;

namespace ui {

class FFI;
class PlatformFFI;

// A hold on a lent frame's buffer that outlasts the lend: the core writes
// no other frame into the buffer until the hold is dropped (from any
// thread), so the pixels can be shown without a copy. Empty when the core
// only lends its frames.
class FrameHold {
 public:
  using Drop = void (*)(void* token);
  FrameHold() = default;
  FrameHold(Drop drop, void* token) : _drop(token ? drop : nullptr), _token(drop ? token : nullptr) {}
  FrameHold(FrameHold&& o) noexcept : _drop(std::exchange(o._drop, nullptr)), _token(std::exchange(o._token, nullptr)) {}
  FrameHold& operator=(FrameHold&& o) noexcept {
    if (this != &o) {
      reset();
      _drop = std::exchange(o._drop, nullptr);
      _token = std::exchange(o._token, nullptr);
    }
    return *this;
  }
  ~FrameHold() { reset(); }
  explicit operator bool() const { return _token != nullptr; }
  Drop drop() const { return _drop; }
  // Hands the token over to whoever drops it from now on.
  void* take() {
    _drop = nullptr;
    return std::exchange(_token, nullptr);
  }
  void reset() {
    if (_token) _drop(std::exchange(_token, nullptr));
    _drop = nullptr;
  }

 private:
  Drop _drop = nullptr;
  void* _token = nullptr;
};

// A frame of the core's buffer, lent until this object goes (or release()):
// then the core may reuse the buffer and send the next frame, unless the
// frame came with a hold on its buffer.
class BorrowedFrame {
 public:
  BorrowedFrame(PlatformFFI& platform, QUuid sessionId, int display, std::span<const uint8_t> bytes,
                FrameHold hold = {})
      : _platform(&platform), _sessionId(sessionId), _display(display), _bytes(bytes), _hold(std::move(hold)) {}
  BorrowedFrame(BorrowedFrame&& o) noexcept
      : _platform(std::exchange(o._platform, nullptr)),
        _sessionId(o._sessionId),
        _display(o._display),
        _bytes(o._bytes),
        _hold(std::move(o._hold)) {}
  BorrowedFrame& operator=(BorrowedFrame&&) = delete;
  BorrowedFrame(const BorrowedFrame&) = delete;
  ~BorrowedFrame() { release(); }
  int display() const { return _display; }
  std::span<const uint8_t> bytes() const { return _bytes; }
  FrameHold& hold() { return _hold; }
  void release();

 private:
  PlatformFFI* _platform;
  QUuid _sessionId;
  int _display;
  std::span<const uint8_t> _bytes;
  FrameHold _hold;
};

class ImageModel : public QObject {
  Q_OBJECT
 public:
  ImageModel(std::weak_ptr<FFI> parent, PlatformFFI& platform, QUuid sessionId);
  ~ImageModel() override;

  // Copies the display's frame into the held image and releases it, on
  // every path; a frame that cannot be decoded is logged and dropped.
  QCoro::Task<> onRgba(BorrowedFrame frame);
  // Holds the image (none disposes it); the first image of a session
  // brings the canvas and the cursor into their starting state.
  QCoro::Task<> update(std::optional<QImage> image);
  bool hasImage() const { return !_image.isNull(); }
  const QImage& image() const { return _image; }
  QCoro::Task<> clearImage() { return update(std::nullopt); }
  void disposeImage() {
    _image = QImage();
    _holding = false;
  }

  // Run with the peer ID on the first image after each (re)connect.
  std::vector<std::function<void(const QString& peerId)>> callbacksOnFirstImage;
  void addCallbackOnFirstImage(std::function<void(const QString&)> fn) { callbacksOnFirstImage.push_back(std::move(fn)); }

  bool useTextureRender() const { return _useTextureRender; }
  void setUseTextureRender(bool on);
  void updateUserTextureRender();

 signals:
  void changed();

 private:
  // An image over the held buffer, else a copy into the held image when it
  // fits, else into a new one.
  std::optional<QImage> decode(int display, std::span<const uint8_t> bytes, FrameHold& hold);
  void log(const QString& line) const;

  std::weak_ptr<FFI> _parent;
  PlatformFFI& _platform;
  QUuid _sessionId;
  QImage _image;
  // The pixels of the last image shown from a held buffer: never written.
  const uchar* _heldBits = nullptr;
  // An image is held, also while its buffer is lent to the next decode.
  bool _holding = false;
  bool _useTextureRender = false;
};

// Paints `image` with its top-left at (x, y) in coordinates scaled by `scale`.
struct ImagePainter {
  enum class Filter { none, medium, high };
  const QImage* image = nullptr;
  double x = 0;
  double y = 0;
  double scale = 1;

  static Filter filterFor(double scale);
  // Paints the part of the image under `exposed` (view pixels).
  void paint(QPainter& painter, const QRect& exposed) const;
  // The pixels of `exposed` that paint() covers whole with an image without
  // alpha, so that nothing under them shows; empty for an image with alpha.
  QRect coveredRect(const QRect& exposed) const;
};

}  // namespace ui

// ImageModel: the latest frame of a session drawn from raw pixels, and
// whether the session is drawn from textures instead. A frame is lent by
// the core and given back at once: copied once into the held image before
// (reused while its size stays, so a steady stream allocates nothing).
// ImagePainter paints one image at an offset and a scale. UI thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include <QImage>
#include <QObject>
#include <QRect>
#include <QRegion>
#include <QString>
#include <QUuid>
#include <qcoro/qcorotask.h>

class QPainter;

namespace ui {

class FFI;
class PlatformFFI;
class FrameWorkers;

// A frame of the core's buffer, lent until this object goes (or release()):
// then the core may reuse the buffer and send the next frame.
class BorrowedFrame {
 public:
  BorrowedFrame(PlatformFFI& platform, QUuid sessionId, int display, std::span<const uint8_t> bytes)
      : _platform(&platform), _sessionId(sessionId), _display(display), _bytes(bytes) {}
  BorrowedFrame(BorrowedFrame&& o) noexcept
      : _platform(std::exchange(o._platform, nullptr)),
        _sessionId(o._sessionId),
        _display(o._display),
        _bytes(o._bytes) {}
  BorrowedFrame& operator=(BorrowedFrame&&) = delete;
  BorrowedFrame(const BorrowedFrame&) = delete;
  ~BorrowedFrame() { release(); }
  int display() const { return _display; }
  std::span<const uint8_t> bytes() const { return _bytes; }
  void release();

 private:
  PlatformFFI* _platform;
  QUuid _sessionId;
  int _display;
  std::span<const uint8_t> _bytes;
};

class ImageModel : public QObject {
  Q_OBJECT
 public:
  ImageModel(std::weak_ptr<FFI> parent, PlatformFFI& platform, QUuid sessionId);
  ~ImageModel() override;

  // Copies the display's frame into the held image and releases it, on
  // every path; a frame that cannot be decoded is logged and dropped.
  QCoro::Task<> onRgba(BorrowedFrame frame);
  // The same, at once: the frame path's own step.
  void takeRgba(BorrowedFrame frame);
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

  // The threads that share the work of a large frame (its copy, its
  // scaling), made with the first such frame; none on a single core.
  FrameWorkers* workers();

  bool useTextureRender() const { return _useTextureRender; }
  void setUseTextureRender(bool on);
  void updateUserTextureRender();

 signals:
  void changed();

 private:
  // A copy into the held image when it fits, else into a new one.
  std::optional<QImage> decode(int display, std::span<const uint8_t> bytes);
  void hold(std::optional<QImage> image);
  void log(const QString& line) const;

  std::weak_ptr<FFI> _parent;
  PlatformFFI& _platform;
  QUuid _sessionId;
  QImage _image;
  // An image is held, also while its buffer is lent to the next decode.
  bool _holding = false;
  bool _useTextureRender = false;
  std::unique_ptr<FrameWorkers> _workers;
  bool _workersMade = false;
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
  // The same over each rectangle of `exposed`, no pixel outside it.
  void paint(QPainter& painter, const QRegion& exposed) const;
  // The view pixels paint() may touch, edge pixels included.
  QRect placedRect() const;
  // The pixels of `exposed` that paint() covers whole with an image without
  // alpha, so that nothing under them shows; empty for an image with alpha.
  QRect coveredRect(const QRect& exposed) const;
};

}  // namespace ui

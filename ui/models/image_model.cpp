#include "models/image_model.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>

#include <QPainter>

#include "base/engine.h"
#include "base/native_model.h"
#include "generated_bridge/kelvoran_impl.h"
#include "models/canvas_model.h"
#include "models/frame_workers.h"
#include "models/model.h"

namespace ui {

void BorrowedFrame::release() {
  if (auto* p = std::exchange(_platform, nullptr)) p->nextRgba(_sessionId, static_cast<uintptr_t>(_display));
}

ImageModel::ImageModel(std::weak_ptr<FFI> parent, PlatformFFI& platform, QUuid sessionId)
    : _parent(std::move(parent)), _platform(platform), _sessionId(sessionId) {}

ImageModel::~ImageModel() = default;

FrameWorkers* ImageModel::workers() {
  if (!_workersMade) {
    _workersMade = true;
    _workers = FrameWorkers::forThisMachine();
  }
  return _workers.get();
}

void ImageModel::log(const QString& line) const {
  if (auto ffi = _parent.lock()) ffi->log(line);
}

std::optional<QImage> ImageModel::decode(int display, std::span<const uint8_t> bytes) {
  auto ffi = _parent.lock();
  if (!ffi) return std::nullopt;
  const auto rect = ffi->ffiModel->pi.getDisplayRect(display);
  const int w = rect ? static_cast<int>(rect->width()) : 0;
  const int h = rect ? static_cast<int>(rect->height()) : 0;
  if (w <= 0 || h <= 0) throw std::invalid_argument("no size for display " + std::to_string(display));
  const size_t row = static_cast<size_t>(w) * 4;
  if (bytes.size() < row * static_cast<size_t>(h))
    throw std::invalid_argument("frame of " + std::to_string(bytes.size()) + " bytes is short of " + std::to_string(w) +
                                "x" + std::to_string(h) + "x4");
  // BGRA bytes are a 32-bit RGB image on this little-endian machine.
  // The held image stays held while it is written (update() tells the
  // first image of a session by there being none).
  const bool reuse = _image.width() == w && _image.height() == h && _image.isDetached();
  QImage fresh;
  if (!reuse) {
    fresh = QImage(w, h, QImage::Format_RGB32);
    if (fresh.isNull()) throw std::runtime_error("out of memory for a frame");
  }
  QImage& target = reuse ? _image : fresh;
  if (static_cast<size_t>(target.bytesPerLine()) == row) {
    // A large frame is copied in shares: its copy is most of a frame's time.
    constexpr size_t kSharedFrom = size_t{1} << 20;
    const size_t whole = row * static_cast<size_t>(h);
    copyInShares(whole >= kSharedFrom ? workers() : nullptr, target.bits(), bytes.data(), whole);
  } else {
    for (int y = 0; y < h; ++y) std::memcpy(target.scanLine(y), bytes.data() + row * static_cast<size_t>(y), row);
  }
  return target;
}

QCoro::Task<> ImageModel::onRgba(BorrowedFrame frame) {
  takeRgba(std::move(frame));
  co_return;
}

// A steady stream of frames runs here without a task: nothing in it waits.
void ImageModel::takeRgba(BorrowedFrame frame) {
  std::optional<QImage> image;
  try {
    image = decode(frame.display(), frame.bytes());
  } catch (const std::exception& e) {
    log(QString("onRgba error: %1").arg(e.what()));
  }
  frame.release();
  if (!image) return;
  try {
    hold(std::move(image));
  } catch (const std::exception& e) {
    log(QString("onRgba error: %1").arg(e.what()));
  }
}

QCoro::Task<> ImageModel::update(std::optional<QImage> image) {
  hold(std::move(image));
  co_return;
}

void ImageModel::hold(std::optional<QImage> image) {
  std::weak_ptr<FFI> weak = _parent;
  if (!_holding && image) {
    _holding = true;
    // The first image: held at once (frames that follow skip this and
    // replace it), then the canvas and the cursor take their starting places.
    _image = std::move(*image);
    image.reset();
    emit changed();
    if (auto ffi = weak.lock()) {
      CanvasModel* canvas = ffi->canvasModel.get();
      canvas->updateViewStyle(true, [weak] {
        if (auto f = weak.lock()) f->canvasModel->updateScrollStyle([weak] {
            if (auto g = weak.lock()) g->canvasModel->initializeEdgeScrollEdgeThickness([weak] {
                if (auto h = weak.lock()) initializeCursorAndCanvas(*h);
              });
          });
      });
    }
    return;
  }
  if (!image) {
    _image = QImage();
    _holding = false;
    return;
  }
  _image = std::move(*image);
  emit changed();
}

void ImageModel::setUseTextureRender(bool on) {
  _useTextureRender = on;
  emit changed();
}

void ImageModel::updateUserTextureRender() {
  const bool on = _platform.ffiBind().mainGetUseTextureRender();
  if (on == _useTextureRender) return;
  _useTextureRender = on;
  emit changed();
}

ImagePainter::Filter ImagePainter::filterFor(double scale) {
  if (std::abs(scale - 1) <= 0.001) return Filter::none;
  return scale > 10 ? Filter::high : Filter::medium;
}

QRect ImagePainter::coveredRect(const QRect& exposed) const {
  if (!image || image->isNull() || image->hasAlphaChannel() || !std::isfinite(x) || !std::isfinite(y) ||
      !(scale > 0) || !std::isfinite(scale))
    return {};
  const QRectF placed(std::trunc(x) * scale, std::trunc(y) * scale, image->width() * scale, image->height() * scale);
  const QRectF inside = placed.intersected(QRectF(exposed));
  // Whole pixels only: an edge pixel the image covers in part may show what is under it.
  const QRect whole(QPoint(static_cast<int>(std::ceil(inside.left())), static_cast<int>(std::ceil(inside.top()))),
                    QPoint(static_cast<int>(std::floor(inside.right())) - 1,
                           static_cast<int>(std::floor(inside.bottom())) - 1));
  return inside.isEmpty() ? QRect() : whole;
}

QRect ImagePainter::placedRect() const {
  if (!image || image->isNull() || !std::isfinite(x) || !std::isfinite(y) || !(scale > 0) || !std::isfinite(scale))
    return {};
  const QRectF placed(std::trunc(x) * scale, std::trunc(y) * scale, image->width() * scale, image->height() * scale);
  return placed.toAlignedRect();
}

void ImagePainter::paint(QPainter& painter, const QRegion& exposed) const {
  // 1:1 and opaque under a clip of several rectangles: each rectangle is
  // copied as it is, in bands of at most 64 rows, which the raster engine
  // copies on this thread (a taller one it splits into strips for its
  // thread pool, a task per strip and frame).
  const bool whole = image && !image->isNull() && !image->hasAlphaChannel() && scale == 1 && std::isfinite(x) &&
                     std::isfinite(y) && painter.transform().type() <= QTransform::TxTranslate;
  if (!whole || exposed.rectCount() <= 1) {
    paint(painter, exposed.boundingRect());
    return;
  }
  constexpr int kBandRows = 64;
  const QPoint at(static_cast<int>(std::trunc(x)), static_cast<int>(std::trunc(y)));
  const bool smooth = painter.testRenderHint(QPainter::SmoothPixmapTransform);
  painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
  for (const QRect& r : exposed) {
    const QRect target = r.intersected(image->rect().translated(at));
    for (int top = target.top(); top <= target.bottom(); top += kBandRows) {
      const QRect band(target.left(), top, target.width(), std::min(kBandRows, target.bottom() + 1 - top));
      painter.drawImage(band.topLeft(), *image, band.translated(-at));
    }
  }
  painter.setRenderHint(QPainter::SmoothPixmapTransform, smooth);
}

void ImagePainter::paint(QPainter& painter, const QRect& exposed) const {
  if (!image || image->isNull() || std::isnan(x) || std::isnan(y) || !(scale > 0)) return;
  const double tx = std::trunc(x);
  const double ty = std::trunc(y);
  // The image pixels under the exposed rectangle, whole pixels.
  const QRectF wanted(exposed.left() / scale - tx, exposed.top() / scale - ty, exposed.width() / scale,
                      exposed.height() / scale);
  QRectF source = wanted.intersected(QRectF(image->rect()));
  if (source.isEmpty()) return;
  source = QRectF(QPointF(std::floor(source.left()), std::floor(source.top())),
                  QPointF(std::ceil(source.right()), std::ceil(source.bottom())));
  const QRectF target((source.left() + tx) * scale, (source.top() + ty) * scale, source.width() * scale,
                      source.height() * scale);
  painter.save();
  painter.setRenderHint(QPainter::SmoothPixmapTransform, filterFor(scale) != Filter::none);
  painter.setClipRect(exposed, Qt::IntersectClip);
  painter.drawImage(target, *image, source);
  painter.restore();
}

}  // namespace ui

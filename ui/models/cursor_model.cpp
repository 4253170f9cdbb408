#include "models/cursor_model.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include <QBuffer>
#include <QDateTime>
#include <QPainter>

#include "base/engine.h"
#include "base/native_model.h"
#include "base/shared_state.h"
#include "generated_bridge/kelvoran_impl.h"
#include "models/custom_cursor.h"
#include "models/input_model.h"
#include "models/model.h"

namespace ui {

namespace {

std::optional<QByteArray> encodePng(const QImage& image) {
  QByteArray out;
  QBuffer buffer(&out);
  if (image.isNull() || !buffer.open(QIODevice::WriteOnly) || !image.save(&buffer, "PNG")) return std::nullopt;
  return out;
}

// RGBA pixels of exactly width x height; a null image for anything else.
QImage decodeRgba(const std::vector<uint8_t>& colors, int64_t width, int64_t height) {
  if (width < 1 || height < 1 || width > 65535 || height > 65535) return {};
  if (colors.size() != static_cast<uint64_t>(width) * static_cast<uint64_t>(height) * 4) return {};
  QImage image(static_cast<int>(width), static_cast<int>(height), QImage::Format_RGBA8888);
  if (image.isNull()) return {};
  const size_t row = static_cast<size_t>(width) * 4;
  for (int y = 0; y < image.height(); ++y) std::memcpy(image.scanLine(y), colors.data() + row * y, row);
  return image;
}

CursorData makeEntry(const QString& peerId, const QString& id, QImage pixels, QByteArray png, double hotx, double hoty,
                     int width, int height) {
  CursorData d;
  d.peerId = peerId;
  d.id = id;
  d.image = std::move(pixels);
  d.data = std::move(png);
  d.hotxOrigin = d.hotx = hotx;
  d.hotyOrigin = d.hoty = hoty;
  d.widthOrigin = d.width = width;
  d.heightOrigin = d.height = height;
  return d;
}

PredefinedCursor makePredefined(const QString& id, bool forbidden) {
  PredefinedCursor c;
  c.id = id;
  QImage img(32, 32, QImage::Format_RGBA8888);
  img.fill(Qt::transparent);
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);
  if (!forbidden) {
    p.setPen(QPen(QColor(0, 122, 255, 110), 4));
    p.drawEllipse(QRectF(4, 4, 24, 24));
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0, 122, 255));
    p.drawEllipse(QRectF(12, 12, 8, 8));
  } else {
    p.setPen(QPen(QColor(220, 30, 30), 3));
    p.drawEllipse(QRectF(10, 10, 20, 20));
    p.drawLine(QPointF(13, 27), QPointF(27, 13));
    p.setPen(QPen(Qt::black, 1));
    p.setBrush(Qt::white);
    const QPointF arrow[] = {{0, 0}, {0, 16}, {4, 12}, {7, 18}, {9, 17}, {6, 11}, {11, 11}};
    p.drawPolygon(arrow, 7);
  }
  p.end();
  c.image = img;
  auto png = encodePng(img);
  if (!png) return c;
  const double hx = forbidden ? 0 : img.width() / 2.0;
  const double hy = forbidden ? 0 : img.height() / 2.0;
  c.cache = makeEntry("", id, img.copy(), *png, hx, hy, img.width(), img.height());
  return c;
}

}  // namespace

PredefinedCursors& predefinedCursors(Engine& engine) {
  const QString tag = "predefined_cursors";
  auto cursors = engine.registry().tryFind<PredefinedCursors>(tag);
  if (!cursors)
    cursors = engine.registry().put(tag, std::make_shared<PredefinedCursors>(PredefinedCursors{
                                             makePredefined("-1", false), makePredefined("-2", true), 0}));
  return *cursors;
}

int64_t CursorData::doubleToInt(double v) { return static_cast<int64_t>(std::round(v * 1e7)); }

double CursorData::limitScale(double s) {
  const bool valid = std::isfinite(s) && s > 0;
  const double maxScale = static_cast<double>(kMaxRasterSide) / std::max({widthOrigin, heightOrigin, 1});
  const double accepted = valid ? std::min(s, maxScale) : scale;
  const bool rejected = !valid || accepted != s;
  if (rejected && !scaleRejected && log)
    log(QString("Cursor %1: rejected scale %2 for %3x%4; using %5 (maximum raster side %6).")
            .arg(id)
            .arg(s)
            .arg(widthOrigin)
            .arg(heightOrigin)
            .arg(accepted)
            .arg(kMaxRasterSide));
  scaleRejected = rejected;
  return accepted;
}

QImage CursorData::resizeWithAlpha(int w, int h) const {
  const QImage src = image.convertToFormat(QImage::Format_RGBA8888);
  QImage out(w, h, QImage::Format_RGBA8888);
  const int sw = src.width();
  const int sh = src.height();
  for (int ty = 0; ty < h; ++ty) {
    const int y0 = static_cast<int>(static_cast<double>(sh) / h * ty);
    const int y1 = std::max(y0 + 1, static_cast<int>(static_cast<double>(sh) / h * (ty + 1)));
    uchar* line = out.scanLine(ty);
    for (int tx = 0; tx < w; ++tx) {
      const int x0 = static_cast<int>(static_cast<double>(sw) / w * tx);
      const int x1 = std::max(x0 + 1, static_cast<int>(static_cast<double>(sw) / w * (tx + 1)));
      uint64_t r = 0, g = 0, b = 0, a = 0;
      for (int sy = y0; sy < std::min(y1, sh); ++sy) {
        const uchar* s = src.constScanLine(sy);
        for (int sx = x0; sx < std::min(x1, sw); ++sx) {
          const uchar* px = s + sx * 4;
          r += uint64_t{px[0]} * px[3];
          g += uint64_t{px[1]} * px[3];
          b += uint64_t{px[2]} * px[3];
          a += px[3];
        }
      }
      uchar* d = line + tx * 4;
      if (a == 0) {
        d[0] = d[1] = d[2] = d[3] = 0;
      } else {
        d[0] = static_cast<uchar>(r / a);
        d[1] = static_cast<uchar>(g / a);
        d[2] = static_cast<uchar>(b / a);
        d[3] = static_cast<uchar>(a / static_cast<uint64_t>((x1 - x0) * (y1 - y0)));
      }
    }
  }
  return out;
}

double CursorData::checkUpdateScale(double s) {
  double t = limitScale(s);
  const double longer = std::max({widthOrigin, heightOrigin, 1});
  if (t != 1) t = std::max(t, kMinScaledSide / longer);
  const int w = static_cast<int>(std::ceil(widthOrigin * t));
  const int h = static_cast<int>(std::ceil(heightOrigin * t));
  if (w != width || h != height) {
    if (image.isNull()) {
      data.reset();
      return t;
    }
    const QImage resized = t < 1 && image.colorCount() == 0
                               ? resizeWithAlpha(w, h)
                               : image.scaled(w, h, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    data = encodePng(resized);
    width = w;
    height = h;
  }
  scale = t;
  hotx = hotxOrigin * width / std::max(widthOrigin, 1);
  hoty = hotyOrigin * height / std::max(heightOrigin, 1);
  return t;
}

QString CursorData::updateGetKey(double s) {
  const double t = checkUpdateScale(s);
  return QString("%1_%2_%3_%4_%5_%6")
      .arg(peerId, id)
      .arg(doubleToInt(widthOrigin * t))
      .arg(doubleToInt(heightOrigin * t))
      .arg(static_cast<int64_t>(std::ceil(widthOrigin * t)))
      .arg(static_cast<int64_t>(std::ceil(heightOrigin * t)));
}

CursorModel::CursorModel(std::weak_ptr<FFI> parent) : _parent(std::move(parent)), _modelId(0) {
  _lastPeerCursorMove = nowMs() - 3'000'000;
  auto ffi = session();
  if (!ffi) return;
  Engine* engine = &ffi->engine();
  _modelId = ++predefinedCursors(*engine).lastModelId;
  _facility.registerCursor = [engine](const QString& key, const QByteArray& png, int w, int h, double hx, double hy) {
    CursorManager(*engine).registerCursor(key, png, w, h, hx, hy);
  };
  _facility.deleteCursor = [engine](const QString& key) { CursorManager(*engine).deleteCursor(key); };
}

CursorModel::~CursorModel() = default;

int64_t CursorModel::nowMs() const {
  if (auto ffi = session()) return ffi->engine().scheduler().nowMs();
  return QDateTime::currentMSecsSinceEpoch();
}

void CursorModel::log(const QString& line) const {
  if (auto ffi = session()) ffi->log(line);
}

double CursorModel::scale() const {
  auto ffi = session();
  return ffi ? ffi->canvasModel->scale : 1;
}

double CursorModel::devicePixelRatio() const {
  auto ffi = session();
  return ffi ? ffi->canvasModel->devicePixelRatio : 1;
}

void CursorModel::setId(const QString& id) {
  if (id != _id) _unavailableId.reset();
  _id = id;
}

bool CursorModel::isConnIn2Secs() {
  const int64_t now = nowMs();
  if (!_firstPositionTime) {
    _firstPositionTime = now;
    return true;
  }
  return (now - *_firstPositionTime) / 1000 < 2;
}

bool CursorModel::isPeerControlProtected() const { return nowMs() - _lastPeerCursorMove < 1000; }

QCoro::Task<> CursorModel::updateCursorPosition(nlohmann::ordered_json evt, QString peer) {
  if (!isConnIn2Secs()) {
    _localHasControl = false;
    _lastPeerCursorMove = nowMs();
  }
  auto number = [&evt](const char* key) {
    const auto it = evt.find(key);
    if (it == evt.end()) return 0.0;
    if (it->is_number()) return it->get<double>();
    return it->is_string() ? QString::fromStdString(it->get<std::string>()).toDouble() : 0.0;
  };
  x = number("x");
  y = number("y");
  if (auto ffi = session()) common::RemoteCursorMovedState::trySet(ffi->engine().registry(), peer, true);
  notifyListeners();
  co_return;
}

void CursorModel::updateDisplayOrigin(double ox, double oy, bool updateCursorPos) {
  _displayOriginX = ox;
  _displayOriginY = oy;
  if (updateCursorPos) {
    x = ox + 1;
    y = oy + 1;
    if (auto ffi = session()) ffi->inputModel->moveMouse(ox, oy);
  }
  if (auto ffi = session()) ffi->canvasModel->resetOffset();
  notifyListeners();
}

QPointF CursorModel::getNewPos(double px, double py) const {
  auto ffi = session();
  const double s = ffi ? ffi->canvasModel->scale : 1;
  const double cx = ffi ? ffi->canvasModel->x : 0;
  const double cy = ffi ? ffi->canvasModel->y : 0;
  return QPointF((px - cx) / s + _displayOriginX, (py - cy) / s + _displayOriginY);
}

QRectF CursorModel::getVisibleRect() const {
  auto ffi = session();
  const double s = ffi ? ffi->canvasModel->scale : 1;
  const double cx = ffi ? ffi->canvasModel->x : 0;
  const double cy = ffi ? ffi->canvasModel->y : 0;
  const QSizeF view = ffi ? ffi->canvasModel->getSize() : QSizeF();
  const double left = _displayOriginX - cx / s;
  const double top = _displayOriginY - cy / s;
  return QRectF(QPointF(left, top), QPointF(left + view.width() / s, top + view.height() / s));
}

std::optional<QPointF> CursorModel::getRemotePosInRect(QPointF viewPoint) const {
  const QPointF p = getNewPos(viewPoint.x(), viewPoint.y());
  auto inside = [&p](const QRectF& r) {
    return p.x() >= r.left() && p.x() <= r.right() && p.y() >= r.top() && p.y() <= r.bottom();
  };
  if (!inside(getVisibleRect())) return std::nullopt;
  auto ffi = session();
  if (ffi && ffi->ffiModel->rect && !inside(*ffi->ffiModel->rect)) return std::nullopt;
  return p;
}

void CursorModel::moveLocal() {
  const QPointF p = getNewPos(0, 0);
  x = p.x();
  y = p.y();
  notifyListeners();
}

bool CursorModel::showsRemoteCursor() const {
  auto ffi = session();
  if (!ffi) return false;
  auto state = common::ShowRemoteCursorState::tryFind(ffi->engine().registry(), ffi->id);
  return state && state->get();
}

std::list<CursorModel::CachedImage>::iterator CursorModel::findImage(const QString& id) {
  return std::find_if(_imageCache.begin(), _imageCache.end(), [&id](const CachedImage& c) { return c.id == id; });
}

bool CursorModel::hasImageOf(const QString& id) const {
  return std::any_of(_imageCache.begin(), _imageCache.end(), [&id](const CachedImage& c) { return c.id == id; });
}

CursorData* CursorModel::dataOf(const QString& id) {
  auto it = _dataCache.find(id);
  return it == _dataCache.end() ? nullptr : &it->second;
}

const QImage& CursorModel::image() {
  if (!hasImageOf(_id) && _dataCache.contains(_id)) restorePixels(_id);
  return _image;
}

void CursorModel::updateCursorId() {
  if (!updateCurData()) restorePixels(_id);
}

QCoro::Task<> CursorModel::updateCursorData(QString id, int64_t hx, int64_t hy, int64_t width, int64_t height,
                                            std::vector<uint8_t> colors) {
  const int g = _generation;
  if (_unavailableId == id) _unavailableId.reset();
  const QImage decoded = decodeRgba(colors, width, height);
  if (decoded.isNull()) {
    markUnavailable(g, id);
    co_return;
  }
  if (!updateCache(g, colors, decoded, id, static_cast<int>(width), static_cast<int>(height), static_cast<double>(hx),
                   static_cast<double>(hy))) {
    markUnavailable(g, id);
    co_return;
  }
  auto old = findImage(id);
  if (old != _imageCache.end()) {
    if (_image.cacheKey() == old->image.cacheKey()) _image = decoded;
    _imageCache.erase(old);
  }
  _imageCache.push_back(CachedImage{id, decoded, static_cast<double>(hx), static_cast<double>(hy)});
  updateCurData();
  if (id != _id && _dataCache.contains(id)) switchedAway(id);
}

bool CursorModel::updateCache(int g, const std::vector<uint8_t>& colors, const QImage& decoded, const QString& id,
                              int width, int height, double hx, double hy) {
  QImage pixels = decodeRgba(colors, width, height);
  const auto png = encodePng(decoded);
  if (!png) return false;
  auto ffi = session();
  const QString platform = ffi ? ffi->ffiModel->pi.platform : QString();
  if (platform == "Linux" || platform == "Windows") {
    pixels = QImage::fromData(*png, "PNG");
    if (pixels.isNull()) {
      log(QString("Unable to decode cursor %1 PNG for resizing").arg(id));
      return false;
    }
  }
  if (_generation != g) return false;
  CursorData entry = makeEntry(peerId, id, std::move(pixels), *png, hx, hy, width, height);
  std::weak_ptr<FFI> weak = _parent;
  entry.log = [weak](const QString& line) {
    if (auto f = weak.lock()) f->log(line);
  };
  const bool wasCurrent = _currentData && _currentData->id == id;
  _dataCache[id] = std::move(entry);
  if (wasCurrent) _currentData = &_dataCache[id];
  _registeredIds.erase(id);  // new pixels: a new key is registered
  return true;
}

bool CursorModel::updateCurData() {
  CursorData* old = _currentData;
  auto entry = _dataCache.find(_id);
  if (entry != _dataCache.end()) {
    _currentData = &entry->second;
  } else if (_unavailableId == _id) {
    _currentData = nullptr;
  }
  if (old && old != _currentData) switchedAway(old->id);
  auto cached = findImage(_id);
  const bool found = cached != _imageCache.end() || entry != _dataCache.end();
  if (cached == _imageCache.end()) {
    if (_unavailableId == _id) _image = QImage();
  } else {
    CachedImage c = *cached;
    _imageCache.erase(cached);
    _imageCache.push_back(c);
    _image = c.image;
    hotx = c.hotx;
    hoty = c.hoty;
  }
  evictImages();
  try {
    notifyListeners();
  } catch (const std::exception& e) {
    log(QString("WARNING: updateCursorId %1, without notifyListeners(). %2").arg(_id, e.what()));
  }
  return found;
}

void CursorModel::evictImages() {
  int excess = static_cast<int>(_imageCache.size()) - cacheLimit();
  for (auto it = _imageCache.begin(); it != _imageCache.end() && excess > 0;) {
    if (it->id != _id && it->image.cacheKey() != _image.cacheKey()) {
      it = _imageCache.erase(it);
      --excess;
    } else {
      ++it;
    }
  }
}

void CursorModel::switchedAway(const QString& id) {
  _switchedAwayIds.remove(id);
  if (_registeredIds.contains(id)) {
    if (auto* d = dataOf(id)) d->releasePixels();
    return;
  }
  _switchedAwayIds.push_back(id);
  while (_switchedAwayIds.size() > kCacheLimit) {
    const QString oldest = _switchedAwayIds.front();
    _switchedAwayIds.pop_front();
    if (oldest == _id) continue;
    if (auto* d = dataOf(oldest)) d->releasePixels();
  }
}

void CursorModel::restorePixels(const QString& id) {
  if (id != _id || _unavailableId == id || _pendingFetches.contains(id)) return;
  auto ffi = session();
  if (!ffi) return;
  _pendingFetches.insert(id);
  const int g = _generation;
  std::weak_ptr<FFI> weak = _parent;
  auto shape = ffi->engine().platformFFI().ffiBind().sessionGetCursorShape(ffi->sessionId, id.toStdString());
  shape.then([weak, g, id](const auto& reply) {
    auto f = weak.lock();
    if (!f) return;
    CursorModel& m = *f->cursorModel;
    if (m._generation != g) {
      m._pendingFetches.erase(id);
      return;
    }
    if (reply.hasError()) {
      m.markUnavailable(g, id);
      m.log(QString("Failed to fetch cursor %1: %2").arg(id, QString::fromStdString(bridge::errorText(reply.error()))));
      m._pendingFetches.erase(id);
      return;
    }
    const auto& value = reply.value();
    if (!value) {
      m.markUnavailable(g, id);
      m.log(QString("Cursor %1 is not kept by the core").arg(id));
      m._pendingFetches.erase(id);
      return;
    }
    auto update = m.updateCursorData(id, value->hotx, value->hoty, value->width, value->height, value->colors);
    if (auto again = weak.lock()) again->cursorModel->_pendingFetches.erase(id);
  });
}

void CursorModel::markUnavailable(int g, const QString& id) {
  if (g != _generation || id != _id) return;
  _unavailableId = id;
  updateCurData();
}

QString CursorModel::nativeKey(CursorData& entry, double s) {
  const QString key = QString("%1_%2").arg(_modelId).arg(entry.updateGetKey(s));
  if (!_nativeKeys.contains(key)) _registeredIds.erase(entry.id);
  return key;
}

void CursorModel::registered(const CursorData& entry) {
  const QString id = entry.id;
  _registeredIds.insert(id);
  _switchedAwayIds.remove(id);
  auto* cached = dataOf(id);
  if (id != _id && cached == &entry) cached->releasePixels();
}

void CursorModel::shown(const CursorData& entry, const QString& key) {
  if (entry.id != "-2") _shownKey = key;
}

void CursorModel::disposeImages() { _imageCache.clear(); }

void CursorModel::clear() {
  _image = QImage();
  _firstPositionTime.reset();
  _localHasControl = true;
  disposeImages();
  for (const auto& key : _nativeKeys) {
    log("deleting cursor with key " + key);
    if (_facility.deleteCursor) _facility.deleteCursor(key);
  }
  _nativeKeys.clear();
  _shownKey.reset();
  _currentData = nullptr;
  _dataCache.clear();
  _registeredIds.clear();
  _switchedAwayIds.clear();
  _unavailableId.reset();
  ++_generation;
}

}  // namespace ui

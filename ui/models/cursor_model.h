// CursorModel: the remote cursor of a session: where it is on the remote
// screen, where the displays in view begin, who moved it last, and the
// images of the peer's cursors. Cursor pixels arrive as RGBA with an id;
// the model keeps a small cache of decoded images and one CursorData per
// id, from which the local system cursor is made, releases pixels it no
// longer needs and fetches them back from the core on demand. One per
// session, owned by its FFI; runs on the window's UI thread.
#pragma once

#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include <QByteArray>
#include <QImage>
#include <QObject>
#include <QPointF>
#include <QRectF>
#include <QString>
#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>

#include "models/window_coords.h"

namespace ui {

class FFI;

// One remote cursor, ready to become a system cursor at any scale.
struct CursorData {
  static constexpr int kMaxRasterSide = 512;
  static constexpr int kMinScaledSide = 12;

  QString peerId;
  QString id;  // "-2" is never remembered as shown
  QImage image;  // source pixels (RGBA); null once released
  double scale = 1;
  std::optional<QByteArray> data;  // PNG at the current size
  double hotxOrigin = 0, hotyOrigin = 0;
  double hotx = 0, hoty = 0;
  int widthOrigin = 0, heightOrigin = 0;
  int width = 0, height = 0;
  bool scaleRejected = false;
  std::function<void(const QString&)> log;

  // The key of the entry at that scale, resampling it first.
  QString updateGetKey(double s);
  double checkUpdateScale(double s);
  double limitScale(double s);
  QImage resizeWithAlpha(int w, int h) const;
  static int64_t doubleToInt(double v);  // v x 10^7, ties away from zero
  void releasePixels() {
    image = QImage();
    data.reset();
  }
};

// The two cursors built into the program: the default one (a blue ring
// around a dot, hot spot in the centre) and the forbidden one. One set per
// window, made on first use, with the counter that numbers its cursor models.
struct PredefinedCursor {
  QImage image;
  std::optional<CursorData> cache;
  QString id;
};
struct PredefinedCursors {
  PredefinedCursor preDefaultCursor;
  PredefinedCursor preForbiddenCursor;
  int lastModelId = 0;
};
class Engine;
PredefinedCursors& predefinedCursors(Engine& engine);

class CursorModel : public QObject {
  Q_OBJECT
 public:
  static constexpr int kCacheLimit = 64;

  explicit CursorModel(std::weak_ptr<FFI> parent);
  ~CursorModel() override;

  double x = -10000;
  double y = -10000;
  double hotx = 0;
  double hoty = 0;
  QString peerId;
  bool lastMoveBlocked = false;

  QPointF offset() const { return QPointF(x, y); }
  double scale() const;
  double devicePixelRatio() const;
  double displayOriginX() const { return _displayOriginX; }
  double displayOriginY() const { return _displayOriginY; }

  const QString& id() const { return _id; }
  void setId(const QString& id);

  QCoro::Task<> updateCursorPosition(nlohmann::ordered_json evt, QString peerId);
  bool isConnIn2Secs();
  bool isPeerControlProtected() const;
  bool localHasControl() const { return _localHasControl; }
  void setLocalHasControl(bool v) { _localHasControl = v; }
  void updateDisplayOrigin(double ox, double oy, bool updateCursorPos = true);
  void moveLocal();
  QPointF getNewPos(double px, double py) const;
  QRectF getVisibleRect() const;
  std::optional<QPointF> getRemotePosInRect(QPointF viewPoint) const;
  bool isInRemoteRect(QPointF viewPoint) const { return getRemotePosInRect(viewPoint).has_value(); }

  // Touch mode (cursor_model_touch.cpp): the cursor to a view point and the
  // remote move sent, true when the point lies in the displays; a pan's
  // delta moves the cursor and drags the canvas along at the view's edge.
  bool move(double x, double y);
  void updatePan(QPointF delta, QPointF position, bool touchMode);
  void trySetRemoteWindowCoords();
  void clearRemoteWindowCoords();

  // The current cursor's image; fetches its pixels first when only its entry is kept.
  const QImage& image();
  const CursorData* currentData() const { return _currentData; }
  CursorData* currentDataForCursor() { return _currentData; }
  void updateCursorId();
  QCoro::Task<> updateCursorData(QString id, int64_t hotx, int64_t hoty, int64_t width, int64_t height,
                                 std::vector<uint8_t> colors);
  void restorePixels(const QString& id);
  bool showsRemoteCursor() const;

  // For the system-cursor builder.
  QString nativeKey(CursorData& entry, double scale);
  void addKey(const QString& key) { _nativeKeys.insert(key); }
  bool hasKey(const QString& key) const { return _nativeKeys.contains(key); }
  void registered(const CursorData& entry);
  void shown(const CursorData& entry, const QString& key);
  const std::optional<QString>& shownKey() const { return _shownKey; }
  // The host's custom-cursor facility: register (key, PNG, width, height, hot spot) and delete.
  struct Facility {
    std::function<void(const QString& key, const QByteArray& png, int width, int height, double hotx, double hoty)>
        registerCursor;
    std::function<void(const QString& key)> deleteCursor;
  };
  void setFacility(Facility f) { _facility = std::move(f); }
  const Facility& facility() const { return _facility; }
  // The cursor data kept for an id (the cache), for the views.
  CursorData* dataOf(const QString& id);
  int modelId() const { return _modelId; }
  int imageCount() const { return static_cast<int>(_imageCache.size()); }
  bool hasImageOf(const QString& id) const;
  size_t switchedAwayCount() const { return _switchedAwayIds.size(); }
  const std::optional<QString>& unavailableId() const { return _unavailableId; }

  void disposeImages();
  void clear();

 signals:
  void changed();

 private:
  struct CachedImage {
    QString id;
    QImage image;
    double hotx = 0, hoty = 0;
  };
  std::shared_ptr<FFI> session() const { return _parent.lock(); }
  void log(const QString& line) const;
  void notifyListeners() { emit changed(); }
  bool updateCurData();
  void evictImages();
  void switchedAway(const QString& id);
  void markUnavailable(int generation, const QString& id);
  bool updateCache(int generation, const std::vector<uint8_t>& colors, const QImage& decoded, const QString& id,
                   int width, int height, double hotx, double hoty);
  std::list<CachedImage>::iterator findImage(const QString& id);
  int cacheLimit() const { return showsRemoteCursor() ? kCacheLimit : 1; }
  int64_t nowMs() const;

  std::weak_ptr<FFI> _parent;
  QImage _image;
  std::list<CachedImage> _imageCache;  // oldest first
  CursorData* _currentData = nullptr;  // an entry of _dataCache
  std::map<QString, CursorData> _dataCache;
  std::set<QString> _nativeKeys;
  QString _id = "-1";
  double _displayOriginX = 0, _displayOriginY = 0;
  std::optional<int64_t> _firstPositionTime;
  bool _localHasControl = true;
  int64_t _lastPeerCursorMove;
  std::set<QString> _pendingFetches;
  int _modelId;
  std::set<QString> _registeredIds;
  std::list<QString> _switchedAwayIds;  // oldest first
  std::optional<QString> _shownKey;
  std::optional<QString> _unavailableId;
  int _generation = 0;
  Facility _facility;
  void handleTouchMode(QPointF delta, QPointF position);
  std::optional<QRectF> _windowRect;
  std::vector<RemoteWindowCoords> _remoteWindowCoords;
  std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

}  // namespace ui

// CanvasModel: where a session's remote screen is drawn inside its view:
// the scale of the view style, the offset of the scaled image, the scroll
// style with the state of the view's two scroll views, and edge scrolling.
// One per session, owned by its FFI; the image view, the cursor model and
// the input model read it. Every change of what is drawn ends with
// `changed`. Runs on the window's UI thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

#include <QObject>
#include <QPointF>
#include <QSizeF>
#include <QString>
#include <QUuid>
#include <qcoro/qcorotask.h>

#include "base/state_model.h"

namespace ui {

class FFI;
class Scheduler;
namespace common {
class EdgeScrollFallbackState;
}

// The view style last applied. Sizes compare to a hundredth of a logical
// pixel, so a view that only jitters below that keeps its style.
struct ViewStyle {
  QString style;  // "original", "adaptive", "custom", or "" before the core said
  double width = 1080;
  double height = 720;
  int displayWidth = 1080;
  int displayHeight = 720;

  static ViewStyle defaultViewStyle() { return ViewStyle{}; }
  double scale() const;
  bool operator==(const ViewStyle& o) const;
  size_t hash() const;
  static int64_t double2Int(double v);  // v x 100, ties away from zero
};

enum class ScrollStyle { scrollbar, scrollauto, scrolledge };
QString scrollStyleName(ScrollStyle s);
// Throws std::invalid_argument for any other text.
ScrollStyle scrollStyleFromString(const QString& text);

enum class EdgeScrollState { inactive, armed, active };

// One axis's scroll view as the model drives it: the view attaches its
// scroll bar; without one the axis does not scroll.
class ScrollController {
 public:
  struct Client {
    virtual ~Client() = default;
    virtual double position() const = 0;
    virtual double minExtent() const = 0;
    virtual double maxExtent() const = 0;
    virtual double viewportExtent() const = 0;
    virtual void jumpTo(double position) = 0;
  };
  bool hasClients() const { return _client != nullptr; }
  void attach(Client* client) { _client = client; }
  void detach(Client* client) {
    if (_client == client) _client = nullptr;
  }
  Client* client() const { return _client; }

 private:
  Client* _client = nullptr;
};

// The window's metrics the view geometry starts from.
struct ViewMetrics {
  QSizeF windowSize;  // logical pixels
  double devicePixelRatio = 1;
};

class CanvasModel : public QObject {
  Q_OBJECT
 public:
  CanvasModel(std::weak_ptr<FFI> parent, QUuid sessionId);
  ~CanvasModel() override;

  double x = 0;
  double y = 0;
  double scale = 1;
  double devicePixelRatio = 1;
  QSizeF size;
  QString id;
  QUuid sessionId;
  double scrollX = 0;
  double scrollY = 0;
  ScrollStyle scrollStyle = ScrollStyle::scrollauto;
  int edgeScrollEdgeThickness = 100;
  EdgeScrollState edgeScrollState = EdgeScrollState::inactive;
  ViewStyle viewStyle = ViewStyle::defaultViewStyle();
  ScrollController horizontal;
  ScrollController vertical;
  Observable<bool> imageExceedsView{false};

  // How the window's size and device pixel ratio are read; by default from
  // the engine's window and its screen.
  void setViewMetrics(std::function<ViewMetrics()> metrics) { _metrics = std::move(metrics); }

  // View geometry: the window minus its border and tab bar.
  double windowBorderWidth() const;
  double tabBarHeight() const;
  double leftToEdge() const { return windowBorderWidth(); }
  double rightToEdge() const { return windowBorderWidth(); }
  double bottomToEdge() const { return windowBorderWidth(); }
  double topToEdge() const { return tabBarHeight() + windowBorderWidth(); }
  QSizeF getSize() const;
  QSizeF updateSize() {
    size = getSize();
    return size;
  }
  int getDisplayWidth() const;
  int getDisplayHeight() const;
  bool cursorEmbedded() const;

  // The core's view style applied; `done` runs after the attempt (also
  // when the core has none), unless the session is gone.
  void updateViewStyle(bool refreshMousePos = true, std::function<void()> done = {});
  void resetOffset();
  void panX(double dx);
  void panY(double dy);

  void updateScrollStyle(std::function<void()> done = {});
  void tryUpdateScrollStyle(int durationMs, std::optional<QString> style = std::nullopt);
  void updateScrollPercent();
  void setScrollPercent(double sx, double sy);
  struct ScrollInfo {
    QPointF position;
    QPointF max;
  };
  ScrollInfo getScrollInfo() const;
  void pushScrollPositionToUI(double sx, double sy);

  void moveDesktopMouse(double px, double py);
  QCoro::Task<> edgeScrollMouse(double px, double py);
  void performEdgeScroll(QPointF delta);
  void rearmEdgeScroll() { edgeScrollState = EdgeScrollState::armed; }
  void disableEdgeScroll();
  void cancelEdgeScroll();
  // The frame ticker that scrolls while the system pointer cannot be moved
  // (EdgeScrollFallbackState), made by the remote page on its window's
  // scheduler; without one it is made on the engine's at first use. Each
  // tick takes the milliseconds since the ticker started.
  void initializeEdgeScrollFallback(Scheduler& ticker);
  struct EdgeScrollFallback {
    QPointF velocity;
    bool running = false;
    bool firstTick = true;
    int64_t lastElapsed = 0;
  };
  EdgeScrollFallback edgeScrollFallback() const;
  void edgeScrollFallbackTick(int64_t elapsedMs);
  bool bumpMouseAvailable() const { return _bumpMouseAvailable; }
  // Moves the system pointer through the main window; answers whether it moved.
  void setBumpMouse(std::function<QCoro::Task<std::optional<bool>>(int dx, int dy)> bump) { _bump = std::move(bump); }

  void initializeEdgeScrollEdgeThickness(std::function<void()> done = {});
  void updateEdgeScrollEdgeThickness(int thickness);

  void updateLocalCursor();
  void activateLocalCursor();

  void clear();
  void notifyListeners() { emit changed(); }

 signals:
  void changed();

 private:
  std::shared_ptr<FFI> session() const { return _parent.lock(); }
  ViewMetrics metrics() const;
  void centre(double viewWidth, double viewHeight);
  void applyViewStyle(const QString& style, bool refreshMousePos, std::function<void()> done);
  common::EdgeScrollFallbackState* fallback();  // none once the session is gone
  QCoro::Task<std::optional<bool>> bumpMouse(int dx, int dy);
  void log(const QString& line) const;

  std::weak_ptr<FFI> _parent;
  std::function<ViewMetrics()> _metrics;
  std::function<QCoro::Task<std::optional<bool>>(int, int)> _bump;
  bool _bumpMouseAvailable = true;
  std::unique_ptr<common::EdgeScrollFallbackState> _edgeScrollFallbackState;
};

// Stores a closing session's view state as its "canvas" UI option.
QCoro::Task<> setCanvasConfig(FFI& ffi, QUuid sessionId, int currentDisplay, double xCursor, double yCursor,
                              double xCanvas, double yCanvas, double scale);
// The text of that option: numbers as doubles, keys in order.
std::string canvasConfigText(int currentDisplay, double xCursor, double yCursor, double xCanvas, double yCanvas,
                             double scale);
// The first image's placement of the cursor at the displays' origin.
void initializeCursorAndCanvas(FFI& ffi);

}  // namespace ui

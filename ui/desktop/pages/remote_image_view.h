// ImagePaint: the remote image view of a session. It paints the image
// model's frame where the canvas model says (scale and offset), lays it out
// in two scroll views when the image overflows and the scroll style asks
// for scroll bars or edge scrolling, repaints only what a frame exposes,
// re-applies the view style when its size or pixel ratio changes, and
// chooses the cursor shown over the image. CursorPaint draws the peer's
// cursor over it. Runs on the window's UI thread.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <QImage>
#include <QPointer>
#include <QRegion>
#include <QTimer>
#include <QWidget>

#include "common/widgets/remote_input.h"
#include "models/custom_cursor.h"
#include "models/image_model.h"
#include "models/peer_info.h"

class QScrollArea;
class QWindow;
class QScrollBar;
class QPainter;

namespace ui {

class FFI;
class FrameWorkers;

// A smooth downscale of 32-bit images (bilinear, pixel centres aligned, as
// the painter's smooth transform samples one) into an image of the wanted
// size, in two passes over a reused row. A large image's rows are shared
// with the workers given: after the first call at a size nothing is
// allocated.
class SmoothScaler {
 public:
  SmoothScaler();
  ~SmoothScaler();
  // Scales `from` into `to` (both 32-bit, `to` at its final size, not larger than `from`).
  void scale(const QImage& from, QImage& to, FrameWorkers* workers = nullptr);

 private:
  struct Job;
  void scaleRows(const QImage& from, QImage& to, int y0, int y1, std::vector<uint32_t>& row) const;
  std::vector<int> _x0;         // the left source column of each target column
  std::vector<uint32_t> _wx;    // the right column's weight, of 256
  std::vector<int16_t> _weights;  // per target column: the left weight x4, the right one x4
  std::vector<std::vector<uint32_t>> _rows;  // per share of the rows: two source rows blended
  int _fromWidth = 0, _toWidth = 0;
};

class ImagePaint : public QWidget {
  Q_OBJECT
  // Read by the host's test aids, which know the view by its properties alone.
  Q_PROPERTY(quint64 framesShown READ framesShown)
  Q_PROPERTY(quint64 framesPresented READ framesPresented)
 public:
  ImagePaint(std::shared_ptr<FFI> ffi, QWidget* parent = nullptr);
  ~ImagePaint() override;

  // What the page tells the view (its per-peer states).
  void setCursorOverImage(bool v);
  void setKeyboardEnabled(bool v);
  void setRemoteCursorMoved(bool v);
  void setZoomCursor(bool v);

  // The cursor shown over the image, as the view chose it last.
  enum class CursorChoice { defer, none, custom, forbidden };
  CursorChoice cursorChoice() const { return _cursorChoice; }
  const MouseCursor& shownCursor() const { return _shownCursor; }
  double desktopCursorScale() const;
  // The scale of the display under the pointer (at least 1): followed only
  // for a Linux peer while all its displays are shown, kept otherwise.
  double cursorDisplayScale() const { return _cursorDisplayScale; }
  // The scroll views are in use (the image overflows and the style scrolls).
  bool scrolling() const { return _scrolling; }
  QScrollArea* scrollArea() const { return _scroll; }
  QWidget* surface() const;
  // The input capture over the image: the remote desktop's by default; a
  // page replaces it with its own (its body's key scope, its enter and
  // leave, the camera's reduced one) in this one call.
  void installInput(common::InputRegionsOptions options);
  // What a widget over the image shows there: the pixels it covers with
  // opaque ones, which a frame repaints none of, and where it is
  // translucent (a shadow, rounded corners) its own pixels, which the view
  // blends over each frame itself, so that a frame repaints nothing of the
  // widget. Read with every frame; `generation` tells a change.
  struct OverlayAbove {
    QRegion opaque;       // the widget's pixels
    QRegion translucent;  // the widget's pixels
    QImage pixels;        // premultiplied, its top-left at `pixelsAt` in the widget
    QPoint pixelsAt;
    QPoint offset;  // the widget's (0, 0) in this view
    uint64_t generation = 0;
    const QWidget* widget = nullptr;  // the widget itself, which a frame presented directly leaves be
  };
  void setOverlayAbove(std::function<OverlayAbove()> overlay) { _overlayAbove = std::move(overlay); }
  // The overlay changed over these pixels of this view: they are painted again.
  void overlayChanged(const QRegion& viewPixels);
  common::RemoteInputFilter* input() const { return _input; }
  // The frames the view was given, and those of them it copied straight
  // into the window's backing store (see present()).
  quint64 framesShown() const { return _framesShown; }
  quint64 framesPresented() const { return _framesPresented; }
  // QWidget's own paint and event handlers, by which a frame copied
  // straight into the store tells a widget over the image that paints
  // nothing of its own.
  struct PlainHandlers {
    const void* paint = nullptr;
    const void* event = nullptr;
  };

 Q_SIGNALS:
  // A frame's pixels went into the window's backing store and were flushed,
  // without a repaint of the window's widgets.
  void framePresented();

 protected:
  void resizeEvent(QResizeEvent* e) override;
  bool event(QEvent* e) override;
  bool eventFilter(QObject* watched, QEvent* e) override;

 private:
  class Surface;
  class BarClient;
  void rebuild();
  void refreshTextures();
  void paintTextures(QPainter& p, const QRect& exposed);
  // Where a display of the ones in view lies on the surface in texture mode.
  QRectF texturePlace(const Display& d) const;
  void trackCursorDisplay(QPointF at);
  void placeBars();
  void placeScrollArea();
  QSize imageArea() const;
  void showBarsWhileScrolling();
  void onImage();
  bool present(const QRect& area);
  static PlainHandlers readPlainHandlers();
  // How the current frame is painted: scaled once when shown smaller, then copied.
  ImagePainter framePainter(const QImage& image);
  void scheduleViewStyle();
  void updateCursor();
  void showCursor(const MouseCursor& cursor);
  bool textureMode() const;
  double painterScale() const;
  friend class Surface;

  std::weak_ptr<FFI> _ffi;
  common::RemoteInputFilter* _input = nullptr;
  QScrollArea* _scroll = nullptr;
  Surface* _surface = nullptr;
  std::unique_ptr<BarClient> _hBar, _vBar;
  QScrollBar* _hShown = nullptr;
  QScrollBar* _vShown = nullptr;
  bool _scrolling = false;
  QSize _barRoom;  // right and bottom: kept for the bars of the "Scrollbar" style
  // How long the bars stay after the image last scrolled.
  static constexpr int kBarsShownMs = 1000;
  static constexpr int kBarThickness = 12;
  QTimer _barsQuiet;
  QTimer _serverRead;                     // see the constructor
  static constexpr int kServerReadMs = 4;  // longer than the server takes to read a 4K frame
  bool _cursorOverImage = false;
  bool _keyboardEnabled = true;
  bool _remoteCursorMoved = false;
  bool _zoomCursor = false;
  CursorChoice _cursorChoice = CursorChoice::defer;
  MouseCursor _shownCursor;
  std::optional<QSize> _lastSize;
  std::optional<double> _lastRatio;
  bool _viewStylePending = false;
  QRect _lastImageRect;  // where the last frame was painted, in surface pixels
  std::function<OverlayAbove()> _overlayAbove;
  // The overlay in the surface's pixels, as last read.
  struct PlacedOverlay {
    uint64_t generation = 0;
    QPoint at;  // the widget's (0, 0) on the surface
    QRegion opaque;
    std::vector<QRect> translucent;
    QRect translucentBounds;
    QImage pixels;
    QPoint pixelsAt;
    const QWidget* widget = nullptr;
  };
  void readOverlay();
  void paintOverlay(QPainter& p, const QRect& exposed) const;
  PlacedOverlay _overlay;
  // What a frame repaints while the overlay stays: built when either moves.
  QRect _exposedArea;
  uint64_t _exposedGeneration = 0;
  QPoint _exposedAt;
  QRegion _exposed;
  // A frame shown smaller than it is, scaled once (per frame and scale).
  const QImage& scaledFrame(const QImage& image, double scale);
  SmoothScaler _scaler;
  QImage _scaled;
  qint64 _scaledKey = 0;
  double _scaledScale = 0;
  double _cursorDisplayScale = 1;
  // A frame presented directly: its rectangles (kept for the next frame, so nothing is allocated).
  std::vector<QRect> _presentRects, _presentScratch;
  std::vector<QRect> _presentRegionRects;  // those _presentRegion was made of
  const QWindow* _formatRead = nullptr;    // the window whose alpha _windowAlpha tells
  bool _windowAlpha = false;
  // The window and size of the store whose kept region present() last made one rectangle.
  const QWindow* _heldFor = nullptr;
  QSize _heldSize;
  QRegion _presentRegion;
  PlainHandlers _plainHandlers;
  uint64_t _framesShown = 0;
  uint64_t _framesPresented = 0;
};

// The peer's cursor over the image while the page shows the remote cursor.
class CursorPaint : public QWidget {
  Q_OBJECT
 public:
  CursorPaint(std::shared_ptr<FFI> ffi, QWidget* parent = nullptr);
  // The page sets them on every refresh: a change repaints where the cursor
  // was and where it is now, nothing else.
  void setZoomCursor(bool v);
  // Whether the cursor is drawn (the peer moved it last). The view stays
  // shown meanwhile: showing a view over the whole image repaints all of it.
  void setDrawn(bool v);
  bool drawn() const { return _drawn; }
  // The painter of the current cursor image, none when nothing is drawn.
  std::optional<ImagePainter> painter(const QImage*& image) const;
  // Where the current cursor image is drawn, in this widget's pixels.
  QRect cursorRect() const;

 protected:
  void paintEvent(QPaintEvent* e) override;

 private:
  void onCursorChanged();
  void onCanvasChanged();
  void repaintCursor();
  std::weak_ptr<FFI> _ffi;
  std::array<double, 5> _canvasPlace{};  // x, y, scale and scroll of the canvas last painted for
  QString _canvasStyle;
  bool _zoomCursor = false;
  bool _drawn = true;
  QRect _paintedRect;  // where the cursor was drawn last
};

}  // namespace ui

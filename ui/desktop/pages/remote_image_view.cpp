#include "desktop/pages/remote_image_view.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <tuple>
#include <typeinfo>
#include <utility>

#include <QBackingStore>
#include <QEnterEvent>
#include <QEvent>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QWheelEvent>
#include <QWindow>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "common/widgets/remote_input.h"
#include "base/engine.h"
#include "models/canvas_model.h"
#include "models/cursor_model.h"
#include "models/custom_cursor.h"
#include "models/frame_workers.h"
#include "models/input_model.h"
#include "models/model.h"
#include "models/texture_model.h"

namespace ui {

namespace {
// (p * (256 - w) + q * w) / 256 in each 8-bit channel of a pixel.
inline uint32_t blend(uint32_t p, uint32_t q, uint32_t w) {
  const uint32_t iw = 256 - w;
  const uint32_t rb = (((p & 0xff00ffu) * iw + (q & 0xff00ffu) * w) >> 8) & 0xff00ffu;
  const uint32_t ag = (((p >> 8) & 0xff00ffu) * iw + ((q >> 8) & 0xff00ffu) * w) & 0xff00ff00u;
  return rb | ag;
}

// The same per byte over two whole rows: every sum fits 16 bits (255 * 256),
// so the compiler runs it on 16-bit vector lanes.
void blendRows(const uint8_t* a, const uint8_t* b, uint8_t* out, size_t bytes, uint32_t w) {
  const auto wb = static_cast<uint16_t>(w), wa = static_cast<uint16_t>(256 - w);
  for (size_t i = 0; i < bytes; ++i)
    out[i] = static_cast<uint8_t>(static_cast<uint16_t>(a[i] * wa + b[i] * wb) >> 8);
}

// Target pixel x of a row: its two source pixels, weighted. `weights`
// holds (256 - w) x4 and w x4 as 16-bit lanes for each target pixel.
void blendColumns(const uint32_t* row, uint32_t* out, const int* x0, const uint32_t* wx, const int16_t* weights,
                  int n) {
  int x = 0;
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  // Both source pixels as eight 16-bit lanes, weighted, the halves summed.
  auto one = [&](int i) {
    const __m128i pair = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(row + x0[i])), zero);
    const __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i*>(weights + 8 * i));
    const __m128i weighted = _mm_mullo_epi16(pair, w);
    return _mm_srli_epi16(_mm_add_epi16(weighted, _mm_srli_si128(weighted, 8)), 8);
  };
  for (; x + 1 < n; x += 2) {
    const __m128i both = _mm_unpacklo_epi64(one(x), one(x + 1));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + x), _mm_packus_epi16(both, both));
  }
#else
  (void)weights;
#endif
  for (; x < n; ++x) out[x] = blend(row[x0[x]], row[x0[x] + 1], wx[x]);
}

// Where target pixel i of n samples a source of m pixels: the lower source
// pixel and the upper one's weight, of 256.
std::pair<int, uint32_t> sample(int i, int n, int m) {
  const double at = (i + 0.5) * m / n - 0.5;
  if (m < 2 || at <= 0) return {0, 0};
  int lo = static_cast<int>(at);
  if (lo >= m - 1) return {m - 2, 256};
  return {lo, static_cast<uint32_t>(std::lround((at - lo) * 256))};
}
}  // namespace

struct SmoothScaler::Job {
  const SmoothScaler* scaler;
  const QImage* from;
  QImage* to;
  int shares;
  std::vector<std::vector<uint32_t>>* rows;
};

SmoothScaler::SmoothScaler() = default;
SmoothScaler::~SmoothScaler() = default;

void SmoothScaler::scale(const QImage& from, QImage& to, FrameWorkers* workers) {
  const int sw = from.width(), sh = from.height(), dw = to.width(), dh = to.height();
  if (sw <= 0 || sh <= 0 || dw <= 0 || dh <= 0 || from.depth() != 32 || to.depth() != 32) return;
  if (sw != _fromWidth || dw != _toWidth) {
    _x0.resize(static_cast<size_t>(dw));
    _wx.resize(static_cast<size_t>(dw));
    for (int x = 0; x < dw; ++x) {
      const auto [lo, w] = sample(x, dw, sw);
      _x0[static_cast<size_t>(x)] = lo;
      _wx[static_cast<size_t>(x)] = w;
    }
    _weights.resize(static_cast<size_t>(dw) * 8);
    for (size_t x = 0; x < static_cast<size_t>(dw); ++x)
      for (size_t lane = 0; lane < 8; ++lane)
        _weights[x * 8 + lane] = static_cast<int16_t>(lane < 4 ? 256 - _wx[x] : _wx[x]);
    _fromWidth = sw;
    _toWidth = dw;
  }
  // Below a quarter million target pixels the rows are scaled here alone.
  constexpr int64_t kSharedFrom = 250'000;
  const bool shared = workers && workers->size() > 0 && static_cast<int64_t>(dw) * dh >= kSharedFrom;
  const int shares = shared ? workers->shares() : 1;
  if (_rows.size() < static_cast<size_t>(shares)) _rows.resize(static_cast<size_t>(shares));
  for (int i = 0; i < shares; ++i)
    if (_rows[static_cast<size_t>(i)].size() < static_cast<size_t>(sw) + 1)
      _rows[static_cast<size_t>(i)].resize(static_cast<size_t>(sw) + 1);
  (void)to.bits();  // detached here, before any share writes it
  if (shares == 1) {
    scaleRows(from, to, 0, dh, _rows.front());
    return;
  }
  // Each share a band of target rows, with its own blended row.
  Job job{this, &from, &to, shares, &_rows};
  workers->run(
      shares,
      [](void* c, int share) {
        auto* j = static_cast<Job*>(c);
        const int h = j->to->height();
        j->scaler->scaleRows(*j->from, *j->to, h * share / j->shares, h * (share + 1) / j->shares,
                             (*j->rows)[static_cast<size_t>(share)]);
      },
      &job);
}

void SmoothScaler::scaleRows(const QImage& from, QImage& to, int y0, int y1, std::vector<uint32_t>& blended) const {
  const int sw = from.width(), sh = from.height(), dw = to.width(), dh = to.height();
  const bool oneColumn = sw < 2;
  // The target's rows are written through constScanLine's address: scanLine()
  // may detach, which must not happen on the workers.
  auto* target = const_cast<uchar*>(std::as_const(to).constBits());
  const auto stride = static_cast<size_t>(to.bytesPerLine());
  for (int y = y0; y < y1; ++y) {
    const auto [top, wy] = sample(y, dh, sh);
    const auto* a = reinterpret_cast<const uint32_t*>(from.constScanLine(top));
    const uint32_t* row = a;
    if (wy != 0 && sh > 1) {
      blendRows(from.constScanLine(top), from.constScanLine(top + 1), reinterpret_cast<uint8_t*>(blended.data()),
                static_cast<size_t>(sw) * 4, wy);
      row = blended.data();
    }
    auto* out = reinterpret_cast<uint32_t*>(target + stride * static_cast<size_t>(y));
    if (oneColumn) {
      for (int x = 0; x < dw; ++x) out[x] = row[0];
      continue;
    }
    blendColumns(row, out, _x0.data(), _wx.data(), _weights.data(), dw);
  }
}

// The painted image: the whole view in offset mode, the content inside the
// scroll views otherwise.
class ImagePaint::Surface : public QWidget {
 public:
  explicit Surface(ImagePaint& view) : QWidget(nullptr), _view(view) {
    setAttribute(Qt::WA_OpaquePaintEvent);
    setMouseTracking(true);
  }

 protected:
  void paintEvent(QPaintEvent* e) override {
    QPainter p(this);
    paintFrame(p, e);
    // Over any content: the widgets above are not repainted with it.
    _view.paintOverlay(p, e->rect());
  }
  void paintFrame(QPainter& p, QPaintEvent* e) {
    const QRect exposed = e->rect();
    auto ffi = _view._ffi.lock();
    if (!ffi || _view.textureMode()) {
      p.fillRect(exposed, Qt::black);
      if (ffi) _view.paintTextures(p, exposed);
      return;
    }
    const QImage& image = ffi->imageModel->image();
    if (image.isNull()) {
      p.fillRect(exposed, Qt::black);
      return;
    }
    const ImagePainter painter = _view.framePainter(image);
    // Black only around the image: a frame is a whole screen, and filling
    // under it first would cost as much as painting it.
    const QRect covered = painter.coveredRect(exposed);
    if (covered.isEmpty()) {
      p.fillRect(exposed, Qt::black);
    } else if (!covered.contains(exposed)) {
      for (const QRect& r : QRegion(exposed).subtracted(covered)) p.fillRect(r, Qt::black);
    }
    painter.paint(p, e->region());
  }
  // The wheel over the image is the peer's, never the scroll views'.
  void wheelEvent(QWheelEvent* e) override {
    if (_view._cursorOverImage) e->accept();
    else e->ignore();
  }

 private:
  ImagePaint& _view;
};

namespace {
// The area whose viewport the view indents to centre a smaller content.
class ScrollArea : public QScrollArea {
 public:
  using QScrollArea::QScrollArea;
  using QScrollArea::setViewportMargins;
};
}  // namespace

// A scroll bar as the canvas model drives it.
// The viewport's extent is read from the viewport itself: the bar's page
// step follows it only after the area laid its bars out again.
class ImagePaint::BarClient : public ScrollController::Client {
 public:
  BarClient(QScrollBar* bar, QWidget* viewport) : _bar(bar), _viewport(viewport) {}
  double position() const override { return _bar->value(); }
  double minExtent() const override { return _bar->minimum(); }
  double maxExtent() const override { return _bar->maximum(); }
  double viewportExtent() const override {
    return _bar->orientation() == Qt::Horizontal ? _viewport->width() : _viewport->height();
  }
  void jumpTo(double position) override { _bar->setValue(static_cast<int>(std::lround(position))); }
  QScrollBar* bar() const { return _bar; }

 private:
  QScrollBar* _bar;
  QWidget* _viewport;
};

ImagePaint::ImagePaint(std::shared_ptr<FFI> ffi, QWidget* parent)
    : QWidget(parent), _ffi(ffi), _plainHandlers(readPlainHandlers()) {
  setObjectName("remote-image-view");
  _scroll = new ScrollArea(this);
  _scroll->setFrameShape(QFrame::NoFrame);
  _scroll->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  _scroll->setStyleSheet("QScrollArea { background: black; }");
  // The area's own bars stay hidden (the view keeps its whole size); the
  // bars shown float over the image's edges and follow them both ways.
  _scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  _scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  for (auto [inner, orientation] : {std::pair{_scroll->horizontalScrollBar(), Qt::Horizontal},
                                    std::pair{_scroll->verticalScrollBar(), Qt::Vertical}}) {
    auto* shown = new QScrollBar(orientation, this);
    shown->setObjectName(orientation == Qt::Horizontal ? "remote-image-hbar" : "remote-image-vbar");
    shown->setStyleSheet("QScrollBar { background: transparent; border: none; }"
                         "QScrollBar::handle { background: grey; border-radius: 6px; min-width: 24px; min-height: 24px; }"
                         "QScrollBar::add-line, QScrollBar::sub-line { width: 0; height: 0; border: none; }"
                         "QScrollBar::add-page, QScrollBar::sub-page { background: transparent; }");
    shown->hide();
    // A notch of the wheel or a click on the bar moves as far as the area's own bar would.
    connect(inner, &QScrollBar::rangeChanged, shown, [shown, inner](int lo, int hi) {
      shown->setRange(lo, hi);
      shown->setPageStep(inner->pageStep());
      shown->setSingleStep(inner->singleStep());
    });
    connect(inner, &QScrollBar::valueChanged, shown, &QScrollBar::setValue);
    connect(shown, &QScrollBar::valueChanged, inner, &QScrollBar::setValue);
    connect(inner, &QScrollBar::valueChanged, this, [this] { showBarsWhileScrolling(); });
    connect(shown, &QScrollBar::sliderReleased, this, [this] { showBarsWhileScrolling(); });
    (orientation == Qt::Horizontal ? _hShown : _vShown) = shown;
  }
  _barsQuiet.setSingleShot(true);
  _barsQuiet.setInterval(kBarsShownMs);
  connect(&_barsQuiet, &QTimer::timeout, this, [this] { placeBars(); });
  // The X platform's store, before it is painted, waits for the server to
  // have read the pixels it was last given from the memory both share: a
  // round trip to the server. Waited for once the server has long read a
  // presented frame, that round trip is not in the next frame's way.
  _serverRead.setSingleShot(true);
  _serverRead.setInterval(kServerReadMs);
  connect(&_serverRead, &QTimer::timeout, this, [this] {
    QWidget* top = window();
    QBackingStore* store = top->backingStore();
    if (!store || top->windowHandle() != _heldFor || !_heldFor->isExposed()) return;
    store->beginPaint(_presentRegion);  // nothing is painted: the pixels stay
    store->endPaint();
  });
  _surface = new Surface(*this);
  _scroll->setWidget(_surface);
  _scroll->setWidgetResizable(true);
  _hBar = std::make_unique<BarClient>(_scroll->horizontalScrollBar(), _scroll->viewport());
  _vBar = std::make_unique<BarClient>(_scroll->verticalScrollBar(), _scroll->viewport());
  setMouseTracking(true);
  // Keys, buttons, moves, the wheel and touches over the image go to the peer.
  installInput({});
  // The canvas measures this view: its window is the view plus the window's edges.
  QPointer<ImagePaint> self = this;
  CanvasModel* canvas = ffi->canvasModel.get();
  canvas->setViewMetrics([self, canvas] {
    if (!self) return ViewMetrics{};
    const QSizeF edges(canvas->leftToEdge() + canvas->rightToEdge(), canvas->topToEdge() + canvas->bottomToEdge());
    return ViewMetrics{QSizeF(self->imageArea()) + edges, self->devicePixelRatioF()};
  });
  for (QScrollBar* bar : {_scroll->horizontalScrollBar(), _scroll->verticalScrollBar()}) {
    connect(bar, &QScrollBar::valueChanged, this, [this] {
      if (auto f = _ffi.lock()) f->canvasModel->updateScrollPercent();
    });
    connect(bar, &QScrollBar::rangeChanged, this, [this] { rebuild(); });
  }
  connect(ffi->imageModel.get(), &ImageModel::changed, this, &ImagePaint::onImage);
  connect(canvas, &CanvasModel::changed, this, &ImagePaint::rebuild);
  connect(ffi->cursorModel.get(), &CursorModel::changed, this, &ImagePaint::updateCursor);
  connect(ffi->textureModel.get(), &TextureModel::changed, this, &ImagePaint::refreshTextures);
  connect(ffi->ffiModel.get(), &FfiModel::changed, this, &ImagePaint::refreshTextures);
  rebuild();
}

ImagePaint::~ImagePaint() {
  if (auto ffi = _ffi.lock()) {
    ffi->canvasModel->horizontal.detach(_hBar.get());
    ffi->canvasModel->vertical.detach(_vBar.get());
    ffi->canvasModel->setViewMetrics({});
  }
}

QWidget* ImagePaint::surface() const { return _surface; }

void ImagePaint::installInput(common::InputRegionsOptions options) {
  delete _input;
  _input = new common::RemoteInputFilter(_ffi, this, std::move(options));
  _input->watch(_surface);
  _input->watch(_scroll->viewport());
  _surface->installEventFilter(this);  // after the input's filters, so it runs first and passes everything on
}

bool ImagePaint::textureMode() const {
  auto ffi = _ffi.lock();
  return ffi && (ffi->imageModel->useTextureRender() || ffi->ffiModel->pi.currentDisplay == -1);
}

// Each display in view from its texture, where the displays rectangle puts it.
void ImagePaint::paintTextures(QPainter& p, const QRect& exposed) {
  auto ffi = _ffi.lock();
  if (!ffi || !ffi->ffiModel->rect) return;
  const auto& pi = ffi->ffiModel->pi;
  const CanvasModel& canvas = *ffi->canvasModel;
  const bool all = pi.currentDisplay == -1;
  const auto displays = pi.getCurDisplays();
  QVariantList ids;
  for (size_t i = 0; i < displays.size(); ++i) {
    const int index = all ? static_cast<int>(i) : pi.currentDisplay;
    const int64_t id = ffi->textureModel->ensureControl(index).textureId.get();
    if (id == -1) continue;
    ids << QVariant::fromValue(id);
    const QRectF place = texturePlace(displays[i]);
    ffi->engine().host().lendTexture(id, [&](const uchar* bgra, int w, int h) {
      const QImage frame(bgra, w, h, w * 4, QImage::Format_RGB32);  // no copy: lent for this call
      // Filtered unless the style is "original".
      p.setRenderHint(QPainter::SmoothPixmapTransform, canvas.viewStyle.style != "original");
      p.drawImage(place, frame);
    });
  }
  (void)exposed;
  if (_surface->property("qexaTextureIds").toList() != ids) _surface->setProperty("qexaTextureIds", ids);
}

QRectF ImagePaint::texturePlace(const Display& d) const {
  auto ffi = _ffi.lock();
  if (!ffi || !ffi->ffiModel->rect) return {};
  const QRectF rect = *ffi->ffiModel->rect;
  const CanvasModel& canvas = *ffi->canvasModel;
  const double s = canvas.scale;
  const QPointF offset = _scrolling ? QPointF() : QPointF(canvas.x, canvas.y);
  const double e = ffi->ffiModel->pi.platform == "Linux" ? s / std::max(d.scale, 1.0) : s;
  return QRectF(QPointF((d.x - rect.left()) * s + offset.x(), (d.y - rect.top()) * s + offset.y()),
                QSizeF(d.width * e, d.height * e));
}

// A Linux peer showing all its displays: the cursor follows the scale of
// the display under the pointer.
void ImagePaint::trackCursorDisplay(QPointF at) {
  auto ffi = _ffi.lock();
  if (!ffi) return;
  const auto& pi = ffi->ffiModel->pi;
  if (pi.platform != "Linux" || pi.currentDisplay != -1) return;
  for (const auto& d : pi.getCurDisplays()) {
    if (!texturePlace(d).contains(at)) continue;
    const double scale = std::max(d.scale, 1.0);
    if (scale != _cursorDisplayScale) {
      _cursorDisplayScale = scale;
      updateCursor();
    }
    return;
  }
}

bool ImagePaint::eventFilter(QObject* watched, QEvent* e) {
  if (watched == _surface) {
    if (e->type() == QEvent::MouseMove) trackCursorDisplay(static_cast<QMouseEvent*>(e)->position());
    if (e->type() == QEvent::Enter) trackCursorDisplay(static_cast<QEnterEvent*>(e)->position());
  }
  return QWidget::eventFilter(watched, e);
}

// A Linux peer's frames come in its display's physical pixels.
double ImagePaint::painterScale() const {
  auto ffi = _ffi.lock();
  if (!ffi) return 1;
  const double s = ffi->canvasModel->scale;
  const auto& pi = ffi->ffiModel->pi;
  if (pi.platform == "Linux") {
    // The first of the displays in view (all of them, or the current one), read in place: asked with every frame.
    const Display* first = nullptr;
    if (pi.currentDisplay == -1 && !pi.displays.empty())
      first = &pi.displays.front();
    else if (pi.currentDisplay >= 0 && pi.currentDisplay < static_cast<int>(pi.displays.size()))
      first = &pi.displays[static_cast<size_t>(pi.currentDisplay)];
    if (first) return s / std::max(first->scale, 1.0);
  }
  return s;
}

// The host repaints the surface when a texture it lists gets a frame.
void ImagePaint::refreshTextures() {
  auto ffi = _ffi.lock();
  if (!ffi) return;
  QVariantList ids;
  if (textureMode()) {
    const auto& pi = ffi->ffiModel->pi;
    const int count = static_cast<int>(pi.getCurDisplays().size());
    for (int i = 0; i < count; ++i) {
      const int index = pi.currentDisplay == -1 ? i : pi.currentDisplay;
      if (auto it = ffi->textureModel->controls.find(index); it != ffi->textureModel->controls.end())
        if (it->second->textureId.get() != -1) ids << QVariant::fromValue(it->second->textureId.get());
    }
  }
  if (_surface->property("qexaTextureIds").toList() != ids) _surface->setProperty("qexaTextureIds", ids);
  _surface->update();
}

void ImagePaint::rebuild() {
  auto ffi = _ffi.lock();
  if (!ffi) return;
  CanvasModel& canvas = *ffi->canvasModel;
  const bool scroll = canvas.imageExceedsView.get() && canvas.scrollStyle != ScrollStyle::scrollauto;
  if (scroll != _scrolling) {
    _scrolling = scroll;
    _scroll->setWidgetResizable(!scroll);
    _heldFor = nullptr;  // the store scrolls with the view meanwhile
  }
  const double cw = canvas.getDisplayWidth() * canvas.scale;
  const double ch = canvas.getDisplayHeight() * canvas.scale;
  // The "Scrollbar" style keeps its bars beside the image, not over it, so
  // the last columns and rows can be scrolled into view.
  int barRight = 0, barBottom = 0;
  if (scroll && canvas.scrollStyle == ScrollStyle::scrollbar) {
    bool h = cw > width(), v = ch > height();
    v = v || (h && ch > height() - kBarThickness);
    h = h || (v && cw > width() - kBarThickness);
    barRight = v ? kBarThickness : 0;
    barBottom = h ? kBarThickness : 0;
  }
  int gapX = 0, gapY = 0;
  if (scroll) {
    const QSize content(static_cast<int>(cw), static_cast<int>(ch));
    if (_surface->size() != content) _surface->resize(content);
    // An axis that fits beside the bars is centred there, the gap truncated
    // (as the canvas centres it in the view it measures, the bars' room left out).
    if (width() - barRight >= cw) gapX = static_cast<int>((width() - barRight - cw) / 2);
    if (height() - barBottom >= ch) gapY = static_cast<int>((height() - barBottom - ch) / 2);
  }
  static_cast<ScrollArea*>(_scroll)->setViewportMargins(gapX, gapY, 0, 0);
  // Each bar spans the whole overflow of the content beyond the viewport.
  if (scroll) {
    const QWidget* port = _scroll->viewport();
    for (auto [bar, inside, whole] :
         {std::tuple{_scroll->horizontalScrollBar(), port->width(), _surface->width()},
          std::tuple{_scroll->verticalScrollBar(), port->height(), _surface->height()}}) {
      if (bar->pageStep() != inside) bar->setPageStep(inside);
      if (bar->maximum() != std::max(whole - inside, 0)) bar->setRange(0, std::max(whole - inside, 0));
    }
  }
  if (_barRoom != QSize(barRight, barBottom)) {
    _barRoom = QSize(barRight, barBottom);
    placeScrollArea();
    scheduleViewStyle();  // the canvas measures the view less the bars' room
  }
  // An axis scrolls only while its content is larger than the view.
  auto attach = [scroll](ScrollController& c, BarClient* client) {
    if (scroll && client->bar()->maximum() > 0) {
      c.attach(client);
    } else {
      c.detach(client);
    }
  };
  attach(canvas.horizontal, _hBar.get());
  attach(canvas.vertical, _vBar.get());
  placeBars();
  _surface->update();
  updateCursor();
}

// 12 pixels along the bottom and right edges, while their axis scrolls.
// In the "Scrollbar" style they always show, so the pointer can take them
// (drag, click or wheel) before anything has scrolled; in the edge style
// they stay a short while after the image last scrolled, and while one is dragged.
void ImagePaint::showBarsWhileScrolling() {
  if (!_scrolling) return;
  _barsQuiet.start();
  placeBars();
}

void ImagePaint::placeBars() {
  const bool h = _scrolling && _scroll->horizontalScrollBar()->maximum() > 0;
  const bool v = _scrolling && _scroll->verticalScrollBar()->maximum() > 0;
  auto ffi = _ffi.lock();
  const bool permanent = ffi && ffi->canvasModel->scrollStyle == ScrollStyle::scrollbar;
  const bool active = permanent || _barsQuiet.isActive() || _hShown->isSliderDown() || _vShown->isSliderDown();
  constexpr int kThickness = kBarThickness;
  _hShown->setGeometry(0, height() - kThickness, width() - (v ? kThickness : 0), kThickness);
  _vShown->setGeometry(width() - kThickness, 0, kThickness, height() - (h ? kThickness : 0));
  _hShown->setVisible(h && active);
  _vShown->setVisible(v && active);
  _hShown->raise();
  _vShown->raise();
}

void ImagePaint::onImage() {
  auto ffi = _ffi.lock();
  if (!ffi) return;
  // Only the image's own rectangle changes with a frame.
  const QImage& image = ffi->imageModel->image();
  if (!image.isNull()) ++_framesShown;
  const double s = painterScale();
  QRect area = _surface->rect();
  if (!image.isNull() && !_scrolling) {
    const double x = std::trunc(ffi->canvasModel->x / s) * s;
    const double y = std::trunc(ffi->canvasModel->y / s) * s;
    area = QRectF(x, y, image.width() * s, image.height() * s).toAlignedRect();
    // A pixel more around a scaled frame: it is placed at whole pixels.
    if (ImagePainter::filterFor(s * devicePixelRatioF()) != ImagePainter::Filter::none) area.adjust(-1, -1, 1, 1);
    area = area.intersected(_surface->rect());
  }
  if (area != _lastImageRect && !_lastImageRect.isEmpty()) _surface->update(_lastImageRect);
  _lastImageRect = area;
  readOverlay();
  if (_overlay.opaque.isEmpty()) {
    if (!present(area)) _surface->update(area);
    return;
  }
  // The same overlay over the same place: the region of the last frame again.
  if (area != _exposedArea || _overlay.at != _exposedAt || _overlay.generation != _exposedGeneration) {
    _exposedArea = area;
    _exposedAt = _overlay.at;
    _exposedGeneration = _overlay.generation;
    _exposed = QRegion(area).subtracted(_overlay.opaque);
  }
  if (!present(area)) _surface->update(_exposed);
}

ImagePainter ImagePaint::framePainter(const QImage& image) {
  auto ffi = _ffi.lock();
  const double s = painterScale();
  ImagePainter painter{&image, 0, 0, s};
  if (!_scrolling && ffi) {
    painter.x = ffi->canvasModel->x / s;
    painter.y = ffi->canvasModel->y / s;
  }
  // Smaller than it is on the screen's pixels: the frame is scaled once to
  // them, then copied as it is. At one screen pixel per frame pixel it is
  // copied as it is whatever the pixel ratio.
  const double ratio = devicePixelRatioF();
  const double d = s * ratio;
  if (d > 0 && ImagePainter::filterFor(d) != ImagePainter::Filter::none && d < 1 && std::isfinite(painter.x) &&
      std::isfinite(painter.y)) {
    painter = ImagePainter{&scaledFrame(image, d), std::round(std::trunc(painter.x) * d),
                           std::round(std::trunc(painter.y) * d), 1 / ratio};
  }
  return painter;
}

namespace {

// `rects` less `cut`, through `scratch`.
void subtractRect(std::vector<QRect>& rects, const QRect& cut, std::vector<QRect>& scratch) {
  scratch.clear();
  for (const QRect& a : rects) {
    const QRect i = a.intersected(cut);
    if (i.isEmpty()) {
      scratch.push_back(a);
      continue;
    }
    if (a.top() < i.top()) scratch.emplace_back(a.left(), a.top(), a.width(), i.top() - a.top());
    if (i.bottom() < a.bottom()) scratch.emplace_back(QPoint(a.left(), i.bottom() + 1), a.bottomRight());
    if (a.left() < i.left()) scratch.emplace_back(QPoint(a.left(), i.top()), QPoint(i.left() - 1, i.bottom()));
    if (i.right() < a.right()) scratch.emplace_back(QPoint(i.right() + 1, i.top()), QPoint(a.right(), i.bottom()));
  }
  rects.swap(scratch);
}

// The function a widget's class runs for one of QWidget's virtual
// handlers: the address its virtual table holds for it, read as the
// Itanium C++ ABI lays out a pointer to a virtual member (the generic kind,
// and the ARM kind, which keeps the virtual bit in the adjustment).
// Null when the pointer does not read as a virtual one.
struct Handlers : QWidget {
  static constexpr auto paint = &Handlers::paintEvent;
  static constexpr auto event = &Handlers::event;
};
template <class R, class... A>
const void* handlerOf(const QWidget* w, R (QWidget::*handler)(A...)) {
  struct Pointer {
    uintptr_t ptr;
    ptrdiff_t adj;
  };
  static_assert(sizeof(handler) == sizeof(Pointer));
  Pointer p{};
  std::memcpy(&p, &handler, sizeof p);
#if defined(__arm__) || defined(__aarch64__)
  if ((p.adj & 1) == 0) return nullptr;
  const uintptr_t slot = p.ptr;
  const ptrdiff_t adjust = p.adj >> 1;
#else
  if ((p.ptr & 1) == 0) return nullptr;
  const uintptr_t slot = p.ptr - 1;
  const ptrdiff_t adjust = p.adj;
#endif
  const char* table = nullptr;
  std::memcpy(&table, reinterpret_cast<const char*>(w) + adjust, sizeof table);
  const void* function = nullptr;
  std::memcpy(&function, table + slot, sizeof function);
  return function;
}

}  // namespace

// QWidget's own paint and event handlers, when the reading above tells a
// class that replaces them from one that does not (else none: every
// subclass is then taken to paint). Read once per view, from widgets made
// for it.
ImagePaint::PlainHandlers ImagePaint::readPlainHandlers() {
  struct Painting : QWidget {
    void paintEvent(QPaintEvent*) override {}
    bool event(QEvent* e) override { return QWidget::event(e); }
  };
  QWidget a, b;
  Painting painting;
  const PlainHandlers h{handlerOf(&a, Handlers::paint), handlerOf(&a, Handlers::event)};
  const bool reads = h.paint && h.event && handlerOf(&b, Handlers::paint) == h.paint &&
                     handlerOf(&painting, Handlers::paint) != h.paint && handlerOf(&painting, Handlers::event) != h.event;
  return reads ? h : PlainHandlers{};
}

namespace {

// A widget paints nothing of its own when it runs QWidget's paint and
// event handlers as they are (whatever its class or meta-object: a plain
// container, a layer that only takes clicks), fills no background and has
// no effect; only its children may then cover what is under it. Any other
// widget is taken to paint all of its rectangle. (A paint made by another
// object's event filter is not seen; nothing here paints that way.)
bool paintsNothingItself(const QWidget* w, const ImagePaint::PlainHandlers& plain) {
  if (w->autoFillBackground() || w->testAttribute(Qt::WA_StyledBackground) || w->graphicsEffect()) return false;
  if (typeid(*w) == typeid(QWidget)) return true;
  return plain.paint && handlerOf(w, Handlers::paint) == plain.paint && handlerOf(w, Handlers::event) == plain.event;
}

// One rectangle of a frame presented directly, in the store's pixels: the
// frame's pixels where it lies, black around it; `shares` bands of rows.
struct PresentRows {
  QRect r;
  QRect placed;  // the frame
  const QImage* from;
  uchar* dst;
  size_t toLine;
  int shares;
  void copy(int share) const {
    const int top = r.top() + r.height() * share / shares, bottom = r.top() + r.height() * (share + 1) / shares;
    const QRect part = r & placed;
    const auto fromLine = static_cast<size_t>(from->bytesPerLine());
    const uchar* src = from->constBits();
    for (int y = top; y < bottom; ++y) {
      auto* line = reinterpret_cast<uint32_t*>(dst + static_cast<size_t>(y) * toLine);
      if (part.isEmpty() || y < part.top() || y > part.bottom()) {
        std::fill(line + r.left(), line + r.right() + 1, 0xff000000u);
        continue;
      }
      std::fill(line + r.left(), line + part.left(), 0xff000000u);
      std::memcpy(line + part.left(),
                  src + static_cast<size_t>(y - placed.y()) * fromLine + static_cast<size_t>(part.left() - placed.x()) * 4,
                  static_cast<size_t>(part.width()) * 4);
      std::fill(line + part.right() + 1, line + r.right() + 1, 0xff000000u);
    }
  }
};

// Premultiplied source-over, rounded as the raster painter rounds it.
inline uint32_t blendOver(uint32_t s, uint32_t d) {
  const uint32_t a = 255 - (s >> 24);
  uint32_t rb = (d & 0xff00ff) * a;
  rb = ((rb + ((rb >> 8) & 0xff00ff) + 0x800080) >> 8) & 0xff00ff;
  uint32_t ag = ((d >> 8) & 0xff00ff) * a;
  ag = (ag + ((ag >> 8) & 0xff00ff) + 0x800080) & 0xff00ff00;
  return s + (rb | ag);
}

}  // namespace

// A frame copied straight into the window's backing store and flushed: no
// repaint of the window's widgets, whose region bookkeeping, painter and
// paint event cost about twenty allocations a frame. It applies while the
// frame is shown at one device pixel per image pixel, at a whole device
// pixel ratio, on a raster store of 32-bit pixels (RGB32, or premultiplied
// ARGB32 as the X platform gives, where an opaque frame's pixels go in as
// they are); what lies over the image is respected: the overlay's opaque
// pixels are left be and its translucent ones blended as the painter does,
// and any other widget over the image (the peer's cursor, a dialog, the
// bars) has its pixels repainted by the widgets' own repaint. False when it
// does not apply; the caller then repaints as usual.
bool ImagePaint::present(const QRect& area) {
  auto ffi = _ffi.lock();
  if (!ffi || _scrolling || textureMode() || area.isEmpty() || !_surface->isVisible() || !_surface->updatesEnabled())
    return false;
  QWidget* top = window();
  QWindow* handle = top->windowHandle();
  QBackingStore* store = top->backingStore();
  if (!handle || !store || !handle->isExposed()) return false;
  // Whole device pixels per pixel of the window: every widget then lies on whole device pixels.
  const double ratio = top->devicePixelRatio();
  const int k = static_cast<int>(ratio);
  if (k < 1 || k != ratio) return false;
  const QImage& image = ffi->imageModel->image();
  if (image.isNull() || image.format() != QImage::Format_RGB32) return false;
  const ImagePainter painter = framePainter(image);
  if (std::abs(painter.scale * k - 1) > 1e-9 || !std::isfinite(painter.x) || !std::isfinite(painter.y) ||
      painter.image->format() != QImage::Format_RGB32)
    return false;
  const QImage& from = *painter.image;
  // Where the frame's first pixel lies from the surface's, in device pixels.
  const QPoint frameAt(static_cast<int>(std::trunc(painter.x)), static_cast<int>(std::trunc(painter.y)));
  if (!_overlay.pixels.isNull() && (_overlay.pixels.devicePixelRatio() != k ||
                                    _overlay.pixels.format() != QImage::Format_ARGB32_Premultiplied))
    return false;

  // What of the area shows: inside every parent, less the overlay's opaque
  // pixels and whatever other widget lies over it.
  const QPoint origin = _surface->mapTo(top, QPoint());
  QRect bounds = area;
  for (const QWidget* w = _surface; w != top; w = w->parentWidget()) {
    if (w->graphicsEffect()) return false;
    bounds &= QRect(w->parentWidget()->mapTo(top, QPoint()) - origin, w->parentWidget()->size());
  }
  if (top->graphicsEffect() || bounds.isEmpty()) return false;
  _presentRects.clear();
  if (_overlay.opaque.isEmpty()) {
    _presentRects.push_back(bounds);
  } else {
    for (const QRect& r : _exposed)
      if (const QRect in = r & bounds; !in.isEmpty()) _presentRects.push_back(in);
  }
  QRect repaintByWidgets;  // the pixels the widgets' repaint takes
  auto cover = [&](auto& self, QWidget* w) -> void {
    if (w->isWindow() || !w->isVisible() || w == _overlay.widget) return;
    QRect r(w->mapTo(top, QPoint()) - origin, w->size());
    if (auto* cursor = qobject_cast<CursorPaint*>(w)) r = cursor->drawn() ? cursor->cursorRect().translated(r.topLeft()) : QRect();
    if (!r.intersects(bounds)) return;
    if (paintsNothingItself(w, _plainHandlers)) {
      for (QObject* o : w->children())
        if (o->isWidgetType()) self(self, static_cast<QWidget*>(o));
      return;
    }
    subtractRect(_presentRects, r, _presentScratch);
    repaintByWidgets |= r & bounds;
  };
  for (QObject* o : _surface->children())
    if (o->isWidgetType()) cover(cover, static_cast<QWidget*>(o));
  for (const QWidget* child = _surface; child != top; child = child->parentWidget()) {
    bool above = false;
    for (QObject* o : child->parentWidget()->children()) {
      if (o == child) above = true;
      else if (above && o->isWidgetType()) cover(cover, static_cast<QWidget*>(o));
    }
  }
  if (_presentRects.empty()) return false;

  // The rectangles in the window's pixels. The store is painted and flushed
  // over the rectangle around them, one rectangle being the least work for
  // the platform's own region bookkeeping, or over exactly them where the
  // window has alpha: such a store clears what it is to paint.
  QRect dirty;
  for (QRect& r : _presentRects) {
    r.translate(origin);
    dirty |= r;
  }
  // Whether the window has alpha, read once per window (its format is made anew with every read).
  if (handle != _formatRead) {
    _formatRead = handle;
    _windowAlpha = handle->format().hasAlpha();
  }
  const bool exact = _windowAlpha;
  if (exact ? _presentRects != _presentRegionRects : _presentRegionRects.size() != 1 || _presentRegionRects[0] != dirty) {
    _presentRegionRects.assign(1, dirty);
    if (exact) _presentRegionRects = _presentRects;
    _presentRegion = QRegion();
    for (const QRect& r : _presentRegionRects) _presentRegion += r;
  }
  // The X platform's store keeps the union of every region painted into it
  // since it last scrolled (what a scroll first puts to the server), the
  // rectangles of the window's earlier sizes included, and merges each
  // paint's region into it: once that union is more than one rectangle,
  // every merge allocates. Painting nothing over the window and the whole
  // desktop (where its earlier sizes lie, unless it was once larger than the
  // desktop), once per window, size and change of scrolling, makes it one
  // rectangle holding every later paint. A store without alpha keeps its
  // pixels through such a paint; but the store then takes all of them from
  // its own image, where what it scrolled on the server alone is stale, so
  // the widgets repaint the whole window once after it.
  if (!exact && (handle != _heldFor || store->size() != _heldSize) && QGuiApplication::platformName() == u"xcb") {
    _heldFor = handle;
    _heldSize = store->size();
    QRect held(QPoint(), _heldSize);
    if (const QScreen* screen = handle->screen()) held |= QRect(QPoint(), screen->virtualSize());
    store->beginPaint(held);
    store->endPaint();
    top->update();
  }
  store->beginPaint(_presentRegion);
  QPaintDevice* device = store->paintDevice();
  auto* to = device && device->devType() == QInternal::Image ? static_cast<QImage*>(device) : nullptr;
  const QRect dirtyPixels(dirty.topLeft() * k, dirty.size() * k);
  if (!to || (to->format() != QImage::Format_RGB32 && to->format() != QImage::Format_ARGB32_Premultiplied) ||
      to->devicePixelRatio() != k || !to->rect().contains(dirtyPixels)) {
    store->endPaint();
    return false;
  }
  // The frame and the overlay's pixels where they lie in the store's pixels.
  auto pixelsOf = [k](const QRect& r) { return QRect(r.topLeft() * k, r.size() * k); };
  const QRect placed = from.rect().translated(origin * k + frameAt);
  const QPoint overAt = (_overlay.pixelsAt + origin) * k;
  const QRect over = _overlay.pixels.rect().translated(overAt);
  const auto toLine = static_cast<size_t>(to->bytesPerLine());
  uchar* dst = to->bits();
  FrameWorkers* workers = ffi->imageModel->workers();
  for (const QRect& window : _presentRects) {
    // The frame where it lies, black around it (the edge pixels of a frame
    // placed at whole pixels); a large rectangle's rows in shares with the
    // frame's workers.
    PresentRows rows{pixelsOf(window), placed, &from, dst, toLine, 1};
    constexpr int64_t kSharedFrom = 250'000;  // pixels
    if (workers && workers->size() > 0 && static_cast<int64_t>(rows.r.width()) * rows.r.height() >= kSharedFrom)
      rows.shares = workers->shares();
    if (rows.shares == 1) {
      rows.copy(0);
    } else {
      workers->run(rows.shares, [](void* c, int share) { static_cast<const PresentRows*>(c)->copy(share); }, &rows);
    }
    // The overlay's translucent pixels over it.
    const QRect surfaceRect = window.translated(-origin);
    if (_overlay.pixels.isNull() || !_overlay.translucentBounds.intersects(surfaceRect)) continue;
    for (const QRect& t : _overlay.translucent) {
      const QRect b = pixelsOf(t & surfaceRect).translated(origin * k) & over;
      if (b.isEmpty()) continue;
      for (int y = b.top(); y <= b.bottom(); ++y) {
        auto* line = reinterpret_cast<uint32_t*>(dst + static_cast<size_t>(y) * toLine);
        const auto* pixels = reinterpret_cast<const uint32_t*>(_overlay.pixels.constScanLine(y - overAt.y())) - overAt.x();
        for (int x = b.left(); x <= b.right(); ++x) line[x] = blendOver(pixels[x], line[x]);
      }
    }
  }
  store->endPaint();
  store->flush(_presentRegion, handle, QPoint());
  if (_heldFor == handle) _serverRead.start();
  if (!repaintByWidgets.isEmpty()) _surface->update(repaintByWidgets);
  ++_framesPresented;
  Q_EMIT framePresented();
  return true;
}

// The overlay as the widget over the image shows it now, in surface pixels
// (made again only when it changed or moved).
void ImagePaint::readOverlay() {
  OverlayAbove o = _overlayAbove ? _overlayAbove() : OverlayAbove{};
  const QPoint at = _surface->mapFrom(this, o.offset);
  if (o.generation == _overlay.generation && at == _overlay.at) return;
  PlacedOverlay placed;
  placed.generation = o.generation;
  placed.at = at;
  placed.opaque = o.opaque.translated(at);
  const QRegion translucent = o.translucent.translated(at);
  placed.translucent.assign(translucent.begin(), translucent.end());
  placed.translucentBounds = translucent.boundingRect();
  placed.pixels = std::move(o.pixels);
  placed.pixelsAt = o.pixelsAt + at;
  // The widget is left to the overlay only while the overlay holds what it shows.
  placed.widget = placed.opaque.isEmpty() && placed.translucent.empty() ? nullptr : o.widget;
  _overlay = std::move(placed);
}

void ImagePaint::overlayChanged(const QRegion& viewPixels) {
  readOverlay();
  _surface->update(viewPixels.translated(_surface->mapFrom(this, QPoint())));
}

// The overlay's translucent pixels over what the surface painted.
void ImagePaint::paintOverlay(QPainter& p, const QRect& exposed) const {
  if (_overlay.pixels.isNull() || !_overlay.translucentBounds.intersects(exposed)) return;
  const double dpr = _overlay.pixels.devicePixelRatio();
  for (const QRect& r : _overlay.translucent) {
    const QRect part = r.intersected(exposed);
    if (part.isEmpty()) continue;
    const QRect source = part.translated(-_overlay.pixelsAt);
    p.drawImage(QRectF(part), _overlay.pixels,
                QRectF(source.x() * dpr, source.y() * dpr, source.width() * dpr, source.height() * dpr));
  }
}

const QImage& ImagePaint::scaledFrame(const QImage& image, double scale) {
  const QSize size(std::max(1, static_cast<int>(std::lround(image.width() * scale))),
                   std::max(1, static_cast<int>(std::lround(image.height() * scale))));
  if (image.cacheKey() == _scaledKey && scale == _scaledScale && _scaled.size() == size) return _scaled;
  if (_scaled.size() != size || _scaled.format() != image.format()) _scaled = QImage(size, image.format());
  auto ffi = _ffi.lock();
  _scaler.scale(image, _scaled, ffi ? ffi->imageModel->workers() : nullptr);
  _scaledKey = image.cacheKey();
  _scaledScale = scale;
  return _scaled;
}

// The whole view, less the room the bars of the "Scrollbar" style keep.
QSize ImagePaint::imageArea() const { return size() - _barRoom; }

void ImagePaint::placeScrollArea() { _scroll->setGeometry(QRect(QPoint(), imageArea())); }

void ImagePaint::resizeEvent(QResizeEvent* e) {
  QWidget::resizeEvent(e);
  placeScrollArea();
  placeBars();
  scheduleViewStyle();
}

bool ImagePaint::event(QEvent* e) {
  if (e->type() == QEvent::ScreenChangeInternal) scheduleViewStyle();
  return QWidget::event(e);
}

// After the current frame, once for any number of changes within it.
void ImagePaint::scheduleViewStyle() {
  const QSize now = imageArea();
  const double ratio = devicePixelRatioF();
  if (_lastSize == now && _lastRatio == ratio) return;
  _lastSize = now;
  _lastRatio = ratio;
  if (_viewStylePending) return;
  _viewStylePending = true;
  QPointer<ImagePaint> self = this;
  QTimer::singleShot(0, this, [self] {
    if (!self) return;
    self->_viewStylePending = false;
    if (auto ffi = self->_ffi.lock(); ffi && self->_lastSize) {
      ffi->canvasModel->updateViewStyle(true);
      ffi->inputModel->updateImageWidgetSize(QSizeF(*self->_lastSize));  // relative mouse mode centres on it
    }
  });
}

void ImagePaint::setCursorOverImage(bool v) {
  _cursorOverImage = v;
  updateCursor();
}
void ImagePaint::setKeyboardEnabled(bool v) {
  _keyboardEnabled = v;
  updateCursor();
}
void ImagePaint::setRemoteCursorMoved(bool v) {
  _remoteCursorMoved = v;
  updateCursor();
}
void ImagePaint::setZoomCursor(bool v) {
  _zoomCursor = v;
  updateCursor();
}

double ImagePaint::desktopCursorScale() const {
  auto ffi = _ffi.lock();
  if (!ffi) return 1;
  const CanvasModel& canvas = *ffi->canvasModel;
  const auto& pi = ffi->ffiModel->pi;
  const QString style = canvas.viewStyle.style;
  const double r = devicePixelRatioF();
  if (!_zoomCursor && pi.platform == "Mac OS" && (style == "adaptive" || style == "custom")) return 1;
  const bool allDisplays = pi.currentDisplay == -1;
  if (pi.platform == "Linux" && allDisplays) {
    return _zoomCursor && style != "original" ? canvas.scale / _cursorDisplayScale : 1 / _cursorDisplayScale / r;
  }
  auto forDisplay = [&](double v) {
    const auto displays = pi.getCurDisplays();
    if (allDisplays || displays.empty()) return v;
    const double s = std::max(displays.front().scale, 1.0);
    if (pi.platform == "Mac OS") return v * s;
    if (pi.platform == "Linux") return v / s;
    return v;
  };
  return _zoomCursor && style != "original" ? forDisplay(canvas.scale) : forDisplay(1) / r;
}

void ImagePaint::updateCursor() {
  auto ffi = _ffi.lock();
  CursorChoice next = CursorChoice::defer;
  // A camera shows no cursor of its own: the pointer keeps the one of the view below.
  if (ffi && ffi->connType == ConnType::viewCamera) {
    _cursorChoice = next;
    _shownCursor = MouseCursor{};
    _surface->setProperty("qexaCustomCursorKey", QString());
    _surface->unsetCursor();
    return;
  }
  if (ffi && _cursorOverImage) {
    if (ffi->canvasModel->cursorEmbedded() || ffi->inputModel->relativeMouseMode.get()) {
      next = CursorChoice::none;
    } else if (_keyboardEnabled) {
      next = _remoteCursorMoved ? CursorChoice::none : CursorChoice::custom;
    } else {
      next = CursorChoice::forbidden;
    }
  }
  _cursorChoice = next;
  switch (next) {
    case CursorChoice::defer:
      showCursor(MouseCursor{});
      break;
    case CursorChoice::none:
      showCursor(MouseCursor{MouseCursor::Kind::none, {}});
      break;
    case CursorChoice::custom:
    case CursorChoice::forbidden: {
      auto& predefined = predefinedCursors(ffi->engine());
      auto& fallback = next == CursorChoice::custom ? predefined.preDefaultCursor : predefined.preForbiddenCursor;
      CursorData* current = next == CursorChoice::custom ? ffi->cursorModel->currentDataForCursor() : nullptr;
      CursorData* data = current ? current : (fallback.cache ? &*fallback.cache : nullptr);
      showCursor(buildCursorOfCache(*ffi->cursorModel, data, desktopCursorScale()));
      break;
    }
  }
}

// A registered cursor is shown by the host on the surface that asks for
// its key; the others are the surface's own.
void ImagePaint::showCursor(const MouseCursor& cursor) {
  if (cursor == _shownCursor && cursor.kind == MouseCursor::Kind::custom) return;  // shown already
  _shownCursor = cursor;
  _surface->setProperty("qexaCustomCursorKey", cursor.kind == MouseCursor::Kind::custom ? cursor.key : QString());
  switch (cursor.kind) {
    case MouseCursor::Kind::defer:
      _surface->setCursor(Qt::ArrowCursor);
      break;
    case MouseCursor::Kind::none:
      _surface->setCursor(Qt::BlankCursor);
      break;
    case MouseCursor::Kind::custom:
      if (auto ffi = _ffi.lock()) CursorManager(ffi->engine()).setSystemCursor(cursor.key);
      break;
  }
}

CursorPaint::CursorPaint(std::shared_ptr<FFI> ffi, QWidget* parent) : QWidget(parent), _ffi(ffi) {
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setAttribute(Qt::WA_NoSystemBackground);
  connect(ffi->cursorModel.get(), &CursorModel::changed, this, &CursorPaint::onCursorChanged);
  connect(ffi->canvasModel.get(), &CanvasModel::changed, this, &CursorPaint::onCanvasChanged);
}

// The whole view only when the canvas really moved; a notice that left it
// in place repaints as a cursor move does.
void CursorPaint::onCanvasChanged() {
  auto ffi = _ffi.lock();
  if (!ffi) return;
  const CanvasModel& c = *ffi->canvasModel;
  const std::array<double, 5> place{c.x, c.y, c.scale, c.scrollX, c.scrollY};
  const QString style = c.viewStyle.style;
  if (place == _canvasPlace && style == _canvasStyle) {
    onCursorChanged();
    return;
  }
  _canvasPlace = place;
  _canvasStyle = style;
  update();
}

QRect CursorPaint::cursorRect() const {
  const QImage* image = nullptr;
  const auto p = painter(image);
  if (!p || !image || image->isNull()) return {};
  return p->placedRect();
}

// A move repaints where the cursor was and where it is, nothing else.
void CursorPaint::onCursorChanged() { repaintCursor(); }

void CursorPaint::repaintCursor() {
  const QRect now = _drawn ? cursorRect() : QRect();
  if (_paintedRect.isValid() && !_paintedRect.isEmpty()) update(_paintedRect);
  if (now.isValid() && !now.isEmpty()) update(now);
  _paintedRect = now;
}

void CursorPaint::setZoomCursor(bool v) {
  if (v == _zoomCursor) return;
  _zoomCursor = v;
  repaintCursor();
}

void CursorPaint::setDrawn(bool v) {
  if (v == _drawn) return;
  _drawn = v;
  repaintCursor();
}

std::optional<ImagePainter> CursorPaint::painter(const QImage*& image) const {
  auto ffi = _ffi.lock();
  if (!ffi) return std::nullopt;
  CursorModel& cursor = *ffi->cursorModel;
  const CanvasModel& canvas = *ffi->canvasModel;
  image = &cursor.image();
  double hotx = cursor.hotx, hoty = cursor.hoty;
  if (image->isNull()) {
    image = &predefinedCursors(ffi->engine()).preDefaultCursor.image;
    hotx = image->width() / 2.0;
    hoty = image->height() / 2.0;
  }
  double cx = canvas.x, cy = canvas.y;
  if (canvas.viewStyle.style == "original" && canvas.scrollStyle == ScrollStyle::scrollbar) {
    const auto& rect = ffi->ffiModel->rect;
    if (!rect) {
      ffi->log("unreachable! The displays rect is null.");
      return std::nullopt;
    }
    if (cx < 0) cx = -(rect->width() * canvas.scale) * canvas.scrollX;
    if (cy < 0) cy = -(rect->height() * canvas.scale) * canvas.scrollY;
  }
  const double s = canvas.scale;
  const double rx = cursor.x - cursor.displayOriginX() - hotx;
  const double ry = cursor.y - cursor.displayOriginY() - hoty;
  if (_zoomCursor || canvas.viewStyle.style == "original") return ImagePainter{image, rx + cx / s, ry + cy / s, s};
  return ImagePainter{image, rx * s + cx, ry * s + cy, 1};
}

void CursorPaint::paintEvent(QPaintEvent* e) {
  const QImage* image = nullptr;
  const auto p = _drawn ? painter(image) : std::nullopt;
  _paintedRect = p && image && !image->isNull() ? p->placedRect() : QRect();
  // The view over the image repaints with every frame: only the cursor's own pixels draw.
  if (!p || !e->region().intersects(_paintedRect)) return;
  QPainter qp(this);
  p->paint(qp, e->rect());
}

}  // namespace ui

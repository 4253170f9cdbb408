/*
 * Works out where and how large the remote display's image is drawn in the session window, and
 * moves it by panning, by following the pointer or by scrolling at the edges. A view style read
 * from the core goes through applyViewStyle, which measures the view, sets the scale, centres the
 * image and tells the listeners. Scrolling goes through the two scroll controllers, and scrollX
 * and scrollY are then read back from them as fractions. Edge scrolling first tries to push the
 * pointer back by bumpMouse and otherwise hands a velocity to a ticking fallback. Replies from the
 * core arrive later, so each callback locks the weak session pointer before it touches the model.
 */
#include "models/canvas_model.h"

#include <cmath>
#include <functional>
#include <limits>

#include <QWidget>

#include "base/desktop_multi_window.h"
#include "base/engine.h"
#include "base/native_model.h"
#include "base/option_helpers.h"
#include "base/shared_state.h"
#include "base/window_state.h"
#include "generated_bridge/kelvoran_impl.h"
#include "models/edge_scroll_fallback.h"
#include "models/input_model.h"
#include "models/model.h"

namespace ui {

// Only the adaptive style scales here; the device pixel ratio and the custom percentage are
// applied in applyViewStyle. The smaller ratio makes the whole display fit: 1920x1080 in a 960x600
// view gives min(0.5, 0.556) = 0.5. A zero size gives 1, which avoids a division by zero.
double ViewStyle::scale() const {
  if (style != "adaptive") return 1;
  if (width == 0 || height == 0 || displayWidth == 0 || displayHeight == 0) return 1;
  return std::min(width / displayWidth, height / displayHeight);
}

// Sizes are compared in whole hundredths, so 800.001 and 800.004 both become 80000 and layout
// noise does not count as a new size.
int64_t ViewStyle::double2Int(double v) { return static_cast<int64_t>(std::round(v * 100)); }

bool ViewStyle::operator==(const ViewStyle& o) const {
  return style == o.style && displayWidth == o.displayWidth && displayHeight == o.displayHeight &&
         double2Int(width) == double2Int(o.width) && double2Int(height) == double2Int(o.height);
}

// Uses the same rounded sizes as the equality operator; hashing the raw doubles would give equal
// styles different hashes.
size_t ViewStyle::hash() const {
  size_t h = qHash(style);
  for (int64_t part : {double2Int(width), double2Int(height), int64_t{displayWidth}, int64_t{displayHeight}})
    h = h * 31 + std::hash<int64_t>{}(part);
  return h;
}

QString scrollStyleName(ScrollStyle s) {
  switch (s) {
    case ScrollStyle::scrollbar:
      return "scrollbar";
    case ScrollStyle::scrolledge:
      return "scrolledge";
    case ScrollStyle::scrollauto:
      break;
  }
  return "scrollauto";
}

// The inverse of scrollStyleName. It throws on any other text, so a caller that passes stored text
// has to catch, as updateScrollStyle does.
ScrollStyle scrollStyleFromString(const QString& text) {
  if (text == "scrollbar") return ScrollStyle::scrollbar;
  if (text == "scrollauto") return ScrollStyle::scrollauto;
  if (text == "scrolledge") return ScrollStyle::scrolledge;
  throw std::invalid_argument("Unknown ScrollStyle string value: '" + text.toStdString() + "'");
}

namespace {

double finiteOr0(double v) { return std::isfinite(v) ? v : 0; }

// Moved 0.5 further from zero, then rounded with ties away from zero: a
// non-zero component always moves the pointer by at least one pixel.
int bumpComponent(double scroll) {
  if (scroll == 0) return 0;
  const double pushed = -scroll + (scroll > 0 ? -0.5 : 0.5);
  return static_cast<int>(std::round(pushed));
}

}  // namespace

CanvasModel::CanvasModel(std::weak_ptr<FFI> parent, QUuid sid) : sessionId(sid), _parent(std::move(parent)) {}

CanvasModel::~CanvasModel() = default;

void CanvasModel::log(const QString& line) const {
  if (auto ffi = session()) ffi->log(line);
}

// An injected source of metrics wins over the real window. With neither, the default metrics are
// returned, so callers must cope with an empty view.
ViewMetrics CanvasModel::metrics() const {
  if (_metrics) return _metrics();
  auto ffi = session();
  QWidget* w = ffi ? ffi->engine().window() : nullptr;
  if (!w) return {};
  return ViewMetrics{QSizeF(w->size()), w->devicePixelRatioF()};
}

double CanvasModel::windowBorderWidth() const {
  auto ffi = session();
  if (ffi && ffi->engine().hasUi()) return ffi->engine().ui().state().windowBorderWidth.get();
  return kWindowBorderWidth;
}

double CanvasModel::tabBarHeight() const {
  auto ffi = session();
  if (ffi && ffi->engine().hasUi()) return ffi->engine().ui().state().tabBarHeight();
  return 28;
}

// The view is the window less its edges, cut off at zero so that a very small window never yields
// a negative size.
QSizeF CanvasModel::getSize() const {
  const QSizeF window = metrics().windowSize;
  return QSizeF(std::max(0.0, window.width() - leftToEdge() - rightToEdge()),
                std::max(0.0, window.height() - topToEdge() - bottomToEdge()));
}

// Until the session's display rectangle is known, a default width stands in, so the scale and the
// centring still have a non-zero size to work with.
int CanvasModel::getDisplayWidth() const {
  auto ffi = session();
  if (!ffi || !ffi->ffiModel->rect) return 1080;
  return static_cast<int>(ffi->ffiModel->rect->width());
}

int CanvasModel::getDisplayHeight() const {
  auto ffi = session();
  if (!ffi || !ffi->ffiModel->rect) return 720;
  return static_cast<int>(ffi->ffiModel->rect->height());
}

// The current display's index is checked against the list first, since it can be negative or past
// the end; either case answers false.
bool CanvasModel::cursorEmbedded() const {
  auto ffi = session();
  if (!ffi) return false;
  const auto& pi = ffi->ffiModel->pi;
  if (pi.currentDisplay < 0 || pi.currentDisplay >= static_cast<int>(pi.displays.size())) return false;
  return pi.displays[pi.currentDisplay].cursorEmbedded;
}

// Offsets turn negative when the scaled image is larger than the view: 1920 wide at scale 1 in a
// 1280 view gives x = -320. applyViewStyle relies on that sign.
void CanvasModel::centre(double viewWidth, double viewHeight) {
  x = (viewWidth - getDisplayWidth() * scale) / 2;
  y = (viewHeight - getDisplayHeight() * scale) / 2;
}

// The core's answers arrive through callbacks: nothing waits on a call,
// so a window that goes meanwhile leaves nothing behind.
void CanvasModel::updateViewStyle(bool refreshMousePos, std::function<void()> done) {
  auto ffi = session();
  if (!ffi) return;
  std::weak_ptr<FFI> weak = _parent;
  auto& bind = ffi->engine().platformFFI().ffiBind();
  bind.sessionGetViewStyle(sessionId).then([weak, refreshMousePos, done](const auto& reply) {
    auto ffi = weak.lock();
    if (!ffi) return;
    // No stored style: the default one still sizes and centres the canvas,
    // else the view keeps no size and pointers cannot follow the image.
    const QString style = !reply.hasError() && reply.value() ? QString::fromStdString(*reply.value())
                                                              : ViewStyle::defaultViewStyle().style;
    ffi->canvasModel->applyViewStyle(style, refreshMousePos, done);
  });
}

void CanvasModel::applyViewStyle(const QString& style, bool refreshMousePos, std::function<void()> done) {
  // The size must be refreshed before the candidate is built from it, or a resized window would
  // compare equal to the old style and be skipped.
  updateSize();
  const ViewStyle candidate{style, size.width(), size.height(), getDisplayWidth(), getDisplayHeight()};
  const double dpr = metrics().devicePixelRatio;
  // The custom style never takes this shortcut: its percentage is stored apart from ViewStyle, so
  // it may have changed while everything compared here is equal.
  if (candidate == viewStyle && devicePixelRatio == dpr && candidate.style != "custom") {
    if (done) done();
    return;
  }
  if (candidate.style != viewStyle.style) setScrollPercent(0, 0);
  viewStyle = candidate;
  scale = candidate.scale();
  // The common end of both paths: called at once for most styles, but only after the percentage
  // arrives for the custom one.
  auto finish = [this, candidate, dpr, done, refreshMousePos](double customScale) {
    if (candidate.style == "custom") scale = customScale;
    devicePixelRatio = dpr;
    // Scales are in logical pixels, so dividing by the ratio maps image pixels to physical ones.
    // At a ratio of 2 the original style gets 0.5, and a custom 150 percent gets 1.5 / 2 = 0.75.
    if (candidate.style == "original") {
      scale = 1 / devicePixelRatio;
    } else if (candidate.style == "custom" && scale != 0) {
      scale = scale / devicePixelRatio;
    }
    centre(size.width(), size.height());
    // After centring, a negative offset on either axis means that the image is larger than the
    // view there.
    imageExceedsView.set(x < 0 || y < 0);
    notifyListeners();
    // The peer's cursor follows the new mapping, from where the pointer last
    // was over the image; before a move since entering there is no such place.
    if (auto ffi = session();
        ffi && refreshMousePos && ffi->inputModel->pointerInsideImage && ffi->inputModel->movedSinceEnter)
      ffi->inputModel->refreshMousePos();
    tryUpdateScrollStyle(0, candidate.style);
    if (done) done();
  };
  if (candidate.style != "custom") {
    finish(scale);
    return;
  }
  auto ffi = session();
  if (!ffi) return;
  std::weak_ptr<FFI> weak = _parent;
  ffi->engine().platformFFI().ffiBind().sessionGetUiOption(sessionId, "custom_scale_percent").then(
      [weak, finish](const auto& reply) {
        auto ffi = weak.lock();
        if (!ffi) return;
        if (reply.hasError()) {
          ffi->log(QString("Error in getSessionCustomScale: %1").arg(QString::fromStdString(bridge::errorText(reply.error()))));
          finish(1);
          return;
        }
        const auto& stored = reply.value();
        finish(common::parseCustomScalePercent(stored ? std::optional(QString::fromStdString(*stored)) : std::nullopt) /
               100.0);
      });
}

void CanvasModel::resetOffset() {
  centre(size.width(), size.height());
  notifyListeners();
}

void CanvasModel::panX(double dx) {
  x += dx;
  notifyListeners();
}

void CanvasModel::panY(double dy) {
  y += dy;
  notifyListeners();
}

// A missing stored value means scrollauto, while a failed reply or an unknown text leaves the
// current style as it is. While the session lives, done runs in each of these cases.
void CanvasModel::updateScrollStyle(std::function<void()> done) {
  auto ffi = session();
  if (!ffi) return;
  std::weak_ptr<FFI> weak = _parent;
  ffi->engine().platformFFI().ffiBind().sessionGetScrollStyle(sessionId).then([weak, done](const auto& reply) {
    auto ffi = weak.lock();
    if (!ffi) return;
    if (reply.hasError()) {
      if (done) done();
      return;
    }
    CanvasModel& c = *ffi->canvasModel;
    ScrollStyle next = ScrollStyle::scrollauto;
    if (const auto& text = reply.value()) {
      try {
        next = scrollStyleFromString(QString::fromStdString(*text));
      } catch (const std::invalid_argument& e) {
        c.log(e.what());
        if (done) done();
        return;
      }
    }
    c.scrollStyle = next;
    if (c.scrollStyle != ScrollStyle::scrollauto) c.updateScrollPercent();
    c.notifyListeners();
    if (done) done();
  });
}

void CanvasModel::tryUpdateScrollStyle(int durationMs, std::optional<QString> style) {
  if (scrollStyle == ScrollStyle::scrollauto) return;
  auto ffi = session();
  if (!ffi) return;
  std::weak_ptr<FFI> weak = _parent;
  // Without a style the core is asked and the method calls itself with the answer. A null answer
  // is passed as an empty string, not as nullopt, so it ends at the check below instead of asking
  // again.
  if (!style) {
    ffi->engine().platformFFI().ffiBind().sessionGetViewStyle(sessionId).then([weak, durationMs](const auto& reply) {
      auto ffi = weak.lock();
      if (!ffi || reply.hasError()) return;
      ffi->canvasModel->tryUpdateScrollStyle(durationMs, reply.value() ? QString::fromStdString(*reply.value()) : QString());
    });
    return;
  }
  if (*style != "original" && *style != "custom") return;
  setScrollPercent(0, 0);
  // After the delay and one more turn of the event loop, so the scroll views have laid out.
  auto& scheduler = ffi->engine().scheduler();
  scheduler.after(durationMs, [weak, &scheduler] {
    scheduler.after(0, [weak] {
      if (auto f = weak.lock()) f->canvasModel->updateScrollPercent();
    });
  });
}

// The fraction is the content before the visible part over the whole content. At position 300 of 0
// to 1000 with a viewport of 500 it is 300 / (300 + 500 + 700) = 0.2; at the far end it is 0.667,
// not 1.
void CanvasModel::updateScrollPercent() {
  auto fraction = [](const ScrollController& c) {
    if (!c.hasClients()) return 0.0;
    const auto* s = c.client();
    const double before = std::max(s->position() - s->minExtent(), 0.0);
    const double after = std::max(s->maxExtent() - s->position(), 0.0);
    const double inside = s->viewportExtent();
    return before / (before + inside + after);
  };
  setScrollPercent(fraction(horizontal), fraction(vertical));
}

// Extents that are all zero make the fraction 0 / 0, which is not a number; it is stored as 0.
// Listeners are not told here, so a caller that needs a repaint must notify them.
void CanvasModel::setScrollPercent(double sx, double sy) {
  scrollX = finiteOr0(sx);
  scrollY = finiteOr0(sy);
}

CanvasModel::ScrollInfo CanvasModel::getScrollInfo() const {
  auto pos = [](const ScrollController& c) { return c.hasClients() ? c.client()->position() : 0.0; };
  auto max = [](const ScrollController& c) { return c.hasClients() ? c.client()->maxExtent() : 0.0; };
  return ScrollInfo{QPointF(pos(horizontal), pos(vertical)), QPointF(max(horizontal), max(vertical))};
}

void CanvasModel::pushScrollPositionToUI(double sx, double sy) {
  if (horizontal.hasClients()) horizontal.client()->jumpTo(sx);
  if (vertical.hasClients()) vertical.client()->jumpTo(sy);
}

// Moves the image so that the pointer's relative place in the view is also its relative place on
// the image. With a 1000 wide view, a 2000 wide image and the pointer at 250, x goes to 250 - 2000
// * 0.25 = -250. An axis on which the image fits is left alone.
void CanvasModel::moveDesktopMouse(double px, double py) {
  const double w = size.width();
  const double h = size.height();
  if (w == 0 || h == 0) return;
  const double sw = getDisplayWidth() * scale;
  const double sh = getDisplayHeight() * scale;
  const double rawX = sw > w ? px - sw * (px / w) - x : 0;
  const double rawY = sh > h ? py - sh * (py / h) - y : 0;
  // Converting a double that is not finite or does not fit to an integer is undefined, so such
  // values are logged and dropped before the casts.
  if (!std::isfinite(rawX) || !std::isfinite(rawY) || std::abs(rawX) > std::numeric_limits<int64_t>::max() / 2 ||
      std::abs(rawY) > std::numeric_limits<int64_t>::max() / 2) {
    log(QString("moveDesktopMouse: pointer (%1, %2), x %3, y %4, scale %5, display %6x%7, view %8x%9")
            .arg(px)
            .arg(py)
            .arg(x)
            .arg(y)
            .arg(scale)
            .arg(getDisplayWidth())
            .arg(getDisplayHeight())
            .arg(w)
            .arg(h));
    return;
  }
  // The casts cut towards zero, so the image moves by whole pixels. The remainder is not lost: the
  // next move measures again from the actual x and y.
  const auto dx = static_cast<int64_t>(rawX);
  const auto dy = static_cast<int64_t>(rawY);
  x += static_cast<double>(dx);
  y += static_cast<double>(dy);
  if (dx != 0 || dy != 0) notifyListeners();
}

QCoro::Task<> CanvasModel::edgeScrollMouse(double px, double py) {
  const double w = size.width();
  const double h = size.height();
  if (edgeScrollState == EdgeScrollState::inactive || w == 0 || h == 0) co_return;
  if (!horizontal.hasClients() && !vertical.hasClients()) co_return;
  const double t = edgeScrollEdgeThickness;
  // While armed, nothing scrolls until the pointer has once been inside the inner area, so
  // entering the view across an edge does not scroll at once. With a thickness of 100 in a 1000
  // wide view, that area runs from 100 up to but not including 900.
  if (edgeScrollState == EdgeScrollState::armed) {
    const bool inner = px >= t && px < w - t && py >= t && py < h - t;
    if (!inner) co_return;
    edgeScrollState = EdgeScrollState::active;
  }
  // How deep the pointer is in an edge strip, negative at the left or top. With t = 100 and an
  // extent of 1000, 40 gives -60, 950 gives 50 and 500 gives 0.
  auto component = [t](double p, double extent) {
    if (p < t) return p - t;
    if (p >= extent - t) return p - (extent - t);
    return 0.0;
  };
  const auto info = getScrollInfo();
  // Limits the step to what is left to scroll: at position 20 a step of -60 becomes -20. At the
  // end of the content it becomes 0, which stops the scrolling below.
  const QPointF vector(std::clamp(component(px, w), -info.position.x(), info.max.x() - info.position.x()),
                       std::clamp(component(py, h), -info.position.y(), info.max.y() - info.position.y()));
  if (vector.x() == 0 && vector.y() == 0) {
    cancelEdgeScroll();
    co_return;
  }
  // True means that the pointer was moved, so the content scrolls now by the same vector. False
  // falls through to the fallback and clears the flag, so later moves go there without asking
  // again.
  if (_bumpMouseAvailable) {
    std::weak_ptr<FFI> weak = _parent;
    auto call = bumpMouse(bumpComponent(vector.x()), bumpComponent(vector.y()));
    const std::optional<bool> moved = co_await call;
    // The session may have ended during the wait; no member may be touched before this check.
    if (weak.expired()) co_return;
    if (!moved) co_return;  // not a boolean: no scroll
    if (*moved) {
      performEdgeScroll(vector);
      co_return;
    }
  }
  _bumpMouseAvailable = false;
  if (auto* f = fallback()) {
    f->velocity = vector;
    f->start();
  }
}

// Three answers: true or false from the other window, false also when the call throws, and nullopt
// when the session is gone or the answer is not a bool. The caller takes false as a reason to use
// the fallback, nullopt as a reason to do nothing.
QCoro::Task<std::optional<bool>> CanvasModel::bumpMouse(int dx, int dy) {
  if (_bump) co_return co_await _bump(dx, dy);
  auto ffi = session();
  if (!ffi) co_return std::nullopt;
  const QVariantMap args{{"dx", dx}, {"dy", dy}};
  auto pending = ffi->engine().multiWindow().invokeMethod(0, "bump_mouse", args);
  // The strong reference is dropped before the wait, or the suspended call would keep the session
  // alive until the answer comes.
  ffi.reset();
  QVariant answer;
  try {
    answer = co_await pending;
  } catch (const std::exception&) {
    co_return false;
  }
  if (answer.typeId() != QMetaType::Bool) co_return std::nullopt;
  co_return answer.toBool();
}

void CanvasModel::initializeEdgeScrollFallback(Scheduler& ticker) {
  _edgeScrollFallbackState = std::make_unique<common::EdgeScrollFallbackState>(*this, ticker);
}

// Made on first use with the engine's scheduler, unless initializeEdgeScrollFallback has already
// set one up with another ticker.
common::EdgeScrollFallbackState* CanvasModel::fallback() {
  if (!_edgeScrollFallbackState) {
    auto ffi = session();
    if (!ffi) return nullptr;  // the session is going: nothing to scroll
    initializeEdgeScrollFallback(ffi->engine().scheduler());
  }
  return _edgeScrollFallbackState.get();
}

// A copy of the fallback's state for reading; unlike fallback(), it does not create one and
// returns default values when there is none.
CanvasModel::EdgeScrollFallback CanvasModel::edgeScrollFallback() const {
  const auto* f = _edgeScrollFallbackState.get();
  if (!f) return {};
  return {f->velocity, f->running(), f->firstTick(), f->lastElapsed()};
}

void CanvasModel::edgeScrollFallbackTick(int64_t elapsedMs) {
  if (auto* f = fallback()) f->tick(elapsedMs);
}

// The order matters: updateScrollPercent reads the controllers, so they must have jumped first,
// and listeners must see the new fractions. The target stays in range: 480 plus 50 with a maximum
// of 500 ends at 500.
void CanvasModel::performEdgeScroll(QPointF delta) {
  const auto info = getScrollInfo();
  const double nx = std::clamp(info.position.x() + delta.x(), 0.0, std::max(0.0, info.max.x()));
  const double ny = std::clamp(info.position.y() + delta.y(), 0.0, std::max(0.0, info.max.y()));
  pushScrollPositionToUI(nx, ny);
  updateScrollPercent();
  notifyListeners();
}

// The state is cleared as well as the ticking, so the next pointer move cannot start it again;
// cancelEdgeScroll alone leaves the state active.
void CanvasModel::disableEdgeScroll() {
  edgeScrollState = EdgeScrollState::inactive;
  cancelEdgeScroll();
}

void CanvasModel::cancelEdgeScroll() {
  if (_edgeScrollFallbackState) _edgeScrollFallbackState->stop();
}

void CanvasModel::initializeEdgeScrollEdgeThickness(std::function<void()> done) {
  auto ffi = session();
  if (!ffi) return;
  std::weak_ptr<FFI> weak = _parent;
  ffi->engine().platformFFI().ffiBind().sessionGetEdgeScrollEdgeThickness(sessionId).then([weak, done](const auto& reply) {
    auto ffi = weak.lock();
    if (!ffi) return;
    // A failed or empty reply keeps the present thickness, and done still runs.
    if (!reply.hasError() && reply.value()) ffi->canvasModel->edgeScrollEdgeThickness = *reply.value();
    if (done) done();
  });
}

void CanvasModel::updateEdgeScrollEdgeThickness(int thickness) {
  edgeScrollEdgeThickness = thickness;
  notifyListeners();
}

// Does nothing in view-only mode or without the keyboard permission.
void CanvasModel::updateLocalCursor() {
  auto ffi = session();
  if (!ffi || ffi->ffiModel->viewOnly || !ffi->ffiModel->keyboard()) return;
  activateLocalCursor();
}

void CanvasModel::activateLocalCursor() {
  auto ffi = session();
  if (ffi) common::RemoteCursorMovedState::trySet(ffi->engine().registry(), id, false);
}

// Resets the offset, the scale and the view style only; the scroll style, the scroll fractions and
// the edge-scroll state are kept, and listeners are not told.
void CanvasModel::clear() {
  x = 0;
  y = 0;
  scale = 1;
  viewStyle = ViewStyle::defaultViewStyle();
}

std::string canvasConfigText(int currentDisplay, double xCursor, double yCursor, double xCanvas, double yCanvas,
                             double scale) {
  // The ordered JSON type keeps the keys in the order written here. A number that is not finite is
  // dumped as null.
  nlohmann::ordered_json o{{"xCursor", xCursor}, {"yCursor", yCursor}, {"xCanvas", xCanvas},
                           {"yCanvas", yCanvas}, {"scale", scale},     {"currentDisplay", currentDisplay}};
  return o.dump();
}

QCoro::Task<> setCanvasConfig(FFI& ffi, QUuid sid, int currentDisplay, double xCursor, double yCursor, double xCanvas,
                              double yCanvas, double scale) {
  co_await ffi.engine().platformFFI().ffiBind().sessionSetUiOption(
      sid, "canvas", canvasConfigText(currentDisplay, xCursor, yCursor, xCanvas, yCanvas, scale));
}

// Passes the display's top left corner to the cursor model, or 0, 0 while no rectangle is known;
// the canvas offset and scale stay as they are.
void initializeCursorAndCanvas(FFI& ffi) {
  const auto& rect = ffi.ffiModel->rect;
  ffi.cursorModel->updateDisplayOrigin(rect ? rect->left() : 0, rect ? rect->top() : 0);
}

}  // namespace ui

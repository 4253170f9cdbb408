#include "desktop/widgets/screen_adjustor.h"

#include <algorithm>

#include <QScreen>

#include "base/desktop_multi_window.h"
#include "base/engine.h"
#include "base/native_model.h"
#include "base/window_state.h"
#include "common/session_page_state.h"
#include "desktop/widgets/toolbar_display_menu.h"
#include "generated_bridge/kelvoran_impl.h"
#include "generated_bridge/wait_gone.h"
#include "models/model.h"

namespace ui {

std::expected<WindowScreen, QString> windowScreenOf(const QWidget* w) {
  if (w == nullptr) return std::unexpected(QString("no window"));
  const QScreen* s = w->window()->screen();
  if (s == nullptr) return std::unexpected(QString("the window is on no screen"));
  return WindowScreen{QRectF(s->geometry()), QRectF(s->availableGeometry()), s->devicePixelRatio()};
}

std::optional<QRectF> adjustedWindowFrame(const FrameFacts& f) {
  const double chromeW = f.windowFrame.width() - f.viewSize.width();
  const double chromeH = f.windowFrame.height() - f.viewSize.height();
  if (chromeW < -0.1 || chromeH < -0.1) return std::nullopt;
  const double width = f.displaySize.width() * f.scale + f.margins.width() + chromeW;
  const double height = f.displaySize.height() * f.scale + f.margins.height() + chromeH;
  if (width < kMinAdjustedSide || height < kMinAdjustedSide) return std::nullopt;
  if (width > f.area.width() || height > f.area.height()) return std::nullopt;
  double left = f.windowFrame.left() + (f.windowFrame.width() - width) / 2;
  double top = f.windowFrame.top() + (f.windowFrame.height() - height) / 2;
  left = std::max(left, f.area.left());
  top = std::max(top, f.area.top());
  if (left + width > f.area.right()) left = f.area.right() - width;
  if (top + height > f.area.bottom()) top = f.area.bottom() - height;
  return QRectF(QPointF(left, top), QPointF(left + width, top + height));
}

std::optional<QSizeF> workAreaSizeOf(const QVariant& answer) {
  if (answer.typeId() != QMetaType::QVariantList) return std::nullopt;
  const QVariantList list = answer.toList();
  if (list.size() != 2) return std::nullopt;
  bool okW = false, okH = false;
  const double w = list[0].toDouble(&okW), h = list[1].toDouble(&okH);
  if (!okW || !okH) return std::nullopt;
  return QSizeF(w, h);
}

ScreenAdjustor::ScreenAdjustor(std::shared_ptr<FFI> ffi, std::function<void()> exitFullscreen)
    : _ffi(std::move(ffi)), _exitFullscreen(std::move(exitFullscreen)) {}

QWidget* ScreenAdjustor::viewOf(const QPointer<QWidget>& context) const {
  if (context) return context->window();
  auto ffi = _ffi.lock();
  return ffi ? ffi->engine().window() : nullptr;
}

bool ScreenAdjustor::isFullscreen() const {
  auto ffi = _ffi.lock();
  return ffi && ffi->engine().hasUi() && ffi->engine().ui().state().fullscreen.get();
}

QCoro::Task<> ScreenAdjustor::updateScreen() {
  auto ffi = _ffi.lock();
  if (!ffi) co_return;
  auto found = windowScreenOf(ffi->engine().window());
  if (found) {
    screen = *found;
  } else {
    ffi->log("Failed to get current window screen: " + found.error());
    screen.reset();
  }
}

QCoro::Task<std::optional<bool>> ScreenAdjustor::isWindowMaximized() {
  const auto keep = weak_from_this().lock();
  auto ffi = _ffi.lock();
  if (!ffi || !ffi->engine().hasUi()) co_return std::nullopt;
  auto asked = WindowController(ffi->engine(), ffi->engine().ui().state().windowId).isMaximized();
  ffi.reset();
  try {
    const bool maximized = co_await asked;
    co_return maximized;
  } catch (const WaitGone&) {
    throw;  // the window went: nothing more runs
  } catch (...) {
    co_return std::nullopt;
  }
}

QCoro::Task<std::optional<QRectF>> ScreenAdjustor::getEffectiveScreenFrame(bool forMenu) {
  if (!screen) co_return std::nullopt;
  const QRectF visible = screen->visibleFrame;
  if (!forMenu || !isFullscreen()) co_return visible;
  auto ffi = _ffi.lock();
  if (!ffi) co_return std::nullopt;
  // In full screen the visible frame is the whole screen; the host knows
  // what the window gets once it leaves.
  bridge::BridgePromise<QVariant> answer(&ffi->engine().hub());
  ffi->engine().invokeHost(kHostChannel, "getMacOSWorkAreaSize", {}, [answer](MethodResult r) {
    answer.complete(r ? *r : QVariant());
  });
  ffi.reset();
  auto pending = answer.future();
  const QVariant reply = co_await pending;
  const auto size = workAreaSizeOf(reply);
  if (!size) co_return std::nullopt;
  co_return QRectF(visible.left(), visible.top(), std::min(size->width(), visible.width()),
                   std::min(size->height(), visible.height()));
}

QCoro::Task<std::optional<QRectF>> ScreenAdjustor::getAdjustedWindowFrame(QSizeF viewSize, bool forMenu) {
  if (!screen) co_return std::nullopt;
  auto ffi = _ffi.lock();
  if (!ffi || !ffi->engine().hasUi()) co_return std::nullopt;
  const int64_t windowId = ffi->engine().ui().state().windowId;
  auto framed = WindowController(ffi->engine(), windowId).getFrame();
  ffi.reset();
  QRectF frame;
  try {
    frame = co_await framed;
  } catch (const WaitGone&) {
    throw;  // the window went: nothing more runs
  } catch (...) {
    if (auto f = _ffi.lock()) f->log(QString("Failed to get frame of window %1, it may be hidden").arg(windowId));
    co_return std::nullopt;
  }
  ffi = _ffi.lock();
  if (!ffi) co_return std::nullopt;
  QSizeF margins(2, 30);
  if (!(forMenu && isFullscreen())) {
    const CanvasModel& canvas = *ffi->canvasModel;
    margins = QSizeF(canvas.leftToEdge() + canvas.rightToEdge(), canvas.topToEdge() + canvas.bottomToEdge());
  }
  ffi.reset();
  auto areaOf = getEffectiveScreenFrame(forMenu);
  const auto area = co_await areaOf;
  if (!area) co_return std::nullopt;
  ffi = _ffi.lock();
  if (!ffi) co_return std::nullopt;
  const CanvasModel& canvas = *ffi->canvasModel;
  FrameFacts facts{.windowFrame = frame,
                   .viewSize = viewSize,
                   .margins = margins,
                   .area = *area,
                   .displaySize = QSizeF(canvas.getDisplayWidth(), canvas.getDisplayHeight()),
                   .scale = canvas.scale};
  co_return adjustedWindowFrame(facts);
}

// The coroutines below keep their adjustor alive while they wait.
QCoro::Task<bool> ScreenAdjustor::isWindowCanBeAdjusted(QPointer<QWidget> context) {
  const auto keep = weak_from_this().lock();
  QPointer<QWidget> view = viewOf(context);
  if (!view) co_return false;
  const QSizeF viewSize(view->size());
  auto ffi = _ffi.lock();
  if (!ffi) co_return false;
  auto styled = ffi->engine().platformFFI().ffiBind().sessionGetViewStyle(ffi->sessionId);
  std::optional<std::string> style;
  ffi.reset();
  try {
    style = co_await styled;
  } catch (const WaitGone&) {
    throw;  // the window went: nothing more runs
  } catch (...) {
  }
  ffi = _ffi.lock();
  if (!ffi) co_return false;
  const auto count = ffi->engine().registry().tryFind<Observable<int>>(common::RemoteCountState::tag());
  const int remotes = count ? count->get() : 1;
  ffi.reset();
  if (style.value_or("") != "original" || remotes != 1) co_return false;
  co_await updateScreen();
  if (!screen) co_return false;
  auto framed = getAdjustedWindowFrame(viewSize, true);
  co_return (co_await framed).has_value();
}

QCoro::Task<> ScreenAdjustor::doAdjustWindow(QPointer<QWidget> context) {
  const auto keep = weak_from_this().lock();
  QPointer<QWidget> view = viewOf(context);
  if (!view) co_return;
  co_await updateScreen();
  if (!screen) co_return;
  const bool wasFullscreen = isFullscreen();
  if (_exitFullscreen) _exitFullscreen();
  if (wasFullscreen) {
    auto ffi = _ffi.lock();
    if (!ffi) co_return;
    Scheduler& scheduler = ffi->engine().scheduler();
    ffi.reset();
    co_await sleepFor(scheduler, kFullscreenExitWaitMs);
    if (!_ffi.lock()) co_return;
    co_await updateScreen();
  }
  if (!view) co_return;
  // The view as it is now: leaving full screen has resized it.
  auto framed = getAdjustedWindowFrame(QSizeF(view->size()), false);
  const auto frame = co_await framed;
  if (!frame) co_return;
  auto ffi = _ffi.lock();
  if (!ffi || !ffi->engine().hasUi()) co_return;
  Engine& engine = ffi->engine();
  auto set = WindowController(engine, engine.ui().state().windowId).setFrame(*frame);
  ffi.reset();
  try {
    co_await set;
  } catch (const WaitGone&) {
    throw;  // the window went: nothing more runs
  } catch (...) {
    co_return;
  }
  if (auto f = _ffi.lock(); f && f->engine().hasUi()) f->engine().ui().state().setMaximized(false);
}

std::shared_ptr<ScreenAdjustor> makeScreenAdjustor(std::shared_ptr<FFI> ffi, std::function<void()> exitFullscreen) {
  return std::make_shared<ScreenAdjustor>(std::move(ffi), std::move(exitFullscreen));
}

}  // namespace ui

// ScreenAdjustor: fits the session window to the remote display at its
// current scale ("Adjust Window", and after a resolution change). One per
// Display menu of a toolbar; it also keeps what the menu's "Resolution"
// submenu remembers while the menu is rebuilt. Runs on the window's UI
// thread; every step re-checks that the session is still there.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <optional>

#include <QPointer>
#include <QRectF>
#include <QSizeF>
#include <QString>
#include <QWidget>
#include <qcoro/qcorotask.h>

#include "base/scheduler.h"
#include "models/peer_info.h"

namespace ui {

class Engine;
class FFI;

// The screen that holds a window, as the window-information query reports it.
struct WindowScreen {
  QRectF frame;
  QRectF visibleFrame;  // the frame less the system bars
  double scaleFactor = 1;
};
// The screen of the top-level window of w (not the primary screen).
std::expected<WindowScreen, QString> windowScreenOf(const QWidget* w);

// What the needed window frame is computed from.
struct FrameFacts {
  QRectF windowFrame;   // the window's frame now
  QSizeF viewSize;      // the window's view (its client area), logical
  QSizeF margins;       // around the canvas: horizontal and vertical sums
  QRectF area;          // the usable screen area
  QSizeF displaySize;   // the remote display
  double scale = 1;     // the canvas scale
};
inline constexpr double kMinAdjustedSide = 300;
// The frame that shows the display at its scale without scrolling, kept on
// the old frame's centre and moved onto the area; none when it is too
// small, does not fit the area or the view is larger than its window.
std::optional<QRectF> adjustedWindowFrame(const FrameFacts& f);

// The host's usable size of the window's screen: the answer of
// "getMacOSWorkAreaSize", none unless it is a list of two numbers.
std::optional<QSizeF> workAreaSizeOf(const QVariant& answer);

// What the "Resolution" submenu keeps while its menu lives.
struct ResolutionsMenuMemory {
  QString groupValue;
  std::optional<QString> customWidth;   // the size fields' texts, set on first use
  std::optional<QString> customHeight;
  std::optional<Resolution> localResolution;
  std::unique_ptr<ScopedTimer> refit;  // the refit after a change, on the engine's scheduler
};

class ScreenAdjustor : public std::enable_shared_from_this<ScreenAdjustor> {
 public:
  ScreenAdjustor(std::shared_ptr<FFI> ffi, std::function<void()> exitFullscreen);

  static constexpr int kFullscreenExitWaitMs = 700;

  // The window's screen as last read; none when the query failed.
  std::optional<WindowScreen> screen;

  // "original" style, one remote session and a frame that fits.
  QCoro::Task<bool> isWindowCanBeAdjusted(QPointer<QWidget> context = {});
  // Leaves full screen (waiting 700 ms when it was on) and sets the frame.
  QCoro::Task<> doAdjustWindow(QPointer<QWidget> context = {});
  QCoro::Task<> updateScreen();
  // None when the window cannot be asked.
  QCoro::Task<std::optional<bool>> isWindowMaximized();
  bool isFullscreen() const;

  ResolutionsMenuMemory& resolutions() { return _resolutions; }
  std::shared_ptr<FFI> session() const { return _ffi.lock(); }

 private:
  // The window's view: the context's top-level window, else the engine's.
  QWidget* viewOf(const QPointer<QWidget>& context) const;
  QCoro::Task<std::optional<QRectF>> getAdjustedWindowFrame(QSizeF viewSize, bool forMenu);
  QCoro::Task<std::optional<QRectF>> getEffectiveScreenFrame(bool forMenu);

  std::weak_ptr<FFI> _ffi;
  std::function<void()> _exitFullscreen;
  ResolutionsMenuMemory _resolutions;
};

}  // namespace ui

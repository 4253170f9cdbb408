#include "common/window_positions.h"

#include <QScreen>
#include <nlohmann/json.hpp>

#include "base/desktop_multi_window.h"
#include "base/engine.h"
#include "base/state_model.h"
#include "common/window_shell.h"
#include "generated_bridge/bridge_future.h"
#include "generated_bridge/kelvoran_impl.h"

namespace ui {

namespace {

bool perPeerKind(WindowType kind) { return kind == WindowType::RemoteDesktop || kind == WindowType::ViewCamera; }

}  // namespace

WindowPositions::WindowPositions(WindowShell& shell)
    : _shell(shell), _saveWindowDebounce(shell.engine().scheduler()), _delayed(shell.engine().scheduler()) {}

void WindowPositions::debounceSave(WindowType kind, std::optional<int64_t> windowId) {
  _pendingKind = kind;
  _pendingWindowId = windowId;
  _saveWindowDebounce.start(kSaveDebounceMs, [this] { saveWindowPositionActual(_pendingKind, _pendingWindowId); });
}

void WindowPositions::later(std::function<void()> fn) {
  QPointer<WindowPositions> self = this;
  _delayed.start(kRestoreDelayMs, [self, fn = std::move(fn)] {
    if (self) fn();
  });
}

QString WindowPositions::frameKey(WindowType kind) {
  auto* core = _shell.core();
  return windowFrameKey(kind, core && core->isIncomingOnly(), core && core->isOutgoingOnly());
}

QCoro::Task<> WindowPositions::saveWindowPosition(WindowType kind, std::optional<int64_t> windowId, bool flush) {
  if (kind != WindowType::Main && !windowId) {
    _shell.log("Error: windowId cannot be null when saving positions for sub window");
    co_return;
  }
  auto* core = _shell.core();
  if (core == nullptr) co_return;
  const bool fullscreen = _shell.fullscreen();
  bool maximized = false;
  QWidget* own = _shell.window();
  if (kind == WindowType::Main) {
    maximized = !core->isIncomingOnly() && own && own->isMaximized();
  } else {
    maximized = co_await WindowController(_shell.engine(), *windowId).isMaximized();
  }
  LastWindowPosition pos;
  if (fullscreen || maximized) {
    const auto stored = LastWindowPosition::loadFromString(QString::fromStdString(
        core->getLocalUiOption(frameKey(kind).toStdString())));
    if (stored && stored->offsetWidth && stored->offsetHeight) {
      pos.offsetWidth = stored->offsetWidth;
      pos.offsetHeight = stored->offsetHeight;
    }
    if (stored && stored->width && stored->height) {
      pos.width = stored->width;
      pos.height = stored->height;
    }
  } else if (kind == WindowType::Main) {
    if (own == nullptr) co_return;
    const QRect g = own->frameGeometry();
    pos.offsetWidth = g.x();
    pos.offsetHeight = g.y();
    pos.width = own->width();
    pos.height = own->height();
  } else {
    QRectF frame;
    try {
      frame = co_await WindowController(_shell.engine(), *windowId).getFrame();
    } catch (const std::exception&) {
      _shell.log(QString("Failed to get frame of window %1, it may be hidden").arg(*windowId));
      co_return;
    }
    pos.offsetWidth = frame.left();
    pos.offsetHeight = frame.top();
    pos.width = frame.width();
    pos.height = frame.height();
  }
  pos.isMaximized = maximized;
  pos.isFullscreen = fullscreen;
  const bool changed = !_lastWindowPosition || !(*_lastWindowPosition == pos);
  if (!changed && !_saveWindowDebounce.active()) co_return;
  _lastWindowPosition = pos;
  if (flush) {
    _saveWindowDebounce.cancel();
    co_await saveWindowPositionActual(kind, windowId);
  } else if (changed) {
    debounceSave(kind, windowId);
  }
}

QCoro::Task<> WindowPositions::saveWindowPositionActual(WindowType kind, std::optional<int64_t> windowId) {
  auto* core = _shell.core();
  if (core == nullptr || !_lastWindowPosition) co_return;
  const LastWindowPosition pos = *_lastWindowPosition;
  _shell.log(QString("Saving frame: %1: %2/%3, offset:%4/%5, isMaximized:%6, isFullscreen:%7")
                 .arg(windowId ? QString::number(*windowId) : QString("null"))
                 .arg(pos.width.value_or(0))
                 .arg(pos.height.value_or(0))
                 .arg(pos.offsetWidth.value_or(0))
                 .arg(pos.offsetHeight.value_or(0))
                 .arg(pos.isMaximized.value_or(false))
                 .arg(pos.isFullscreen.value_or(false)));
  ++_writes;
  struct Done {
    int& n;
    ~Done() { --n; }
  } done{_writes};
  co_await core->setLocalUiOption(frameKey(kind).toStdString(), pos.toString().toStdString());
  if (perPeerKind(kind) && windowId)
    co_await saveSessionWindowPosition(kind, *windowId, pos.isMaximized.value_or(false),
                                       pos.isFullscreen.value_or(false), pos);
}

QCoro::Task<> WindowPositions::saveSessionWindowPosition(WindowType kind, int64_t windowId, bool maximized,
                                                         bool fullscreen, LastWindowPosition pos) {
  QVariant reply;
  try {
    reply = co_await _shell.engine().multiWindow().invokeMethod(windowId, "get_remote_list");
  } catch (const std::exception&) {
    co_return;
  }
  if (!reply.isValid() || reply.isNull()) co_return;
  auto* core = _shell.core();
  if (core == nullptr) co_return;
  const std::string key = frameKey(kind).toStdString();
  for (const QString& peer : reply.toString().split(',', Qt::SkipEmptyParts)) {
    LastWindowPosition out = pos;
    if (maximized || fullscreen) {
      const auto own = LastWindowPosition::loadFromString(
          QString::fromStdString(core->mainGetPeerUiOptionSync(peer.toStdString(), key)));
      if (own) {
        out.width = own->width ? own->width : pos.width;
        out.height = own->height ? own->height : pos.height;
        out.offsetWidth = own->offsetWidth ? own->offsetWidth : pos.offsetWidth;
        out.offsetHeight = own->offsetHeight ? own->offsetHeight : pos.offsetHeight;
      }
      out.isMaximized = maximized;
      out.isFullscreen = fullscreen;
    }
    core->mainSetPeerUiOptionSync(peer.toStdString(), key, out.toString().toStdString());
  }
}

std::vector<QRectF> WindowPositions::getScreenRectList() {
  std::vector<QRectF> out;
  auto* core = _shell.core();
  if (core == nullptr) return out;
  const std::string text = core->mainGetDisplays();
  if (text.empty()) return out;
  try {
    const auto list = nlohmann::json::parse(text);
    for (const auto& d : list)
      out.emplace_back(QPointF(d.at("x").get<double>(), d.at("y").get<double>()),
                       QPointF(d.at("x").get<double>() + d.at("w").get<double>(),
                               d.at("y").get<double>() + d.at("h").get<double>()));
  } catch (const std::exception& e) {
    _shell.log(QString("Failed to parse displays: %1").arg(e.what()));
  }
  return out;
}

QCoro::Task<std::vector<WindowPositions::Screen>> WindowPositions::screenList() {
  bridge::BridgePromise<QVariant> answer(&_shell.engine().hub());
  _shell.engine().invokeHost(kHostChannel, "getScreenList", {}, [answer](MethodResult r) {
    answer.complete(r ? *r : QVariant());
  });
  const QVariant list = co_await answer.future();
  auto rect = [](const QVariant& v) {
    const QVariantMap m = v.toMap();
    return QRectF(QPointF(m.value("l").toDouble(), m.value("t").toDouble()),
                  QPointF(m.value("r").toDouble(), m.value("b").toDouble()));
  };
  std::vector<Screen> out;
  for (const QVariant& item : list.toList()) {
    const QVariantMap m = item.toMap();
    out.push_back({rect(m.value("frame")), rect(m.value("visibleFrame")), m.value("scaleFactor", 1.0).toDouble()});
  }
  co_return out;
}

QCoro::Task<> WindowPositions::restoreWindowPosition(WindowType kind, std::optional<int64_t> windowId, QString peerId,
                                                     std::optional<int> display) {
  auto* core = _shell.core();
  if (core == nullptr) co_return;
  if (!core->mainGetEnv().empty()) co_return;
  if (kind != WindowType::Main && !windowId) {
    _shell.log("Error: windowId cannot be null when saving positions for sub window");
    co_return;
  }
  const std::string key = frameKey(kind).toStdString();
  QString text;
  bool peerFound = false;
  if (perPeerKind(kind) && windowId && !peerId.isEmpty()) {
    text = QString::fromStdString(core->mainGetPeerUiOptionSync(peerId.toStdString(), key));
    peerFound = !text.isEmpty();
  }
  if (text.isEmpty()) text = QString::fromStdString(core->getLocalUiOption(key));
  const auto pos = LastWindowPosition::loadFromString(text, [this](const QString& l) { _shell.log(l); });
  if (!pos) {
    _shell.log("No window position saved, trying to center the window.");
    co_return;
  }
  QPointer<WindowPositions> self = this;
  std::vector<QRectF> visible;
  for (const auto& screen : co_await screenList()) visible.push_back(screen.visibleFrame);
  if (!self) co_return;
  RestoreRequest request{kind, windowId, display, peerFound, visible};
  // A session window kept by the on-screen rule still shows its whole tab
  // bar (its drop-down and "+" at the right end).
  RestorePlan plan = planRestore(*pos, request);
  if (kind != WindowType::Main) plan = keepTitleBarOnScreen(plan, visible, kTitleBarHeight + kWindowBorderWidth);
  _shell.log(QString("restore lpos: %1/%2, offset:%3/%4, isMaximized: %5, isFullscreen: %6")
                 .arg(plan.width)
                 .arg(plan.height)
                 .arg(plan.offset ? QString::number(plan.offset->x()) : QString("null"))
                 .arg(plan.offset ? QString::number(plan.offset->y()) : QString("null"))
                 .arg(plan.maximized)
                 .arg(plan.fullscreen));
  if (kind != WindowType::Main) {
    WindowController controller(_shell.engine(), *windowId);
    auto restoreFrame = [&]() -> QCoro::Task<> {
      if (plan.offset) {
        co_await controller.setFrame(QRectF(*plan.offset, QSizeF(plan.width, plan.height)));
      } else {
        co_await controller.center();
      }
    };
    if (plan.fullscreen) {
      const bool own = *windowId == _shell.windowId();
      const int64_t id = *windowId;
      later([this, own, id] {
        if (own) {
          _shell.setFullscreen(true);
        } else {
          _shell.engine().multiWindow().invokeMethod(id, "set_fullscreen", QString("true"));
        }
      });
    } else if (plan.maximized) {
      co_await restoreFrame();
      later([controller]() mutable { controller.maximize(); });
    } else {
      co_await restoreFrame();
    }
    co_return;
  }
  QWidget* w = _shell.window();
  if (w == nullptr) co_return;
  const bool incoming = core->isIncomingOnly(), outgoing = core->isOutgoingOnly();
  auto restorePosition = [&] {
    if (plan.offset) {
      w->move(plan.offset->toPoint());
    } else if (auto* screen = w->screen()) {
      w->move(screen->availableGeometry().center() - w->rect().center());
    }
  };
  if (plan.maximized) {
    restorePosition();
    if (!incoming && !outgoing) w->showMaximized();
  } else {
    if (!(incoming && !outgoing)) w->resize(int(plan.width), int(plan.height));
    restorePosition();
  }
}

QCoro::Task<> WindowPositions::setNewConnectWindowFrame(int64_t windowId, QString peerId, int preTabCount,
                                                        WindowType kind, std::optional<int> display,
                                                        std::optional<QRectF> screenRect) {
  if (screenRect) {
    co_await tryMoveToScreenAndSetFullscreen(screenRect);
  } else if (preTabCount == 0) {
    co_await restoreWindowPosition(kind, windowId, peerId, display);
  }
}

QCoro::Task<> WindowPositions::tryMoveToScreenAndSetFullscreen(std::optional<QRectF> screenRect) {
  if (!screenRect) co_return;
  WindowController controller(_shell.engine(), _shell.windowId());
  const QRectF frame = co_await controller.getFrame();
  const QRectF target(screenRect->left() + 30, screenRect->top() + 30, 600, 400);
  if (_shell.fullscreen() && frame.left() <= target.left() && frame.top() <= target.top() && frame.width() >= 600 &&
      frame.height() >= 400)
    co_return;
  co_await controller.setFrame(target);
  later([this] { _shell.setFullscreen(true); });
}

}  // namespace ui

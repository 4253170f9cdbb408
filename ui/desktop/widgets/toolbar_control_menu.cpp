#include "desktop/widgets/toolbar_control_menu.h"

#include <set>

#include <QBoxLayout>
#include <QCheckBox>
#include <QClipboard>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QPushButton>
#include <QUrl>

#include "base/engine.h"
#include "base/engine_bindings.h"
#include "base/native_model.h"
#include "base/option_helpers.h"
#include "common/ab_page_bindings.h"
#include "common/common.h"
#include "common/page_globals.h"
#include "common/session_page_state.h"
#include "common/widgets/dialog.h"
#include "common/widgets/session_dialogs.h"
#include "common/window_shell.h"
#include "desktop/widgets/remote_toolbar.h"
#include "generated_bridge/kelvoran_impl.h"
#include "models/input_model.h"
#include "models/model.h"
#include "models/peer_info.h"
#include "models/shortcut_model.h"
#include "utils/multi_window_manager.h"

namespace ui {

namespace {

constexpr const char* kAllowWaylandKeyboard = "allow-wayland-keyboard";
constexpr const char* kWaylandIssueUrl = "https://wayland.freedesktop.org/docs/html/ch04.html#sect-Protocol-Security";

bridge::KelvoranImpl& bindOf(Engine& engine) { return engine.platformFFI().ffiBind(); }

QString trOf(Engine& engine, const QString& key) {
  return engine.platformFFI().isBound() ? common::translate(common::engineTranslate(engine), key) : key;
}

bool buildinYes(Engine& engine, const char* key) { return bindOf(engine).mainGetBuildinOption(key) == "Y"; }

bool granted(const FFI& ffi, const char* permission) {
  const auto& p = *ffi.ffiModel->permissions;
  auto it = p.find(permission);
  return it == p.end() || it->second;
}

QString q(const std::optional<std::string>& s) { return s ? QString::fromStdString(*s) : QString(); }

// One engine's flags that outlive a menu: the sessions that consented to
// Wayland keyboard input and the OS-password edit icon.
struct ControlMenuMemory {
  std::set<QString> waylandConsented;
  bool editIconPressed = false;
};
ControlMenuMemory& memoryOf(Engine& engine) {
  auto& r = engine.registry();
  constexpr const char* tag = "toolbar-control-menu-memory";
  if (auto m = r.tryFind<ControlMenuMemory>(tag)) return *m;
  return *r.put(tag, std::make_shared<ControlMenuMemory>());
}

// Opens a new connection of another kind to the same peer with this session's token.
void connectWithToken(FFI& ffi, bool fileTransfer, bool viewCamera, bool terminal, bool tcpTunneling) {
  auto& bind = bindOf(ffi.engine());
  const auto token = bind.sessionGetConnToken(ffi.sessionId);
  const QString loginMethod = q(bind.sessionGetCommonSync(ffi.sessionId, "login_method", ""));
  std::optional<QString> connToken;
  if (token) connToken = QString::fromStdString(*token);
  windowShellOf(ffi.engine())
      .connect(ffi.id, fileTransfer, viewCamera, terminal, tcpTunneling, false, std::nullopt, std::nullopt, connToken,
               loginMethod);
}

QCoro::Task<> noteAction(std::weak_ptr<FFI> weak) {
  auto ffi = weak.lock();
  if (!ffi) co_return;
  Engine* engine = &ffi->engine();
  const bool signedOut = bindOf(*engine).mainGetLocalOption("access_token").empty();
  ffi.reset();
  if (signedOut) {
    const bool signedIn = co_await common::windowLoginDialog(*engine);
    if (!signedIn) co_return;
    // The main window shows the user who just signed in.
    KelvoranMultiWindowManager windows(windowShellOf(*engine));
    auto refreshed = windows.call(WindowType::Main, "refresh_current_user", QVariant(QString()));
    co_await refreshed;
  }
  if (auto f = weak.lock()) common::showAuditDialog(*f);
}

QCoro::Task<> refreshVideo(std::weak_ptr<FFI> weak) {
  auto ffi = weak.lock();
  if (!ffi) co_return;
  Engine* engine = &ffi->engine();
  const QString sid = common::sessionIdText(*ffi);
  const int current = ffi->ffiModel->pi.currentDisplay;
  const int count = static_cast<int>(ffi->ffiModel->pi.displays.size());
  ffi.reset();
  common::SessionRefresh refresh = [engine](QString id, int display) -> QCoro::Task<> {
    co_await bindOf(*engine).sessionRefresh(QUuid(id), static_cast<uintptr_t>(display));
  };
  auto refreshed = common::sessionRefreshVideo(refresh, sid, current, count);
  co_await refreshed;
}

void sendClipboardKeystrokes(FFI& ffi) {
  const QString text = QGuiApplication::clipboard()->text();
  if (text.isEmpty()) return;
  bindOf(ffi.engine()).sessionInputString(ffi.sessionId, text.toStdString());
}

bool peerIsLinuxWayland(const FFI& ffi) { return ffi.ffiModel->isPeerLinux() && ffi.ffiModel->pi.isWayland(); }

void showToastOf(FFI& ffi, const QString& key) {
  if (QWidget* overlay = ffi.dialogManager().overlay())
    common::showToast(overlay, ffi.engine().scheduler(), trOf(ffi.engine(), key));
}

}  // namespace

// ---- the Control menu ----

std::vector<TTextMenu> toolbarControls(const QString& peerId, const std::shared_ptr<FFI>& ffi) {
  std::vector<TTextMenu> v;
  if (!ffi) return v;
  for (const char* id : kControlShortcutIds) ffi->shortcutModel->removeAction(id);
  Engine& engine = ffi->engine();
  auto& bind = bindOf(engine);
  const FfiModel& model = *ffi->ffiModel;
  const PeerInfo& pi = model.pi;
  const bool desktop = ffi->connType == ConnType::defaultConn;
  const bool camera = ffi->connType == ConnType::viewCamera;
  const bool keyboard = model.keyboard();
  const bool viewOnly = model.viewOnly;
  const QString& platform = pi.platform;
  const std::weak_ptr<FFI> weak = ffi;
  // The action of an entry: runs on the session while it is alive.
  auto on = [weak](std::function<void(FFI&)> fn) -> std::function<void()> {
    return [weak, fn = std::move(fn)] {
      if (auto f = weak.lock()) fn(*f);
    };
  };
  auto tr = [&engine](const QString& key) { return trOf(engine, key); };
  auto text = [&](const QString& key, std::function<void(FFI&)> fn, std::optional<QString> actionId = std::nullopt) {
    v.push_back(TTextMenu{.child = tr(key), .onPressed = on(std::move(fn)), .actionId = std::move(actionId)});
  };

  if (desktop && keyboard && ffi->elevationModel->showRequestMenu())
    text("Request Elevation", [](FFI& f) { common::showRequestElevationDialog(f); });
  if (desktop && keyboard && !buildinYes(engine, "hide-toolbar-os-password")) {
    text("OS Password", [](FFI& f) { handleOsPasswordAction(f); });
    v.back().trailing = QString::fromUtf8("\u270E");  // the edit icon
    v.back().onTrailingPressed = on([](FFI& f) { handleOsPasswordEditIcon(f); });
  }
  if (desktop && platform != "Android" && keyboard && !buildinYes(engine, "hide-toolbar-send-clipboard-keystrokes"))
    text("Send clipboard keystrokes", [](FFI& f) { sendClipboardKeystrokesChecked(f); }, "send_clipboard_keystrokes");
  if (desktop && peerIsLinuxWayland(*ffi) &&
      (common::option2bool(kAllowWaylandKeyboard,
                           QString::fromStdString(bind.mainGetPeerOptionSync(peerId.toStdString(), kAllowWaylandKeyboard))) ||
       isWaylandKeyboardPromptSuppressedForConnection(engine, common::sessionIdText(*ffi))))
    text("wayland-keyboard-input-reset-choice-tip", [](FFI& f) { resetWaylandKeyboardChoice(f.shared_from_this()); });
  if (desktop) text("Transfer file", [](FFI& f) { connectWithToken(f, true, false, false, false); });
  if (desktop && !buildinYes(engine, "hide-toolbar-view-camera"))
    text("View camera", [](FFI& f) { connectWithToken(f, false, true, false, false); });
  if (desktop && !buildinYes(engine, "hide-toolbar-terminal")) {
    text("Terminal", [](FFI& f) { connectWithToken(f, false, false, true, false); });
    v.back().child += " (beta)";
  }
  if (desktop && !buildinYes(engine, "hide-toolbar-tcp-tunneling"))
    text("TCP tunneling", [](FFI& f) { connectWithToken(f, false, false, false, true); });
  if (desktop && !bind.isDisableAccount()) text("Note", [](FFI& f) { noteAction(f.weak_from_this()); });
  if (desktop) v.push_back(TTextMenu{.divider = true});
  if (desktop && !viewOnly && keyboard && (platform == "Linux" || pi.sasEnabled))
    text("Insert Ctrl + Alt + Del", [](FFI& f) { bindOf(f.engine()).sessionCtrlAltDel(f.sessionId); },
         "send_ctrl_alt_del");
  if (desktop && granted(*ffi, "restart") && (platform == "Linux" || platform == "Windows" || platform == "Mac OS"))
    text("Restart remote device", [](FFI& f) { common::showRestartRemoteDevice(f); }, "restart_remote");
  if (desktop && !viewOnly && keyboard)
    text("Insert Lock", [](FFI& f) { bindOf(f.engine()).sessionLockScreen(f.sessionId); }, "insert_lock");
  if (desktop && keyboard && granted(*ffi, "block_input") && platform == "Windows") {
    auto blocked = common::BlockInputState::tryFind(engine.registry(), peerId);
    const bool isBlocked = blocked && blocked->get();
    const QString pid = peerId;
    text(isBlocked ? "Unblock user input" : "Block user input",
         [pid](FFI& f) {
           auto state = common::BlockInputState::tryFind(f.engine().registry(), pid);
           const bool now = state && state->get();
           bindOf(f.engine()).sessionToggleOption(f.sessionId, now ? "unblock-input" : "block-input");
           if (state) state->set(!now);
         },
         "toggle_block_input");
  }
  if (desktop && keyboard && platform != "Android" &&
      common::versionCmp([&bind](const QString& x) { return bind.versionToNumber(x.toStdString()); }, pi.version,
                         "1.2.0") >= 0 &&
      !buildinYes(engine, "hide-toolbar-switch-sides") &&
      bind.peerGetSessionsCount(peerId.toStdString(), connTypeOrdinal(ffi->connType)) == 1)
    text("Switch Sides", [](FFI& f) { common::showConfirmSwitchSidesDialog(f); }, "switch_sides");
  if (!pi.version.isEmpty()) text("Refresh", [](FFI& f) { refreshVideo(f.weak_from_this()); }, "refresh");
  if ((desktop || camera) && !buildinYes(engine, "hide-toolbar-screenshot") &&
      q(bind.sessionGetCommonSync(ffi->sessionId, "is_screenshot_supported", "")) == "true") {
    const bool pending = model.screenshotTimer.active();
    text("Take screenshot", [](FFI& f) { takeScreenshot(f); }, "screenshot");
    if (pending) {
      v.back().child = tr("Taking screenshot") + " ...";
      v.back().onPressed = nullptr;  // disabled while one is pending
    }
  }

  if (!ffi->closed)
    for (const auto& item : v) {
      if (!item.actionId) continue;
      if (item.onPressed)
        ffi->shortcutModel->setAction(*item.actionId, item.onPressed);
      else
        ffi->shortcutModel->removeAction(item.actionId->toStdString());
    }
  return v;
}

std::vector<MenuEntry> controlMenuEntries(const QString& peerId, const std::shared_ptr<FFI>& ffi) {
  std::vector<MenuEntry> out;
  for (const auto& item : toolbarControls(peerId, ffi)) {
    MenuEntry e = menuEntryOf(item, ffi);
    e.trailingProc = item.onTrailingPressed;
    if (item.actionId && !item.divider) {
      if (auto keys = ShortcutDisplay::formatFor(ffi->engine(), item.actionId->toStdString()))
        e.trailing = QString::fromStdString(*keys);
    }
    out.push_back(std::move(e));
  }
  return out;
}

IconSubmenuButton* makeControlMenu(Engine& engine, const std::shared_ptr<FFI>& ffi, const QString& peerId,
                                   QWidget* parent) {
  std::weak_ptr<FFI> weak = ffi;
  auto getter = [weak, peerId]() -> std::vector<MenuEntry> {
    auto f = weak.lock();
    return f ? controlMenuEntries(peerId, f) : std::vector<MenuEntry>{};
  };
  auto* button = new IconSubmenuButton(engine, ffi, getter, "Control Actions", "assets/actions.svg", parent);
  button->setObjectName("toolbarControlMenu");
  // The open menu follows the peer's input blocking ("Block user input" / "Unblock user input").
  if (auto blocked = common::BlockInputState::tryFind(engine.registry(), peerId)) {
    QPointer<IconSubmenuButton> self = button;
    const size_t id = blocked->listen([self, getter](const bool&) {
      if (self && self->openMenu()) self->openMenu()->setEntries(getter());
    });
    std::weak_ptr<Observable<bool>> weakState = blocked;
    QObject::connect(button, &QObject::destroyed, [weakState, id] {
      if (auto state = weakState.lock()) state->unlisten(id);
    });
  }
  return button;
}

// ---- the actions ----

void takeScreenshot(FFI& ffi) {
  FfiModel& model = *ffi.ffiModel;
  if (model.screenshotTimer.active()) return;
  if (model.pi.currentDisplay == -1) {
    model.showMsgBox(ffi.sessionId, "custom-nook-nocancel-hasclose-info", "Take screenshot",
                     "screenshot-merged-screen-not-supported-tip", "", false);
    return;
  }
  bindOf(ffi.engine()).sessionTakeScreenshot(ffi.sessionId, static_cast<uintptr_t>(model.pi.currentDisplay));
  model.screenshotTimer.start(kScreenshotPendingMs, [] {});
}

void handleOsPasswordAction(FFI& ffi) {
  auto& memory = memoryOf(ffi.engine());
  if (memory.editIconPressed) {
    memory.editIconPressed = false;
    return;
  }
  Engine* engine = &ffi.engine();
  auto read = [](std::weak_ptr<FFI> weak, Engine* engine) -> QCoro::Task<> {
    auto f = weak.lock();
    if (!f) co_return;
    auto pending = bindOf(*engine).sessionGetOption(f->sessionId, "os-password");
    f.reset();
    const auto password = co_await pending;
    f = weak.lock();
    if (!f) co_return;
    if (password && !password->empty()) {
      bindOf(*engine).sessionInputOsPassword(f->sessionId, *password);
      co_return;
    }
    auto done = [engine] { memoryOf(*engine).editIconPressed = false; };
    co_await common::showSetOSPassword(*f, true, QString(), done);
  };
  read(ffi.weak_from_this(), engine);
}

void handleOsPasswordEditIcon(FFI& ffi) {
  Engine* engine = &ffi.engine();
  memoryOf(*engine).editIconPressed = true;
  auto done = [engine] { memoryOf(*engine).editIconPressed = false; };
  common::showSetOSPassword(ffi, false, std::nullopt, done);
}

// ---- the keyboard and mouse toggles ----

std::vector<TToggleMenu> toolbarKeyboardToggles(const std::shared_ptr<FFI>& ffi) {
  std::vector<TToggleMenu> v;
  if (!ffi) return v;
  auto& bind = bindOf(ffi->engine());
  const FfiModel& model = *ffi->ffiModel;
  const bool keyboard = model.keyboard();
  const bool viewOnly = model.viewOnly;
  const std::weak_ptr<FFI> weak = ffi;
  const QUuid sid = ffi->sessionId;
  Engine* engine = &ffi->engine();
  auto toggleOption = [weak, engine, sid](const char* name) -> std::function<void(std::optional<bool>)> {
    return [weak, engine, sid, name](std::optional<bool> on) {
      if (!on || weak.expired()) return;
      bindOf(*engine).sessionToggleOption(sid, name);
    };
  };
  if (keyboard && model.pi.platform != "Mac OS")
    v.push_back({.child = trOf(*engine, "Swap control-command key"),
                 .value = bind.sessionGetToggleOptionSync(sid, "allow_swap_key"),
                 .onChanged = viewOnly ? nullptr : toggleOption("allow_swap_key"),
                 .actionId = QString("toggle_swap_ctrl_cmd")});
  if (ffi->connType == ConnType::defaultConn && keyboard && !viewOnly && ffi->inputModel->isRelativeMouseModeSupported())
    v.push_back({.child = trOf(*engine, "Relative mouse mode"),
                 .value = ffi->inputModel->relativeMouseMode.get(),
                 .onChanged = [weak](std::optional<bool> on) {
                   auto f = weak.lock();
                   if (!on || !f) return;
                   const bool before = f->inputModel->relativeMouseMode.get();
                   if (!f->inputModel->setRelativeMouseMode(*on)) f->inputModel->relativeMouseMode.set(before);
                 }});
  if (keyboard) {
    QString wheel = q(bind.sessionGetReverseMouseWheelSync(sid));
    if (wheel.isEmpty()) wheel = QString::fromStdString(bind.mainGetUserDefaultOption("reverse_mouse_wheel"));
    std::function<void(std::optional<bool>)> change;
    if (!viewOnly)
      change = [weak, engine, sid](std::optional<bool> on) {
        if (!on || weak.expired()) return;
        bindOf(*engine).sessionSetReverseMouseWheel(sid, *on ? "Y" : "N");
      };
    v.push_back({.child = trOf(*engine, "Reverse mouse wheel"), .value = wheel == "Y", .onChanged = change});
    v.push_back({.child = trOf(*engine, "swap-left-right-mouse"),
                 .value = bind.sessionGetToggleOptionSync(sid, "swap-left-right-mouse"),
                 .onChanged = viewOnly ? nullptr : toggleOption("swap-left-right-mouse"),
                 .actionId = QString("toggle_swap_left_right_mouse")});
  }
  // Each shortcut flips its toggle from the value shown now.
  for (const char* id : {"toggle_swap_ctrl_cmd", "toggle_swap_left_right_mouse"}) ffi->shortcutModel->removeAction(id);
  if (!ffi->closed)
    for (const auto& t : v) {
      if (!t.actionId || !t.onChanged) continue;
      auto change = t.onChanged;
      const bool next = !t.value;
      ffi->shortcutModel->setAction(*t.actionId, [change, next] { change(next); });
    }
  return v;
}

// ---- privacy mode ----

namespace {

// The window's pages read this to keep their dialogs for a while after a toggle.
void markPrivacyToggled(Engine& engine) { common::togglePrivacyModeTime(engine) = engine.scheduler().nowMs(); }

// Switching on is refused, with a message, where the implementation would
// hide a display the user is not on.
bool checkDisplayAllowedForPrivacyMode(FFI& ffi, const QString& implKey, bool on) {
  if (!on) return true;
  auto& bind = bindOf(ffi.engine());
  const PeerInfo& pi = ffi.ffiModel->pi;
  const bool v148 =
      common::versionCmp([&bind](const QString& x) { return bind.versionToNumber(x.toStdString()); }, pi.version,
                         "1.4.8") >= 0;
  if (allowDisplaySwitchInPrivacyMode(pi.platform, implKey, v148)) return true;
  if (pi.currentDisplay == 0 && !bind.sessionIsMultiUiSession(ffi.sessionId)) return true;
  ffi.ffiModel->showMsgBox(ffi.sessionId, "custom-nook-nocancel-hasclose", "info", "Please switch to Display 1 first",
                           "", false);
  return false;
}

}  // namespace

std::vector<TToggleMenu> toolbarPrivacyMode(const QString& privacyState, const std::shared_ptr<FFI>& ffi) {
  std::vector<TToggleMenu> v;
  if (!ffi) return v;
  const bool permitted = granted(*ffi, "privacy_mode");
  if (!permitted && privacyState.isEmpty()) return v;
  const bool viewOnly = ffi->ffiModel->viewOnly;
  const std::weak_ptr<FFI> weak = ffi;
  Engine& engine = ffi->engine();
  const bool on = !privacyState.isEmpty();
  const bool enabled = !viewOnly && (permitted || on);
  // One "Privacy mode" toggle; toggle(ffi) switches it.
  auto single = [&](const QString& implKey, std::function<void(FFI&)> toggle) {
    std::function<void(std::optional<bool>)> change;
    if (enabled)
      change = [weak, implKey, toggle](std::optional<bool> value) {
        auto f = weak.lock();
        if (!value || !f || !checkDisplayAllowedForPrivacyMode(*f, implKey, *value)) return;
        toggle(*f);
        markPrivacyToggled(f->engine());
      };
    v.push_back({.child = trOf(engine, "Privacy mode"), .value = on, .onChanged = change});
  };
  const Json& additions = ffi->ffiModel->pi.platformAdditions;
  auto list = additions.find("supported_privacy_mode_impl");
  if (list == additions.end() || !list->is_array()) {
    single("privacy_mode_impl_mag",
           [](FFI& f) { bindOf(f.engine()).sessionToggleOption(f.sessionId, "privacy-mode"); });
    return v;
  }
  std::vector<std::pair<QString, QString>> impls;
  for (const auto& pair : *list)
    if (pair.is_array() && pair.size() >= 2 && pair[0].is_string() && pair[1].is_string())
      impls.emplace_back(QString::fromStdString(pair[0].get<std::string>()),
                         QString::fromStdString(pair[1].get<std::string>()));
  if (impls.empty()) return v;
  if (impls.size() == 1) {
    const std::string key = impls[0].first.toStdString();
    // Switched against the peer's state when chosen, which may have changed since the build.
    single(impls[0].first, [key, on](FFI& f) {
      auto state = common::PrivacyModeState::tryFind(f.engine().registry(), f.id);
      const bool wasOn = state ? !state->get().isEmpty() : on;
      bindOf(f.engine()).sessionTogglePrivacyMode(f.sessionId, key, !wasOn);
    });
    return v;
  }
  for (const auto& [key, label] : impls) {
    if (!permitted && key != privacyState) continue;
    std::function<void(std::optional<bool>)> change;
    if (!viewOnly && (permitted || key == privacyState))
      change = [weak, key, permitted](std::optional<bool> value) {
        auto f = weak.lock();
        if (!value || !f || (*value && !permitted)) return;
        if (!checkDisplayAllowedForPrivacyMode(*f, key, *value)) return;
        markPrivacyToggled(f->engine());
        bindOf(f->engine()).sessionTogglePrivacyMode(f->sessionId, key.toStdString(), *value);
      };
    v.push_back({.child = trOf(engine, label), .value = privacyState == key, .onChanged = change});
  }
  return v;
}

// ---- the Wayland keyboard consent ----

bool isWaylandKeyboardPromptSuppressedForConnection(Engine& engine, const QString& sessionId) {
  return memoryOf(engine).waylandConsented.contains(sessionId);
}
void setWaylandKeyboardPromptSuppressedForConnection(Engine& engine, const QString& sessionId) {
  memoryOf(engine).waylandConsented.insert(sessionId);
}
void clearWaylandKeyboardPromptSuppressedForConnection(Engine& engine, const QString& sessionId) {
  memoryOf(engine).waylandConsented.erase(sessionId);
}

bool shouldShowWaylandKeyboardPrompt(Engine& engine, bool allowed, const QString& sessionId, bool peerIsWayland) {
  if (!peerIsWayland || allowed) return false;
  return !isWaylandKeyboardPromptSuppressedForConnection(engine, sessionId);
}

void sendClipboardKeystrokesChecked(FFI& ffi) {
  auto& bind = bindOf(ffi.engine());
  const bool allowed = common::option2bool(
      kAllowWaylandKeyboard, QString::fromStdString(bind.mainGetPeerOptionSync(ffi.id.toStdString(), kAllowWaylandKeyboard)));
  if (!shouldShowWaylandKeyboardPrompt(ffi.engine(), allowed, common::sessionIdText(ffi), peerIsLinuxWayland(ffi))) {
    sendClipboardKeystrokes(ffi);
    return;
  }
  ffi.inputModel->keyboardInputEnabled = false;
  std::weak_ptr<FFI> weak = ffi.weak_from_this();
  showWaylandKeyboardInputWarningDialog(ffi, [weak]() -> QCoro::Task<bool> {
    if (auto f = weak.lock()) sendClipboardKeystrokes(*f);
    co_return true;
  });
}

namespace {

// One opened consent dialog.
struct ConsentState {
  bool remember = false;
  bool busy = false;
  bool closed = false;
  common::DialogClose close;
  std::vector<QPointer<QWidget>> controls;  // disabled while busy
  void rebuild() {
    if (closed) return;
    for (const auto& w : controls)
      if (w) w->setEnabled(!busy);
  }
  void guardedClose() {
    if (closed) return;
    closed = true;
    if (close) close(std::nullopt);
  }
};

QCoro::Task<> consentOk(std::shared_ptr<ConsentState> s, std::weak_ptr<FFI> weak, ConsentAction action) {
  if (s->busy || s->closed) co_return;
  s->busy = true;
  s->rebuild();
  bool ran = false;
  QString failure;
  try {
    auto running = action();
    ran = co_await running;
    if (!ran) failure = "the action did not complete";
  } catch (const std::exception& e) {
    failure = QString::fromUtf8(e.what());
  }
  auto ffi = weak.lock();
  if (!ffi) co_return;
  if (!ran) {
    ffi->log("Failed to enable Wayland keyboard input consent: " + failure);
    s->busy = false;
    s->rebuild();
    co_return;
  }
  ffi->inputModel->keyboardInputEnabled = true;
  Engine* engine = &ffi->engine();
  const QString sid = common::sessionIdText(*ffi);
  const std::string peerId = ffi->id.toStdString();
  bool persisted = true;
  if (s->remember) {
    ffi.reset();
    try {
      const std::string yes = common::bool2option(kAllowWaylandKeyboard, true, bindOf(*engine).isCustomClient()).toStdString();
      auto writing = bindOf(*engine).mainSetPeerOption(peerId, kAllowWaylandKeyboard, yes);
      co_await writing;
    } catch (const std::exception& e) {
      persisted = false;
      engine->log(std::string("Failed to persist Wayland keyboard input consent: ") + e.what());
    }
    ffi = weak.lock();
    if (!ffi) co_return;
  }
  setWaylandKeyboardPromptSuppressedForConnection(*engine, sid);
  s->guardedClose();
  if (s->remember && !persisted) showToastOf(*ffi, "Failed");
}

}  // namespace

void showWaylandKeyboardInputWarningDialog(FFI& ffi, ConsentAction action) {
  const auto tr = common::sessionTranslate(ffi);
  std::weak_ptr<FFI> weak = ffi.weak_from_this();
  auto s = std::make_shared<ConsentState>();
  auto shown = ffi.dialogManager().show(
      [&](common::DialogClose close) -> QWidget* {
        s->close = close;
        auto cancel = [s] {
          if (!s->busy) s->guardedClose();
        };
        auto ok = [s, weak, action] { consentOk(s, weak, action); };
        auto* body = new QWidget;
        body->setMaximumWidth(500);
        auto* col = new QVBoxLayout(body);
        col->setContentsMargins(0, 0, 0, 0);
        col->setSpacing(0);
        col->addWidget(common::msgboxContent(tr, "", "wayland-keyboard-input-disabled-tip",
                                             "wayland-keyboard-input-consent-tip"));
        col->addSpacing(6);
        auto* why = new QPushButton(common::translate(tr, "Why this happens"));
        why->setObjectName("waylandWhy");
        why->setFlat(true);
        why->setCursor(Qt::PointingHandCursor);
        why->setStyleSheet("QPushButton { color: #2196F3; text-decoration: underline; border: none; text-align: left; }");
        QObject::connect(why, &QPushButton::clicked, body, [weak] {
          if (!QDesktopServices::openUrl(QUrl(kWaylandIssueUrl)))
            if (auto f = weak.lock()) f->log("Failed to open Wayland keyboard issue URL");
        });
        col->addWidget(why, 0, Qt::AlignLeft);
        auto* remember = new QCheckBox(common::translate(tr, "remember-wayland-keyboard-choice-tip"));
        remember->setObjectName("waylandRemember");
        QObject::connect(remember, &QCheckBox::toggled, body, [s](bool on) {
          s->remember = on;
          s->rebuild();
        });
        col->addWidget(remember);
        auto* cancelButton = common::dialogButton(tr, "Cancel", cancel, true);
        auto* okButton = common::dialogButton(tr, "OK", ok);
        s->controls = {why, remember, cancelButton, okButton};
        return new common::CustomAlertDialog(nullptr, body, {cancelButton, okButton}, ok, cancel);
      },
      std::nullopt, [s](std::optional<QVariant>) { s->closed = true; }, false);
  if (!shown) {
    ffi.log(shown.error());
    return;
  }
}

QCoro::Task<> resetWaylandKeyboardChoice(std::shared_ptr<FFI> ffi) {
  std::weak_ptr<FFI> weak = ffi;
  Engine* engine = &ffi->engine();
  const QString sid = common::sessionIdText(*ffi);
  const std::string peerId = ffi->id.toStdString();
  ffi.reset();
  bool ok = true;
  try {
    const std::string off = common::bool2option(kAllowWaylandKeyboard, false, bindOf(*engine).isCustomClient()).toStdString();
    auto writing = bindOf(*engine).mainSetPeerOption(peerId, kAllowWaylandKeyboard, off);
    co_await writing;
  } catch (const std::exception& e) {
    ok = false;
    engine->log(std::string("Failed to clear persisted Wayland keyboard permission: ") + e.what());
  }
  auto f = weak.lock();
  if (!f) co_return;
  clearWaylandKeyboardPromptSuppressedForConnection(*engine, sid);
  f->inputModel->keyboardInputEnabled = false;
  showToastOf(*f, ok ? "Successful" : "Failed");
}

}  // namespace ui

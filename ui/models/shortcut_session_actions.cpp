// The session's own shortcut actions: those no toolbar item carries. Every
// handler holds the session weakly and checks it is still open after each
// wait; a condition that is not met does nothing and reports nothing.
#include <utility>

#include <QUuid>

#include "base/desktop_tab_controller.h"
#include "base/engine.h"
#include "base/model_ui.h"
#include "base/native_model.h"
#include "base/shared_state.h"
#include "base/window_state.h"
#include "generated_bridge/kelvoran_impl.h"
#include "models/display_switch.h"
#include "models/kb_layout_type.h"
#include "models/model.h"
#include "models/shortcut_model.h"
#include "models/toolbar_state.h"

namespace ui {

namespace {

using Weak = std::weak_ptr<FFI>;

constexpr const char* kUiInputSource = "Input source 2";
constexpr const char* kMagTip = "privacy_mode_impl_mag_tip";
constexpr const char* kVirtualDisplayTip = "privacy_mode_impl_virtual_display_tip";

bridge::KelvoranImpl& core(const FFI& ffi) { return ffi.engine().platformFFI().ffiBind(); }

std::shared_ptr<FFI> openSession(const Weak& weak) {
  auto ffi = weak.lock();
  return ffi && !ffi->closed ? ffi : nullptr;
}

QString privacyKeyOf(const FFI& ffi) {
  auto state = common::PrivacyModeState::tryFind(ffi.engine().registry(), ffi.id);
  return state ? state->get() : QString();
}

// Whether the peer keeps showing another display while privacy mode k is on.
bool allowDisplaySwitchInPrivacyMode(const FFI& ffi, const PeerInfo& pi, const QString& k) {
  if (pi.platform == "Mac OS") return true;
  if (pi.platform != "Windows" || (k != "privacy_mode_impl_mag" && k != "privacy_mode_impl_exclude_from_capture"))
    return false;
  auto& bridge = core(ffi);
  auto number = [&bridge](const QString& v) { return bridge.versionToNumber(v.toStdString()); };
  return common::versionCmp(number, pi.version, "1.4.8") >= 0;
}

bool showVirtualDisplayMenu(const PeerInfo& pi) { return pi.hasVirtualDisplayControl(); }

QString inputSourceOf(Engine& engine) { return engine.hasUi() ? engine.ui().state().getInputSource() : QString(); }

void openDisplay(FFI& ffi, int index, bool updateCursorPos) {
  const auto& pi = ffi.ffiModel->pi;
  if (pi.isSupportMultiUiSession && core(ffi).sessionGetDisplaysAsIndividualWindows(ffi.sessionId) == "Y") {
    openMonitorInNewTabOrWindow(ffi.engine(), index, ffi.id, static_cast<int>(pi.displays.size()));
    return;
  }
  openMonitorInTheSameTab(index, ffi, true, updateCursorPos);
}

bool displaySwitchBlocked(const FFI& ffi) {
  const QString key = privacyKeyOf(ffi);
  return !key.isEmpty() && !allowDisplaySwitchInPrivacyMode(ffi, ffi.ffiModel->pi, key);
}

QCoro::Task<> switchDisplay(Weak weak, int d) {
  auto ffi = openSession(weak);
  if (!ffi || displaySwitchBlocked(*ffi)) co_return;
  const auto& pi = ffi->ffiModel->pi;
  const int n = static_cast<int>(pi.displays.size());
  if (n <= 1) co_return;
  const int target = pi.currentDisplay == -1 ? (d < 0 ? n - 1 : 0) : ((pi.currentDisplay + d) % n + n) % n;
  openDisplay(*ffi, target, false);
}

QCoro::Task<> showAllDisplays(Weak weak) {
  auto ffi = openSession(weak);
  if (!ffi || displaySwitchBlocked(*ffi)) co_return;
  const auto& pi = ffi->ffiModel->pi;
  if (pi.isSupportMultiUiSession && pi.displays.size() > 1 && pi.currentDisplay != -1) openDisplay(*ffi, -1, true);
}

bool tabsAlive(const std::weak_ptr<const bool>& alive) {
  auto a = alive.lock();
  return a && *a;
}

QCoro::Task<> switchTab(Weak weak, DesktopTabController* tabs, std::weak_ptr<const bool> alive, int d) {
  auto ffi = openSession(weak);
  if (!ffi || !tabsAlive(alive)) co_return;
  const int n = tabs->length();
  if (n < 2) co_return;
  auto i = tabs->indexOf(ffi->id);
  if (!i) co_return;
  tabs->jumpTo(((*i + d) % n + n) % n);
}

QCoro::Task<> closeTab(Weak weak, DesktopTabController* tabs, std::weak_ptr<const bool> alive) {
  auto ffi = openSession(weak);
  if (!ffi || !tabsAlive(alive)) co_return;
  const QString peerId = ffi->id;
  common::TabCloseAudit& audit = common::modelUiOf(ffi->engine());
  ffi.reset();
  const bool cancelled = co_await audit.desktopTryShowTabAuditDialogCloseCancelled(peerId, *tabs);
  if (cancelled || !openSession(weak) || !tabsAlive(alive)) co_return;
  tabs->closeBy(peerId);
}

QCoro::Task<bool> readToggle(Weak weak, std::string name) {
  auto ffi = openSession(weak);
  if (!ffi) co_return false;
  auto read = core(*ffi).sessionGetToggleOption(ffi->sessionId, name);
  ffi.reset();
  const auto value = co_await read;
  co_return value.value_or(false);
}

// Toggles a session option and reads the new value back (nothing read is false).
QCoro::Task<bool> toggleAndRead(Weak weak, std::string name) {
  auto ffi = openSession(weak);
  if (!ffi) co_return false;
  auto toggled = core(*ffi).sessionToggleOption(ffi->sessionId, name);
  ffi.reset();
  co_await toggled;
  co_return co_await readToggle(weak, name);
}

QCoro::Task<> toggleShowMyCursor(Weak weak) {
  const bool on = co_await toggleAndRead(weak, "show-my-cursor");
  auto ffi = openSession(weak);
  if (!ffi) co_return;
  ffi->ffiModel->setShowMyCursor(on);
  if (!on || ffi->ffiModel->viewOnly) co_return;
  ffi.reset();
  const bool viewOnly = co_await toggleAndRead(weak, "view-only");
  if (auto f = openSession(weak)) f->ffiModel->setViewOnly(f->id, viewOnly);
}

QCoro::Task<> toggleViewOnly(Weak weak) {
  const bool viewOnly = co_await toggleAndRead(weak, "view-only");
  if (auto f = openSession(weak)) {
    f->ffiModel->setViewOnly(f->id, viewOnly);
  } else {
    co_return;
  }
  const bool cursor = co_await readToggle(weak, "show-my-cursor");
  if (auto f = openSession(weak)) f->ffiModel->setShowMyCursor(cursor);
}

QCoro::Task<> setKeyboardMode(Weak weak, std::string mode) {
  auto ffi = openSession(weak);
  if (!ffi || !ffi->ffiModel->keyboard() || ffi->ffiModel->viewOnly) co_return;
  auto& bridge = core(*ffi);
  const QUuid sid = ffi->sessionId;
  if (!bridge.sessionIsKeyboardModeSupported(sid, mode)) co_return;
  if (ffi->ffiModel->pi.isWayland() && mode != "map") co_return;
  if (inputSourceOf(ffi->engine()) == kUiInputSource) {
    const std::string allowed = bridge.sessionIsKeyboardModeSupported(sid, "map") ? "map" : "legacy";
    if (mode != allowed) co_return;
  }
  auto set = bridge.sessionSetKeyboardMode(sid, mode);
  ffi.reset();
  co_await set;
  ffi = openSession(weak);
  if (!ffi) co_return;
  auto update = ffi->inputModel->updateKeyboardMode();
  ffi.reset();
  co_await update;
}

QCoro::Task<> plugOutAllVirtualDisplays(Weak weak) {
  auto ffi = openSession(weak);
  if (!ffi || ffi->connType != ConnType::defaultConn) co_return;
  const auto& pi = ffi->ffiModel->pi;
  if (!showVirtualDisplayMenu(pi) || !privacyKeyOf(*ffi).isEmpty()) co_return;
  if (pi.isAmyuniIdd() && pi.amyuniVirtualDisplayCount() == 0) co_return;
  auto sent = core(*ffi).sessionToggleVirtualDisplay(ffi->sessionId, -1, false);
  ffi.reset();
  co_await sent;
}

// The implementation whose tip is the given one: element 0 of the first
// [impl, tip, ...] entry of the peer's "supported_privacy_mode_impl".
std::optional<QString> privacyImplForTip(const Json& additions, const char* tip) {
  auto list = additions.find("supported_privacy_mode_impl");
  if (list == additions.end() || !list->is_array()) return std::nullopt;
  for (const auto& entry : *list) {
    if (!entry.is_array() || entry.size() < 2 || entry[1] != tip) continue;
    if (!entry[0].is_string()) return std::nullopt;
    return QString::fromStdString(entry[0].get<std::string>());
  }
  return std::nullopt;
}

// Whether privacy mode k may be toggled now; the one refusal the user is
// told about is the display that must come first.
bool privacyToggleAllowed(FFI& ffi, const QString& k) {
  auto& model = *ffi.ffiModel;
  if (ffi.connType != ConnType::defaultConn || model.viewOnly) return false;
  const QString current = privacyKeyOf(ffi);
  if (current.isEmpty() && !(model.pi.features.privacyMode && model.keyboard())) return false;
  if (current == k) return true;
  if (auto it = model.permissions->find("privacy_mode"); it != model.permissions->end() && !it->second) return false;
  if (allowDisplaySwitchInPrivacyMode(ffi, model.pi, k)) return true;
  if (model.pi.currentDisplay == 0 && !core(ffi).sessionIsMultiUiSession(ffi.sessionId)) return true;
  model.showMsgBox(ffi.sessionId, "custom-nook-nocancel-hasclose", "info", "Please switch to Display 1 first", "",
                   false);
  return false;
}

QCoro::Task<> togglePrivacy(Weak weak, bool magnifier) {
  auto ffi = openSession(weak);
  if (!ffi) co_return;
  const auto& additions = ffi->ffiModel->pi.platformAdditions;
  auto listed = additions.find("supported_privacy_mode_impl");
  if (magnifier && (listed == additions.end() || listed->is_null())) {
    // A peer that lists no implementations knows the one switch.
    if (!privacyToggleAllowed(*ffi, "privacy_mode_impl_mag")) co_return;
    auto sent = core(*ffi).sessionToggleOption(ffi->sessionId, "privacy-mode");
    ffi.reset();
    co_await sent;
    co_return;
  }
  const auto impl = privacyImplForTip(additions, magnifier ? kMagTip : kVirtualDisplayTip);
  if (!impl || !privacyToggleAllowed(*ffi, *impl)) co_return;
  const bool on = privacyKeyOf(*ffi) != *impl;
  auto sent = core(*ffi).sessionTogglePrivacyMode(ffi->sessionId, impl->toStdString(), on);
  ffi.reset();
  co_await sent;
}

QCoro::Task<> toggleReverseMouseWheel(Weak weak) {
  auto ffi = openSession(weak);
  if (!ffi || !ffi->ffiModel->keyboard() || ffi->ffiModel->viewOnly) co_return;
  auto& bridge = core(*ffi);
  std::string current = bridge.sessionGetReverseMouseWheelSync(ffi->sessionId).value_or("");
  if (current.empty()) current = bridge.mainGetUserDefaultOption("reverse_mouse_wheel");
  auto sent = bridge.sessionSetReverseMouseWheel(ffi->sessionId, current == "Y" ? "N" : "Y");
  ffi.reset();
  co_await sent;
}

QCoro::Task<> toggleRecording(Weak weak) {
  auto ffi = openSession(weak);
  if (!ffi) co_return;
  auto toggled = ffi->recordingModel->toggle();
  ffi.reset();
  co_await toggled;
}

QCoro::Task<> toggleChat(Weak weak) {
  auto ffi = openSession(weak);
  if (!ffi) co_return;
  ffi->chatModel->changeCurrentKey(MessageKey{ffi->id, ChatModel::clientModeID});
  ffi->chatModel->toggleChatOverlay();
}

QCoro::Task<> toggleVoiceCall(Weak weak) {
  auto ffi = openSession(weak);
  if (!ffi) co_return;
  auto& bridge = core(*ffi);
  const auto status = ffi->chatModel->voiceCallStatus;
  if (status == VoiceCallStatus::connected || status == VoiceCallStatus::waitingForResponse) {
    bridge.sessionCloseVoiceCall(ffi->sessionId);
  } else if (bridge.mainGetBuildinOption("hide-toolbar-voice-call") != "Y") {
    bridge.sessionRequestVoiceCall(ffi->sessionId);
  }
}

QCoro::Task<> toggleFullscreen(Weak weak) {
  auto ffi = openSession(weak);
  if (!ffi || !ffi->engine().hasUi()) co_return;
  auto& state = ffi->engine().ui().state();
  state.setFullscreen(!state.fullscreen.get());
}

QCoro::Task<> toggleRelativeMouseMode(Weak weak) {
  auto ffi = openSession(weak);
  if (!ffi) co_return;
  auto& input = *ffi->inputModel;
  input.toggleRelativeMouseMode();
}

QCoro::Task<> switchToolbarHide(Weak weak, ToolbarState* toolbar) {
  auto ffi = openSession(weak);
  if (!ffi) co_return;
  auto hidden = toolbar->switchHide(ffi->sessionId);
  ffi.reset();
  co_await hidden;
}

QCoro::Task<> switchToolbarPin(Weak weak, ToolbarState* toolbar) {
  if (!openSession(weak)) co_return;
  co_await toolbar->switchPin();
}

}  // namespace

void registerSessionShortcutActions(const std::shared_ptr<FFI>& ffi, DesktopTabController* tabs,
                                    ToolbarState* toolbar) {
  auto& model = *ffi->shortcutModel;
  const Weak w = ffi;
  auto add = [&model](const char* id, ShortcutModel::Handler handler) { model.registerAction(id, std::move(handler)); };
  add("toggle_fullscreen", [w] { return toggleFullscreen(w); });
  add("toggle_recording", [w] { return toggleRecording(w); });
  add("switch_display_next", [w] { return switchDisplay(w, 1); });
  add("switch_display_prev", [w] { return switchDisplay(w, -1); });
  add("switch_display_all", [w] { return showAllDisplays(w); });
  if (tabs != nullptr) {
    std::weak_ptr<const bool> alive = tabs->aliveFlag();
    add("switch_tab_next", [w, tabs, alive] { return switchTab(w, tabs, alive, 1); });
    add("switch_tab_prev", [w, tabs, alive] { return switchTab(w, tabs, alive, -1); });
    add("close_tab", [w, tabs, alive] { return closeTab(w, tabs, alive); });
  }
  if (toolbar != nullptr) {
    add("toggle_toolbar", [w, toolbar] { return switchToolbarHide(w, toolbar); });
    add("pin_toolbar", [w, toolbar] { return switchToolbarPin(w, toolbar); });
  }
  add("toggle_chat", [w] { return toggleChat(w); });
  add("toggle_voice_call", [w] { return toggleVoiceCall(w); });
  add("toggle_show_my_cursor", [w] { return toggleShowMyCursor(w); });
  add("keyboard_mode_map", [w] { return setKeyboardMode(w, "map"); });
  add("keyboard_mode_translate", [w] { return setKeyboardMode(w, "translate"); });
  add("keyboard_mode_legacy", [w] { return setKeyboardMode(w, "legacy"); });
  add("plug_out_all_virtual_displays", [w] { return plugOutAllVirtualDisplays(w); });
  add("privacy_mode_1", [w] { return togglePrivacy(w, true); });
  add("privacy_mode_2", [w] { return togglePrivacy(w, false); });
  add("toggle_view_only", [w] { return toggleViewOnly(w); });
  add("toggle_reverse_mouse_wheel", [w] { return toggleReverseMouseWheel(w); });
  add("toggle_relative_mouse_mode", [w] { return toggleRelativeMouseMode(w); });
}

QCoro::Task<> showKBLayoutTypeChooserIfNeeded(QString peerPlatform, std::shared_ptr<FFI> ffi) {
  const QString platform = getLocalPlatformForKBLayoutType(peerPlatform);
  if (platform.isEmpty() || !ffi) co_return;
  Engine& engine = ffi->engine();
  auto type = kbLayoutType(engine);
  type->set(QString::fromStdString(engine.platformFFI().ffiBind().getLocalKbLayoutType()));
  if (type->get() != kKbLayoutIso && type->get() != kKbLayoutNotIso)
    common::modelUiOf(engine).showKBLayoutTypeChooser(platform, ffi->dialogManager());
}

}  // namespace ui

/*
 * Builds the toolbar's session buttons and ties their presses to the session. buildSessionButton
 * makes one widget for a ToolbarButton value; voice call, record and mobile actions come wrapped
 * in a SessionButton, which runs a maker function on each refresh and hides itself when that
 * returns null. A refresh is set off by the model's changed signal or, for mobile actions, by the
 * press itself, so pictures, tooltips and colours are fixed when a button is made and change only
 * by making it again. The makers and press handlers that need the session hold it weakly and lock
 * it when they run.
 */
#include "desktop/widgets/toolbar_session_buttons.h"

#include <QBoxLayout>
#include <QPointer>

#include "base/engine.h"
#include "base/engine_bindings.h"
#include "base/native_model.h"
#include "base/window_state.h"
#include "common/common.h"
#include "common/widgets/audio_input.h"
#include "common/widgets/dialog.h"
#include "common/widgets/session_dialogs.h"
#include "desktop/widgets/remote_toolbar.h"
#include "desktop/widgets/toolbar_keyboard_menu.h"
#include "desktop/widgets/toolbar_monitor_menu.h"
#include "generated_bridge/kelvoran_impl.h"
#include "models/chat_model.h"
#include "models/model.h"
#include "models/quality_monitor_model.h"

namespace ui {

namespace {

QString trOf(Engine& engine, const QString& key) {
  return engine.platformFFI().isBound() ? common::translate(common::engineTranslate(engine), key) : key;
}

// Devices longer than this are cut with an ellipsis.
constexpr int kDeviceChars = 40;

// Shortens only what is shown; the full name stays the entry's value. A name of 40 characters is
// kept whole, one of 41 becomes its first 39 and the ellipsis.
QString deviceLabel(const QString& device) {
  return device.size() > kDeviceChars ? device.left(kDeviceChars - 1) + QChar(0x2026) : device;
}

// Asks before closing and stops if the user cancels. The session is not held by this coroutine
// while the dialog is open and is looked up again afterwards, as it may have ended in the
// meantime.
QCoro::Task<> closeSession(std::weak_ptr<FFI> weak) {
  auto ffi = weak.lock();
  if (!ffi) co_return;
  auto asked = common::showConnEndAuditDialogCloseCanceled(*ffi);
  ffi.reset();
  const bool cancelled = co_await asked;
  if (cancelled) co_return;
  auto f = weak.lock();
  if (!f || !f->engine().hasUi()) co_return;
  common::closeConnection(&f->engine().ui().tabs(), f->sessionId.toString(QUuid::WithoutBraces));
}

void closeVoiceCall(const std::weak_ptr<FFI>& weak) {
  if (auto f = weak.lock()) f->engine().platformFFI().ffiBind().sessionCloseVoiceCall(f->sessionId);
}

// The devices of the voice-call menu, read anew after each opening.
struct VoiceDevices {
  std::vector<QString> devices;
  QString current;
};

// A failure is logged and not passed on, so the caller still opens the menu, with the devices of
// the last successful read or none. The shared target stays valid even if the button goes during
// the read.
QCoro::Task<> readVoiceDevices(common::AudioInputCalls calls, std::shared_ptr<VoiceDevices> into) {
  try {
    auto info = co_await common::AudioInput::getDevicesInfo(calls, false, true);
    into->devices = std::move(info.devices);
    into->current = std::move(info.current);
  } catch (const std::exception& e) {
    if (calls.log) calls.log(QString("Failed to read the sound inputs: ") + e.what());
  }
}

// Gives the button for the current call state, or null, which hides the surrounding SessionButton:
// a call not started or still incoming has none here.
QWidget* voiceCallButton(Engine& engine, const std::shared_ptr<FFI>& ffi, QWidget* parent) {
  std::weak_ptr<FFI> weak = ffi;
  switch (ffi->chatModel->voiceCallStatus) {
    case VoiceCallStatus::waitingForResponse:
      return new IconMenuButton(engine,
                                {.svg = "assets/call_wait.svg",
                                 .tooltip = "Waiting",
                                 .color = kToolbarRed,
                                 .hoverColor = kToolbarRedHover,
                                 .onPressed = [weak] { closeVoiceCall(weak); }},
                                parent);
    case VoiceCallStatus::connected: {
      auto devices = std::make_shared<VoiceDevices>();
      // The entries are made when the getter runs and not now, so they show what the latest read
      // put into the shared devices. The button's own clicked connection is then removed, since it
      // would open the menu before that read is done.
      auto* b = new IconSubmenuButton(
          engine, ffi, [weak, devices] { return voiceCallMenuEntries(weak.lock(), devices->devices, devices->current); },
          "Voice call", "assets/voice_call.svg", parent);
      // A press reads the devices first; the menu opens with them.
      QObject::disconnect(b, &QAbstractButton::clicked, b, nullptr);
      // The button can be replaced during the read, for instance when the call ends; the check
      // before showMenu relies on this pointer turning null.
      QPointer<IconSubmenuButton> self = b;
      const auto calls = common::engineAudioInputCalls(engine);
      QObject::connect(b, &QAbstractButton::clicked, b, [self, calls, devices] {
        // The coroutine takes its values as parameters and captures nothing: parameters are copied
        // into its frame, whereas captures would die with this lambda object when the click
        // handler returns, while the read is still under way.
        auto open = [](common::AudioInputCalls calls, std::shared_ptr<VoiceDevices> devices,
                       QPointer<IconSubmenuButton> self) -> QCoro::Task<> {
          auto reading = readVoiceDevices(calls, devices);
          co_await reading;
          if (self) self->showMenu();
        };
        open(calls, devices, self);
      });
      return b;
    }
    case VoiceCallStatus::notStarted:
    case VoiceCallStatus::incoming: return nullptr;
  }
  return nullptr;
}

QWidget* recordButton(Engine& engine, const std::shared_ptr<FFI>& ffi, QWidget* parent) {
  const bool hidden = engine.platformFFI().ffiBind().mainGetLocalOption("hide-recording-button") == "Y";
  const bool recording = ffi->recordingModel->start;
  // The permissions are looked at only when the button is made; a later change shows at the next
  // refresh.
  if (!showRecordButton(hidden, recording, *ffi->ffiModel->permissions)) return nullptr;
  std::weak_ptr<FFI> weak = ffi;
  return new IconMenuButton(engine,
                            {.svg = "assets/rec.svg",
                             .tooltip = recording ? "Stop session recording" : "Start session recording",
                             .color = recording ? kToolbarRed : toolbar_theme::kActive,
                             .hoverColor = recording ? kToolbarRedHover : toolbar_theme::kActiveHover,
                             .onPressed =
                                 [weak] {
                                   if (auto f = weak.lock()) f->recordingModel->toggle();
                                 }},
                            parent);
}

// No model signal announces a change of the overlay to this button, so the press has to call
// refresh to update its colours.
QWidget* mobileActionsButton(Engine& engine, const std::shared_ptr<FFI>& ffi, QWidget* parent,
                             std::function<void()> refresh) {
  if (!ffi->ffiModel->isPeerAndroid()) return nullptr;
  const bool on = ffi->dialogManager().mobileActionsOverlayVisible();
  std::weak_ptr<FFI> weak = ffi;
  // A plain pointer, so the engine must outlive the button.
  Engine* e = &engine;
  return new IconMenuButton(engine,
                            {.svg = "assets/actions_mobile.svg",
                             .tooltip = "Mobile Actions",
                             .color = on ? toolbar_theme::kActive : toolbar_theme::kInactive,
                             .hoverColor = on ? toolbar_theme::kActiveHover : toolbar_theme::kHoverInactive,
                             .onPressed =
                                 [weak, e, refresh] {
                                   auto f = weak.lock();
                                   if (!f) return;
                                   auto& dm = f->dialogManager();
                                   // Flips the state as it is at the press, not the one the button
                                   // was made with. The option is written only while the bridge is
                                   // bound.
                                   dm.setMobileActionsOverlayVisible(
                                       !dm.mobileActionsOverlayVisible(), true, [e](const QString& k, const QString& v) {
                                         if (e->platformFFI().isBound())
                                           e->platformFFI().ffiBind().setLocalUiOption(k.toStdString(), v.toStdString());
                                       });
                                   // Last, because the new button reads the visibility set above.
                                   if (refresh) refresh();
                                 }},
                            parent);
}

QWidget* closeButton(Engine& engine, const std::shared_ptr<FFI>& ffi, QWidget* parent) {
  std::weak_ptr<FFI> weak = ffi;
  return new IconMenuButton(engine,
                            {.svg = "assets/close.svg",
                             .tooltip = "Close",
                             .color = kToolbarRed,
                             .hoverColor = kToolbarRedHover,
                             .onPressed = [weak] { closeSession(weak); }},
                            parent);
}

// A session button that is made again whenever the model emits changed.
template <typename Model>
SessionButton* following(Model* model, std::function<QWidget*(QWidget*)> make, QWidget* parent) {
  // The button is the context of the connection, so the signal no longer reaches it once it is
  // destroyed.
  auto* b = new SessionButton(std::move(make), parent);
  QObject::connect(model, &Model::changed, b, [b] { b->refresh(); });
  return b;
}

}  // namespace

// The order of the checks is the rule: the option hides the button even during a recording, and a
// running recording shows it even without the permission, so that it can be stopped.
bool showRecordButton(bool hiddenByOption, bool recording, const Permissions& permissions) {
  if (hiddenByOption) return false;
  if (recording) return true;
  auto it = permissions.find("recording");
  // A permission the peer has not listed counts as granted; only an explicit false hides the
  // button.
  return it == permissions.end() || it->second;
}

// One radio entry per device, the current one ticked, then the entry that ends the call. Without
// devices that entry stands alone with no divider; without a session the list is empty.
std::vector<MenuEntry> voiceCallMenuEntries(const std::shared_ptr<FFI>& ffi, const std::vector<QString>& devices,
                                            const QString& current) {
  std::vector<MenuEntry> out;
  if (!ffi) return out;
  Engine& engine = ffi->engine();
  const auto calls = common::engineAudioInputCalls(engine);
  for (const QString& device : devices) {
    auto choose = [calls](std::optional<QString> d) {
      // A call without a value leaves the device as it is.
      if (d) common::AudioInput::setDevice(calls, *d, false, true);
    };
    out.push_back(RdoMenuButton<QString>{device, current, choose, deviceLabel(device), ffi, true, "soundInput"}.entry());
  }
  if (!devices.empty()) out.push_back(MenuEntry::divider());
  std::weak_ptr<FFI> weak = ffi;
  out.push_back(MenuButton{[weak] { closeVoiceCall(weak); }, {}, trOf(engine, "Stop voice call"), ffi}.entry());
  return out;
}

SessionButton::SessionButton(std::function<QWidget*(QWidget*)> make, QWidget* parent)
    : QWidget(parent), _make(std::move(make)) {
  setObjectName("toolbarSessionButton");
  auto* box = new QHBoxLayout(this);
  // The layout has to exist before refresh, which adds the made widget to it. The maker therefore
  // runs already inside the constructor.
  box->setContentsMargins(0, 0, 0, 0);
  refresh();
}

// For makers that need the button itself: it can be constructed with an empty maker first and
// given the real one afterwards.
void SessionButton::setMaker(std::function<QWidget*(QWidget*)> make) {
  _make = std::move(make);
  refresh();
}

// Replaces the content with what the maker returns now; an empty maker or a null result hides the
// whole widget, so it takes no room in the toolbar.
void SessionButton::refresh() {
  if (_content) {
    // The old content may be the very button whose press led here. Deleting it at once would
    // destroy the handler that is still running, so it is only hidden, and deleted later from the
    // event loop.
    _content->hide();
    _content->deleteLater();
    _content = nullptr;
  }
  _content = _make ? _make(this) : nullptr;
  if (_content) layout()->addWidget(_content);
  setVisible(_content != nullptr);
}

// The caller gets a widget owned by parent, or null for a value without a case here. A
// SessionButton is returned even when it has nothing to show; it stays hidden until a refresh
// gives it content.
QWidget* buildSessionButton(Engine& engine, const std::shared_ptr<FFI>& ffi, ToolbarButton button, QWidget* parent) {
  Engine* e = &engine;
  std::weak_ptr<FFI> weak = ffi;
  switch (button) {
    case ToolbarButton::monitor: return new MonitorMenu(engine, ffi, parent);
    case ToolbarButton::mainMonitorSwitch: return new MainMonitorSwitchButton(engine, ffi, parent);
    case ToolbarButton::keyboard: return new KeyboardMenu(engine, ffi, parent);
    case ToolbarButton::voiceCall:
      // The maker locks the session on each run; a shared pointer would let the button keep the
      // session alive.
      return following(ffi->chatModel.get(),
                       [e, weak](QWidget* p) -> QWidget* {
                         auto f = weak.lock();
                         return f ? voiceCallButton(*e, f, p) : nullptr;
                       },
                       parent);
    case ToolbarButton::record:
      return following(ffi->recordingModel.get(),
                       [e, weak](QWidget* p) -> QWidget* {
                         auto f = weak.lock();
                         return f ? recordButton(*e, f, p) : nullptr;
                       },
                       parent);
    case ToolbarButton::mobileActions: {
      // Made empty because the refresh function needs a pointer to the button, and the maker needs
      // that function; setMaker then builds the content for the first time.
      auto* b = new SessionButton({}, parent);
      QPointer<SessionButton> self = b;
      auto refresh = [self] {
        if (self) self->refresh();
      };
      b->setMaker([e, weak, refresh](QWidget* p) -> QWidget* {
        auto f = weak.lock();
        return f ? mobileActionsButton(*e, f, p, refresh) : nullptr;
      });
      return b;
    }
    case ToolbarButton::close: return closeButton(engine, ffi, parent);
    default: return nullptr;
  }
}

}  // namespace ui

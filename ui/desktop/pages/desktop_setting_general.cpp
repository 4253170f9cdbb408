// The General tab: the incoming-connection service, theme, language,
// hardware codec, recording, the Wayland screen selection and the list of
// behaviour switches. Built anew each time it shows; every change stores
// its option and rebuilds the tab.
#include <QDir>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QUrl>
#include <QValidator>
#include <nlohmann/json.hpp>

#include "base/engine.h"
#include "base/native_model.h"
#include "base/object_registry.h"
#include "common/service_switch.h"
#include "common/widgets/audio_input.h"
#include "common/widgets/common_widgets.h"
#include "common/widgets/dialog.h"
#include "common/widgets/dialog_fields.h"
#include "common/window_shell.h"
#include "desktop/pages/desktop_keyboard_shortcuts_page.h"
#include "desktop/pages/desktop_setting_page.h"
#include "generated_bridge/kelvoran_impl.h"
#include "models/user_model.h"

namespace ui {

using common::OptionCheckBox;
using common::OptionCheckBoxArgs;
using common::SettingCard;
using common::SettingsContextPtr;

namespace {

using common::fromCore;
using common::plainLabel;
using common::toCore;



// The delay field keeps only text of the form 0 to 99 with at most one decimal.
class RelayDelayValidator : public QValidator {
 public:
  using QValidator::QValidator;
  // Intermediate is never returned, so the line edit refuses a keystroke that would leave
  // unacceptable text instead of letting it stand. Empty text counts as acceptable, which lets the
  // user clear the field before typing another delay.
  State validate(QString& input, int&) const override {
    return input.isEmpty() || common::isRelayDelayText(input) ? Acceptable : Invalid;
  }
};

// "Test" runs the wallpaper check and counts down from 5 s, one step a second.
class WallpaperTestButton : public QPushButton {
 public:
  WallpaperTestButton(SettingsContextPtr ctx) : _ctx(std::move(ctx)), _timer(_ctx->scheduler()) {
    setObjectName("wallpaper-test");
    setText(_ctx->tr("Test"));
    // The count is set before redraw(), which reads it to disable the button; a second test
    // therefore cannot be started while this one counts down.
    connect(this, &QPushButton::clicked, this, [this](bool) {
      _ctx->core().mainTestWallpaper();
      _count = 5;
      redraw();
      arm();
    });
  }

 private:
  void arm() {
    // Each tick arms the next one. A click shows "5 s"; the ticks then show 4, 3, 2, 1 and 0, and
    // the sixth sets -1 and brings "Test" back. The button is therefore blocked for about six
    // seconds, with "0 s" shown during the last one.
    _timer.start(1000, [this] {
      if (_count > 0) {
        --_count;
        redraw();
        arm();
        return;
      }
      _count = -1;
      redraw();
    });
  }
  void redraw() {
    // A negative count means idle. Zero still belongs to the countdown, so the test is for below
    // zero and not for zero itself.
    setEnabled(_count < 0);
    setText(_count < 0 ? _ctx->tr("Test") : QString("%1 s").arg(_count));
  }
  // Must stay declared before _timer: members are initialised in declaration order, and the
  // initialiser of _timer fetches the scheduler through _ctx.
  SettingsContextPtr _ctx;
  ScopedTimer _timer;
  int _count = -1;
};

// Builds the cards from the options as they are stored at that moment, so a callback that changes
// something stores it first and then calls rebuild(). State that must outlive a rebuild is kept in
// the fields at the end. Callbacks that may finish late hold a QPointer to the tab and do nothing
// to it once it is gone.
class GeneralTab : public SettingsTab {
 public:
  explicit GeneralTab(SettingsContextPtr ctx) : SettingsTab(ctx) {
    setObjectName("settings-general");
    auto& registry = ctx->engine().registry();
    // A registered flag is shared with other parts of the program, so a change made elsewhere also
    // redraws the service card through the listener below.
    _stopped = registry.tryFind<Observable<bool>>("stop-service");
    if (!_stopped) {
      // Without the home page's flag the tab reads the switch itself.
      _ownStopped = true;
      _stopped = std::make_shared<Observable<bool>>(ctx->options().mainGetBoolOptionSync("stop-service"));
    }
    QPointer<GeneralTab> self = this;
    // The listener holds a QPointer and not the bare this, so a notification that finds the tab
    // destroyed does nothing.
    _stoppedListener = _stopped->listen([self](const bool&) {
      if (self) self->rebuild();
    });
    // Comes last because build() reaches service(), which dereferences _stopped; the flag has to
    // be set by then, from either source.
    rebuild();
  }
  // A shared flag can live longer than the tab, so the listener is taken off it here and does not
  // stay behind.
  ~GeneralTab() override { _stopped->unlisten(_stoppedListener); }

 protected:
  void build(QVBoxLayout* column) override {
    auto& c = *_ctx;
    auto& core = c.core();
    const bool outgoingOnly = core.isOutgoingOnly();
    const bool incomingOnly = core.isIncomingOnly();
    QPointer<GeneralTab> self = this;
    // Handed to the cards as their "stored, now redraw" callback. It may be called after an await,
    // hence the check that the tab still exists.
    auto again = [self] {
      if (self) self->rebuild();
    };
    if (!outgoingOnly) {
      // service() returns null when the card is to be hidden, and a null widget must not be added
      // to the column.
      if (auto* card = service(again)) column->addWidget(card);
    }
    column->addWidget(theme(again));
    column->addWidget(language());
    // Either kind of support is enough to show the card; with neither, the switch would have
    // nothing to act on.
    if (core.mainHasHwcodec() || core.mainHasVram()) {
      auto* card = new SettingCard(c, "Hardware Codec");
      OptionCheckBoxArgs a;
      auto ctx = _ctx;
      // The codec check is started on switching on only; switching off needs no further step
      // beyond storing the option.
      a.update = [ctx](bool on) {
        if (on) ctx->core().mainCheckHwcodec();
      };
      card->add(new OptionCheckBox(_ctx, "Enable hardware codec", "enable-hwcodec", a));
      column->addWidget(card);
    }
    if (!outgoingOnly) column->addWidget(audioInput(again));
    column->addWidget(recording(outgoingOnly, incomingOnly, again));
    column->addWidget(wayland());
    column->addWidget(other(outgoingOnly, incomingOnly, again));
    if (!incomingOnly) column->addWidget(keyboardShortcutsCard(_ctx, again));
  }

 private:
  QWidget* service(const std::function<void()>& again) {
    auto& c = *_ctx;
    const bool stopped = _stopped->get();
    // The hiding option takes the card away only while the service runs. A stopped service still
    // gets its card, so the user can start it again.
    if (c.options().buildinIsYes("hide-stop-service") && !stopped) return nullptr;
    auto* card = new SettingCard(c, "Service");
    auto ctx = _ctx;
    auto stoppedFlag = _stopped;
    QPointer<GeneralTab> self = this;
    auto* b = common::settingButton(
        c, stopped ? "Start" : "Stop",
        [ctx, stopped, self] {
          if (!self) return;
          // Disabling goes through a field and a rebuild because the rebuild replaces the button:
          // a state set on the widget itself would be lost. The new button is created disabled and
          // stays so until the task below ends.
          self->_serviceEnabled = false;
          self->rebuild();
          auto* e = &ctx->engine();
          ServiceSwitchCalls calls;
          calls.mainIsInstalled = [e] { return e->platformFFI().ffiBind().mainIsInstalled(); };
          calls.callMainCheckSuperUserPermission = [e]() -> QCoro::Task<bool> {
            co_return co_await e->platformFFI().ffiBind().mainCheckSuperUserPermission();
          };
          calls.mainSetBoolOption = [ctx](QString key, bool on) -> QCoro::Task<> {
            co_await ctx->options().mainSetBoolOption(key, on);
          };
          common::runDetached([ctx, self, calls, stopped]() -> QCoro::Task<> {
            co_await start_service(calls, stopped);
            // The button stays disabled for one more second after the switch has returned, so that
            // a quick second click cannot start the opposite action at once.
            co_await sleepFor(ctx->scheduler(), 1000);
            // Starting or stopping and the pause both take time in which the tab may have been
            // closed; from here on its fields are used.
            if (!self) co_return;
            // Set before the flag is touched, because changing the flag can run the listener, and
            // that rebuild should already draw an enabled button. The explicit rebuild below does
            // not depend on such a notification.
            self->_serviceEnabled = true;
            // A flag made by this tab has no other writer here, so it is read again from the
            // option. A shared flag is left to its owner.
            if (self->_ownStopped) self->_stopped->set(ctx->options().mainGetBoolOptionSync("stop-service"));
            self->rebuild();
          });
        },
        _serviceEnabled);
    b->setObjectName("service-button");
    card->add(b);
    return card;
  }

  QWidget* theme(const std::function<void()>& again) {
    auto& c = *_ctx;
    auto* card = new SettingCard(c, "Theme");
    // The stored text is turned into a theme mode and back, so the radios compare against a
    // normalised value and not against whatever text the option holds.
    const QString current = themeModeText(themeModeFromOption(fromCore(c.core().mainGetLocalOption("theme"))));
    const bool fixed = c.isOptionFixed("theme");
    auto ctx = _ctx;
    // Left empty when the option is fixed: the radios then still show the current theme but have
    // no action to run.
    std::function<void(const QString&)> choose;
    if (!fixed)
      choose = [ctx, again](const QString& value) {
        common::runDetached([ctx, again, value]() -> QCoro::Task<> {
          const ThemeMode mode = themeModeFromOption(value);
          // With a window shell the change goes through it. Without one the option is written
          // directly, in the form themeOptionValue() gives for this client.
          if (WindowShell* shell = ctx->shell()) {
            co_await shell->changeDarkMode(mode);
          } else {
            co_await ctx->core().mainSetLocalOption("theme", toCore(themeOptionValue(mode, ctx->customClient())));
          }
          again();
        });
      };
    card->add(common::settingRadio(c, "light", current, "Light", choose));
    card->add(common::settingRadio(c, "dark", current, "Dark", choose));
    card->add(common::settingRadio(c, "system", current, "Follow System", choose));
    return card;
  }

  QWidget* language() {
    auto& c = *_ctx;
    auto* card = new SettingCard(c, "Language");
    auto ctx = _ctx;
    // Runs once the core has answered with the languages. The combo's two lists are matched by
    // position: a key in one has its display text at the same index in the other, and the default
    // entry comes first.
    std::function<QWidget*(const std::string&)> builder = [ctx](const std::string& answer) -> QWidget* {
      const QString json = fromCore(answer);
      const QString def = common::defaultOptionLang(ctx->customClient());
      QStringList keys{def}, values{ctx->tr("Default")};
      // The last argument turns exceptions off: text that does not parse gives a discarded value,
      // which is no array, so the combo then offers just the default. In a valid array, entries
      // without two leading strings are skipped whole, which keeps both lists equally long.
      const auto j = nlohmann::json::parse(json.toStdString(), nullptr, false);
      if (j.is_array())
        for (const auto& pair : j)
          if (pair.is_array() && pair.size() >= 2 && pair[0].is_string() && pair[1].is_string()) {
            keys << fromCore(pair[0].get<std::string>());
            values << fromCore(pair[1].get<std::string>());
          }
      // A stored key that is missing from the list, such as one for a language no longer offered,
      // selects the default entry; the option itself stays as it is until the user picks another.
      const QString stored = fromCore(ctx->core().mainGetLocalOption("lang"));
      auto* combo = new common::ComboBox(
          keys, values, keys.contains(stored) ? stored : def,
          [ctx](const QString& key) {
            common::runDetached([ctx, key]() -> QCoro::Task<> {
              // Awaited before the windows reload, so that what they build anew can already find
              // the chosen key in the option.
              co_await ctx->core().mainSetLocalOption("lang", toCore(key));
              ctx->reloadAllWindows();
              ctx->core().mainChangeLanguage(toCore(key));
            });
          },
          !ctx->isOptionFixed("lang"));
      combo->setObjectName("language");
      return combo;
    };
    auto log = [ctx](const QString& e) { ctx->log(e); };
    card->add(common::whenAnswered(ctx->core().mainGetLangs(), builder, log));
    return card;
  }

  // The sound input device: a card with one combo of the devices, shown
  // once the core listed them (none while it lists no device).
  QWidget* audioInput(const std::function<void()>& again) {
    auto ctx = _ctx;
    common::AudioInput::Builder builder = [ctx](const std::vector<QString>& devices, const QString& current,
                                                std::function<void(QString)> setDevice, QWidget* parent) -> QWidget* {
      auto* card = new SettingCard(*ctx, "Audio Input Device", parent);
      // The device names serve as both keys and display texts, so the text the user picks is
      // exactly what setDevice receives.
      QStringList names(devices.begin(), devices.end());
      auto* combo = new common::ComboBox(names, names, current,
                                         [setDevice](const QString& device) { setDevice(device); },
                                         !ctx->isOptionFixed("audio-input"));
      combo->setObjectName("audio-input");
      card->add(combo);
      return card;
    };
    auto* view = new common::AudioInput(common::engineAudioInputCalls(ctx->engine()), std::move(builder), false, false);
    view->setObjectName("audio-input-card");
    // A newly set device redraws the whole tab, so the combo is built again from what the core
    // then reports.
    view->setOnDeviceSet(again);
    return view;
  }

  QWidget* recording(bool outgoingOnly, bool incomingOnly, const std::function<void()>& again) {
    auto& c = *_ctx;
    auto* card = new SettingCard(c, "Recording");
    // A client limited to one direction gets one checkbox: outgoing-only shows just the second,
    // incoming-only just the first. Without a limit both appear.
    if (!outgoingOnly)
      card->add(new OptionCheckBox(_ctx, "Automatically record incoming sessions", "allow-auto-record-incoming"));
    if (!incomingOnly) {
      OptionCheckBoxArgs local;
      local.isServer = false;
      card->add(new OptionCheckBox(_ctx, "Automatically record outgoing sessions", "allow-auto-record-outgoing", local));
    }
    const QString dir = fromCore(c.core().mainVideoSaveDirectory());
    // Looked up once per build. The result decides three things together: the underline, whether a
    // click opens the folder, and where the chooser starts.
    const bool exists = QDir(dir).exists();
    auto* row = new QWidget;
    auto* h = new QHBoxLayout(row);
    h->setContentsMargins(0, 0, 0, 0);
    h->addWidget(plainLabel(c.tr("Directory") + ":", row));
    auto* path = new QPushButton(dir, row);
    path->setObjectName("recording-directory");
    path->setFlat(true);
    path->setStyleSheet(exists ? "text-decoration: underline;" : "");
    auto ctx = _ctx;
    if (exists)
      QObject::connect(path, &QPushButton::clicked, path,
                       [ctx, dir](bool) { ctx->openUrl(QUrl::fromLocalFile(dir).toString()); });
    h->addWidget(path, 1);
    auto* change = new QPushButton(c.tr("Change"), row);
    change->setObjectName("recording-change");
    change->setEnabled(!c.isOptionFixed("video-save-directory"));
    QObject::connect(change, &QPushButton::clicked, change, [ctx, dir, exists, again](bool) {
      // A missing folder gives an empty start path, which leaves the choice of the starting place
      // to Qt. Cancelling returns an empty string, and the stored directory then stays unchanged.
      const QString chosen = QFileDialog::getExistingDirectory(nullptr, {}, exists ? dir : QString());
      if (chosen.isEmpty()) return;
      common::runDetached([ctx, chosen, again]() -> QCoro::Task<> {
        // The redraw waits for the store, because recording() reads the path back from the core
        // and would otherwise still show the old one.
        co_await ctx->core().mainSetLocalOption("video-save-directory", toCore(chosen));
        again();
      });
    });
    h->addWidget(change);
    card->add(row);
    return card;
  }

  QWidget* wayland() {
    auto ctx = _ctx;
    QPointer<GeneralTab> self = this;
    std::function<QWidget*(const std::string&)> builder = [ctx, self](const std::string& t) -> QWidget* {
      // An empty answer means there is no screen selection to clear, so no card is shown.
      if (t.empty()) return nullptr;
      auto* card = new SettingCard(*ctx, "Wayland");
      auto* b = common::settingButton(
          *ctx, "Clear Wayland screen selection",
          [ctx, self] {
            auto* ok = common::dialogButton(ctx->translator(), "OK", [ctx, self] {
              // The confirmation is closed before the request starts; an error dialog opened later
              // is therefore not dismissed along with it.
              ctx->dialogs().dismissAll();
              common::runDetached([ctx, self]() -> QCoro::Task<> {
                // The answer is an error text, and empty means success. After success the rebuild
                // asks with "get" again, and the card goes away once that answer is empty.
                const QString err = fromCore(co_await ctx->core().mainHandleWaylandScreencastRestoreToken("clear"));
                if (!err.isEmpty()) {
                  common::msgBoxCommon(ctx->dialogs(), ctx->translator(), "Error", plainLabel(err), {});
                  co_return;
                }
                if (self) self->rebuild();
              });
            });
            auto* cancel = common::dialogButton(ctx->translator(), "Cancel", [ctx] { ctx->dialogs().dismissAll(); });
            common::msgBoxCommon(ctx->dialogs(), ctx->translator(), "Confirmation",
                                 plainLabel(ctx->tr("confirm_clear_Wayland_screen_selection_tip")), {ok, cancel});
          },
          true, "clear_Wayland_screen_selection_tip");
      b->setStyleSheet("background: #D32F2F; color: white;");
      card->add(b);
      return card;
    };
    auto log = [ctx](const QString& e) { ctx->log(e); };
    // The result is a widget that build() can place at once; the card appears in it when the
    // answer arrives, so the order of the cards does not depend on how fast the core replies.
    return common::whenAnswered(ctx->core().mainHandleWaylandScreencastRestoreToken("get"), builder, log);
  }

  QWidget* relayDelayRow() {
    auto& c = *_ctx;
    const bool webrtc = c.options().mainGetLocalBoolOptionSync("enable-webrtc");
    const bool enabled = webrtc && !c.isOptionFixed("relay-fallback-delay");
    const QString stored = fromCore(c.core().mainGetLocalOption("relay-fallback-delay"));
    auto* field = new QLineEdit(stored);
    field->setObjectName("relay-delay");
    field->setPlaceholderText("2.5");
    field->setValidator(new RelayDelayValidator(field));
    field->setFixedWidth(80);
    field->setEnabled(enabled);
    auto* apply = new QPushButton(c.tr("Apply"));
    apply->setObjectName("relay-delay-apply");
    // The last stored text, shared by the lambdas below because it changes after each Apply. With
    // "2.5" stored, typing "3" shows the button and going back to "2.5" hides it. Both sides are
    // trimmed, so added blanks do not count as a change.
    auto applied = std::make_shared<QString>(stored.trimmed());
    auto refresh = [field, apply, applied, enabled] {
      const QString t = field->text().trimmed();
      apply->setVisible(t != *applied);
      apply->setEnabled(enabled && common::relayDelayApplyEnabled(t));
    };
    QObject::connect(field, &QLineEdit::textChanged, apply, [refresh](const QString&) { refresh(); });
    auto ctx = _ctx;
    QObject::connect(apply, &QPushButton::clicked, apply, [ctx, field, applied, refresh](bool) {
      const QString t = field->text().trimmed();
      // Storing is asynchronous and a rebuild may delete the row meanwhile. refresh holds bare
      // pointers to the field and the button, which share that row, so the guard on the field
      // decides whether it may run.
      QPointer<QLineEdit> guard = field;
      common::runDetached([ctx, guard, applied, refresh, t]() -> QCoro::Task<> {
        co_await ctx->core().mainSetLocalOption("relay-fallback-delay", toCore(t));
        if (!guard) co_return;
        // Puts the trimmed, stored text into the field. This fires textChanged while *applied
        // still holds the old value, so the button can show briefly; setting *applied and
        // refreshing again hides it.
        if (guard->text() != t) guard->setText(t);
        *applied = t;
        refresh();
      });
    });
    // Hides the button at the start, as the text equals the applied one. It has no parent yet, so
    // making it visible here would open it as a window of its own.
    refresh();
    auto* row = common::subLabeledWidget(c, "Relay fallback delay in seconds", {field, apply}, enabled);
    row->setObjectName("relay-delay-row");
    row->setToolTip(common::plainToolTip(c.tr("relay-fallback-delay-tip")));
    return row;
  }

  QWidget* other(bool outgoingOnly, bool incomingOnly, const std::function<void()>& again) {
    auto& c = *_ctx;
    auto ctx = _ctx;
    auto* card = new SettingCard(c, "Other");
    // Says for which clients a row is offered; shown() below turns each value into a test against
    // the client's kind.
    enum class When { always, notIncoming, notOutgoing, notCustom };
    struct Row {
      const char* label;
      const char* key;
      bool local;
      When when;
      const char* tip;
      bool rebuild;
      bool reload;
    };
    // The plain rows are data, split into five tables so that the rows needing their own code can
    // be added between them in the order of the card. A null tip means no help mark; the last two
    // flags ask for a tab rebuild and a reload of the windows.
    static constexpr Row kRows[] = {
        {"Confirm before closing multiple tabs", "enable-confirm-closing-tabs", true, When::notIncoming, nullptr, false, false},
        {"allow-remote-toolbar-docking-any-edge", "allow-multi-edge-toolbar-dock", true, When::notIncoming, nullptr, false, true},
        {"Adaptive bitrate", "enable-abr", false, When::notOutgoing, nullptr, false, false},
    };
    static constexpr Row kRows2[] = {
        {"Open connection in new tab", "enable-open-new-connections-in-tabs", true, When::notIncoming, nullptr, false, false},
        {"Reuse one connection for port forwarding", "enable-port-forward-mux", true, When::notIncoming, "port-forward-mux-tip", false, false},
    };
    static constexpr Row kRows3[] = {
        {"Check for software update on startup", "enable-check-update", true, When::notCustom, nullptr, false, false},
    };
    static constexpr Row kRows4[] = {
        {"Enable TCP hole punching", "enable-tcp-punch", true, When::notIncoming, nullptr, false, false},
        {"Enable UDP hole punching", "enable-udp-punch", true, When::notIncoming, nullptr, false, false},
        {"Enable IPv6 P2P connection", "enable-ipv6-punch", true, When::notIncoming, nullptr, false, false},
        {"Enable WebRTC P2P connection", "enable-webrtc", true, When::notIncoming, nullptr, true, false},
    };
    static constexpr Row kRows5[] = {
        {"Sync clipboard between sessions", "allow-sync-clipboard-between-sessions", true, When::notIncoming, "sync-clipboard-between-sessions-tip", false, false},
        {"keep-awake-during-outgoing-sessions-label", "keep-awake-during-outgoing-sessions", true, When::notIncoming, nullptr, false, false},
    };
    const bool custom = c.core().isCustomClient();
    auto shown = [&](When w) {
      switch (w) {
        case When::always: return true;
        case When::notIncoming: return !incomingOnly;
        case When::notOutgoing: return !outgoingOnly;
        case When::notCustom: return !custom;
      }
      return true;
    };
    auto addRows = [&](const auto& rows) {
      for (const Row& r : rows) {
        if (!shown(r.when)) continue;
        OptionCheckBoxArgs a;
        a.isServer = !r.local;
        if (r.tip) {
          auto* info = plainLabel(QString::fromUtf8("\u2139"));
          info->setToolTip(common::plainToolTip(c.tr(r.tip)));
          a.trailing = info;
        }
        const bool rebuildAfter = r.rebuild, reload = r.reload;
        // Runs after the checkbox has changed its option. Where both flags are set, the windows
        // are reloaded before this tab is rebuilt.
        a.update = [ctx, again, rebuildAfter, reload](bool) {
          if (reload) ctx->reloadAllWindows();
          if (rebuildAfter) again();
        };
        card->add(new OptionCheckBox(_ctx, r.label, r.key, a));
      }
    };
    addRows(kRows);
    if (!outgoingOnly) card->add(wallpaperRow(again));
    addRows(kRows2);
    if (!incomingOnly) {
      OptionCheckBoxArgs a;
      a.isServer = false;
      // This option replaces the getter because the core has its own call for whether texture
      // rendering is in use; the setter writes the local option as "Y" or "N".
      a.optGetter = [ctx] { return ctx->core().mainGetUseTextureRender(); };
      a.optSetter = [ctx](QString key, bool v) -> QCoro::Task<> {
        co_await ctx->core().mainSetLocalOption(toCore(key), v ? "Y" : "N");
      };
      auto* info = plainLabel(QString::fromUtf8("\u2139"));
      info->setToolTip(common::plainToolTip(c.tr("texture_render_tip")));
      a.trailing = info;
      card->add(new OptionCheckBox(_ctx, "Use texture rendering", "use-texture-render", a));
    }
    addRows(kRows3);
    // Offered only when the program and its daemon are both installed and the client is not a
    // custom one.
    if (c.core().mainIsInstalled() && c.core().mainIsInstalledDaemon(false) && !custom)
      card->add(new OptionCheckBox(_ctx, "Auto update", "allow-auto-update"));
    addRows(kRows4);
    // The "enable-webrtc" row above has its rebuild flag set, so switching it makes this row
    // appear or vanish at once.
    if (!incomingOnly && c.options().mainGetLocalBoolOptionSync("enable-webrtc")) card->add(relayDelayRow());
    addRows(kRows5);
    if (!c.core().isDisableAccount()) {
      OptionCheckBoxArgs a;
      a.isServer = false;
      // Switching it on needs a signed-in user: the login dialog first.
      a.optSetter = [ctx](QString key, bool v) -> QCoro::Task<> {
        UserModel* user = ctx->userModel();
        // The login is asked for only when switching on with a user model that has no user name.
        // Switching off, or having no model, goes straight to the store. A login that fails or is
        // cancelled returns early and leaves the option as it was.
        if (v && user && user->userName.get().isEmpty()) {
          const bool signedIn = co_await ctx->loginDialog();
          if (!signedIn) co_return;
        }
        co_await ctx->options().mainSetLocalBoolOption(key, v);
      };
      card->add(new OptionCheckBox(_ctx, "note-at-conn-end-tip", "allow-ask-for-note", a));
    }
    OptionCheckBoxArgs mainToolbar;
    mainToolbar.isServer = false;
    QPointer<GeneralTab> self = this;
    mainToolbar.update = [ctx, self](bool on) {
      common::runDetached([ctx, self, on]() -> QCoro::Task<> {
        // The checkbox for the minimized toolbar exists only while this one is on. Switching this
        // off clears that option too, so it does not stay on with no row to change it.
        if (!on) co_await ctx->options().mainSetLocalBoolOption("allow-monitor-switch-min-toolbar", false);
        if (!self) co_return;
        self->rebuild();
        ctx->reloadAllWindows();
        // The row is created by the rebuild above, so it can be looked up and scrolled to only
        // afterwards.
        if (on) self->scrollToMinToolbar();
      });
    };
    card->add(new OptionCheckBox(_ctx, "Show monitor switch button on the main toolbar", "allow-monitor-switch-main-toolbar",
                                 mainToolbar));
    if (c.options().mainGetLocalBoolOptionSync("allow-monitor-switch-main-toolbar")) {
      OptionCheckBoxArgs min;
      min.isServer = false;
      min.update = [ctx](bool) { ctx->reloadAllWindows(); };
      auto* row = new OptionCheckBox(_ctx, "Show on the minimized toolbar", "allow-monitor-switch-min-toolbar", min);
      row->setContentsMargins(30, 0, 0, 0);
      card->add(row);
    }
    return card;
  }

  QWidget* wallpaperRow(const std::function<void()>& again) {
    auto ctx = _ctx;
    // Without support for removing the wallpaper there is no row. The Test button comes only with
    // the option switched on, which is why a change of the checkbox rebuilds the tab.
    std::function<QWidget*(const bool&)> builder = [ctx, again](const bool& yes) -> QWidget* {
      if (!yes) return nullptr;
      OptionCheckBoxArgs a;
      if (ctx->options().mainGetBoolOptionSync("allow-remove-wallpaper")) a.trailing = new WallpaperTestButton(ctx);
      a.update = [again](bool) { again(); };
      return new OptionCheckBox(ctx, "Remove wallpaper during incoming sessions", "allow-remove-wallpaper", a);
    };
    auto log = [ctx](const QString& e) { ctx->log(e); };
    return common::whenAnswered(ctx->core().mainSupportRemoveWallpaper(), builder, log);
  }

  void scrollToMinToolbar() {
    if (!content()) return;
    // The row is found by its object name, "option-" followed by the option key, so a renamed key
    // must be changed here as well. Half the view's height as margin brings the row near the
    // middle and not just to the edge.
    if (auto* row = content()->findChild<QWidget*>("option-allow-monitor-switch-min-toolbar"))
      scrollArea()->ensureWidgetVisible(row, 0, scrollArea()->height() / 2);
  }

  std::shared_ptr<Observable<bool>> _stopped;
  size_t _stoppedListener = 0;
  // False from the click on Start or Stop until its task ends; kept here because the button itself
  // is replaced by each rebuild.
  bool _serviceEnabled = true;
  // True when no shared flag was found, which makes this tab responsible for reading the option
  // again after a switch.
  bool _ownStopped = false;
};

}  // namespace

QWidget* makeGeneralTab(SettingsContextPtr ctx) { return new GeneralTab(std::move(ctx)); }

}  // namespace ui

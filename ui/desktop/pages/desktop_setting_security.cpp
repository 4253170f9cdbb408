// The Security tab: permissions and access mode, the password and approval
// settings, two-factor authentication with trusted devices, the ID and the
// further access rules. It opens locked on an installed system and stays
// unlocked, once unlocked, while the settings page lives.
#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QRadioButton>
#include <QValidator>

#include "base/engine.h"
#include "common/widgets/common_widgets.h"
#include "common/widgets/dialog_fields.h"
#include "desktop/pages/desktop_setting_dialogs.h"
#include "desktop/pages/desktop_setting_page.h"
#include "generated_bridge/kelvoran_impl.h"
#include "models/model.h"
#include "models/server_model.h"

namespace ui {

using common::OptionCheckBox;
using common::OptionCheckBoxArgs;
using common::SettingCard;
using common::SettingsContextPtr;

namespace {

using common::fromCore;
using common::plainLabel;
using common::toCore;


// One row of the Permissions card: the label is the text OptionCheckBox is given to show, the key
// names the option behind the box.
struct Permission {
  const char* label;
  const char* key;
};
// The boxes appear in the order of this table. permissions() finds the privacy mode row by
// comparing its key text, so a change to that key has to be made in both places.
constexpr Permission kPermissions[] = {
    {"Enable keyboard/mouse", "enable-keyboard"},
    {"Enable clipboard", "enable-clipboard"},
    {"Enable file transfer", "enable-file-transfer"},
    {"Enable audio", "enable-audio"},
    {"Enable camera", "enable-camera"},
    {"Enable terminal", "enable-terminal"},
    {"Enable TCP tunneling", "enable-tunnel"},
    {"Enable remote restart", "enable-remote-restart"},
    {"Enable recording session", "enable-record-session"},
    {"Enable privacy mode", "enable-privacy-mode"},
    {"Enable remote configuration modification", "allow-remote-config-modification"},
};

// One way to verify a session by password. The key is the value compared with the model's
// verificationMethod() and stored through setVerificationMethod(); the label is a translation key,
// and its translated text is also what the radio hands back when chosen.
struct Method {
  const char* key;
  const char* label;
};
// PasswordCard::build() reaches these entries by position: the length and numeric rows follow
// entry 0, the "Set permanent password" button follows entry 1, and entry 2 closes the card.
// Another order would put those sub-rows under the wrong method.
constexpr Method kMethods[] = {{"use-temporary-password", "Use one-time password"},
                               {"use-permanent-password", "Use permanent password"},
                               {"use-both-passwords", "Use both passwords"}};

// Digits 0 to 65535 without leading zeros: an edit that would leave
// anything else is refused.
class PortValidator : public QValidator {
 public:
  using QValidator::QValidator;
  // Intermediate is not returned, so the field refuses the keystroke itself: after "6553" a
  // further "6" would make 65536 and does not appear. The empty text has to be acceptable, or the
  // user could not clear the field to unset the option.
  State validate(QString& input, int&) const override {
    return input.isEmpty() || common::isPortNumberText(input) ? Acceptable : Invalid;
  }
};


// A row that shows a flag as a box; a click on the box or the row runs the
// action and the box changes only when the caller rebuilds.
class ActionBoxRow : public QWidget {
 public:
  // Only the box is disabled when the row is not enabled; the row widget still receives the mouse,
  // which is why _enabled is kept and tested again on release.
  ActionBoxRow(common::SettingsContext& ctx, const QString& labelKey, bool ticked, bool enabled,
               std::function<void()> action)
      : _action(std::move(action)), _enabled(enabled) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 2, 0, 2);
    _box = new QCheckBox(this);
    _box->setChecked(ticked);
    _box->setEnabled(enabled);
    row->addWidget(_box);
    _label = plainLabel(ctx.tr(labelKey), this);
    const auto c = common::disabledTextColor(ctx.dark(), enabled);
    if (c) _label->setStyleSheet(QString("color: %1;").arg(c->name(QColor::HexArgb)));
    row->addWidget(_label, 1);
    // Qt has already flipped the box when clicked arrives, so it is set back to the state it was
    // built with before the action runs. setChecked() does not emit clicked, so this cannot call
    // itself. A cancelled dialog therefore leaves the box as it was.
    QObject::connect(_box, &QCheckBox::clicked, this, [this, ticked](bool) {
      _box->setChecked(ticked);
      if (_action) _action();
    });
  }
  QCheckBox* box() const { return _box; }
  QLabel* label() const { return _label; }

 protected:
  // Reached for clicks on the label or the free part of the row. The box handles its own clicks,
  // so one click runs the action once.
  void mouseReleaseEvent(QMouseEvent*) override {
    if (_enabled && _action) _action();
  }

 private:
  std::function<void()> _action;
  bool _enabled;
  QCheckBox* _box;
  QLabel* _label;
};

// The Password card shows the window's server model, which polls the
// password and approval options, and is built anew when what it shows
// changes: the model also reports its connection state, its clients and
// each new one-time password, and a card rebuilt for those would take the
// focus and an open chooser from under the user. Choices go through the
// model; the length and the method re-read it at once (a new length also
// asks the core for a new one-time password there).
class PasswordCard : public QWidget {
 public:
  // The layout must exist before refresh(), which adds the card to layout(). The model may be
  // null; the card then shows the fallback values of shown() and its choices store nothing.
  PasswordCard(SettingsContextPtr ctx, ServerModel* server, bool locked)
      : _ctx(std::move(ctx)), _server(server), _locked(locked) {
    setObjectName("password-card");
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(0, 0, 0, 0);
    if (_server) QObject::connect(_server, &ServerModel::changed, this, [this] { refresh(); });
    refresh();
  }

 private:
  // What the card is built from.
  struct Shown {
    // A rebuild happens when one of these fields differs. A further model value used in build()
    // must be added here too, or a change of it alone would leave the old card standing.
    QString method, approve, length;
    bool numeric = false;
    bool operator==(const Shown&) const = default;
  };
  Shown shown() const {
    // Without a model the card shows both passwords, length 6 and no numeric kind. The empty
    // approve mode makes the chooser fall back to its "both" entry.
    if (!_server) return {"use-both-passwords", {}, "6", false};
    return {_server->verificationMethod(), _server->approveMode, _server->temporaryPasswordLength(),
            _server->allowNumericOneTimePassword};
  }

  void refresh() {
    const Shown now = shown();
    // The test for _card lets the first call build even when the model's values happen to equal a
    // default Shown.
    if (_card && now == _shown) return;
    // Stored before build(), which reads _shown and not the model, so the card and the value
    // compared next time are the same snapshot.
    _shown = now;
    QWidget* card = build();
    if (_card) {
      // A focused row keeps the focus in its new self.
      QWidget* focused = QApplication::focusWidget();
      // The name is taken before the old card is hidden, since hiding it moves the focus away.
      // build() gives the rows the same object names each time, which is how the new row is found
      // below.
      const QString focusedName = focused && _card->isAncestorOf(focused) ? focused->objectName() : QString();
      // Off the tree at once, so lookups find only the new rows.
      _card->hide();
      _card->setParent(nullptr);
      // Deleted later and not here, because a control of the old card may still be on the call
      // stack when its own choice made the model report the change.
      _card->deleteLater();
      layout()->addWidget(card);
      // Shown now rather than on the layout's next turn: a card whose row
      // took the focus before it showed stayed hidden.
      card->show();
      if (!focusedName.isEmpty())
        if (auto* again = card->findChild<QWidget*>(focusedName); again && again->isEnabled())
          again->setFocus(Qt::OtherFocusReason);
    } else {
      layout()->addWidget(card);
    }
    _card = card;
  }

  // Stores through the model, then re-reads it when asked.
  void run(std::function<QCoro::Task<>(ServerModel&)> store, bool reread) {
    // The model belongs to the window and may go during the wait, so it is held weakly and tested
    // both before the store and before the re-read. The re-read starts after the store has
    // finished, so that it sees the new value.
    QPointer<ServerModel> server = _server;
    common::runDetached([server, store, reread]() -> QCoro::Task<> {
      if (!server) co_return;
      auto write = store(*server);
      co_await write;
      if (!reread || !server) co_return;
      auto read = server->updatePasswordModel();
      co_await read;
    });
  }

  // Builds the rows from _shown in a fixed order: approval chooser, one-time method with its
  // length and numeric kind, permanent method with its button, both methods. The caller places the
  // card and takes care of the one it replaces.
  SettingCard* build() {
    auto& c = *_ctx;
    // The reference c serves while the card is built; the shared pointer ctx is what the callbacks
    // copy, as they run after this function has returned.
    auto ctx = _ctx;
    auto* card = new SettingCard(c, "Password");
    const auto& [method, approve, length, numeric] = _shown;
    // The value that stands for "password or click" depends on the client's kind, so it is asked
    // for. It is also what the chooser shows for a stored mode that is none of the three keys.
    const QString both = common::defaultOptionApproveMode(c.customClient());
    // Both flags are written as "not the other one", so "use-both-passwords" sets both and keeps
    // both groups of sub-rows active. With "use-temporary-password" the one-time rows are active
    // and the button for the permanent password is not.
    const bool oneTime = method != "use-permanent-password";
    const bool permanent = method != "use-temporary-password";
    const QStringList approveKeys{"password", "click", both};
    QPointer<PasswordCard> self = this;
    auto* combo = new common::ComboBox(
        approveKeys,
        {c.tr("Accept sessions via password"), c.tr("Accept sessions via click"), c.tr("Accept sessions via both")},
        approveKeys.contains(approve) ? approve : both,
        [self](const QString& key) {
          if (self) self->run([key](ServerModel& m) { return m.setApproveMode(key); }, false);
        },
        !_locked && !c.isOptionFixed("approve-mode"));
    combo->setObjectName("approve-mode");
    card->add(combo);
    if (approve == "click") return card;  // approval by click alone has no password

    // The radios are matched by translated label, so the stored method is turned into its label
    // first. A method outside the table leaves this empty, which equals none of the three labels.
    QString selectedLabel;
    for (const auto& m : kMethods)
      if (method == m.key) selectedLabel = c.tr(m.label);
    // The reverse way: the radio reports its label, which is looked up in the table again to get
    // the key to store.
    auto choose = [ctx, self](const QString& label) {
      QString key;
      for (const auto& m : kMethods)
        if (ctx->tr(m.label) == label) key = m.key;
      // Kept as a value because it runs in one of two places: directly below, or from the password
      // dialog when no permanent password is set yet.
      auto apply = [self, key] {
        if (self) self->run([key](ServerModel& m) { return m.setVerificationMethod(key); }, true);
      };
      common::runDetached([ctx, key, apply]() -> QCoro::Task<> {
        if (key == "use-permanent-password") {
          // Asked at the moment of the choice and not while building, since the password may have
          // been set or removed after the card was made. Where changing it is disabled, the dialog
          // would be of no use and the method is applied directly.
          const QString set = fromCore(co_await ctx->core().mainGetCommon("permanent-password-set"));
          // The method changes only once a non-empty password is stored.
          if (set != "true" && !ctx->options().buildinIsYes("disable-change-permanent-password")) {
            setPasswordDialog(ctx, apply);
            co_return;
          }
        }
        apply();
      });
    };
    auto radio = [&](const Method& m) {
      const QString label = c.tr(m.label);
      std::function<void(const QString&)> onChanged;
      // While locked the callback stays empty, so the radio has nothing to run.
      if (!_locked) onChanged = choose;
      auto* r = common::settingRadio(c, label, selectedLabel, m.label, onChanged);
      r->setObjectName(QString("method-") + m.key);
      return r;
    };
    card->add(radio(kMethods[0]));
    // The one-time password's length and kind.
    std::vector<QWidget*> lengths;
    for (const char* l : {"6", "8", "10"}) {
      auto* r = new QRadioButton(l);
      r->setObjectName(QString("length-") + l);
      // Qt does not let the checked button of an exclusive group be unchecked by
      // setChecked(false), and sibling radios form such a group by default. The handler below
      // needs to undo a click, so each button stands alone.
      r->setAutoExclusive(false);
      r->setChecked(length == l);
      r->setEnabled(oneTime && !_locked);
      const QString value = l;
      QObject::connect(r, &QRadioButton::clicked, r, [r, value, length, self](bool) {
        // With 6 stored, a click on 8 ticks 8 and this unticks it, so 6 stays the one shown; once
        // the model has re-read the length, refresh() builds a card with 8 ticked. A click on 6
        // would untick it, as the buttons are not exclusive, and this ticks it again.
        r->setChecked(value == length);  // until the model shows the stored length
        if (self) self->run([value](ServerModel& m) { return m.setTemporaryPasswordLength(value); }, true);
      });
      lengths.push_back(r);
    }
    card->add(common::subLabeledWidget(c, "One-time password length", lengths, oneTime && !_locked));
    const bool numericOn = oneTime && !_locked && !c.isOptionFixed("allow-numeric-one-time-password");
    // The flag is switched in the model, not set from the box. The box follows when the model
    // reports the change, because numeric is part of Shown.
    auto* numericRow = new ActionBoxRow(c, "Numeric one-time password", numeric, numericOn, [self] {
      if (self) self->run([](ServerModel& m) { return m.switchAllowNumericOneTimePassword(); }, false);
    });
    numericRow->setObjectName("numeric-one-time-password");
    numericRow->setContentsMargins(30, 0, 0, 0);
    card->add(numericRow);
    card->add(radio(kMethods[1]));
    if (!c.options().buildinIsYes("disable-change-permanent-password")) {
      const bool on = permanent && !_locked;
      // Opened without a follow-up action, so setting a password here leaves the method as it is.
      // The button is active for the permanent method and for both.
      auto* b = common::settingButton(c, "Set permanent password", [ctx] { setPasswordDialog(ctx); }, on);
      auto* indent = new QWidget;
      auto* row = new QHBoxLayout(indent);
      row->setContentsMargins(30, 0, 0, 0);
      row->addWidget(b);
      row->addStretch(1);
      card->add(indent);
    }
    card->add(radio(kMethods[2]));
    return card;
  }

  SettingsContextPtr _ctx;
  QPointer<ServerModel> _server;
  bool _locked;
  QPointer<QWidget> _card;
  Shown _shown;
};

// Holds the lock state, the window's server model and the current "Change ID" button. The cards
// are made anew on each rebuild, so a handler whose choice adds or removes rows ends in rebuild()
// and does not patch widgets in place.
class SecurityTab : public SettingsTab {
 public:
  explicit SecurityTab(SettingsContextPtr ctx) : SettingsTab(ctx) {
    setObjectName("settings-security");
    // Set before rebuild(), since build() reads it for the banner and for each control. It starts
    // false when the program is not installed, and then the tab opens unlocked.
    _locked = ctx->core().mainIsInstalled();
    // Without a session object or a server model _server stays null: the Password card shows its
    // fallback values and "Change ID" stays disabled.
    if (auto ffi = FFI::global(ctx->engine()); ffi && ffi->serverModel) {
      _server = ffi->serverModel.get();
      // A model change touches just the enabled state of the ID button here. The Password card
      // listens for itself, so the other cards are not rebuilt while the model polls.
      QObject::connect(_server, &ServerModel::changed, this, [this] { refreshChangeId(); });
    }
    // Called from this constructor because build() is virtual: from the base constructor this
    // class's version would not be reached yet.
    rebuild();
  }

 protected:
  void build(QVBoxLayout* column) override {
    QPointer<SecurityTab> self = this;
    auto again = [self] {
      if (self) self->rebuild();
    };
    // The banner may be null, and then nothing is added. Unlocking clears the flag and rebuilds,
    // which is what makes the controls active; after the constructor no code in this class sets
    // the flag again.
    if (auto* banner = common::lockBanner(_ctx, _locked, "Unlock Security Settings", [self] {
          if (!self) return;
          self->_locked = false;
          self->rebuild();
        }))
      column->addWidget(banner);
    auto* content = new QWidget;
    content->setObjectName("security-content");
    auto* col = new QVBoxLayout(content);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(10);
    col->addWidget(permissions(again));
    col->addWidget(new PasswordCard(_ctx, _server, _locked));
    col->addWidget(tfa(again));
    // Without this card _changeId stays null, which refreshChangeId() allows for.
    if (!_ctx->options().buildinIsYes("disable-change-id")) col->addWidget(changeId());
    col->addWidget(more(again));
    // Locked, the content takes no input and no focus, and shows greyed.
    content->setEnabled(!_locked);
    column->addWidget(content);
  }

 private:
  SettingCard* permissions(const std::function<void()>& again) {
    auto& c = *_ctx;
    auto* card = new SettingCard(c, "Permissions");
    const QString mode = fromCore(c.core().mainGetOptionSync("access-mode"));
    const QString custom = common::defaultOptionAccessMode(c.customClient());
    const QString initial = mode == "full" || mode == "view" ? mode : QString();
    auto ctx = _ctx;
    auto* combo = new common::ComboBox(
        {custom, "full", "view"}, {c.tr("Custom"), c.tr("Full Access"), c.tr("Screen Share")}, initial,
        [ctx, again](const QString& key) {
          common::runDetached([ctx, again, key]() -> QCoro::Task<> {
            // The rebuild waits for the store, because the new cards read "access-mode" back from
            // the core to decide what the boxes show.
            co_await ctx->core().mainSetOption("access-mode", toCore(key));
            again();
          });
        },
        !_locked && !c.isOptionFixed("access-mode"));
    combo->setObjectName("access-mode");
    card->add(combo);
    // Three states: "full" passes true to each box and "view" passes false, so the boxes show what
    // the mode implies; any other mode passes nothing and leaves each box to its own option.
    std::optional<bool> fake;
    if (mode == "full") fake = true;
    if (mode == "view") fake = false;
    // The core answers with a list as text; "[]" means this system has no implementation, and the
    // privacy mode row is left out.
    const bool privacy = fromCore(c.core().mainSupportedPrivacyModeImpls()) != "[]";
    for (const auto& p : kPermissions) {
      if (QString(p.key) == "enable-privacy-mode" && !privacy) continue;
      OptionCheckBoxArgs a;
      a.enabled = !_locked;
      a.fakeValue = fake;
      card->add(new OptionCheckBox(_ctx, p.label, p.key, a));
    }
    return card;
  }

  // Rows depend on each other: without valid two-factor authentication only its own row is shown,
  // with it come the bot and the trusted devices, and with trusted devices on come the manage
  // button and the trust duration.
  SettingCard* tfa(const std::function<void()>& again) {
    auto& c = *_ctx;
    auto ctx = _ctx;
    auto* card = new SettingCard(c, "2FA");
    const bool has2fa = c.core().mainHasValid2FaSync();
    const bool hasBot = c.core().mainHasValidBotSync();
    // Turning it off asks for confirmation first, turning it on goes straight to the set-up. The
    // state is the one found while building; the rebuild after a change captures the new one.
    auto switch2fa = [ctx, again, has2fa] {
      if (has2fa) {
        common::commonConfirmDialog(ctx, ctx->tr("cancel-2fa-confirm-tip"), [ctx, again] { change2fa(ctx, again); });
      } else {
        change2fa(ctx, again);
      }
    };
    auto* first = new ActionBoxRow(c, "enable-2fa-title", has2fa, !_locked, switch2fa);
    first->setObjectName("enable-2fa");
    card->add(first);
    if (!has2fa) return card;
    auto switchBot = [ctx, again, hasBot] {
      if (hasBot) {
        common::commonConfirmDialog(ctx, ctx->tr("cancel-bot-confirm-tip"), [ctx, again] { changeBot(ctx, again); });
      } else {
        changeBot(ctx, again);
      }
    };
    auto* bot = new ActionBoxRow(c, "Telegram bot", hasBot, !_locked, switchBot);
    bot->setObjectName("enable-bot");
    bot->setToolTip(common::plainToolTip(c.tr("enable-bot-tip")));
    bot->setContentsMargins(30, 0, 0, 0);
    card->add(bot);

    OptionCheckBoxArgs trusted;
    trusted.enabled = !_locked;
    // A coroutine outlives the call that starts it, so the key is taken by value. A failed store
    // ends as a toast here and does not travel on to the box.
    trusted.optSetter = [ctx](QString key, bool v) -> QCoro::Task<> {
      try {
        co_await ctx->options().mainSetBoolOption(key, v);
      } catch (const std::exception& e) {
        ctx->toast(QString::fromUtf8(e.what()));
      }
    };
    // Rebuilt after the switch, as the manage button and the duration row exist only while the
    // option is on.
    trusted.update = [again](bool) { again(); };
    const bool trustedOn = c.options().mainGetBoolOptionSync("enable-trusted-devices");
    if (trustedOn) {
      auto* manage = common::settingButton(c, "Manage trusted devices", [ctx] { manageTrustedDeviceDialog(ctx); },
                                           !_locked);
      trusted.trailing = manage;
    }
    auto* trustedRow = new OptionCheckBox(_ctx, "Enable trusted devices", "enable-trusted-devices", trusted);
    trustedRow->setToolTip(common::plainToolTip(c.tr("enable-trusted-devices-tip")));
    trustedRow->setContentsMargins(30, 0, 0, 0);
    card->add(trustedRow);
    if (trustedOn) card->add(trustedDeviceExpiration(again));
    return card;
  }

  // The stored text is used when it is one of the five keys; an unset or unknown value shows as
  // 90. The key "0" is what is stored for "Forever".
  QWidget* trustedDeviceExpiration(const std::function<void()>& again) {
    auto& c = *_ctx;
    auto ctx = _ctx;
    const QString stored = fromCore(c.core().mainGetOptionSync("trusted-device-expiration-days"));
    const QStringList keys{"1", "7", "30", "90", "0"};
    auto* combo = new common::ComboBox(
        keys, {"1", "7", "30", "90", c.tr("Forever")}, keys.contains(stored) ? stored : QString("90"),
        [ctx, again](const QString& key) {
          common::runDetached([ctx, again, key]() -> QCoro::Task<> {
            try {
              co_await ctx->core().mainSetOption("trusted-device-expiration-days", toCore(key));
            } catch (const std::exception& e) {
              ctx->toast(QString::fromUtf8(e.what()));
            }
            // Runs after a failure too: the chooser already shows the refused choice, and the
            // rebuild brings back the stored one.
            again();
          });
        },
        !_locked && !c.isOptionFixed("trusted-device-expiration-days"));
    combo->setObjectName("trust-duration");
    auto* w = new QWidget;
    auto* row = new QHBoxLayout(w);
    row->setContentsMargins(60, 0, 0, 0);
    row->addWidget(plainLabel(c.tr("Trust duration (days)"), w));
    row->addWidget(combo);
    row->addStretch(1);
    return w;
  }

  SettingCard* changeId() {
    auto ctx = _ctx;
    auto* card = new SettingCard(*_ctx, "ID");
    _changeId = common::settingButton(*_ctx, "Change ID", [ctx] { changeIdDialog(ctx); });
    card->add(_changeId);
    // A new button starts enabled, so its real state is set at once and not at the model's next
    // change.
    refreshChangeId();
    return card;
  }

  void refreshChangeId() {
    // The button works only unlocked, with a model, and with a connection status of 1 or more; 0
    // or a negative status disables it. The pointer is null when the card is left out or its
    // button has been deleted.
    if (_changeId) _changeId->setEnabled(!_locked && _server && _server->connectStatus >= 1);
  }

  // A switch with its value sub-row: the field and "Apply" while it is on.
  void valueRow(SettingCard* card, const QString& label, const QString& switchKey, const QString& subLabel,
                const QString& valueKey, const QString& hint, const std::function<void()>& again) {
    auto& c = *_ctx;
    OptionCheckBoxArgs a;
    a.enabled = !_locked;
    a.update = [again](bool) { again(); };
    card->add(new OptionCheckBox(_ctx, label, switchKey, a));
    // While the switch is off the row ends here. Ticking the box runs the rebuild given above, and
    // the next pass through this function finds the option on and adds the field.
    if (!common::option2bool(switchKey, fromCore(c.core().mainGetOptionSync(toCore(switchKey))))) return;
    const bool on = !_locked && !c.isOptionFixed(valueKey);
    auto* field = new QLineEdit(fromCore(c.core().mainGetOptionSync(toCore(valueKey))));
    field->setObjectName("value-" + valueKey);
    field->setPlaceholderText(hint);
    // Used for the port and for the timeout in minutes, so the timeout too cannot exceed 65535.
    // The field owns its validator.
    field->setValidator(new PortValidator(field));
    field->setFixedWidth(90);
    field->setEnabled(on);
    auto* apply = new QPushButton(c.tr("Apply"));
    apply->setObjectName("apply-" + valueKey);
    apply->setEnabled(false);
    // textEdited fires for the user's typing and not for setText(), so "Apply" stays disabled
    // until something was really edited. A fixed option keeps it disabled even then.
    QObject::connect(field, &QLineEdit::textEdited, apply, [apply, on](const QString&) { apply->setEnabled(on); });
    auto ctx = _ctx;
    QObject::connect(apply, &QPushButton::clicked, apply, [ctx, apply, field, valueKey](bool) {
      // Disabled before the store starts, so one edit is stored once; the next edit enables it
      // again. The text is copied out because the field may be gone while the coroutine runs.
      apply->setEnabled(false);
      const QString value = field->text();  // as typed: the empty text unsets it
      common::runDetached([ctx, valueKey, value]() -> QCoro::Task<> {
        co_await ctx->core().mainSetOption(toCore(valueKey), toCore(value));
      });
    });
    card->add(common::subLabeledWidget(c, subLabel, {field, apply}, on));
  }

  // One function for both lists: the flag picks the option, the label, the tooltip and the object
  // name, and is passed on to the dialog so that it edits the same list.
  QWidget* whitelistRow(bool ip) {
    auto& c = *_ctx;
    auto ctx = _ctx;
    const QString option = ip ? "whitelist" : "id-whitelist";
    const bool inUse = common::whitelistValueNotEmpty(fromCore(c.core().mainGetOptionSync(toCore(option))));
    QPointer<SecurityTab> self = this;
    auto update = [self] {
      if (self) self->rebuild();
    };
    const bool enabled = !_locked && !c.isOptionFixed(option);
    auto* row = new ActionBoxRow(c, ip ? "Use IP Whitelisting" : "Use ID whitelisting", inUse, enabled,
                                 [ctx, ip, update] { changeWhiteList(ctx, ip, update); });
    row->setObjectName(ip ? "whitelist-row" : "id-whitelist-row");
    // A list in use restricts who may connect, so its label carries a warning sign in front; an
    // empty list shows the plain label.
    if (inUse) row->label()->setText(QString::fromUtf8("\u26A0 ") + row->label()->text());
    row->setToolTip(common::plainToolTip(c.tr(ip ? "whitelist_tip" : "id_whitelist_tip")));
    return row;
  }

  SettingCard* more(const std::function<void()>& again) {
    auto& c = *_ctx;
    auto ctx = _ctx;
    auto* card = new SettingCard(c, "Security");
    OptionCheckBoxArgs lan;
    lan.enabled = !_locked;
    // The label speaks of denying while the option enables, so the box runs opposite to the
    // option: ticked means that discovery is off.
    lan.reverse = true;
    card->add(new OptionCheckBox(_ctx, "Deny LAN discovery", "enable-lan-discovery", lan));
    // The number at the end is a placeholder, seen while the field is empty; it is not written to
    // the option.
    valueRow(card, "Enable direct IP access", "direct-server", "Port", "direct-access-port", "21118", again);
    card->add(whitelistRow(true));
    card->add(whitelistRow(false));
    valueRow(card, "auto_disconnect_option_tip", "allow-auto-disconnect", "Timeout in minutes",
             "auto-disconnect-timeout", "10", again);
    OptionCheckBoxArgs plainArgs;
    plainArgs.enabled = !_locked;
    card->add(new OptionCheckBox(_ctx, "keep-awake-during-incoming-sessions-label", "keep-awake-during-incoming-sessions",
                                 plainArgs));
    const bool installed = c.core().mainIsInstalled();
    if (installed)
      card->add(new OptionCheckBox(_ctx, "allow-only-conn-window-open-tip", "allow-only-conn-window-open", plainArgs));
    if (installed && !c.options().buildinIsYes("disable-unlock-pin")) {
      // Read while building: a non-empty PIN ticks the row, and the same value is handed to the
      // dialog. The update rebuilds the tab, so the next opening starts from the PIN then stored.
      const QString pin = fromCore(c.core().mainGetUnlockPin());
      QPointer<SecurityTab> self = this;
      auto update = [self] {
        if (self) self->rebuild();
      };
      auto* row = new ActionBoxRow(c, "Unlock with PIN", !pin.isEmpty(), !_locked,
                                   [ctx, pin, update] { changeUnlockPinDialog(ctx, pin, update); });
      row->setObjectName("unlock-pin-row");
      card->add(row);
    }
    return card;
  }

  bool _locked = false;
  QPointer<ServerModel> _server;
  QPointer<QPushButton> _changeId;
};

}  // namespace

QWidget* makeSecurityTab(SettingsContextPtr ctx) { return new SecurityTab(std::move(ctx)); }

}  // namespace ui

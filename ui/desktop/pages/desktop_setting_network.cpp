// The Network tab: the ID, relay and API servers with their key (a dialog
// that also exports and imports them as one text), the proxy, and the
// transport switches. Locked on an installed system until unlocked.
#include <QClipboard>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProgressBar>
#include <QToolButton>

#include "base/engine.h"
#include "base/native_model.h"
#include "common/theme.h"
#include "common/widgets/common_widgets.h"
#include "common/widgets/dialog.h"
#include "common/widgets/dialog_fields.h"
#include "common/widgets/eye_button.h"
#include "desktop/pages/desktop_setting_page.h"
#include "generated_bridge/kelvoran_impl.h"
#include "models/model.h"
#include "models/user_model.h"

namespace ui {

using common::CustomAlertDialog;
using common::DialogClose;
using common::dialogButton;
using common::SettingsContextPtr;

namespace {

using common::fromCore;
using common::plainLabel;
using common::toCore;



// The dialog's fields and messages; a check writes its message only when it runs.
struct ServerFields {
  // The dialog's builder fills these pointers, and the widgets belong to the dialog. The struct
  // itself is shared with coroutines that can outlast it, so after an await the pointers may be
  // used only while the guard at the end is not null.
  QLineEdit* id = nullptr;
  QLineEdit* relay = nullptr;
  QLineEdit* api = nullptr;
  QLineEdit* key = nullptr;
  common::DialogTextField* idField = nullptr;
  common::DialogTextField* relayField = nullptr;
  common::DialogTextField* apiField = nullptr;
  QProgressBar* progress = nullptr;
  // Becomes null by itself when the dialog is destroyed, which is how a running check learns that
  // it has no fields left to write to.
  QPointer<QWidget> dialog;
};

void setMessage(common::DialogTextField* f, const QString& text) {
  // An empty text is passed on as no error at all, so the result of a successful check also clears
  // the message of an earlier failed one.
  f->setErrorText(text.isEmpty() ? std::nullopt : std::optional<QString>(text));
}

// Checks and stores a configuration; true once all four are stored.
QCoro::Task<bool> setServerConfig(SettingsContextPtr ctx, std::shared_ptr<ServerFields> f, bool fillFields,
                                  common::ServerConfig config) {
  const auto c = common::normalizedServerConfig(config);
  // Done before the first await, while the click that led here still guarantees the dialog, so no
  // guard is needed. The fields then show the normalised values.
  if (fillFields) {
    f->id->setText(c.idServer);
    f->relay->setText(c.relayServer);
    f->api->setText(c.apiServer);
    f->key->setText(c.key);
  }
  // A blank server is not tested and is stored as blank. For a filled one, an empty answer means
  // valid; anything else goes to the field and ends the call before a single option is written.
  if (!c.idServer.isEmpty()) {
    const QString msg = ctx->tr(fromCore(co_await ctx->core().mainTestIfValidServer(toCore(c.idServer), true)));
    // Closing the dialog during the test drops the message but does not stop the work: a valid
    // configuration is still stored.
    if (f->dialog) setMessage(f->idField, msg);
    if (!msg.isEmpty()) co_return false;
  }
  if (!c.relayServer.isEmpty()) {
    const QString msg = ctx->tr(fromCore(co_await ctx->core().mainTestIfValidServer(toCore(c.relayServer), true)));
    if (f->dialog) setMessage(f->relayField, msg);
    if (!msg.isEmpty()) co_return false;
  }
  if (!c.apiServer.isEmpty() && !c.apiServer.startsWith("http://") && !c.apiServer.startsWith("https://")) {
    if (f->dialog) setMessage(f->apiField, ctx->tr("API Server") + ": " + ctx->tr("invalid_http"));
    co_return false;
  }
  // Has to be read before the options are written, as the comparison below needs the address that
  // was in force until now.
  const QString oldApi = fromCore(co_await ctx->core().mainGetApiServer());
  // Writing begins only after all checks have passed, so a refused configuration leaves all four
  // options as they were.
  co_await ctx->core().mainSetOption("custom-rendezvous-server", toCore(c.idServer));
  co_await ctx->core().mainSetOption("relay-server", toCore(c.relayServer));
  co_await ctx->core().mainSetOption("api-server", toCore(c.apiServer));
  co_await ctx->core().mainSetOption("key", toCore(c.key));
  const QString newApi = fromCore(co_await ctx->core().mainGetApiServer());
  auto ffi = FFI::global(ctx->engine());
  // Signs out only when there was an API server before, it has really changed and a user is signed
  // in. Saving the same address again therefore keeps the session.
  if (!oldApi.isEmpty() && oldApi != newApi && ffi && ffi->userModel && !ffi->userModel->userName.get().isEmpty())
    ffi->userModel->logOut(oldApi);  // signs out of the server it signed in to
  co_return true;
}

QCoro::Task<> importConfig(SettingsContextPtr ctx, std::shared_ptr<ServerFields> f, QString text) {
  if (text.trimmed().isEmpty()) {
    ctx->toast(ctx->tr("Clipboard is empty"));
    co_return;
  }
  // An import must name an ID server, unlike the dialog's OK, which accepts a blank one. Text that
  // cannot be decoded gets the same message.
  auto decoded = common::ServerConfig::decode(text.trimmed());
  if (!decoded || decoded->idServer.isEmpty()) {
    ctx->toast(ctx->tr("Invalid server configuration"));
    co_return;
  }
  // Fills the fields and stores at once, without waiting for OK. The fields are filled before the
  // checks, so after a refusal the imported values stay visible next to the message.
  const bool ok = co_await setServerConfig(ctx, f, true, *decoded);
  ctx->toast(ctx->tr(ok ? "Import server configuration successfully" : "Invalid server configuration"));
}

QCoro::Task<> submitServers(SettingsContextPtr ctx, std::shared_ptr<ServerFields> f, std::function<void()> onSaved,
                            DialogClose close) {
  f->progress->show();
  // Read before anything is awaited, so edits made while the servers are being tested do not
  // change what is stored.
  const auto config = common::ServerConfig::trimmed(f->id->text(), f->relay->text(), f->api->text(), f->key->text());
  const bool ok = co_await setServerConfig(ctx, f, false, config);
  // The dialog may have been closed during the tests, and the bar with it. The toasts do not
  // depend on the dialog and are shown either way.
  if (f->dialog) f->progress->hide();
  // A failure leaves the dialog open, so the user can correct the field that shows the message.
  if (!ok) {
    ctx->toast(ctx->tr("Failed"));
    co_return;
  }
  // The dialog closes before onSaved runs, so the tab behind it is rebuilt after the dialog has
  // been told to go.
  if (f->dialog) close(QVariant(true));
  ctx->toast(ctx->tr("Successful"));
  if (onSaved) onSaved();
}

// Creates one labelled field and hands it back twice through the references: out for its messages
// and edit for its text. Both usually point into ServerFields; the line edit belongs to the field.
common::DialogTextField* serverField(const QString& label, common::DialogTextField*& out, QLineEdit*& edit,
                                     const QString& value, QWidget* parent) {
  out = new common::DialogTextField(label, {}, false, parent);
  edit = out->edit();
  edit->setText(value);
  // Keeps input methods from capitalising or predicting text, which would alter addresses and keys
  // while they are typed.
  edit->setInputMethodHints(Qt::ImhNoAutoUppercase | Qt::ImhNoPredictiveText | Qt::ImhSensitiveData);
  return out;
}

void showServerSettingsWithValue(SettingsContextPtr ctx, common::ServerConfig config, std::function<void()> onSaved) {
  // Created outside the builder so that the buttons' callbacks and the coroutines they start can
  // share it; its pointers are null until the builder has run.
  auto f = std::make_shared<ServerFields>();
  ctx->dialogs().show([ctx, f, config, onSaved](DialogClose close) -> QWidget* {
    auto* content = new QWidget;
    // Wide enough for a server address with its scheme and port.
    content->setMinimumWidth(420);
    auto* col = new QVBoxLayout(content);
    serverField(ctx->tr("ID Server"), f->idField, f->id, config.idServer, content)->setObjectName("id-server");
    serverField(ctx->tr("Relay Server"), f->relayField, f->relay, config.relayServer, content)->setObjectName("relay-server");
    serverField(ctx->tr("API Server"), f->apiField, f->api, config.apiServer, content)->setObjectName("api-server");
    // Kept local because no check writes a message for the key; only its line edit goes into the
    // shared struct.
    common::DialogTextField* keyField = nullptr;
    serverField("Key", keyField, f->key, config.key, content)->setObjectName("key");
    col->addWidget(f->idField);
    col->addWidget(f->relayField);
    col->addWidget(f->apiField);
    auto* engine = &ctx->engine();
    common::CommonGetter getCommon = [engine](const QString& k) {
      return fromCore(engine->platformFFI().ffiBind().mainGetCommonSync(toCore(k)));
    };
    // Takes the API and ID line edits, so it has to be created after their fields. It is placed
    // directly below the API field it concerns.
    auto* warning = new common::ApiServerWarning(f->api, f->id, ctx->translator(), getCommon,
                                                 [ctx](const QString& error, const QString& where) {
                                                   ctx->log(error + " " + where);
                                                 });
    warning->setObjectName("api-warning");
    col->addWidget(warning);
    col->addWidget(keyField);
    f->progress = new QProgressBar(content);
    // An empty range makes Qt show a busy bar without a percentage, which fits a test of unknown
    // length.
    f->progress->setRange(0, 0);
    f->progress->setFixedHeight(4);
    f->progress->setTextVisible(false);
    f->progress->hide();
    col->addWidget(f->progress);

    auto* title = new QWidget;
    auto* titleRow = new QHBoxLayout(title);
    titleRow->setContentsMargins(0, 0, 0, 0);
    titleRow->addWidget(plainLabel(ctx->tr("ID/Relay Server"), title));
    titleRow->addStretch(1);
    auto* importButton = new QToolButton(title);
    importButton->setObjectName("import-config");
    importButton->setText(QString::fromUtf8("\u2193"));
    importButton->setToolTip(common::plainToolTip(ctx->tr("Import server config")));
    auto* exportButton = new QToolButton(title);
    exportButton->setObjectName("export-config");
    exportButton->setText(QString::fromUtf8("\u2191"));
    exportButton->setToolTip(common::plainToolTip(ctx->tr("Export Server Config")));
    titleRow->addWidget(importButton);
    titleRow->addWidget(exportButton);
    // Exports what the fields hold now, trimmed, whether or not it has been saved. The title is
    // the connection's context, so the handler goes away with it.
    QObject::connect(exportButton, &QToolButton::clicked, title, [ctx, f](bool) {
      const auto c = common::ServerConfig::trimmed(f->id->text(), f->relay->text(), f->api->text(), f->key->text());
      const QString text = c.encode();
      ctx->log("ServerConfig export: " + text);
      QGuiApplication::clipboard()->setText(text);
      ctx->toast(ctx->tr("Export server configuration successfully"));
    });
    QObject::connect(importButton, &QToolButton::clicked, title, [ctx, f](bool) {
      importConfig(ctx, f, QGuiApplication::clipboard()->text());
    });
    // One closure serves both the OK button and the dialog's own submit action, so the two cannot
    // drift apart; cancel is shared in the same way.
    auto submit = [ctx, f, onSaved, close] { submitServers(ctx, f, onSaved, close); };
    auto cancel = [close] { close(std::nullopt); };
    auto* dialog = new CustomAlertDialog(title, content,
                                         {dialogButton(ctx->translator(), "Cancel", cancel, true),
                                          dialogButton(ctx->translator(), "OK", submit)},
                                         submit, cancel);
    dialog->setObjectName("server-settings-dialog");
    // Without this the guard would stay null: checks would write no messages, and a successful
    // save would not close the dialog.
    f->dialog = dialog;
    f->id->setFocus();
    return dialog;
  });
}

QCoro::Task<> showServerSettings(SettingsContextPtr ctx, std::function<void()> onSaved) {
  const QString options = fromCore(co_await ctx->core().mainGetOptions());
  common::ServerConfig config;
  // Options that cannot be read are logged and the dialog still opens, with blank fields, so the
  // user can enter the servers anew.
  try {
    config = common::ServerConfig::fromOptions(options);
  } catch (const std::exception& e) {
    ctx->log(QString("Invalid server config: ") + e.what());
  }
  showServerSettingsWithValue(ctx, config, onSaved);
}

QCoro::Task<> changeSocks5Proxy(SettingsContextPtr ctx) {
  const auto socks = co_await ctx->core().mainGetSocks();
  // The builder reads three entries by index, so an answer of another size falls back to three
  // blank ones.
  QStringList start{"", "", ""};
  if (socks.size() == 3) start = {fromCore(socks[0]), fromCore(socks[1]), fromCore(socks[2])};
  const bool fixed = ctx->isOptionFixed("proxy-url");
  const int maxLen = static_cast<int>(ctx->core().mainMaxEncryptLen());
  ctx->dialogs().show([ctx, start, fixed, maxLen](DialogClose close) -> QWidget* {
    auto* content = new QWidget;
    auto* grid = new QGridLayout(content);
    auto* serverLabel = plainLabel(ctx->tr("Server") + QString::fromUtf8(" \u2139"), content);
    serverLabel->setToolTip(common::plainToolTip(ctx->tr("default_proxy_tip")));
    auto* address = new common::DialogTextField({}, {}, false, content);
    address->setObjectName("proxy-server");
    address->edit()->setText(start[0]);
    auto* user = new QLineEdit(start[1], content);
    user->setObjectName("proxy-username");
    auto* password = new QLineEdit(start[2], content);
    password->setObjectName("proxy-password");
    password->setEchoMode(QLineEdit::Password);
    // A limit of zero or less is not applied; passing zero on would make the field accept no text
    // at all.
    if (maxLen > 0) password->setMaxLength(maxLen);
    auto* eye = new common::EyeButton(content);
    eye->setObjectName("proxy-password-eye");
    QObject::connect(eye, &QToolButton::toggled, password, [password](bool shown) {
      password->setEchoMode(shown ? QLineEdit::Normal : QLineEdit::Password);
    });
    grid->addWidget(serverLabel, 0, 0);
    grid->addWidget(address, 0, 1, 1, 2);
    grid->addWidget(plainLabel(ctx->tr("Username") + ":", content), 1, 0);
    grid->addWidget(user, 1, 1, 1, 2);
    grid->addWidget(plainLabel(ctx->tr("Password") + ":", content), 2, 0);
    grid->addWidget(password, 2, 1);
    grid->addWidget(eye, 2, 2);
    auto* progress = new QProgressBar(content);
    progress->setRange(0, 0);
    progress->setFixedHeight(4);
    progress->setTextVisible(false);
    progress->hide();
    grid->addWidget(progress, 3, 0, 1, 3);
    // A fixed proxy is shown but cannot be edited. The list names its element type because the
    // three widgets are of different classes.
    for (QWidget* w : std::initializer_list<QWidget*>{address, user, password}) w->setEnabled(!fixed);
    QPointer<QWidget> guard = content;
    auto submit = [ctx, address, user, password, progress, guard, close] {
      address->setErrorText(std::nullopt);
      progress->show();
      // The texts are copied before the task starts, so it needs no field to read them from after
      // an await.
      const QString proxy = address->edit()->text().trimmed();
      const QString name = user->text().trimmed();
      const QString secret = password->text().trimmed();
      common::runDetached([ctx, address, progress, guard, close, proxy, name, secret]() -> QCoro::Task<> {
        if (!proxy.isEmpty()) {
          const int at = proxy.indexOf("://");
          const QString host = at >= 0 ? proxy.mid(at + 3) : proxy;
          const QString msg = ctx->tr(fromCore(co_await ctx->core().mainTestIfValidServer(toCore(host), false)));
          if (!msg.isEmpty()) {
            // The field and the bar belong to the guarded content. With the dialog closed the
            // refusal is not shown, but the proxy is still not stored.
            if (guard) {
              address->setErrorText(msg);
              progress->hide();
            }
            co_return;
          }
        }
        co_await ctx->core().mainSetSocks(toCore(proxy), toCore(name), toCore(secret));
        if (guard) close(QVariant(true));
      });
    };
    auto cancel = [close] { close(std::nullopt); };
    std::vector<QWidget*> buttons{dialogButton(ctx->translator(), "Cancel", cancel, true)};
    // For a fixed proxy both ways to submit are left out: there is no OK button, and the dialog
    // gets an empty submit action.
    if (!fixed) buttons.push_back(dialogButton(ctx->translator(), "OK", submit));
    std::function<void()> onSubmit;
    if (!fixed) onSubmit = submit;
    auto* dialog = new CustomAlertDialog(plainLabel(ctx->tr("Socks5/Http(s) Proxy")), content, buttons, onSubmit, cancel);
    dialog->setObjectName("proxy-dialog");
    address->edit()->setFocus();
    return dialog;
  });
}

// A list row: an accent icon and the title, with a help mark when it has a tip.
QWidget* listRow(common::SettingsContext& c, const QString& glyph, const QString& titleKey, const QString& tip,
                 QWidget* trailing) {
  auto* w = new QWidget;
  auto* row = new QHBoxLayout(w);
  row->setContentsMargins(0, 6, 0, 6);
  auto* icon = plainLabel(glyph, w);
  // The style sheet sets the colour itself, so it also has to name one for the disabled state;
  // otherwise the icon would keep its accent colour in a locked card.
  icon->setStyleSheet(QString("QLabel { color: #0071FF; font-size: 16px; } QLabel:disabled { color: %1; }")
                          .arg(themePalette(c.dark()).color(QPalette::Disabled, QPalette::WindowText).name()));
  row->addWidget(icon);
  row->addWidget(plainLabel(c.tr(titleKey), w));
  if (!tip.isEmpty()) {
    auto* help = plainLabel(QString::fromUtf8("\u2139"), w);
    help->setToolTip(common::plainToolTip(tip));
    row->addWidget(help);
  }
  row->addStretch(1);
  if (trailing) row->addWidget(trailing);
  return w;
}

// Draws the banner, the card and its switches from the stored options and one field of its own,
// the lock. Unlocking or changing a switch rebuilds the tab; the rows that depend on the server in
// use are added later, when the core has answered.
class NetworkTab : public SettingsTab {
 public:
  explicit NetworkTab(SettingsContextPtr ctx) : SettingsTab(ctx) {
    setObjectName("settings-network");
    // Set before the first rebuild, which reads it for the banner, the card and the switches. A
    // newly made tab on an installed system starts locked again.
    _locked = ctx->core().mainIsInstalled();
    rebuild();
  }

 protected:
  void build(QVBoxLayout* column) override {
    QPointer<NetworkTab> self = this;
    auto again = [self] {
      if (self) self->rebuild();
    };
    if (auto* banner = common::lockBanner(_ctx, _locked, "Unlock Network Settings", [self] {
          if (!self) return;
          self->_locked = false;
          self->rebuild();
        }))
      column->addWidget(banner);
    auto& c = *_ctx;
    const bool hideServer = c.options().buildinIsYes("hide-server-settings");
    const bool hideProxy = c.options().buildinIsYes("hide-proxy-settings");
    const bool hideWs = c.options().buildinIsYes("hide-websocket-settings");
    // With all three groups hidden no card is made, not even the switches lower down; a banner
    // added above stays.
    if (hideServer && hideProxy && hideWs) return;
    auto* card = new common::SettingCard(c, "Network");
    card->setObjectName("network-card");
    auto ctx = _ctx;
    auto addDivided = [card](QWidget* w) {
      // The line goes before a row and only when another is already there, so the first visible
      // row has none, whichever groups are hidden.
      if (card->rows()->count() > 0) {
        auto* line = new QFrame;
        line->setFrameShape(QFrame::HLine);
        line->setFrameShadow(QFrame::Plain);
        line->setStyleSheet("color: palette(mid);");
        card->add(line);
      }
      card->add(w);
    };
    auto clickable = [](QWidget* row, std::function<void()> action) {
      auto* b = new QPushButton;
      b->setFlat(true);
      b->setLayout(new QHBoxLayout);
      b->layout()->setContentsMargins(0, 0, 0, 0);
      b->layout()->addWidget(row);
      // A push button takes its size hint from its own text and icon and not from the layout
      // inside it, so the row's height has to be set by hand.
      b->setMinimumHeight(row->sizeHint().height());
      QObject::connect(b, &QPushButton::clicked, b, [action](bool) { action(); });
      return b;
    };
    // Saving servers redraws the tab, because the rows at the bottom depend on which server is in
    // use. The proxy dialog gets no such callback, as no row shows its values.
    if (!hideServer) {
      auto* b = clickable(listRow(c, QString::fromUtf8("\u2630"), "ID/Relay Server", {}, nullptr),
                          [ctx, again] { showServerSettings(ctx, again); });
      b->setObjectName("server-settings-row");
      addDivided(b);
    }
    if (!hideProxy) {
      auto* b = clickable(listRow(c, QString::fromUtf8("\u21C4"), "Socks5/Http(s) Proxy", {}, nullptr),
                          [ctx] { changeSocks5Proxy(ctx); });
      b->setObjectName("proxy-row");
      addDivided(b);
    }
    if (!hideWs)
      addDivided(switchRow("Use WebSocket", "allow-websocket",
                           c.tr("websocket_tip") + "\n\n" + c.tr("server-oss-not-support-tip"), again));
    // An empty holder placed now, so the rows that arrive later have their spot at the bottom of
    // the card.
    auto* lower = new QWidget;
    auto* lowerCol = new QVBoxLayout(lower);
    lowerCol->setContentsMargins(0, 0, 0, 0);
    card->add(lower);
    QPointer<QWidget> lowerGuard = lower;
    QPointer<NetworkTab> tab = this;
    // The answer can come after the tab has closed or after a rebuild has replaced the holder, so
    // both are checked. The layout is a bare pointer owned by the holder and is covered by its
    // guard. An error, or a public server, adds no rows.
    ctx->core().mainIsUsingPublicServer().then([ctx, tab, lowerGuard, lowerCol, again](const bridge::BridgeFuture<bool>& f) {
      if (f.hasError() || !tab || !lowerGuard || f.value()) return;
      auto& c = *ctx;
      lowerCol->addWidget(tab->switchRow("Allow insecure TLS fallback", "allow-insecure-tls-fallback",
                                         c.tr("allow-insecure-tls-fallback-tip"), again));
      if (!c.core().isOutgoingOnly())
        lowerCol->addWidget(tab->switchRow("Disable UDP", "disable-udp",
                                           c.tr("disable-udp-tip") + "\n\n" + c.tr("server-oss-not-support-tip"), again));
    });
    // Locked, the card takes no input and its rows show disabled.
    card->setEnabled(!_locked);
    column->addWidget(card);
  }

 public:
  QWidget* switchRow(const QString& titleKey, const QString& key, const QString& tip, const std::function<void()>& again) {
    auto& c = *_ctx;
    auto* sw = new QCheckBox;
    sw->setObjectName("switch-" + key);
    const bool udp = key == "disable-udp";
    // "disable-udp" is read as plain text and is on only for exactly "Y"; the other switches go
    // through the boolean option helper. Writing below follows the same split.
    const bool on = udp ? fromCore(c.core().mainGetOptionSync(toCore(key))) == "Y" : c.options().mainGetBoolOptionSync(key);
    sw->setChecked(on);
    sw->setEnabled(!_locked && !c.isOptionFixed(key));
    auto ctx = _ctx;
    // The click is undone first, so the switch keeps showing the stored state until the new one is
    // written and the tab redrawn. Switching on from off gives v = true: the box returns to off,
    // the option is stored, and the rebuild draws it on. Setting the box from code does not emit
    // clicked, so this does not call itself.
    QObject::connect(sw, &QCheckBox::clicked, sw, [sw, on, ctx, key, udp, again](bool v) {
      sw->setChecked(on);
      common::runDetached([ctx, key, udp, v, again]() -> QCoro::Task<> {
        if (udp) {
          co_await ctx->core().mainSetOption(toCore(key), v ? "Y" : "N");
        } else {
          co_await ctx->options().mainSetBoolOption(key, v);
        }
        again();
      });
    });
    return listRow(c, QString::fromUtf8("\u2261"), titleKey, tip, sw);
  }

 private:
  bool _locked = false;
};

}  // namespace

QWidget* makeNetworkTab(SettingsContextPtr ctx) { return new NetworkTab(std::move(ctx)); }

}  // namespace ui

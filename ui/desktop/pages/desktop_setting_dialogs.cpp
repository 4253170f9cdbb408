#include "desktop/pages/desktop_setting_dialogs.h"

#include <memory>

#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include "base/engine.h"
#include "base/scheduler.h"
#include "common/theme.h"
#include "common/widgets/code_fields.h"
#include "common/widgets/common_widgets.h"
#include "common/widgets/custom_password.h"
#include "common/widgets/dialog.h"
#include "common/widgets/dialog_fields.h"
#include "generated_bridge/kelvoran_impl.h"

namespace ui {

using common::CustomAlertDialog;
using common::DialogClose;
using common::dialogButton;
using common::SettingsContextPtr;

namespace {

using common::fromCore;
using common::toCore;

// A label of plain text that wraps.
QLabel* wrapped(const QString& text, QWidget* parent = nullptr) {
  auto* l = common::plainLabel(text, parent);
  l->setWordWrap(true);
  return l;
}

QLabel* selectable(const QString& text, QWidget* parent = nullptr) {
  auto* l = wrapped(text, parent);
  l->setTextInteractionFlags(Qt::TextSelectableByMouse);
  return l;
}

QProgressBar* progressBar(QWidget* parent) {
  auto* bar = new QProgressBar(parent);
  bar->setObjectName("progress");
  bar->setRange(0, 0);
  bar->setTextVisible(false);
  bar->setFixedHeight(4);
  bar->hide();
  return bar;
}

QString prompt(const SettingsContextPtr& ctx, const QString& what) { return ctx->tr("Prompt") + ": " + what; }

// ---- permanent password ----

struct PasswordDialog {
  QPointer<QWidget> dialog;
  common::DialogTextField* password = nullptr;
  common::DialogTextField* confirm = nullptr;
  QWidget* chipsBox = nullptr;
  QPushButton* ok = nullptr;
  bool canSubmit = false;
};

// Replaces what a box shows; the old widgets may still be running a
// handler, so they go later, hidden and unnamed.
void replaceContent(QWidget* box, QWidget* content) {
  auto* layout = box->layout();
  while (auto* item = layout->takeAt(0)) {
    if (QWidget* old = item->widget()) {
      old->setObjectName({});
      old->hide();
      old->deleteLater();
    }
    delete item;
  }
  layout->addWidget(content);
}

void refreshChips(const SettingsContextPtr& ctx, PasswordDialog& d) {
  replaceContent(d.chipsBox, common::ruleChips(common::passwordRules(ctx->translator()), d.password->edit()->text().trimmed()));
}

QCoro::Task<> storePassword(SettingsContextPtr ctx, std::shared_ptr<PasswordDialog> d, QString p, bool removing,
                            std::function<void()> notEmptyCallback, DialogClose close) {
  const bool stored = co_await ctx->core().mainSetPermanentPasswordWithResult(toCore(p));
  if (!d->dialog) co_return;
  if (stored) {
    if (!removing && !p.isEmpty() && notEmptyCallback) notEmptyCallback();
    close(QVariant(true));
    co_return;
  }
  d->password->setErrorText(prompt(ctx, ctx->tr("Failed")));
}

QCoro::Task<> openPasswordDialog(SettingsContextPtr ctx, std::function<void()> notEmptyCallback) {
  const bool localSet = fromCore(co_await ctx->core().mainGetCommon("local-permanent-password-set")) == "true";
  const bool presetSet = !localSet && fromCore(co_await ctx->core().mainGetCommon("permanent-password-set")) == "true";
  const int maxLen = static_cast<int>(ctx->core().mainMaxEncryptLen());
  QString tip;
  if (localSet) {
    tip = ctx->tr("password-hidden-tip");
  } else if (presetSet) {
    tip = ctx->tr("preset-password-in-use-tip");
  }
  auto d = std::make_shared<PasswordDialog>();
  ctx->dialogs().show([ctx, d, localSet, maxLen, tip, notEmptyCallback](DialogClose close) -> QWidget* {
    auto* content = new QWidget;
    auto* col = new QVBoxLayout(content);
    d->password = new common::DialogTextField(ctx->tr("Password"), {}, true, content);
    d->password->setObjectName("password-field");
    d->confirm = new common::DialogTextField(ctx->tr("Confirmation"), {}, true, content);
    d->confirm->setObjectName("confirm-field");
    if (maxLen > 0) {
      d->password->edit()->setMaxLength(maxLen);
      d->confirm->edit()->setMaxLength(maxLen);
    }
    col->addWidget(d->password);
    auto* meter = new common::PasswordStrengthIndicator(d->password->edit(), ctx->translator(), content);
    meter->setObjectName("strength");
    col->addWidget(meter);
    col->addWidget(d->confirm);
    if (!tip.isEmpty()) {
      auto* tipLabel = wrapped(QString::fromUtf8("\u2139 ") + tip, content);
      tipLabel->setObjectName("password-tip");
      tipLabel->setStyleSheet("color: #E69500;");
      col->addWidget(tipLabel);
    }
    d->chipsBox = new QWidget(content);
    new QVBoxLayout(d->chipsBox);
    d->chipsBox->layout()->setContentsMargins(0, 0, 0, 0);
    col->addWidget(d->chipsBox);
    refreshChips(ctx, *d);

    auto updateSubmit = [d] {
      d->canSubmit = !d->password->edit()->text().trimmed().isEmpty() || !d->confirm->edit()->text().trimmed().isEmpty();
      d->ok->setEnabled(d->canSubmit);
    };
    auto submit = [ctx, d, notEmptyCallback, close] {
      if (!d->canSubmit) return;
      d->password->setErrorText(std::nullopt);
      d->confirm->setErrorText(std::nullopt);
      const QString p = d->password->edit()->text().trimmed();
      if (!p.isEmpty()) {
        const QStringList failed = common::failedRules(common::passwordRules(ctx->translator()), p);
        if (!failed.isEmpty()) {
          d->password->setErrorText(prompt(ctx, failed.join(", ")));
          return;
        }
      }
      if (d->confirm->edit()->text().trimmed() != p) {
        d->confirm->setErrorText(prompt(ctx, ctx->tr("The confirmation is not identical.")));
        return;
      }
      storePassword(ctx, d, p, false, notEmptyCallback, close);
    };
    auto remove = [ctx, d, close] {
      d->password->setErrorText(std::nullopt);
      d->confirm->setErrorText(std::nullopt);
      storePassword(ctx, d, QString(), true, {}, close);
    };
    auto cancel = [close] { close(std::nullopt); };
    QObject::connect(d->password->edit(), &QLineEdit::textChanged, content, [ctx, d, updateSubmit](const QString&) {
      d->password->setErrorText(std::nullopt);
      refreshChips(ctx, *d);
      updateSubmit();
    });
    QObject::connect(d->confirm->edit(), &QLineEdit::textChanged, content, [d, updateSubmit](const QString&) {
      d->confirm->setErrorText(std::nullopt);
      updateSubmit();
    });
    std::vector<QWidget*> buttons{dialogButton(ctx->translator(), "Cancel", cancel, true)};
    if (localSet) {
      auto* r = dialogButton(ctx->translator(), "Remove", remove);
      r->setObjectName("remove-button");
      r->setStyleSheet("background: #D32F2F; color: white;");
      buttons.push_back(r);
    }
    d->ok = dialogButton(ctx->translator(), "OK", submit);
    d->ok->setObjectName("ok-button");
    d->ok->setEnabled(false);
    buttons.push_back(d->ok);
    auto* title = wrapped(ctx->tr("Set Password"));
    title->setAlignment(Qt::AlignCenter);
    auto* dialog = new CustomAlertDialog(title, content, buttons, submit, cancel);
    dialog->setObjectName("set-password-dialog");
    d->dialog = dialog;
    d->password->edit()->setFocus();
    return dialog;
  });
}

// ---- change ID ----

QCoro::Task<> runChangeId(SettingsContextPtr ctx, QPointer<QWidget> dialog, common::DialogTextField* field,
                          QProgressBar* progress, QString newId, DialogClose close) {
  // The status is asked only once the core took the change, so a status
  // left from before never reads as its outcome; closing the dialog ends
  // the poll.
  QString status;
  try {
    co_await ctx->core().mainChangeId(toCore(newId));
    status = fromCore(co_await ctx->core().mainGetAsyncStatus());
    while (status == " " && dialog) {
      co_await sleepFor(ctx->scheduler(), 100);
      if (!dialog) co_return;
      status = fromCore(co_await ctx->core().mainGetAsyncStatus());
    }
  } catch (const std::exception& e) {
    status = QString::fromUtf8(e.what());
  }
  if (!dialog) co_return;
  progress->hide();
  if (!status.isEmpty()) {
    field->setErrorText(ctx->tr("Prompt") + ": " + ctx->tr(status));
    co_return;
  }
  close(QVariant(true));
}

// ---- whitelists ----

QCoro::Task<> openWhiteList(SettingsContextPtr ctx, bool ip, std::function<void()> update) {
  const QString option = ip ? "whitelist" : "id-whitelist";
  const QString empty = common::defaultOptionWhitelist(ctx->customClient());
  const QString stored = fromCore(co_await ctx->core().mainGetOption(toCore(option)));
  const QString start = stored == empty ? QString() : stored.split(',').join('\n');
  const bool fixed = ctx->isOptionFixed(option);
  ctx->dialogs().show([ctx, ip, update, option, empty, start, fixed](DialogClose close) -> QWidget* {
    auto* content = new QWidget;
    auto* col = new QVBoxLayout(content);
    const QStringList tips = ip ? QStringList{"whitelist_sep", "whitelist_cidr_tip"}
                                : QStringList{"whitelist_sep", "id_whitelist_wildcard_tip", "id_whitelist_caveat_tip"};
    for (const QString& t : tips) col->addWidget(wrapped(ctx->tr(t), content));
    auto* field = new QPlainTextEdit(content);
    field->setObjectName("whitelist-field");
    field->setProperty(common::kOwnsEnterEscape, false);
    field->setPlainText(start);
    field->setEnabled(!fixed);
    col->addWidget(field);
    auto* error = wrapped({}, content);
    error->setObjectName("whitelist-error");
    keepErrorColour(content, error, {});
    error->hide();
    col->addWidget(error);
    auto* progress = progressBar(content);
    col->addWidget(progress);
    QPointer<QWidget> guard = content;
    auto store = [ctx, update, option, close, guard](QString value) {
      common::runDetached([ctx, update, option, close, guard, value]() -> QCoro::Task<> {
        co_await ctx->core().mainSetOption(toCore(option), toCore(value));
        if (update) update();
        if (guard) close(QVariant(value));
      });
    };
    auto ok = [ctx, ip, empty, field, error, progress, store] {
      error->hide();
      progress->show();
      auto parsed = common::parseWhitelist(field->toPlainText(), ip);
      if (!parsed) {
        error->setText(ctx->tr(ip ? "Invalid IP" : "Invalid ID") + " " + parsed.error());
        error->show();
        progress->hide();
        return;
      }
      QString value = *parsed;
      if (value.trimmed().isEmpty()) value = empty;
      store(value);
    };
    auto clear = [store, empty] { store(empty); };
    auto cancel = [close] { close(std::nullopt); };
    std::vector<QWidget*> buttons{dialogButton(ctx->translator(), "Cancel", cancel, true)};
    if (!fixed) {
      buttons.push_back(dialogButton(ctx->translator(), "Clear", clear, true));
      buttons.push_back(dialogButton(ctx->translator(), "OK", ok));
    }
    auto* title = wrapped(ctx->tr(ip ? "IP Whitelisting" : "ID whitelisting"));
    auto* dialog = new CustomAlertDialog(title, content, buttons, {}, cancel);
    dialog->setObjectName("whitelist-dialog");
    field->setFocus();
    return dialog;
  });
}

// ---- two-factor ----

struct TwoFaDialog {
  QPointer<QWidget> dialog;
  common::Dialog2FaField* code = nullptr;
  QPushButton* ok = nullptr;
  bool verifying = false;
};

QCoro::Task<> verify2fa(SettingsContextPtr ctx, std::shared_ptr<TwoFaDialog> d, std::function<void()> update,
                        DialogClose close) {
  if (d->verifying) co_return;
  d->verifying = true;
  const QString code = d->code->code();
  const bool ok = co_await ctx->core().mainVerify2Fa(toCore(code));
  if (!d->dialog) co_return;
  d->verifying = false;
  if (ok) {
    if (update) update();
    close(QVariant(true));
    co_return;
  }
  d->code->setErrorText(ctx->tr("wrong-2fa-code"));
}

QCoro::Task<> run2fa(SettingsContextPtr ctx, std::function<void()> update) {
  if (ctx->core().mainHasValid2FaSync()) {
    try {
      co_await ctx->core().mainSetOption("2fa", "");
    } catch (const std::exception& e) {
      ctx->toast(QString::fromUtf8(e.what()));
    }
    if (update) update();
    co_return;
  }
  const QString uri = fromCore(co_await ctx->core().mainGenerate2Fa());
  const QString secret = common::provisioningSecret(uri);
  auto d = std::make_shared<TwoFaDialog>();
  ctx->dialogs().show([ctx, d, uri, secret, update](DialogClose close) -> QWidget* {
    auto* content = new QWidget;
    auto* col = new QVBoxLayout(content);
    auto* desc = selectable(ctx->tr("enable-2fa-desc"), content);
    col->addWidget(desc);
    auto* qr = new QLabel(content);
    qr->setObjectName("qr-code");
    qr->setPixmap(QPixmap::fromImage(common::qrCodeImage(uri, 4)));
    qr->setProperty("uri", uri);
    qr->setAlignment(Qt::AlignCenter);
    col->addWidget(qr);
    auto* secretLabel = selectable(secret, content);
    secretLabel->setObjectName("secret");
    secretLabel->setAlignment(Qt::AlignCenter);
    col->addWidget(secretLabel);
    auto* scheduler = &ctx->scheduler();
    auto onChanged = [d] {
      d->code->setErrorText(std::nullopt);
      if (d->ok) d->ok->setEnabled(d->code->isReady());
    };
    auto ready = [ctx, d, update, close] { verify2fa(ctx, d, update, close); };
    d->code = new common::Dialog2FaField(*scheduler, ctx->translator(), onChanged, ready, QString("Verification code"),
                                         content);
    d->code->setObjectName("code-field");
    col->addWidget(d->code);
    auto cancel = [close] { close(std::nullopt); };
    d->ok = dialogButton(ctx->translator(), "OK", ready);
    d->ok->setObjectName("ok-button");
    d->ok->setEnabled(false);
    auto* title = wrapped(ctx->tr("enable-2fa-title"));
    // Enter verifies as OK does, once the code is whole.
    auto submit = [d, ready] {
      if (d->ok && d->ok->isEnabled()) ready();
    };
    auto* dialog = new CustomAlertDialog(title, content, {dialogButton(ctx->translator(), "Cancel", cancel, true), d->ok},
                                         submit, cancel);
    dialog->setObjectName("enable-2fa-dialog");
    d->dialog = dialog;
    return dialog;
  });
}

QCoro::Task<> runBot(SettingsContextPtr ctx, std::function<void()> update) {
  if (ctx->core().mainHasValidBotSync()) {
    co_await ctx->core().mainSetOption("bot", "");
    if (update) update();
    co_return;
  }
  ctx->dialogs().show([ctx, update](DialogClose close) -> QWidget* {
    auto* content = new QWidget;
    auto* col = new QVBoxLayout(content);
    col->addWidget(selectable(ctx->tr("enable-bot-desc"), content));
    auto* field = new QLineEdit(content);
    field->setObjectName("bot-token");
    field->setPlaceholderText(ctx->tr("Token"));
    col->addWidget(field);
    auto* error = wrapped({}, content);
    error->setObjectName("bot-error");
    keepErrorColour(content, error, {});
    error->hide();
    col->addWidget(error);
    auto* progress = progressBar(content);
    col->addWidget(progress);
    QPointer<QWidget> guard = content;
    auto* okButton = dialogButton(ctx->translator(), "OK", {});
    auto verify = [ctx, update, close, guard, error, progress, okButton](QString token) {
      common::runDetached([ctx, update, close, guard, error, progress, okButton, token]() -> QCoro::Task<> {
        const QString reason = fromCore(co_await ctx->core().mainVerifyBot(toCore(token)));
        if (!guard) co_return;
        if (reason.isEmpty()) {
          if (update) update();
          close(QVariant(true));
          co_return;
        }
        error->setText(ctx->tr(reason));
        error->show();
        progress->hide();
        okButton->show();
      });
    };
    QObject::connect(okButton, &QPushButton::clicked, content, [field, error, progress, okButton, verify](bool) {
      const QString token = field->text().trimmed();
      if (token.isEmpty()) return;
      error->hide();
      progress->show();
      okButton->hide();
      verify(token);
    });
    okButton->setEnabled(true);
    auto cancel = [close] { close(std::nullopt); };
    // Enter sends the token as OK does; not while a verification runs.
    auto submit = [okButton] {
      if (okButton->isVisible() && okButton->isEnabled()) okButton->click();
    };
    auto* dialog = new CustomAlertDialog(wrapped(ctx->tr("Telegram bot")), content,
                                         {dialogButton(ctx->translator(), "Cancel", cancel, true), okButton}, submit,
                                         cancel);
    dialog->setObjectName("bot-dialog");
    field->setFocus();
    return dialog;
  });
}

// ---- trusted devices ----

struct DeviceDialog {
  QPointer<QWidget> dialog;
  std::vector<common::TrustedDevice> list;
  std::vector<std::vector<uint8_t>> selection;
  QWidget* tableBox = nullptr;
  QPushButton* del = nullptr;
};

QCoro::Task<std::vector<common::TrustedDevice>> fetchDevices(SettingsContextPtr ctx) {
  const QString json = fromCore(co_await ctx->core().mainGetTrustedDevices());
  auto parsed = common::parseTrustedDevices(json);
  if (!parsed) throw std::runtime_error(parsed.error().toStdString());
  co_return std::move(*parsed);
}

void redrawDevices(SettingsContextPtr ctx, std::shared_ptr<DeviceDialog> d);

QCoro::Task<> renewDevice(SettingsContextPtr ctx, std::shared_ptr<DeviceDialog> d, std::vector<uint8_t> id) {
  try {
    std::vector<std::vector<uint8_t>> ids{id};
    co_await ctx->core().mainRenewTrustedDevices(toCore(common::recordIdsJson(ids)));
    auto fresh = co_await fetchDevices(ctx);
    d->selection.clear();
    d->list = std::move(fresh);
  } catch (const std::exception& e) {
    ctx->toast(QString::fromUtf8(e.what()));
    co_return;
  }
  if (d->dialog) redrawDevices(ctx, d);
}

QCoro::Task<> deleteDevices(SettingsContextPtr ctx, std::shared_ptr<DeviceDialog> d) {
  if (d->selection.empty()) co_return;
  try {
    if (d->selection.size() == d->list.size()) {
      co_await ctx->core().mainClearTrustedDevices();
      d->list.clear();
    } else {
      co_await ctx->core().mainRemoveTrustedDevices(toCore(common::recordIdsJson(d->selection)));
      std::erase_if(d->list, [&](const common::TrustedDevice& t) {
        return std::find(d->selection.begin(), d->selection.end(), t.recordId) != d->selection.end();
      });
    }
    d->selection.clear();
  } catch (const std::exception& e) {
    ctx->toast(QString::fromUtf8(e.what()));
    co_return;
  }
  if (d->dialog) redrawDevices(ctx, d);
}

void redrawDevices(SettingsContextPtr ctx, std::shared_ptr<DeviceDialog> d) {
  auto* table = new QWidget;
  table->setObjectName("trusted-devices-table");
  auto* grid = new QGridLayout(table);
  const bool all = !d->selection.empty() && d->selection.size() == d->list.size();
  auto* allBox = new QCheckBox(table);
  allBox->setObjectName("select-all");
  allBox->setChecked(all);
  QObject::connect(allBox, &QCheckBox::clicked, table, [ctx, d](bool on) {
    d->selection.clear();
    if (on)
      for (const auto& t : d->list) d->selection.push_back(t.recordId);
    redrawDevices(ctx, d);
  });
  grid->addWidget(allBox, 0, 0);
  const char* headers[] = {"Platform", "ID", "Username", "Days remaining"};
  for (int c = 0; c < 4; ++c) {
    auto* h = wrapped(ctx->tr(headers[c]), table);
    QFont f = h->font();
    f.setBold(true);
    h->setFont(f);
    grid->addWidget(h, 0, c + 1);
  }
  const int64_t now = ctx->scheduler().nowMs();
  int r = 1;
  for (const auto& t : d->list) {
    auto* box = new QCheckBox(table);
    box->setObjectName("device-box");
    const bool selected = std::find(d->selection.begin(), d->selection.end(), t.recordId) != d->selection.end();
    box->setChecked(selected);
    auto id = t.recordId;
    QObject::connect(box, &QCheckBox::clicked, table, [ctx, d, id](bool on) {
      std::erase(d->selection, id);
      if (on) d->selection.push_back(id);
      redrawDevices(ctx, d);
    });
    grid->addWidget(box, r, 0);
    // Names and platforms come from other devices: plain text only.
    grid->addWidget(wrapped(t.platform, table), r, 1);
    grid->addWidget(wrapped(t.id, table), r, 2);
    grid->addWidget(wrapped(t.name, table), r, 3);
    auto* days = new QWidget(table);
    auto* daysRow = new QHBoxLayout(days);
    daysRow->setContentsMargins(0, 0, 0, 0);
    auto* daysLabel = wrapped(common::daysRemaining(ctx->translator(), t.expiresAt, now), days);
    daysLabel->setObjectName("days");
    daysRow->addWidget(daysLabel);
    if (t.expiresAt != 0) {
      auto* renew = new QToolButton(days);
      renew->setObjectName("renew");
      renew->setText(QString::fromUtf8("\u21BB"));
      renew->setToolTip(common::plainToolTip(ctx->tr("Renew trust")));
      QObject::connect(renew, &QToolButton::clicked, days, [ctx, d, id](bool) { renewDevice(ctx, d, id); });
      daysRow->addWidget(renew);
    }
    grid->addWidget(days, r, 4);
    ++r;
  }
  replaceContent(d->tableBox, table);
  d->del->setEnabled(!d->selection.empty());
}

QCoro::Task<> openDevices(SettingsContextPtr ctx) {
  auto d = std::make_shared<DeviceDialog>();
  try {
    d->list = co_await fetchDevices(ctx);
  } catch (const std::exception& e) {
    ctx->toast(QString::fromUtf8(e.what()));
    co_return;
  }
  ctx->dialogs().show([ctx, d](DialogClose close) -> QWidget* {
    auto* content = new QWidget;
    auto* col = new QVBoxLayout(content);
    d->tableBox = new QWidget(content);
    new QVBoxLayout(d->tableBox);
    d->tableBox->layout()->setContentsMargins(0, 0, 0, 0);
    col->addWidget(d->tableBox);
    auto confirm = [ctx, d] {
      common::commonConfirmDialog(ctx, ctx->tr("Confirm Delete") + "?", [ctx, d] { deleteDevices(ctx, d); });
    };
    d->del = dialogButton(ctx->translator(), "Delete", confirm);
    d->del->setObjectName("delete-button");
    auto cancel = [close] { close(std::nullopt); };
    redrawDevices(ctx, d);
    auto* dialog = new CustomAlertDialog(wrapped(ctx->tr("Manage trusted devices")), content,
                                         {d->del, dialogButton(ctx->translator(), "Close", cancel, true)}, {}, cancel);
    dialog->setObjectName("trusted-devices-dialog");
    d->dialog = dialog;
    return dialog;
  });
}

}  // namespace

void setPasswordDialog(SettingsContextPtr ctx, std::function<void()> notEmptyCallback) {
  openPasswordDialog(std::move(ctx), std::move(notEmptyCallback));
}

void changeIdDialog(SettingsContextPtr ctx) {
  ctx->dialogs().show([ctx](DialogClose close) -> QWidget* {
    auto* content = new QWidget;
    auto* col = new QVBoxLayout(content);
    col->addWidget(wrapped(ctx->tr("id_change_tip"), content));
    auto* field = new common::DialogTextField(ctx->tr("Your new ID"), {}, false, content);
    field->setObjectName("new-id-field");
    field->edit()->setMaxLength(16);
    auto* counter = wrapped("0/16", content);
    counter->setObjectName("id-counter");
    counter->setStyleSheet("color: grey; font-size: 11px;");
    col->addWidget(field);
    col->addWidget(counter);
    const auto rules = common::changeIdRules(ctx->translator());
    auto* chips = new QWidget(content);
    new QVBoxLayout(chips);
    chips->layout()->setContentsMargins(0, 0, 0, 0);
    chips->layout()->addWidget(common::ruleChips(rules, {}));
    col->addWidget(chips);
    auto* progress = progressBar(content);
    col->addWidget(progress);
    QObject::connect(field->edit(), &QLineEdit::textChanged, content, [field, counter, chips, rules](const QString& t) {
      const QString trimmed = t.trimmed();
      counter->setText(QString("%1/16").arg(trimmed.size()));
      field->setErrorText(std::nullopt);
      replaceContent(chips, common::ruleChips(rules, trimmed));
    });
    QPointer<QWidget> guard = content;
    auto submit = [ctx, field, progress, rules, guard, close] {
      const QString newId = field->edit()->text().trimmed();
      const QStringList failed = common::failedRules(rules, newId);
      if (!failed.isEmpty()) {
        field->setErrorText(ctx->tr("Prompt") + ":  " + failed.join(", "));
        return;
      }
      field->setErrorText(std::nullopt);
      progress->show();
      runChangeId(ctx, guard, field, progress, newId, close);
    };
    auto cancel = [close] { close(std::nullopt); };
    auto* dialog = new CustomAlertDialog(wrapped(ctx->tr("Change ID")), content,
                                         {dialogButton(ctx->translator(), "Cancel", cancel, true),
                                          dialogButton(ctx->translator(), "OK", submit)},
                                         submit, cancel);
    dialog->setObjectName("change-id-dialog");
    field->edit()->setFocus();
    return dialog;
  });
}

void changeWhiteList(SettingsContextPtr ctx, bool ipEntries, std::function<void()> update) {
  openWhiteList(std::move(ctx), ipEntries, std::move(update));
}

void changeUnlockPinDialog(SettingsContextPtr ctx, const QString& pin, std::function<void()> update) {
  ctx->dialogs().show([ctx, pin, update](DialogClose close) -> QWidget* {
    auto* content = new QWidget;
    auto* col = new QVBoxLayout(content);
    const int maxLen = static_cast<int>(ctx->core().mainMaxEncryptLen());
    auto* first = new common::DialogTextField("PIN", {}, true, content);
    first->setObjectName("pin-field");
    auto* second = new common::DialogTextField(ctx->tr("Confirmation"), {}, true, content);
    second->setObjectName("pin-confirm-field");
    for (auto* f : {first, second}) {
      if (maxLen > 0) f->edit()->setMaxLength(maxLen);
      f->edit()->setText(pin);
      col->addWidget(f);
    }
    auto submit = [ctx, first, second, update, close] {
      first->setErrorText(std::nullopt);
      second->setErrorText(std::nullopt);
      const QString a = first->edit()->text().trimmed();
      if (a != second->edit()->text().trimmed()) {
        second->setErrorText(ctx->tr("The confirmation is not identical."));
        return;
      }
      const QString reason = fromCore(ctx->core().mainSetUnlockPin(toCore(a)));
      if (!reason.isEmpty()) {
        first->setErrorText(ctx->tr(reason));
        return;
      }
      if (update) update();
      close(QVariant(true));
    };
    auto cancel = [close] { close(std::nullopt); };
    auto* dialog = new CustomAlertDialog(wrapped(ctx->tr("Set PIN")), content,
                                         {dialogButton(ctx->translator(), "Cancel", cancel, true),
                                          dialogButton(ctx->translator(), "OK", submit)},
                                         submit, cancel);
    dialog->setObjectName("unlock-pin-dialog");
    first->edit()->setFocus();
    return dialog;
  });
}

void change2fa(SettingsContextPtr ctx, std::function<void()> update) { run2fa(std::move(ctx), std::move(update)); }
void changeBot(SettingsContextPtr ctx, std::function<void()> update) { runBot(std::move(ctx), std::move(update)); }
void manageTrustedDeviceDialog(SettingsContextPtr ctx) { openDevices(std::move(ctx)); }

}  // namespace ui

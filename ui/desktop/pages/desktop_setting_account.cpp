// The Account tab (who is signed in, sign-in and sign-out) and the About
// tab (version, build date, fingerprint, ID, links and the licence text).
#include <array>

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>

#include "base/engine.h"
#include "common/theme.h"
#include "common/widgets/common_widgets.h"
#include "common/widgets/dialog.h"
#include "desktop/pages/desktop_setting_page.h"
#include "generated_bridge/kelvoran_impl.h"
#include "models/user_model.h"

namespace ui {

using common::SettingCard;
using common::SettingsContextPtr;

namespace {

using common::fromCore;
using common::plainLabel;
using common::toCore;

// The signed-in user's panel: a raised, rounded surface in the colours of
// its window's theme (a style sheet's palette() would be the
// application's, white in the dark theme too), the handle in a quieter
// text colour readable on it.
class UserPanel : public QFrame {
 public:
  UserPanel() { setObjectName("user-panel"); }
  void setHandle(QLabel* handle) {
    _handle = handle;
    recolour();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(themePalette(windowIsDark(this)).color(QPalette::Light));
    p.drawRoundedRect(QRectF(rect()), 10, 10);
  }
  void showEvent(QShowEvent* e) override {
    recolour();
    QFrame::showEvent(e);
  }
  void changeEvent(QEvent* e) override {
    if (e->type() == QEvent::PaletteChange) recolour();
    QFrame::changeEvent(e);
  }

 private:
  void recolour() {
    if (!_handle) return;
    const QString sheet = QString("color: %1; font-size: 12px;").arg(windowIsDark(this) ? "#B8B8B8" : "#6B6B6B");
    if (_handle->styleSheet() != sheet) _handle->setStyleSheet(sheet);
    update();
  }
  QPointer<QLabel> _handle;
};

void logOutConfirmDialog(SettingsContextPtr ctx) {
  ctx->dialogs().show([ctx](common::DialogClose close) -> QWidget* {
    auto* text = plainLabel(ctx->tr("logout_tip"));
    text->setWordWrap(true);
    auto ok = [ctx, close] {
      close(QVariant(true));
      if (UserModel* user = ctx->userModel()) user->logOut();
    };
    auto cancel = [close] { close(std::nullopt); };
    auto* dialog = new common::CustomAlertDialog(nullptr, text,
                                                 {common::dialogButton(ctx->translator(), "Cancel", cancel, true),
                                                  common::dialogButton(ctx->translator(), "OK", ok)},
                                                 ok, cancel);
    dialog->setObjectName("logout-dialog");
    return dialog;
  });
}

class AccountTab : public SettingsTab {
 public:
  explicit AccountTab(SettingsContextPtr ctx) : SettingsTab(ctx) {
    setObjectName("settings-account");
    _user = ctx->userModel();
    if (_user) {
      // A sign-in sets the name, the display name and the avatar one after
      // the other: the button and the panel follow each of them.
      QPointer<AccountTab> self = this;
      auto rebuildTab = [self](const QString&) {
        if (self) self->rebuild();
      };
      _listeners = {_user->userName.listen(rebuildTab), _user->displayName.listen(rebuildTab),
                    _user->avatar.listen(rebuildTab)};
    }
    rebuild();
  }
  ~AccountTab() override {
    if (!_user) return;
    _user->userName.unlisten(_listeners[0]);
    _user->displayName.unlisten(_listeners[1]);
    _user->avatar.unlisten(_listeners[2]);
  }

 protected:
  void build(QVBoxLayout* column) override {
    auto& c = *_ctx;
    auto ctx = _ctx;
    auto* card = new SettingCard(c, "Account");
    const QString name = _user ? _user->userName.get() : QString();
    const QString shown = _user ? _user->displayName.get() : QString();
    QPushButton* button = nullptr;
    if (!name.isEmpty()) {
      button = common::settingButton(c, "Logout", [ctx] { logOutConfirmDialog(ctx); });
      button->setText(c.tr("Logout") + " (" + common::accountLabelWithHandle(shown, name) + ")");
    } else {
      button = common::settingButton(c, "Login", [ctx] { common::runDetached([ctx]() -> QCoro::Task<> {
                                                   co_await ctx->loginDialog();
                                                 }); });
    }
    button->setObjectName("account-button");
    card->add(button);
    if (!name.isEmpty()) {
      auto* panel = new UserPanel;
      auto* row = new QHBoxLayout(panel);
      const QString avatar = fromCore(c.core().mainResolveAvatarUrl(_user->avatar.get().toStdString()));
      const auto source = common::avatarSource(avatar);
      if (source.kind != common::AvatarSource::Kind::fallback) {
        if (auto* a = common::buildAvatarWidget(avatar, 40, std::nullopt, nullptr)) row->addWidget(a);
      }
      auto* names = new QVBoxLayout;
      auto* display = plainLabel(common::displayNameOrUserName(shown, name), panel);
      display->setObjectName("user-display-name");
      QFont f = display->font();
      f.setWeight(QFont::DemiBold);
      display->setFont(f);
      auto* handle = plainLabel("@" + name, panel);
      handle->setObjectName("user-handle");
      handle->setTextInteractionFlags(Qt::TextSelectableByMouse);
      panel->setHandle(handle);
      names->addWidget(display);
      names->addWidget(handle);
      row->addLayout(names, 1);
      card->add(panel);
    }
    column->addWidget(card);
  }

 private:
  UserModel* _user = nullptr;
  std::array<size_t, 3> _listeners{};
};

struct AboutFacts {
  QString license, version, buildDate, fingerprint, id;
};

class AboutTab : public SettingsTab {
 public:
  explicit AboutTab(SettingsContextPtr ctx) : SettingsTab(ctx) {
    setObjectName("settings-about");
    rebuild();
  }

 protected:
  void build(QVBoxLayout* column) override {
    auto ctx = _ctx;
    // The five answers, asked one after the other.
    auto facts = std::make_shared<AboutFacts>();
    auto* box = new common::FutureBox;
    QPointer<common::FutureBox> guard = box;
    using Step = std::function<void()>;
    auto ask = [ctx, guard](std::function<bridge::BridgeFuture<std::string>()> call, QString* into, Step next) -> Step {
      return [ctx, guard, call, into, next] {
        if (!guard) return;
        call().then([ctx, into, next](const bridge::BridgeFuture<std::string>& f) {
          if (f.hasError()) {
            ctx->log(common::bridgeErrorText(f.error()));
            return;
          }
          *into = fromCore(f.value());
          next();
        });
      };
    };
    std::function<QWidget*(const AboutFacts&)> builder = [ctx](const AboutFacts& f) -> QWidget* {
      auto& c = *ctx;
      auto* card = new SettingCard(c, "About Kelvoran");
      card->setObjectName("about-card");
      auto line = [&](const char* label, const QString& value, const char* name) {
        auto* l = plainLabel(c.tr(label) + ": " + value);
        l->setObjectName(name);
        l->setTextInteractionFlags(Qt::TextSelectableByMouse);
        l->setWordWrap(true);  // the fingerprint's groups go on to the next line in a narrow window
        card->add(l);
      };
      line("Version", f.version, "about-version");
      line("Build Date", f.buildDate, "about-build-date");
      line("Fingerprint", f.fingerprint, "about-fingerprint");
      line("ID", f.id, "about-id");
      const QString site = common::productWebsite();
      auto link = [&](const char* label, const QString& url, const char* name) {
        auto* b = new QPushButton(c.tr(label));
        b->setObjectName(name);
        b->setFlat(true);
        b->setStyleSheet("text-decoration: underline; text-align: left;");
        b->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
        QObject::connect(b, &QPushButton::clicked, b, [ctx, url](bool) { ctx->openUrl(url); });
        card->add(b);
      };
      link("Privacy Statement", site + "/privacy.html", "about-privacy");
      link("Website", site, "about-website");
      auto* notice = new QPlainTextEdit(f.license);
      notice->setObjectName("about-license");
      notice->setReadOnly(true);
      notice->setMinimumHeight(120);
      card->add(notice);
      return card;
    };
    auto* core = &ctx->core();
    Step done = [guard, builder, facts] {
      if (guard) guard->setContent(builder(*facts));
    };
    Step id = ask([core] { return core->mainGetMyId(); }, &facts->id, done);
    Step fingerprint = ask([core] { return core->mainGetFingerprint(); }, &facts->fingerprint, id);
    Step buildDate = ask([core] { return core->mainGetBuildDate(); }, &facts->buildDate, fingerprint);
    Step version = ask([core] { return core->mainGetVersion(); }, &facts->version, buildDate);
    Step license = ask([core] { return core->mainGetLicense(); }, &facts->license, version);
    license();
    column->addWidget(box);
  }
};

}  // namespace

QWidget* makeAccountTab(SettingsContextPtr ctx) { return new AccountTab(std::move(ctx)); }
QWidget* makeAboutTab(SettingsContextPtr ctx) { return new AboutTab(std::move(ctx)); }

}  // namespace ui

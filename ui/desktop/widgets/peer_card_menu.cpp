#include "desktop/widgets/peer_card_menu.h"

#include <algorithm>

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include "base/engine.h"
#include "base/option_helpers.h"
#include "common/widgets/dialog.h"
#include "common/widgets/eye_button.h"
#include "common/widgets/setting_widgets.h"
#include "common/widgets/small_dialogs.h"
#include "common/window_shell.h"
#include "generated_bridge/kelvoran_impl.h"
#include "models/ab_model.h"
#include "models/peer_tab_model.h"
#include "models/user_model.h"

namespace ui {

namespace {

using common::CustomAlertDialog;
using common::DialogClose;
using common::dialogButton;
using common::plainLabel;

constexpr int kDialogMaxWidth = 500;
constexpr int kNoteMaxLength = 300;
constexpr QRgb kAmber = 0xFFF59E0B;
constexpr QRgb kDeleteRed = 0xFFE5484D;

constexpr int kRecent = 1 << static_cast<int>(PeerTabIndex::recent);
constexpr int kFav = 1 << static_cast<int>(PeerTabIndex::fav);
constexpr int kLan = 1 << static_cast<int>(PeerTabIndex::lan);
constexpr int kAb = 1 << static_cast<int>(PeerTabIndex::ab);
constexpr int kGroup = 1 << static_cast<int>(PeerTabIndex::group);

bool always(const PeerMenuFacts&) { return true; }
bool signedIn(const PeerMenuFacts& f) { return f.signedIn; }
bool corePassword(const PeerMenuFacts& f) { return f.corePassword; }
bool writable(const PeerMenuFacts& f) { return f.writable; }
bool personalHash(const PeerMenuFacts& f) { return f.writable && f.personal && f.peerHash; }
bool sharedBook(const PeerMenuFacts& f) { return f.writable && !f.personal; }
bool taggedBook(const PeerMenuFacts& f) { return f.writable && f.bookTags; }
bool otherBook(const PeerMenuFacts& f) { return f.otherWritableBook; }

// Every card's menu, top to bottom: an entry shows on the tabs it names
// when its condition holds. An entry named twice has other conditions on
// other tabs.
struct MenuRow {
  CardMenuItem item;
  int tabs;
  bool (*when)(const PeerMenuFacts&);
};
constexpr MenuRow kMenuRows[] = {
    {CardMenuItem::connection, kRecent | kFav | kLan | kAb | kGroup, always},
    {CardMenuItem::divider, kRecent | kFav | kLan | kAb, always},
    {CardMenuItem::divider, kGroup, signedIn},
    {CardMenuItem::rename, kRecent | kFav, always},
    {CardMenuItem::rename, kAb, writable},
    {CardMenuItem::wol, kLan, always},
    {CardMenuItem::forgetPassword, kRecent | kFav, corePassword},
    {CardMenuItem::forgetPassword, kAb, personalHash},
    {CardMenuItem::sharedPassword, kAb, sharedBook},
    {CardMenuItem::editTag, kAb, taggedBook},
    {CardMenuItem::editNote, kAb, writable},
    {CardMenuItem::favorite, kRecent | kFav | kLan, always},
    {CardMenuItem::addToAb, kRecent | kFav | kLan | kGroup, signedIn},
    {CardMenuItem::addToAb, kAb, otherBook},
    {CardMenuItem::existIn, kAb, always},
    {CardMenuItem::divider, kRecent | kFav | kLan, always},
    {CardMenuItem::remove, kRecent | kFav | kLan, always},
    {CardMenuItem::divider, kAb, writable},
    {CardMenuItem::remove, kAb, writable},
};

bool isTab(int tab, PeerTabIndex index) { return tab == static_cast<int>(index); }
std::string s8(const QString& s) { return s.toStdString(); }
QString q(const std::string& s) { return QString::fromStdString(s); }

void logLine(const PeerCardContext& c, const QString& line) {
  if (c.shell) c.shell->log(line);
}

QString errorText(const std::exception& e) { return QString::fromUtf8(e.what()); }

QProgressBar* busyBar(QWidget* parent) {
  auto* bar = new QProgressBar(parent);
  bar->setObjectName("card-dialog-busy");
  bar->setRange(0, 0);
  bar->setTextVisible(false);
  bar->setMaximumHeight(4);
  bar->hide();
  return bar;
}

// A small key: a ring and a bit, in the given colour.
QPixmap keyIcon(QColor color, int size = 18) {
  QPixmap pm(size, size);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(color, 2));
  p.setBrush(Qt::NoBrush);
  p.drawEllipse(QRectF(2, size / 2.0 - 4, 8, 8));
  p.drawLine(QPointF(10, size / 2.0), QPointF(size - 2, size / 2.0));
  p.drawLine(QPointF(size - 4, size / 2.0), QPointF(size - 4, size / 2.0 + 4));
  p.drawLine(QPointF(size - 7, size / 2.0), QPointF(size - 7, size / 2.0 + 3));
  return pm;
}

// An information sign: a filled circle with a white "i".
QPixmap infoIcon(QColor color, int size = 16) {
  QPixmap pm(size, size);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(color);
  p.drawEllipse(QRectF(0, 0, size, size));
  p.setBrush(Qt::white);
  p.drawEllipse(QRectF(size / 2.0 - 1.2, 3, 2.4, 2.4));
  p.drawRect(QRectF(size / 2.0 - 1, 6.5, 2, size - 10));
  return pm;
}

QWidget* iconTitle(const QPixmap& icon, const QString& text) {
  auto* row = new QWidget;
  auto* h = new QHBoxLayout(row);
  h->setContentsMargins(0, 0, 0, 0);
  auto* i = new QLabel(row);
  i->setPixmap(icon);
  h->addWidget(i);
  h->addWidget(plainLabel(text, row), 1);
  return row;
}

QString tr(const PeerCardContext& c, const QString& key) { return common::translate(c.tr, key); }

void toast(const PeerCardContext& c, const QString& key) {
  if (c.toast) c.toast(tr(c, key));
}

bridge::KelvoranImpl* coreOf(const PeerCardContext& c) { return c.shell ? c.shell->core() : nullptr; }

// ---- the actions ----

QCoro::Task<> connectAction(PeerCardContext c, PeerPtr peer, int tab, CardConnectKind kind, QString loginMethod) {
  // The administrator terminal tells the core first, on every click.
  if (kind.isTerminalRunAsAdmin)
    if (auto* core = coreOf(c)) core->mainSetEnv();
  co_await connectInPeerTab(std::move(c), std::move(peer), tab, kind, std::move(loginMethod));
}

QCoro::Task<> reloadAfterRename(bridge::KelvoranImpl* core, int tab) {
  if (isTab(tab, PeerTabIndex::recent)) co_await core->mainLoadRecentPeers();
  if (isTab(tab, PeerTabIndex::fav)) co_await core->mainLoadFavPeers();
}

QCoro::Task<> storeAlias(PeerCardContext c, QString id, int tab, QString oldAlias, QString alias) {
  if (alias == oldAlias) co_return;
  auto* core = coreOf(c);
  if (core == nullptr) co_return;
  try {
    if (isTab(tab, PeerTabIndex::ab)) {
      if (c.ab) co_await c.ab->changeAlias(alias, id);
      co_await core->mainSetPeerAlias(s8(id), s8(alias));
    } else {
      co_await core->mainSetPeerAlias(s8(id), s8(alias));
      toast(c, "Successful");
      co_await reloadAfterRename(core, tab);
    }
  } catch (const std::exception& e) {
    logLine(c, "rename peer: " + errorText(e));
  }
}

QCoro::Task<> renameAction(PeerCardContext c, PeerPtr peer, int tab) {
  QString old;
  if (isTab(tab, PeerTabIndex::ab)) {
    // The book's alias, not the core's.
    if (c.ab)
      if (auto p = c.ab->find(peer->id)) old = p->alias;
  } else if (auto* core = coreOf(c)) {
    try {
      old = q(co_await core->mainGetPeerOption(s8(peer->id), "alias"));
    } catch (const std::exception& e) {
      logLine(c, "rename peer: " + errorText(e));
      co_return;
    }
  }
  if (c.dialogs == nullptr) co_return;
  const QString id = peer->id;
  common::renameDialog(*c.dialogs, c.tr, old, [c, id, tab, old](const QString& name) { storeAlias(c, id, tab, old, name); });
}

QCoro::Task<> forgetPasswordAction(PeerCardContext c, QString id, int tab) {
  auto* core = coreOf(c);
  if (core == nullptr) co_return;
  bool forgotten = false;
  try {
    if (c.ab) forgotten = co_await c.ab->changePersonalHashPassword(id, QString());
    co_await core->mainForgetPassword(s8(id));
  } catch (const std::exception& e) {
    logLine(c, "forget password: " + errorText(e));
    co_return;
  }
  if (forgotten) {
    toast(c, "Successful");
  } else if (isTab(tab, PeerTabIndex::ab) && c.toastError) {
    c.toastError(tr(c, "Failed"));
  }
}

QCoro::Task<> addFavoriteAction(PeerCardContext c, QString id) {
  auto* core = coreOf(c);
  if (core == nullptr) co_return;
  try {
    std::vector<std::string> favs = co_await core->mainGetFav();
    if (std::find(favs.begin(), favs.end(), s8(id)) == favs.end()) {
      favs.push_back(s8(id));
      co_await core->mainStoreFav(favs);
    }
  } catch (const std::exception& e) {
    logLine(c, "add favourite: " + errorText(e));
    co_return;
  }
  // Also when the list needed no change.
  toast(c, "Successful");
}

QCoro::Task<> removeFavoriteAction(PeerCardContext c, QString id, bool reloadFavs) {
  auto* core = coreOf(c);
  if (core == nullptr) co_return;
  try {
    std::vector<std::string> favs = co_await core->mainGetFav();
    if (std::erase(favs, s8(id)) > 0) {
      co_await core->mainStoreFav(favs);
      if (reloadFavs) co_await core->mainLoadFavPeers();
    }
  } catch (const std::exception& e) {
    logLine(c, "remove favourite: " + errorText(e));
    co_return;
  }
  toast(c, "Successful");
}

QCoro::Task<> deletePeer(PeerCardContext c, QString id, int tab) {
  auto* core = coreOf(c);
  try {
    switch (static_cast<PeerTabIndex>(tab)) {
      case PeerTabIndex::recent:
        if (core == nullptr) co_return;
        co_await core->mainRemovePeer(s8(id));
        core->mainLoadRecentPeers();
        break;
      case PeerTabIndex::fav: {
        if (core == nullptr) co_return;
        std::vector<std::string> favs = co_await core->mainGetFav();
        if (std::erase(favs, s8(id)) > 0) {
          co_await core->mainStoreFav(favs);
          core->mainLoadFavPeers();
        }
        break;
      }
      case PeerTabIndex::lan:
        if (core == nullptr) co_return;
        co_await core->mainRemoveDiscovered(s8(id));
        core->mainLoadLanPeers();
        break;
      case PeerTabIndex::ab:
        // The book reports its own outcome.
        if (c.ab) {
          QStringList ids(id);
          co_await c.ab->deletePeers(std::move(ids));
        }
        co_return;
      case PeerTabIndex::group:
        break;
    }
  } catch (const std::exception& e) {
    logLine(c, "delete peer: " + errorText(e));
    co_return;
  }
  toast(c, "Successful");
}

QCoro::Task<> addToAbAction(PeerCardContext c, PeerPtr peer) {
  PeerList one{std::make_shared<Peer>(Peer::copy(*peer))};
  co_await common::addPeersToAbDialog(c.abView(), std::move(one));
}

QCoro::Task<> editTagsSubmit(PeerCardContext c, QString id, QStringList tags) {
  QStringList ids(id);
  if (c.ab) co_await c.ab->changeTagForPeers(std::move(ids), std::move(tags));
}

QCoro::Task<> changeNote(PeerCardContext c, QString id, QString note, DialogClose close) {
  try {
    if (c.ab) co_await c.ab->changeNote(id, note);
  } catch (const std::exception& e) {
    logLine(c, "change note: " + errorText(e));
  }
  close(QVariant(true));
}

QCoro::Task<> changeSharedPassword(PeerCardContext c, QString book, QString id, QString password,
                                   std::function<void()> done, DialogClose close) {
  bool ok = false;
  try {
    if (c.ab) ok = co_await c.ab->changeSharedPassword(book, id, password);
  } catch (const std::exception& e) {
    // The error only: the password itself is never written anywhere.
    logLine(c, "change shared password: " + errorText(e));
  }
  done();
  if (ok) toast(c, "Successful");
  close(QVariant(ok));
}

QCoro::Task<bool> readRelay(PeerCardContext c, QString id) {
  auto* core = coreOf(c);
  if (core == nullptr) co_return false;
  const std::string value = co_await core->mainGetPeerOption(s8(id), "force-always-relay");
  co_return common::option2bool("force-always-relay", q(value));
}

QCoro::Task<> storeRelay(PeerCardContext c, QString id, bool on) {
  auto* core = coreOf(c);
  if (core == nullptr) co_return;
  const QString value = common::bool2option("force-always-relay", on, c.isCustomClient && c.isCustomClient());
  co_await core->mainSetPeerOption(s8(id), "force-always-relay", s8(value));
  toast(c, "Successful");
}

}  // namespace

// ---- the table ----

std::vector<CardMenuItem> peerCardMenuItems(const PeerMenuFacts& facts) {
  std::vector<CardMenuItem> out;
  if (facts.tab < 0 || facts.tab >= PeerTabModel::kTabCount) return out;
  for (const auto& row : kMenuRows)
    if ((row.tabs & (1 << facts.tab)) != 0 && row.when(facts)) out.push_back(row.item);
  return out;
}

std::vector<CardConnectKind> cardConnectKinds(const QString& platform) {
  std::vector<CardConnectKind> out = {
      {.label = "Connect"},
      {.label = "Transfer file", .isFileTransfer = true},
      {.label = "View camera", .isViewCamera = true},
      {.label = "Terminal", .beta = true, .isTerminal = true},
  };
  if (platform == "Windows")
    out.push_back({.label = "Terminal (Run as administrator)", .beta = true, .isTerminalRunAsAdmin = true});
  if (platform != "Android") out.push_back({.label = "TCP tunneling", .isTcpTunneling = true});
  return out;
}

QString deletePeerTitle(const common::CoreTranslate& tr, const Peer& peer) {
  const QString name = peer.alias.isEmpty() ? common::formatID(peer.id) : peer.alias;
  return common::translate(tr, "Delete") + " \"" + name + "\"?";
}

common::AbViewContext PeerCardContext::abView() const {
  common::AbViewContext v;
  v.model = ab;
  v.dialogs = dialogs;
  v.scheduler = shell ? &shell->engine().scheduler() : nullptr;
  v.tr = tr;
  v.toast = toast;
  v.toastError = toastError;
  PeerTabModel* t = tabs;
  v.currentTab = [t] { return t ? t->currentTab() : 0; };
  return v;
}

QCoro::Task<> connectInPeerTab(PeerCardContext c, PeerPtr peer, int tab, CardConnectKind kind, QString loginMethod) {
  if (c.shell == nullptr) co_return;
  QString password;
  bool shared = false;
  if (isTab(tab, PeerTabIndex::ab) && c.ab) {
    auto* core = coreOf(c);
    try {
      // The book's alias reaches the core only when the core has none.
      if (!peer->alias.isEmpty() && core != nullptr) {
        const std::string stored = co_await core->mainGetPeerOption(s8(peer->id), "alias");
        if (stored.empty()) co_await core->mainSetPeerAlias(s8(peer->id), s8(peer->alias));
      }
    } catch (const std::exception& e) {
      logLine(c, "connect: " + errorText(e));
    }
    if (!c.ab->current()->isPersonal()) {
      password = peer->password;
      shared = !password.isEmpty();
      if (password.isEmpty())
        if (auto fallback = c.ab->getdefaultSharedPassword()) {
          password = *fallback;
          shared = true;
        }
    }
  }
  const std::optional<QString> pw = password.isEmpty() ? std::nullopt : std::optional<QString>(password);
  const std::optional<bool> isShared = shared ? std::optional<bool>(true) : std::nullopt;
  c.shell->connect(peer->id, kind.isFileTransfer, kind.isViewCamera, kind.isTerminal || kind.isTerminalRunAsAdmin,
                   kind.isTcpTunneling, false, pw, isShared, std::nullopt, loginMethod);
}

QCoro::Task<PeerMenuFacts> peerMenuFacts(PeerCardContext c, PeerPtr peer, int tab) {
  PeerMenuFacts f;
  f.tab = tab;
  f.signedIn = c.user != nullptr && !c.user->userName.get().isEmpty();
  auto* core = coreOf(c);
  if (core != nullptr && (isTab(tab, PeerTabIndex::recent) || isTab(tab, PeerTabIndex::lan))) {
    try {
      const std::vector<std::string> favs = co_await core->mainGetFav();
      f.isFavorite = std::find(favs.begin(), favs.end(), s8(peer->id)) != favs.end();
    } catch (const std::exception& e) {
      logLine(c, "card menu: " + errorText(e));
    }
  }
  if (core != nullptr && (isTab(tab, PeerTabIndex::recent) || isTab(tab, PeerTabIndex::fav))) {
    try {
      f.corePassword = co_await core->mainPeerHasPassword(s8(peer->id));
    } catch (const std::exception& e) {
      logLine(c, "card menu: " + errorText(e));
    }
  }
  if (c.ab != nullptr) {
    if (isTab(tab, PeerTabIndex::ab)) {
      const AbPtr book = c.ab->current();
      f.writable = book->canWrite();
      f.personal = book->isPersonal();
      f.peerHash = !peer->hash.isEmpty();
      f.bookTags = !c.ab->currentAbTags().isEmpty();
    }
    // Another book than the one the address-book tab shows.
    QStringList books = c.ab->addressBooksCanWrite();
    if (c.tabs != nullptr && c.tabs->currentTab() == static_cast<int>(PeerTabIndex::ab)) books.removeAll(c.ab->currentName);
    f.otherWritableBook = !books.isEmpty();
  }
  co_return f;
}

QCoro::Task<std::vector<MenuEntry>> buildPeerCardMenu(PeerCardContext c, PeerPtr peer, int tab) {
  const PeerMenuFacts f = co_await peerMenuFacts(c, peer, tab);
  const QString id = peer->id;
  std::vector<MenuEntry> out;
  for (CardMenuItem item : peerCardMenuItems(f)) {
    switch (item) {
      case CardMenuItem::connection: {
        const auto kinds = cardConnectKinds(peer->platform);
        const auto label = [&c](const CardConnectKind& k) {
          return tr(c, k.label) + (k.beta ? QStringLiteral(" (beta)") : QString());
        };
        std::vector<MenuEntry> approval;
        for (const auto& k : kinds) {
          QString text = label(k);
          // "Connect" names the ID when the peer has an alias (not in "Request approval").
          if (&k == &kinds.front() && !peer->alias.isEmpty()) text += " " + id;
          out.push_back(MenuEntry::button(text, [c, peer, tab, k] { connectAction(c, peer, tab, k, {}); }));
          approval.push_back(
              MenuEntry::button(label(k), [c, peer, tab, k] { connectAction(c, peer, tab, k, "request-approval"); }));
        }
        out.push_back(MenuEntry::divider());
        out.push_back(MenuEntry::subMenu(tr(c, "Request approval"), std::move(approval)));
        // The switch's calls outlive the menu that the click closes: they take copies.
        auto relay = MenuEntry::switchAsync(
            tr(c, "Always connect via relay"), [c, id] { return readRelay(c, id); },
            [c, id](bool on) { return storeRelay(c, id, on); });
        relay.dismissOnClicked = true;
        out.push_back(std::move(relay));
        break;
      }
      case CardMenuItem::divider:
        out.push_back(MenuEntry::divider());
        break;
      case CardMenuItem::rename:
        out.push_back(MenuEntry::button(tr(c, "Rename"), [c, peer, tab] { renameAction(c, peer, tab); }));
        break;
      case CardMenuItem::wol:
        out.push_back(MenuEntry::button(tr(c, "WOL"), [c, id] {
          if (auto* core = coreOf(c)) core->mainWol(s8(id));  // not awaited, no message
        }));
        break;
      case CardMenuItem::forgetPassword:
        out.push_back(MenuEntry::button(tr(c, "Forget Password"), [c, id, tab] { forgetPasswordAction(c, id, tab); }));
        break;
      case CardMenuItem::sharedPassword: {
        const QString key = peer->password.isEmpty() ? "Set shared password" : "Change Password";
        out.push_back(MenuEntry::button(tr(c, key), [c, peer] {
          if (c.ab) setSharedAbPasswordDialog(c, c.ab->currentName, peer);
        }));
        break;
      }
      case CardMenuItem::editTag:
        out.push_back(MenuEntry::button(tr(c, "Edit Tag"), [c, id] {
          if (!c.ab) return;
          common::editAbTagDialog(c.abView(), c.ab->getPeerTags(id),
                                  [c, id](QStringList tags) { return editTagsSubmit(c, id, std::move(tags)); });
        }));
        break;
      case CardMenuItem::editNote:
        out.push_back(MenuEntry::button(tr(c, "Edit note"), [c, id] { editAbPeerNoteDialog(c, id); }));
        break;
      case CardMenuItem::favorite: {
        const bool fav = isTab(tab, PeerTabIndex::fav);
        if (fav || f.isFavorite) {
          // The favourites card reloads its list; the others leave it to the next load.
          out.push_back(MenuEntry::button(QStringLiteral("\u2605 ") + tr(c, "Remove from Favorites"),
                                          [c, id, fav] { removeFavoriteAction(c, id, fav); }));
        } else {
          out.push_back(MenuEntry::button(QStringLiteral("\u2606 ") + tr(c, "Add to Favorites"),
                                          [c, id] { addFavoriteAction(c, id); }));
        }
        break;
      }
      case CardMenuItem::addToAb:
        out.push_back(MenuEntry::button(tr(c, "Add to address book"), [c, peer] { addToAbAction(c, peer); }));
        break;
      case CardMenuItem::existIn: {
        // Fixed now: a change of the books while the dialog shows does not reach it.
        const QString books = c.ab ? c.ab->idExistIn(id).join(", ") : QString();
        out.push_back(MenuEntry::button(tr(c, "Exist in"), [c, books] { existInDialog(c, books); }));
        break;
      }
      case CardMenuItem::remove: {
        auto entry = MenuEntry::button(tr(c, "Delete") + QStringLiteral("  \u2716"), [c, peer, tab] {
          if (!c.confirmDelete) return;
          const QString id = peer->id;
          c.confirmDelete(deletePeerTitle(c.tr, *peer), [c, id, tab]() { return deletePeer(c, id, tab); });
        });
        entry.textColor = kDeleteRed;
        out.push_back(std::move(entry));
        break;
      }
    }
  }
  co_return out;
}

// ---- dialogs ----

QString confirmDeleteDialog(common::OverlayDialogManager& dm, const common::CoreTranslate& tr, const QString& title,
                            std::function<QCoro::Task<>()> onOk) {
  auto shown = dm.show([tr, title, onOk](DialogClose close) -> QWidget* {
    QPixmap icon(18, 18);
    icon.fill(Qt::transparent);
    {
      QPainter p(&icon);
      p.setRenderHint(QPainter::Antialiasing);
      p.setBrush(QColor(kDeleteRed));
      p.setPen(Qt::NoPen);
      p.drawRoundedRect(QRectF(0, 0, 18, 18), 4, 4);
      p.setPen(QPen(Qt::white, 2));
      p.drawLine(QPointF(5, 5), QPointF(13, 13));
      p.drawLine(QPointF(13, 5), QPointF(5, 13));
    }
    auto* heading = iconTitle(icon, title);
    heading->setObjectName("delete-confirm-title");
    heading->setMaximumWidth(kDialogMaxWidth);
    auto busy = std::make_shared<bool>(false);
    auto cancel = [close] { close(std::nullopt); };
    auto ok = [close, onOk, busy] {
      if (*busy) return;
      *busy = true;
      [](std::function<QCoro::Task<>()> run, DialogClose done) -> QCoro::Task<> {
        co_await run();
        done(QVariant(true));
      }(onOk, close);
    };
    return new CustomAlertDialog(heading, nullptr,
                                 {dialogButton(tr, "Cancel", cancel, true), dialogButton(tr, "OK", ok)}, ok, cancel);
  });
  return shown.value_or(QString());
}

QString existInDialog(const PeerCardContext& c, const QString& books) {
  if (c.dialogs == nullptr) return {};
  auto shown = c.dialogs->show([c, books](DialogClose close) -> QWidget* {
    auto* content = plainLabel(books);
    content->setObjectName("exist-in-books");
    content->setWordWrap(true);
    content->setMaximumWidth(kDialogMaxWidth);
    auto done = [close] { close(QVariant(true)); };
    return new CustomAlertDialog(plainLabel(tr(c, "Exist in")), content, {dialogButton(c.tr, "OK", done)}, done, done);
  });
  return shown.value_or(QString());
}

QString editAbPeerNoteDialog(const PeerCardContext& c, const QString& id) {
  if (c.dialogs == nullptr || c.ab == nullptr) return {};
  const QString initial = c.ab->getPeerNote(id);
  auto shown = c.dialogs->show([c, id, initial](DialogClose close) -> QWidget* {
    auto* content = new QWidget;
    content->setObjectName("edit-note");
    content->setMaximumWidth(kDialogMaxWidth);
    auto* col = new QVBoxLayout(content);
    col->setContentsMargins(0, 8, 0, 8);
    col->addWidget(plainLabel(tr(c, "Note"), content));
    auto* field = new QPlainTextEdit(content);
    field->setObjectName("edit-note-field");
    field->setPlainText(initial);
    // One to three lines, at most 300 characters.
    const int line = field->fontMetrics().lineSpacing();
    field->setMinimumHeight(line + 12);
    field->setMaximumHeight(3 * line + 12);
    QObject::connect(field, &QPlainTextEdit::textChanged, field, [field] {
      const QString text = field->toPlainText();
      if (text.size() <= kNoteMaxLength) return;
      field->setPlainText(text.left(kNoteMaxLength));
      field->moveCursor(QTextCursor::End);
    });
    col->addWidget(field);
    auto* busy = busyBar(content);
    col->addWidget(busy);
    auto busyFlag = std::make_shared<bool>(false);
    auto ok = [c, id, close, field, busy, busyFlag] {
      if (*busyFlag) return;
      *busyFlag = true;
      busy->show();
      // The note as typed, not trimmed; the dialog closes whatever the outcome.
      changeNote(c, id, field->toPlainText(), close);
    };
    auto cancel = [close] { close(std::nullopt); };
    field->setFocus();
    return new CustomAlertDialog(plainLabel(tr(c, "Edit note")), content,
                                 {dialogButton(c.tr, "Cancel", cancel, true), dialogButton(c.tr, "OK", ok)}, ok, cancel);
  });
  return shown.value_or(QString());
}

QString setSharedAbPasswordDialog(const PeerCardContext& c, const QString& bookName, PeerPtr peer) {
  if (c.dialogs == nullptr || c.ab == nullptr) return {};
  const bool hasPassword = !peer->password.isEmpty();
  const QString title = tr(c, hasPassword ? "Change Password" : "Set shared password");
  const bool personal = c.ab->current()->isPersonal();
  auto shown = c.dialogs->show([c, bookName, peer, hasPassword, title, personal](DialogClose close) -> QWidget* {
    auto* content = new QWidget;
    content->setObjectName("shared-password");
    content->setMaximumWidth(kDialogMaxWidth);
    auto* col = new QVBoxLayout(content);
    col->setContentsMargins(0, 8, 0, 8);
    auto* fieldRow = new QHBoxLayout();
    auto* field = new QLineEdit(content);
    field->setObjectName("shared-password-field");
    field->setEchoMode(QLineEdit::Password);
    auto* eye = new common::EyeButton(content);
    eye->setObjectName("shared-password-eye");
    eye->setAutoRaise(true);
    QObject::connect(eye, &QToolButton::toggled, field, [field](bool shown) {
      field->setEchoMode(shown ? QLineEdit::Normal : QLineEdit::Password);
    });
    fieldRow->addWidget(field, 1);
    fieldRow->addWidget(eye);
    col->addLayout(fieldRow);
    if (!personal) {
      auto* warning = new QWidget(content);
      warning->setObjectName("shared-password-warning");
      auto* h = new QHBoxLayout(warning);
      h->setContentsMargins(0, 4, 0, 0);
      auto* icon = new QLabel(warning);
      icon->setPixmap(infoIcon(QColor(kAmber)));
      auto* tip = plainLabel(tr(c, "share_warning_tip"), warning);
      tip->setWordWrap(true);
      QFont small = tip->font();
      small.setPointSize(12);
      tip->setFont(small);
      h->addWidget(icon, 0, Qt::AlignTop);
      h->addWidget(tip, 1);
      col->addWidget(warning);
    }
    auto* busy = busyBar(content);
    col->addWidget(busy);
    auto busyFlag = std::make_shared<bool>(false);
    QPointer<QWidget> guard(content);
    auto run = [c, bookName, id = peer->id, close, busy, busyFlag, guard](const QString& password) {
      if (*busyFlag) return;
      *busyFlag = true;
      busy->show();
      auto done = [busy, busyFlag, guard] {
        *busyFlag = false;
        if (guard) busy->hide();
      };
      changeSharedPassword(c, bookName, id, password, done, close);
    };
    auto* okButton = dialogButton(c.tr, "OK", [field, run] {
      if (!field->text().isEmpty()) run(field->text());
    });
    okButton->setObjectName("shared-password-ok");
    okButton->setEnabled(false);
    QObject::connect(field, &QLineEdit::textChanged, okButton,
                     [okButton](const QString& text) { okButton->setEnabled(!text.isEmpty()); });
    auto cancel = [close] { close(std::nullopt); };
    std::vector<QWidget*> buttons = {dialogButton(c.tr, "Cancel", cancel, true)};
    if (hasPassword) {
      auto* remove = dialogButton(c.tr, "Remove", [run] { run(QString()); });
      remove->setObjectName("shared-password-remove");
      remove->setStyleSheet(QStringLiteral("background-color: %1; color: white;").arg(QColor(kDeleteRed).name()));
      buttons.push_back(remove);
    }
    buttons.push_back(okButton);
    field->setFocus();
    // Enter does what OK does, and only while something is typed.
    auto submit = [field, run] {
      if (!field->text().isEmpty()) run(field->text());
    };
    auto* titleRow = iconTitle(keyIcon(QColor(kAccent)), title);
    return new CustomAlertDialog(titleRow, content, std::move(buttons), submit, cancel);
  });
  return shown.value_or(QString());
}

}  // namespace ui

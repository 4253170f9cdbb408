// The context menus of the peer cards. One table says which entries each
// tab's card offers (recent, favourites, discovered, address book, group)
// and on what condition; buildPeerCardMenu reads the facts those
// conditions need each time a menu opens and binds the entries: the
// session kinds with "Request approval", the relay switch, rename, forget
// password, favourites, Wake-on-LAN, add to and "Exist in" of the address
// books, note, tags and shared password of an address-book peer, and
// delete. The entries' work takes copies of what it needs, so it may
// outlive the menu that started it. UI thread only.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <QString>
#include <qcoro/qcorotask.h>

#include "common/common.h"
#include "common/widgets/address_book.h"
#include "desktop/widgets/popup_menu.h"
#include "models/peer_model.h"

namespace ui {

class WindowShell;
class AbModel;
class UserModel;
class PeerTabModel;

namespace common {
class OverlayDialogManager;
}

// What a card's menu depends on, read when it opens.
struct PeerMenuFacts {
  int tab = 0;
  bool signedIn = false;
  bool isFavorite = false;       // recent and discovered cards
  bool corePassword = false;     // recent and favourite cards: the core remembers one
  bool writable = false;         // address book: the current book
  bool personal = false;         // address book: the current book
  bool peerHash = false;         // address book: the peer's stored hash
  bool bookTags = false;         // address book: the current book has tags
  bool otherWritableBook = false;
};

enum class CardMenuItem {
  connection,
  divider,
  rename,
  wol,
  forgetPassword,
  sharedPassword,
  editTag,
  editNote,
  favorite,  // add or remove, by the card
  addToAb,
  existIn,
  remove,
};

// The entries of a card's menu, top to bottom.
std::vector<CardMenuItem> peerCardMenuItems(const PeerMenuFacts& facts);

// The session kinds of the connection entries.
struct CardConnectKind {
  const char* label = "Connect";  // translation key
  bool beta = false;  // " (beta)" after the translation
  bool isFileTransfer = false, isViewCamera = false, isTerminal = false, isTerminalRunAsAdmin = false,
       isTcpTunneling = false;
};
// The kinds offered for a peer of that platform, in menu order.
std::vector<CardConnectKind> cardConnectKinds(const QString& platform);

// The text of the delete confirmation: "Delete "<alias or formatted ID>"?".
QString deletePeerTitle(const common::CoreTranslate& tr, const Peer& peer);

// What the menus need of their window.
struct PeerCardContext {
  WindowShell* shell = nullptr;
  AbModel* ab = nullptr;
  UserModel* user = nullptr;
  PeerTabModel* tabs = nullptr;
  common::OverlayDialogManager* dialogs = nullptr;
  common::CoreTranslate tr;
  std::function<void(const QString&)> toast;
  std::function<void(const QString&)> toastError;  // red
  // A delete confirmation whose "OK" awaits onOk, then closes.
  std::function<void(const QString& title, std::function<QCoro::Task<>()> onOk)> confirmDelete;
  std::function<bool()> isCustomClient;  // asked when a switch is stored
  common::AbViewContext abView() const;
};

// Starts a session with the peer as its card does: from the address book
// with the peer's (or the book's default) shared password and its alias
// handed to the core when the core has none. The session is not awaited.
QCoro::Task<> connectInPeerTab(PeerCardContext c, PeerPtr peer, int tab, CardConnectKind kind = {},
                               QString loginMethod = {});

// The facts of a card's menu as they are now; a bridge call that fails
// counts as "no".
QCoro::Task<PeerMenuFacts> peerMenuFacts(PeerCardContext c, PeerPtr peer, int tab);
// The menu of the card of that tab, built anew each time it opens.
QCoro::Task<std::vector<MenuEntry>> buildPeerCardMenu(PeerCardContext c, PeerPtr peer, int tab);

// The dialogs behind the entries; each returns its tag (empty when it
// could not be shown).
QString confirmDeleteDialog(common::OverlayDialogManager& dm, const common::CoreTranslate& tr, const QString& title,
                            std::function<QCoro::Task<>()> onOk);
QString existInDialog(const PeerCardContext& c, const QString& books);
QString editAbPeerNoteDialog(const PeerCardContext& c, const QString& id);
// The shared password of a peer of a shared book: typed hidden (the eye
// shows it), never logged; "Remove" clears a stored one.
QString setSharedAbPasswordDialog(const PeerCardContext& c, const QString& bookName, PeerPtr peer);

}  // namespace ui

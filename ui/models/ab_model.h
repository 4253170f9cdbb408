// AbModel: the signed-in user's address books. Until the address book is
// built this holds only what the peer lists use of it: the current book's
// peers with their observable list, the peer-update listeners of the ID
// autocomplete and the default shared password (none without books).
#pragma once

#include <QString>

#include <functional>
#include <map>
#include <memory>
#include <optional>

#include "models/peer_model.h"

namespace ui {

enum class ForcePullAb { current, listAndCurrent };
inline QString forcePullAbText(ForcePullAb f) {
  return f == ForcePullAb::current ? QStringLiteral("ForcePullAb.current") : QStringLiteral("ForcePullAb.listAndCurrent");
}

class AbModel {
 public:
  explicit AbModel(PlatformFFI* platform = nullptr, Peers::Log log = {})
      : peersModel(std::make_unique<Peers>(platform, "load_address_book_peers", "address book peer",
                                           [this] { return currentPeers; }, std::move(log))) {}

  int hashChanges = 0;
  void changePersonalHashPassword(const QString&, const QString&) { ++hashChanges; }

  // The current book's peers; peersModel shows this very list.
  SharedPeerList currentPeers = std::make_shared<PeerList>();
  std::unique_ptr<Peers> peersModel;

  // Copies of the peers of every loaded book.
  PeerList allPeers() const {
    PeerList out;
    for (const auto& p : *currentPeers) out.push_back(std::make_shared<Peer>(Peer::copy(*p)));
    return out;
  }
  void addPeerUpdateListener(std::function<void()> fn) { _peerUpdateListeners["AllPeersLoader"] = std::move(fn); }
  void removePeerUpdateListener() { _peerUpdateListeners.erase("AllPeersLoader"); }
  // Run after the books' peers changed.
  void notifyPeerUpdate() {
    auto listeners = _peerUpdateListeners;
    for (auto& [name, fn] : listeners) fn();
  }
  // The current shared book's default password; nothing without books.
  std::optional<QString> getdefaultSharedPassword() const { return std::nullopt; }

 private:
  std::map<QString, std::function<void()>> _peerUpdateListeners;
};

}  // namespace ui

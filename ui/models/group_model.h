// GroupModel: the devices the signed-in user may reach besides the address
// book. Until the group tab is built this holds only what the peer lists
// use of it: the peers with their observable list and the peer-update
// listeners of the ID autocomplete.
#pragma once

#include <QString>

#include <functional>
#include <map>
#include <memory>

#include "models/peer_model.h"

namespace ui {

class GroupModel {
 public:
  explicit GroupModel(PlatformFFI* platform = nullptr, Peers::Log log = {})
      : peersModel(std::make_unique<Peers>(platform, "load_group_peers", "group peer", [this] { return peers; },
                                           std::move(log))) {}

  SharedPeerList peers = std::make_shared<PeerList>();
  std::unique_ptr<Peers> peersModel;

  void addPeerUpdateListener(std::function<void()> fn) { _peerUpdateListeners["AllPeersLoader"] = std::move(fn); }
  void removePeerUpdateListener() { _peerUpdateListeners.erase("AllPeersLoader"); }
  void notifyPeerUpdate() {
    auto listeners = _peerUpdateListeners;
    for (auto& [name, fn] : listeners) fn();
  }

 private:
  std::map<QString, std::function<void()>> _peerUpdateListeners;
};

}  // namespace ui

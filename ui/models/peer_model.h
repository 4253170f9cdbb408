// Peer, the UI's record of one known remote computer with its full JSON
// form and the reduced address-book form, and Peers, the observable list of
// one source (recent, favourites, discovered, address book, groups) fed by
// the core's load events and its online answers.
//
// Lists hold shared Peer objects: the views, the tab model and the owners of
// a list see the very same records, so an online update reaches all of them.
// Everything runs on the window's UI thread.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QObject>
#include <QString>
#include <QStringList>
#include <nlohmann/json.hpp>

namespace ui {

class PlatformFFI;

struct Peer {
  QString id;
  QString hash;
  QString password;
  QString username;
  QString hostname;
  QString platform;
  QString alias;
  QStringList tags;
  bool forceAlwaysRelay = false;
  QString rdpPort;
  QString rdpUsername;
  bool online = false;  // runtime only, never written
  QString loginName;
  QString deviceGroupName;
  QString note;
  std::optional<bool> sameServer;

  // Throws std::invalid_argument when a key holds a value of the wrong type
  // (only "note" and "forceAlwaysRelay" accept anything).
  static Peer fromJson(const nlohmann::ordered_json& j);
  // The 15 keys in their order; "forceAlwaysRelay" as the text "true" or
  // "false", an absent "same_server" as null.
  nlohmann::ordered_json toJson() const;
  // The address-book form: 6 keys, "hash" as a 7th when asked for.
  nlohmann::ordered_json toCustomJson(bool includingHash) const;
  // Every field, online included; the tags are a list of their own.
  static Peer copy(const Peer& other) { return other; }
  // The alias when set, else the ID: the key of "Remote ID" sorting.
  const QString& getId() const { return alias.isEmpty() ? id : alias; }
};

using PeerPtr = std::shared_ptr<Peer>;
using PeerList = std::vector<PeerPtr>;
// A list shared with its owner (the address book's current list, ...).
using SharedPeerList = std::shared_ptr<PeerList>;

// Why a list last notified: its peers were replaced, or only online flags changed.
enum class UpdateEvent { load, online };
QString updateEventText(UpdateEvent e);  // "UpdateEvent.load"

class Peers : public QObject {
  Q_OBJECT
 public:
  using GetInitPeers = std::function<SharedPeerList()>;
  using Log = std::function<void(const QString&)>;

  // Registers its two handlers under `name`. Lists of the same name made
  // later (every session's FFI makes the three core lists) find the name
  // taken and stay unregistered; only registrations that took effect are
  // undone when the list goes.
  Peers(PlatformFFI* platform, QString loadEvent, QString name, GetInitPeers getInitPeers = {}, Log log = {});
  ~Peers() override;

  const QString name;
  const QString loadEvent;
  const GetInitPeers getInitPeers;
  SharedPeerList peers;
  QStringList ids;
  UpdateEvent event = UpdateEvent::load;

  // The event handlers (public for the models that feed a list themselves).
  void updatePeers(const nlohmann::ordered_json& evt);
  void updateOnlineState(const nlohmann::ordered_json& evt);
  // Empty text: no peers; anything not a JSON list of peer objects: no
  // peers and the line "peers(): " with the error.
  static PeerList decodePeers(const std::string& text, const Log& log = {});
  std::map<QString, bool> getOnlineStates() const;
  bool registered() const { return _registeredLoad || _registeredOnline; }

  void notifyListeners() { emit changed(); }

 Q_SIGNALS:
  void changed();

 private:
  PlatformFFI* _platform;
  Log _log;
  bool _registeredOnline = false;
  bool _registeredLoad = false;
  std::shared_ptr<const bool> _alive = std::make_shared<const bool>(true);
};

}  // namespace ui

// GroupModel: what the signed-in user may reach besides the address book -
// the device groups, the users and the devices of the API server. It pulls
// them from three paged lists (read strictly, as the address book's pages
// are), keeps them in observable lists for the group tab and the ID
// autocomplete, and keeps a copy between runs in a cache that the core
// stores, keyed by a SHA-256 digest of the access token (never the token).
// Every reset bumps an epoch; a pull or cache load that outlives it drops
// its results. Everything runs on the window's UI thread.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include <QString>
#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>

#include "base/state_model.h"
#include "models/ab_model.h"
#include "models/peer_model.h"
#include "models/user_model.h"

namespace ui {

inline constexpr char kGroupPeersEvent[] = "load_group_peers";
// The translation key of the tip shown when the API server is too old to list users.
inline constexpr char kGroupUpgradeTipKey[] = "upgrade_api_server_for_users_tip";

struct DeviceGroupPayload {
  QString name;
};

// One device record of the device list. Throws std::invalid_argument on a
// value of the wrong type.
struct PeerPayload {
  QString id;
  nlohmann::ordered_json info = nlohmann::ordered_json::object();
  QString userName, deviceGroupName, note;
  static PeerPayload fromJson(const nlohmann::ordered_json& j);
  Peer toPeer() const;
  // "Windows", "Linux", "Mac OS", "Android" or empty, from the "os" text.
  static QString platformOf(const nlohmann::ordered_json& os);
};

// The cache form of a device: "id", "username", "hostname", "platform",
// "login_name", "device_group_name".
nlohmann::ordered_json peerGroupCacheJson(const Peer& p);

// What the model needs of its window.
struct GroupCalls {
  UserModel* user = nullptr;
  std::function<bool()> isDisableGroupPanel;
  std::function<QString(const QString& key)> getLocalOption;
  std::function<QCoro::Task<QString>()> getApiServer;
  // An HTTP GET; throws when the request itself fails.
  std::function<QCoro::Task<ApiResponse>(QString url, std::map<QString, QString> headers)> get;
  std::function<void(QString json)> saveGroup;  // handed over, not awaited
  std::function<QCoro::Task<QString>()> loadGroup;
  std::function<QCoro::Task<>()> clearGroup;
  std::function<void(const QString& line)> log;
  std::function<QString(const QString& key)> translate;
};

class GroupModel {
 public:
  explicit GroupModel(PlatformFFI* platform = nullptr, Peers::Log log = {});

  Observable<bool> isLoading{false};
  Observable<QString> loadError;
  std::vector<DeviceGroupPayload> deviceGroups;  // by name
  std::vector<UserPayload> users;                // the signed-in user first
  // The devices; replaced (never changed in place) by a pull or the cache.
  SharedPeerList peers = std::make_shared<PeerList>();
  // Goes up whenever one of the three lists changes.
  Observable<uint64_t> listsVersion{0};
  Observable<bool> isSelectedDeviceGroup{false};
  Observable<QString> selectedAccessibleItemName;
  Observable<QString> searchAccessibleItemNameText;
  bool pulledOnce = false;
  bool cacheLoadTried = false;
  int lastStatusCode = 200;
  std::unique_ptr<Peers> peersModel;

  void bind(GroupCalls calls) { _calls = std::move(calls); }
  bool bound() const { return _calls.get != nullptr; }

  QCoro::Task<> pull(bool force = true);
  QCoro::Task<> loadCache();
  QCoro::Task<> reset();

  void addPeerUpdateListener(std::function<void()> fn) { _peerUpdateListeners["AllPeersLoader"] = std::move(fn); }
  void removePeerUpdateListener() { _peerUpdateListeners.erase("AllPeersLoader"); }
  void notifyPeerUpdate();
  // Pulls and cache loads still running (tests wait for none).
  int pendingWork() const { return _pending; }

 private:
  QCoro::Task<> pullLists(uint64_t epoch);
  // The paged loop shared by the three lists; the error text on failure.
  QCoro::Task<std::optional<QString>> collect(QString path, bool accessible, PageTake take);
  void saveCache();
  void listsChanged() { listsVersion.set(listsVersion.get() + 1); }
  void log(const QString& line) const {
    if (_calls.log) _calls.log(line);
  }
  QString tr(const QString& key) const { return _calls.translate ? _calls.translate(key) : key; }

  PlatformFFI* _platform;
  GroupCalls _calls;
  std::map<QString, std::function<void()>> _peerUpdateListeners;
  uint64_t _epoch = 0;
  int _pending = 0;
};

}  // namespace ui

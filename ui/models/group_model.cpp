#include "models/group_model.h"

#include <algorithm>

#include <QHash>
#include <QUrl>

#include "base/native_model.h"

namespace ui {

namespace {

using Json = nlohmann::ordered_json;

std::string s8(const QString& s) { return s.toStdString(); }
QString q(const std::string& s) { return QString::fromStdString(s); }
QString what(const std::exception& e) { return QString::fromUtf8(e.what()); }

// A text, or missing/null (empty); anything else is a type error.
QString optText(const Json& j, const char* key) {
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return {};
  if (!it->is_string()) throw std::invalid_argument(std::string("\"") + key + "\" is not a text");
  return q(it->get<std::string>());
}

// A text the cache may hold under key; anything else reads as empty.
QString cachedText(const Json& j, const char* key) {
  auto it = j.find(key);
  return it != j.end() && it->is_string() ? q(it->get<std::string>()) : QString();
}

// Replaces the entry of the same key in place, else appends.
template <typename T>
void upsert(std::vector<T>& list, QHash<QString, size_t>& at, const QString& key, T item) {
  if (auto it = at.find(key); it != at.end()) {
    list[*it] = std::move(item);
  } else {
    at.insert(key, list.size());
    list.push_back(std::move(item));
  }
}

QCoro::Task<> counted(int* pending, QCoro::Task<> task) {
  ++*pending;
  struct Done {
    int* p;
    ~Done() { --*p; }
  } done{pending};
  co_await std::move(task);
}

}  // namespace

// ---- Records -------------------------------------------------------------------

PeerPayload PeerPayload::fromJson(const Json& j) {
  if (!j.is_object()) throw std::invalid_argument("a device is not an object");
  PeerPayload p;
  p.id = optText(j, "id");
  if (auto it = j.find("info"); it != j.end() && it->is_object()) p.info = *it;
  if (auto it = j.find("status"); it != j.end() && !it->is_null() && !it->is_number_integer())
    throw std::invalid_argument("\"status\" is not an integer");
  (void)optText(j, "user");
  p.userName = optText(j, "user_name");
  p.deviceGroupName = optText(j, "device_group_name");
  p.note = optText(j, "note");
  return p;
}

QString PeerPayload::platformOf(const Json& os) {
  if (os.is_null()) return {};
  const QString text = os.is_string() ? q(os.get<std::string>()) : q(os.dump());
  const QString first = text.section(" / ", 0, 0).toLower();
  if (first == "windows") return "Windows";
  if (first == "linux") return "Linux";
  if (first == "macos") return "Mac OS";
  if (first == "android") return "Android";
  return text.toLower().contains("linux") ? QString("Linux") : QString();
}

Peer PeerPayload::toPeer() const {
  const auto infoText = [this](const char* key) {
    auto it = info.find(key);
    return it != info.end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  const auto os = info.find("os");
  const Json j{{"id", s8(id)},
               {"loginName", s8(userName)},
               {"username", infoText("username")},
               {"platform", s8(platformOf(os == info.end() ? Json() : *os))},
               {"hostname", infoText("device_name")},
               {"device_group_name", s8(deviceGroupName)},
               {"note", s8(note)}};
  return Peer::fromJson(j);
}

Json peerGroupCacheJson(const Peer& p) {
  return Json{{"id", s8(p.id)},
              {"username", s8(p.username)},
              {"hostname", s8(p.hostname)},
              {"platform", s8(p.platform)},
              {"login_name", s8(p.loginName)},
              {"device_group_name", s8(p.deviceGroupName)}};
}

// ---- GroupModel ----------------------------------------------------------------

GroupModel::GroupModel(PlatformFFI* platform, Peers::Log log)
    : peersModel(std::make_unique<Peers>(platform, kGroupPeersEvent, "group peer", [this] { return peers; },
                                         std::move(log))),
      _platform(platform) {}

void GroupModel::notifyPeerUpdate() {
  auto listeners = _peerUpdateListeners;
  for (auto& [name, fn] : listeners) fn();
}

QCoro::Task<> GroupModel::pull(bool force) {
  if (!bound() || !_calls.user) co_return;
  if (_calls.isDisableGroupPanel && _calls.isDisableGroupPanel()) co_return;
  if (_calls.user->userName.get().isEmpty() || isLoading.get() || !_calls.user->networkError.get().isEmpty()) co_return;
  if (!force && pulledOnce) co_return;
  isLoading.set(true);
  loadError.set(QString());
  const uint64_t epoch = _epoch;
  co_await counted(&_pending, pullLists(epoch));
  // A reset while the pull ran leaves the model as the reset made it.
  if (epoch != _epoch) co_return;
  try {
    if (loadError.get().toLower().contains("disabled")) {
      deviceGroups.clear();
      users.clear();
      peers = std::make_shared<PeerList>();
      listsChanged();
    }
  } catch (const std::exception& e) {
    log("pull accessibles error: " + what(e));
  }
  isLoading.set(false);
  pulledOnce = true;
  if (_platform != nullptr) _platform->tryHandle(GlobalEvent{{"name", kGroupPeersEvent}});
  if (lastStatusCode == 401) {
    if (_calls.user) co_await _calls.user->reset(true);
  } else {
    saveCache();
  }
}

QCoro::Task<std::optional<QString>> GroupModel::collect(QString path, bool accessible, PageTake take) {
  const QUrl base(co_await _calls.getApiServer() + path);
  PageFetch fetch = [this, base, accessible](int page) -> QCoro::Task<std::optional<ApiResponse>> {
    QUrl url = base;
    // In this order; "accessible" is sent with an empty value.
    QString query = QString("current=%1&pageSize=%2").arg(page).arg(kAbPageSize);
    if (accessible) query += "&accessible=&status=1";
    url.setQuery(query);
    std::map<QString, QString> headers{{"Authorization", "Bearer " + _calls.getLocalOption("access_token")}};
    ApiResponse r = co_await _calls.get(url.toString(), std::move(headers));
    lastStatusCode = r.statusCode;
    co_return r;
  };
  try {
    co_await collectPages(std::move(fetch), std::move(take));
  } catch (const AbRequestError& e) {
    co_return e.text();
  } catch (const std::exception& e) {
    co_return what(e);
  }
  co_return std::nullopt;
}

QCoro::Task<> GroupModel::pullLists(uint64_t epoch) {
  try {
    std::vector<DeviceGroupPayload> groups;
    QHash<QString, size_t> groupAt;
    PageTake takeGroups = [&groups, &groupAt](const Json& items) {
      for (const auto& item : items) {
        if (!item.is_object()) throw std::invalid_argument("a device group is not an object");
        DeviceGroupPayload g{optText(item, "name")};
        const QString key = g.name;
        upsert(groups, groupAt, key, std::move(g));
      }
    };
    if (auto error = co_await collect("/api/device-group/accessible", false, std::move(takeGroups)))
      log("get accessible device groups: " + *error);
    if (epoch != _epoch) co_return;
    std::sort(groups.begin(), groups.end(), [](const auto& a, const auto& b) { return a.name < b.name; });

    std::vector<UserPayload> pulledUsers;
    QHash<QString, size_t> userAt;
    PageTake takeUsers = [&pulledUsers, &userAt](const Json& items) {
      for (const auto& item : items) {
        UserPayload u = UserPayload::fromJson(nlohmann::json(item));
        const QString key = u.name;
        upsert(pulledUsers, userAt, key, std::move(u));
      }
    };
    if (auto error = co_await collect("/api/users", true, std::move(takeUsers))) {
      if (*error == "Admin required!" || error->contains("ambiguous column name: status")) *error = tr(kGroupUpgradeTipKey);
      log("get accessible users: " + *error);
      if (epoch == _epoch) loadError.set(tr("pull_group_failed_tip") + ": " + tr(*error));
      co_return;
    }
    if (epoch != _epoch) co_return;

    PeerList devices;
    QHash<QString, size_t> deviceAt;
    PageTake takeDevices = [&devices, &deviceAt](const Json& items) {
      for (const auto& item : items) {
        auto peer = std::make_shared<Peer>(PeerPayload::fromJson(item).toPeer());
        const QString key = peer->id;
        upsert(devices, deviceAt, key, std::move(peer));
      }
    };
    if (auto error = co_await collect("/api/peers", true, std::move(takeDevices))) {
      log("get accessible peers: " + *error);
      if (epoch == _epoch) loadError.set(tr("pull_group_failed_tip") + ": " + tr(*error));
      co_return;
    }
    if (epoch != _epoch) co_return;

    deviceGroups = std::move(groups);
    const QString me = _calls.user->userName.get();
    if (auto it = std::find_if(pulledUsers.begin(), pulledUsers.end(), [&](const auto& u) { return u.name == me; });
        it != pulledUsers.end())
      std::rotate(pulledUsers.begin(), it, it + 1);
    users = std::move(pulledUsers);
    const QString selected = selectedAccessibleItemName.get();
    const bool known =
        std::any_of(users.begin(), users.end(), [&](const auto& u) { return u.name == selected; }) ||
        std::any_of(deviceGroups.begin(), deviceGroups.end(), [&](const auto& g) { return g.name == selected; });
    if (!known) selectedAccessibleItemName.set(QString());
    QSet<QString> online;
    for (const auto& p : *peers)
      if (p->online) online.insert(p->id);
    for (auto& p : devices) p->online = online.contains(p->id);
    peers = std::make_shared<PeerList>(std::move(devices));
    listsChanged();
    loadError.set(QString());
    notifyPeerUpdate();
  } catch (const std::exception& e) {
    log("pull accessibles error: " + what(e));
  }
}

void GroupModel::saveCache() {
  try {
    if (!_calls.saveGroup) return;
    Json groups = Json::array();
    for (const auto& g : deviceGroups) groups.push_back(Json{{"name", s8(g.name)}});
    Json us = Json::array();
    for (const auto& u : users) us.push_back(u.toGroupCacheJson());
    Json ps = Json::array();
    for (const auto& p : *peers) ps.push_back(peerGroupCacheJson(*p));
    const Json cache{{"access_token", s8(tokenDigest(_calls.getLocalOption("access_token")))},
                     {"device_groups", std::move(groups)},
                     {"users", std::move(us)},
                     {"peers", std::move(ps)}};
    _calls.saveGroup(q(cache.dump()));
  } catch (const std::exception& e) {
    log("group save:" + what(e));
  }
}

QCoro::Task<> GroupModel::loadCache() {
  if (!bound() || cacheLoadTried) co_return;
  if (isLoading.get() || pulledOnce) co_return;
  cacheLoadTried = true;
  ++_pending;
  struct Done {
    int* p;
    ~Done() { --*p; }
  } done{&_pending};
  try {
    const QString token = _calls.getLocalOption("access_token");
    if (token.isEmpty()) co_return;
    const uint64_t epoch = _epoch;
    const QString text = co_await _calls.loadGroup();
    // A pull that started meanwhile wins: a late cache never replaces pulled lists.
    if (isLoading.get() || pulledOnce || epoch != _epoch || text.isEmpty()) co_return;
    const Json cache = Json::parse(s8(text));
    if (!cache.is_object() || cachedText(cache, "access_token") != tokenDigest(token)) co_return;
    deviceGroups.clear();
    users.clear();
    auto list = std::make_shared<PeerList>();
    if (auto g = cache.find("device_groups"); g != cache.end() && g->is_array())
      for (const auto& item : *g)
        if (item.is_object()) deviceGroups.push_back({cachedText(item, "name")});
    if (auto u = cache.find("users"); u != cache.end() && u->is_array())
      for (const auto& item : *u) users.push_back(UserPayload::fromJson(nlohmann::json(item)));
    peers = list;
    if (auto p = cache.find("peers"); p != cache.end() && p->is_array()) {
      for (const auto& item : *p) {
        auto peer = std::make_shared<Peer>(Peer::fromJson(item));
        peer->loginName = cachedText(item, "login_name");
        list->push_back(std::move(peer));
      }
      listsChanged();
      notifyPeerUpdate();
    }
    listsChanged();
  } catch (const std::exception& e) {
    listsChanged();
    log("load group cache: " + what(e));
  }
}

QCoro::Task<> GroupModel::reset() {
  ++_epoch;
  pulledOnce = false;
  isLoading.set(false);
  loadError.set(QString());
  deviceGroups.clear();
  users.clear();
  peers = std::make_shared<PeerList>();
  listsChanged();
  selectedAccessibleItemName.set(QString());
  if (_calls.clearGroup) co_await _calls.clearGroup();
}

}  // namespace ui

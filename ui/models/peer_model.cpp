#include "models/peer_model.h"

#include <stdexcept>

#include "base/native_model.h"

namespace ui {

namespace {

using Json = nlohmann::ordered_json;

const Json* present(const Json& j, const char* key) {
  auto it = j.find(key);
  return it == j.end() || it->is_null() ? nullptr : &*it;
}

QString text(const Json& j, const char* key) {
  const Json* v = present(j, key);
  if (v == nullptr) return {};
  if (!v->is_string()) throw std::invalid_argument(std::string("\"") + key + "\" is not a text");
  return QString::fromStdString(v->get<std::string>());
}

std::string str(const QString& s) { return s.toStdString(); }

// An event value as text: texts as they are, anything else in JSON form.
std::optional<std::string> eventText(const Json& evt, const char* key) {
  auto it = evt.find(key);
  if (it == evt.end() || it->is_null()) return std::nullopt;
  return it->is_string() ? it->get<std::string>() : it->dump();
}

}  // namespace

Peer Peer::fromJson(const Json& j) {
  if (!j.is_object()) throw std::invalid_argument("a peer is not an object");
  Peer p;
  p.id = text(j, "id");
  p.hash = text(j, "hash");
  p.password = text(j, "password");
  p.username = text(j, "username");
  p.hostname = text(j, "hostname");
  p.platform = text(j, "platform");
  p.alias = text(j, "alias");
  if (const Json* tags = present(j, "tags")) {
    if (!tags->is_array()) throw std::invalid_argument("\"tags\" is not a list");
    for (const auto& t : *tags) {
      if (!t.is_string()) throw std::invalid_argument("a tag is not a text");
      p.tags << QString::fromStdString(t.get<std::string>());
    }
  }
  // Stored as the text "true"; a JSON boolean reads as false.
  if (const Json* relay = present(j, "forceAlwaysRelay")) p.forceAlwaysRelay = relay->is_string() && *relay == "true";
  p.rdpPort = text(j, "rdpPort");
  p.rdpUsername = text(j, "rdpUsername");
  p.loginName = text(j, "loginName");
  p.deviceGroupName = text(j, "device_group_name");
  if (const Json* note = present(j, "note"); note && note->is_string())
    p.note = QString::fromStdString(note->get<std::string>());
  if (const Json* same = present(j, "same_server")) {
    if (!same->is_boolean()) throw std::invalid_argument("\"same_server\" is not a bool");
    p.sameServer = same->get<bool>();
  }
  return p;
}

Json Peer::toJson() const {
  Json tagList = Json::array();
  for (const auto& t : tags) tagList.push_back(str(t));
  Json j = {{"id", str(id)},
            {"hash", str(hash)},
            {"password", str(password)},
            {"username", str(username)},
            {"hostname", str(hostname)},
            {"platform", str(platform)},
            {"alias", str(alias)},
            {"tags", tagList},
            {"forceAlwaysRelay", forceAlwaysRelay ? "true" : "false"},
            {"rdpPort", str(rdpPort)},
            {"rdpUsername", str(rdpUsername)},
            {"loginName", str(loginName)},
            {"device_group_name", str(deviceGroupName)},
            {"note", str(note)},
            {"same_server", nullptr}};
  if (sameServer) j["same_server"] = *sameServer;
  return j;
}

Json Peer::toCustomJson(bool includingHash) const {
  Json tagList = Json::array();
  for (const auto& t : tags) tagList.push_back(str(t));
  Json j = {{"id", str(id)},     {"username", str(username)}, {"hostname", str(hostname)},
            {"platform", str(platform)}, {"alias", str(alias)},       {"tags", tagList}};
  if (includingHash) j["hash"] = str(hash);
  return j;
}

QString updateEventText(UpdateEvent e) {
  return e == UpdateEvent::load ? QStringLiteral("UpdateEvent.load") : QStringLiteral("UpdateEvent.online");
}

Peers::Peers(PlatformFFI* platform, QString loadEvent_, QString name_, GetInitPeers getInitPeers_, Log log)
    : name(std::move(name_)),
      loadEvent(std::move(loadEvent_)),
      getInitPeers(std::move(getInitPeers_)),
      _platform(platform),
      _log(std::move(log)) {
  SharedPeerList initial = getInitPeers ? getInitPeers() : nullptr;
  peers = initial ? initial : std::make_shared<PeerList>();
  if (_platform == nullptr) return;
  std::weak_ptr<const bool> alive = _alive;
  _registeredOnline = _platform->registerEventHandler(
      "callback_query_onlines", str(name), [this, alive](GlobalEvent evt) -> QCoro::Task<> {
        if (alive.lock()) updateOnlineState(evt);
        co_return;
      });
  _registeredLoad =
      _platform->registerEventHandler(str(loadEvent), str(name), [this, alive](GlobalEvent evt) -> QCoro::Task<> {
        if (alive.lock()) updatePeers(evt);
        co_return;
      });
}

Peers::~Peers() {
  if (_platform == nullptr) return;
  if (_registeredOnline) _platform->unregisterEventHandler("callback_query_onlines", str(name));
  if (_registeredLoad) _platform->unregisterEventHandler(str(loadEvent), str(name));
}

std::map<QString, bool> Peers::getOnlineStates() const {
  std::map<QString, bool> states;
  for (const auto& p : *peers) states[p->id] = p->online;
  return states;
}

PeerList Peers::decodePeers(const std::string& text, const Log& log) {
  PeerList out;
  if (text.empty()) return out;
  try {
    const Json list = Json::parse(text);
    if (!list.is_array()) throw std::invalid_argument("not a list");
    out.reserve(list.size());
    for (const auto& item : list) {
      if (!item.is_object()) throw std::invalid_argument("a peer is not an object");
      out.push_back(std::make_shared<Peer>(Peer::fromJson(item)));
    }
  } catch (const std::exception& e) {
    out.clear();
    if (log) log(QStringLiteral("peers(): ") + QString::fromUtf8(e.what()));
  }
  return out;
}

void Peers::updatePeers(const Json& evt) {
  const auto states = getOnlineStates();
  SharedPeerList next;
  if (!getInitPeers) {
    const auto text = eventText(evt, "peers");
    if (!text) return;  // the core always sends "peers"; keep the list
    next = std::make_shared<PeerList>(decodePeers(*text, _log));
  } else {
    next = getInitPeers();
    if (!next) next = std::make_shared<PeerList>();
  }
  ids.clear();
  if (const auto listed = eventText(evt, "ids")) ids = QString::fromStdString(*listed).split(',');
  for (auto& p : *next) {
    auto it = states.find(p->id);
    p->online = it != states.end() && it->second;
  }
  peers = std::move(next);
  event = UpdateEvent::load;
  notifyListeners();
}

void Peers::updateOnlineState(const Json& evt) {
  const auto onlines = eventText(evt, "onlines");
  const auto offlines = eventText(evt, "offlines");
  if (!onlines || !offlines) return;
  int changes = 0;
  const auto apply = [&](const std::string& joined, bool online) {
    for (const auto& piece : QString::fromStdString(joined).split(','))
      for (auto& p : *peers)
        if (p->id == piece && p->online != online) {
          p->online = online;
          ++changes;
        }
  };
  apply(*onlines, true);
  apply(*offlines, false);
  if (changes == 0) return;
  event = UpdateEvent::online;
  notifyListeners();
}

}  // namespace ui

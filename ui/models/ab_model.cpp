#include "models/ab_model.h"

#include <algorithm>

#include <QCryptographicHash>
#include <QHash>
#include <QUrl>

#include "base/helpers.h"
#include "base/native_model.h"
#include "models/counted_task.h"

namespace ui {

namespace {

using Json = nlohmann::ordered_json;
using OrderedJson = nlohmann::ordered_json;

std::string s8(const QString& s) { return s.toStdString(); }
QString q(const std::string& s) { return QString::fromStdString(s); }
QString what(const std::exception& e) { return QString::fromUtf8(e.what()); }

// A text, or missing/null; anything else is a type error.
QString optText(const Json& j, const char* key) {
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return {};
  if (!it->is_string()) throw std::invalid_argument(std::string("\"") + key + "\" is not a text");
  return q(it->get<std::string>());
}

QString httpStatusText(int status) { return "HTTP " + QString::number(status); }

Json decodeResp(const QByteArray& body, int statusCode, bool wantList) {
  // Malformed UTF-8 is replaced, as the HTTP layer decodes bodies.
  const QString text = QString::fromUtf8(body);
  QString failure;
  try {
    Json j = Json::parse(s8(text));
    if (wantList ? j.is_array() : j.is_object()) return j;
    failure = QString("the reply is not a JSON ") + (wantList ? "list" : "object");
  } catch (const Json::parse_error& e) {
    failure = QString("the reply is not JSON (at byte %1)").arg(e.byte);
  }
  const QString shown = !text.isEmpty() && text.size() < 128 ? text : failure;
  throw AbRequestError(statusCode == 200 ? shown : httpStatusText(statusCode) + ", " + shown, statusCode);
}

// The reply of a list request: an "error" fails with its value, another
// status than 200 with "HTTP <status>".
Json checkedReply(const ApiResponse& r) {
  Json j = jsonDecodeRespMap(r.body, r.statusCode);
  if (auto e = j.find("error"); e != j.end()) throw AbRequestError(abErrorText(*e), r.statusCode);
  if (r.statusCode != 200) throw AbRequestError(httpStatusText(r.statusCode), r.statusCode);
  return j;
}

// "total" (an integer) and the page's items; nullopt when there is no
// "total". A "data" that is present must be a list (null counts as empty).
struct Page {
  int64_t total = 0;
  const Json* data = nullptr;
};
std::optional<Page> readPage(const Json& j) {
  auto total = j.find("total");
  if (total == j.end()) return std::nullopt;
  if (!total->is_number_integer()) throw std::invalid_argument("\"total\" is not an integer");
  Page page;
  page.total = total->is_number_unsigned() ? static_cast<int64_t>(std::min<uint64_t>(total->get<uint64_t>(), INT64_MAX))
                                           : total->get<int64_t>();
  if (auto data = j.find("data"); data != j.end() && !data->is_null()) {
    if (!data->is_array()) throw std::invalid_argument("\"data\" is not a list");
    page.data = &*data;
  }
  return page;
}

// Replaces an entry of the same key in place, else appends.
template <typename T, typename Key>
void upsert(std::vector<T>& list, T item, Key key) {
  auto it = std::find_if(list.begin(), list.end(), [&](const T& x) { return key(x) == key(item); });
  if (it != list.end()) *it = std::move(item);
  else list.push_back(std::move(item));
}

OrderedJson toJsonList(const QStringList& items) {
  OrderedJson list = OrderedJson::array();
  for (const auto& s : items) list.push_back(s8(s));
  return list;
}

OrderedJson colorsJson(const std::map<QString, uint32_t>& colors, const QStringList& order) {
  OrderedJson j = OrderedJson::object();
  for (const auto& t : order)
    if (auto it = colors.find(t); it != colors.end()) j[s8(t)] = it->second;
  for (const auto& [t, c] : colors)
    if (!j.contains(s8(t))) j[s8(t)] = c;
  return j;
}

}  // namespace

QCoro::Task<> collectPages(PageFetch fetch, PageTake take) {
  int64_t knownTotal = 0;
  for (int page = 1;; ++page) {
    const std::optional<ApiResponse> r = co_await fetch(page);
    if (!r) co_return;
    const Json j = checkedReply(*r);
    try {
      const std::optional<Page> read = readPage(j);
      if (!read) co_return;  // no "total": the paging ends with this page
      if (knownTotal == 0) knownTotal = read->total;
      // An empty page ends the paging whatever "total" claims.
      if (read->data == nullptr || read->data->empty()) co_return;
      take(*read->data);
    } catch (const std::exception& e) {
      throw AbRequestError("page " + QString::number(page) + ": " + what(e), r->statusCode);
    }
    if (static_cast<int64_t>(page) * kAbPageSize >= knownTotal) co_return;
  }
}

// ---- Records and readers ---------------------------------------------------

QString shareRuleDesc(int64_t rule) {
  switch (rule) {
    case 1: return "Read-only";
    case 2: return "Read/Write";
    case 3: return "Full Control";
    default: return {};
  }
}

AbProfile AbProfile::fromJson(const Json& j) {
  if (!j.is_object()) throw std::invalid_argument("a profile is not an object");
  AbProfile p;
  p.guid = optText(j, "guid");
  p.name = optText(j, "name");
  p.owner = optText(j, "owner");
  (void)optText(j, "note");
  if (auto info = j.find("info"); info != j.end() && !info->is_null()) p.info = *info;
  if (auto rule = j.find("rule"); rule != j.end() && !rule->is_null()) {
    if (!rule->is_number_integer()) throw std::invalid_argument("\"rule\" is not an integer");
    p.rule = rule->is_number_unsigned() ? static_cast<int64_t>(std::min<uint64_t>(rule->get<uint64_t>(), INT64_MAX))
                                        : rule->get<int64_t>();
  }
  return p;
}

AbTag AbTag::fromJson(const Json& j) {
  if (!j.is_object()) throw std::invalid_argument("a tag is not an object");
  AbTag t;
  t.name = optText(j, "name");
  auto color = j.find("color");
  if (color == j.end() || !color->is_number_integer()) throw std::invalid_argument("\"color\" is not an integer");
  // ARGB up to 0xFFFFFFFF: read as 64 bits, never through a signed 32-bit value.
  const bool inRange = color->is_number_unsigned() ? color->get<uint64_t>() <= 0xFFFFFFFFull
                                                   : color->get<int64_t>() >= 0 && color->get<int64_t>() <= 0xFFFFFFFFll;
  if (!inRange) throw std::invalid_argument("\"color\" is not a 32-bit colour");
  t.color = static_cast<uint32_t>(color->is_number_unsigned() ? color->get<uint64_t>()
                                                              : static_cast<uint64_t>(color->get<int64_t>()));
  return t;
}

std::vector<QRgb> tagColorValues(const std::map<QString, uint32_t>& colors) {
  std::vector<QRgb> out;
  out.reserve(colors.size());
  for (const auto& [t, c] : colors) out.push_back(c);
  return out;
}

uint32_t derivedTagColor(const QString& tag, const std::map<QString, uint32_t>& colors) {
  return common::str2color2(tag, tagColorValues(colors));
}

QString abErrorText(const Json& v) { return v.is_string() ? q(v.get<std::string>()) : q(v.dump()); }

Json jsonDecodeRespMap(const QByteArray& body, int statusCode) { return decodeResp(body, statusCode, false); }
Json jsonDecodeRespList(const QByteArray& body, int statusCode) { return decodeResp(body, statusCode, true); }

QString jsonDecodeActionResp(int statusCode, const QByteArray& body) {
  if (statusCode == 200 && body.isEmpty()) return {};
  QString error;
  try {
    const Json j = Json::parse(body.toStdString());
    if (j.is_object())
      if (auto e = j.find("error"); e != j.end() && !e->is_null()) error = abErrorText(*e);
  } catch (const std::exception&) {
  }
  if (!error.isEmpty()) return error;
  QString out = statusCode != 200 ? httpStatusText(statusCode) : QString();
  if (!body.isEmpty()) out += (out.isEmpty() ? "" : ", ") + QString::fromUtf8(body);
  return out.isEmpty() ? QStringLiteral("unknown error") : out;
}

bool hitTag(const QStringList& selected, const QStringList& peerTags, bool intersection) {
  if (selected.isEmpty()) return true;
  const bool untagged = selected.contains(kUntagged);
  if (untagged && peerTags.isEmpty()) return true;
  bool any = false, all = true;
  for (const auto& t : selected) {
    if (t == kUntagged) continue;
    const bool has = peerTags.contains(t);
    any = any || has;
    all = all && has;
    if (intersection ? !all : any) break;
  }
  const bool othersEmpty = selected.size() == (untagged ? selected.count(kUntagged) : 0);
  if (othersEmpty) return false;
  return intersection ? all : any;
}

PeerList filterByTags(const PeerList& peers, const QStringList& selected, bool intersection) {
  PeerList out;
  for (const auto& p : peers)
    if (hitTag(selected, p->tags, intersection)) out.push_back(p);
  return out;
}

QString tokenDigest(const QString& token) {
  return QString::fromLatin1(QCryptographicHash::hash(token.toUtf8(), QCryptographicHash::Sha256).toHex());
}

// ---- BaseAb ------------------------------------------------------------------

bool BaseAb::isPersonal() const {
  const QString n = name();
  return n == kPersonalAbName || n == kLegacyAbName;
}

PeerPtr BaseAb::find(const QString& id) const {
  for (const auto& p : *peers)
    if (p->id == id) return p;
  return nullptr;
}

void BaseAb::removeNonExistentTags(OrderedJson& peer) const {
  try {
    if (!peer.is_object()) return;
    auto it = peer.find("tags");
    if (it == peer.end()) return;
    if (!it->is_array()) {
      peer.erase(it);
      return;
    }
    // Kept in its place: the body's key order stays the caller's.
    OrderedJson kept = OrderedJson::array();
    for (const auto& t : *it)
      if (t.is_string() && tagContainBy(q(t.get<std::string>()))) kept.push_back(t);
    *it = std::move(kept);
  } catch (const std::exception& e) {
    _model->log("removeNonExistentTags: " + what(e));
  }
}

QCoro::Task<> BaseAb::pullAb(bool quiet) {
  if (_pulling) co_return;
  auto self = shared_from_this();
  _pulling = true;
  if (!quiet) {
    abLoading = true;
    pullError.clear();
  }
  initialized = false;
  _model->notify();
  _model->log("pull ab \"" + name() + "\"");
  const uint64_t epoch = _model->epoch();
  try {
    const bool ok = co_await pullAbImpl(quiet);
    if (_model->epoch() == epoch) initialized = ok;
  } catch (const std::exception& e) {
    _model->log("Error occurred while pulling address book: " + what(e));
  }
  abLoading = false;
  _pulling = false;
  _model->notify();
}

// ---- Ab ------------------------------------------------------------------------

QString Ab::guidPath() const { return QString::fromUtf8(QUrl::toPercentEncoding(guid())); }

bool Ab::canWrite() const { return personal || sharedProfile.rule == 2 || sharedProfile.rule == 3; }

QCoro::Task<> Ab::fetchPeers(PeerList& out) {
  QHash<QString, size_t> at;  // id -> place in out: a later page replaces in place
  for (size_t i = 0; i < out.size(); ++i) at.insert(out[i]->id, i);
  PageFetch fetch = [this](int page) -> QCoro::Task<std::optional<ApiResponse>> {
    const QString query = QString("current=%1&pageSize=%2&ab=%3").arg(page).arg(kAbPageSize).arg(guidPath());
    co_return co_await _model->request("post", "/api/ab/peers", std::nullopt, query);
  };
  PageTake take = [&out, &at](const Json& items) {
    for (const auto& item : items) {
      if (!item.is_object()) throw std::invalid_argument("a peer is not an object");
      auto peer = std::make_shared<Peer>(Peer::fromJson(item));
      if (auto it = at.find(peer->id); it != at.end()) {
        out[*it] = std::move(peer);
      } else {
        at.insert(peer->id, out.size());
        out.push_back(std::move(peer));
      }
    }
  };
  co_await collectPages(std::move(fetch), std::move(take));
}

QCoro::Task<> Ab::fetchTags(std::vector<AbTag>& out) {
  const ApiResponse r = co_await _model->request("post", "/api/ab/tags/" + guidPath(), std::nullopt);
  const Json list = jsonDecodeRespList(r.body, r.statusCode);
  if (r.statusCode != 200) throw AbRequestError(httpStatusText(r.statusCode), r.statusCode);
  try {
    for (const auto& item : list) upsert(out, AbTag::fromJson(item), [](const AbTag& t) { return t.name; });
  } catch (const std::invalid_argument& e) {
    throw AbRequestError("tags: " + what(e), r.statusCode);
  }
}

QCoro::Task<bool> Ab::pullAbImpl(bool quiet) {
  auto self = shared_from_this();
  const uint64_t epoch = _model->epoch();
  std::optional<AbRequestError> failure;
  const auto failed = [&](const QString& text, int status) {
    if (!quiet) pullError = _model->pullFailedText(text);
    if (!failure || status == 401) failure.emplace(text, status);
  };
  PeerList pulled;
  bool peersOk = false;
  try {
    co_await fetchPeers(pulled);
    peersOk = true;
  } catch (const AbRequestError& e) {
    failed(e.text(), e.statusCode());
  } catch (const std::exception& e) {
    failed(what(e), 0);
  }
  if (_model->epoch() != epoch) co_return false;
  peers = std::make_shared<PeerList>(std::move(pulled));
  std::vector<AbTag> tagList;
  bool tagsOk = false;
  try {
    co_await fetchTags(tagList);
    tagsOk = true;
  } catch (const AbRequestError& e) {
    failed(e.text(), e.statusCode());
  } catch (const std::exception& e) {
    failed(what(e), 0);
  }
  if (_model->epoch() != epoch) co_return false;
  tags.clear();
  tagColors.clear();
  for (const auto& t : tagList) {
    tags << t.name;
    tagColors[t.name] = t.color;
  }
  _model->notify();
  if (failure && !pullError.isEmpty() && failure->statusCode() == 401) _model->signOut();
  co_return peersOk && tagsOk;
}

QCoro::Task<std::optional<QString>> Ab::addPeers(std::vector<OrderedJson> maps) {
  auto self = shared_from_this();
  try {
    for (auto& map : maps) {
      if (!map.is_object()) continue;
      const QString id = map.contains("id") && map["id"].is_string() ? q(map["id"].get<std::string>()) : QString();
      if (find(id)) continue;
      // The personal book keeps password hashes, shared books plain shared passwords.
      map.erase(personal ? "password" : "hash");
      const ApiResponse r = co_await _model->request("post", "/api/ab/peer/add/" + guidPath(), map);
      const QString error = jsonDecodeActionResp(r.statusCode, r.body);
      if (!error.isEmpty()) co_return error;
    }
  } catch (const std::exception& e) {
    co_return what(e);
  }
  co_return std::nullopt;
}

QCoro::Task<bool> Ab::sendEdits(QString opName, std::vector<Edit> edits) {
  auto self = shared_from_this();
  try {
    for (auto& edit : edits) {
      const ApiResponse r = co_await _model->request(edit.method, edit.path, edit.body);
      const QString error = jsonDecodeActionResp(r.statusCode, r.body);
      if (!error.isEmpty()) {
        if (_model->calls().toastError) _model->calls().toastError(error);
        co_return false;
      }
    }
  } catch (const std::exception& e) {
    _model->log(opName + " err: " + what(e));
    co_return false;
  }
  co_return true;
}

QCoro::Task<bool> Ab::updatePeer(OrderedJson body, QString opName) {
  std::vector<Edit> edits{{"put", "/api/ab/peer/update/" + guidPath(), std::move(body)}};
  co_return co_await sendEdits(std::move(opName), std::move(edits));
}

QCoro::Task<bool> Ab::changeTagForPeers(QStringList ids, QStringList tagList) {
  std::vector<Edit> edits;
  for (const auto& id : ids)
    edits.push_back({"put", "/api/ab/peer/update/" + guidPath(), OrderedJson{{"id", s8(id)}, {"tags", toJsonList(tagList)}}});
  co_return co_await sendEdits("changeTagForPeers", std::move(edits));
}

QCoro::Task<bool> Ab::changeAlias(QString alias, QString id) {
  OrderedJson body{{"id", s8(id)}, {"alias", s8(alias)}};
  co_return co_await updatePeer(std::move(body), "changeAlias");
}

QCoro::Task<bool> Ab::changeNote(QString id, QString note) {
  OrderedJson body{{"id", s8(id)}, {"note", s8(note)}};
  co_return co_await updatePeer(std::move(body), "changeNote");
}

QCoro::Task<bool> Ab::setPassword(OrderedJson body) {
  co_return co_await updatePeer(std::move(body), "changeSharedPassword");
}

QCoro::Task<bool> Ab::changeSharedPassword(QString id, QString password) {
  if (personal) co_return false;
  OrderedJson body{{"id", s8(id)}, {"password", s8(password)}};
  co_return co_await setPassword(std::move(body));
}

QCoro::Task<bool> Ab::changePersonalHashPassword(QString id, QString hash) {
  if (!personal) co_return false;
  if (!find(id)) co_return true;
  OrderedJson body{{"id", s8(id)}, {"hash", s8(hash)}};
  co_return co_await setPassword(std::move(body));
}

QCoro::Task<bool> Ab::deletePeers(QStringList ids) {
  std::vector<Edit> edits{{"delete", "/api/ab/peer/" + guidPath(), toJsonList(ids)}};
  co_return co_await sendEdits("deletePeers", std::move(edits));
}

QCoro::Task<bool> Ab::addTags(QStringList tagList, std::map<QString, uint32_t> colors) {
  // Coloured against the book's present colours: two new tags of one call
  // do not see each other.
  const auto inUse = tagColorValues(tagColors);
  std::vector<Edit> edits;
  for (const auto& t : tagList) {
    auto it = colors.find(t);
    const uint32_t color = it != colors.end() ? it->second : common::str2color2(t, inUse);
    edits.push_back({"post", "/api/ab/tag/add/" + guidPath(), OrderedJson{{"name", s8(t)}, {"color", color}}});
  }
  co_return co_await sendEdits("addTags", std::move(edits));
}

QCoro::Task<bool> Ab::renameTag(QString oldName, QString newName) {
  if (tags.contains(newName)) {
    if (_model->calls().toastError) _model->calls().toastError("Tag " + newName + " already exists");
    co_return false;
  }
  std::vector<Edit> edits{{"put", "/api/ab/tag/rename/" + guidPath(), OrderedJson{{"old", s8(oldName)}, {"new", s8(newName)}}}};
  co_return co_await sendEdits("renameTag", std::move(edits));
}

QCoro::Task<bool> Ab::setTagColor(QString tag, uint32_t color) {
  std::vector<Edit> edits{{"put", "/api/ab/tag/update/" + guidPath(), OrderedJson{{"name", s8(tag)}, {"color", color}}}};
  co_return co_await sendEdits("setTagColor", std::move(edits));
}

QCoro::Task<bool> Ab::deleteTag(QString tag) {
  std::vector<Edit> edits{{"delete", "/api/ab/tag/" + guidPath(), toJsonList({tag})}};
  co_return co_await sendEdits("deleteTag", std::move(edits));
}

QCoro::Task<bool> Ab::syncOnePeer(Peer& peer, const Peer& recent, bool& hashChanged) {
  OrderedJson changes = OrderedJson::object();
  if (!(peer.sameServer && *peer.sameServer)) {
    const std::pair<QString Peer::*, const char*> fields[] = {
        {&Peer::username, "username"}, {&Peer::hostname, "hostname"}, {&Peer::platform, "platform"}};
    for (const auto& [field, key] : fields)
      if (!(recent.*field).isEmpty() && recent.*field != peer.*field) {
        peer.*field = recent.*field;
        changes[key] = s8(peer.*field);
      }
  }
  if (personal && !recent.hash.isEmpty() && recent.hash != peer.hash) {
    peer.hash = recent.hash;
    changes["hash"] = s8(peer.hash);
    hashChanged = true;
  }
  if (changes.empty()) co_return false;
  changes["id"] = s8(peer.id);
  const ApiResponse r = co_await _model->request("put", "/api/ab/peer/update/" + guidPath(), changes);
  const QString error = jsonDecodeActionResp(r.statusCode, r.body);
  if (error.isEmpty()) co_return true;
  _model->log("syncOnePeer errMsg: " + error);
  co_return false;
}

QCoro::Task<> Ab::syncFromRecent(PeerList recent) {
  auto self = shared_from_this();
  const uint64_t epoch = _model->epoch();
  try {
    bool synced = false, hashChanged = false;
    const SharedPeerList mine = peers;  // the list being walked stays alive
    for (const auto& peer : *mine) {
      auto it = std::find_if(recent.begin(), recent.end(), [&](const PeerPtr& r) { return r->id == peer->id; });
      if (it == recent.end()) continue;
      if (co_await syncOnePeer(*peer, **it, hashChanged)) synced = true;
      if (_model->epoch() != epoch) co_return;
    }
    if (synced && _model->currentName == sharedProfile.name) _model->notifyPeers();
    if (hashChanged) _model->saveCache();
  } catch (const std::exception& e) {
    _model->log("syncFromRecent err: " + what(e));
  }
}

// ---- AbModel: construction and queries ------------------------------------------

AbModel::AbModel(PlatformFFI* platform, Peers::Log log) : _platform(platform), _dummyAb(std::make_shared<DummyAb>(this)) {
  peersModel = std::make_unique<Peers>(platform, "load_address_book_peers", "address book peer",
                                       [this] { return currentAbPeers(); }, std::move(log));
}

AbModel::~AbModel() = default;

void AbModel::log(const QString& line) const {
  if (_calls.log) _calls.log(line);
}

QString AbModel::translated(const QString& key) const { return _calls.translate ? _calls.translate(key) : key; }

QString AbModel::pullFailedText(const QString& error) const { return translated("pull_ab_failed_tip") + ": " + translated(error); }

void AbModel::detach(QCoro::Task<> task) { countWhileRunning(_pending, std::move(task)); }

AbPtr AbModel::book(const QString& name) const {
  for (const auto& [n, b] : addressbooks)
    if (n == name) return b;
  return nullptr;
}

AbPtr AbModel::current() const {
  if (auto b = book(currentName)) return b;
  return _dummyAb;
}

void AbModel::putBook(const QString& name, AbPtr b) {
  for (auto& [n, existing] : addressbooks)
    if (n == name) {
      existing = std::move(b);
      return;
    }
  addressbooks.emplace_back(name, std::move(b));
}

QString AbModel::abPullError() const { return !_listPullError.isEmpty() ? _listPullError : current()->pullError; }

QStringList AbModel::addressBookNames() const {
  QStringList out;
  for (const auto& [n, b] : addressbooks) out << n;
  return out;
}

QStringList AbModel::addressBooksCanWrite() const {
  QStringList out;
  for (const auto& [n, b] : addressbooks)
    if (b->canWrite()) out << n;
  return out;
}

QString AbModel::translatedName(const QString& name) const {
  return name == kPersonalAbName || name == kLegacyAbName ? translated(name) : name;
}

QStringList AbModel::idExistIn(const QString& id) const {
  QStringList out;
  for (const auto& [n, b] : addressbooks)
    if (b->find(id)) out << n;
  return out;
}

QString AbModel::getPeerNote(const QString& id) const {
  auto p = find(id);
  return p ? p->note : QString();
}

QStringList AbModel::getPeerTags(const QString& id) const {
  auto p = find(id);
  return p ? p->tags : QStringList();
}

PeerList AbModel::allPeers() const {
  PeerList out;
  for (const auto& [n, b] : addressbooks)
    for (const auto& p : *b->peers) out.push_back(std::make_shared<Peer>(Peer::copy(*p)));
  return out;
}

uint32_t AbModel::getCurrentAbTagColor(const QString& tag) const {
  if (tag == kUntagged) return kUntaggedColor;
  const auto& colors = current()->tagColors;
  if (auto it = colors.find(tag); it != colors.end()) return it->second;
  return common::str2color2(tag, tagColorValues(colors));
}

std::optional<QString> AbModel::getdefaultSharedPassword() const {
  try {
    auto ab = std::dynamic_pointer_cast<Ab>(current());
    if (!ab || ab->personal || !ab->sharedProfile.info || !ab->sharedProfile.info->is_object()) return std::nullopt;
    auto it = ab->sharedProfile.info->find("password");
    if (it == ab->sharedProfile.info->end() || !it->is_string() || it->get_ref<const std::string&>().empty())
      return std::nullopt;
    return q(it->get<std::string>());
  } catch (const std::exception& e) {
    log("getdefaultSharedPassword: " + what(e));
    return std::nullopt;
  }
}

// ---- Requests --------------------------------------------------------------------

QCoro::Task<ApiResponse> AbModel::request(QString method, QString path, std::optional<OrderedJson> body, QString query,
                                          std::map<QString, QString> extraHeaders) {
  if (!bound()) throw std::runtime_error("the address book is not connected to a window");
  const QString api = co_await _calls.getApiServer();
  std::map<QString, QString> headers = _calls.httpHeaders ? _calls.httpHeaders() : std::map<QString, QString>{};
  headers["Content-Type"] = "application/json";
  headers.merge(extraHeaders);
  std::optional<QString> text;
  if (body) text = q(body->dump());
  else headers["Content-Length"] = "0";
  const QString url = api + path + (query.isEmpty() ? QString() : "?" + query);
  co_return co_await _calls.request(std::move(method), url, std::move(headers), std::move(text));
}

// ---- Pulls --------------------------------------------------------------------------

QCoro::Task<> AbModel::pullAb(std::optional<ForcePullAb> force, bool quiet) {
  if (!bound() || !_calls.user) co_return;
  if (_calls.isDisableAb && _calls.isDisableAb()) co_return;
  if (_calls.user->userName.get().isEmpty() || !_calls.user->networkError.get().isEmpty() || _abPulling) co_return;
  if (!force && _pulledOnce) co_return;
  _abPulling = true;
  ++_pullStarts;
  _listPullError.clear();
  current()->pullError.clear();
  notify();
  const uint64_t epoch = _epoch;
  try {
    co_await pullList(force, quiet);
    if (_epoch == epoch) refreshTab();
  } catch (const std::exception& e) {
    log("pullAb: " + what(e));
  }
  _abPulling = false;
  // A reset while pulling starts over: the next pull is not skipped.
  if (_epoch == epoch) _pulledOnce = true;
  notify();
}

void AbModel::setListPullError(const QString& error, bool quiet, int statusCode) {
  if (!quiet) {
    _listPullError = pullFailedText(error);
    notify();
  }
  if (statusCode == 401) signOut();
}

void AbModel::signOut() {
  // Resets this model too (through the user's other models); at once, so
  // what the failing pull still holds is dropped by the epoch.
  ++_epoch;
  if (_calls.user) detach(_calls.user->reset(true));
}

QCoro::Task<bool> AbModel::getPersonalAbGuid(bool quiet) {
  int status = 0;
  try {
    const ApiResponse r = co_await request("post", "/api/ab/personal", std::nullopt);
    status = r.statusCode;
    if (r.statusCode == 404) {
      log("HTTP 404, current api server is legacy mode");
      co_return true;
    }
    const Json j = checkedReply(r);
    _personalAbGuid = std::nullopt;
    const QString guid = optText(j, "guid");
    if (j.contains("guid") && !j["guid"].is_null()) _personalAbGuid = guid;
    co_return true;
  } catch (const AbRequestError& e) {
    log("get personal ab err: " + e.text());
    setListPullError(e.text(), quiet, e.statusCode());
  } catch (const std::exception& e) {
    log("get personal ab err: " + what(e));
    setListPullError(what(e), quiet, status);
  }
  co_return false;
}

QCoro::Task<> AbModel::getSharedAbProfiles(std::vector<AbProfile>& profiles, bool quiet) {
  int status = 0;
  PageFetch fetch = [this, &status](int page) -> QCoro::Task<std::optional<ApiResponse>> {
    const QString query = QString("current=%1&pageSize=%2").arg(page).arg(kAbPageSize);
    ApiResponse r = co_await request("post", "/api/ab/shared/profiles", std::nullopt, query);
    status = r.statusCode;
    if (r.statusCode == 404) {
      log("HTTP 404, api server doesn't support shared address book");
      co_return std::nullopt;
    }
    co_return r;
  };
  // A page is read whole before it joins the list.
  PageTake take = [&profiles](const Json& items) {
    std::vector<AbProfile> read;
    for (const auto& item : items) read.push_back(AbProfile::fromJson(item));
    for (auto& profile : read) upsert(profiles, std::move(profile), [](const AbProfile& x) { return x.name; });
  };
  try {
    co_await collectPages(std::move(fetch), std::move(take));
  } catch (const AbRequestError& e) {
    log("_getSharedAbProfiles err: " + e.text());
    setListPullError(e.text(), quiet, e.statusCode());
  } catch (const std::exception& e) {
    log("_getSharedAbProfiles err: " + what(e));
    setListPullError(what(e), quiet, status);
  }
}

QCoro::Task<> AbModel::pullList(std::optional<ForcePullAb> force, bool quiet) {
  if (!force && _initialized && current()->initialized) co_return;
  log("pullAb, force: " + forcePullAbText(force) + ", quiet: " + (quiet ? "true" : "false"));
  const uint64_t epoch = _epoch;
  if (!_initialized || force == ForcePullAb::listAndCurrent) {
    _personalAbGuid = std::nullopt;
    if (!co_await getPersonalAbGuid(quiet)) co_return;
    if (_epoch != epoch) co_return;
    try {
      legacyMode = !_personalAbGuid.has_value();
      if (legacyMode) {
        std::erase_if(addressbooks, [](const auto& e) { return e.first != kLegacyAbName; });
        if (!book(kLegacyAbName)) putBook(kLegacyAbName, std::make_shared<LegacyAb>(this));
      } else {
        log("pull ab list");
        std::vector<AbProfile> profiles{
            AbProfile{*_personalAbGuid, kPersonalAbName, _calls.user->userName.get(), std::nullopt, 1}};
        co_await getSharedAbProfiles(profiles, quiet);
        if (_epoch != epoch) co_return;
        std::erase_if(addressbooks, [&](const auto& e) {
          return std::none_of(profiles.begin(), profiles.end(), [&](const AbProfile& p) { return p.name == e.first; });
        });
        for (const auto& profile : profiles) {
          if (auto existing = book(profile.name)) existing->setSharedProfile(profile);
          else putBook(profile.name, std::make_shared<Ab>(this, profile, profile.guid == *_personalAbGuid));
        }
      }
      notify();
      if (!_initialized) {
        _initialized = true;
        trySetCurrentToLast();
      }
      // Not awaited: its pull of the book is usually running when the
      // next step asks for the same book, which then returns at once.
      if (!book(currentName)) detach(setCurrentName(legacyMode ? kLegacyAbName : kPersonalAbName));
      AbPtr now = current();
      co_await now->pullAb(quiet);
      if (_epoch != epoch) co_return;
      if (!current()->isPersonal())
        if (AbPtr mine = book(kPersonalAbName); mine && !mine->initialized) {
          co_await mine->pullAb(quiet);
          if (_epoch != epoch) co_return;
        }
    } catch (const std::exception& e) {
      log("pull ab list error: " + what(e));
      setListPullError(what(e), quiet, 0);
    }
  } else if (!current()->initialized || force == ForcePullAb::current) {
    try {
      AbPtr now = current();
      co_await now->pullAb(quiet);
      if (_epoch != epoch) co_return;
    } catch (const std::exception& e) {
      log("pull current Ab error: " + what(e));
    }
  }
  callbackPeerUpdate();
  if (_initialized && current()->initialized) saveCache();
}

void AbModel::refreshTab() {
  if (_platform == nullptr) return;
  _platform->tryHandle(GlobalEvent{{"name", "load_address_book_peers"}});
}

void AbModel::callbackPeerUpdate() {
  auto listeners = _peerUpdateListeners;
  for (auto& [name, fn] : listeners) fn();
}

// The list re-reads the current book: after an edit the book holds the
// records pulled again, the list still the ones of the last load.
void AbModel::notifyPeers() {
  if (peersModel) peersModel->updatePeers(nlohmann::ordered_json{{"name", "load_address_book_peers"}});
  notify();
}

// ---- Choosing the current book -------------------------------------------------------

QCoro::Task<> AbModel::setCurrentName(QString name) {
  const QString old = currentName;
  if (book(name)) currentName = name;
  else if (book(kPersonalAbName)) currentName = kPersonalAbName;
  else if (book(kLegacyAbName)) currentName = kLegacyAbName;
  else currentName.clear();
  notify();
  const uint64_t epoch = _epoch;
  AbPtr now = current();
  if (!now->initialized) co_await now->pullAb(false);
  if (_epoch != epoch) co_return;
  refreshTab();
  if (name != old) {
    _syncAllFromRecent = true;
    saveCache();
  }
}

void AbModel::trySetCurrentToLast() {
  const QString last = _calls.getLocalUiOption ? _calls.getLocalUiOption("current-ab-name") : QString();
  if (book(last)) {
    currentName = last;
    notify();
  }
}

void AbModel::clearPullErrors() {
  _listPullError.clear();
  current()->pullError.clear();
  notify();
}

void AbModel::unsetSelectedTags() {
  current()->selectedTags.clear();
  notify();
}

void AbModel::setSelectedTags(QStringList tags) {
  current()->selectedTags = std::move(tags);
  notify();
}

QCoro::Task<> AbModel::pullNonLegacyAfterChange(std::optional<QString> name) {
  AbPtr target;
  if (!name) {
    if (current()->name() == kLegacyAbName) co_return;
    target = current();
  } else {
    if (*name == kLegacyAbName) co_return;
    target = book(*name);
    if (!target) co_return;
  }
  co_await target->pullAb(true);
}

// ---- Cache ------------------------------------------------------------------------------

namespace {

// JSON text written straight into one buffer: the cache of 10,000 peers is
// encoded without building a document first. Same text as the JSON
// library's compact dump.
void appendString(std::string& out, const QString& text) {
  const QByteArray utf8 = text.toUtf8();
  out += '"';
  for (const char ch : utf8) {
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          static constexpr char kHex[] = "0123456789abcdef";
          out += "\\u00";
          out += kHex[c >> 4];
          out += kHex[c & 15];
        } else {
          out += ch;
        }
    }
  }
  out += '"';
}

void appendKey(std::string& out, const char* key, bool first = false) {
  if (!first) out += ',';
  out += '"';
  out += key;
  out += "\":";
}

void appendList(std::string& out, const QStringList& items) {
  out += '[';
  for (qsizetype i = 0; i < items.size(); ++i) {
    if (i > 0) out += ',';
    appendString(out, items[i]);
  }
  out += ']';
}

// Peer.toCustomJson as text.
void appendCustomPeer(std::string& out, const Peer& p, bool includingHash) {
  appendKey(out += '{', "id", true);
  appendString(out, p.id);
  appendKey(out, "username");
  appendString(out, p.username);
  appendKey(out, "hostname");
  appendString(out, p.hostname);
  appendKey(out, "platform");
  appendString(out, p.platform);
  appendKey(out, "alias");
  appendString(out, p.alias);
  appendKey(out, "tags");
  appendList(out, p.tags);
  if (includingHash) {
    appendKey(out, "hash");
    appendString(out, p.hash);
  }
  out += '}';
}

}  // namespace

std::string AbModel::encodeCache() const {
  const QString token = _calls.getLocalOption ? _calls.getLocalOption("access_token") : QString();
  std::string out;
  out.reserve(4096);
  appendKey(out += '{', "access_token", true);
  appendString(out, tokenDigest(token));
  appendKey(out, "ab_entries");
  out += '[';
  const QString currentBook = current()->name();
  bool firstEntry = true;
  for (const auto& [name, b] : addressbooks) {
    const bool personal = b->isPersonal();
    if (!personal && name != currentBook) continue;
    if (!std::exchange(firstEntry, false)) out += ',';
    auto ab = std::dynamic_pointer_cast<Ab>(b);
    appendKey(out += '{', "guid", true);
    appendString(out, ab ? ab->guid() : QString());
    appendKey(out, "name");
    appendString(out, name);
    appendKey(out, "tags");
    appendList(out, b->tags);
    appendKey(out, "peers");
    out += '[';
    out.reserve(out.size() + b->peers->size() * 128);
    for (size_t i = 0; i < b->peers->size(); ++i) {
      if (i > 0) out += ',';
      appendCustomPeer(out, *(*b->peers)[i], personal);
    }
    out += ']';
    appendKey(out, "tag_colors");
    appendString(out, q(colorsJson(b->tagColors, b->tags).dump()));
    out += '}';
  }
  out += "]}";
  return out;
}

void AbModel::saveCache() {
  try {
    if (_calls.saveAb) _calls.saveAb(q(encodeCache()));
  } catch (const std::exception& e) {
    log("ab save:" + what(e));
  }
}

QCoro::Task<> AbModel::loadCache() {
  if (!bound()) co_return;
  if (_cacheLoadOnceFlag || current()->abLoading) co_return;
  _cacheLoadOnceFlag = true;
  try {
    const QString token = _calls.getLocalOption("access_token");
    if (token.isEmpty()) co_return;
    const uint64_t epoch = _epoch;
    const uint64_t pulls = _pullStarts;
    const QString text = co_await _calls.loadAb();
    // A pull that started meanwhile wins: a late cache never replaces pulled books.
    if (current()->abLoading || _abPulling || _pullStarts != pulls || _epoch != epoch) co_return;
    if (text.isEmpty()) co_return;
    const Json cache = Json::parse(s8(text));
    if (!cache.is_object()) co_return;
    auto stored = cache.find("access_token");
    if (stored == cache.end() || !stored->is_string() || q(stored->get<std::string>()) != tokenDigest(token)) co_return;
    deserializeCache(cache);
    legacyMode = book(kLegacyAbName) != nullptr;
    trySetCurrentToLast();
    notify();
  } catch (const std::exception& e) {
    log("load ab cache: " + what(e));
  }
}

void AbModel::deserializeCache(const Json& cache) {
  detach(reset());
  auto entries = cache.find("ab_entries");
  if (entries == cache.end() || !entries->is_array()) return;
  for (const auto& entry : *entries) {
    if (!entry.is_object()) continue;
    AbPtr b;
    QString name;
    if (entry.contains("name") && entry["name"] == kLegacyAbName) {
      name = kLegacyAbName;
      b = std::make_shared<LegacyAb>(this);
    } else {
      auto guid = entry.find("guid");
      auto n = entry.find("name");
      if (guid == entry.end() || n == entry.end() || !guid->is_string() || !n->is_string()) continue;
      name = q(n->get<std::string>());
      // Read-only until the list pull brings the real profile.
      b = std::make_shared<Ab>(this, AbProfile{q(guid->get<std::string>()), name, {}, std::nullopt, 1},
                               name == kPersonalAbName);
    }
    putBook(name, b);
    try {
      if (auto tags = entry.find("tags"); tags != entry.end() && tags->is_array())
        for (const auto& t : *tags)
          if (t.is_string()) b->tags << q(t.get<std::string>());
      if (auto peers = entry.find("peers"); peers != entry.end() && peers->is_array())
        for (const auto& p : *peers) b->peers->push_back(std::make_shared<Peer>(Peer::fromJson(p)));
      if (auto colors = entry.find("tag_colors"); colors != entry.end() && colors->is_string()) {
        const Json map = Json::parse(colors->get<std::string>());
        if (map.is_object())
          for (const auto& [t, c] : map.items())
            if (c.is_number_integer() && c.get<int64_t>() >= 0 && c.get<int64_t>() <= 0xFFFFFFFFll)
              b->tagColors[q(t)] = static_cast<uint32_t>(c.get<int64_t>());
      }
    } catch (const std::exception& e) {
      log("load ab cache: " + what(e));
    }
  }
  if (!entries->empty()) callbackPeerUpdate();
}

QCoro::Task<> AbModel::reset() {
  log("reset ab model");
  ++_epoch;
  addressbooks.clear();
  currentName.clear();
  _listPullError.clear();
  _pulledOnce = false;
  notify();
  refreshTab();
  if (_calls.clearAb) co_await _calls.clearAb();
  _initialized = false;
}

// ---- Recent-session sync ---------------------------------------------------------------

void AbModel::startSyncTimer() {
  if (_timerRunning || !_calls.after) return;
  _timerRunning = true;
  std::weak_ptr<const bool> alive = _alive;
  _calls.after(kAbSyncTickMs, [this, alive] {
    if (!alive.lock()) return;
    _timerRunning = false;
    tick();
    startSyncTimer();
  });
}

void AbModel::tick() {
  const int before = _timerCounter++;
  if (before % kAbSyncEveryTicks != 0) return;
  if (!_calls.user || _calls.user->userName.get().isEmpty() || !_initialized) return;
  AbPtr now = current();
  if (!now->initialized || !now->canWrite()) return;
  detach(syncFromRecentNow());
}

QCoro::Task<> AbModel::syncFromRecentNow() {
  if (_syncFromRecentLock) co_return;
  _syncFromRecentLock = true;
  try {
    if (_calls.getLocalOption && _calls.getLocalOption("sync-ab-with-recent-sessions") == "Y") {
      PeerList recent = co_await getRecentPeers();
      if (!recent.empty()) {
        log("sync from recent, len: " + QString::number(recent.size()));
        AbPtr now = current();
        if (now->canWrite() && now->initialized) co_await now->syncFromRecent(std::move(recent));
      }
    }
  } catch (const std::exception& e) {
    log("_syncFromRecentWithoutLock: " + what(e));
  }
  _syncFromRecentLock = false;
}

QCoro::Task<PeerList> AbModel::getRecentPeers() {
  PeerList out;
  try {
    QStringList ids;
    if (_syncAllFromRecent) {
      _syncAllFromRecent = false;
    } else {
      const QString stored = co_await _calls.getNewStoredPeers();
      if (stored.isEmpty()) co_return out;
      const Json list = Json::parse(s8(stored));
      if (!list.is_array()) throw std::invalid_argument("the new stored peers are not a list");
      if (list.empty()) co_return out;
      for (const auto& id : list) ids << (id.is_string() ? q(id.get<std::string>()) : q(id.dump()));
    }
    const QString text = co_await _calls.loadRecentPeersForAb(q(toJsonList(ids).dump()));
    if (text.isEmpty()) co_return out;
    const Json list = Json::parse(s8(text));
    if (!list.is_array()) throw std::invalid_argument("the recent peers are not a list");
    for (const auto& item : list)
      if (item.is_object()) out.push_back(std::make_shared<Peer>(Peer::fromJson(item)));
  } catch (const std::exception& e) {
    log("getRecentPeers: " + what(e));
    out.clear();
  }
  co_return out;
}

QCoro::Task<> AbModel::setShouldAsync(bool on) {
  const QString value = on ? "Y" : (_calls.isCustomClient && _calls.isCustomClient() ? "N" : "");
  if (_calls.setLocalOption) co_await _calls.setLocalOption("sync-ab-with-recent-sessions", value);
  _syncAllFromRecent = true;
  _timerCounter = 0;
}

// ---- Edits ----------------------------------------------------------------------------

// After an edit of the current book: pulls the shared books again. False
// when the model was reset meanwhile, and the edit's follow-up must not run.
QCoro::Task<bool> AbModel::pulledAfterEdit(uint64_t epoch) {
  if (_epoch != epoch) co_return false;
  co_await pullNonLegacyAfterChange();
  co_return _epoch == epoch;
}

QCoro::Task<std::optional<QString>> AbModel::addPeersTo(std::vector<OrderedJson> maps, QString name) {
  AbPtr target = book(name);
  if (!target) co_return "no such addressbook: " + name;
  const uint64_t epoch = _epoch;
  for (auto& m : maps) target->removeNonExistentTags(m);
  auto result = co_await target->addPeers(std::move(maps));
  if (_epoch != epoch) co_return result;
  co_await pullNonLegacyAfterChange(name);
  if (_epoch != epoch) co_return result;
  if (name == currentName) refreshTab();
  _syncAllFromRecent = true;
  saveCache();
  co_return result;
}

QCoro::Task<std::optional<QString>> AbModel::addIdToCurrent(QString id, QString alias, QString password,
                                                            QStringList tags, QString note) {
  if (idContainByCurrent(id)) co_return id + " already exists in address book " + current()->name();
  OrderedJson map{{"id", s8(id)}, {"alias", s8(alias)}, {"tags", toJsonList(tags)}};
  if (!password.isEmpty()) map["password"] = s8(password);
  if (!note.isEmpty()) map["note"] = s8(note);
  std::vector<OrderedJson> maps{std::move(map)};
  auto result = co_await addPeersTo(std::move(maps), currentName);
  _syncAllFromRecent = true;
  co_return result;
}

QCoro::Task<bool> AbModel::deletePeers(QStringList ids) {
  const uint64_t epoch = _epoch;
  AbPtr now = current();
  const bool ok = co_await now->deletePeers(ids);
  if (!co_await pulledAfterEdit(epoch)) co_return ok;
  notifyPeers();
  refreshTab();
  saveCache();
  if (legacyMode && current()->isPersonal()) scheduleReaddCheck(ids);
  callbackPeerUpdate();
  co_return ok;
}

void AbModel::scheduleReaddCheck(QStringList ids) {
  if (!_calls.after) return;
  std::weak_ptr<const bool> alive = _alive;
  _calls.after(kReaddCheckMs, [this, alive, ids] {
    if (alive.lock()) detach(readdCheck(ids));
  });
}

QCoro::Task<> AbModel::readdCheck(QStringList ids) {
  if (!_calls.getLocalOption || _calls.getLocalOption("sync-ab-with-recent-sessions") != "Y") co_return;
  for (const auto& id : ids) {
    if (co_await _calls.peerExists(id)) {
      if (_calls.toastInfo) _calls.toastInfo(translated("synced_peer_readded_tip"));
      _syncAllFromRecent = true;
      co_return;
    }
  }
}

QCoro::Task<bool> AbModel::changeTagForPeers(QStringList ids, QStringList tags) {
  const uint64_t epoch = _epoch;
  AbPtr now = current();
  const bool ok = co_await now->changeTagForPeers(std::move(ids), std::move(tags));
  if (!co_await pulledAfterEdit(epoch)) co_return ok;
  notifyPeers();
  saveCache();
  co_return ok;
}

QCoro::Task<bool> AbModel::addTags(QStringList tags) {
  tags.removeAll(kUntagged);
  const uint64_t epoch = _epoch;
  AbPtr now = current();
  std::map<QString, uint32_t> noColors;
  const bool ok = co_await now->addTags(std::move(tags), std::move(noColors));
  if (!co_await pulledAfterEdit(epoch)) co_return ok;
  saveCache();
  notify();
  co_return ok;
}

QCoro::Task<bool> AbModel::renameTag(QString oldName, QString newName) {
  const uint64_t epoch = _epoch;
  AbPtr now = current();
  const bool ok = co_await now->renameTag(oldName, newName);
  if (!co_await pulledAfterEdit(epoch)) co_return ok;
  auto& selected = current()->selectedTags;
  for (auto& t : selected)
    if (t == oldName) t = newName;
  saveCache();
  notifyPeers();  // the cards' tag dots
  co_return ok;
}

QCoro::Task<bool> AbModel::setTagColor(QString tag, uint32_t color) {
  const uint64_t epoch = _epoch;
  AbPtr now = current();
  const bool ok = co_await now->setTagColor(std::move(tag), color);
  if (!co_await pulledAfterEdit(epoch)) co_return ok;
  saveCache();
  notifyPeers();  // the cards' tag dots
  co_return ok;
}

QCoro::Task<bool> AbModel::deleteTag(QString tag) {
  const uint64_t epoch = _epoch;
  AbPtr now = current();
  const bool ok = co_await now->deleteTag(std::move(tag));
  if (!co_await pulledAfterEdit(epoch)) co_return ok;
  saveCache();
  notifyPeers();  // the cards' tag dots
  co_return ok;
}

QCoro::Task<bool> AbModel::changeAlias(QString alias, QString id) {
  const uint64_t epoch = _epoch;
  AbPtr now = current();
  const bool ok = co_await now->changeAlias(std::move(alias), std::move(id));
  if (!co_await pulledAfterEdit(epoch)) co_return ok;
  notifyPeers();
  saveCache();
  co_return ok;
}

QCoro::Task<bool> AbModel::changeNote(QString id, QString note) {
  const uint64_t epoch = _epoch;
  AbPtr now = current();
  const bool ok = co_await now->changeNote(std::move(id), std::move(note));
  if (!co_await pulledAfterEdit(epoch)) co_return ok;
  notifyPeers();  // the cache holds no notes
  co_return ok;
}

QCoro::Task<bool> AbModel::changeSharedPassword(QString abName, QString id, QString password) {
  AbPtr target = book(abName);
  if (!target) co_return false;
  const uint64_t epoch = _epoch;
  const bool ok = co_await target->changeSharedPassword(std::move(id), std::move(password));
  if (_epoch != epoch) co_return ok;
  co_await target->pullAb(true);
  if (_epoch != epoch) co_return ok;
  // The cards of the shown book: their key badge and menu entry.
  if (abName == currentName) notifyPeers();
  co_return ok;
}

QCoro::Task<bool> AbModel::changePersonalHashPassword(QString id, QString hash) {
  bool ok = false;
  const uint64_t epoch = _epoch;
  if (AbPtr mine = book(kPersonalAbName)) {
    ok = co_await mine->changePersonalHashPassword(std::move(id), std::move(hash));
    if (_epoch != epoch) co_return ok;
    co_await mine->pullAb(true);
  } else if (AbPtr legacy = book(kLegacyAbName)) {
    ok = co_await legacy->changePersonalHashPassword(std::move(id), std::move(hash));
  } else {
    co_return false;
  }
  if (_epoch != epoch) co_return ok;
  saveCache();
  co_return ok;
}

}  // namespace ui

// LegacyAb: the single-blob address book of "/api/ab" (see ab_model.h).
#include <algorithm>

#include <QSet>

#include "models/ab_model.h"
#include "models/pending_result.h"

namespace ui {

namespace {

using Json = nlohmann::ordered_json;

std::string s8(const QString& s) { return s.toStdString(); }
QString q(const std::string& s) { return QString::fromStdString(s); }
QString what(const std::exception& e) { return QString::fromUtf8(e.what()); }

// A document's value at key, or nullptr when it is missing or null.
const Json* present(const Json& doc, const char* key) {
  auto it = doc.find(key);
  return it == doc.end() || it->is_null() ? nullptr : &*it;
}

uint32_t argbOf(const Json& v, const std::string& tag) {
  // The JSON library keeps a parsed non-negative integer as unsigned and a negative one as signed,
  // so both kinds are tested. 4294967295 passes; 4294967296, -1 and 1.5 are refused.
  const bool inRange = v.is_number_unsigned()  ? v.get<uint64_t>() <= 0xFFFFFFFFull
                       : v.is_number_integer() ? v.get<int64_t>() >= 0 && v.get<int64_t>() <= 0xFFFFFFFFll
                                               : false;
  if (!inRange) throw std::invalid_argument("the colour of tag \"" + tag + "\" is not a 32-bit colour");
  return static_cast<uint32_t>(v.is_number_unsigned() ? v.get<uint64_t>() : static_cast<uint64_t>(v.get<int64_t>()));
}

// Compares exactly the five fields that merge can change, so syncFromRecent can tell whether a
// merge did anything.
bool peerSyncEqual(const Peer& a, const Peer& b) {
  return a.hash == b.hash && a.username == b.username && a.platform == b.platform && a.hostname == b.hostname &&
         a.alias == b.alias;
}

}  // namespace

// One request of the queue and everybody waiting for its outcome.
struct LegacyAb::Turn {
  // Only pushes share a turn; a pull always gets its own.
  bool isPush = false;
  // Set when drain takes the turn. From then on its document may already be built, so a later edit
  // needs a new push.
  bool started = false;
  // Called by drain when the turn comes up, not when it is queued, so a push sends the book as it
  // stands at that moment.
  std::function<QCoro::Task<bool>()> run;
  PendingResult<bool> done;
};

// A non-empty incoming value wins for the first four fields, but the alias works the other way: a
// stored "Office" stays when "pc1" comes in, and only an empty alias is filled.
void LegacyAb::merge(Peer& stored, const Peer& incoming) {
  if (!incoming.hash.isEmpty()) stored.hash = incoming.hash;
  if (!incoming.username.isEmpty()) stored.username = incoming.username;
  if (!incoming.hostname.isEmpty()) stored.hostname = incoming.hostname;
  if (!incoming.platform.isEmpty()) stored.platform = incoming.platform;
  if (stored.alias.isEmpty()) stored.alias = incoming.alias;
}

// ---- Queue ----------------------------------------------------------------------

QCoro::Task<bool> LegacyAb::enqueue(bool isPush, std::function<QCoro::Task<bool>()> fn) {
  // Holds the object while the coroutine is suspended; the other coroutines here that wait do the
  // same.
  auto self = shared_from_this();
  std::shared_ptr<Turn> turn;
  // Only the last turn can be joined, so a push never moves ahead of a pull queued before it. With
  // one push running, a second edit queues a new turn and a third joins that one; the joined
  // edit's own function is dropped.
  if (isPush && !_queue.empty() && _queue.back()->isPush && !_queue.back()->started) {
    turn = _queue.back();  // its document is built when it is sent, so it carries this edit too
  } else {
    turn = std::make_shared<Turn>();
    turn->isPush = isPush;
    turn->run = std::move(fn);
    _queue.push_back(turn);
  }
  if (!_draining) {
    // Set before drain is called, because the coroutine starts running at once and must not be
    // started twice.
    _draining = true;
    _model->detach(drain());
  }
  const PendingResult<bool> done = turn->done;
  const auto outcome = co_await done;
  // An outcome without a value counts as a failed request.
  co_return outcome.value_or(false);
}

QCoro::Task<> LegacyAb::drain() {
  auto self = shared_from_this();
  while (!_queue.empty()) {
    // The turn stays at the front of the queue while it runs, so that enqueue can see it has
    // started.
    std::shared_ptr<Turn> turn = _queue.front();
    turn->started = true;
    bool ok = false;
    try {
      ok = co_await turn->run();
    } catch (const WaitGone&) {
      // The queue is emptied before its waiters are told. The running turn is still in it, so its
      // waiters are released as well.
      for (auto& queued : std::exchange(_queue, {})) queued->done.abandon();  // the window went
      throw;
    } catch (const std::exception& e) {
      // A failed request ends only its own turn, with false for its waiters; the loop goes on to
      // the next.
      _model->log("legacy ab request: " + what(e));
    }
    // Removed before the waiters run, so what they queue is not lined up behind a finished turn.
    _queue.erase(_queue.begin());
    turn->done.complete(ok);  // the waiters run now; what they queue runs next
  }
  _draining = false;
}

// ---- Pull ------------------------------------------------------------------------

QCoro::Task<bool> LegacyAb::pullAbImpl(bool quiet) {
  // Counted when the pull is queued, not when it is sent, so an edit made while it waits its turn
  // also counts as newer.
  const uint64_t editsAtQueue = _edits;
  auto fn = [this, quiet, editsAtQueue]() { return sendPull(quiet, editsAtQueue); };
  co_return co_await enqueue(false, std::move(fn));
}

QCoro::Task<bool> LegacyAb::sendPull(bool quiet, uint64_t editsAtQueue) {
  auto self = shared_from_this();
  const uint64_t epoch = _model->epoch();
  int status = 0;
  QString error;
  try {
    std::map<QString, QString> gzip{{"Accept-Encoding", "gzip"}};
    const ApiResponse r = co_await _model->request("get", "/api/ab", std::nullopt, QString(), std::move(gzip));
    status = r.statusCode;
    // The answer belongs to an epoch that is over, so the book and the error text are left alone.
    if (_model->epoch() != epoch) co_return false;
    // A local edit made since this pull was queued is newer than the
    // server's document; its push follows in the queue.
    const bool overtaken = _edits != editsAtQueue;
    const QString text = QString::fromUtf8(r.body);
    if (text.toLower() == "null") {
      _readInEpoch = epoch;  // the server holds no book
      if (!overtaken) {
        tags.clear();
        tagColors.clear();
        peers = std::make_shared<PeerList>();
        _model->notify();
      }
      co_return false;
    }
    // An empty body, like a reply without "data", changes nothing and does not count as a read, so
    // edits stay refused until a pull succeeds.
    if (text.isEmpty()) co_return false;
    const Json reply = jsonDecodeRespMap(r.body, r.statusCode);
    if (auto e = reply.find("error"); e != reply.end()) throw AbRequestError(abErrorText(*e), status);
    auto data = reply.find("data");
    if (data == reply.end()) co_return false;
    if (!data->is_string()) throw AbRequestError("\"data\" is not a text", status);
    Json document;
    try {
      document = Json::parse(data->get_ref<const std::string&>());
    } catch (const Json::parse_error& e) {
      throw AbRequestError(QString("\"data\" is not JSON (at byte %1)").arg(e.byte), status);
    }
    // A "data" of null counts as a read but leaves the local book as it is, unlike a whole body of
    // null, which clears it.
    if (document.is_null()) {
      _readInEpoch = epoch;
      co_return true;
    }
    if (overtaken) {
      _model->log("pull ab: a newer local edit keeps the book");
      co_return true;
    }
    try {
      deserialize(document);
    } catch (const std::invalid_argument& e) {
      // Carries the status along, so that the handling below can still see a 401.
      throw AbRequestError("\"data\": " + what(e), status);
    }
    _readInEpoch = epoch;
    _model->notify();
    co_return true;
  } catch (const AbRequestError& e) {
    error = e.text();
    status = e.statusCode();
  } catch (const std::exception& e) {
    error = what(e);
  }
  if (_model->epoch() != epoch) co_return false;
  _model->log("pull legacy ab: " + error);
  if (!quiet) {
    pullError = _model->pullFailedText(error);
    _model->notify();
  }
  // The status comes from the answer or from the error thrown. A quiet pull sets no pullError
  // itself, so it signs out only when text from an earlier failure is still there.
  if (!pullError.isEmpty() && status == 401) _model->signOut();
  co_return false;
}

// Builds the tags, peers and colours aside and throws on the first value of the wrong kind, so a
// bad document leaves the current book whole. A missing or null list counts as empty.
void LegacyAb::deserialize(const Json& document) {
  if (!document.is_object()) throw std::invalid_argument("the document is not a JSON object");
  // Read whole before anything changes.
  QStringList newTags;
  if (const Json* list = present(document, "tags")) {
    if (!list->is_array()) throw std::invalid_argument("\"tags\" is not a list");
    for (const auto& t : *list) {
      if (!t.is_string()) throw std::invalid_argument("a tag is not a text");
      newTags << q(t.get<std::string>());
    }
  }
  auto newPeers = std::make_shared<PeerList>();
  if (const Json* list = present(document, "peers")) {
    if (!list->is_array()) throw std::invalid_argument("\"peers\" is not a list");
    for (const auto& p : *list) {
      if (!p.is_object()) throw std::invalid_argument("a peer is not an object");
      newPeers->push_back(std::make_shared<Peer>(Peer::fromJson(p)));
    }
  }
  std::map<QString, uint32_t> newColors;
  // The colours arrive as a JSON object written inside a text, so they are parsed a second time.
  if (const Json* text = present(document, "tag_colors")) {
    if (!text->is_string()) throw std::invalid_argument("\"tag_colors\" is not a text");
    Json map;
    try {
      map = Json::parse(text->get_ref<const std::string&>());
    } catch (const Json::parse_error& e) {
      throw std::invalid_argument("\"tag_colors\" is not JSON (at byte " + std::to_string(e.byte) + ")");
    }
    if (!map.is_object()) throw std::invalid_argument("\"tag_colors\" is not a JSON object");
    for (const auto& [tag, color] : map.items()) newColors[q(tag)] = argbOf(color, tag);
  }
  // The online state is carried over by id from the old list, so a pull does not make known peers
  // look offline.
  QSet<QString> online;
  for (const auto& p : *peers)
    if (p->online) online.insert(p->id);
  for (auto& p : *newPeers) p->online = online.contains(p->id);
  tags = std::move(newTags);
  tagColors = std::move(newColors);
  peers = std::move(newPeers);
  // Must follow the moves above, since it works on the members and not on the new values.
  deriveMissingColors();
}

void LegacyAb::deriveMissingColors() {
  // One by one: each derived colour counts against those derived before it.
  for (const auto& t : tags)
    if (!tagColors.contains(t)) tagColors[t] = derivedTagColor(t, tagColors);
}

// ---- Push ------------------------------------------------------------------------

std::string LegacyAb::serialize() {
  // Gives every tag a colour first; without it the at() below would throw for a tag that has none.
  deriveMissingColors();
  Json list = Json::array();
  for (const auto& p : *peers) list.push_back(p->toCustomJson(true));
  Json colors = Json::object();
  for (const auto& t : tags) colors[s8(t)] = tagColors.at(t);
  // Colours whose tag is not in the list are sent as well, after the listed ones, so a push does
  // not lose them.
  for (const auto& [t, c] : tagColors)
    if (!colors.contains(s8(t))) colors[s8(t)] = c;
  Json tagList = Json::array();
  for (const auto& t : tags) tagList.push_back(s8(t));
  // The colours go out as a text holding JSON, the form that deserialize reads back.
  Json document{{"tags", std::move(tagList)}, {"peers", std::move(list)}, {"tag_colors", colors.dump()}};
  return document.dump();
}

QCoro::Task<bool> LegacyAb::pushAb(bool toastIfFail, bool toastIfSucc) {
  auto self = shared_from_this();
  _model->log(QString("pushAb: toastIfFail:%1, toastIfSucc:%2").arg(toastIfFail ? "true" : "false",
                                                                      toastIfSucc ? "true" : "false"));
  const UserModel* user = _model->calls().user;
  if (user == nullptr || user->userName.get().isEmpty()) co_return false;
  // A push replaces the whole book on the server, so one built without reading that book first
  // could wipe out its peers.
  if (!readFromServer()) {
    _model->log("pushAb: the server's book was not read in this run; nothing sent");
    co_return false;
  }
  const uint64_t epoch = _model->epoch();
  auto fn = [this]() { return sendPush(); };
  const bool ok = co_await enqueue(true, std::move(fn));
  // After a change of epoch the result is still returned, but no toast is shown for it.
  if (_model->epoch() != epoch) co_return ok;
  const AbCalls& calls = _model->calls();
  if (!ok && toastIfFail && calls.toastError) calls.toastError(pushError);
  if (ok && toastIfSucc && calls.toastSuccess) calls.toastSuccess(_model->translated("Successful"));
  co_return ok;
}

QCoro::Task<bool> LegacyAb::sendPush() {
  auto self = shared_from_this();
  const uint64_t epoch = _model->epoch();
  pushError.clear();
  _model->notifyPeers();
  QString error;
  try {
    Json body{{"data", serialize()}};
    const ApiResponse r = co_await _model->request("post", "/api/ab", std::move(body));
    if (_model->epoch() != epoch) co_return false;
    // An empty or "null" body means success only with status 200. Otherwise the body is decoded:
    // an "error" in it fails the push even with status 200, and a reply without one fails on any
    // other status.
    if (r.statusCode == 200 && (r.body.isEmpty() || QString::fromUtf8(r.body).toLower() == "null")) co_return true;
    const Json reply = jsonDecodeRespMap(r.body, r.statusCode);
    if (auto e = reply.find("error"); e != reply.end()) error = abErrorText(*e);
    else if (r.statusCode != 200) error = "HTTP " + QString::number(r.statusCode);
    else co_return true;
  } catch (const AbRequestError& e) {
    error = e.text();
  } catch (const std::exception& e) {
    error = what(e);
  }
  if (_model->epoch() != epoch) co_return false;
  // Set only when the epoch is unchanged, and before the waiters resume, so pushAb can show it in
  // its toast.
  pushError = _model->translated("push_ab_failed_tip") + ": " + _model->translated(error);
  _model->notify();
  co_return false;
}

// ---- Read before write --------------------------------------------------------------

bool LegacyAb::readFromServer() const { return _readInEpoch == _model->epoch(); }

QString LegacyAb::notReadText() const {
  return _model->translated("push_ab_failed_tip") + ": " + _model->translated("ab_not_read_tip");
}

// Each edit of the user passes through here before it touches the book. It returns at once when
// the book was read in this epoch and otherwise pulls; false means that the edit must not be made.
QCoro::Task<bool> LegacyAb::readBeforeEdit(bool toast) {
  auto self = shared_from_this();
  if (readFromServer()) co_return true;
  const uint64_t epoch = _model->epoch();
  // Queued behind any pull already on its way, so it reads what follows it.
  const bool ok = co_await pullAbImpl(false);
  if (_model->epoch() != epoch) co_return false;
  if (ok) initialized = true;
  _model->notify();
  // Asks for the read itself and not for the pull's result: a server that holds no book makes the
  // pull return false, yet it was read and may be edited.
  if (readFromServer()) co_return true;
  _model->log("legacy ab edit refused: the server's book could not be read");
  if (toast && _model->calls().toastError) _model->calls().toastError(notReadText());
  co_return false;
}

// ---- Edits -------------------------------------------------------------------------

QCoro::Task<std::optional<QString>> LegacyAb::addPeers(std::vector<Json> maps) {
  auto self = shared_from_this();
  // Waits before looking anything up, because the pull may replace the whole peer list. The result
  // is an error text, or nullopt when the push went through.
  if (!co_await readBeforeEdit(true)) co_return notReadText();
  try {
    for (auto& map : maps) {
      if (!map.is_object()) continue;
      // Taken out before the map becomes a peer, so it reaches neither the local book nor the
      // pushed one.
      map.erase("password");
      Peer incoming = Peer::fromJson(map);
      PeerPtr stored = find(incoming.id);
      if (!stored) {
        peers->push_back(std::make_shared<Peer>(std::move(incoming)));
        continue;
      }
      merge(*stored, incoming);
      // What the group knows of the peer only fills fields still empty after the merge. It applies
      // to peers already in the book, not to ones just added.
      if (const auto& groupPeer = _model->calls().groupPeer)
        if (const std::optional<Peer> known = groupPeer(stored->id)) {
          if (stored->username.isEmpty()) stored->username = known->username;
          if (stored->hostname.isEmpty()) stored->hostname = known->hostname;
          if (stored->platform.isEmpty()) stored->platform = known->platform;
        }
    }
  } catch (const std::exception& e) {
    _model->log("legacy addPeers: " + what(e));
    co_return what(e);
  }
  edited();
  if (!co_await pushAb()) co_return QStringLiteral("Failed to push to server");
  co_return std::nullopt;
}

QCoro::Task<bool> LegacyAb::deletePeers(QStringList ids) {
  auto self = shared_from_this();
  if (!co_await readBeforeEdit(true)) co_return false;
  // Ids that are not in the book match nothing and are no error.
  std::erase_if(*peers, [&](const PeerPtr& p) { return ids.contains(p->id); });
  edited();
  co_return co_await pushAb();
}

QCoro::Task<bool> LegacyAb::changeTagForPeers(QStringList ids, QStringList newTags) {
  auto self = shared_from_this();
  if (!co_await readBeforeEdit(true)) co_return false;
  // Replaces the tags of each listed peer; the old ones are not kept beside the new.
  for (auto& p : *peers)
    if (ids.contains(p->id)) p->tags = newTags;
  edited();
  co_return co_await pushAb();
}

QCoro::Task<bool> LegacyAb::addTags(QStringList newTags, std::map<QString, uint32_t>) {
  auto self = shared_from_this();
  if (!co_await readBeforeEdit(true)) co_return false;
  // The list is checked as it grows, so a name given twice is added once.
  for (const auto& t : newTags)
    if (!tags.contains(t)) tags << t;
  deriveMissingColors();
  edited();
  co_return co_await pushAb();
}

QCoro::Task<bool> LegacyAb::renameTag(QString oldName, QString newName) {
  auto self = shared_from_this();
  if (!co_await readBeforeEdit(true)) co_return false;
  // Two tags must not merge into one. Renaming an existing tag to its own name is refused here
  // too.
  if (tags.contains(newName)) {
    if (_model->calls().toastError) _model->calls().toastError("Tag " + newName + " already exists");
    co_return false;
  }
  // Renamed in place, so the tag keeps its position in the list; the peers and the colour follow
  // below.
  for (auto& t : tags)
    if (t == oldName) t = newName;
  for (auto& p : *peers)
    for (auto& t : p->tags)
      if (t == oldName) t = newName;
  if (auto it = tagColors.find(oldName); it != tagColors.end()) {
    // Copied out first, since the erase ends the iterator's life.
    const uint32_t color = it->second;
    tagColors.erase(it);
    tagColors[newName] = color;
  }
  edited();
  co_return co_await pushAb();
}

QCoro::Task<bool> LegacyAb::setTagColor(QString tag, uint32_t color) {
  auto self = shared_from_this();
  if (!co_await readBeforeEdit(true)) co_return false;
  // Only a tag of the book gets a colour, so no entry is made for an unknown name.
  if (tags.contains(tag)) {
    tagColors[tag] = color;
    edited();
  }
  co_return co_await pushAb();
}

QCoro::Task<bool> LegacyAb::deleteTag(QString tag) {
  auto self = shared_from_this();
  if (!co_await readBeforeEdit(true)) co_return false;
  // The selection lets go of the tag too, or it would keep a name that the book no longer has.
  _model->current()->selectedTags.removeAll(tag);
  tags.removeAll(tag);
  tagColors.erase(tag);
  for (auto& p : *peers) p->tags.removeOne(tag);
  edited();
  co_return co_await pushAb();
}

QCoro::Task<bool> LegacyAb::changeAlias(QString alias, QString id) {
  auto self = shared_from_this();
  if (!co_await readBeforeEdit(true)) co_return false;
  // Looked up after the read, since a pull swaps in new peer objects. An unknown id fails without
  // a push.
  PeerPtr p = find(id);
  if (!p) co_return false;
  // An empty alias is accepted, but a later merge may then fill it from the incoming peer.
  p->alias = alias;
  edited();
  co_return co_await pushAb();
}

QCoro::Task<bool> LegacyAb::changePersonalHashPassword(QString id, QString hash) {
  auto self = shared_from_this();
  PeerPtr p = find(id);
  // Checked before the read, so that an unknown peer or an unchanged hash costs no request; both
  // count as done.
  if (!p || p->hash == hash) co_return true;
  if (!co_await readBeforeEdit(false)) co_return false;
  p = find(id);  // the pull may have brought another record
  if (!p || p->hash == hash) co_return true;
  p->hash = hash;
  edited();
  co_return co_await pushAb(false, false);
}

QCoro::Task<> LegacyAb::syncFromRecent(PeerList recent) {
  auto self = shared_from_this();
  // The sync runs on a timer: it waits for a pull to read the server's book.
  if (!readFromServer()) co_return;
  bool changed = false;
  for (const auto& r : recent) {
    PeerPtr stored = find(r->id);
    if (!stored) {
      // A copy, so that later edits to the book do not reach the peer in the recent list.
      peers->push_back(std::make_shared<Peer>(Peer::copy(*r)));
      changed = true;
      continue;
    }
    // merge does not say whether it changed anything, so the state before it is kept for
    // comparison. A second sync with the same list then finds no difference and sends nothing.
    const Peer before = Peer::copy(*stored);
    merge(*stored, *r);
    if (!peerSyncEqual(*stored, before)) changed = true;
  }
  if (!changed) co_return;
  edited();
  const uint64_t epoch = _model->epoch();
  co_await pushAb(false, false);
  // The tab is refreshed whether or not the push succeeded, because the local book has changed
  // either way.
  if (_model->epoch() == epoch) _model->refreshTab();
}

}  // namespace ui

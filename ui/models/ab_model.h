// AbModel: the signed-in user's address books. It holds every loaded book
// by name, knows the current one, pulls the book list and the books from
// the API server, keeps a cache of them through the core (keyed by a
// SHA-256 digest of the access token, never the token), copies fresh data
// of recent sessions into the current book (main window only) and carries
// out every edit the address-book views ask for.
//
// A book is a BaseAb: Ab (a personal or shared book of the API server,
// read page by page and edited item by item), LegacyAb (the single-blob
// book of servers without personal books) or DummyAb (the placeholder
// while no book of the current name is loaded).
//
// Server JSON is read strictly: a page whose "data" is not a list, an entry
// that is not an object or a field of the wrong type fails that page with a
// clear error. Every reset bumps an epoch; pulls and edits that outlive it
// drop their results. Everything runs on the window's UI thread.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <QByteArray>
#include <QObject>
#include <QRgb>
#include <QString>
#include <QStringList>
#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>

#include "models/peer_model.h"
#include "models/user_model.h"

namespace ui {

inline constexpr char kPersonalAbName[] = "My address book";
inline constexpr char kLegacyAbName[] = "Legacy address book";
inline constexpr char kDummyAbName[] = "dummpy";  // the placeholder's name, spelt as it always was
inline constexpr char kUntagged[] = "Untagged";
inline constexpr uint32_t kUntaggedColor = 0xFF0071FF;
inline constexpr int kAbPageSize = 100;
inline constexpr int64_t kAbSyncTickMs = 500;
inline constexpr int kAbSyncEveryTicks = 6;
inline constexpr int64_t kReaddCheckMs = 2000;

enum class ForcePullAb { current, listAndCurrent };
inline QString forcePullAbText(std::optional<ForcePullAb> f) {
  if (!f) return QStringLiteral("null");
  return *f == ForcePullAb::current ? QStringLiteral("ForcePullAb.current") : QStringLiteral("ForcePullAb.listAndCurrent");
}

// The user's share rule of a book: only 2 and 3 allow writing.
enum class ShareRule { read = 1, readWrite = 2, fullControl = 3 };
QString shareRuleDesc(int64_t rule);  // "Read-only", "Read/Write", "Full Control", "" for others

// The profile of one API book. Throws std::invalid_argument on a value of
// the wrong type.
struct AbProfile {
  QString guid, name, owner;
  std::optional<nlohmann::ordered_json> info;
  int64_t rule = 0;
  static AbProfile fromJson(const nlohmann::ordered_json& j);
};

// One tag of an API book; the colour is 32-bit ARGB. Throws
// std::invalid_argument on a value of the wrong type or range.
struct AbTag {
  QString name;
  uint32_t color = 0;
  static AbTag fromJson(const nlohmann::ordered_json& j);
};

// A failed API reply: the error text and the status it came with.
class AbRequestError : public std::runtime_error {
 public:
  AbRequestError(QString text, int statusCode)
      : std::runtime_error(text.toStdString()), _text(std::move(text)), _statusCode(statusCode) {}
  const QString& text() const { return _text; }
  int statusCode() const { return _statusCode; }

 private:
  QString _text;
  int _statusCode;
};

// The readers of the server's replies. The first two throw AbRequestError
// with the body (when short) or the decoding error, prefixed by
// "HTTP <status>, " unless the status is 200.
nlohmann::ordered_json jsonDecodeRespMap(const QByteArray& body, int statusCode);
// The colours in use, as str2color2 takes them.
std::vector<QRgb> tagColorValues(const std::map<QString, uint32_t>& colors);
// A new tag's colour: by its name, unlike the colours in use where it can be.
uint32_t derivedTagColor(const QString& tag, const std::map<QString, uint32_t>& colors);
// The value of an "error" key as text (a non-text value in its JSON form).
QString abErrorText(const nlohmann::ordered_json& value);
nlohmann::ordered_json jsonDecodeRespList(const QByteArray& body, int statusCode);
// The error text of an edit's reply; empty only for 200 with an empty body.
QString jsonDecodeActionResp(int statusCode, const QByteArray& body);
// The address-book page's tag filter: whether a peer with these tags is
// listed for the selected tags ("Untagged" adds the peers without tags;
// otherwise every selected tag, or one of them, must be the peer's).
bool hitTag(const QStringList& selected, const QStringList& peerTags, bool intersection);
// The peers of a list that the filter lists, in order.
PeerList filterByTags(const PeerList& peers, const QStringList& selected, bool intersection);

// The paged lists of the API server: asks fetch for pages 1, 2, ... and
// hands each page's "data" list to take. The paging ends on a page without
// "total", on an empty page, or once page x 100 reaches the first total the
// server gave; fetch ends it quietly by answering nullopt. A reply with
// "error", another status than 200, a malformed page or an item that take
// cannot read (it throws) fails with AbRequestError; a malformed page's
// error names the page.
using PageFetch = std::function<QCoro::Task<std::optional<ApiResponse>>(int page)>;
using PageTake = std::function<void(const nlohmann::ordered_json& items)>;
QCoro::Task<> collectPages(PageFetch fetch, PageTake take);

// A SHA-256 digest of the token in lower-case hex: what the caches compare.
QString tokenDigest(const QString& token);

// What the model needs of its window: the core's options and caches, the
// HTTP service, the clock, toasts, the log and the signed-in user.
struct AbCalls {
  UserModel* user = nullptr;
  std::function<bool()> isDisableAb;
  std::function<bool()> isCustomClient;
  std::function<QString(const QString& key)> getLocalOption;
  std::function<QCoro::Task<>(QString key, QString value)> setLocalOption;
  std::function<QString(const QString& key)> getLocalUiOption;
  std::function<QCoro::Task<QString>()> getApiServer;
  // method "get", "post", "put" or "delete". Throws when the request itself fails.
  std::function<QCoro::Task<ApiResponse>(QString method, QString url, std::map<QString, QString> headers,
                                         std::optional<QString> body)>
      request;
  std::function<std::map<QString, QString>()> httpHeaders;  // "Authorization": "Bearer " + token
  std::function<void(QString json)> saveAb;                 // handed over, not awaited
  std::function<QCoro::Task<QString>()> loadAb;
  std::function<QCoro::Task<>()> clearAb;
  std::function<QCoro::Task<QString>()> getNewStoredPeers;
  std::function<QCoro::Task<QString>(QString idsJson)> loadRecentPeersForAb;
  std::function<QCoro::Task<bool>(QString id)> peerExists;
  // Runs fn once, ms milliseconds from now, on the window's clock.
  std::function<void(int64_t ms, std::function<void()> fn)> after;
  std::function<void(const QString& line)> log;
  std::function<void(const QString& text)> toastError;  // red
  std::function<void(const QString& text)> toastInfo;   // light blue
  std::function<void(const QString& text)> toastSuccess;
  std::function<QString(const QString& key)> translate;
  // The group model's peer of that ID, if it has one.
  std::function<std::optional<Peer>(const QString& id)> groupPeer;
};

class AbModel;

class BaseAb : public std::enable_shared_from_this<BaseAb> {
 public:
  explicit BaseAb(AbModel* model) : _model(model) {}
  virtual ~BaseAb() = default;

  SharedPeerList peers = std::make_shared<PeerList>();
  QStringList tags;
  std::map<QString, uint32_t> tagColors;
  QStringList selectedTags;
  QString pullError;
  QString pushError;
  bool abLoading = false;
  bool initialized = false;

  virtual QString name() const = 0;
  bool isPersonal() const;
  virtual bool canWrite() const = 0;
  virtual bool isDummy() const { return false; }

  // Pulls this book unless a pull of it runs already.
  QCoro::Task<> pullAb(bool quiet);
  bool pulling() const { return _pulling; }

  virtual QCoro::Task<bool> pullAbImpl(bool quiet) = 0;
  virtual QCoro::Task<bool> deletePeers(QStringList ids) = 0;
  // The error text, nullopt on success.
  virtual QCoro::Task<std::optional<QString>> addPeers(std::vector<nlohmann::ordered_json> peers) = 0;
  virtual QCoro::Task<bool> changeTagForPeers(QStringList ids, QStringList tags) = 0;
  virtual QCoro::Task<bool> addTags(QStringList tags, std::map<QString, uint32_t> colors) = 0;
  virtual QCoro::Task<bool> renameTag(QString oldName, QString newName) = 0;
  virtual QCoro::Task<bool> setTagColor(QString tag, uint32_t color) = 0;
  virtual QCoro::Task<bool> deleteTag(QString tag) = 0;
  virtual QCoro::Task<bool> changeAlias(QString alias, QString id) = 0;
  virtual QCoro::Task<bool> changeNote(QString id, QString note) = 0;
  virtual QCoro::Task<bool> changeSharedPassword(QString id, QString password) = 0;
  virtual QCoro::Task<bool> changePersonalHashPassword(QString id, QString hash) = 0;
  virtual QCoro::Task<> syncFromRecent(PeerList recent) = 0;
  virtual void setSharedProfile(const AbProfile&) {}

  // Keeps only the tags of this book in the map's "tags" list.
  void removeNonExistentTags(nlohmann::ordered_json& peer) const;
  bool tagContainBy(const QString& tag) const { return tags.contains(tag); }
  PeerPtr find(const QString& id) const;

 protected:
  AbModel* _model;
  bool _pulling = false;
};

class Ab final : public BaseAb {
 public:
  Ab(AbModel* model, AbProfile profile, bool personal)
      : BaseAb(model), sharedProfile(std::move(profile)), personal(personal) {}

  AbProfile sharedProfile;
  const bool personal;

  QString name() const override { return personal ? QString(kPersonalAbName) : sharedProfile.name; }
  QString guid() const { return sharedProfile.guid; }
  // The guid as one percent-encoded path segment: a server's text never changes the path.
  QString guidPath() const;
  bool canWrite() const override;
  void setSharedProfile(const AbProfile& profile) override { sharedProfile = profile; }

  QCoro::Task<bool> pullAbImpl(bool quiet) override;
  QCoro::Task<bool> deletePeers(QStringList ids) override;
  QCoro::Task<std::optional<QString>> addPeers(std::vector<nlohmann::ordered_json> peers) override;
  QCoro::Task<bool> changeTagForPeers(QStringList ids, QStringList tags) override;
  QCoro::Task<bool> addTags(QStringList tags, std::map<QString, uint32_t> colors) override;
  QCoro::Task<bool> renameTag(QString oldName, QString newName) override;
  QCoro::Task<bool> setTagColor(QString tag, uint32_t color) override;
  QCoro::Task<bool> deleteTag(QString tag) override;
  QCoro::Task<bool> changeAlias(QString alias, QString id) override;
  QCoro::Task<bool> changeNote(QString id, QString note) override;
  QCoro::Task<bool> changeSharedPassword(QString id, QString password) override;
  QCoro::Task<bool> changePersonalHashPassword(QString id, QString hash) override;
  QCoro::Task<> syncFromRecent(PeerList recent) override;

 private:
  // Requests one page after another until the stop rules say so.
  QCoro::Task<> fetchPeers(PeerList& out);
  QCoro::Task<> fetchTags(std::vector<AbTag>& out);
  // Sends the edits in order; false at the first error (shown in a red toast).
  struct Edit {
    QString method, path;
    nlohmann::ordered_json body;
  };
  QCoro::Task<bool> sendEdits(QString opName, std::vector<Edit> edits);
  QCoro::Task<bool> setPassword(nlohmann::ordered_json body);
  QCoro::Task<bool> syncOnePeer(Peer& peer, const Peer& recent, bool& hashChanged);
  QCoro::Task<bool> updatePeer(nlohmann::ordered_json body, QString opName);
};

// The placeholder: holds nothing, changes nothing, never initializes.
class DummyAb final : public BaseAb {
 public:
  explicit DummyAb(AbModel* model) : BaseAb(model) {}
  QString name() const override { return QString(kDummyAbName); }
  bool canWrite() const override { return false; }
  bool isDummy() const override { return true; }
  QCoro::Task<bool> pullAbImpl(bool) override { co_return false; }
  QCoro::Task<bool> deletePeers(QStringList) override { co_return false; }
  QCoro::Task<std::optional<QString>> addPeers(std::vector<nlohmann::ordered_json>) override {
    co_return QString(kDummyAbName);
  }
  QCoro::Task<bool> changeTagForPeers(QStringList, QStringList) override { co_return false; }
  QCoro::Task<bool> addTags(QStringList, std::map<QString, uint32_t>) override { co_return false; }
  QCoro::Task<bool> renameTag(QString, QString) override { co_return false; }
  QCoro::Task<bool> setTagColor(QString, uint32_t) override { co_return false; }
  QCoro::Task<bool> deleteTag(QString) override { co_return false; }
  QCoro::Task<bool> changeAlias(QString, QString) override { co_return false; }
  QCoro::Task<bool> changeNote(QString, QString) override { co_return false; }
  QCoro::Task<bool> changeSharedPassword(QString, QString) override { co_return false; }
  QCoro::Task<bool> changePersonalHashPassword(QString, QString) override { co_return false; }
  QCoro::Task<> syncFromRecent(PeerList) override { co_return; }
};

// The single-blob book of a server without personal books: the whole book
// is one JSON document under "/api/ab" (tags, peers in their custom form
// with the hash, and "tag_colors" as JSON text), carried as JSON text in
// the reply's "data". Every edit changes the local lists, then pushes the
// whole document.
//
// Pulls and pushes go through one queue, one request at a time. Pushes
// that wait together send one document, the latest, and every caller gets
// its result with its own toasts; a pull queued before a local edit does
// not overwrite that edit (the edit's push follows it in the queue). A
// malformed document fails its pull with a clear error and changes
// nothing.
class LegacyAb final : public BaseAb {
 public:
  explicit LegacyAb(AbModel* model) : BaseAb(model) {}
  QString name() const override { return QString(kLegacyAbName); }
  bool canWrite() const override { return true; }

  QCoro::Task<bool> pullAbImpl(bool quiet) override;
  QCoro::Task<bool> deletePeers(QStringList ids) override;
  QCoro::Task<std::optional<QString>> addPeers(std::vector<nlohmann::ordered_json> peers) override;
  QCoro::Task<bool> changeTagForPeers(QStringList ids, QStringList tags) override;
  QCoro::Task<bool> addTags(QStringList tags, std::map<QString, uint32_t> colors) override;
  QCoro::Task<bool> renameTag(QString oldName, QString newName) override;
  QCoro::Task<bool> setTagColor(QString tag, uint32_t color) override;
  QCoro::Task<bool> deleteTag(QString tag) override;
  QCoro::Task<bool> changeAlias(QString alias, QString id) override;
  QCoro::Task<bool> changeNote(QString, QString) override { co_return false; }  // the document keeps no notes
  QCoro::Task<bool> changeSharedPassword(QString, QString) override { co_return false; }  // nor passwords
  QCoro::Task<bool> changePersonalHashPassword(QString id, QString hash) override;
  QCoro::Task<> syncFromRecent(PeerList recent) override;

  // Writes the whole book; false when signed out or when the server refused.
  QCoro::Task<bool> pushAb(bool toastIfFail = true, bool toastIfSucc = true);
  // The document's JSON text; tags without a colour get their derived one first.
  std::string serialize();
  // Replaces the lists with a document's (online flags kept by ID). Throws
  // std::invalid_argument, changing nothing, when the document is malformed.
  void deserialize(const nlohmann::ordered_json& document);
  // Requests queued or running.
  size_t queued() const { return _queue.size(); }

  // The merge of a peer into a stored one: hash, user, host and platform
  // when given; the alias only when the stored one has none.
  static void merge(Peer& stored, const Peer& incoming);

 private:
  struct Turn;
  // Runs fn after the turns ahead of it; a push joins a push still waiting.
  QCoro::Task<bool> enqueue(bool isPush, std::function<QCoro::Task<bool>()> fn);
  QCoro::Task<> drain();
  QCoro::Task<bool> sendPull(bool quiet, uint64_t editsAtQueue);
  QCoro::Task<bool> sendPush();
  // Marks a local change: pulls queued before it keep their hands off.
  void edited() { ++_edits; }
  void deriveMissingColors();
  // A push replaces the server's whole document, so it is made only from
  // the server's book: true once a pull of this run has read it. An edit
  // made before that pulls first; when the book still cannot be read it is
  // refused (with the reason in a red toast when toast is set) and changes
  // nothing.
  bool readFromServer() const;
  QCoro::Task<bool> readBeforeEdit(bool toast);
  QString notReadText() const;

  std::vector<std::shared_ptr<Turn>> _queue;
  bool _draining = false;
  uint64_t _edits = 0;
  std::optional<uint64_t> _readInEpoch;  // the model's epoch of the last pull that read the server's book
};

using AbPtr = std::shared_ptr<BaseAb>;

class AbModel : public QObject {
  Q_OBJECT
 public:
  explicit AbModel(PlatformFFI* platform = nullptr, Peers::Log log = {});
  ~AbModel() override;

  void bind(AbCalls calls) { _calls = std::move(calls); }
  bool bound() const { return static_cast<bool>(_calls.request); }
  const AbCalls& calls() const { return _calls; }
  // The recent-session sync: a 500 ms tick for the life of the model (main window only).
  void startSyncTimer();

  // The books in insertion order.
  std::vector<std::pair<QString, AbPtr>> addressbooks;
  QString currentName;
  bool legacyMode = false;
  bool sortTags = false;
  bool filterByIntersection = false;
  std::unique_ptr<Peers> peersModel;

  // Queries.
  AbPtr current() const;
  AbPtr book(const QString& name) const;
  SharedPeerList currentAbPeers() const { return current()->peers; }
  QStringList currentAbTags() const { return current()->tags; }
  QStringList selectedTags() const { return current()->selectedTags; }
  bool currentAbLoading() const { return current()->abLoading; }
  QString currentAbPushError() const { return current()->pushError; }
  QString abPullError() const;
  bool currentAbEmpty() const { return current()->peers->empty() && current()->tags.isEmpty(); }
  QStringList addressBookNames() const;
  QStringList addressBooksCanWrite() const;
  QString translatedName(const QString& name) const;
  PeerPtr find(const QString& id) const { return current()->find(id); }
  bool idContainByCurrent(const QString& id) const { return find(id) != nullptr; }
  QStringList idExistIn(const QString& id) const;
  QString getPeerNote(const QString& id) const;
  QStringList getPeerTags(const QString& id) const;
  PeerList allPeers() const;
  uint32_t getCurrentAbTagColor(const QString& tag) const;
  // The current shared book's default password from its profile's "info".
  std::optional<QString> getdefaultSharedPassword() const;

  // Actions.
  QCoro::Task<> pullAb(std::optional<ForcePullAb> force = std::nullopt, bool quiet = false);
  QCoro::Task<> loadCache();
  QCoro::Task<> reset();
  QCoro::Task<> setCurrentName(QString name);
  void trySetCurrentToLast();
  void clearPullErrors();
  void unsetSelectedTags();
  QCoro::Task<> setShouldAsync(bool on);
  QCoro::Task<std::optional<QString>> addIdToCurrent(QString id, QString alias, QString password, QStringList tags,
                                                     QString note);
  QCoro::Task<std::optional<QString>> addPeersTo(std::vector<nlohmann::ordered_json> peers, QString name);
  QCoro::Task<bool> deletePeers(QStringList ids);
  QCoro::Task<bool> changeTagForPeers(QStringList ids, QStringList tags);
  QCoro::Task<bool> addTags(QStringList tags);
  QCoro::Task<bool> renameTag(QString oldName, QString newName);
  QCoro::Task<bool> setTagColor(QString tag, uint32_t color);
  QCoro::Task<bool> deleteTag(QString tag);
  QCoro::Task<bool> changeAlias(QString alias, QString id);
  QCoro::Task<bool> changeNote(QString id, QString note);
  QCoro::Task<bool> changeSharedPassword(QString abName, QString id, QString password);
  QCoro::Task<bool> changePersonalHashPassword(QString id, QString hash);
  QCoro::Task<> pullNonLegacyAfterChange(std::optional<QString> name = std::nullopt);
  QCoro::Task<bool> pulledAfterEdit(uint64_t epoch);
  // Selecting tags on the page (the filter of the current book).
  void setSelectedTags(QStringList tags);

  void addPeerUpdateListener(std::function<void()> fn) { _peerUpdateListeners["AllPeersLoader"] = std::move(fn); }
  void removePeerUpdateListener() { _peerUpdateListeners.erase("AllPeersLoader"); }

  // The model's pieces the books and tests use.
  uint64_t epoch() const { return _epoch; }
  bool initializedList() const { return _initialized; }
  bool pulledOnce() const { return _pulledOnce; }
  std::optional<QString> personalAbGuid() const { return _personalAbGuid; }
  int timerCounter() const { return _timerCounter; }
  // The cache as saveCache hands it to the core.
  std::string encodeCache() const;
  void saveCache();
  QCoro::Task<> syncFromRecentNow();
  // Work started and not awaited that has not ended yet.
  int pendingWork() const { return *_pending; }

  // For the books: the calls, a translated error line, the request helper.
  void log(const QString& line) const;
  QString translated(const QString& key) const;
  QString pullFailedText(const QString& error) const;
  QCoro::Task<ApiResponse> request(QString method, QString path, std::optional<nlohmann::ordered_json> body,
                                   QString query = {}, std::map<QString, QString> extraHeaders = {});
  void detach(QCoro::Task<> task);
  template <typename T>
  void detach(QCoro::Task<T> task) {
    detach(dropResult(std::move(task)));
  }
  void notify() { emit changed(); }
  void notifyPeers();  // observers of the current book's peers
  void refreshTab();
  void callbackPeerUpdate();
  void signOut();  // after a 401: the user's reset with the other models

 Q_SIGNALS:
  // Any change of the books, the current name, errors or flags.
  void changed();

 private:
  template <typename T>
  static QCoro::Task<> dropResult(QCoro::Task<T> task) {
    co_await std::move(task);
  }
  QCoro::Task<> pullList(std::optional<ForcePullAb> force, bool quiet);
  // The personal book's guid; false when the list pull must stop.
  QCoro::Task<bool> getPersonalAbGuid(bool quiet);
  QCoro::Task<> getSharedAbProfiles(std::vector<AbProfile>& profiles, bool quiet);
  void setListPullError(const QString& error, bool quiet, int statusCode);
  void deserializeCache(const nlohmann::ordered_json& cache);
  QCoro::Task<PeerList> getRecentPeers();
  void tick();
  void scheduleReaddCheck(QStringList ids);
  QCoro::Task<> readdCheck(QStringList ids);
  void putBook(const QString& name, AbPtr book);

  PlatformFFI* _platform;
  AbCalls _calls;
  std::shared_ptr<DummyAb> _dummyAb;
  std::optional<QString> _personalAbGuid;
  QString _listPullError;
  std::map<QString, std::function<void()>> _peerUpdateListeners;
  bool _syncAllFromRecent = true;
  bool _syncFromRecentLock = false;
  int _timerCounter = 0;
  bool _cacheLoadOnceFlag = false;
  bool _pulledOnce = false;
  bool _initialized = false;
  bool _abPulling = false;
  uint64_t _epoch = 0;
  uint64_t _pullStarts = 0;
  bool _timerRunning = false;
  std::shared_ptr<int> _pending = std::make_shared<int>(0);
  std::shared_ptr<const bool> _alive = std::make_shared<const bool>(true);
};

}  // namespace ui

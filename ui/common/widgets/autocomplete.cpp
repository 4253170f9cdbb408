#include "common/widgets/autocomplete.h"

#include <algorithm>

#include <QAbstractItemView>
#include <QKeyEvent>
#include <QWidget>

#include "base/engine.h"
#include "base/native_model.h"
#include "common/common.h"
#include "generated_bridge/kelvoran_impl.h"
#include "models/model.h"

namespace ui {

namespace {

std::set<QString> splitPeerIds(const nlohmann::ordered_json& evt, const char* key) {
  std::set<QString> ids;
  auto it = evt.find(key);
  if (it == evt.end() || !it->is_string()) return ids;
  for (const auto& piece : QString::fromStdString(it->get<std::string>()).split(',', Qt::SkipEmptyParts))
    ids.insert(piece);
  return ids;
}

// Compared in place: a lowered copy of four fields of every peer per keystroke
// is most of the work among thousands of peers.
bool contains(const QString& field, const QString& query) { return field.contains(query, Qt::CaseInsensitive); }

}  // namespace

PeerList mergeAutocompletePeers(const PeerList& ab, const PeerList& group, const PeerList& lan, const PeerList& recent,
                                const QStringList& recentIds) {
  PeerList out;
  std::map<QString, size_t> at;
  const auto add = [&](const Peer& p) {
    if (p.id.isEmpty()) return;
    auto it = at.find(p.id);
    if (it == at.end()) {
      at.emplace(p.id, out.size());
      out.push_back(std::make_shared<Peer>(Peer::copy(p)));
    } else if (p.online) {
      out[it->second]->online = true;
    }
  };
  for (const auto* list : {&ab, &group, &lan, &recent})
    for (const auto& p : *list) add(*p);
  for (const auto& id : recentIds)
    if (!id.isEmpty() && !at.count(id)) add(Peer::fromJson({{"id", id.toStdString()}}));
  return out;
}

std::vector<QString> autocompleteOnlineQueryIds(const PeerList& peers) {
  std::vector<QString> ids;
  std::set<QString> seen;
  for (const auto& p : peers) {
    if (ids.size() >= AllPeersLoader::kMaxQueryIds) break;
    if (!p->id.isEmpty() && seen.insert(p->id).second) ids.push_back(p->id);
  }
  return ids;
}

bool updateAutocompletePeerOnlineStates(const PeerList& peers, const std::set<QString>& offline,
                                        const std::set<QString>& online) {
  bool changed = false;
  for (const auto& p : peers) {
    std::optional<bool> next;
    if (online.count(p->id)) {
      next = true;
    } else if (offline.count(p->id)) {
      next = false;
    }
    if (next && *next != p->online) {
      p->online = *next;
      changed = true;
    }
  }
  return changed;
}

PeerList autocompleteOptions(const PeerList& peers, const QString& fieldText) {
  if (fieldText.isEmpty()) return {};
  const QString bare = QString(fieldText).remove(' ');
  const QString query = (common::isInt64Text(bare) ? bare : fieldText).toLower();
  PeerList out;
  for (const auto& p : peers)
    if (contains(p->id, query) || contains(p->username, query) || contains(p->hostname, query) ||
        contains(p->alias, query))
      out.push_back(p);
  return out;
}

int autocompleteListHeight(int n) {
  int h = 50 * n;
  if (n == 1) h = 52;
  if (n == 3) h = 146;
  if (n == 4) h = 193;
  return std::clamp(h, 0, 200);
}

AutocompleteKeys::AutocompleteKeys(QWidget* field, QAbstractItemView* list, QWidget* popup,
                                   std::function<void(int row)> select)
    : QObject(field), _list(list), _popup(popup), _select(std::move(select)) {
  list->setSelectionMode(QAbstractItemView::SingleSelection);
  field->installEventFilter(this);
}

bool AutocompleteKeys::shown() const {
  return _list && _popup && _popup->isVisible() && _list->isVisible() && _list->model() &&
         _list->model()->rowCount() > 0;
}

bool AutocompleteKeys::eventFilter(QObject*, QEvent* event) {
  const bool override = event->type() == QEvent::ShortcutOverride;
  if ((event->type() != QEvent::KeyPress && !override) || !shown()) return false;
  auto* key = static_cast<QKeyEvent*>(event);
  const int rows = _list->model()->rowCount();
  const int current = _list->currentIndex().isValid() ? _list->currentIndex().row() : -1;
  const auto highlight = [this](int row) {
    if (row < 0) {
      _list->clearSelection();
      _list->setCurrentIndex({});
      return;
    }
    const QModelIndex index = _list->model()->index(row, 0);
    _list->setCurrentIndex(index);
    _list->scrollTo(index);
  };
  switch (key->key()) {
    case Qt::Key_Down:
      if (!override) highlight(std::min(current + 1, rows - 1));
      break;
    case Qt::Key_Up:
      if (!override) highlight(current - 1);
      break;
    case Qt::Key_Return:
    case Qt::Key_Enter:
      if (current < 0) return false;  // the field's own Enter: connect
      if (!override && _select) _select(current);
      break;
    case Qt::Key_Escape:
      if (!override) {
        highlight(-1);
        _popup->hide();
      }
      break;
    default: return false;
  }
  event->accept();  // a window shortcut does not take the key
  return true;
}

AllPeersLoader::AllPeersLoader(std::shared_ptr<FFI> global, Scheduler& scheduler, QueryOnlines query,
                               std::function<void(const QString&)> log)
    : _ffi(std::move(global)), _scheduler(scheduler), _query(std::move(query)), _log(std::move(log)),
      _queryTimer(scheduler) {}

AllPeersLoader::~AllPeersLoader() { clear(); }

void AllPeersLoader::init(std::function<void(std::function<void()>)> setState) {
  _setState = std::move(setState);
  disposed = false;
  for (auto& c : _listConnections) QObject::disconnect(c);
  _listConnections.clear();
  for (Peers* list : {_ffi->recentPeersModel.get(), _ffi->lanPeersModel.get()})
    _listConnections.push_back(QObject::connect(list, &Peers::changed, [this] { mergeAllPeers(); }));
  _ffi->abModel->addPeerUpdateListener([this] { mergeAllPeers(); });
  _ffi->groupModel->addPeerUpdateListener([this] { mergeAllPeers(); });
  std::weak_ptr<const bool> alive = _alive;
  _registered = _ffi->engine().platformFFI().registerEventHandler(
      "callback_query_onlines", name.toStdString(), [this, alive](GlobalEvent evt) -> QCoro::Task<> {
        if (alive.lock()) updateOnlineState(evt);
        co_return;
      });
}

void AllPeersLoader::getAllPeers() {
  if (isPeersLoaded || isPeersLoading) return;
  isPeersLoading = true;
  auto& platform = _ffi->engine().platformFFI();
  if (platform.isBound()) {
    if (_ffi->recentPeersModel->peers->empty()) platform.ffiBind().mainLoadRecentPeers();
    if (_ffi->lanPeersModel->peers->empty()) platform.ffiBind().mainLoadLanPeers();
  }
  mergeAllPeers();
}

void AllPeersLoader::mergeAllPeers() {
  if (disposed) return;
  peers = mergeAutocompletePeers(_ffi->abModel->allPeers(), *_ffi->groupModel->peers, *_ffi->lanPeersModel->peers,
                                 *_ffi->recentPeersModel->peers, _ffi->recentPeersModel->ids);
  updateAutocompletePeerOnlineStates(peers, offlineIds, onlineIds);
  scheduleSetState([this] {
    isPeersLoading = false;
    isPeersLoaded = true;
  });
}

void AllPeersLoader::scheduleSetState(std::function<void()> fn) {
  if (disposed) return;
  if (_setState) {
    _setState(std::move(fn));
  } else {
    fn();
  }
}

void AllPeersLoader::queryOnlines(const PeerList& options) {
  if (disposed) return;
  lastQueriedPeers = options;
  const auto list = autocompleteOnlineQueryIds(options);
  const std::set<QString> ids(list.begin(), list.end());
  _queryTimer.cancel();
  if (ids.empty()) return;
  if (ids == lastQueriedIds && _scheduler.nowMs() - lastQueryTime < kSameQueryAfterMs) return;
  std::vector<std::string> asked;
  for (const auto& id : list) asked.push_back(id.toStdString());
  std::weak_ptr<const bool> alive = _alive;
  _queryTimer.start(kQueryDebounceMs, [this, alive, ids, asked] {
    _query(asked, [this, alive, ids](std::optional<QString> error) {
      if (!alive.lock()) return;
      if (error) {
        if (_log) _log(QStringLiteral("query autocomplete online state failed: ") + *error);
        return;
      }
      if (disposed) return;
      lastQueriedIds = ids;
      lastQueryTime = _scheduler.nowMs();
    });
  });
}

void AllPeersLoader::updateOnlineState(const nlohmann::ordered_json& evt) {
  if (disposed) return;
  onlineIds = splitPeerIds(evt, "onlines");
  offlineIds = splitPeerIds(evt, "offlines");
  const bool a = updateAutocompletePeerOnlineStates(peers, offlineIds, onlineIds);
  const bool b = updateAutocompletePeerOnlineStates(lastQueriedPeers, offlineIds, onlineIds);
  if (a || b) scheduleSetState([] {});
}

void AllPeersLoader::clear() {
  if (disposed) return;
  for (auto& c : _listConnections) QObject::disconnect(c);
  _listConnections.clear();
  _ffi->abModel->removePeerUpdateListener();
  _ffi->groupModel->removePeerUpdateListener();
  if (_registered) _ffi->engine().platformFFI().unregisterEventHandler("callback_query_onlines", name.toStdString());
  _registered = false;
  _queryTimer.cancel();
  lastQueriedPeers.clear();
  _setState = nullptr;
  disposed = true;
}

}  // namespace ui

// The remote-ID field's suggestions: AllPeersLoader merges the peers of the
// address books, the device groups, the discovered and the recent lists
// into one list without duplicate IDs, keeps their online flags and asks
// the core, debounced, for the online state of the offered peers. The
// options rules and the list's height are free functions. UI thread only.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QString>
#include <qcoro/qcorotask.h>

#include "base/scheduler.h"
#include "models/peer_model.h"

class QAbstractItemView;
class QEvent;
class QWidget;

namespace ui {

class FFI;

// The merged list: address book, groups, discovered, recent, then the
// recent IDs without a record as blank peers; copies, the first entry of an
// ID kept and made online when any later copy is.
PeerList mergeAutocompletePeers(const PeerList& ab, const PeerList& group, const PeerList& lan, const PeerList& recent,
                                const QStringList& recentIds);
// The distinct non-empty IDs of the peers, at most 20.
std::vector<QString> autocompleteOnlineQueryIds(const PeerList& peers);
// Applies the last online answer; true when a flag changed.
bool updateAutocompletePeerOnlineStates(const PeerList& peers, const std::set<QString>& offline,
                                        const std::set<QString>& online);
// The options of a field text: none for the empty text; else the peers
// whose ID, user, host or alias (lower case) holds the query (the text
// without spaces when that is an integer, else the text, lower-cased).
PeerList autocompleteOptions(const PeerList& peers, const QString& fieldText);
// The height of the options list for n options.
int autocompleteListHeight(int n);

// The ID field's keys for its suggestions, while they show: Down moves
// from the field into the list and down it, Up back up (past the first row
// to the field), Enter takes the highlighted suggestion and Escape closes
// the list. The field keeps the focus, so typing goes on; other keys, and
// all keys while the list is hidden, are the field's.
class AutocompleteKeys : public QObject {
 public:
  AutocompleteKeys(QWidget* field, QAbstractItemView* list, QWidget* popup, std::function<void(int row)> select);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  bool shown() const;
  QPointer<QAbstractItemView> _list;
  QPointer<QWidget> _popup;
  std::function<void(int)> _select;
};

class AllPeersLoader {
 public:
  static constexpr int kQueryDebounceMs = 300;
  static constexpr int kSameQueryAfterMs = 5000;
  static constexpr size_t kMaxQueryIds = 20;

  // Sends the query; done runs with the error text, or none once sent.
  // Callbacks rather than a coroutine: a call the core never answers leaves nothing behind.
  using QueryOnlines =
      std::function<void(std::vector<std::string> ids, std::function<void(std::optional<QString> error)> done)>;
  AllPeersLoader(std::shared_ptr<FFI> global, Scheduler& scheduler, QueryOnlines query,
                 std::function<void(const QString&)> log = {});
  ~AllPeersLoader();

  PeerList peers;
  bool isPeersLoading = false;
  bool isPeersLoaded = false;
  std::set<QString> lastQueriedIds;
  int64_t lastQueryTime = 0;
  PeerList lastQueriedPeers;
  std::set<QString> onlineIds, offlineIds;
  bool disposed = false;
  const QString name = QStringLiteral("AllPeersLoader");

  // Starts listening; redraw runs the given step and redraws the page.
  void init(std::function<void(std::function<void()>)> setState);
  void getAllPeers();
  void queryOnlines(const PeerList& options);
  void clear();
  // The handler of "callback_query_onlines".
  void updateOnlineState(const nlohmann::ordered_json& evt);

 private:
  void mergeAllPeers();
  void scheduleSetState(std::function<void()> fn);

  std::shared_ptr<FFI> _ffi;
  Scheduler& _scheduler;
  QueryOnlines _query;
  std::function<void(const QString&)> _log;
  std::function<void(std::function<void()>)> _setState;
  ScopedTimer _queryTimer;
  std::vector<QMetaObject::Connection> _listConnections;
  bool _registered = false;
  std::shared_ptr<const bool> _alive = std::make_shared<const bool>(true);
};

}  // namespace ui

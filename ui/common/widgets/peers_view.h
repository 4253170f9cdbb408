// The peer views of the home page: one view per peer list, filtered by the
// shared search text, sorted by the shared sort choice, laid out as big
// tiles, small tiles or a list by one item delegate (no widget per card),
// capped at 1000 cards, with the online dots of the cards on screen kept
// fresh by OnlineChecker. UI thread only.
#pragma once

#include <array>
#include <functional>
#include <memory>
#include <set>

#include <QListView>
#include <QPointer>
#include <QString>
#include <qcoro/qcorotask.h>

#include "base/scheduler.h"
#include "base/state_model.h"
#include "common/widgets/peer_card.h"
#include "models/peer_model.h"
#include "models/peer_tab_model.h"

class QKeyEvent;
class QLabel;
class QStackedLayout;

namespace ui {

class Engine;
class PeerListModel;

enum class PeerUiType { grid = 0, tile = 1, list = 2 };
// The sort choices, which are also their translation keys.
inline constexpr std::array<const char*, 4> kPeerSortTypes = {"Remote ID", "Remote Host", "Username", "Status"};
bool isPeerSortType(const QString& sort);
inline constexpr int kMaxPeerCards = 1000;

// The search text, sort choice and card layout that every view of a window shares.
struct PeerViewSettings {
  Observable<QString> peerSearchText{};
  Observable<QString> peerSort{};
  Observable<PeerUiType> peerCardUiType{PeerUiType::grid};
  // The address-book page's tag panel is hidden ("hideAbTagsPanel" is "Y").
  Observable<bool> hideAbTagsPanel{false};
};
// The window's settings (made on first use, the sort read from "peer-sorting").
PeerViewSettings& peerViewSettings(Engine& engine);

// True when the lower-case text is empty or in the peer's ID, host, user or
// alias (lower case); on the address-book and group tabs also its note.
bool matchPeer(const QString& lowerText, const Peer& peer, int tab);
// The peers to show: filtered, sorted (not the recent list: its order is
// the core's), then searched. An unknown sort choice sorts by "Remote ID"
// and is handed to storeSort.
PeerList matchPeers(const QString& searchText, const QString& sortBy, const PeerList& peers, bool isRecent, int tab,
                    const std::function<bool(const Peer&)>& filter = {},
                    const std::function<void(const QString&)>& storeSort = {});

// The online check of one view: every 300 ms, a changed visible set is
// queried once it has been still for 1 s; an unchanged one again every
// interval (20 s on the public server, at most 3 times without a reset;
// 6 s otherwise) while the window has the focus.
class OnlineChecker {
 public:
  static constexpr int kTickMs = 300;
  static constexpr int kStillMs = 1000;
  static constexpr int kPublicIntervalMs = 20000;
  static constexpr int kOwnServerIntervalMs = 6000;
  static constexpr int kMaxQueriesWithoutReset = 3;

  using Query = std::function<void(const std::set<QString>& ids)>;
  OnlineChecker(Scheduler& scheduler, Query query);
  // Starts the ticks once the public-server answer is known.
  void start(bool usingPublicServer);
  void stop();

  void onVisibilityChanged(const QString& id, bool visible);
  // A new set of cards was shown for a load: all of them, queried at once.
  void onLoad(const std::set<QString>& ids);
  void onWindowFocus();
  void onWindowBlur();

  const std::set<QString>& visiblePeerIds() const { return _visible; }
  int queryCount() const { return _queryCount; }
  int queryInterval() const { return _interval; }

 private:
  void tick();
  void queryOnlines(bool forLoad);

  Scheduler& _scheduler;
  Query _query;
  ScopedTimer _timer;
  std::set<QString> _visible, _queried;
  int64_t _lastChangeTime;
  int64_t _lastQueryTime;
  int _queryCount = 0;
  bool _isActive = true;
  bool _usingPublic = true;
  int _interval = kPublicIntervalMs;
};

// One view of a peer list. Qt's own selection is off; a tap, a long press
// and a double tap go to the tab model and the connect callback, the more
// button to moreRequested; right clicks do nothing. By keys: the focused
// card (drawn with a ring) moves with the arrows, Return connects, Space
// taps, the menu key and Shift+F10 open its menu.
class PeersView : public QWidget {
  Q_OBJECT
 public:
  struct Calls {
    std::function<void(const PeerPtr&, int tab)> connect;  // a double tap outside multi-selection
    std::function<void(const std::set<QString>&)> queryOnlines;
    std::function<QString(const QString&)> translate;
    // Asked once when a view starts its online check; the answer goes to
    // the given callback (none: the public server).
    std::function<void(std::function<void(bool)>)> usingPublicServer;
    // The key of the text an empty list shows instead of its source's own
    // tip (the empty text: that tip), e.g. when the list could not be read.
    std::function<QString()> emptyTip;
    bool hideUsername = false;
    PeerCardLook look;  // its translate defaults to the one above
  };
  PeersView(Peers& list, int tab, PeerTabModel& tabModel, PeerViewSettings& settings, Scheduler& scheduler,
            Calls calls, std::function<bool(const Peer&)> filter = {}, QWidget* parent = nullptr);
  ~PeersView() override;

  // The peers shown now, in order.
  const PeerList& shown() const { return _shown; }
  QListView* listView() const { return _view; }
  OnlineChecker& checker() { return _checker; }
  // Recomputes the cards on screen (after layout, scroll or resize).
  void updateVisible();
  // Applies the filter again (its inputs changed).
  void refilter() { rebuild(); }
  // A press held this long on a card selects it as a tap does.
  static constexpr int kLongPressMs = 500;
  // What the release of a press on a card's more button opens.
  void setMoreHandler(std::function<void(const PeerPtr& peer, QPoint globalPos)> handler) {
    _onMore = std::move(handler);
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void rebuild();
  void applyLayout();
  void scheduleVisibleUpdate();
  bool keyOnCard(const QKeyEvent& e);

  Peers& _list;
  int _tab;
  PeerTabModel& _tabModel;
  PeerViewSettings& _settings;
  Scheduler& _scheduler;
  Calls _calls;
  std::function<bool(const Peer&)> _filter;
  OnlineChecker _checker;
  PeerList _shown;
  QListView* _view = nullptr;
  QLabel* _empty = nullptr;
  QWidget* _cards = nullptr;  // the list and the line under it
  QLabel* _moreHint = nullptr;
  QStackedLayout* _stack = nullptr;
  PeerListModel* _model = nullptr;
  std::vector<size_t> _listenIds;
  bool _visiblePending = false;
  QPoint _morePressPos;
  ScopedTimer _longPress;
  bool _longPressed = false;  // the release after a long press is no tap
  std::function<void(const PeerPtr&, QPoint)> _onMore;
  std::shared_ptr<const bool> _alive = std::make_shared<const bool>(true);
};

}  // namespace ui

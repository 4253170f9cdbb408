#include "common/widgets/peers_view.h"

#include <algorithm>

#include <QAbstractListModel>
#include <QLabel>
#include <QMouseEvent>
#include <QScrollBar>
#include <QStackedLayout>
#include <QTimer>
#include <QVBoxLayout>

#include "base/engine.h"
#include "base/native_model.h"
#include "base/object_registry.h"
#include "common/widgets/common_widgets.h"
#include "common/widgets/peer_card.h"
#include "generated_bridge/kelvoran_impl.h"

namespace ui {

// The shown peers as rows; the delegate paints them.
class PeerListModel : public QAbstractListModel {
 public:
  using QAbstractListModel::QAbstractListModel;
  void reset(PeerList peers) {
    beginResetModel();
    _peers = std::move(peers);
    endResetModel();
  }
  // Online flags changed in place: repaint, same rows.
  void repaint() {
    if (!_peers.empty()) emit dataChanged(index(0), index(static_cast<int>(_peers.size()) - 1));
  }
  const Peer* at(int row) const {
    return row >= 0 && row < static_cast<int>(_peers.size()) ? _peers[static_cast<size_t>(row)].get() : nullptr;
  }
  PeerPtr ptrAt(int row) const { return at(row) ? _peers[static_cast<size_t>(row)] : nullptr; }
  int rowCount(const QModelIndex& parent = {}) const override {
    return parent.isValid() ? 0 : static_cast<int>(_peers.size());
  }
  QVariant data(const QModelIndex& index, int role) const override {
    const Peer* p = at(index.row());
    if (p == nullptr) return {};
    if (role == Qt::DisplayRole) return peerCardTitle(*p);
    if (role == Qt::ToolTipRole) return tooltip ? tooltip(*p) : QVariant();
    return {};
  }
  std::function<QString(const Peer&)> tooltip;

 private:
  PeerList _peers;
};

PeerViewSettings& peerViewSettings(Engine& engine) {
  auto found = engine.registry().tryFind<PeerViewSettings>("peer-view-settings");
  if (!found) {
    found = engine.registry().put("peer-view-settings", std::make_shared<PeerViewSettings>());
    auto& platform = engine.platformFFI();
    if (platform.isBound()) {
      found->peerSort.set(QString::fromStdString(platform.ffiBind().getLocalUiOption("peer-sorting")));
      // A stored choice that is no longer offered becomes "Remote ID", in
      // the option too; nothing stored yet sorts by "Remote ID" as well.
      if (found->peerSort.get().isEmpty()) {
        found->peerSort.set(QString::fromLatin1(kPeerSortTypes.front()));
      } else if (!isPeerSortType(found->peerSort.get())) {
        found->peerSort.set(QString::fromLatin1(kPeerSortTypes.front()));
        platform.ffiBind().setLocalUiOption("peer-sorting", kPeerSortTypes.front());
      }
    }
  }
  return *found;
}

bool isPeerSortType(const QString& sort) {
  return std::any_of(kPeerSortTypes.begin(), kPeerSortTypes.end(), [&](const char* s) { return sort == s; });
}

bool matchPeer(const QString& lowerText, const Peer& peer, int tab) {
  if (lowerText.isEmpty()) return true;
  const auto in = [&](const QString& field) { return field.toLower().contains(lowerText); };
  if (in(peer.id) || in(peer.hostname) || in(peer.username) || in(peer.alias)) return true;
  const bool withNote = tab == static_cast<int>(PeerTabIndex::ab) || tab == static_cast<int>(PeerTabIndex::group);
  return withNote && in(peer.note);
}

PeerList matchPeers(const QString& searchText, const QString& sortBy, const PeerList& peers, bool isRecent, int tab,
                    const std::function<bool(const Peer&)>& filter,
                    const std::function<void(const QString&)>& storeSort) {
  PeerList list;
  if (filter) {
    for (const auto& p : peers)
      if (filter(*p)) list.push_back(p);
  } else {
    list = peers;
  }
  QString sort = sortBy;
  if (!isPeerSortType(sort)) {
    sort = QString::fromLatin1(kPeerSortTypes.front());
    if (storeSort) storeSort(sort);
  }
  if (!isRecent) {
    if (sort == "Remote ID") {
      // Code units, case-sensitive.
      std::stable_sort(list.begin(), list.end(), [](const PeerPtr& a, const PeerPtr& b) { return a->getId() < b->getId(); });
    } else if (sort == "Remote Host") {
      std::stable_sort(list.begin(), list.end(),
                       [](const PeerPtr& a, const PeerPtr& b) { return a->hostname.toLower() < b->hostname.toLower(); });
    } else if (sort == "Username") {
      std::stable_sort(list.begin(), list.end(),
                       [](const PeerPtr& a, const PeerPtr& b) { return a->username.toLower() < b->username.toLower(); });
    } else {
      std::stable_sort(list.begin(), list.end(), [](const PeerPtr& a, const PeerPtr& b) { return a->online && !b->online; });
    }
  }
  const QString text = searchText.trimmed().toLower();
  if (text.isEmpty()) return list;
  PeerList out;
  for (const auto& p : list)
    if (matchPeer(text, *p, tab)) out.push_back(p);
  return out;
}

// ---- online check ----

OnlineChecker::OnlineChecker(Scheduler& scheduler, Query query)
    : _scheduler(scheduler), _query(std::move(query)), _timer(scheduler), _lastChangeTime(scheduler.nowMs()),
      _lastQueryTime(scheduler.nowMs()) {}

void OnlineChecker::start(bool usingPublicServer) {
  _usingPublic = usingPublicServer;
  _interval = usingPublicServer ? kPublicIntervalMs : kOwnServerIntervalMs;
  _timer.start(kTickMs, [this] { tick(); });
}

void OnlineChecker::stop() { _timer.cancel(); }

void OnlineChecker::tick() {
  const int64_t now = _scheduler.nowMs();
  if (_visible != _queried) {
    if (now - _lastChangeTime > kStillMs) queryOnlines(false);
  } else if (_isActive && (_queryCount < kMaxQueriesWithoutReset || !_usingPublic) &&
             now - _lastQueryTime >= _interval && !_visible.empty()) {
    _query(_visible);
    _lastQueryTime = now;
    ++_queryCount;
  }
  _timer.start(kTickMs, [this] { tick(); });
}

void OnlineChecker::queryOnlines(bool forLoad) {
  if (!_visible.empty()) {
    _query(_visible);
    _queryCount = 0;
  }
  _queried = _visible;
  if (forLoad) {
    _lastChangeTime = _scheduler.nowMs();
  } else {
    _lastQueryTime = _scheduler.nowMs() - _interval;
  }
}

void OnlineChecker::onVisibilityChanged(const QString& id, bool visible) {
  if (visible) {
    _visible.insert(id);
  } else {
    _visible.erase(id);
  }
  _lastChangeTime = _scheduler.nowMs();
}

void OnlineChecker::onLoad(const std::set<QString>& ids) {
  _visible = ids;
  queryOnlines(true);
}

void OnlineChecker::onWindowFocus() {
  _queryCount = 0;
  _isActive = true;
}

void OnlineChecker::onWindowBlur() {
  _queryCount = kMaxQueriesWithoutReset;
  _isActive = false;
}

// ---- the view ----

PeersView::PeersView(Peers& list, int tab, PeerTabModel& tabModel, PeerViewSettings& settings, Scheduler& scheduler,
                     Calls calls, std::function<bool(const Peer&)> filter, QWidget* parent)
    : QWidget(parent),
      _list(list),
      _tab(tab),
      _tabModel(tabModel),
      _settings(settings),
      _scheduler(scheduler),
      _calls(std::move(calls)),
      _filter(std::move(filter)),
      _checker(scheduler, [this](const std::set<QString>& ids) {
        if (_calls.queryOnlines) _calls.queryOnlines(ids);
      }),
      _longPress(scheduler) {
  setObjectName("peers-view");
  _stack = new QStackedLayout(this);
  _stack->setContentsMargins(0, 0, 0, 0);
  _empty = new QLabel(this);
  _empty->setObjectName("peers-empty");
  _empty->setAlignment(Qt::AlignCenter);
  _empty->setTextFormat(Qt::PlainText);
  _view = new QListView(this);
  _view->setObjectName("peers-list");
  _model = new PeerListModel(_view);
  // Tags are remote text: shown as plain text, never as markup.
  _model->tooltip = [this](const Peer& p) {
    const QString tip = peerTagsTooltip(p, _calls.translate);
    return tip.isEmpty() ? tip : common::plainToolTip(tip);
  };
  _view->setModel(_model);
  auto* delegate = new PeerCardDelegate(
      _tabModel, _tab, [this] { return _settings.peerCardUiType.get(); }, [this](int row) { return _model->at(row); },
      _calls.hideUsername, _view);
  PeerCardLook look = _calls.look;
  if (!look.translate) look.translate = _calls.translate;
  delegate->setLook(std::move(look));
  _view->setItemDelegate(delegate);
  _view->setSelectionMode(QAbstractItemView::NoSelection);
  _view->setEditTriggers(QAbstractItemView::NoEditTriggers);
  _view->setContextMenuPolicy(Qt::PreventContextMenu);
  _view->setMouseTracking(true);
  _view->setUniformItemSizes(true);
  _view->setFrameShape(QFrame::NoFrame);
  _view->viewport()->installEventFilter(this);
  _view->installEventFilter(this);
  // The cards, and below them a line when more peers exist than are shown.
  _cards = new QWidget(this);
  auto* column = new QVBoxLayout(_cards);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(4);
  _view->setParent(_cards);
  column->addWidget(_view, 1);
  _moreHint = new QLabel(_cards);
  _moreHint->setObjectName("peers-more-hint");
  _moreHint->setTextFormat(Qt::PlainText);
  _moreHint->setAlignment(Qt::AlignCenter);
  _moreHint->setWordWrap(true);
  _moreHint->hide();
  column->addWidget(_moreHint);
  _stack->addWidget(_empty);
  _stack->addWidget(_cards);

  connect(_view->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { scheduleVisibleUpdate(); });
  connect(_view, &QListView::clicked, this, [this](const QModelIndex& index) {
    if (std::exchange(_longPressed, false)) return;
    if (auto p = _model->ptrAt(index.row())) _tabModel.select(p);
  });
  connect(&_list, &Peers::changed, this, [this] { rebuild(); });
  connect(&_tabModel, &PeerTabModel::changed, _view->viewport(), qOverload<>(&QWidget::update));
  _listenIds.push_back(_settings.peerSearchText.listen([this](const QString&) { rebuild(); }));
  _listenIds.push_back(_settings.peerSort.listen([this](const QString&) { rebuild(); }));
  _listenIds.push_back(_settings.peerCardUiType.listen([this](const PeerUiType&) { applyLayout(); }));
  applyLayout();
  rebuild();
  if (!_calls.usingPublicServer) {
    _checker.start(true);
  } else {
    std::weak_ptr<const bool> alive = _alive;
    _calls.usingPublicServer([this, alive](bool isPublic) {
      if (alive.lock()) _checker.start(isPublic);
    });
  }
}

PeersView::~PeersView() {
  _settings.peerSearchText.unlisten(_listenIds[0]);
  _settings.peerSort.unlisten(_listenIds[1]);
  _settings.peerCardUiType.unlisten(_listenIds[2]);
  _checker.stop();
}

void PeersView::applyLayout() {
  const bool list = _settings.peerCardUiType.get() == PeerUiType::list;
  _view->setViewMode(list ? QListView::ListMode : QListView::IconMode);
  _view->setFlow(list ? QListView::TopToBottom : QListView::LeftToRight);
  _view->setWrapping(!list);
  _view->setResizeMode(QListView::Adjust);
  _view->setMovement(QListView::Static);
  // Cards 12 apart in a row and rows 6 apart; list rows 6 apart.
  _view->setSpacing(3);
  if (list) {
    _view->setGridSize({});
  } else {
    const QSize card = peerCardSize(_settings.peerCardUiType.get(), 0);
    _view->setGridSize(card + QSize(12, 6));
  }
  _view->doItemsLayout();
  _view->viewport()->update();
  scheduleVisibleUpdate();
}

void PeersView::rebuild() {
  if (_list.peers->empty()) {
    _shown.clear();
    _model->reset({});
    _tabModel.setCurrentTabCachedPeers({});
    static constexpr std::pair<const char*, const char*> tips[] = {{"load_recent_peers", "empty_recent_tip"},
                                                                   {"load_fav_peers", "empty_favorite_tip"},
                                                                   {"load_lan_peers", "empty_lan_tip"},
                                                                   {"load_address_book_peers", "empty_address_book_tip"}};
    QString key = QStringLiteral("Empty");
    for (const auto& [event, tip] : tips)
      if (_list.loadEvent == event) key = QString::fromLatin1(tip);
    if (_calls.emptyTip)
      if (const QString instead = _calls.emptyTip(); !instead.isEmpty()) key = instead;
    _empty->setText(QStringLiteral("\u2639\n") + (_calls.translate ? _calls.translate(key) : key));
    _stack->setCurrentWidget(_empty);
    return;
  }
  const UpdateEvent event = _list.event;
  const bool isRecent = _list.loadEvent == "load_recent_peers";
  PeerList shown = matchPeers(_settings.peerSearchText.get(), _settings.peerSort.get(), *_list.peers, isRecent, _tab,
                              _filter, [this](const QString& sort) { _settings.peerSort.set(sort); });
  const auto tr = [this](const QString& key) { return _calls.translate ? _calls.translate(key) : key; };
  const size_t found = shown.size();
  if (shown.size() > kMaxPeerCards) shown.resize(kMaxPeerCards);
  _tabModel.setCurrentTabCachedPeers(shown);
  // Cut to the first 1000: the line says so, with how many there are.
  _moreHint->setVisible(found > kMaxPeerCards);
  if (found > kMaxPeerCards)
    _moreHint->setText(tr("Only the first %1 of %2 peers are shown; search to find the others.")
                           .arg(kMaxPeerCards)
                           .arg(found));
  if (event == UpdateEvent::online && shown.size() == _shown.size() && std::equal(shown.begin(), shown.end(), _shown.begin())) {
    // Only flags changed and the order holds: repaint the rows in place.
    _model->repaint();
  } else {
    _shown = shown;
    _model->reset(_shown);
  }
  if (shown.empty()) {
    // Peers exist, the search finds none of them: a line says so.
    _empty->setText(QStringLiteral("\u2639\n") + tr("No peers match the search."));
    _stack->setCurrentWidget(_empty);
  } else {
    _stack->setCurrentWidget(_cards);
  }
  if (event == UpdateEvent::load) {
    std::set<QString> ids;
    for (const auto& p : _shown) ids.insert(p->id);
    _checker.onLoad(ids);
  }
  scheduleVisibleUpdate();
}

void PeersView::scheduleVisibleUpdate() {
  if (_visiblePending) return;
  _visiblePending = true;
  QTimer::singleShot(0, this, [this] {
    _visiblePending = false;
    updateVisible();
  });
}

void PeersView::updateVisible() {
  if (!_view->isVisible()) return;
  const QRect area = _view->viewport()->rect();
  std::set<QString> now;
  // Rows are laid out in order: scan from the first one on screen.
  const QModelIndex first = _view->indexAt(area.topLeft() + QPoint(1, 1));
  for (int row = first.isValid() ? first.row() : 0; row < _model->rowCount(); ++row) {
    const QRect r = _view->visualRect(_model->index(row));
    if (r.top() > area.bottom()) break;
    if (r.intersects(area)) now.insert(_model->at(row)->id);
  }
  const auto& before = _checker.visiblePeerIds();
  for (const auto& id : std::set<QString>(before)) if (!now.count(id)) _checker.onVisibilityChanged(id, false);
  for (const auto& id : now) if (!before.count(id)) _checker.onVisibilityChanged(id, true);
}

// The keys on the focused card: Return or Enter does what a double tap
// does, Space what a tap does, and the menu key or Shift+F10 opens the
// card's menu at its more button. Arrows move the focus (the list's own).
bool PeersView::keyOnCard(const QKeyEvent& e) {
  const int key = e.key();
  const auto mods = e.modifiers() & ~Qt::KeypadModifier;
  const bool enter = (key == Qt::Key_Return || key == Qt::Key_Enter) && mods == Qt::NoModifier;
  const bool space = key == Qt::Key_Space && mods == Qt::NoModifier;
  const bool menu = (key == Qt::Key_Menu && mods == Qt::NoModifier) || (key == Qt::Key_F10 && mods == Qt::ShiftModifier);
  if (!enter && !space && !menu) return false;
  const QModelIndex index = _view->currentIndex();
  const PeerPtr p = index.isValid() ? _model->ptrAt(index.row()) : nullptr;
  if (!p || e.isAutoRepeat()) return true;
  if (space || (enter && _tabModel.multiSelectionMode())) {
    _tabModel.select(p);
  } else if (enter) {
    if (_calls.connect) _calls.connect(p, _tab);
  } else if (!_tabModel.multiSelectionMode() && _onMore) {
    const auto* delegate = static_cast<PeerCardDelegate*>(_view->itemDelegate());
    const QRect more = delegate->moreRect(_view->visualRect(index));
    _onMore(p, _view->viewport()->mapToGlobal(more.center()));
  }
  return true;
}

bool PeersView::eventFilter(QObject* watched, QEvent* event) {
  if (watched == _view && event->type() == QEvent::FocusIn && !_view->currentIndex().isValid() && _model->rowCount() > 0)
    _view->setCurrentIndex(_model->index(0));  // the card the keys act on, shown
  if (watched == _view && event->type() == QEvent::KeyPress && keyOnCard(*static_cast<QKeyEvent*>(event))) return true;
  if (watched == _view->viewport()) {
    switch (event->type()) {
      case QEvent::Resize:
      case QEvent::Show:
        scheduleVisibleUpdate();
        break;
      case QEvent::MouseButtonPress:
      case QEvent::MouseButtonRelease:
      case QEvent::MouseButtonDblClick: {
        auto* me = static_cast<QMouseEvent*>(event);
        if (me->button() != Qt::LeftButton) return true;  // right clicks do nothing
        const QModelIndex index = _view->indexAt(me->position().toPoint());
        if (!index.isValid()) break;
        auto* delegate = static_cast<PeerCardDelegate*>(_view->itemDelegate());
        const bool onMore = delegate->moreRect(_view->visualRect(index)).contains(me->position().toPoint());
        if (event->type() == QEvent::MouseButtonDblClick) {
          // A double tap connects, outside multi-selection mode only.
          if (!onMore && !_tabModel.multiSelectionMode())
            if (auto p = _model->ptrAt(index.row()); p && _calls.connect) _calls.connect(p, _tab);
          return true;
        }
        if (!onMore) {
          // A long press selects as a tap does; the release that ends it is no tap.
          if (event->type() == QEvent::MouseButtonPress) {
            _longPressed = false;
            const PeerPtr pressed = _model->ptrAt(index.row());
            _longPress.start(kLongPressMs, [this, pressed] {
              if (!pressed) return;
              _longPressed = true;
              _tabModel.select(pressed);
            });
          } else {
            _longPress.cancel();
          }
          break;
        }
        if (_tabModel.multiSelectionMode()) break;
        // The more button: the press records where, the release opens the menu.
        if (event->type() == QEvent::MouseButtonPress) {
          _morePressPos = me->globalPosition().toPoint();
        } else if (event->type() == QEvent::MouseButtonRelease) {
          if (auto p = _model->ptrAt(index.row()); p && _onMore) _onMore(p, _morePressPos);
        }
        return true;
      }
      default:
        break;
    }
  }
  return QWidget::eventFilter(watched, event);
}

}  // namespace ui

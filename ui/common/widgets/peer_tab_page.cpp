#include "common/widgets/peer_tab_page.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>

#include <algorithm>
#include <charconv>

#include "common/ab_bindings.h"
#include "common/ab_page_bindings.h"
#include "common/widgets/address_book_page.h"
#include "common/group_bindings.h"
#include "engine.h"
#include "generated_bridge/kelvoran_impl.h"
#include "models/model.h"
#include "models/native_model.h"

namespace ui {

namespace {

// The tab icons as glyphs of the bundled font.
constexpr const char16_t* kTabGlyphs[] = {u"\u25F7", u"\u2605", u"\u25CE", u"\u25A4", u"\u25A6"};

QToolButton* actionButton(QWidget* parent, const QString& name, const QString& glyph, const QString& tooltip) {
  auto* b = new QToolButton(parent);
  b->setObjectName(name);
  b->setText(glyph);
  b->setToolTip(tooltip);
  b->setAutoRaise(true);
  b->setFixedHeight(28);
  return b;
}

bool isFixed(bridge::KelvoranImpl* core, const char* key) {
  // An option the build fixes (a built-in or an overriding setting) cannot be changed.
  return core != nullptr && core->mainIsOptionFixed(key);
}

}  // namespace

// ---- switch bar ----

PeerTabSwitchBar::PeerTabSwitchBar(QWidget* parent) : QTabBar(parent) {
  setObjectName("peer-tab-switch-bar");
  setMovable(true);
  setDrawBase(false);
  setExpanding(false);
  setUsesScrollButtons(false);
  setDocumentMode(true);
  connect(this, &QTabBar::tabMoved, this, [this](int from, int to) {
    if (!_updating) emit reorderRequested(from, insertionPoint(from, to));
  });
  connect(this, &QTabBar::tabBarClicked, this, [this](int index) {
    if (index >= 0) emit tabClickedIndex(tabData(index).toInt());
  });
}

void PeerTabSwitchBar::setTabs(const std::vector<int>& tabs, int current, const std::function<QString(int)>& tooltip) {
  _updating = true;
  if (this->tabs() != tabs) {
    while (count() > 0) removeTab(0);
    for (int t : tabs) {
      const int i = addTab(QString::fromUtf16(kTabGlyphs[t]));
      setTabData(i, t);
      setTabToolTip(i, tooltip(t));
    }
  }
  for (int i = 0; i < count(); ++i)
    if (tabData(i).toInt() == current) setCurrentIndex(i);
  _updating = false;
}

std::vector<int> PeerTabSwitchBar::tabs() const {
  std::vector<int> out;
  for (int i = 0; i < count(); ++i) out.push_back(tabData(i).toInt());
  return out;
}

void PeerTabSwitchBar::mousePressEvent(QMouseEvent* event) {
  if (event->buttons() == Qt::RightButton) {
    emit visibleTabsMenuRequested(event->globalPosition().toPoint());
    return;
  }
  QTabBar::mousePressEvent(event);
}

// ---- page ----

PeerTabPage::PeerTabPage(std::shared_ptr<FFI> global, PeerTabMenus& menus, PeersView::Calls viewCalls, QWidget* parent)
    : QWidget(parent),
      _ffi(std::move(global)),
      _menus(menus),
      _viewCalls(std::move(viewCalls)),
      _settings(peerViewSettings(_ffi->engine())) {
  setObjectName("peer-tab-page");
  tabModel().load();
  auto& platform = _ffi->engine().platformFFI();
  if (platform.isBound()) {
    // The card layout: 0 big tiles, 1 small tiles, any other number a list.
    const std::string stored = platform.ffiBind().getLocalUiOption("peer-card-ui-type");
    int type = 0;
    auto [end, ec] = std::from_chars(stored.data(), stored.data() + stored.size(), type);
    if (!stored.empty() && ec == std::errc() && end == stored.data() + stored.size())
      _settings.peerCardUiType.set(type == 0 ? PeerUiType::grid : type == 1 ? PeerUiType::tile : PeerUiType::list);
  }
  if (platform.isBound())
    _settings.hideAbTagsPanel.set(platform.ffiBind().mainGetLocalOption("hideAbTagsPanel") == "Y");
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 12, 0);
  column->setSpacing(12);
  _header = new QStackedWidget(this);
  _header->setFixedHeight(32);
  buildHeader();
  buildSelectionBar();
  _header->addWidget(_normalBar);
  _header->addWidget(_selectionBar);
  _body = new QStackedWidget(this);
  _noTabs = new QWidget(_body);
  _noTabs->setObjectName("peer-tabs-none");
  _noTabs->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(_noTabs, &QWidget::customContextMenuRequested, this,
          [this](QPoint pos) { _menus.showVisibleTabsMenu(_noTabs->mapToGlobal(pos)); });
  _body->addWidget(_noTabs);
  column->addWidget(_header);
  column->addWidget(_body, 1);
  connect(&tabModel(), &PeerTabModel::changed, this, [this] {
    if (_rebuildPending) return;
    _rebuildPending = true;
    QTimer::singleShot(0, this, [this] {
      _rebuildPending = false;
      rebuild();
    });
  });
  rebuild();
  loadTab(tabModel().currentTab());
}

PeerTabPage::~PeerTabPage() = default;

PeerTabModel& PeerTabPage::tabModel() const { return *_ffi->peerTabModel; }

PeersView* PeerTabPage::currentView() const { return _views[static_cast<size_t>(tabModel().currentTab())]; }

void PeerTabPage::buildHeader() {
  _normalBar = new QWidget(_header);
  auto* row = new QHBoxLayout(_normalBar);
  row->setContentsMargins(0, 0, 0, 0);
  _switchBar = new PeerTabSwitchBar(_normalBar);
  row->addWidget(_switchBar, 1, Qt::AlignLeft);
  connect(_switchBar, &PeerTabSwitchBar::reorderRequested, this,
          [this](int from, int to) { tabModel().reorder(from, to); });
  connect(_switchBar, &PeerTabSwitchBar::visibleTabsMenuRequested, this,
          [this](QPoint pos) { _menus.showVisibleTabsMenu(pos); });
  auto& platform = _ffi->engine().platformFFI();
  bridge::KelvoranImpl* core = platform.isBound() ? &platform.ffiBind() : nullptr;
  const bool indexFixed = isFixed(core, "peer-tab-index");
  connect(_switchBar, &PeerTabSwitchBar::tabClickedIndex, this, [this, indexFixed](int tab) {
    if (!indexFixed) handleTabSelection(tab);
  });
  const auto tr = [this](const QString& key) { return _viewCalls.translate ? _viewCalls.translate(key) : key; };

  // The search bar: a button that opens a 140-wide field, closed only by its close button.
  _searchButton = actionButton(_normalBar, "peer-search", QStringLiteral("\u2315"), tr("Search"));
  _search = new QLineEdit(_normalBar);
  _search->setObjectName("peer-search-field");
  _search->setFixedWidth(140);
  _search->setPlaceholderText(tr("Search ID"));
  _search->setText(_settings.peerSearchText.get());
  _search->setVisible(false);
  auto* closeSearch = actionButton(_normalBar, "peer-search-close", QStringLiteral("\u2715"), tr("Close"));
  closeSearch->setVisible(false);
  connect(_searchButton, &QToolButton::clicked, this, [this, closeSearch] {
    _searchButton->setVisible(false);
    _search->setVisible(true);
    closeSearch->setVisible(true);
    _search->setFocus();
  });
  connect(_search, &QLineEdit::textChanged, this, [this](const QString& text) { _settings.peerSearchText.set(text); });
  connect(closeSearch, &QToolButton::clicked, this, [this, closeSearch] {
    _search->clear();
    _settings.peerSearchText.set({});
    _search->setVisible(false);
    closeSearch->setVisible(false);
    _searchButton->setVisible(true);
  });
  row->addWidget(_searchButton);
  row->addWidget(_search);
  row->addWidget(closeSearch);
  row->addSpacing(13);

  // The address-book tab's tag panel: "Y" hides it; shown again, the option
  // goes ("N" for a custom client).
  _toggleTagsButton = actionButton(_normalBar, "peer-toggle-tags", QStringLiteral("\u25E7"), tr("Toggle Tags"));
  connect(_toggleTagsButton, &QToolButton::clicked, this, [this, core] {
    const bool hide = !_settings.hideAbTagsPanel.get();
    _settings.hideAbTagsPanel.set(hide);
    if (core) core->mainSetLocalOption("hideAbTagsPanel", common::abSwitchValue(hide, core->isCustomClient()).toStdString());
  });
  row->addWidget(_toggleTagsButton);
  _selectButton = actionButton(_normalBar, "peer-select", QStringLiteral("\u2610"), tr("Select"));
  connect(_selectButton, &QToolButton::clicked, this, [this] { tabModel().setMultiSelectionMode(true); });
  auto* view = actionButton(_normalBar, "peer-view-type", QStringLiteral("\u25A6"), tr("Change view"));
  connect(view, &QToolButton::pressed, this, [this, view] { _menus.showViewMenu(view->mapToGlobal(QPoint(0, view->height()))); });
  _sortButton = actionButton(_normalBar, "peer-sort", QStringLiteral("\u21C5"), tr("Sort by"));
  connect(_sortButton, &QToolButton::pressed, this,
          [this] { _menus.showSortMenu(_sortButton->mapToGlobal(QPoint(0, _sortButton->height()))); });
  row->addWidget(_selectButton);
  row->addWidget(view);
  row->addWidget(_sortButton);
}

void PeerTabPage::buildSelectionBar() {
  _selectionBar = new QWidget(_header);
  _selectionBar->setObjectName("peer-selection-bar");
  auto* row = new QHBoxLayout(_selectionBar);
  row->setContentsMargins(0, 0, 0, 0);
  const auto tr = [this](const QString& key) { return _viewCalls.translate ? _viewCalls.translate(key) : key; };
  _deleteButton = actionButton(_selectionBar, "peer-selection-delete", QStringLiteral("\u2716"), tr("Delete"));
  _favButton = actionButton(_selectionBar, "peer-selection-fav", QStringLiteral("\u2605"), tr("Add to Favorites"));
  connect(_deleteButton, &QToolButton::clicked, this, [this, tr] {
    std::weak_ptr<const bool> alive = _alive;
    _menus.confirmDelete(tr("Delete"), [this, alive]() -> QCoro::Task<> {
      if (alive.lock()) co_await deleteSelection();
    });
  });
  connect(_favButton, &QToolButton::clicked, this, [this] { addSelectionToFav(); });
  row->addWidget(_deleteButton);
  row->addWidget(_favButton);
  row->addStretch(1);
  _selectionCount = new QLabel(_selectionBar);
  _selectionCount->setObjectName("peer-selection-count");
  _selectAllButton = actionButton(_selectionBar, "peer-select-all", QStringLiteral("\u2611"), tr("Select All"));
  connect(_selectAllButton, &QToolButton::clicked, this, [this] { tabModel().selectAll(); });
  auto* close = actionButton(_selectionBar, "peer-selection-close", QStringLiteral("\u2715"), tr("Close"));
  connect(close, &QToolButton::clicked, this, [this] { tabModel().setMultiSelectionMode(false); });
  row->addWidget(_selectionCount);
  row->addWidget(_selectAllButton);
  row->addWidget(close);
}

PeersView* PeerTabPage::ensureView(int tab) {
  auto& slot = _views[static_cast<size_t>(tab)];
  if (slot) return slot;
  Peers* list = nullptr;
  switch (static_cast<PeerTabIndex>(tab)) {
    case PeerTabIndex::recent:
      list = _ffi->recentPeersModel.get();
      break;
    case PeerTabIndex::fav:
      list = _ffi->favoritePeersModel.get();
      break;
    case PeerTabIndex::lan:
      list = _ffi->lanPeersModel.get();
      break;
    case PeerTabIndex::ab:
      list = _ffi->abModel->peersModel.get();
      break;
    case PeerTabIndex::group:
      list = _ffi->groupModel->peersModel.get();
      break;
  }
  std::function<bool(const Peer&)> filter;
  if (tab == static_cast<int>(PeerTabIndex::ab)) {
    AbModel* ab = &common::windowAbModel(_ffi->engine());
    filter = [ab](const Peer& p) { return hitTag(ab->selectedTags(), p.tags, ab->filterByIntersection); };
  }
  slot = new PeersView(*list, tab, tabModel(), _settings, _ffi->engine().scheduler(), _viewCalls, std::move(filter), _body);
  slot->setObjectName(QStringLiteral("peers-view-%1").arg(tab));
  slot->setMoreHandler([this, tab](const PeerPtr& p, QPoint pos) { _menus.showCardMenu(p, tab, pos); });
  QWidget* page = slot;
  if (tab == static_cast<int>(PeerTabIndex::ab)) page = common::windowAddressBookPage(_ffi->engine(), slot, _settings, _body);
  _pages[static_cast<size_t>(tab)] = page;
  _body->addWidget(page);
  return slot;
}

void PeerTabPage::loadTab(int tab) {
  auto& platform = _ffi->engine().platformFFI();
  if (!platform.isBound()) return;
  auto& core = platform.ffiBind();
  // The core answers with the list's load event.
  switch (static_cast<PeerTabIndex>(tab)) {
    case PeerTabIndex::recent:
      core.mainLoadRecentPeers();
      break;
    case PeerTabIndex::fav:
      core.mainLoadFavPeers();
      break;
    case PeerTabIndex::lan:
      core.mainLoadLanPeers();
      core.mainDiscover();
      break;
    case PeerTabIndex::ab:
      // Once until the next reset; the list of the book follows the pull.
      common::windowAbModel(_ffi->engine()).pullAb();
      break;
    case PeerTabIndex::group:
      // Once until the next reset; the tab's list reloads when the pull ends.
      common::windowGroupModel(_ffi->engine()).pull(false);
      break;
  }
}

void PeerTabPage::handleTabSelection(int tab) {
  if (tab < 0 || tab >= PeerTabModel::kTabCount) return;
  if (tab != tabModel().currentTab()) tabModel().setCurrentTabCachedPeers({});
  tabModel().setCurrentTab(tab);
  loadTab(tab);
  auto& platform = _ffi->engine().platformFFI();
  if (platform.isBound()) platform.ffiBind().setLocalUiOption("peer-tab-index", std::to_string(tab));
}

void PeerTabPage::rebuild() {
  PeerTabModel& model = tabModel();
  const bool selecting = model.multiSelectionMode();
  _header->setCurrentWidget(selecting ? _selectionBar : _normalBar);
  const auto visible = model.visibleEnabledOrderedIndexs();
  _switchBar->setTabs(visible, model.currentTab(), [&model](int t) { return model.tabTooltip(t); });
  const int current = model.currentTab();
  const bool empty = model.currentTabCachedPeers().empty();
  _selectButton->setVisible(!empty);
  _sortButton->setVisible(current != static_cast<int>(PeerTabIndex::recent));
  _toggleTagsButton->setVisible(current == static_cast<int>(PeerTabIndex::ab));
  const auto tr = [this](const QString& key) { return _viewCalls.translate ? _viewCalls.translate(key) : key; };
  const size_t selected = model.selectedPeers().size();
  _selectionCount->setText(QString::number(selected) + " " + tr("Selected"));
  _selectAllButton->setVisible(selected < model.currentTabCachedPeers().size());
  _deleteButton->setVisible(selected > 0 && current != static_cast<int>(PeerTabIndex::group));
  _favButton->setVisible(selected > 0 && current == static_cast<int>(PeerTabIndex::recent));
  if (visible.empty()) {
    _body->setCurrentWidget(_noTabs);
    return;
  }
  if (std::find(visible.begin(), visible.end(), current) == visible.end()) {
    _ffi->engine().log("should not happen! currentTab not in visibleIndexs");
    ensureView(visible.front());
    _body->setCurrentWidget(_pages[static_cast<size_t>(visible.front())]);
    const int first = visible.front();
    QTimer::singleShot(0, this, [this, first] { tabModel().setCurrentTab(first); });
    return;
  }
  ensureView(current);
  _body->setCurrentWidget(_pages[static_cast<size_t>(current)]);
}

QCoro::Task<> PeerTabPage::deleteSelection() {
  std::weak_ptr<const bool> alive = _alive;
  const PeerList selected = tabModel().selectedPeers();
  const int tab = tabModel().currentTab();
  auto& platform = _ffi->engine().platformFFI();
  if (!platform.isBound()) co_return;
  auto& core = platform.ffiBind();
  bool ok = true;
  try {
    if (tab == static_cast<int>(PeerTabIndex::recent)) {
      for (const auto& p : selected) co_await core.mainRemovePeer(p->id.toStdString());
      core.mainLoadRecentPeers();
    } else if (tab == static_cast<int>(PeerTabIndex::fav)) {
      std::vector<std::string> favs = co_await core.mainGetFav();
      for (const auto& p : selected) std::erase(favs, p->id.toStdString());
      co_await core.mainStoreFav(favs);
      core.mainLoadFavPeers();
    } else if (tab == static_cast<int>(PeerTabIndex::lan)) {
      for (const auto& p : selected) co_await core.mainRemoveDiscovered(p->id.toStdString());
      core.mainLoadLanPeers();
    }
  } catch (const std::exception& e) {
    ok = false;
    if (alive.lock()) _ffi->engine().log(std::string("deleting peers failed: ") + e.what());
  }
  if (alive.lock()) finishBulk(ok);
}

QCoro::Task<> PeerTabPage::addSelectionToFav() {
  std::weak_ptr<const bool> alive = _alive;
  const PeerList selected = tabModel().selectedPeers();
  auto& platform = _ffi->engine().platformFFI();
  if (!platform.isBound()) co_return;
  auto& core = platform.ffiBind();
  bool ok = true;
  try {
    std::vector<std::string> favs = co_await core.mainGetFav();
    for (const auto& p : selected)
      if (std::find(favs.begin(), favs.end(), p->id.toStdString()) == favs.end()) favs.push_back(p->id.toStdString());
    co_await core.mainStoreFav(favs);
  } catch (const std::exception& e) {
    ok = false;
    if (alive.lock()) _ffi->engine().log(std::string("adding favourites failed: ") + e.what());
  }
  if (alive.lock()) finishBulk(ok);
}

void PeerTabPage::finishBulk(bool ok) {
  tabModel().setMultiSelectionMode(false);
  const QString key = ok ? QStringLiteral("Successful") : QStringLiteral("Failed");
  _menus.toast(_viewCalls.translate ? _viewCalls.translate(key) : key);
}

}  // namespace ui

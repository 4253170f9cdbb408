/*
 * Builds the page with the tabs of peer lists: a header bar with search, refresh, view and sort
 * buttons, a second bar for multi-selection, and a stack whose tab pages are made on first use.
 * State lives in PeerTabModel and the view settings; the model's change signal schedules
 * rebuild(), which brings the bars and the shown page in line with it. loadTab() asks the core or
 * the book and group models for data without waiting for it. Coroutines started here keep a weak
 * reference to _alive and test it after a wait before they touch the page again.
 */
#include "common/widgets/peer_tab_page.h"

#include <algorithm>
#include <charconv>

#include <QDesktopServices>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>

#include "base/engine.h"
#include "base/engine_bindings.h"
#include "base/native_model.h"
#include "base/object_registry.h"
#include "base/option_helpers.h"
#include "common/ab_bindings.h"
#include "common/ab_page_bindings.h"
#include "common/account_bindings.h"
#include "common/group_bindings.h"
#include "common/links.h"
#include "common/widgets/address_book_page.h"
#include "common/widgets/login.h"
#include "common/widgets/my_group.h"
#include "common/widgets/peer_card.h"
#include "generated_bridge/kelvoran_impl.h"
#include "models/model.h"
#include "models/user_model.h"

namespace ui {

namespace {


QToolButton* actionButton(QWidget* parent, const QString& name, const QString& glyph, const QString& tooltip) {
  auto* b = new QToolButton(parent);
  b->setObjectName(name);
  b->setText(glyph);
  b->setToolTip(tooltip);
  b->setAutoRaise(true);
  // Square: a glyph of another width (the view button's follows the layout)
  // moves nothing beside it.
  b->setFixedSize(28, 28);
  return b;
}

// The view button's icon: the layout chosen now.
QString peerUiTypeGlyph(PeerUiType type) {
  switch (type) {
    case PeerUiType::grid:
      return QStringLiteral("\u25A6");
    case PeerUiType::tile:
      return QStringLiteral("\u25A4");
    case PeerUiType::list:
      break;
  }
  return QStringLiteral("\u2630");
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
  setIconSize(QSize(18, 18));
  // Qt has already moved the tab when tabMoved arrives, so the bar is ahead of the model until the
  // receiver takes the new order over. _updating keeps changes made by setTabs() itself from being
  // reported back as a reorder.
  connect(this, &QTabBar::tabMoved, this, [this](int from, int to) {
    if (!_updating) emit reorderRequested(from, insertionPoint(from, to));
  });
  // tabData holds the tab's number, which differs from its place once tabs are hidden or
  // reordered: with the tabs 0, 3, 1 shown, a click on place 1 reports 3. A click beside the tabs
  // gives -1 and is dropped.
  connect(this, &QTabBar::tabBarClicked, this, [this](int index) {
    if (index >= 0) emit tabClickedIndex(tabData(index).toInt());
  });
}

// The tabs are remade only when their list or order differs; otherwise they stay, along with their
// tooltips, and just the current one and the icons are refreshed. A current tab that is not in the
// list matches no place, so nothing is selected for it.
void PeerTabSwitchBar::setTabs(const std::vector<int>& tabs, int current, const std::function<QString(int)>& tooltip) {
  _updating = true;
  if (this->tabs() != tabs) {
    while (count() > 0) removeTab(0);
    for (int t : tabs) {
      const int i = addTab(QIcon(), QString());
      setTabData(i, t);
      setTabToolTip(i, tooltip(t));
    }
  }
  _current = current;
  for (int i = 0; i < count(); ++i)
    if (tabData(i).toInt() == current) setCurrentIndex(i);
  paintIcons();
  _updating = false;
}

void PeerTabSwitchBar::paintIcons() {
  // The current tab's icon in the selected colour.
  for (int i = 0; i < count(); ++i) {
    const int t = tabData(i).toInt();
    setTabIcon(i, QIcon(peerTabIcon(t, palette().color(t == _current ? QPalette::Highlight : QPalette::ButtonText))));
  }
}

// The icons are pixmaps with the palette's colours painted in, so a change of theme needs them
// drawn again.
void PeerTabSwitchBar::changeEvent(QEvent* event) {
  QTabBar::changeEvent(event);
  if (event->type() == QEvent::PaletteChange) paintIcons();
}

std::vector<int> PeerTabSwitchBar::tabs() const {
  std::vector<int> out;
  for (int i = 0; i < count(); ++i) out.push_back(tabData(i).toInt());
  return out;
}

// A right press opens the menu and skips the base class, so it does not count as a click on a tab.
// The test is for the right button alone: with another button held too, the press goes to the base
// class.
void PeerTabSwitchBar::mousePressEvent(QMouseEvent* event) {
  if (event->buttons() == Qt::RightButton) {
    emit visibleTabsMenuRequested(event->globalPosition().toPoint());
    return;
  }
  QTabBar::mousePressEvent(event);
}

// Qt reports tabBarClicked for the mouse and not for keys, so the keyboard sends tabClickedIndex
// itself: for Enter or Space on the current tab, and when another key, such as an arrow, has moved
// the selection.
void PeerTabSwitchBar::keyPressEvent(QKeyEvent* event) {
  const int before = currentIndex();
  const int key = event->key();
  const bool choose = key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Space;
  // The keypad's Enter arrives with KeypadModifier set, so that one is masked out; with Ctrl,
  // Shift or Alt the key goes on to the base class.
  if (choose && (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
    if (!event->isAutoRepeat() && before >= 0) emit tabClickedIndex(tabData(before).toInt());
    return;
  }
  QTabBar::keyPressEvent(event);
  if (currentIndex() != before && currentIndex() >= 0) emit tabClickedIndex(tabData(currentIndex()).toInt());
}

// ---- refresh ----

RefreshButton::RefreshButton(QWidget* parent) : QToolButton(parent) {
  setAutoRaise(true);
  setFixedSize(28, 28);
}

// The early return matters: a second start would overwrite the timer's ID, and the first timer
// could no longer be stopped.
void RefreshButton::setSpinning(bool on) {
  if (on == spinning()) return;
  if (on) {
    // A step of 12 degrees every 30 milliseconds makes a full turn in 30 steps, about 0.9 seconds.
    _timer = startTimer(30);
  } else {
    killTimer(_timer);
    _timer = 0;
    _angle = 180;
  }
  setProperty("spinning", on);
  update();
}

void RefreshButton::timerEvent(QTimerEvent*) {
  _angle = (_angle + 12) % 360;
  update();
}

void RefreshButton::paintEvent(QPaintEvent* e) {
  QToolButton::paintEvent(e);
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  // The origin moves to the centre before the turn, so the ring spins in place. It lies over the
  // button's own background, which the base class painted first.
  p.translate(rect().center());
  p.rotate(_angle);
  // An open ring (size 18) with an arrow head at its end.
  p.setPen(QPen(palette().color(QPalette::ButtonText), 1.8, Qt::SolidLine, Qt::RoundCap));
  const QRectF ring(-7, -7, 14, 14);
  // Qt counts arcs in sixteenths of a degree, anticlockwise from three o'clock: this one starts at
  // 60 degrees and spans 290, leaving a gap of 70. The tip below is its starting point, 7 * cos 60
  // = 3.5 across and 7 * sin 60 = about 6.1 up, negative because y grows downwards.
  p.drawArc(ring, 60 * 16, 290 * 16);
  const QPointF tip(7 * 0.5, -7 * 0.866);
  p.drawLine(tip, tip + QPointF(4, 0.5));
  p.drawLine(tip, tip + QPointF(0.8, 4));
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
    // The whole text has to be a number: "1" gives small tiles and "7" the list, while an empty
    // text, "1x" or a number too large for int leaves the layout as it was. This precedes
    // buildHeader(), which takes the view button's icon from the setting.
    auto [end, ec] = std::from_chars(stored.data(), stored.data() + stored.size(), type);
    if (!stored.empty() && ec == std::errc() && end == stored.data() + stored.size())
      _settings.peerCardUiType.set(type == 0 ? PeerUiType::grid : type == 1 ? PeerUiType::tile : PeerUiType::list);
  }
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
  // Several changes in a row lead to one rebuild on the next turn of the event loop. The flag is
  // cleared before rebuild() runs, so a change made during it schedules another.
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

// Connections with this as their context end by themselves; plain listeners do not, and the one on
// the group model captures this and would otherwise be called on a destroyed page.
PeerTabPage::~PeerTabPage() {
  _settings.peerCardUiType.unlisten(_viewTypeListen);
  if (_groupLoadingListen && _ffi->engine().platformFFI().isBound())
    common::windowGroupModel(_ffi->engine()).isLoading.unlisten(*_groupLoadingListen);
}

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
    if (!indexFixed) {
      handleTabSelection(tab);
    } else {
      rebuild();  // the bar shows the tab listed again
    }
  });
  const auto tr = [this](const QString& key) { return _viewCalls.translate ? _viewCalls.translate(key) : key; };

  // The search bar: a button that opens a 140-wide field, closed only by its close button.
  _searchButton = actionButton(_normalBar, "peer-search", QStringLiteral("\u2315"), tr("Search"));
  _search = new QLineEdit(_normalBar);
  _search->setObjectName("peer-search-field");
  _search->setFixedWidth(140);
  _search->setPlaceholderText(tr("Search ID"));
  // Filled in before textChanged is connected, so the stored text is not written back to the
  // setting it came from.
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
    // clear() signals a change when there was text; setting the empty text as well makes sure the
    // setting is empty in either case.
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

  _refresh = new RefreshButton(_normalBar);
  _refresh->setObjectName("peer-refresh");
  _refresh->setToolTip(tr("Refresh"));
  connect(_refresh, &QToolButton::clicked, this, [this] { loadTab(tabModel().currentTab(), false); });
  row->addWidget(_refresh);
  if (_ffi->engine().platformFFI().isBound()) {
    AbModel& ab = common::windowAbModel(_ffi->engine());
    connect(&ab, &AbModel::changed, this, [this] { updateRefresh(); });
    GroupModel& groups = common::windowGroupModel(_ffi->engine());
    _groupLoadingListen = groups.isLoading.listen([this](const bool&) { updateRefresh(); });
  }

  _selectButton = actionButton(_normalBar, "peer-select", QStringLiteral("\u2610"), tr("Select"));
  // Hidden while the tab lists no peer, its place kept: the search and
  // refresh buttons stay put as peers come and go.
  {
    QSizePolicy keep = _selectButton->sizePolicy();
    keep.setRetainSizeWhenHidden(true);
    _selectButton->setSizePolicy(keep);
  }
  connect(_selectButton, &QToolButton::clicked, this, [this] { tabModel().setMultiSelectionMode(true); });
  auto* view = actionButton(_normalBar, "peer-view-type", peerUiTypeGlyph(_settings.peerCardUiType.get()), tr("Change view"));
  // The listener belongs to the setting and not to the button, so the guarded pointer turns null
  // if the button goes first.
  QPointer<QToolButton> viewButton = view;
  _viewTypeListen = _settings.peerCardUiType.listen([viewButton](const PeerUiType& type) {
    if (viewButton) viewButton->setText(peerUiTypeGlyph(type));
  });
  connect(view, &QToolButton::pressed, this,
          [this, view] { _menus.showViewMenu(view->mapToGlobal(QPoint(view->width(), view->height()))); });
  _sortButton = actionButton(_normalBar, "peer-sort", QStringLiteral("\u21C5"), tr("Sort by"));
  // Hidden on the recent tab, its place kept: the buttons beside it stay put.
  {
    QSizePolicy keep = _sortButton->sizePolicy();
    keep.setRetainSizeWhenHidden(true);
    _sortButton->setSizePolicy(keep);
  }
  connect(_sortButton, &QToolButton::pressed, this,
          [this] { _menus.showSortMenu(_sortButton->mapToGlobal(QPoint(_sortButton->width(), _sortButton->height()))); });
  _webConsole = actionButton(_normalBar, "peer-web-console", QStringLiteral("\u2197"), tr("ab_web_console_tip"));
  connect(_webConsole, &QToolButton::clicked, this, [this] { openWebConsole(); });
  _toggleTags = actionButton(_normalBar, "peer-toggle-tags", QStringLiteral("\u25E7"), tr("Toggle Tags"));
  _toggleTags->setCheckable(true);
  connect(_toggleTags, &QToolButton::clicked, this, [this] { toggleTags(); });
  if (platform.isBound()) {
    // Exactly "Y" hides the panel; an empty or other value shows it.
    _settings.hideAbTagsPanel.set(platform.ffiBind().mainGetLocalOption("hideAbTagsPanel") == "Y");
  }
  // Drawn pressed while the panel shows.
  _toggleTags->setChecked(!_settings.hideAbTagsPanel.get());
  row->addWidget(_selectButton);
  row->addWidget(view);
  row->addWidget(_sortButton);
  row->addWidget(_webConsole);
  row->addWidget(_toggleTags);
}

// Called from rebuild() and when the address book or the group's loading state changes. Just these
// two tabs can be loading, so on the others the arrow stops. The web console button is settled
// here too, since it depends on the current book, which can change with the same signal.
void PeerTabPage::updateRefresh() {
  const int tab = tabModel().currentTab();
  bool loading = false;
  if (_ffi->engine().platformFFI().isBound()) {
    if (tab == static_cast<int>(PeerTabIndex::ab)) loading = common::windowAbModel(_ffi->engine()).currentAbLoading();
    if (tab == static_cast<int>(PeerTabIndex::group)) loading = common::windowGroupModel(_ffi->engine()).isLoading.get();
  }
  _refresh->setSpinning(loading);
  _webConsole->setVisible(showWebConsole());
}

// Each early return rules the button out for one reason: another tab, no bound core, nobody signed
// in, legacy mode or a dummy book. Of the books left, a personal one shows it and a shared one
// with neither of the two rules below hides it.
bool PeerTabPage::showWebConsole() const {
  if (tabModel().currentTab() != static_cast<int>(PeerTabIndex::ab)) return false;
  if (!_ffi->engine().platformFFI().isBound()) return false;
  if (_ffi->userModel->userName.get().isEmpty()) return false;
  AbModel& ab = common::windowAbModel(_ffi->engine());
  if (ab.legacyMode) return false;
  const AbPtr book = ab.current();
  if (book->isDummy()) return false;
  // A shared book of the server: only with the right to change it.
  if (auto api = std::dynamic_pointer_cast<Ab>(book); api && !api->personal)
    return api->sharedProfile.rule == static_cast<int64_t>(ShareRule::readWrite) ||
           api->sharedProfile.rule == static_cast<int64_t>(ShareRule::fullControl);
  return true;
}

QCoro::Task<> PeerTabPage::openWebConsole() {
  auto& platform = _ffi->engine().platformFFI();
  if (!platform.isBound()) co_return;
  // The page may be destroyed while the call waits. This weak reference lives in the coroutine's
  // own frame, so it can be tested afterwards without touching the page.
  std::weak_ptr<const bool> alive = _alive;
  const QString url = QString::fromStdString(co_await platform.ffiBind().mainGetApiServer());
  // The server's address opens only as a web address; anything else is left alone.
  if (alive.lock() && isOpenableWebAddress(url)) QDesktopServices::openUrl(QUrl(url));
}

QCoro::Task<> PeerTabPage::toggleTags() {
  auto& platform = _ffi->engine().platformFFI();
  if (!platform.isBound()) co_return;
  std::weak_ptr<const bool> alive = _alive;
  auto& core = platform.ffiBind();
  // Read before the wait and used after it, so the stored option, the setting and the button
  // agree. If the panel was hidden, the setting becomes false and the button is checked, because
  // checked means that the panel shows.
  const bool hidden = _settings.hideAbTagsPanel.get();
  // Shown again: "N" for a custom client, else the option is removed.
  const std::string value = hidden ? common::defaultOptionNo(core.isCustomClient()).toStdString() : std::string("Y");
  co_await core.mainSetLocalOption("hideAbTagsPanel", value);
  if (!alive.lock()) co_return;
  _settings.hideAbTagsPanel.set(!hidden);
  _toggleTags->setChecked(hidden);
}

void PeerTabPage::openLogin() {
  Engine& engine = _ffi->engine();
  if (!engine.platformFFI().isBound()) return;
  auto service = engine.registry().tryFind<common::LoginService>("loginService");
  // The service is shared through the engine's registry: the first call makes and stores it, later
  // ones find it.
  if (!service) {
    UserModel& user = *_ffi->userModel;
    // The user model and the dialog manager may already be set up from elsewhere, so each is
    // touched only when still unset.
    if (!user.bound()) user.bind(common::engineUserCalls(engine));
    auto& dm = _ffi->dialogManager();
    if (dm.overlay() == nullptr) dm.setOverlay(window());
    service = std::make_shared<common::LoginService>(user, dm, engine.scheduler(), common::engineTranslate(engine),
                                                     common::engineLoginCalls(engine));
    engine.registry().put("loginService", service);
  }
  service->loginDialog();
}

// Gathers what the address book dialogs need; without a bound core the context comes back empty.
// The callbacks hold the menus and the tab model directly instead of the page, so they do not
// depend on the page's lifetime.
common::AbViewContext PeerTabPage::abViewContext() {
  common::AbViewContext c;
  Engine& engine = _ffi->engine();
  if (!engine.platformFFI().isBound()) return c;
  c.model = &common::windowAbModel(engine);
  auto& dm = _ffi->dialogManager();
  if (dm.overlay() == nullptr) dm.setOverlay(window());
  c.dialogs = &dm;
  c.scheduler = &engine.scheduler();
  c.tr = common::engineTranslate(engine);
  PeerTabMenus* menus = &_menus;
  c.toast = [menus](const QString& text) { menus->toast(text); };
  c.toastError = c.model->calls().toastError;
  PeerTabModel* tabs = &tabModel();
  c.currentTab = [tabs] { return tabs->currentTab(); };
  return c;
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
  _abButton = actionButton(_selectionBar, "peer-selection-ab", QStringLiteral("\u25A4"), tr("Add to address book"));
  connect(_abButton, &QToolButton::clicked, this, [this] {
    // The peers are copied before selection mode ends, so the dialog works on objects of its own,
    // whatever happens to the list meanwhile.
    PeerList copies;
    for (const auto& p : tabModel().selectedPeers()) copies.push_back(std::make_shared<Peer>(Peer::copy(*p)));
    common::addPeersToAbDialog(abViewContext(), std::move(copies));  // not awaited
    tabModel().setMultiSelectionMode(false);
  });
  _tagButton = actionButton(_selectionBar, "peer-selection-tags", QStringLiteral("\u270E"), tr("Edit Tag"));
  connect(_tagButton, &QToolButton::clicked, this, [this] {
    QStringList ids;
    for (const auto& p : tabModel().selectedPeers()) ids << p->id;
    std::weak_ptr<const bool> alive = _alive;
    common::editAbTagDialog(abViewContext(), {}, [this, alive, ids](QStringList tags) -> QCoro::Task<> {
      // The work sits in a second lambda that captures nothing: parameters are copied into the
      // coroutine's frame, whereas captures live in the lambda object, which may be gone when the
      // coroutine resumes after its wait.
      return [](PeerTabPage* page, std::weak_ptr<const bool> alive, AbModel* ab, QStringList ids,
                QStringList tags) -> QCoro::Task<> {
        co_await ab->changeTagForPeers(std::move(ids), std::move(tags));
        if (!alive.lock()) co_return;
        page->tabModel().setMultiSelectionMode(false);
        page->_menus.toast(page->_viewCalls.translate ? page->_viewCalls.translate("Successful") : "Successful");
      }(this, alive, &common::windowAbModel(_ffi->engine()), ids, std::move(tags));
    });
  });
  row->addWidget(_deleteButton);
  row->addWidget(_favButton);
  row->addWidget(_abButton);
  row->addWidget(_tagButton);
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

// ensureView() comes first because it also makes the group and address book pages. Where such a
// page exists the stack shows it, with the view inside; otherwise the view is the page.
QWidget* PeerTabPage::pageOf(int tab) {
  PeersView* view = ensureView(tab);
  if (tab == static_cast<int>(PeerTabIndex::group) && _myGroup) return _myGroup;
  if (tab == static_cast<int>(PeerTabIndex::ab) && _abPage) return _abPage;
  return view;
}

// Makes a tab's view on first use and returns the same one afterwards. slot is a reference into
// _views, so assigning to it is what remembers the view.
PeersView* PeerTabPage::ensureView(int tab) {
  auto& slot = _views[static_cast<size_t>(tab)];
  if (slot) return slot;
  if (tab == static_cast<int>(PeerTabIndex::group) && _ffi->engine().platformFFI().isBound()) {
    // The group page holds the devices' view beside the groups and users.
    Engine& engine = _ffi->engine();
    auto& core = engine.platformFFI().ffiBind();
    MyGroup::Calls calls;
    calls.tr = common::engineTranslate(engine);
    calls.options.mainGetLocalOption = [&core](const QString& k) {
      return QString::fromStdString(core.mainGetLocalOption(k.toStdString()));
    };
    calls.options.mainSetLocalOption = [&core](const QString& k, const QString& v) {
      core.mainSetLocalOption(k.toStdString(), v.toStdString());  // not awaited
    };
    calls.login = [this] { openLogin(); };
    _myGroup = new MyGroup(common::windowGroupModel(engine), *_ffi->userModel, std::move(calls), tabModel(), _settings,
                           engine.scheduler(), _viewCalls, _body);
    // The group page brings its own view; the slot just points to it, so that a later call finds
    // it as it would for another tab.
    slot = _myGroup->view();
    slot->setMoreHandler([this, tab](const PeerPtr& p, QPoint pos) { _menus.showCardMenu(p, tab, pos); });
    _body->addWidget(_myGroup);
    return slot;
  }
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
  // A copy, so the address book's colours, badge and empty text set below do not reach the other
  // tabs.
  PeersView::Calls calls = _viewCalls;
  if (tab == static_cast<int>(PeerTabIndex::ab)) {
    AbModel* ab = &common::windowAbModel(_ffi->engine());
    // Reads the selected tags each time it runs, so the filter itself need not be replaced when
    // the selection changes.
    filter = [ab](const Peer& p) { return hitTag(ab->selectedTags(), p.tags, ab->filterByIntersection); };
    // The book's own tag colours, and the key of a shared book's stored password.
    calls.look.tagColor = [ab](const QString& tag) { return static_cast<QRgb>(ab->getCurrentAbTagColor(tag)); };
    calls.look.keyBadge = [ab](const Peer& p) { return !p.password.isEmpty() && !ab->current()->isPersonal(); };
    // A book whose pull failed is not known to be empty.
    calls.emptyTip = [ab] { return ab->abPullError().isEmpty() ? QString() : QStringLiteral("ab_not_loaded_tip"); };
  }
  slot = new PeersView(*list, tab, tabModel(), _settings, _ffi->engine().scheduler(), calls, std::move(filter), _body);
  slot->setObjectName(QStringLiteral("peers-view-%1").arg(tab));
  slot->setMoreHandler([this, tab](const PeerPtr& p, QPoint pos) { _menus.showCardMenu(p, tab, pos); });
  if (tab == static_cast<int>(PeerTabIndex::ab)) {
    // The address book's view sits in its page, beside the books and tags.
    _abPage = common::windowAddressBookPage(_ffi->engine(), slot, _settings, _body);
    _body->addWidget(_abPage);
  } else {
    _body->addWidget(slot);
  }
  return slot;
}

// Nothing here is waited for. hint matters to the address book and the group alone: false, as the
// refresh button passes, asks the book for a forced pull and calls the group's pull with true. The
// other lists are loaded again either way.
void PeerTabPage::loadTab(int tab, bool hint) {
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
      // With a hint once until the next reset, else the list and the book
      // again; the list of the book follows the pull.
      if (hint) {
        common::windowAbModel(_ffi->engine()).pullAb();
      } else {
        common::windowAbModel(_ffi->engine()).pullAb(ForcePullAb::listAndCurrent);
      }
      break;
    case PeerTabIndex::group:
      // The tab's list reloads when the pull ends.
      common::windowGroupModel(_ffi->engine()).pull(!hint);
      break;
  }
}

void PeerTabPage::handleTabSelection(int tab) {
  // The number is later cast to PeerTabIndex and used as an index into _views, so anything outside
  // the tabs is refused here.
  if (tab < 0 || tab >= PeerTabModel::kTabCount) return;
  // Cleared before the switch, so that the select and select all buttons do not go by the peers of
  // the tab just left. Choosing the current tab again keeps them while its list reloads.
  if (tab != tabModel().currentTab()) tabModel().setCurrentTabCachedPeers({});
  tabModel().setCurrentTab(tab);
  loadTab(tab);
  auto& platform = _ffi->engine().platformFFI();
  if (platform.isBound()) platform.ffiBind().setLocalUiOption("peer-tab-index", std::to_string(tab));
}

// Derives the bars and the body from the models' present state, so it can run again at any time.
// The bars are settled first because the choice of the body's page below has early returns.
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
  const auto tr = [this](const QString& key) { return _viewCalls.translate ? _viewCalls.translate(key) : key; };
  const size_t selected = model.selectedPeers().size();
  _selectionCount->setText(QString::number(selected) + " " + tr("Selected"));
  // Gone once everything is selected: shown with 2 of 3 peers chosen, hidden with 3 of 3.
  _selectAllButton->setVisible(selected < model.currentTabCachedPeers().size());
  // deleteSelection() has no branch for the group tab, so the button is not offered there.
  _deleteButton->setVisible(selected > 0 && current != static_cast<int>(PeerTabIndex::group));
  _favButton->setVisible(selected > 0 && current == static_cast<int>(PeerTabIndex::recent));
  const bool signedIn = !_ffi->userModel->userName.get().isEmpty();
  bool otherBook = false, tagged = false;
  if (signedIn && _ffi->engine().platformFFI().isBound()) {
    AbModel& ab = common::windowAbModel(_ffi->engine());
    QStringList books = ab.addressBooksCanWrite();
    // The open book is no target for its own peers: with writable books A and B and A open, B is
    // left and the button can show; with A alone it stays hidden.
    if (current == static_cast<int>(PeerTabIndex::ab)) books.removeAll(ab.currentName);
    otherBook = !books.isEmpty();
    tagged = current == static_cast<int>(PeerTabIndex::ab) && !ab.currentAbTags().isEmpty();
  }
  _abButton->setVisible(selected > 0 && otherBook);
  _tagButton->setVisible(selected > 0 && tagged);
  const bool books = current == static_cast<int>(PeerTabIndex::ab) || current == static_cast<int>(PeerTabIndex::group);
  _refresh->setVisible(books);
  _toggleTags->setVisible(current == static_cast<int>(PeerTabIndex::ab));
  updateRefresh();
  if (visible.empty()) {
    _body->setCurrentWidget(_noTabs);
    return;
  }
  if (std::find(visible.begin(), visible.end(), current) == visible.end()) {
    _ffi->engine().log("should not happen! currentTab not in visibleIndexs");
    // The first visible tab is shown at once, while the model is corrected on the next turn of the
    // event loop, so that it does not change in the middle of a rebuild.
    _body->setCurrentWidget(pageOf(visible.front()));
    const int first = visible.front();
    QTimer::singleShot(0, this, [this, first] { tabModel().setCurrentTab(first); });
    return;
  }
  _body->setCurrentWidget(pageOf(current));
}

QCoro::Task<> PeerTabPage::deleteSelection() {
  std::weak_ptr<const bool> alive = _alive;
  // The selection and the tab are taken before the first wait, since the user can change both
  // while the deletions run.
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
      // Favourites are stored as a whole list, so it is read, thinned and written back: 1, 2, 3
      // without the selected 2 becomes 1, 3.
      std::vector<std::string> favs = co_await core.mainGetFav();
      for (const auto& p : selected) std::erase(favs, p->id.toStdString());
      co_await core.mainStoreFav(favs);
      core.mainLoadFavPeers();
    } else if (tab == static_cast<int>(PeerTabIndex::lan)) {
      for (const auto& p : selected) co_await core.mainRemoveDiscovered(p->id.toStdString());
      core.mainLoadLanPeers();
    } else if (tab == static_cast<int>(PeerTabIndex::ab)) {
      // The book reports its own outcome.
      QStringList ids;
      for (const auto& p : selected) ids << p->id;
      co_await common::windowAbModel(_ffi->engine()).deletePeers(std::move(ids));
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
    // New IDs go to the end and those already there are skipped: favourites 1, 2 with 2 and 5
    // selected become 1, 2, 5.
    for (const auto& p : selected)
      if (std::find(favs.begin(), favs.end(), p->id.toStdString()) == favs.end()) favs.push_back(p->id.toStdString());
    co_await core.mainStoreFav(favs);
  } catch (const std::exception& e) {
    ok = false;
    if (alive.lock()) _ffi->engine().log(std::string("adding favourites failed: ") + e.what());
  }
  if (alive.lock()) finishBulk(ok);
}

// Leaves selection mode after success and failure alike. The address book reports its own success,
// so on that tab just a thrown error leads to a message from here.
void PeerTabPage::finishBulk(bool ok) {
  tabModel().setMultiSelectionMode(false);
  if (ok && tabModel().currentTab() == static_cast<int>(PeerTabIndex::ab)) return;
  const QString key = ok ? QStringLiteral("Successful") : QStringLiteral("Failed");
  _menus.toast(_viewCalls.translate ? _viewCalls.translate(key) : key);
}

}  // namespace ui

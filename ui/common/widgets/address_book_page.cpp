#include "common/widgets/address_book_page.h"

#include <algorithm>

#include <QAction>
#include <QApplication>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>
#include <QUrl>
#include <QWidgetAction>

#include "common/theme.h"
#include "common/widgets/common_widgets.h"
#include "common/widgets/delayed_tooltip.h"
#include "common/widgets/peers_view.h"
#include "models/user_model.h"

namespace ui::common {

namespace {

constexpr int kSelectorHeight = 48;
constexpr int kAccessIconPt = 12;

// Names an access icon and gives it its tooltip, shown as soon as the
// pointer is on it.
QLabel* withAccessTip(QLabel* l, const QString& name, const QString& tooltip, Scheduler* scheduler) {
  l->setObjectName(name);
  l->setProperty("tooltipText", tooltip);
  if (scheduler) new DelayedToolTip(l, *scheduler, tooltip, 0);
  else l->setToolTip(tooltip);
  return l;
}

QLabel* accessIcon(const QString& name, const QString& glyph, const QString& tooltip, Scheduler* scheduler,
                   QWidget* parent) {
  auto* l = new QLabel(glyph, parent);
  QFont f = l->font();
  f.setPointSize(kAccessIconPt);
  l->setFont(f);
  l->setContentsMargins(2, 0, 2, 0);
  return withAccessTip(l, name, tooltip, scheduler);
}

// The personal book's icon: a cloud struck through (kept for this account,
// not shared). Drawn rather than taken from a font, whose cloud glyph is a
// flat shape that a strike-out line covers.
class StruckCloudIcon final : public QLabel {
 public:
  explicit StruckCloudIcon(QWidget* parent) : QLabel(parent) { setFixedSize(24, 20); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath cloud;
    cloud.addEllipse(QRectF(3, 8, 8, 8));
    cloud.addEllipse(QRectF(7, 4, 10, 10));
    cloud.addEllipse(QRectF(13, 8, 8, 8));
    cloud.addRoundedRect(QRectF(7, 10, 10, 6), 1, 1);
    p.setPen(QPen(palette().color(foregroundRole()), 1.5));
    p.setBrush(Qt::NoBrush);
    p.drawPath(cloud.simplified());
    p.drawLine(QPointF(4, 3), QPointF(20, 18));
  }
};

}  // namespace

QStringList abSelectorItems(const QStringList& names) {
  QStringList others;
  for (const auto& n : names)
    if (n != kPersonalAbName) others << n;
  std::sort(others.begin(), others.end(), [](const QString& a, const QString& b) { return a.toLower() < b.toLower(); });
  if (!names.contains(kPersonalAbName)) return others;
  QStringList out{QString(kPersonalAbName)};
  if (!others.isEmpty()) out << QString();
  return out + others;
}

bool abSelectorMatches(const QString& storedName, const QString& query) {
  return storedName.toLower().contains(query.toLower());
}

QString abSwitchValue(bool on, bool customClient) { return on ? QStringLiteral("Y") : customClient ? QStringLiteral("N") : QString(); }

AddressBookPage::AddressBookPage(AbPageCalls calls, QWidget* peersView, QWidget* parent)
    : QWidget(parent), _c(std::move(calls)) {
  setObjectName("address-book-page");
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  _stack = new QStackedWidget(this);
  outer->addWidget(_stack);

  auto* signedOut = new QWidget(_stack);
  auto* signedOutColumn = new QVBoxLayout(signedOut);
  _login = new QPushButton(translated("Login"), signedOut);
  _login->setObjectName("ab-login");
  connect(_login, &QPushButton::clicked, this, [this] {
    if (_c.openLogin) _c.openLogin();
  });
  signedOutColumn->addStretch(1);
  signedOutColumn->addWidget(_login, 0, Qt::AlignHCenter);
  signedOutColumn->addStretch(1);
  _stack->addWidget(signedOut);

  AccountErrorState errorState;
  if (_c.user) {
    errorState.networkError = &_c.user->networkError;
    errorState.serverError = &_c.user->isServerError;
  }
  errorState.refreshCurrentUser = _c.refreshUser;
  _networkError = netWorkErrorWidget(_c.view.tr, std::move(errorState), _stack);
  _networkError->setObjectName("ab-network-error");
  _stack->addWidget(_networkError);

  _books = new QWidget(_stack);
  auto* column = new QVBoxLayout(_books);
  column->setContentsMargins(0, 0, 0, 0);
  _progress = new QProgressBar(_books);
  _progress->setObjectName("ab-loading");
  _progress->setRange(0, 0);  // indeterminate
  _progress->setTextVisible(false);
  _progress->setFixedHeight(4);
  column->addWidget(_progress);
  AbModel* model = _c.view.model;
  const QColor bannerColor(0xFF, 0xEB, 0xEE);
  _pullBanner = new ErrorBanner(
      _c.view.tr, [model] { model->clearPullErrors(); }, &_pullError, &_loading, bannerColor, _books);
  _pullBanner->setObjectName("ab-pull-error");
  _pushBanner = new ErrorBanner(
      _c.view.tr,
      [model] {
        model->current()->pushError.clear();
        model->notify();
      },
      &_pushError, &_loading, bannerColor, _books);
  _pushBanner->setObjectName("ab-push-error");
  column->addWidget(_pullBanner);
  column->addWidget(_pushBanner);

  auto* row = new ResizablePanelRow(_books);
  _panelBox = new QFrame;
  _panelBox->setObjectName("ab-side-box");
  _panelColumn = new QVBoxLayout(_panelBox);
  _panelColumn->setContentsMargins(4, 4, 4, 4);
  _panelColumn->setSpacing(4);
  _panel = resizable(_panelBox, kAbTagsPanelWidthKey, kAbTagsPanelWidth, _c.panelOptions);
  _panel->setObjectName("ab-side-panel");
  row->addWidget(_panel);
  _peers = peersView;
  if (peersView) row->addWidget(peersView, 1);
  column->addWidget(row, 1);
  _stack->addWidget(_books);

  connect(model, &AbModel::changed, this, [this] { scheduleRebuild(); });
  if (_c.user) {
    const size_t a = _c.user->userName.listen([this](const QString&) { scheduleRebuild(); });
    const size_t b = _c.user->networkError.listen([this](const QString&) { scheduleRebuild(); });
    UserModel* user = _c.user;
    _unlisten.push_back([user, a, b] {
      user->userName.unlisten(a);
      user->networkError.unlisten(b);
    });
  }
  if (_c.hideTagsPanel) {
    Observable<bool>* hide = _c.hideTagsPanel;
    const size_t id = hide->listen([this](const bool&) { scheduleRebuild(); });
    _unlisten.push_back([hide, id] { hide->unlisten(id); });
  }
  rebuild();
}

AddressBookPage::~AddressBookPage() {
  for (auto& fn : _unlisten) fn();
  delete _stack;  // the banners listen to this page's observables
}

QString AddressBookPage::translated(const QString& key) const { return translate(_c.view.tr, key); }

AddressBookPage::Mode AddressBookPage::mode() const {
  if (!_c.user || _c.user->userName.get().isEmpty()) return Mode::signedOut;
  if (!_c.user->networkError.get().isEmpty()) return Mode::networkError;
  return Mode::books;
}

void AddressBookPage::scheduleRebuild() {
  if (_rebuildPending) return;
  _rebuildPending = true;
  QTimer::singleShot(0, this, [this] {
    _rebuildPending = false;
    rebuild();
  });
}

void AddressBookPage::rebuild() {
  const Mode m = mode();
  _stack->setCurrentIndex(static_cast<int>(m));
  if (m != Mode::books) return;
  AbModel* model = _c.view.model;
  _loading.set(model->currentAbLoading());
  _pullError.set(model->abPullError());
  _pushError.set(model->currentAbPushError());
  _progress->setVisible(model->currentAbLoading() && model->currentAbEmpty());
  _panel->setVisible(!(_c.hideTagsPanel && _c.hideTagsPanel->get()));
  rebuildPanel();
  // The peer list filters by the selected tags and the filter mode.
  QString filterKey = model->currentName + '\n' + (model->filterByIntersection ? "and" : "or");
  for (const auto& t : model->selectedTags()) filterKey += '\n' + t;
  if (filterKey != _filterKey) {
    _filterKey = filterKey;
    if (auto* view = qobject_cast<PeersView*>(_peers.data())) view->refilter();
  }
}

void AddressBookPage::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange) styleBox();
}

void AddressBookPage::styleBox() {
  if (!_panelBox) return;
  const bool dark = windowIsDark(this);
  const QPalette p = themePalette(dark);
  const QString sheet = QString("QFrame#ab-side-box { background: %1; border: 1px solid %2; border-radius: 12px; }"
                                " QFrame#ab-side-box QToolButton, QFrame#ab-side-box QLabel { color: %3; }")
                            .arg(p.color(QPalette::Window).name(), p.color(QPalette::Mid).name(),
                                 p.color(QPalette::WindowText).name());
  if (_panelBox->styleSheet() != sheet) _panelBox->setStyleSheet(sheet);
}

void AddressBookPage::rebuildPanel() {
  styleBox();
  // The keys stay on the control they were on (a chip just tapped with
  // Space): its new one takes the focus.
  QString focused;
  if (QWidget* f = QApplication::focusWidget(); f && _panelBox->isAncestorOf(f)) focused = f->objectName();
  while (QLayoutItem* item = _panelColumn->takeAt(0)) {
    if (QWidget* w = item->widget()) {
      w->hide();
      w->deleteLater();
    }
    delete item;
  }
  _selector = nullptr;
  AbModel* model = _c.view.model;
  const QStringList names = model->addressBookNames();
  if (!model->legacyMode && names.contains(model->currentName)) {
    _selector = new QToolButton(_panelBox);
    _selector->setObjectName("ab-book-selector");
    _selector->setText(model->translatedName(model->currentName) + QStringLiteral("  \u25BE"));
    _selector->setToolButtonStyle(Qt::ToolButtonTextOnly);
    _selector->setAutoRaise(true);
    _selector->setFixedHeight(kSelectorHeight);
    _selector->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    _selector->setEnabled(!(_c.isOptionFixed && _c.isOptionFixed("current-ab-name")));
    connect(_selector, &QToolButton::clicked, this, [this] { openBookList(); });
    _panelColumn->addWidget(_selector);
    auto* underline = new QFrame(_panelBox);
    underline->setFixedHeight(1);
    underline->setStyleSheet("background: rgba(128, 128, 128, 26);");
    _panelColumn->addWidget(underline);
  }
  _panelColumn->addWidget(buildTagHeader(_panelBox));

  QStringList entries = model->currentAbTags();
  if (model->sortTags) std::sort(entries.begin(), entries.end());  // a copy: the book's order stays
  entries.prepend(kUntagged);
  auto* scroll = new QScrollArea(_panelBox);
  scroll->setObjectName("ab-tags-scroll");
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setFocusPolicy(Qt::NoFocus);  // its chips are the stops; Tab scrolls them into view
  scroll->setWidgetResizable(true);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->viewport()->setAutoFillBackground(false);
  auto selected = [model] { return model->selectedTags(); };
  auto onTap = [model](const QString& name) {
    QStringList tags = model->selectedTags();
    if (tags.contains(name)) tags.removeAll(name);
    else tags << name;
    model->setSelectedTags(std::move(tags));
  };
  _tags = common::tagChips(_c.view, entries, selected, onTap, model->current()->canWrite());
  scroll->setWidget(_tags);
  _tags->setAutoFillBackground(false);  // the box's colour shows through
  _panelColumn->addWidget(scroll, 1);
  _access = buildAccessRow(_panelBox);
  _panelColumn->addWidget(_access);
  if (focused.isEmpty()) return;
  // Shown now rather than a turn later, so that the focus can go in.
  for (int i = 0; i < _panelColumn->count(); ++i)
    if (QWidget* w = _panelColumn->itemAt(i)->widget(); w && !w->testAttribute(Qt::WA_WState_ExplicitShowHide)) w->show();
  for (QWidget* w : _panelBox->findChildren<QWidget*>(focused))
    if (w->isVisible() && w->focusPolicy() != Qt::NoFocus) {
      w->setFocus(Qt::OtherFocusReason);
      break;
    }
}

QWidget* AddressBookPage::buildTagHeader(QWidget* parent) {
  auto* header = new QWidget(parent);
  header->setObjectName("ab-tag-header");
  auto* row = new QHBoxLayout(header);
  const bool legacy = _c.view.model->legacyMode;
  row->setContentsMargins(8, legacy ? 8 : 0, legacy ? 8 : 0, 0);
  auto* title = new QLabel(translated("Tags"), header);
  title->setTextFormat(Qt::PlainText);
  row->addWidget(title);
  row->addStretch(1);
  _tagMenuButton = new QToolButton(header);
  _tagMenuButton->setObjectName("ab-tag-menu-button");
  _tagMenuButton->setText(QStringLiteral("\u22EF"));
  _tagMenuButton->setAutoRaise(true);
  _tagMenuButton->installEventFilter(this);
  row->addWidget(_tagMenuButton);
  return header;
}

QWidget* AddressBookPage::buildAccessRow(QWidget* parent) {
  auto* access = new QWidget(parent);
  access->setObjectName("ab-access");
  auto* row = new QHBoxLayout(access);
  row->setContentsMargins(0, 0, 4, 0);
  row->addStretch(1);
  AbModel* model = _c.view.model;
  const AbPtr book = model->current();
  if (model->legacyMode || book->isDummy()) return access;
  if (book->isPersonal()) {
    row->addWidget(withAccessTip(new StruckCloudIcon(access), "ab-access-personal", translated("Personal"), _c.view.scheduler));
    return access;
  }
  auto shared = std::dynamic_pointer_cast<Ab>(book);
  if (!shared) return access;
  const int64_t rule = shared->sharedProfile.rule;
  const QString glyph = rule == 1 ? QStringLiteral("\u25C9") : rule == 2 ? QStringLiteral("\u270E")
                        : rule == 3 ? QStringLiteral("\u26E8") : QString();
  if (!glyph.isEmpty()) row->addWidget(accessIcon("ab-access-rule", glyph, translated(shareRuleDesc(rule)), _c.view.scheduler, access));
  if (!shared->sharedProfile.owner.isEmpty())
    row->addWidget(accessIcon("ab-access-owner", QStringLiteral("\u263A"),
                              translated("Owner") + ": " + shared->sharedProfile.owner, _c.view.scheduler, access));
  return access;
}

QList<AddressBookTag*> AddressBookPage::tagChips() const {
  return _tags ? _tags->findChildren<AddressBookTag*>() : QList<AddressBookTag*>{};
}

bool AddressBookPage::eventFilter(QObject* watched, QEvent* event) {
  if (watched->objectName() == "ab-book-search" && event->type() == QEvent::KeyPress &&
      static_cast<QKeyEvent*>(event)->key() == Qt::Key_Down) {
    QMenu* menu = nullptr;
    for (QObject* o = watched->parent(); o && !menu; o = o->parent()) menu = qobject_cast<QMenu*>(o);
    for (QAction* a : menu ? menu->actions() : QList<QAction*>{})
      if (a->data().isValid() && a->isVisible() && a->isEnabled()) {
        menu->setActiveAction(a);
        menu->setFocus(Qt::OtherFocusReason);
        return true;
      }
    return false;
  }
  if (watched == _tagMenuButton) {
    if (event->type() == QEvent::MouseButtonPress) {
      const QPoint at = static_cast<QMouseEvent*>(event)->globalPosition().toPoint();
      _anchor = QRect(at, QSize(0, 0));
      return true;
    }
    if (event->type() == QEvent::MouseButtonRelease) {
      showTagMenu(_anchor.topLeft());
      return true;
    }
  }
  return QWidget::eventFilter(watched, event);
}

QMenu* AddressBookPage::openBookList() {
  AbModel* model = _c.view.model;
  auto* menu = new QMenu(this);
  menu->setObjectName("ab-book-list");
  menu->setAttribute(Qt::WA_DeleteOnClose);
  auto* search = new QLineEdit(menu);
  search->setObjectName("ab-book-search");
  search->setPlaceholderText(translated("Search"));
  auto* searchAction = new QWidgetAction(menu);
  searchAction->setDefaultWidget(search);
  menu->addAction(searchAction);
  for (const auto& name : abSelectorItems(model->addressBookNames())) {
    if (name.isEmpty()) {
      menu->addSeparator();
      continue;
    }
    const QString shown = model->translatedName(name);
    const QString elided = fontMetrics().elidedText(shown, Qt::ElideRight, 260);
    QAction* a = menu->addAction(elided);
    a->setData(name);
    a->setToolTip(shown);
    connect(a, &QAction::triggered, this, [this, model, name] {
      model->detach(model->setCurrentName(name));
      if (_c.setLocalUiOption) _c.setLocalUiOption("current-ab-name", name);
    });
  }
  menu->setToolTipsVisible(true);
  connect(search, &QLineEdit::textChanged, menu, [menu](const QString& query) {
    for (QAction* a : menu->actions())
      if (a->data().isValid()) a->setVisible(abSelectorMatches(a->data().toString(), query));
  });
  const QWidget* anchor = _selector ? static_cast<QWidget*>(_selector) : this;
  menu->popup(anchor->mapToGlobal(QPoint(0, anchor->height())));
  search->setFocus();
  // Down from the search field goes to the first book it lets through (the
  // field's own row would take the first Down otherwise).
  search->installEventFilter(this);
  return menu;
}

void AddressBookPage::addSwitch(QMenu* menu, const QString& text, const QString& key, std::function<void(bool)> apply) {
  const AbCalls& calls = _c.view.model->calls();
  QAction* a = menu->addAction(translated(text));
  a->setObjectName(key);
  a->setCheckable(true);
  a->setChecked(calls.getLocalOption && calls.getLocalOption(key) == "Y");
  a->setEnabled(!(_c.isOptionFixed && _c.isOptionFixed(key)));
  connect(a, &QAction::triggered, this, [this, key, apply = std::move(apply)](bool on) {
    if (_c.setLocalOption) _c.setLocalOption(key, abSwitchValue(on, _c.isCustomClient && _c.isCustomClient()));
    apply(on);
  });
}

QMenu* AddressBookPage::showTagMenu(QPoint anchor) {
  AbModel* model = _c.view.model;
  const bool writable = model->current()->canWrite();
  const bool legacy = model->legacyMode;
  auto* menu = new QMenu(this);
  menu->setObjectName("ab-tags-menu");
  menu->setAttribute(Qt::WA_DeleteOnClose);
  if (writable) {
    menu->addAction(translated("Add ID"), this, [this] { addIdToCurrentAb(_c.view); });
    menu->addAction(translated("Add Tag"), this, [this] { abAddTag(_c.view); });
  }
  menu->addAction(translated("Unselect all tags"), this, [model] { model->unsetSelectedTags(); });
  if (legacy)
    addSwitch(menu, "Sort tags", "sync-ab-tags", [model](bool on) {
      model->sortTags = on;
      model->notify();
    });
  if (writable)
    addSwitch(menu, "Sync with recent sessions", "sync-ab-with-recent-sessions",
              [model](bool on) { model->detach(model->setShouldAsync(on)); });
  addSwitch(menu, "Filter by intersection", "filter-ab-by-intersection", [model](bool on) {
    model->filterByIntersection = on;
    model->notify();
  });
  if (!legacy && writable) {
    menu->addSeparator();
    menu->addAction(translated("ab_web_console_tip"), this, [this] { openWebConsole(); });
  }
  menu->popup(anchor);
  return menu;
}

QCoro::Task<> AddressBookPage::openWebConsole() {
  if (!_c.getApiServer) co_return;
  std::weak_ptr<const bool> alive = _alive;
  const QString address = (co_await _c.getApiServer()).trimmed();
  if (!alive.lock()) co_return;
  // Only a web address: the server's text never opens a file or a program.
  const QUrl url(address, QUrl::StrictMode);
  const QString scheme = url.scheme().toLower();
  if (!url.isValid() || (scheme != "http" && scheme != "https") || url.host().isEmpty()) co_return;
  if (_c.openUrl) _c.openUrl(url);
}

}  // namespace ui::common

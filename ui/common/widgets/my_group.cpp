#include "common/widgets/my_group.h"

#include <map>

#include <QAction>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QTextBoundaryFinder>
#include <QTimer>
#include <QVBoxLayout>

#include "common/theme.h"
#include "models/user_model.h"

namespace ui {

namespace {

constexpr double kPanelDefaultWidth = 150;
constexpr int kBadgeSide = 20;
constexpr QRgb kBannerColor = 0xFFFDEEEB;

QLabel* plain(const QString& text, QWidget* parent) {
  auto* l = new QLabel(text, parent);
  l->setTextFormat(Qt::PlainText);
  return l;
}

// The user's circle: the name's colour, the label's first character in white.
QPixmap userBadge(const QString& name, const QString& label) {
  QPixmap pm(kBadgeSide, kBadgeSide);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor::fromRgba(common::str2color(name, 175)));
  p.drawEllipse(QRectF(0, 0, kBadgeSide, kBadgeSide));
  const QString initial = accessibleInitial(label);
  if (!initial.isEmpty()) {
    QFont f = p.font();
    f.setPixelSize(11);
    p.setFont(f);
    p.setPen(Qt::white);
    p.drawText(QRect(0, 0, kBadgeSide, kBadgeSide), Qt::AlignCenter, initial);
  }
  return pm;
}

// The device-group sign: three stacked screens.
QPixmap deviceGroupIcon(QColor color) {
  QPixmap pm(kBadgeSide, kBadgeSide);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(color, 1.5));
  p.setBrush(Qt::NoBrush);
  p.drawRoundedRect(QRectF(2.5, 3.5, 11, 8), 1.5, 1.5);
  p.drawRoundedRect(QRectF(6.5, 8.5, 11, 8), 1.5, 1.5);
  return pm;
}

QPixmap searchIcon(QColor color) {
  QPixmap pm(16, 16);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(color, 1.6));
  p.drawEllipse(QRectF(2, 2, 8, 8));
  p.drawLine(QPointF(9, 9), QPointF(14, 14));
  return pm;
}

}  // namespace

std::vector<AccessibleRow> accessibleRows(const GroupModel& model, const QString& me) {
  const QString s = model.searchAccessibleItemNameText.get().toLower();
  std::vector<AccessibleRow> out;
  for (const auto& g : model.deviceGroups)
    if (s.isEmpty() || g.name.toLower().contains(s)) out.push_back({true, g.name, g.name, false});
  std::vector<const UserPayload*> users;
  for (const auto& u : model.users)
    if (s.isEmpty() || u.name.toLower().contains(s) || u.displayNameOrName().toLower().contains(s)) users.push_back(&u);
  // A label two listed users share names its user as well.
  std::map<QString, int> shared;
  for (const auto* u : users) ++shared[u->displayNameOrName()];
  for (const auto* u : users) {
    QString label = u->displayNameOrName();
    if (shared[label] >= 2 && !u->displayName.trimmed().isEmpty()) label = u->displayName + " (@" + u->name + ")";
    out.push_back({false, u->name, label, u->name == me});
  }
  return out;
}

bool myGroupPeerFilter(const GroupModel& model, const Peer& device) {
  const QString s = model.searchAccessibleItemNameText.get().toLower();
  if (!s.isEmpty()) {
    bool pass = false;
    for (const auto& u : model.users)
      if (u.name == device.loginName &&
          (u.name.toLower().contains(s) || u.displayNameOrName().toLower().contains(s))) {
        pass = true;
        break;
      }
    if (!pass && device.deviceGroupName.toLower().contains(s))
      for (const auto& g : model.deviceGroups)
        if (g.name == device.deviceGroupName) {
          pass = true;
          break;
        }
    if (!pass) return false;
  }
  const QString& selected = model.selectedAccessibleItemName.get();
  if (selected.isEmpty()) return true;
  return selected == (model.isSelectedDeviceGroup.get() ? device.deviceGroupName : device.loginName);
}

void tapAccessibleRow(GroupModel& model, bool isDeviceGroup, const QString& name) {
  model.isSelectedDeviceGroup.set(isDeviceGroup);
  model.selectedAccessibleItemName.set(model.selectedAccessibleItemName.get() == name ? QString() : name);
}

QString accessibleInitial(const QString& label) {
  if (label.isEmpty()) return {};
  QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, label);
  const qsizetype end = graphemes.toNextBoundary();
  return label.left(end > 0 ? end : 1).toUpper();
}

MyGroup::MyGroup(GroupModel& model, UserModel& user, Calls calls, PeerTabModel& tabModel, PeerViewSettings& settings,
                 Scheduler& scheduler, PeersView::Calls viewCalls, QWidget* parent)
    : QWidget(parent), _model(model), _user(user), _calls(std::move(calls)) {
  setObjectName("my-group");
  const auto tr = [this](const QString& key) { return common::translate(_calls.tr, key); };
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  _stack = new QStackedWidget(this);
  outer->addWidget(_stack);

  _loginPage = new QWidget(_stack);
  auto* loginCol = new QVBoxLayout(_loginPage);
  auto* login = new QPushButton(tr("Login"), _loginPage);
  login->setObjectName("my-group-login");
  connect(login, &QPushButton::clicked, this, [this] {
    if (_calls.login) _calls.login();
  });
  loginCol->addStretch(1);
  loginCol->addWidget(login, 0, Qt::AlignCenter);
  loginCol->addStretch(1);

  common::AccountErrorState errorState;
  errorState.networkError = &_user.networkError;
  errorState.serverError = &_user.isServerError;
  UserModel* u = &_user;
  errorState.refreshCurrentUser = [u] { u->refreshCurrentUser(); };
  _errorPage = common::netWorkErrorWidget(_calls.tr, errorState, _stack);

  _loadingPage = new QWidget(_stack);
  auto* loadingCol = new QVBoxLayout(_loadingPage);
  auto* progress = new QProgressBar(_loadingPage);
  progress->setObjectName("my-group-progress");
  progress->setRange(0, 0);
  progress->setTextVisible(false);
  progress->setFixedWidth(120);
  loadingCol->addStretch(1);
  loadingCol->addWidget(progress, 0, Qt::AlignCenter);
  loadingCol->addStretch(1);

  _bodyPage = new QWidget(_stack);
  auto* bodyCol = new QVBoxLayout(_bodyPage);
  bodyCol->setContentsMargins(0, 0, 0, 0);
  GroupModel* m = &_model;
  bodyCol->addWidget(common::buildErrorBanner(
      _calls.tr, [m] { m->loadError.set(QString()); }, &_model.loadError, &_model.isLoading, QColor(kBannerColor),
      _bodyPage));
  auto* row = new common::ResizablePanelRow(_bodyPage);
  auto* left = new QWidget;
  auto* leftCol = new QVBoxLayout(left);
  leftCol->setContentsMargins(0, 0, 0, 0);
  leftCol->setSpacing(0);
  _search = new QLineEdit(left);
  _search->setObjectName("my-group-search");
  _search->setFrame(false);
  _search->setPlaceholderText(tr("Search"));
  _searchIcon = _search->addAction(QIcon(searchIcon(themeHint())), QLineEdit::LeadingPosition);
  _search->setText(_model.searchAccessibleItemNameText.get());
  connect(_search, &QLineEdit::textEdited, this, [this](const QString& text) {
    _model.searchAccessibleItemNameText.set(text);
    _model.selectedAccessibleItemName.set(QString());
  });
  _list = new QListWidget(left);
  _list->setObjectName("my-group-accessible");
  _list->setSelectionMode(QAbstractItemView::NoSelection);
  _list->setFrameShape(QFrame::NoFrame);
  connect(_list, &QListWidget::itemClicked, this, [this](QListWidgetItem* item) {
    tapAccessibleRow(_model, item->data(Qt::UserRole + 1).toBool(), item->data(Qt::UserRole).toString());
  });
  leftCol->addWidget(_search);
  leftCol->addWidget(_list, 1);
  auto* panel = new common::ResizableSidePanel("accessible-devices-panel-width", kPanelDefaultWidth, left,
                                               _calls.options, row);
  row->addWidget(panel);
  _view = new PeersView(*_model.peersModel, static_cast<int>(PeerTabIndex::group), tabModel, settings, scheduler,
                        std::move(viewCalls), [m](const Peer& p) { return myGroupPeerFilter(*m, p); }, row);
  _view->setObjectName(QStringLiteral("peers-view-%1").arg(static_cast<int>(PeerTabIndex::group)));
  row->addWidget(_view, 1);
  bodyCol->addWidget(row, 1);

  _stack->addWidget(_loginPage);
  _stack->addWidget(_errorPage);
  _stack->addWidget(_loadingPage);
  _stack->addWidget(_bodyPage);

  // Everything the page reads: any change rebuilds it once.
  const auto watch = [this](auto& observable) {
    using T = std::decay_t<decltype(observable.get())>;
    const size_t id = observable.listen([this](const T&) { scheduleRefresh(); });
    auto* o = &observable;
    _unlisten.push_back([o, id] { o->unlisten(id); });
  };
  watch(_user.userName);
  watch(_user.networkError);
  watch(_model.isLoading);
  watch(_model.listsVersion);
  watch(_model.selectedAccessibleItemName);
  watch(_model.isSelectedDeviceGroup);
  watch(_model.searchAccessibleItemNameText);
  refresh();
}

MyGroup::~MyGroup() {
  for (auto& undo : _unlisten) undo();
}

QString MyGroup::shownState() const {
  QWidget* w = _stack->currentWidget();
  if (w == _loginPage) return "login";
  if (w == _errorPage) return "network-error";
  if (w == _loadingPage) return "loading";
  return "body";
}

void MyGroup::scheduleRefresh() {
  if (_refreshPending) return;
  _refreshPending = true;
  std::weak_ptr<const bool> alive = _alive;
  QTimer::singleShot(0, this, [this, alive] {
    if (!alive.lock()) return;
    _refreshPending = false;
    refresh();
  });
}

void MyGroup::refresh() {
  if (_user.userName.get().isEmpty()) {
    _stack->setCurrentWidget(_loginPage);
    return;
  }
  if (!_user.networkError.get().isEmpty()) {
    _stack->setCurrentWidget(_errorPage);
    return;
  }
  // Old data stays on screen while a later pull runs.
  if (_model.isLoading.get() && _model.deviceGroups.empty() && _model.users.empty() && _model.peers->empty()) {
    _stack->setCurrentWidget(_loadingPage);
    return;
  }
  _stack->setCurrentWidget(_bodyPage);
  if (_search->text() != _model.searchAccessibleItemNameText.get()) _search->setText(_model.searchAccessibleItemNameText.get());
  rebuildList();
  _view->refilter();
}

void MyGroup::rebuildList() {
  _list->clear();
  const QString& selected = _model.selectedAccessibleItemName.get();
  const bool groupSelected = _model.isSelectedDeviceGroup.get();
  const QColor text = themeText();
  _iconsDark = windowIsDark(this);
  for (const auto& r : accessibleRows(_model, _user.userName.get())) {
    auto* item = new QListWidgetItem(_list);
    item->setData(Qt::UserRole, r.name);
    item->setData(Qt::UserRole + 1, r.isDeviceGroup);
    auto* w = new QWidget;
    w->setObjectName(r.isDeviceGroup ? "my-group-row-group" : "my-group-row-user");
    const bool isSelected = groupSelected == r.isDeviceGroup && selected == r.name;
    w->setProperty("selected", isSelected);
    w->setAttribute(Qt::WA_StyledBackground);
    w->setStyleSheet(QStringLiteral("QWidget#%1 { border-bottom: 1px solid rgba(128,128,128,60); %2 }")
                         .arg(w->objectName(), isSelected ? "background: rgba(0,113,255,40);" : ""));
    auto* h = new QHBoxLayout(w);
    h->setContentsMargins(8, 4, 8, 4);
    auto* icon = new QLabel(w);
    icon->setPixmap(r.isDeviceGroup ? deviceGroupIcon(text) : userBadge(r.name, r.label));
    icon->setFixedSize(kBadgeSide, kBadgeSide);
    h->addWidget(icon);
    auto* label = plain(r.label, w);
    label->setObjectName("my-group-row-label");
    h->addWidget(label, 1);
    if (r.isMe) {
      auto* me = plain(common::translate(_calls.tr, "Me"), w);
      me->setObjectName("my-group-me");
      me->setStyleSheet("border: 1px solid rgba(128,128,128,160); border-radius: 3px; padding: 0 3px; font-size: 10px;");
      h->addWidget(me);
    }
    item->setSizeHint(QSize(0, 30));
    _list->setItemWidget(item, w);
  }
}

QColor MyGroup::themeText() const { return themePalette(windowIsDark(this)).color(QPalette::Text); }

QColor MyGroup::themeHint() const { return themePalette(windowIsDark(this)).color(QPalette::PlaceholderText); }

void MyGroup::recolour() {
  if (_iconsDark == windowIsDark(this)) return;
  if (_searchIcon) _searchIcon->setIcon(QIcon(searchIcon(themeHint())));
  if (_stack->currentWidget() == _bodyPage) {
    rebuildList();
  } else {
    _iconsDark = windowIsDark(this);
  }
}

void MyGroup::showEvent(QShowEvent* e) {
  recolour();
  QWidget::showEvent(e);
}

void MyGroup::changeEvent(QEvent* e) {
  // After the change has reached every widget of the page: the list's rows
  // are made anew.
  if (e->type() == QEvent::PaletteChange) QMetaObject::invokeMethod(this, [this] { recolour(); }, Qt::QueuedConnection);
  QWidget::changeEvent(e);
}

}  // namespace ui

#include "desktop/widgets/tabbar_widget.h"

#include "common/scheduler.h"

#include <QApplication>
#include <QDateTime>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include <nlohmann/json.hpp>

namespace ui {

QString desktopTabTypeText(DesktopTabType t) {
  static constexpr const char* names[] = {"main", "cm", "remoteScreen", "fileTransfer",
                                          "viewCamera", "portForward", "terminal", "install"};
  return QString("DesktopTabType.") + names[static_cast<int>(t)];
}

bool isMainLike(DesktopTabType t) {
  return t == DesktopTabType::main || t == DesktopTabType::cm || t == DesktopTabType::install;
}

int tabBarHeight(DesktopTabType) { return 28; }

int nextSelectionAfterRemove(int i, int n, int s) {
  if (i != s) return i < s ? s - 1 : s;
  if (i == n - 1) return std::max(s - 1, 0);
  return 0;
}

QString getDesktopTabLabel(const QString& peerId, const QString& alias, const QString& peerRecordJson,
                           const std::function<void(const QString&)>& log) {
  const QString label = alias.isEmpty() ? peerId : alias;
  try {
    const auto j = nlohmann::json::parse(peerRecordJson.toStdString());
    const auto& host = j.at("info").at("hostname");
    if (!host.is_string()) return label;
    const QString hostname = QString::fromStdString(host.get<std::string>());
    if (!hostname.isEmpty() && !label.contains(hostname, Qt::CaseInsensitive)) return label + "@" + hostname;
  } catch (const std::exception& e) {
    if (log) log(QString("Failed to get hostname:") + e.what());
  }
  return label;
}

std::optional<int> DesktopTabController::indexOf(const QString& key) const {
  for (size_t i = 0; i < _state.tabs.size(); ++i)
    if (_state.tabs[i].key == key) return static_cast<int>(i);
  return std::nullopt;
}

size_t DesktopTabController::listen(std::function<void()> fn) {
  _listeners[_nextListener] = std::move(fn);
  return _nextListener++;
}

void DesktopTabController::changed() {
  auto copy = _listeners;
  for (auto& [id, fn] : copy) fn();
}

void DesktopTabController::add(TabInfo tab) {
  if (auto i = indexOf(tab.key)) {
    jumpTo(*i);
    return;
  }
  _state.tabs.push_back(std::move(tab));
  jumpTo(length() - 1);
}

void DesktopTabController::remove(int index) {
  const int n = length();
  if (index < 0 || index >= n) return;
  const QString key = _state.tabs[index].key;
  const int next = nextSelectionAfterRemove(index, n, _state.selected);
  _state.tabs.erase(_state.tabs.begin() + index);
  if (onRemoved) onRemoved(key);
  if (length() == 0) {
    _state.selected = 0;
    changed();
    return;
  }
  jumpTo(next);
}

void DesktopTabController::closeBy(const std::optional<QString>& key) {
  if (!key) {
    remove(_state.selected);
  } else if (auto i = indexOf(*key)) {
    remove(*i);
  }
}

bool DesktopTabController::closeBySession(const QString& sessionId) {
  if (sessionId.isEmpty()) return false;
  for (size_t i = 0; i < _state.tabs.size(); ++i) {
    if (_state.tabs[i].sessionId.compare(sessionId, Qt::CaseInsensitive) == 0) {
      remove(static_cast<int>(i));
      return true;
    }
  }
  return false;
}

void DesktopTabController::clear() {
  _state.tabs.clear();
  changed();
}

void DesktopTabController::jumpTo(int index) {
  if (index < 0 || index >= length()) return;
  _state.selected = index;
  changed();
  if (onSelected) onSelected(_state.tabs[index].key);
}

bool DesktopTabController::jumpToByKey(const QString& key) {
  auto i = indexOf(key);
  if (i) jumpTo(*i);
  return i.has_value();
}

void updateInvisibleTabKeys(std::vector<QString>& keys, const QString& key, double visibleFraction,
                            const DesktopTabController& controller) {
  auto has = [&](const QString& k) { return std::find(keys.begin(), keys.end(), k) != keys.end(); };
  if (visibleFraction < 0.75) {
    if (!has(key)) keys.push_back(key);
    std::erase_if(keys, [&](const QString& k) { return !controller.indexOf(k); });
  } else {
    std::erase(keys, key);
  }
}

bool showTabDropDown(const DesktopTabController& c, const std::vector<QString>& invisibleKeys) {
  const auto t = c.tabType();
  const bool kind = t == DesktopTabType::remoteScreen || t == DesktopTabType::fileTransfer ||
                    t == DesktopTabType::viewCamera || t == DesktopTabType::portForward || t == DesktopTabType::cm;
  if (!kind || c.length() < 2) return false;
  return std::any_of(invisibleKeys.begin(), invisibleKeys.end(), [&](const QString& k) { return c.indexOf(k).has_value(); });
}

std::vector<MenuEntry> hiddenTabMenuEntries(DesktopTabController& c, const std::vector<QString>& invisibleKeys,
                                            const std::function<QString(const QString&)>& labelGetter) {
  std::vector<MenuEntry> out;
  const auto& tabs = c.state().tabs;
  for (size_t i = 0; i < tabs.size(); ++i) {
    const QString key = tabs[i].key;
    if (std::find(invisibleKeys.begin(), invisibleKeys.end(), key) == invisibleKeys.end()) continue;
    const QString label = labelGetter ? labelGetter(key) : tabs[i].label;
    auto* ctl = &c;
    out.push_back(MenuEntry::button(QString("%1. %2").arg(i + 1).arg(label), [ctl, key] { ctl->jumpToByKey(key); }));
  }
  return out;
}

namespace {
// Polls every 30 ms until the window left full screen or 30 ticks passed,
// then runs the closing step 700 ms later.
void waitLeftFullscreen(Scheduler& s, SubWindowClose how, std::function<void()> closing, int count) {
  s.after(30, [&s, how, closing, count] {
    const int n = count + 1;
    if (!how.isFullscreen() || n >= 30) {
      s.after(700, closing);
      return;
    }
    waitLeftFullscreen(s, how, closing, n);
  });
}
}  // namespace

void closeSubWindow(DesktopTabController& controller, Scheduler& scheduler, const SubWindowClose& how) {
  const auto& ask = how.onWindowCloseButton ? how.onWindowCloseButton : controller.onWindowCloseButton;
  if (ask && !ask()) return;
  auto* ctl = &controller;
  auto closing = [ctl, how] {
    if (ctl->length() > 0) {
      if (how.log) how.log("close not empty multiwindow from taskbar");
      ctl->clear();
    }
    if (how.hideWindow) how.hideWindow();
  };
  if (!(how.isFullscreen && how.isFullscreen())) {
    closing();
    return;
  }
  if (how.leaveFullscreen) how.leaveFullscreen();
  waitLeftFullscreen(scheduler, how, closing, 0);
}

void onAddSetting(DesktopTabController& controller, const std::function<QWidget*()>& makePage) {
  if (controller.jumpToByKey("Settings")) return;
  TabInfo t;
  t.key = "Settings";
  t.label = "Settings";
  t.closable = true;
  t.page = makePage ? makePage() : nullptr;
  controller.add(std::move(t));
}

void RightMenu::show(QWidget* overlay, QPoint pos, const std::function<QWidget*(std::function<void()>)>& builder) {
  close();
  QWidget* menu = builder([this] { close(); });
  if (menu == nullptr) return;
  menu->setParent(overlay);
  menu->adjustSize();
  // Prefer opening to the right and upwards.
  QPoint at(pos.x(), pos.y() - menu->height());
  menu->move(popupMenuPosition(overlay->size(), menu->size(), at));
  menu->show();
  menu->raise();
  _menu = menu;
  _timer.start(kAutoCloseMs, [this] { close(); });
}

void RightMenu::close() {
  _timer.cancel();
  if (_menu) {
    _menu->hide();
    _menu->deleteLater();
  }
  _menu = nullptr;
}

namespace {

// One tab: label as plain text, tooltip escaped, close button when closable.
class TabWidget : public QFrame {
 public:
  TabWidget(const QString& text, bool showTooltip, bool closable, bool selected, std::function<void()> onClick,
            std::function<void()> onCloseClick, QWidget* parent)
      : QFrame(parent), _onClick(std::move(onClick)) {
    setObjectName(selected ? "selectedTab" : "tab");
    setProperty("selected", selected);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(10, 0, 5, 0);
    auto* label = new QLabel(this);
    label->setObjectName("tabLabel");
    label->setTextFormat(Qt::PlainText);
    label->setMaximumWidth(200);
    label->setText(label->fontMetrics().elidedText(text, Qt::ElideRight, 200));
    row->addWidget(label);
    if (showTooltip) setToolTip(text.toHtmlEscaped());
    if (closable) {
      auto* close = new QToolButton(this);
      close->setObjectName("tabClose");
      close->setText(QString::fromUtf8("\u2715"));
      close->setFixedSize(18, 18);
      QObject::connect(close, &QToolButton::clicked, close, [cb = std::move(onCloseClick)] { cb(); });
      row->addSpacing(10);
      row->addWidget(close);
    }
  }

 protected:
  // A press on a tab never starts a window drag.
  void mousePressEvent(QMouseEvent* e) override { e->accept(); }
  void mouseDoubleClickEvent(QMouseEvent* e) override { e->accept(); }
  void mouseReleaseEvent(QMouseEvent* e) override {
    if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint())) _onClick();
  }

 private:
  std::function<void()> _onClick;
};

}  // namespace

DesktopTab::DesktopTab(DesktopTabController& controller, QWidget* parent,
                       std::function<QString(const QString&)> translate)
    : QWidget(parent), _controller(controller), _translate(std::move(translate)) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  _bar = new QFrame(this);
  _bar->setObjectName("tabBar");
  _bar->setFixedHeight(tabBarHeight(controller.tabType()));
  auto* barRow = new QHBoxLayout(_bar);
  barRow->setContentsMargins(78, 0, 0, 0);  // room for the system's window buttons
  barRow->setSpacing(0);
  auto* stripHost = new QWidget(_bar);
  _strip = new QHBoxLayout(stripHost);
  _strip->setContentsMargins(0, 0, 0, 0);
  _strip->setSpacing(0);
  barRow->addWidget(stripHost);
  barRow->addStretch(1);
  barRow->addSpacing(10);
  column->addWidget(_bar);
  _pages = new QStackedWidget(this);
  if (controller.tabType() == DesktopTabType::remoteScreen) _pages->setStyleSheet("background: black;");
  column->addWidget(_pages, 1);
  _bar->installEventFilter(this);
  _listener = _controller.listen([this] { rebuild(); });
  rebuild();
}

void applyWindowEvent(StateGlobal& state, TabBarWindowEvent event) {
  switch (event) {
    case TabBarWindowEvent::focus: state.isFocused.set(true); break;
    case TabBarWindowEvent::blur: state.isFocused.set(false); break;
    case TabBarWindowEvent::minimize:
      state.isMinimized = true;
      state.setMaximized(false);
      break;
    case TabBarWindowEvent::maximize:
    case TabBarWindowEvent::unmaximize:
      state.isMinimized = false;
      state.setMaximized(event == TabBarWindowEvent::maximize);
      break;
  }
}

// Presses that reach the bar started on its drag area: tabs and the action
// panel's buttons take their own.
bool DesktopTab::eventFilter(QObject* watched, QEvent* event) {
  if (watched != _bar) return QWidget::eventFilter(watched, event);
  switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick: {
      auto* e = static_cast<QMouseEvent*>(event);
      if (e->button() != Qt::LeftButton) break;
      _pressOnBar = true;
      _dragging = false;
      _pressAt = e->position().toPoint();
      return true;
    }
    case QEvent::MouseMove: {
      auto* e = static_cast<QMouseEvent*>(event);
      if (!_pressOnBar || _dragging || !(e->buttons() & Qt::LeftButton)) break;
      if ((e->position().toPoint() - _pressAt).manhattanLength() < QApplication::startDragDistance()) break;
      _dragging = true;
      if (_window.startDragging) _window.startDragging();
      return true;
    }
    case QEvent::MouseButtonRelease: {
      auto* e = static_cast<QMouseEvent*>(event);
      if (e->button() != Qt::LeftButton || !_pressOnBar) break;
      _pressOnBar = false;
      if (_dragging) {
        // Only the bar moves the window.
        _dragging = false;
        if (_window.setMovable) _window.setMovable(false);
      } else {
        barTapped();
      }
      return true;
    }
    default: break;
  }
  return QWidget::eventFilter(watched, event);
}

void DesktopTab::setWindow(TabBarWindow window) {
  _window = std::move(window);
  _maximizeCheck.reset();
  if (_window.scheduler == nullptr || !_window.isMaximized || _window.state == nullptr) return;
  _maximizeCheck = std::make_unique<ScopedTimer>(*_window.scheduler);
  _maximizeCheck->start(500, [this] {
    const bool maximized = _window.isMaximized();
    if (!isMainLike(_controller.tabType()) && _window.log)
      _window.log(QString("isMaximized %1").arg(maximized ? "true" : "false"));
    if (maximized != _window.state->isMaximized.get()) _window.state->setMaximized(maximized);
  });
}

void DesktopTab::barTapped() {
  if (!_window.showMaximize) return;
  if (_window.tapsBlocked && _window.tapsBlocked()) return;
  const int64_t now = _window.nowMs ? _window.nowMs() : QDateTime::currentMSecsSinceEpoch();
  const int64_t interval = _window.doubleClickTime ? _window.doubleClickTime() : QApplication::doubleClickInterval();
  if (!_taps.tap(now, interval)) return;
  const bool maximize = !(_window.isMaximized && _window.isMaximized());
  if (_window.setWindowMaximized) _window.setWindowMaximized(maximize);
  if (_window.state) _window.state->setMaximized(maximize);
}

DesktopTab::~DesktopTab() { _controller.unlisten(_listener); }

std::vector<QWidget*> DesktopTab::tabWidgets() const { return _tabs; }

void DesktopTab::setTail(QWidget* tail) { static_cast<QHBoxLayout*>(_bar->layout())->addWidget(tail); }

void DesktopTab::rebuild() {
  for (auto* w : _tabs) w->deleteLater();
  for (auto* w : _tabs) _strip->removeWidget(w);
  _tabs.clear();
  const auto& st = _controller.state();
  const auto type = _controller.tabType();
  // Pages stay in the view once added; removed tabs take their page along.
  for (int i = _pages->count() - 1; i >= 0; --i) {
    QWidget* p = _pages->widget(i);
    bool live = std::any_of(st.tabs.begin(), st.tabs.end(), [p](const TabInfo& t) { return t.page == p; });
    if (!live) {
      _pages->removeWidget(p);
      p->deleteLater();
    }
  }
  for (const auto& t : st.tabs)
    if (t.page && _pages->indexOf(t.page) < 0) _pages->addWidget(t.page);
  if (st.selected >= 0 && st.selected < static_cast<int>(st.tabs.size()) && st.tabs[st.selected].page)
    _pages->setCurrentWidget(st.tabs[st.selected].page);

  const bool hideStrip = type == DesktopTabType::install || (type == DesktopTabType::main && st.tabs.size() == 1);
  if (hideStrip) return;
  for (size_t i = 0; i < st.tabs.size(); ++i) {
    const auto& t = st.tabs[i];
    const bool isMain = type == DesktopTabType::main;
    const QString text = isMain && _translate ? _translate(t.label) : t.label;
    const QString key = t.key;
    auto* w = new TabWidget(
        text, !isMain, t.closable, static_cast<int>(i) == st.selected,
        [this, key] {
          if (auto idx = _controller.indexOf(key)) {
            _controller.jumpTo(*idx);
            if (auto j = _controller.indexOf(key); j && _controller.state().tabs[*j].onTap)
              _controller.state().tabs[*j].onTap();
          }
        },
        [this, key] {
          auto idx = _controller.indexOf(key);
          if (!idx) return;
          const auto& tab = _controller.state().tabs[*idx];
          if (tab.onClose) {
            auto cb = tab.onClose;
            cb();
          } else {
            _controller.remove(*idx);
          }
        },
        _bar);
    w->setFixedHeight(tabBarHeight(type));
    _strip->addWidget(w);
    _tabs.push_back(w);
  }
}

}  // namespace ui

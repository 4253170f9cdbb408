#include "desktop/widgets/popup_menu.h"

#include <algorithm>
#include <set>

#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QCheckBox>
#include <QEnterEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPalette>
#include <QRadioButton>
#include <QScrollBar>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

#include "common/theme.h"

namespace ui {

MenuEntry MenuEntry::button(QString text, std::function<void()> proc, bool enabled) {
  MenuEntry e;
  e.kind = Kind::button;
  e.text = std::move(text);
  e.proc = std::move(proc);
  e.enabled = enabled;
  return e;
}

MenuEntry MenuEntry::subMenu(QString text, std::vector<MenuEntry> entries, bool enabled) {
  MenuEntry e;
  e.kind = Kind::subMenu;
  e.text = std::move(text);
  e.entries = std::move(entries);
  e.enabled = enabled;
  return e;
}

MenuEntry MenuEntry::divider() {
  MenuEntry e;
  e.kind = Kind::divider;
  return e;
}

MenuEntry MenuEntry::widget(std::function<QWidget*(QWidget* parent)> make) {
  MenuEntry e;
  e.kind = Kind::widget;
  e.makeWidget = std::move(make);
  e.dismissOnClicked = false;
  return e;
}

MenuEntry MenuEntry::switchSync(QString text, std::shared_ptr<bool> value, std::function<void(bool)> setter) {
  MenuEntry e;
  e.kind = Kind::switchSync;
  e.text = std::move(text);
  e.value = std::move(value);
  e.setter = std::move(setter);
  e.dismissOnClicked = false;
  return e;
}

MenuEntry MenuEntry::switchAsync(QString text, std::function<QCoro::Task<bool>()> getter,
                                 std::function<QCoro::Task<>(bool)> setter) {
  MenuEntry e;
  e.kind = Kind::switchAsync;
  e.text = std::move(text);
  e.value = std::make_shared<bool>(false);
  e.getter = std::move(getter);
  e.asyncSetter = std::move(setter);
  e.dismissOnClicked = false;
  return e;
}

QPoint popupMenuPosition(QSize overlay, QSize menu, QPoint wanted, std::optional<QRect> parentItem) {
  int left = wanted.x();
  int top = wanted.y();
  if (parentItem && left + menu.width() > overlay.width()) left = parentItem->left() - menu.width();
  if (left < 0)
    left = 0;
  else if (left + menu.width() > overlay.width())
    left = overlay.width() - menu.width();
  if (top < 0)
    top = 0;
  else if (top + menu.height() > overlay.height())
    top = overlay.height() - menu.height();
  return {std::max(left, 0), std::max(top, 0)};
}

namespace {

class MenuRow : public QFrame {
 public:
  MenuRow(PopupMenu* menu, int index, QWidget* parent) : QFrame(parent), _menu(menu), _index(index) {
    setAttribute(Qt::WA_Hover);
    setMouseTracking(true);
  }

 protected:
  void enterEvent(QEnterEvent*) override { _menu->rowEntered(_index); }
  void leaveEvent(QEvent*) override { _menu->rowLeft(_index); }
  void mouseMoveEvent(QMouseEvent* e) override { _menu->rowPointerMoved(e->globalPosition().toPoint()); }
  void mouseReleaseEvent(QMouseEvent* e) override {
    if (e->button() == Qt::LeftButton) _menu->rowClicked(_index);
  }

 private:
  PopupMenu* _menu;
  int _index;
};

// Below the root menu: a click outside every menu closes them all.
class ClickCatcher : public QWidget {
 public:
  ClickCatcher(QWidget* overlay, std::function<void()> onClick) : QWidget(overlay), _onClick(std::move(onClick)) {
    setGeometry(overlay->rect());
  }

 protected:
  void mousePressEvent(QMouseEvent*) override {
    auto cb = _onClick;
    cb();
  }

 private:
  std::function<void()> _onClick;
};

}  // namespace

// The keyboard of a root menu's window while the menu shows: every key
// pressed there is the menu's (a control inside a menu's own row keeps
// the others, but Escape, Up, Down, Tab and Shift+Tab stay the menu's),
// and no shortcut of the window fires. A key pressed
// while the menu showed is held back until it is released, after the menu
// closed too, so the page or the peer never sees half a key.
class MenuKeys : public QObject {
 public:
  explicit MenuKeys(PopupMenu* root) : QObject(qApp), _root(root) {
    qApp->installEventFilter(this);
    QObject::connect(root, &QObject::destroyed, this, [this] {
      if (_held.empty()) deleteLater();
    });
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    const auto type = event->type();
    if (type != QEvent::KeyPress && type != QEvent::KeyRelease && type != QEvent::ShortcutOverride) return false;
    auto* target = qobject_cast<QWidget*>(watched);
    if (!target) return false;
    auto* key = static_cast<QKeyEvent*>(event);
    const bool open = _root && !_root->_closing && _root->isVisible();
    if (!open) {
      if (type == QEvent::KeyRelease && !key->isAutoRepeat() && _held.erase(key->key()) != 0) {
        if (_held.empty() && !_root) deleteLater();
        return true;
      }
      if (!_root && _held.empty()) deleteLater();
      return false;
    }
    if (!ours(target)) return false;
    const int k = key->key();
    const bool menuKey = k == Qt::Key_Escape || k == Qt::Key_Up || k == Qt::Key_Down || k == Qt::Key_Tab || k == Qt::Key_Backtab;
    if (inRow(target) && !menuKey) return false;
    if (type == QEvent::ShortcutOverride) {
      key->accept();
      return true;
    }
    if (type == QEvent::KeyRelease) {
      if (!key->isAutoRepeat()) _held.erase(key->key());
      return true;
    }
    _held.insert(key->key());
    _root->innermost()->handleKey(key->key());
    return true;
  }

 private:
  // A widget of the menu's window (where the focus is), or of a menu.
  bool ours(QWidget* w) const {
    if (!_root->_overlay) return false;
    return w->window() == _root->_overlay->window() || inRow(w);
  }
  bool inRow(QWidget* w) const {
    for (PopupMenu* m = _root; m; m = m->_sub)
      if (m->isAncestorOf(w)) return true;
    return false;
  }
  QPointer<PopupMenu> _root;
  std::set<int> _held;
};

PopupMenu::PopupMenu(QWidget* overlay, Scheduler& scheduler, std::vector<MenuEntry> entries, MenuConfig config,
                     PopupMenu* parentMenu)
    : QFrame(overlay),
      _overlay(overlay),
      _scheduler(scheduler),
      _entries(std::move(entries)),
      _config(config),
      _parent(parentMenu),
      _openTimer(scheduler),
      _closeTimer(scheduler) {
  setObjectName("popupMenu");
  // Its look keeps to the menu by a property: a caller may name the menu
  // for itself (a tab's menu does).
  setProperty("popupMenu", true);
  setAttribute(Qt::WA_StyledBackground);
  // The menu's colours come from its window's theme (a style sheet's
  // palette(base) is the application's, white in either theme).
  _dark = windowIsDark(overlay);
  const QPalette look = themePalette(_dark);
  const QColor border = _dark && _config.borderColor == MenuConfig{}.borderColor
                            ? ColorThemeExtension::dark().windowBorder
                            : QColor::fromRgba(_config.borderColor);
  // One row shows highlighted, the current one: the pointer and the keys
  // both move it (a hover look of its own would leave the row under the
  // pointer lit beside the one the keys moved to).
  setStyleSheet(QString("QFrame[popupMenu=\"true\"] { background: %1; border: 1px solid %2; border-radius: %3px; }"
                        " QFrame[menuRow=\"true\"][current=\"true\"]"
                        " { background: %4; border-radius: %5px; }"
                        " QLabel { color: %6; }")
                    .arg(menuBackground(_dark).name(), border.name(QColor::HexArgb))
                    .arg(_config.borderRadius)
                    .arg(_dark ? "rgba(255,255,255,26)" : "rgba(0,0,0,20)")
                    .arg(_config.rowRadius)
                    .arg(look.color(QPalette::WindowText).name(QColor::HexArgb)));
  QPalette accent = look;
  accent.setColor(QPalette::Window, menuBackground(_dark));
  accent.setColor(QPalette::Base, menuBackground(_dark));
  accent.setColor(QPalette::Highlight, QColor::fromRgba(_config.commonColor));
  setPalette(accent);
  setProperty("ownPalette", true);
  // The rows in a scroll area that shows a bar only when they are taller
  // than the window lets the menu be.
  auto* frame = new QVBoxLayout(this);
  frame->setContentsMargins(_config.padding);
  frame->setSpacing(0);
  _scroll = new QScrollArea(this);
  _scroll->setObjectName("popupMenuScroll");
  _scroll->setFrameShape(QFrame::NoFrame);
  _scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  _scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  _scroll->setWidgetResizable(true);
  _scroll->setFocusPolicy(Qt::NoFocus);
  _scroll->viewport()->setAutoFillBackground(false);
  // The theme's bar: 6 thick, 4 from the edge, its thumb darker (light
  // theme) or lighter (dark) while hovered and dragged.
  _scroll->verticalScrollBar()->setStyleSheet(
      QString("QScrollBar:vertical { background: transparent; border: none; width: 10px; margin: 4px 4px 4px 0; }"
              " QScrollBar::handle:vertical { background: #9E9E9E; border-radius: 3px; min-height: 24px; }"
              " QScrollBar::handle:vertical:hover { background: %1; }"
              " QScrollBar::handle:vertical:pressed { background: %2; }"
              " QScrollBar::add-line, QScrollBar::sub-line { height: 0; border: none; }"
              " QScrollBar::add-page, QScrollBar::sub-page { background: transparent; }")
          .arg(_dark ? "#E0E0E0" : "#616161", _dark ? "#F5F5F5" : "#212121"));
  _body = new QWidget;
  _body->setObjectName("popupMenuBody");
  _body->setAutoFillBackground(false);
  auto* col = new QVBoxLayout(_body);
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(0);
  _scroll->setWidget(_body);
  frame->addWidget(_scroll);
  // A row growing or shrinking (a control that grows in) lays the menu out again.
  _body->installEventFilter(this);
  buildRows();
  if (!_parent) new MenuKeys(this);
}

void PopupMenu::buildRows() {
  auto* col = static_cast<QVBoxLayout*>(_body->layout());
  for (size_t i = 0; i < _entries.size(); ++i) {
    const auto& e = _entries[i];
    auto* row = new MenuRow(this, static_cast<int>(i), _body);
    row->setProperty("menuRow", e.kind != MenuEntry::Kind::divider && e.kind != MenuEntry::Kind::widget);
    row->setEnabled(e.enabled);
    if (e.kind == MenuEntry::Kind::divider) {
      row->setFixedHeight(_config.dividerHeight);
      row->setFrameShape(QFrame::HLine);
    } else if (e.kind == MenuEntry::Kind::widget) {
      auto* h = new QHBoxLayout(row);
      h->setContentsMargins(0, 0, 0, 0);
      if (_config.boxWidth) row->setFixedWidth(*_config.boxWidth);
      if (QWidget* content = e.makeWidget ? e.makeWidget(row) : nullptr) h->addWidget(content);
    } else {
      row->setFixedHeight(_config.height);
      if (_config.boxWidth && e.kind != MenuEntry::Kind::subMenu) row->setFixedWidth(*_config.boxWidth);
      auto* h = new QHBoxLayout(row);
      h->setContentsMargins(16, 0, 16, 0);
      if (!e.icon.isNull()) {
        auto* icon = new QLabel(row);
        icon->setObjectName("menuIcon");
        icon->setPixmap(e.icon.pixmap(16, 16, e.enabled ? QIcon::Normal : QIcon::Disabled));
        h->addWidget(icon);
        h->addSpacing(4);
      }
      auto* label = new QLabel(row);
      label->setTextFormat(Qt::PlainText);
      label->setText(e.text);
      label->setStyleSheet(!e.enabled    ? QString("font-size: 14px; color: #9E9E9E;")
                           : e.textColor ? QString("font-size: 14px; color: %1;").arg(QColor::fromRgba(*e.textColor).name())
                                         : QString("font-size: 14px;"));
      h->addWidget(label, 1);
      if (e.kind == MenuEntry::Kind::subMenu) {
        auto* arrow = new QLabel(QString::fromUtf8("\u25B8"), row);
        arrow->setObjectName("subMenuArrow");
        arrow->setStyleSheet(e.enabled ? "" : "color: #9E9E9E;");
        h->addWidget(arrow);
      } else if (e.radio && e.kind == MenuEntry::Kind::switchSync) {
        auto* dot = new QRadioButton(row);
        dot->setChecked(e.value && *e.value);
        dot->setAttribute(Qt::WA_TransparentForMouseEvents);
        h->insertWidget(0, dot);
      } else if (e.kind == MenuEntry::Kind::switchSync || e.kind == MenuEntry::Kind::switchAsync) {
        auto* box = new QCheckBox(row);
        box->setChecked(e.value && *e.value);
        box->setAttribute(Qt::WA_TransparentForMouseEvents);
        h->addWidget(box);
      }
      if (!e.trailing.isEmpty() && e.trailingProc && e.kind == MenuEntry::Kind::button) {
        auto* tail = new QToolButton(row);
        tail->setObjectName("menuTrailingButton");
        tail->setText(e.trailing);
        tail->setAutoRaise(true);
        tail->setFocusPolicy(Qt::NoFocus);
        tail->setCursor(Qt::PointingHandCursor);
        tail->setStyleSheet(QString("QToolButton { border: none; padding: 0 3px; font-size: 15px; color: %1; }"
                                    " QToolButton:hover { background: rgba(0,0,0,30); border-radius: 3px; }")
                                .arg(secondaryText()));
        QPointer<PopupMenu> self = this;
        auto proc = e.trailingProc;
        auto after = e.dismissCallback;
        QObject::connect(tail, &QToolButton::clicked, row, [self, proc, after] {
          if (self) self->dismissAll();
          if (after) after();
          proc();
        });
        h->addWidget(tail);
      } else if (!e.trailing.isEmpty()) {
        auto* trailing = new QLabel(row);
        trailing->setObjectName("menuTrailing");
        trailing->setTextFormat(Qt::PlainText);
        trailing->setText(e.trailing);
        trailing->setStyleSheet(QString("color: %1;").arg(secondaryText()));
        h->addWidget(trailing);
      }
    }
    col->addWidget(row);
    _rows.push_back(row);
  }
  if (!isVisible()) resize(wholeSize());
  for (size_t i = 0; i < _entries.size(); ++i)
    if (_entries[i].kind == MenuEntry::Kind::switchAsync && _entries[i].getter) readSwitch(static_cast<int>(i));
}

void PopupMenu::setEntries(std::vector<MenuEntry> entries) {
  closeSubMenu();
  _pendingIndex = -1;
  // The keys stay on the entry they were on (a style just chosen that
  // brings rows of its own), found again by its text.
  const QString wasCurrent = _current >= 0 && _current < static_cast<int>(_entries.size()) ? _entries[_current].text : QString();
  if (_control >= 0) clearControl();
  _current = -1;
  for (QWidget* row : _rows) {
    row->hide();
    row->deleteLater();
  }
  _rows.clear();
  _entries = std::move(entries);
  buildRows();
  // Rows added to a shown menu show only later: the size must count them now.
  if (isVisible())
    for (QWidget* row : _rows) row->show();
  if (isVisible() && _overlay) relayout();
  for (size_t i = 0; i < _entries.size() && !wasCurrent.isEmpty(); ++i)
    if (_entries[i].text == wasCurrent && selectable(static_cast<int>(i))) {
      setCurrent(static_cast<int>(i));
      break;
    }
}

QSize PopupMenu::wholeSize() const {
  // The border and the padding around the rows.
  return _body->sizeHint().grownBy(contentsMargins() + _config.padding);
}

void PopupMenu::placeRing(QWidget* c) {
  if (!_ring || !c) return;
  QWidget* row = _ring->parentWidget();
  _ring->setGeometry(QRect(c->mapTo(row, QPoint(0, 0)), c->size()).adjusted(-2, -2, 2, 2));
  _ring->show();
  _ring->raise();
}

bool PopupMenu::eventFilter(QObject* watched, QEvent* event) {
  if (watched == _ringed && (event->type() == QEvent::Move || event->type() == QEvent::Resize) && _ring &&
      _ring->isVisible())
    placeRing(_ringed);
  if (watched == _body && event->type() == QEvent::LayoutRequest && isVisible() && !_placing) relayout();
  return QFrame::eventFilter(watched, event);
}

void PopupMenu::relayout() {
  const int top = y();
  QSize size = wholeSize();
  // Shown already, it keeps its top (below or beside what it opened from)
  // and scrolls its entries rather than moving up over them.
  if (!isVisible() || top >= _overlay->height() - 3 * _config.height) return place(_placed ? _wanted : pos(), _parentItem);
  if (size.height() > _overlay->height() - top) {
    size.setHeight(_overlay->height() - top);
    size.rwidth() += _scroll->verticalScrollBar()->sizeHint().width();
  }
  size.setWidth(std::min(size.width(), _overlay->width()));
  _placing = true;
  resize(size);
  QPoint at(_placed ? _wanted.x() : x(), top);
  if (_placed && _config.alignRight && !_parentItem) at.rx() -= size.width();
  move(popupMenuPosition(_overlay->size(), size, at, _parentItem));
  _placing = false;
}

void PopupMenu::place(QPoint wanted, std::optional<QRect> parentItem) {
  _wanted = wanted;
  _placed = true;
  _parentItem = parentItem;
  _placing = true;
  QSize size = wholeSize();
  // Taller than the window: as tall as the window, the bar beside the rows.
  if (size.height() > _overlay->height()) {
    size.setHeight(_overlay->height());
    size.rwidth() += _scroll->verticalScrollBar()->sizeHint().width();
  }
  size.setWidth(std::min(size.width(), _overlay->width()));
  resize(size);
  if (_config.alignRight && !parentItem) wanted.rx() -= size.width();
  move(popupMenuPosition(_overlay->size(), size, wanted, parentItem));
  _placing = false;
}

void PopupMenu::showSwitch(int index, const std::shared_ptr<bool>& value) {
  // The entries may have been replaced while the switch was read.
  if (index < 0 || index >= static_cast<int>(_rows.size()) || _entries[index].value != value) return;
  if (auto* box = _rows[index]->findChild<QCheckBox*>()) box->setChecked(*_entries[index].value);
}

QCoro::Task<> PopupMenu::readSwitch(int index) {
  QPointer<PopupMenu> self(this);
  auto value = _entries[index].value;
  auto getter = _entries[index].getter;
  const bool v = co_await getter();
  *value = v;
  if (self) self->showSwitch(index, value);
}

QCoro::Task<> PopupMenu::toggleSwitch(int index, bool next) {
  QPointer<PopupMenu> self(this);
  auto value = _entries[index].value;
  auto getter = _entries[index].getter;
  auto setter = _entries[index].asyncSetter;
  if (setter) co_await setter(next);
  if (getter) {
    const bool v = co_await getter();
    if (v != *value) *value = v;
  }
  if (self) self->showSwitch(index, value);
}

PopupMenu::~PopupMenu() {
  _closing = true;
  if (_control >= 0) clearControl();  // a row's field gives the focus back
  if (_sub) {
    _sub->_parent = nullptr;
    delete _sub;
  }
  if (_catcher) _catcher->deleteLater();
}

PopupMenu* showMenu(QWidget* overlay, Scheduler& scheduler, std::vector<MenuEntry> entries, QPoint pos,
                    MenuConfig config, std::function<void()> onClosed) {
  auto* menu = new PopupMenu(overlay, scheduler, std::move(entries), config, nullptr);
  QPointer<PopupMenu> guard(menu);
  menu->_catcher = new ClickCatcher(overlay, [guard] {
    if (guard) guard->dismissAll();
  });
  menu->_catcher->show();
  menu->onClosed = std::move(onClosed);
  menu->place(pos, std::nullopt);
  menu->show();
  menu->raise();
  return menu;
}

void PopupMenu::dismissAll() {
  PopupMenu* root = this;
  while (root->_parent) root = root->_parent;
  if (root->_closing) return;
  root->_closing = true;
  auto cb = std::move(root->onClosed);
  root->hide();
  root->deleteLater();
  if (root->_catcher) root->_catcher->hide();
  if (cb) cb();
}

void PopupMenu::closeSubMenu() {
  _openTimer.cancel();
  _closeTimer.cancel();
  if (_sub) {
    PopupMenu* s = _sub;
    _sub = nullptr;
    _subIndex = -1;
    s->_parent = nullptr;
    s->_closing = true;
    s->hide();
    s->deleteLater();
  }
}

void PopupMenu::openSub(int index) {
  _openTimer.cancel();
  _closeTimer.cancel();
  if (index < 0 || index >= static_cast<int>(_entries.size())) return;
  const auto& e = _entries[index];
  if (e.kind != MenuEntry::Kind::subMenu || !e.enabled || e.entries.empty() || _subIndex == index) return;
  closeSubMenu();
  auto* sub = new PopupMenu(_overlay, _scheduler, e.entries, _config, this);
  auto* body = sub;
  // The item where it shows (the rows may be scrolled).
  const QRect item(_rows[index]->mapTo(_overlay, QPoint(0, 0)), _rows[index]->size());
  body->place(QPoint(item.right() + 1, item.top()), item);
  sub->show();
  sub->raise();
  _sub = sub;
  _subIndex = index;
}

void PopupMenu::rowEntered(int index) {
  const auto& e = _entries[index];
  if (selectable(index) && e.kind != MenuEntry::Kind::widget) setCurrent(index);
  if (_sub) {
    // Back on the item keeps the sub-menu; a sibling starts its close.
    if (index == _subIndex)
      _closeTimer.cancel();
    else if (!_closeTimer.active())
      _closeTimer.start(kSubMenuCloseMs, [this] { closeSubMenu(); });
    return;
  }
  if (e.kind == MenuEntry::Kind::subMenu && e.enabled) {
    _pendingIndex = index;
    _openTimer.start(kSubMenuOpenMs, [this, index] { openSub(index); });
  }
}

void PopupMenu::rowLeft(int index) {
  if (!_sub && _pendingIndex == index) {
    _openTimer.cancel();
    _pendingIndex = -1;
  }
}

void PopupMenu::rowPointerMoved(QPoint global) {
  if (_config.onPointerMove) _config.onPointerMove(global);
}

void PopupMenu::bodyEntered() {
  if (_parent) _parent->_closeTimer.cancel();
}

void PopupMenu::rowClicked(int index) {
  if (_parent) _parent->_closeTimer.cancel();
  if (_sub && index != _subIndex) closeSubMenu();
  auto& e = _entries[index];
  if (!e.enabled) return;
  switch (e.kind) {
    case MenuEntry::Kind::divider:
    case MenuEntry::Kind::widget: return;
    case MenuEntry::Kind::subMenu: openSub(index); return;
    case MenuEntry::Kind::button: {
      auto proc = e.proc;
      auto after = e.dismissCallback;
      // The whole menu, sub-menus included, is gone before proc runs.
      if (e.dismissOnClicked) {
        dismissAll();
        if (after) after();
      }
      if (proc) proc();
      return;
    }
    case MenuEntry::Kind::switchAsync: {
      const bool next = !*e.value;
      if (e.dismissOnClicked) {
        auto after = e.dismissCallback;
        auto setter = e.asyncSetter;
        dismissAll();
        if (after) after();
        if (setter) setter(next);
        return;
      }
      toggleSwitch(index, next);
      return;
    }
    case MenuEntry::Kind::switchSync: {
      const bool next = e.radio || !(e.value && *e.value);
      auto setter = e.setter;
      auto value = e.value;
      if (e.dismissOnClicked) {
        dismissAll();
        if (e.dismissCallback) e.dismissCallback();
      } else if (auto* box = _rows[index]->findChild<QAbstractButton*>()) {
        if (setter) setter(next);
        if (value && *value != next) *value = next;
        box->setChecked(value && *value);
        if (e.radio) {
          for (size_t i = 0; i < _entries.size(); ++i) {
            auto& other = _entries[i];
            if (static_cast<int>(i) == index || !other.radio || other.radioGroup != e.radioGroup) continue;
            if (other.value) *other.value = false;
            if (auto* dot = _rows[i]->findChild<QAbstractButton*>()) dot->setChecked(false);
          }
        }
        return;
      }
      if (setter) setter(next);
      if (value && *value != next) *value = next;
      return;
    }
  }
}

PopupMenu* PopupMenu::innermost() {
  PopupMenu* m = this;
  while (m->_sub) m = m->_sub;
  return m;
}

bool PopupMenu::selectable(int index) const {
  if (index < 0 || index >= static_cast<int>(_entries.size())) return false;
  const auto& e = _entries[index];
  if (e.kind == MenuEntry::Kind::widget) return e.enabled && !rowControls(index).empty();
  return e.enabled && e.kind != MenuEntry::Kind::divider;
}

std::vector<QWidget*> PopupMenu::rowControls(int index) const {
  std::vector<QWidget*> out;
  if (index < 0 || index >= static_cast<int>(_rows.size()) || _entries[index].kind != MenuEntry::Kind::widget) return out;
  for (QWidget* w : _rows[index]->findChildren<QWidget*>()) {
    const bool control = qobject_cast<QAbstractButton*>(w) || qobject_cast<QAbstractSlider*>(w) ||
                         qobject_cast<QLineEdit*>(w) || qobject_cast<QAbstractSpinBox*>(w);
    if (control && w->isVisibleTo(_rows[index]) && w->isEnabled() && !w->testAttribute(Qt::WA_TransparentForMouseEvents))
      out.push_back(w);
  }
  auto x = [this, index](QWidget* w) { return w->mapTo(_rows[index], QPoint(0, 0)).x(); };
  std::stable_sort(out.begin(), out.end(), [&](QWidget* a, QWidget* b) { return x(a) < x(b); });
  return out;
}

void PopupMenu::clearControl() {
  if (_ring) _ring->hide();
  if (_ringed) _ringed->removeEventFilter(this);
  _ringed = nullptr;
  if (QWidget* f = QApplication::focusWidget(); f && isAncestorOf(f)) {
    if (_focusBefore) {
      _focusBefore->setFocus(Qt::OtherFocusReason);
    } else {
      f->clearFocus();
    }
  }
  _control = -1;
}

void PopupMenu::setControl(int at) {
  const auto controls = rowControls(_current);
  if (controls.empty()) return clearControl();
  _control = std::clamp(at, 0, static_cast<int>(controls.size()) - 1);
  QWidget* c = controls[_control];
  QWidget* row = _rows[_current];
  if (!_ring || _ring->parentWidget() != row) {
    if (_ring) _ring->deleteLater();
    auto* ring = new QFrame(row);
    ring->setObjectName("menuControlRing");
    ring->setAttribute(Qt::WA_TransparentForMouseEvents);
    ring->setStyleSheet(QString("QFrame#menuControlRing { border: 2px solid %1; border-radius: 5px; background: transparent; }")
                            .arg(_dark ? "#4D9BFF" : QColor::fromRgba(kAccent).name()));
    _ring = ring;
  }
  placeRing(c);
  // The ring follows the control as its row is laid out (a row growing in).
  if (_ringed != c) {
    if (_ringed) _ringed->removeEventFilter(this);
    _ringed = c;
    c->installEventFilter(this);
  }
  // A field takes the typing; the focus goes back as the keys leave it.
  const bool field = qobject_cast<QLineEdit*>(c) || qobject_cast<QAbstractSpinBox*>(c);
  QWidget* f = QApplication::focusWidget();
  if (field) {
    if (!(f && isAncestorOf(f))) _focusBefore = f;
    c->setFocus(Qt::TabFocusReason);
  } else if (f && isAncestorOf(f)) {
    if (_focusBefore) _focusBefore->setFocus(Qt::OtherFocusReason);
    else f->clearFocus();
  }
}

// The current widget row's keys; false for those that move between rows.
bool PopupMenu::handleControlKey(int key) {
  const auto controls = rowControls(_current);
  if (controls.empty() || _control < 0) return false;
  QWidget* c = controls[std::min<size_t>(_control, controls.size() - 1)];
  auto* slider = qobject_cast<QAbstractSlider*>(c);
  switch (key) {
    case Qt::Key_Left:
    case Qt::Key_Right: {
      const bool right = key == Qt::Key_Right;
      if (slider) {
        slider->triggerAction(right ? QAbstractSlider::SliderSingleStepAdd : QAbstractSlider::SliderSingleStepSub);
      } else {
        setControl(_control + (right ? 1 : -1));
      }
      return true;
    }
    case Qt::Key_Tab:
    case Qt::Key_Backtab: {
      const int n = static_cast<int>(controls.size());
      setControl((_control + (key == Qt::Key_Tab ? 1 : n - 1)) % n);
      return true;
    }
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Space:
      if (auto* b = qobject_cast<QAbstractButton*>(c)) {
        QPointer<PopupMenu> self = this;
        b->click();  // may close the menu, or lay it out anew
        if (self && isVisible() && _current >= 0 && _control >= 0) setControl(_control);
      }
      return true;
    default: return false;
  }
}

void PopupMenu::setCurrent(int index) {
  if (index == _current) return;
  if (_control >= 0) clearControl();
  auto mark = [this](int i, bool on) {
    if (i < 0 || i >= static_cast<int>(_rows.size())) return;
    _rows[i]->setProperty("current", on);
    _rows[i]->style()->unpolish(_rows[i]);
    _rows[i]->style()->polish(_rows[i]);
    _rows[i]->update();
  };
  mark(_current, false);
  _current = index;
  mark(_current, true);
  if (selectable(_current) && _entries[_current].kind == MenuEntry::Kind::widget) setControl(0);
}

void PopupMenu::moveCurrent(int step) {
  const int n = static_cast<int>(_entries.size());
  if (n == 0) return;
  int i = _current;
  for (int tries = 0; tries < n; ++tries) {
    i = i < 0 ? (step > 0 ? 0 : n - 1) : (i + step + n) % n;
    if (selectable(i)) {
      setCurrent(i);
      // Keys reach every row of a menu that scrolls.
      _scroll->ensureWidgetVisible(_rows[i], 0, 0);
      return;
    }
  }
}

bool PopupMenu::handleKey(int key) {
  if (selectable(_current) && _entries[_current].kind == MenuEntry::Kind::widget && handleControlKey(key)) return true;
  switch (key) {
    case Qt::Key_Escape:
      if (_parent) {
        _parent->closeSubMenu();
      } else {
        dismissAll();
      }
      return true;
    case Qt::Key_Down: moveCurrent(1); return true;
    case Qt::Key_Up: moveCurrent(-1); return true;
    case Qt::Key_Left:
      if (_parent) _parent->closeSubMenu();
      return true;
    case Qt::Key_Right:
      if (selectable(_current) && _entries[_current].kind == MenuEntry::Kind::subMenu) {
        openSub(_current);
        if (_sub) _sub->moveCurrent(1);
      }
      return true;
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Space:
      if (!selectable(_current)) return true;
      if (_entries[_current].kind == MenuEntry::Kind::subMenu) {
        openSub(_current);
        if (_sub) _sub->moveCurrent(1);
        return true;
      }
      rowClicked(_current);
      return true;
    default: return false;
  }
}

}  // namespace ui

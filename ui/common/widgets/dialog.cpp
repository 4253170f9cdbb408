#include "common/widgets/dialog.h"

#include <algorithm>

#include <QAbstractSpinBox>
#include <QApplication>
#include <QButtonGroup>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QRegularExpression>
#include <QScrollArea>
#include <QTextEdit>
#include <QToolButton>
#include <QVBoxLayout>

#include "base/desktop_tab_controller.h"
#include "base/option_helpers.h"
#include "base/scheduler.h"
#include "common/theme.h"
#include "common/widgets/glyphs.h"
#include "generated_bridge/option_keys.h"

namespace ui::common {

namespace keys = ::ui::option_keys;
namespace {

// Makes the application's one watcher of the dialogs' keys.
void watchKeys();

// Fills the overlay; holds the dialog centred above a translucent mask.
class DialogMask : public QWidget {
 public:
  DialogMask(QWidget* overlay, bool dark, bool clickDismiss, std::function<void()> dismiss)
      : QWidget(overlay), _dark(dark), _clickDismiss(clickDismiss), _dismiss(std::move(dismiss)) {
    setObjectName("dialogMask");
    setAttribute(Qt::WA_StyledBackground);
    dim();
    setGeometry(overlay->rect());
    overlay->installEventFilter(this);
    if (window() != overlay) window()->installEventFilter(this);  // its theme
    watchKeys();
  }
  QWidget* content() const { return _content; }
  // Gives the focus back to the dialog, to the field that had it last or
  // its first field; answers the widget that has it now.
  QWidget* focusInside();
  void setContent(QWidget* content) {
    _content = content;
    content->setParent(this);
    place();
  }

 protected:
  bool eventFilter(QObject* o, QEvent* e) override {
    if (o == parent() && e->type() == QEvent::Resize) {
      setGeometry(parentWidget()->rect());
      place();
    }
    if (o == window() && e->type() == QEvent::DynamicPropertyChange &&
        static_cast<QDynamicPropertyChangeEvent*>(e)->propertyName() == "darkTheme")
      dim();
    return false;
  }
  void mouseReleaseEvent(QMouseEvent* e) override {
    const bool inside = _content && _content->geometry().contains(e->position().toPoint());
    if (!inside && _clickDismiss) _dismiss();
  }
  void mousePressEvent(QMouseEvent*) override {}  // the mask takes the click
  // The content asks for another size (an error line appeared under a
  // field): it gets it, still centred, instead of squashing its rows.
  bool event(QEvent* e) override {
    if (e->type() == QEvent::LayoutRequest) place();
    return QWidget::event(e);
  }

 private:
  void place() {
    if (!_content) return;
    _content->adjustSize();
    QSize s = _content->sizeHint().boundedTo(size());
    _content->resize(s);
    _content->move((width() - s.width()) / 2, (height() - s.height()) / 2);
  }
  // As the window the dialog opens in is themed (a session's dialogs open
  // in its window, whose theme follows the main window's), else as its
  // manager says.
  void dim() {
    const QVariant theme = window()->property("darkTheme");
    const bool dark = theme.isValid() ? theme.toBool() : _dark;
    setStyleSheet(dark ? "QWidget#dialogMask { background: rgba(0,0,0,115); }"
                       : "QWidget#dialogMask { background: rgba(0,0,0,31); }");
  }
  bool _dark;
  bool _clickDismiss;
  std::function<void()> _dismiss;
  QPointer<QWidget> _content;
};

bool takesFocus(const QWidget* w, const QWidget* dialog) {
  return w->isEnabled() && w->isVisibleTo(dialog) && (w->focusPolicy() & Qt::TabFocus) != 0;
}

bool isTextField(const QWidget* w) {
  if (const auto* line = qobject_cast<const QLineEdit*>(w)) return !line->isReadOnly();
  if (const auto* text = qobject_cast<const QTextEdit*>(w)) return !text->isReadOnly();
  if (const auto* plain = qobject_cast<const QPlainTextEdit*>(w)) return !plain->isReadOnly();
  return qobject_cast<const QAbstractSpinBox*>(w) != nullptr;
}

// The keys go to the dialog as soon as it shows: to the field its builder
// asked for, else its first text field, else its default button, else the
// dialog itself (whose Enter and Escape then work).
void focusDialog(QWidget* dialog, QWidget* asked) {
  QWidget* target = nullptr;
  if (asked && asked != dialog && dialog->isAncestorOf(asked) && takesFocus(asked, dialog)) target = asked;
  const auto children = dialog->findChildren<QWidget*>();
  for (auto it = children.begin(); !target && it != children.end(); ++it)
    if (isTextField(*it) && takesFocus(*it, dialog)) target = *it;
  for (auto it = children.begin(); !target && it != children.end(); ++it)
    if (auto* b = qobject_cast<QPushButton*>(*it); b && b->isDefault() && takesFocus(b, dialog)) target = b;
  if (!target) target = dialog;
  target->setFocus(Qt::OtherFocusReason);
}

// The radio buttons a button is one of (its exclusive group, or its
// auto-exclusive siblings); empty for any other widget.
QList<QAbstractButton*> radioGroupOf(QWidget* w) {
  auto* b = qobject_cast<QAbstractButton*>(w);
  if (!b || !b->isCheckable()) return {};
  if (QButtonGroup* g = b->group()) return g->exclusive() ? g->buttons() : QList<QAbstractButton*>{};
  if (!b->autoExclusive() || !b->parentWidget()) return {};
  QList<QAbstractButton*> out;
  for (auto* s : b->parentWidget()->findChildren<QAbstractButton*>(QString(), Qt::FindDirectChildrenOnly))
    if (s->autoExclusive() && !s->group()) out << s;
  return out;
}

// The widgets of `within` that Tab stops at, in the window's focus order:
// those that take the focus themselves (a spin box's stop is its field);
// a group of radio buttons is one stop (the one with the focus, else the
// one checked, else its first), its arrows move in it.
std::vector<QWidget*> tabStops(QWidget* within) {
  std::vector<QWidget*> all;
  for (QWidget* w = within->nextInFocusChain(); w != nullptr && w != within; w = w->nextInFocusChain())
    if (within->isAncestorOf(w) && w->focusProxy() == nullptr && takesFocus(w, within)) all.push_back(w);
  auto isStop = [&](QWidget* w) { return std::find(all.begin(), all.end(), w) != all.end(); };
  std::vector<QWidget*> out;
  for (QWidget* w : all) {
    const auto group = radioGroupOf(w);
    QWidget* stop = nullptr;
    for (auto* b : group)
      if (!stop && b->hasFocus()) stop = b;
    for (auto* b : group)
      if (!stop && b->isChecked() && isStop(b)) stop = b;
    for (QWidget* first : all)
      if (!stop && group.contains(qobject_cast<QAbstractButton*>(first))) stop = first;
    if (!stop || stop == w) out.push_back(w);
  }
  return out;
}

}  // namespace

void cycleFocus(QWidget* within, QWidget* from, bool forward) {
  const auto stops = tabStops(within);
  if (stops.empty()) {
    within->setFocus(Qt::TabFocusReason);
    return;
  }
  const int n = static_cast<int>(stops.size());
  // Where the focus is: its own stop, else the innermost stop holding it
  // (a list of buttons that takes the focus itself holds its buttons), or
  // a radio button of the group whose stop is another.
  int at = -1;
  for (int i = 0; i < n && at < 0 && from != nullptr; ++i)
    if (stops[i] == from) at = i;
  for (int i = 0; i < n && from != nullptr; ++i)
    if (stops[i]->isAncestorOf(from) && (at < 0 || stops[at]->isAncestorOf(stops[i]))) at = i;
  for (int i = 0; i < n && at < 0 && from != nullptr; ++i)
    if (radioGroupOf(from).contains(qobject_cast<QAbstractButton*>(stops[i]))) at = i;
  const int next = at < 0 ? (forward ? 0 : n - 1) : (at + (forward ? 1 : n - 1)) % n;
  QWidget* to = stops[next];
  to->setFocus(forward ? Qt::TabFocusReason : Qt::BacktabFocusReason);
  // A stop inside a list that scrolls is brought into view, as Tab in a
  // window does.
  for (QWidget* p = to->parentWidget(); p != nullptr && p != within; p = p->parentWidget())
    if (auto* area = qobject_cast<QScrollArea*>(p)) area->ensureWidgetVisible(to, 8, 8);
}

namespace {

// The dialog a widget lies behind or in: of the shown masks over it, the
// one nearest to it, and of those over one overlay the one raised last.
DialogMask* maskOver(QWidget* w) {
  for (QWidget* overlay = w; overlay != nullptr; overlay = overlay->parentWidget()) {
    const auto& kids = overlay->children();
    for (auto it = kids.rbegin(); it != kids.rend(); ++it)
      if (auto* m = dynamic_cast<DialogMask*>(*it); m && m->isVisible() && m->content()) return m;
    if (overlay->isWindow()) break;
  }
  return nullptr;
}

// A shown dialog is modal in what it covers: Tab and Shift+Tab go round
// its own fields, the focus given to a widget behind it (the window's
// activation, a page focusing its field) moves into the dialog at once,
// and a key pressed behind it (a shortcut of the window too) takes the
// focus back into the dialog and goes there instead.
class DialogKeys : public QObject {
 public:
  DialogKeys() : QObject(qApp) {
    setObjectName("dialogKeys");
    qApp->installEventFilter(this);
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    const auto type = event->type();
    if (type == QEvent::FocusIn) {
      auto* w = qobject_cast<QWidget*>(watched);
      DialogMask* m = w && !_pulling ? maskOver(w) : nullptr;
      if (m && w != m && !m->isAncestorOf(w)) {
        // A widget that takes the focus back as it loses it would pull
        // against the dialog for ever: one pull per focus change.
        _pulling = true;
        m->focusInside();
        _pulling = false;
      }
      return false;
    }
    if (type != QEvent::KeyPress && type != QEvent::KeyRelease && type != QEvent::ShortcutOverride) return false;
    auto* w = qobject_cast<QWidget*>(watched);
    DialogMask* m = w ? maskOver(w) : nullptr;
    if (m == nullptr) return false;
    auto* key = static_cast<QKeyEvent*>(event);
    if (type == QEvent::ShortcutOverride) {
      key->accept();  // a key, not a shortcut of the window behind
      return true;
    }
    // What the dialog left unhandled goes up to the overlay and its
    // window: it stops there.
    if (w->isAncestorOf(m)) return true;
    if (w == m || m->isAncestorOf(w)) {
      for (QWidget* o = w; o != nullptr && o != m; o = o->parentWidget())
        if (o->property(kOwnsTab).toBool()) return false;
      const bool tab = key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab;
      if (!tab || (key->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier))) return false;
      if (type == QEvent::KeyPress)
        cycleFocus(m->content(), w, key->key() == Qt::Key_Tab && !(key->modifiers() & Qt::ShiftModifier));
      return true;
    }
    if (type == QEvent::KeyRelease) return true;
    QWidget* target = m->focusInside();
    QKeyEvent copy(QEvent::KeyPress, key->key(), key->modifiers(), key->text(), key->isAutoRepeat(), key->count());
    QCoreApplication::sendEvent(target, &copy);
    return true;
  }

 private:
  bool _pulling = false;
};

void watchKeys() {
  if (!qApp->findChild<QObject*>("dialogKeys", Qt::FindDirectChildrenOnly)) new DialogKeys;
}

QWidget* DialogMask::focusInside() {
  if (!_content) return this;
  QWidget* had = _content->focusWidget();
  if (had && had != _content && takesFocus(had, _content)) {
    had->setFocus(Qt::OtherFocusReason);
  } else {
    focusDialog(_content, nullptr);
  }
  QWidget* now = QApplication::focusWidget();
  return now && (now == _content || _content->isAncestorOf(now)) ? now : _content.data();
}

}  // namespace

OverlayDialogManager::~OverlayDialogManager() {
  for (auto& [tag, d] : _dialogs)
    if (d.mask) d.mask->deleteLater();
}

std::expected<QString, QString> OverlayDialogManager::show(const DialogBuilder& builder, std::optional<QString> tag,
                                                           DialogDone done, bool clickMaskDismiss) {
  if (!_overlay)
    return std::unexpected(
        QString("[OverlayDialogManager] Failed to show dialog, _overlayState is null, call [setOverlayState] first"));
  const QString t = tag ? *tag : QString::number(_tagCount++);
  // A tag names one dialog: an open one under it is dismissed first, so
  // its result is never lost and its widget never orphaned.
  if (isOpen(t)) dismissByTag(t);
  QPointer<QWidget> focusBefore = QApplication::focusWidget();
  if (focusBefore && focusBefore->window() != _overlay->window()) focusBefore = nullptr;
  auto* mask = new DialogMask(_overlay, _dark, clickMaskDismiss, [this, t] { complete(t, std::nullopt); });
  _dialogs[t] = Dialog{mask, std::move(done), focusBefore};
  QWidget* content = builder([this, t](std::optional<QVariant> r) { complete(t, std::move(r)); });
  // The field the builder asked the focus for; moving the dialog into the
  // window forgets it.
  QPointer<QWidget> asked = content ? content->focusWidget() : nullptr;
  mask->setContent(content);
  mask->show();
  mask->raise();
  if (content) focusDialog(content, asked);
  return t;
}

void OverlayDialogManager::complete(const QString& tag, std::optional<QVariant> result) {
  auto it = _dialogs.find(tag);
  if (it == _dialogs.end()) return;  // completed already
  Dialog d = std::move(it->second);
  _dialogs.erase(it);
  if (d.mask) {
    QWidget* focus = QApplication::focusWidget();
    const bool hadFocus = focus && d.mask->isAncestorOf(focus);
    d.mask->hide();
    d.mask->deleteLater();
    // The keys go on from where they were before it showed (the button
    // that opened it), not from wherever hiding it put them.
    if (hadFocus && d.focusBefore && d.focusBefore->isVisible() && d.focusBefore->isEnabled())
      d.focusBefore->setFocus(Qt::OtherFocusReason);
  }
  if (d.done) d.done(std::move(result));
}

void OverlayDialogManager::dismissAll() {
  for (const auto& t : tags()) complete(t, std::nullopt);
}

void OverlayDialogManager::dismissByTag(const QString& tag) { complete(tag, std::nullopt); }

std::vector<QString> OverlayDialogManager::tags() const {
  std::vector<QString> out;
  for (const auto& [t, d] : _dialogs) out.push_back(t);
  return out;
}

QWidget* OverlayDialogManager::dialogWidget(const QString& tag) const {
  auto it = _dialogs.find(tag);
  if (it == _dialogs.end() || !it->second.mask) return nullptr;
  auto kids = it->second.mask->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly);
  return kids.isEmpty() ? nullptr : kids.front();
}

QString OverlayDialogManager::showLoading(const CoreTranslate& tr, const QString& text, std::function<void()> onCancel) {
  auto cancel = [this, onCancel] {
    dismissAll();
    if (onCancel) onCancel();
  };
  auto r = show([&](DialogClose) -> QWidget* {
    auto* content = new QWidget;
    content->setMaximumWidth(240);
    auto* col = new QVBoxLayout(content);
    auto* spin = new QProgressBar(content);
    spin->setRange(0, 0);
    col->addWidget(spin);
    auto* label = new QLabel(content);
    label->setTextFormat(Qt::PlainText);
    label->setText(translate(tr, text));
    label->setStyleSheet("font-size: 15px;");
    col->addWidget(label);
    auto* button = dialogButton(tr, "Cancel", cancel, true);
    col->addWidget(button, 0, Qt::AlignHCenter);
    return new CustomAlertDialog(nullptr, content, {}, {}, cancel);
  });
  return r.value_or(QString());
}

void OverlayDialogManager::setMobileActionsOverlayVisible(
    bool visible, bool store, const std::function<void(const QString&, const QString&)>& setLocalUiOption) {
  if (store && setLocalUiOption) setLocalUiOption(common::key(keys::local_ui::kShowMobileActions), visible ? "Y" : "N");
  _mobileActionsVisible = visible;
}

void OverlayDialogManager::loadMobileActionsOverlayVisible(const std::function<QString(const QString&)>& get) {
  _mobileActionsVisible = !get || get(common::key(keys::local_ui::kShowMobileActions)) != "N";
}

CustomAlertDialog::CustomAlertDialog(QWidget* title, QWidget* content, std::vector<QWidget*> actions,
                                     std::function<void()> onSubmit, std::function<void()> onCancel, QWidget* parent)
    : QFrame(parent), _onSubmit(std::move(onSubmit)), _onCancel(std::move(onCancel)) {
  setObjectName("customAlertDialog");
  setAttribute(Qt::WA_StyledBackground);
  setProperty("dialogCard", true);  // kept when a caller renames the dialog
  setStyleSheet(dialogCardStyleSheet(false));
  setFocusPolicy(Qt::StrongFocus);
  // A field of the content that asked for the focus keeps it: moving the
  // content in here would forget it.
  QPointer<QWidget> asked = content ? content->focusWidget() : nullptr;
  auto* col = new QVBoxLayout(this);
  col->setContentsMargins(0, 0, 0, 0);
  if (title) {
    auto* box = new QWidget(this);
    auto* l = new QVBoxLayout(box);
    l->setContentsMargins(24, 24, 24, 0);
    l->addWidget(title);
    col->addWidget(box);
  }
  if (content) {
    auto* box = new QWidget(this);
    auto* l = new QVBoxLayout(box);
    l->setContentsMargins(24, 24, 24, actions.empty() ? 24 : 20);
    l->addWidget(content);
    col->addWidget(box);
  }
  if (!actions.empty()) {
    auto* box = new QWidget(this);
    box->setObjectName("dialogActions");
    auto* row = new QHBoxLayout(box);
    row->setContentsMargins(24, 0, 24, 20);
    row->setSpacing(24);
    row->addStretch(1);
    for (auto* a : actions) row->addWidget(a);
    col->addWidget(box);
  }
  installEventFilter(this);
  for (auto* w : findChildren<QWidget*>()) w->installEventFilter(this);
  if (asked && asked != content) {
    asked->setFocus();
  } else {
    setFocus();
  }
}

bool CustomAlertDialog::handleKey(QWidget* target, QKeyEvent* e) {
  switch (e->key()) {
    case Qt::Key_Escape:
      if (_onCancel) _onCancel();
      return true;
    case Qt::Key_Return:
    case Qt::Key_Enter:
      // A button reached with Tab is pressed; anywhere else Enter submits.
      if (auto* b = qobject_cast<QAbstractButton*>(target);
          b && target != this && (qobject_cast<QPushButton*>(b) || qobject_cast<QToolButton*>(b))) {
        if (b->isEnabled()) b->click();
        return true;
      }
      if (_onSubmit) {
        _onSubmit();
        return true;
      }
      return false;
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
      if (e->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) return false;
      cycleFocus(this, target, e->key() == Qt::Key_Tab && !(e->modifiers() & Qt::ShiftModifier));
      return true;
    default: return false;
  }
}

bool CustomAlertDialog::eventFilter(QObject* watched, QEvent* event) {
  if (watched == _themed.data() && watched != this) {
    if (event->type() == QEvent::DynamicPropertyChange &&
        static_cast<QDynamicPropertyChangeEvent*>(event)->propertyName() == "darkTheme")
      setStyleSheet(dialogCardStyleSheet(windowIsDark(this)));
    return false;
  }
  if (event->type() != QEvent::KeyPress) return false;
  auto* key = static_cast<QKeyEvent*>(event);
  // A control that owns Enter and Escape (the note field) gets them first.
  for (QObject* o = watched; o != nullptr && o != this; o = o->parent()) {
    if (o->property(kOwnsEnterEscape).toBool() && key->key() != Qt::Key_Tab && key->key() != Qt::Key_Backtab)
      return false;
    if (o->property(kOwnsTab).toBool()) return false;
  }
  auto* target = qobject_cast<QWidget*>(watched);
  return handleKey(target ? target : this, key);
}

void CustomAlertDialog::keyPressEvent(QKeyEvent* e) { QFrame::keyPressEvent(e); }

// The card takes the theme of the window it opens in, and a theme switched
// while it shows.
void CustomAlertDialog::showEvent(QShowEvent* e) {
  followTheme();
  QFrame::showEvent(e);
}

void CustomAlertDialog::followTheme() {
  QWidget* w = window();
  if (w != _themed.data()) {
    if (_themed && _themed != this) _themed->removeEventFilter(this);
    if (w != this) w->installEventFilter(this);
    _themed = w;
  }
  setStyleSheet(dialogCardStyleSheet(windowIsDark(this)));
}

QPushButton* dialogButton(const CoreTranslate& tr, const QString& labelKey, std::function<void()> action,
                          bool isOutline) {
  auto* b = new QPushButton;
  QString label = translate(tr, labelKey);
  b->setText(label.replace("&", "&&"));
  b->setObjectName(isOutline ? "outlinedButton" : "filledButton");
  b->setProperty("buttonStyle", isOutline ? "outlined" : "filled");  // the theme's rule; callers may rename it
  b->setAutoDefault(false);
  if (action) {
    QObject::connect(b, &QPushButton::clicked, b, [action] { action(); });
  } else {
    b->setEnabled(false);
  }
  return b;
}

CountDownButton::CountDownButton(Scheduler& scheduler, const CoreTranslate& tr, const QString& textKey, int seconds,
                                 bool submitOnTimeout, std::function<void()> onPressed, QWidget* parent)
    : QPushButton(parent),
      _scheduler(scheduler),
      _text(translate(tr, textKey)),
      _seconds(seconds),
      _submitOnTimeout(submitOnTimeout),
      _onPressed(std::move(onPressed)) {
  setObjectName("outlinedButton");
  setProperty("buttonStyle", "outlined");
  setAutoDefault(false);
  setEnabled(static_cast<bool>(_onPressed));
  if (_onPressed) QObject::connect(this, &QPushButton::clicked, this, [this] { _onPressed(); });
  redraw();
  _timer = _scheduler.after(1000, [this] { tick(); });
}

CountDownButton::~CountDownButton() {
  if (_timer) _scheduler.cancel(_timer);
}

void CountDownButton::tick() {
  _timer = 0;
  if (_seconds > 0) {
    --_seconds;
    redraw();
    _timer = _scheduler.after(1000, [this] { tick(); });
    return;
  }
  if (_submitOnTimeout && _onPressed) {
    auto press = _onPressed;  // may destroy this button
    press();
  }
}

void CountDownButton::redraw() {
  QString label = _text + " (" + QString::number(_seconds) + "s)";
  setText(label.replace("&", "&&"));
}

std::vector<MsgBoxButton> msgBoxButtons(const QString& type, const QString& title, bool hasLink, bool hasReconnect,
                                        bool hasReconnectTimeout) {
  if (type.contains("insecure-connection")) return {MsgBoxButton::Continue, MsgBoxButton::Disconnect};
  std::vector<MsgBoxButton> out;  // each new button goes to the front
  auto front = [&](MsgBoxButton b) { out.insert(out.begin(), b); };
  if (!(type == "connecting" || type == "success" || type.contains("nook"))) front(MsgBoxButton::OK);
  if (!(type.contains("error") || type.contains("nocancel") || type == "restarting")) front(MsgBoxButton::Cancel);
  if (type.contains("hasclose")) front(MsgBoxButton::Close);
  if (hasReconnect && title == "Connection Error" && hasReconnectTimeout) front(MsgBoxButton::Reconnect);
  if (hasLink) front(MsgBoxButton::JumpLink);
  return out;
}

MsgBoxIcon msgboxIcon(const QString& type) {
  MsgBoxIcon icon = type.contains("error") || type == "re-input-password" ? MsgBoxIcon::cancel : MsgBoxIcon::none;
  if (type == "wait-uac" || type == "wait-remote-accept-nook")
    icon = MsgBoxIcon::hourglass;
  else if (type.contains("success"))
    icon = MsgBoxIcon::check;
  if (type == "on-uac" || type == "on-foreground-elevated") icon = MsgBoxIcon::shield;
  if (type.contains("info")) icon = MsgBoxIcon::info;
  return icon;
}

QRgb msgboxColor(const QString& type) {
  if (type == "input-password" || type == "custom-os-password") return qRgb(173, 68, 142);
  if (type.contains("success")) return qRgb(50, 190, 166);
  if (type.contains("error") || type == "re-input-password") return qRgb(224, 79, 95);
  return qRgb(44, 140, 255);
}

std::vector<TextSpan> dialogContentSpans(const QString& text) {
  const QRegularExpression link(R"((https?://[^\s]+))");
  const QRegularExpression trailing(R"([.,;!?]+$)");
  std::vector<TextSpan> out;
  qsizetype at = 0;
  for (auto it = link.globalMatch(text); it.hasNext();) {
    auto m = it.next();
    if (m.capturedStart() > at) out.push_back({text.mid(at, m.capturedStart() - at), {}});
    QString url = m.captured(1);
    url.remove(trailing);
    out.push_back({m.captured(1), url});
    at = m.capturedEnd();
  }
  if (at < text.size() || out.empty()) out.push_back({text.mid(at), {}});
  return out;
}

bool isOpenableLink(const QString& link) {
  return link.startsWith("http://", Qt::CaseInsensitive) || link.startsWith("https://", Qt::CaseInsensitive);
}

QWidget* msgboxContent(const CoreTranslate& tr, const QString& type, const QString& title, const QString& text,
                       const std::function<void(const QString&)>& openUrl) {
  auto* body = new QWidget;
  auto* row = new QHBoxLayout(body);
  row->setContentsMargins(0, 0, 0, 12);
  const MsgBoxIcon icon = msgboxIcon(type);
  if (icon != MsgBoxIcon::none) {
    static constexpr const char* glyphs[] = {"", "\u2716", "\u231B", "\u2714", "\u26E8", "\u2139"};
    auto* i = new QLabel(body);
    i->setObjectName("msgboxIcon");
    i->setProperty("iconKind", static_cast<int>(icon));
    static constexpr const char* fallbacks[] = {"", "\u2716", "\u25D4", "\u2714", "\u2191", "\u2139"};
    i->setStyleSheet(QString("font-size: 40px; color: %1;").arg(QColor(msgboxColor(type)).name()));
    i->ensurePolished();
    i->setText(glyphOr(i->font(), QString::fromUtf8(glyphs[static_cast<int>(icon)]),
                       QString::fromUtf8(fallbacks[static_cast<int>(icon)])));
    i->setFixedSize(50, 50);
    row->addWidget(i);
    row->addSpacing(16);
  }
  auto* col = new QVBoxLayout;
  auto* t = new QLabel(body);
  t->setObjectName("msgboxTitle");
  t->setTextFormat(Qt::PlainText);
  t->setText(translate(tr, title));
  t->setStyleSheet("font-size: 21px;");
  col->addWidget(t);
  col->addSpacing(10);
  // Links become rich-text anchors; all other text is escaped, so text
  // from the peer or the server is never markup.
  QString html;
  bool anyLink = false;
  for (const auto& span : dialogContentSpans(translateText(tr, text))) {
    if (span.url.isEmpty()) {
      html += span.text.toHtmlEscaped().replace("\n", "<br>");
    } else {
      anyLink = true;
      html += QString("<a href=\"%1\" style=\"color:#2196F3;\">%2</a>")
                  .arg(QString::fromUtf8(QUrl(span.url).toEncoded()).toHtmlEscaped(), span.text.toHtmlEscaped());
    }
  }
  auto* b = new QLabel(body);
  b->setObjectName("msgboxText");
  b->setWordWrap(true);
  b->setStyleSheet("font-size: 15px;");
  b->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::LinksAccessibleByMouse);
  if (anyLink) {
    b->setTextFormat(Qt::RichText);
    b->setText(html);
    QObject::connect(b, &QLabel::linkActivated, b, [openUrl](const QString& url) {
      if (openUrl && isOpenableLink(url)) openUrl(url);
    });
  } else {
    b->setTextFormat(Qt::PlainText);
    b->setText(translateText(tr, text));
  }
  col->addWidget(b);
  row->addLayout(col, 1);
  return body;
}

QString msgBox(MsgBoxContext& ctx, const QString& sessionId, const QString& type, const QString& title,
               const QString& text, const QString& link, OverlayDialogManager& dm, MsgBoxOptions options) {
  dm.dismissAll();
  const QString tag = QStringList{sessionId, type, title, text, link}.join("-");
  const auto& tr = ctx.translate;
  DesktopTabController* tabs = ctx.tabs;
  auto* dmp = &dm;
  const auto buttons = msgBoxButtons(type, title, !link.isEmpty(), static_cast<bool>(options.reconnect),
                                     options.reconnectTimeout.has_value());
  auto closeTab = [tabs, sessionId] { closeConnection(tabs, sessionId); };
  auto submit = [dmp, type, onSubmit = options.onSubmit, portForward = ctx.portForwardWindow, closeTab] {
    dmp->dismissAll();
    if (onSubmit)
      onSubmit();
    else if (!type.contains("custom") && !portForward)
      closeTab();
  };
  auto cancel = [dmp] { dmp->dismissAll(); };
  const bool insecure = type.contains("insecure-connection");
  auto setCommon = ctx.sessionSetCommon;
  auto disconnect = [dmp, setCommon, closeTab] {
    if (setCommon) setCommon("continue-insecure-connection", "N");
    dmp->dismissAll();
    closeTab();
  };
  const bool hasOk = std::find(buttons.begin(), buttons.end(), MsgBoxButton::OK) != buttons.end();
  const bool hasCancel = std::find(buttons.begin(), buttons.end(), MsgBoxButton::Cancel) != buttons.end();
  const bool hasClose = std::find(buttons.begin(), buttons.end(), MsgBoxButton::Close) != buttons.end();
  auto* scheduler = ctx.scheduler;
  auto openUrl = ctx.openUrl;
  dm.show(
      [&](DialogClose) -> QWidget* {
        std::vector<QWidget*> row;
        for (auto b : buttons) {
          QPushButton* w = nullptr;
          switch (b) {
            case MsgBoxButton::Continue:
              w = dialogButton(tr, "Continue", [dmp, setCommon] {
                if (setCommon) setCommon("continue-insecure-connection", "Y");
                dmp->dismissAll();
              }, true);
              break;
            case MsgBoxButton::Disconnect: w = dialogButton(tr, "Disconnect", disconnect); break;
            case MsgBoxButton::OK:
              if (options.submitTimeout && scheduler)
                w = new CountDownButton(*scheduler, tr, "OK", *options.submitTimeout, true, submit);
              else
                w = dialogButton(tr, "OK", submit);
              break;
            case MsgBoxButton::Cancel: w = dialogButton(tr, "Cancel", cancel, true); break;
            case MsgBoxButton::Close: w = dialogButton(tr, "Close", cancel); break;
            case MsgBoxButton::Reconnect: {
              // The count-down needs the window's clock; without one the
              // button reconnects when pressed, without counting.
              QPushButton* rb = scheduler
                                    ? new CountDownButton(*scheduler, tr, "Reconnect", *options.reconnectTimeout, false, {})
                                    : dialogButton(tr, "Reconnect", {});
              QObject::connect(rb, &QPushButton::clicked, rb, [rb, dmp, sessionId, reconnect = options.reconnect] {
                rb->setEnabled(false);
                reconnect(*dmp, sessionId, false);
              });
              rb->setEnabled(true);
              w = rb;
              break;
            }
            case MsgBoxButton::JumpLink:
              w = dialogButton(tr, "JumpLink", [link, openUrl] {
                if (openUrl && isOpenableLink(link)) openUrl(link);
              });
              break;
          }
          w->setProperty("msgboxButton", static_cast<int>(b));
          row.push_back(w);
        }
        auto* content = msgboxContent(tr, type, title, text, openUrl);
        if (insecure) return new CustomAlertDialog(nullptr, content, row, disconnect, disconnect);
        // Escape is Cancel's, or Close's in a box that has no Cancel.
        return new CustomAlertDialog(nullptr, content, row, hasOk ? std::function<void()>(submit) : nullptr,
                                     hasCancel || hasClose ? std::function<void()>(cancel) : nullptr);
      },
      tag);
  return tag;
}

std::expected<QString, QString> msgBoxCommon(OverlayDialogManager& dm, const CoreTranslate& tr, const QString& title,
                                             QWidget* content, std::vector<QWidget*> buttons, DialogDone done) {
  return dm.show(
      [&](DialogClose close) -> QWidget* {
        auto* t = new QLabel(translate(tr, title));
        t->setObjectName("msgBoxCommonTitle");
        t->setTextFormat(Qt::PlainText);
        t->setStyleSheet("font-size: 21px;");
        return new CustomAlertDialog(t, content, std::move(buttons), {}, [close] { close(std::nullopt); });
      },
      std::nullopt, std::move(done));
}

}  // namespace ui::common

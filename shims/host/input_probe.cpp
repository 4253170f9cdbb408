#include "input_probe.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAbstractScrollArea>
#include <QAbstractSlider>
#include <QApplication>
#include <QButtonGroup>
#include <QComboBox>
#include <QDesktopServices>
#include <QEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPointer>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSocketNotifier>
#include <QTimer>
#include <QUrl>
#include <QWidget>
#include <QWindow>
#include <unistd.h>

#include "frames.h"
#include "host.h"
#include "stand_in_core.h"

namespace stand_in {

namespace {

// Top-level windows, the one raised last first (it lies above the others).
QList<QWidget*> windowsTopFirst() {
  QList<QWidget*> out;
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w->isVisible()) out.prepend(w);
  if (QWidget* active = QApplication::activeWindow(); active && out.removeOne(active)) out.prepend(active);
  return out;
}

template <class Match>
QWidget* firstShown(Match match) {
  for (QWidget* top : windowsTopFirst()) {
    if (match(top)) return top;
    for (QWidget* w : top->findChildren<QWidget*>())
      if (w->isVisible() && match(w)) return w;
  }
  return nullptr;
}

QWidget* named(const QString& name) {
  return firstShown([&](QWidget* w) { return w->objectName() == name; });
}

// The shown label or button reading text.
QWidget* withText(const QString& text) {
  return firstShown([&](QWidget* w) {
    if (auto* l = qobject_cast<QLabel*>(w)) return l->text() == text;
    if (auto* b = qobject_cast<QAbstractButton*>(w)) return b->text() == text;
    return false;
  });
}

// The buttons a radio button is one of (its exclusive group, or its
// auto-exclusive siblings); empty for other widgets.
QList<QAbstractButton*> exclusiveGroupOf(QWidget* w) {
  auto* b = qobject_cast<QAbstractButton*>(w);
  if (!b || !b->isCheckable()) return {};
  if (QButtonGroup* g = b->group(); g && g->exclusive()) return g->buttons();
  if (!b->autoExclusive() || !b->parentWidget()) return {};
  QList<QAbstractButton*> out;
  for (auto* s : b->parentWidget()->findChildren<QAbstractButton*>(QString(), Qt::FindDirectChildrenOnly))
    if (s->autoExclusive() && !s->group()) out << s;
  return out;
}

// The widgets of root that Tab stops at (root itself aside): shown,
// enabled, taking the focus by Tab themselves, a group of radio buttons
// once (the one with the focus, else the one checked, else its first), in
// reading order: rows from top to bottom (a widget whose middle lies
// within the height of a row's first widget is on its row), each row from
// left to right.
std::vector<QWidget*> tabStopsIn(QWidget* root) {
  QApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);  // where the window draws them next
  std::vector<QWidget*> stops;
  for (QWidget* w : root->findChildren<QWidget*>())
    if (w->isVisible() && w->isEnabled() && (w->focusPolicy() & Qt::TabFocus) && !w->focusProxy()) stops.push_back(w);
  auto at = [](QWidget* w) { return QRect(w->mapToGlobal(QPoint(0, 0)), w->size()); };
  const std::vector<QWidget*> all = stops;
  auto isStop = [&](QWidget* w) { return std::find(all.begin(), all.end(), w) != all.end(); };
  std::erase_if(stops, [&](QWidget* w) {
    const auto group = exclusiveGroupOf(w);
    QWidget* chosen = nullptr;
    for (QAbstractButton* b : group)
      if (b->hasFocus()) chosen = b;
    for (QAbstractButton* b : group)
      if (!chosen && b->isChecked() && isStop(b)) chosen = b;
    for (QAbstractButton* b : group)
      if (!chosen && isStop(b)) chosen = b;
    return chosen && chosen != w;
  });
  std::stable_sort(stops.begin(), stops.end(), [&](QWidget* a, QWidget* b) {
    return std::pair(at(a).top(), at(a).left()) < std::pair(at(b).top(), at(b).left());
  });
  std::vector<QWidget*> out;
  for (size_t i = 0; i < stops.size();) {
    const QRect first = at(stops[i]);
    size_t end = i + 1;
    while (end < stops.size() && at(stops[end]).center().y() <= first.bottom()) ++end;
    std::stable_sort(stops.begin() + i, stops.begin() + end,
                     [&](QWidget* a, QWidget* b) { return at(a).left() < at(b).left(); });
    out.insert(out.end(), stops.begin() + i, stops.begin() + end);
    i = end;
  }
  return out;
}

QString idOf(QWidget* w) { return QString::number(reinterpret_cast<quintptr>(w), 16); }

// The dialog holding the focus (the content of its mask), else the first
// shown dialog.
QWidget* focusedDialog() {
  QWidget* mask = nullptr;
  for (QWidget* w = QApplication::focusWidget(); w && !mask; w = w->parentWidget())
    if (w->objectName() == "dialogMask") mask = w;
  if (!mask) mask = firstShown([](QWidget* w) { return w->objectName() == "dialogMask"; });
  if (!mask) return nullptr;
  const auto kids = mask->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly);
  return kids.isEmpty() ? nullptr : kids.front();
}

QString rectOf(QWidget* w) {
  if (w == nullptr) return "none";
  const QPoint at = w->mapToGlobal(QPoint(0, 0));
  return QString("at %1 %2 %3 %4").arg(at.x()).arg(at.y()).arg(w->width()).arg(w->height());
}

QString valueOf(QWidget* w) {
  if (w == nullptr) return "none";
  if (auto* e = qobject_cast<QLineEdit*>(w) ? qobject_cast<QLineEdit*>(w) : w->findChild<QLineEdit*>())
    return "value " + e->text();
  if (auto* c = qobject_cast<QComboBox*>(w) ? qobject_cast<QComboBox*>(w) : w->findChild<QComboBox*>())
    return "value " + QString::number(c->currentIndex());
  if (auto* s = qobject_cast<QAbstractSlider*>(w) ? qobject_cast<QAbstractSlider*>(w) : w->findChild<QAbstractSlider*>())
    return "value " + QString::number(s->value());
  return "none";
}

// Posts event to the stream of the newest session the core still holds
// (the one shown last), as its peer would send it.
QString postToNewestSession(const QString& json) {
  const auto event = nlohmann::ordered_json::parse(json.toStdString(), nullptr, false);
  if (!event.is_object() || !event.contains("name")) return "unreadable";
  auto added = core::journal();
  for (auto it = added.rbegin(); it != added.rend(); ++it) {
    if (it->call != "session_add_sync" && it->call != "session_add_existed_sync") continue;
    const std::string sessionId = it->args.value("sessionId", "");
    if (!core::sessionPeer(sessionId) || !core::sessionPort(sessionId)) continue;
    core::postPromptEvent(sessionId, event);
    return "posted";
  }
  return "none";
}

QString scrollOf(QWidget* w) {
  for (QWidget* p = w; p != nullptr; p = p->parentWidget())
    if (auto* area = qobject_cast<QAbstractScrollArea*>(p))
      return "scroll " + QString::number(area->verticalScrollBar()->value());
  return "none";
}

// Takes the addresses the app hands to the desktop, so no browser opens
// under a test and the test can read what would have.
class LinkCatcher : public QObject {
  Q_OBJECT
 public:
  static constexpr const char* kSchemes[] = {"http", "https", "mailto", "file"};
  explicit LinkCatcher(QObject* parent) : QObject(parent) {
    for (const char* scheme : kSchemes) QDesktopServices::setUrlHandler(scheme, this, "open");
  }
  ~LinkCatcher() override {
    for (const char* scheme : kSchemes) QDesktopServices::unsetUrlHandler(scheme);
  }
  QStringList urls;
 public Q_SLOTS:
  void open(const QUrl& url) { urls << url.toString(); }
};

class Probe : public QObject {
 public:
  Probe(Host& host, QObject* parent)
      : QObject(parent), _host(host), _input(STDIN_FILENO, QSocketNotifier::Read, this), _links(new LinkCatcher(this)) {
    connect(&_input, &QSocketNotifier::activated, this, [this] { readSome(); });
    qApp->installEventFilter(this);
    reply("ready");
  }

 protected:
  // Key releases from the window system, counted once each as their window
  // gets them, so a test knows a key it sent has been handled (its press
  // came first) without waiting out a time.
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::KeyRelease && event->spontaneous() && watched->isWindowType()) ++_keyReleases;
    // Where the focus was in its window as the last dialog came (it moves
    // in right after).
    if (auto* mask = qobject_cast<QWidget*>(watched); mask && event->type() == QEvent::Show && mask->objectName() == "dialogMask") {
      QWidget* f = QApplication::focusWidget();
      _beforeDialog = f && f->window() == mask->window() ? f : nullptr;
    }
    // The text a button read as it went (its dialog closed): what a label
    // that changes, a count-down's, showed last.
    if (event->type() == QEvent::Hide && !event->spontaneous())
      if (auto* b = qobject_cast<QAbstractButton*>(watched)) {
        _goneTexts << b->text();
        if (_goneTexts.size() > 64) _goneTexts.removeFirst();
      }
    return QObject::eventFilter(watched, event);
  }

 private:
  void readSome() {
    char chunk[4096];
    const ssize_t n = ::read(STDIN_FILENO, chunk, sizeof chunk);
    if (n <= 0) {
      _input.setEnabled(false);
      quit();
      return;
    }
    _pending.append(chunk, n);
    for (auto end = _pending.find('\n'); end != std::string::npos; end = _pending.find('\n')) {
      const QString line = QString::fromStdString(_pending.substr(0, end)).trimmed();
      _pending.erase(0, end + 1);
      answer(line);
    }
  }

  void answer(const QString& line) {
    const QString command = line.section(' ', 0, 0), rest = line.section(' ', 1);
    if (command == "where") {
      reply(rectOf(named(rest)));
    } else if (command == "where-text") {
      reply(rectOf(withText(rest)));
    } else if (command == "where-item") {
      // "where-item NAME ROW": the rect of a row of the item view NAME.
      auto* view = qobject_cast<QAbstractItemView*>(named(rest.section(' ', 0, 0)));
      const int row = rest.section(' ', 1, 1).toInt();
      if (!view || !view->model() || row >= view->model()->rowCount()) {
        reply("none");
      } else {
        const QRect r = view->visualRect(view->model()->index(row, 0));
        const QPoint at = view->viewport()->mapToGlobal(r.topLeft());
        reply(QString("at %1 %2 %3 %4").arg(at.x()).arg(at.y()).arg(r.width()).arg(r.height()));
      }
    } else if (command == "reveal") {
      // Scrolls the areas holding NAME (or the label or button reading
      // it) until it is in view, as the wheel would.
      QWidget* w = named(rest);
      if (w == nullptr) w = withText(rest);
      for (QWidget* p = w ? w->parentWidget() : nullptr; p != nullptr; p = p->parentWidget())
        if (auto* area = qobject_cast<QScrollArea*>(p)) area->ensureWidgetVisible(w, 10, 10);
      reply(rectOf(w));
    } else if (command == "texts") {
      // The labels and buttons of a widget, joined by " | ".
      QStringList texts;
      if (QWidget* w = named(rest))
        for (QWidget* c : w->findChildren<QWidget*>()) {
          if (auto* l = qobject_cast<QLabel*>(c); l && l->isVisible()) texts << l->text();
          if (auto* b = qobject_cast<QAbstractButton*>(c); b && b->isVisible()) texts << b->text();
        }
      reply("texts " + texts.join(" | ").replace('\n', ' '));
    } else if (command == "window") {
      // The platform window's own ID: the X window under a top-level widget
      // may be made anew (another visual, other flags) after the widget
      // took its first one.
      QWidget* w = named(rest);
      QWindow* handle = w ? w->window()->windowHandle() : nullptr;
      reply(w ? "window " + QString::number(handle ? handle->winId() : w->window()->winId()) : "none");
    } else if (command == "active") {
      // "active NAME": whether NAME's window is the one the app takes keys
      // in ("active yes"), else "active no" and the active window's name.
      QWidget* w = named(rest);
      QWidget* active = QApplication::activeWindow();
      if (!w) reply("none");
      else if (w->window() == active) reply("active yes");
      else reply("active no " + (active ? active->objectName() + " " + active->metaObject()->className() : "none"));
    } else if (command == "focus-window") {
      // "focus-window NAME | none": the window the window system last gave
      // the app the focus in, whether or not the app took it as active.
      QWindow* w = QGuiApplication::focusWindow();
      reply(QString("focus-window ") + (w ? w->objectName() : QString("none")));
    } else if (command == "minimized") {
      // "minimized NAME": whether NAME's window is minimized ("minimized
      // yes"). With no window manager a minimized window stays on screen.
      QWidget* w = named(rest);
      reply(w ? QString("minimized ") + (w->window()->isMinimized() ? "yes" : "no") : QString("none"));
    } else if (command == "restore") {
      // "restore NAME": NAME's minimized window brought back, as the Dock
      // does when the user clicks it (there is no window manager here).
      QWidget* w = named(rest);
      if (w && w->window()->isMinimized()) w->window()->showNormal();
      reply(w ? QString("restore") : QString("none"));
    } else if (command == "focus-diag") {
      // "focus-diag": what the app holds of the window system's focus, for a
      // test's failure message: its focus window, popup and modal widget,
      // and every shown top-level widget with its window and state.
      auto nameOf = [](const QObject* o) { return o ? QString("%1 %2").arg(o->metaObject()->className(), o->objectName()) : QString("none"); };
      QStringList tops;
      for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible())
          tops << QString("%1 (window %2%3%4)")
                      .arg(nameOf(w))
                      .arg(w->windowHandle() ? w->windowHandle()->winId() : 0)
                      .arg(w->isActiveWindow() ? ", active" : "", w->isMinimized() ? ", minimized" : "");
      reply(QString("focus-diag focus window %1; popup %2; modal %3; app %4; tops %5")
                .arg(nameOf(QGuiApplication::focusWindow()), nameOf(QApplication::activePopupWidget()),
                     nameOf(QApplication::activeModalWidget()),
                     QGuiApplication::applicationState() == Qt::ApplicationActive ? "active" : "inactive", tops.join(" | ")));
    } else if (command == "focus") {
      QWidget* f = QApplication::focusWidget();
      reply(f ? QString("focus %1 %2").arg(f->metaObject()->className(), f->objectName()) : "focus none");
    } else if (command == "stops") {
      // "stops [NAME]": the Tab stops of NAME, or of the dialog holding the
      // focus, in reading order: "stops ID CLASS NAME | ...".
      QWidget* root = rest.isEmpty() ? focusedDialog() : named(rest);
      QStringList stops;
      if (root)
        for (QWidget* w : tabStopsIn(root))
          stops << QString("%1 %2 %3").arg(idOf(w), w->metaObject()->className(), w->objectName()).trimmed();
      reply(root ? "stops " + stops.join(" | ") : QString("none"));
    } else if (command == "focus-id") {
      // "focus-id ID CLASS NAME": the focused widget, by the ID stops gives.
      QWidget* f = QApplication::focusWidget();
      reply(f ? QString("focus-id %1 %2 %3").arg(idOf(f), f->metaObject()->className(), f->objectName()).trimmed()
              : QString("focus-id none"));
    } else if (command == "menu-current") {
      // "menu-current ROW | CONTROL": the innermost shown menu's current
      // entry (its text) and, in a row of controls, the control the keys
      // are on (its object name, or its text).
      QWidget* menu = nullptr;
      for (QWidget* top : windowsTopFirst())
        for (QWidget* w : top->findChildren<QWidget*>("popupMenu"))
          if (w->isVisible()) menu = w;  // sub-menus come after their parent
      QString row, control;
      if (menu)
        for (QWidget* w : menu->findChildren<QWidget*>()) {
          if (w->isVisible() && w->property("current").toBool())
            if (auto* l = w->findChild<QLabel*>()) row = l->text();
          if (w->isVisible() && w->objectName() == "menuControlRing")
            for (QWidget* c : w->parentWidget()->findChildren<QWidget*>())
              if (c != w && c->isVisible() && (qobject_cast<QAbstractButton*>(c) || qobject_cast<QAbstractSlider*>(c) ||
                                               qobject_cast<QLineEdit*>(c)) &&
                  w->geometry().contains(QRect(c->mapTo(w->parentWidget(), QPoint(0, 0)), c->size()).center()))
                control = (c->objectName().isEmpty() && qobject_cast<QAbstractButton*>(c)
                               ? qobject_cast<QAbstractButton*>(c)->text()
                               : c->objectName()) +
                          (c->toolTip().isEmpty() ? QString() : " (" + c->toolTip() + ")");
        }
      reply(menu ? "menu-current " + row + " | " + control : QString("none"));
    } else if (command == "focus-before-dialog") {
      // "focus-before-dialog ID CLASS NAME": the widget that had the focus
      // as the last dialog showed, while it still shows; else "none".
      QWidget* w = _beforeDialog;
      reply(w && w->isVisible() ? QString("focus-before-dialog %1 %2 %3").arg(idOf(w), w->metaObject()->className(), w->objectName()).trimmed()
                                : QString("none"));
    } else if (command == "focus-on-top") {
      // "focus-on-top": whether the focused widget is what shows at its
      // middle (no other widget lies over it): "focus-on-top yes", else
      // "focus-on-top no CLASS NAME under CLASS NAME".
      QWidget* f = QApplication::focusWidget();
      QWidget* top = f ? QApplication::widgetAt(f->mapToGlobal(f->rect().center())) : nullptr;
      const bool shown = f && top && (top == f || f->isAncestorOf(top) || top->isAncestorOf(f));
      auto describe = [](QWidget* w) {
        return w ? QString("%1 %2").arg(w->metaObject()->className(), w->objectName()) : QString("nothing");
      };
      reply(shown ? QString("focus-on-top yes")
                  : QString("focus-on-top no %1 under %2").arg(describe(f), describe(top)));
    } else if (command == "focus-in") {
      QWidget* f = QApplication::focusWidget();
      QWidget* w = named(rest);
      const bool in = f && w && (f == w || w->isAncestorOf(f));
      reply(in ? QString("focus-in yes %1").arg(reinterpret_cast<quintptr>(f), 0, 16) : QString("focus-in no"));
    } else if (command == "enabled") {
      QWidget* w = named(rest);
      reply(w ? QString("enabled ") + (w->isEnabled() ? "yes" : "no") : "none");
    } else if (command == "value") {
      reply(valueOf(named(rest)));
    } else if (command == "scroll") {
      QWidget* w = named(rest);
      reply(w ? scrollOf(w) : "none");
    } else if (command == "journal") {
      auto tail = core::journalSince(_journalSeen);
      for (const auto& entry : tail.entries)
        reply(QString::fromStdString("call " + entry.call + " " + entry.args.dump()));
      _journalSeen = tail.end;
      reply("end");
    } else if (command == "source") {
      reply("source " + QString::fromStdString(core::syncTextOf("main_get_input_source")));
    } else if (command == "post-event") {
      reply(postToNewestSession(rest));
    } else if (command == "shot") {
      // "shot FILE [X Y W H]": what the window system shows on the whole
      // screen (or that part of it, quicker to take), as painted.
      QString file = rest;
      QRect part(0, 0, -1, -1);
      if (const QStringList words = rest.split(' '); words.size() > 4) {
        bool ok = true;
        int v[4];
        for (int i = 0; i < 4 && ok; ++i) v[i] = words[words.size() - 4 + i].toInt(&ok);
        if (ok) {
          part = QRect(v[0], v[1], v[2], v[3]);
          file = words.mid(0, words.size() - 4).join(' ');
        }
      }
      QScreen* screen = QApplication::primaryScreen();
      const bool saved =
          screen && screen->grabWindow(0, part.x(), part.y(), part.width(), part.height()).save(file, "PNG");
      reply(saved ? "shot ok" : "shot failed");
    } else if (command == "answer-held") {
      // "answer-held": the replies the core holds back (a verification
      // asked with --verify-after-ms never) posted now and handed over.
      const size_t answered = core::releaseHeldReplies();
      core::flush();
      reply("answered " + QString::number(answered));
    } else if (command == "focus-text") {
      // "focus-text": the text of the button that has the focus.
      auto* b = qobject_cast<QAbstractButton*>(QApplication::focusWidget());
      reply(b ? "focus-text " + b->text() : QString("focus-text none"));
    } else if (command == "opened") {
      // "opened": the addresses the app asked the desktop to open.
      reply((QStringList{"opened"} + _links->urls).join(' '));
    } else if (command == "gone-texts") {
      // "gone-texts": the texts of the buttons hidden since the last ask.
      reply((QStringList{"gone-texts"} + _goneTexts).join(" | "));
      _goneTexts.clear();
    } else if (command == "keys") {
      // "keys": how many key releases the windows have had.
      reply("keys " + QString::number(_keyReleases));
    } else if (command == "frames") {
      // "frames NAME": the frames the image view NAME was given and those
      // it copied into its window's store itself.
      QWidget* w = named(rest);
      const QVariant shown = w ? w->property("framesShown") : QVariant(), presented = w ? w->property("framesPresented") : QVariant();
      reply(shown.isValid() && presented.isValid() ? QString("frames %1 %2").arg(shown.toULongLong()).arg(presented.toULongLong())
                                                   : QString("none"));
    } else if (command == "still") {
      // "still": the peer's screen stands still, and so does the text
      // caret (shown, not blinking); answered once the UI has taken its
      // last frame and the windows have painted what it asked.
      QApplication::setCursorFlashTime(0);
      core::holdAutoPattern(true);
      whenStill(0);
    } else if (command == "repaint") {
      // "repaint": every widget of every window painted again (a window's
      // own repaint takes what its opaque children hold as still valid).
      for (QWidget* w : QApplication::topLevelWidgets()) {
        if (!w->isVisible()) continue;
        for (QWidget* c : w->findChildren<QWidget*>()) c->update();
        w->repaint();
      }
      reply("repainted");
    } else if (command == "quit") {
      quit();
    } else {
      reply("unknown " + command);
    }
  }

  // Once no frame is lent, two turns of the event loop more: the repaints
  // the last frame asked for are posted before them.
  void whenStill(int turns) {
    if (turns == 0 && core::anyFrameLent()) {
      QTimer::singleShot(10, this, [this] { whenStill(0); });
      return;
    }
    if (turns == 2) {
      reply("still");
      return;
    }
    QTimer::singleShot(0, this, [this, turns] { whenStill(turns + 1); });
  }

  void quit() {
    // Nobody is there to confirm closing several tabs.
    core::setStoredOption(core::Store::Local, "enable-confirm-closing-tabs", "N");
    for (auto wid : _host.subWindowIds())
      if (auto* e = _host.engine(wid); e && e->hostedWindow()) e->hostedWindow()->close();
    for (QWidget* w : QApplication::topLevelWidgets())
      if (w->isVisible()) w->close();
  }

  static void reply(const QString& line) {
    std::fprintf(stdout, "%s\n", line.toUtf8().constData());
    std::fflush(stdout);
  }

  Host& _host;
  QSocketNotifier _input;
  std::string _pending;
  uint64_t _journalSeen = 0;
  uint64_t _keyReleases = 0;
  QStringList _goneTexts;
  QPointer<QWidget> _beforeDialog;
  LinkCatcher* _links;
};

}  // namespace

void startInputProbe(Host& host, QObject* parent) { new Probe(host, parent); }

}  // namespace stand_in

#include "input_probe.moc"

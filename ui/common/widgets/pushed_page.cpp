#include "common/widgets/pushed_page.h"

#include <vector>

#include <QApplication>
#include <QEvent>
#include <QPointer>
#include <QWidget>

namespace ui::common {

namespace {

bool takesFocus(const QWidget* w) { return w->focusPolicy() != Qt::NoFocus; }

// Whether w or a widget in it could take the focus or a key.
bool holdsControls(QWidget* w) {
  if (takesFocus(w)) return true;
  for (QWidget* c : w->findChildren<QWidget*>())
    if (takesFocus(c)) return true;
  return false;
}

// Lives with the page: keeps it the host's size and gives back what it hid.
class PushedPage : public QObject {
 public:
  PushedPage(QWidget* host, QWidget* page) : QObject(page), _host(host), _page(page) {
    _focusBefore = QApplication::focusWidget();
    for (QWidget* c : host->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
      if (c == page || c->isWindow() || c->isHidden() || !holdsControls(c)) continue;
      c->hide();
      _covered.emplace_back(c);
    }
    host->installEventFilter(this);
  }
  ~PushedPage() override {
    for (const auto& c : _covered)
      if (c) c->show();
    if (_focusBefore && _focusBefore->isVisible() && _focusBefore->isEnabled())
      _focusBefore->setFocus(Qt::OtherFocusReason);
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == _host && event->type() == QEvent::Resize && _page) _page->setGeometry(_host->rect());
    return false;
  }

 private:
  QPointer<QWidget> _host;
  QPointer<QWidget> _page;
  QPointer<QWidget> _focusBefore;
  std::vector<QPointer<QWidget>> _covered;
};

}  // namespace

QWidget* firstTabStop(QWidget* w) {
  for (QWidget* n = w->nextInFocusChain(); n && n != w; n = n->nextInFocusChain())
    if (w->isAncestorOf(n) && n->isVisibleTo(w) && n->isEnabled() && (n->focusPolicy() & Qt::TabFocus) && !n->focusProxy())
      return n;
  return nullptr;
}

void pushPage(QWidget* host, QWidget* page) {
  if (page->parentWidget() != host) page->setParent(host);
  new PushedPage(host, page);
  page->setGeometry(host->rect());
  page->show();
  page->raise();
  if (QWidget* first = firstTabStop(page)) first->setFocus(Qt::TabFocusReason);
}

}  // namespace ui::common

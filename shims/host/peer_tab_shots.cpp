#include "peer_tab_shots.h"

#include <chrono>
#include <cstdio>

#include <QAbstractItemModel>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QListView>
#include <QMouseEvent>
#include <QPointer>
#include <QTabBar>
#include <qcoro/qcorotimer.h>

namespace stand_in {

namespace {

// The tab of the switch bar that stands for the tab index (its data).
int barIndexOf(QTabBar* bar, int tab) {
  for (int i = 0; i < bar->count(); ++i)
    if (bar->tabData(i).toInt() == tab) return i;
  return -1;
}

void click(QWidget* w, QPoint at) {
  QMouseEvent press(QEvent::MouseButtonPress, at, w->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(w, &press);
  QMouseEvent release(QEvent::MouseButtonRelease, at, w->mapToGlobal(at), Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
  QApplication::sendEvent(w, &release);
}

int cardsOf(QWidget* window, int tab) {
  auto* view = window->findChild<QWidget*>(QStringLiteral("peers-view-%1").arg(tab));
  if (view == nullptr || !view->isVisible()) return 0;
  auto* list = view->findChild<QListView*>();
  return list && list->model() && list->isVisible() ? list->model()->rowCount() : 0;
}

}  // namespace

QCoro::Task<bool> writePeerTabShots(QWidget* window, QList<int> tabs, QString dir) {
  bool all = true;
  QPointer<QWidget> guard(window);
  QDir().mkpath(dir);
  for (int tab : tabs) {
    if (!guard) co_return all;
    auto* bar = window->findChild<QTabBar*>("peer-tab-switch-bar");
    const int at = bar ? barIndexOf(bar, tab) : -1;
    if (at < 0) {
      std::fprintf(stderr, "tab %d: not shown\n", tab);
      continue;
    }
    click(bar, bar->tabRect(at).center());
    QElapsedTimer waited;
    waited.start();
    while (guard && cardsOf(window, tab) == 0 && waited.elapsed() < kPeerTabShotWaitMs)
      co_await QCoro::sleepFor(std::chrono::milliseconds(100));
    if (!guard) co_return all;
    co_await QCoro::sleepFor(std::chrono::milliseconds(300));  // the cards' layout settles
    if (!guard) co_return all;
    const QString file = QDir(dir).filePath(QStringLiteral("tab-%1.png").arg(tab));
    const bool saved = window->grab().save(file, "PNG");
    std::fprintf(stderr, "tab %d: %d cards%s\n", tab, cardsOf(window, tab), saved ? "" : " (screenshot not written)");
    all = all && saved;
  }
  co_return all;
}

}  // namespace stand_in

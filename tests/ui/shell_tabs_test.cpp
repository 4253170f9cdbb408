// The tab bar on the offscreen platform: the strip's wheel scrolling and
// hidden tabs, the page list, the tab menu on a right press, the close-all
// confirmation, the session tab menu's entries and the window coordinates
// record. Timers run in virtual time. With QEXA_SCREENSHOT_DIR set, the
// strip with its drop-down and the confirmation are written there as PNG
// files for people to look at.
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QStackedWidget>
#include <QTest>
#include <QToolButton>
#include <QWheelEvent>
#include <gtest/gtest.h>

#include "base/scheduler.h"
#include "common/widgets/dialog.h"
#include "desktop/pages/session_tab_page.h"
#include "desktop/widgets/popup_menu.h"
#include "desktop/widgets/tabbar_widget.h"
#include "utils/multi_window_manager.h"

using namespace ui;

namespace {

TabInfo tab(const QString& key, QWidget* page = nullptr) {
  TabInfo t;
  t.key = key;
  t.label = key;
  t.page = page;
  return t;
}

void screenshot(QWidget* w, const char* name) {
  const QByteArray dir = qgetenv("QEXA_SCREENSHOT_DIR");
  if (dir.isEmpty()) return;
  QDir().mkpath(QString::fromUtf8(dir));
  w->grab().save(QString::fromUtf8(dir) + "/" + name + ".png");
}

void settle() {
  for (int i = 0; i < 3; ++i) {
    QApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
}

void wheel(QWidget* target, int angleY) {
  const QPointF at(5, 5);
  QWheelEvent e(at, target->mapToGlobal(at), QPoint(), QPoint(0, angleY), Qt::NoButton, Qt::NoModifier,
                Qt::NoScrollPhase, false);
  QApplication::sendEvent(target, &e);
}

QWidget* stripViewport(DesktopTab& bar) { return bar.bar()->findChild<QWidget*>("tabStrip")->findChild<QWidget*>("qt_scrollarea_viewport"); }

}  // namespace

TEST(TabStrip, WheelScrollsAfterTheDebounceAndHiddenTabsGoToTheDropDown) {
  VirtualScheduler s;
  DesktopTabController c(DesktopTabType::remoteScreen);
  QWidget window;
  window.resize(420, 200);
  auto* bar = new DesktopTab(c, &window);
  bar->setScheduler(s);
  bar->resize(420, 200);
  window.show();
  QStringList closed;
  for (int i = 0; i < 8; ++i) {
    TabInfo t = tab(QString("peer-%1-long-name").arg(i));
    if (i == 0) t.onClose = [&closed, key = t.key] { closed << key; };  // its own close action
    c.add(t);
  }
  settle();
  ASSERT_GT(bar->stripMaxOffset(), 0);
  // The selected (last) tab is scrolled into view: the first ones are hidden.
  EXPECT_TRUE(QTest::qWaitFor([&] { return bar->stripOffset() == bar->stripMaxOffset(); }));
  const auto& hidden = bar->invisibleTabKeys();
  EXPECT_NE(std::find(hidden.begin(), hidden.end(), "peer-0-long-name"), hidden.end());
  EXPECT_EQ(std::find(hidden.begin(), hidden.end(), "peer-7-long-name"), hidden.end());
  EXPECT_TRUE(bar->dropDownButton()->isVisible());

  // The drop-down lists the hidden tabs in tab order; a click selects one.
  QTest::mouseClick(bar->dropDownButton(), Qt::LeftButton);
  auto* menu = window.findChild<PopupMenu*>();
  ASSERT_NE(menu, nullptr);
  ASSERT_FALSE(menu->items().empty());
  EXPECT_EQ(menu->items()[0]->findChild<QLabel*>()->text(), "1. peer-0-long-name");
  EXPECT_EQ(menu->items()[0]->height(), 32);
  // Only a tab with its own close action has a close mark, shown on hover.
  auto* mark = menu->items()[0]->findChild<QToolButton*>("tabMenuClose");
  ASSERT_NE(mark, nullptr);
  EXPECT_FALSE(mark->isVisible());
  EXPECT_EQ(menu->items()[1]->findChild<QToolButton*>("tabMenuClose"), nullptr);
  QEvent enter(QEvent::Enter);
  QApplication::sendEvent(menu->items()[0], &enter);
  EXPECT_TRUE(mark->isVisible());
  screenshot(&window, "tabbar_hidden_tabs");
  QTest::mouseClick(menu->items()[0], Qt::LeftButton);
  EXPECT_EQ(c.selected(), 0);
  EXPECT_TRUE(QTest::qWaitFor([&] { return bar->stripOffset() == 0; }));  // back to the selected tab

  // Wheel steps within 50 ms count once; then 2.5 times the last step.
  QWidget* viewport = stripViewport(*bar);
  ASSERT_NE(viewport, nullptr);
  wheel(viewport, -120);
  s.advance(30);
  wheel(viewport, -240);
  s.advance(DesktopTab::kWheelDebounceMs - 1);
  EXPECT_EQ(bar->stripScrollTarget(), std::nullopt);
  s.advance(1);
  ASSERT_EQ(bar->stripScrollTarget(), std::optional<int>(100));  // 40 pixels x 2.5
  EXPECT_TRUE(QTest::qWaitFor([&] { return bar->stripOffset() == 100; }));
  // Scrolling past the end stops at the end; a step towards the user scrolls back.
  wheel(viewport, -120 * 1000);
  s.advance(DesktopTab::kWheelDebounceMs);
  EXPECT_EQ(bar->stripScrollTarget(), std::optional<int>(bar->stripMaxOffset()));
  EXPECT_TRUE(QTest::qWaitFor([&] { return bar->stripOffset() == bar->stripMaxOffset(); }));
  wheel(viewport, 120);
  s.advance(DesktopTab::kWheelDebounceMs);
  EXPECT_EQ(bar->stripScrollTarget(), std::optional<int>(bar->stripMaxOffset() - 50));

  // The close mark runs the tab's close action and closes the menu.
  QTest::mouseClick(bar->dropDownButton(), Qt::LeftButton);
  QPointer<PopupMenu> again = window.findChild<PopupMenu*>();
  ASSERT_TRUE(again);
  auto* closeMark = again->items()[0]->findChild<QToolButton*>("tabMenuClose");
  ASSERT_NE(closeMark, nullptr);
  closeMark->click();
  EXPECT_EQ(closed, QStringList{"peer-0-long-name"});
  settle();
  EXPECT_TRUE(again.isNull());
}

TEST(TabStrip, AStripThatFitsIgnoresTheWheelAndShowsNoDropDown) {
  VirtualScheduler s;
  DesktopTabController c(DesktopTabType::remoteScreen);
  DesktopTab bar(c);
  bar.setScheduler(s);
  bar.resize(900, 200);
  bar.show();
  c.add(tab("a"));
  c.add(tab("b"));
  settle();
  EXPECT_EQ(bar.stripMaxOffset(), 0);
  wheel(stripViewport(bar), -120);
  s.advance(1000);
  EXPECT_EQ(bar.stripScrollTarget(), std::nullopt);
  EXPECT_TRUE(bar.invisibleTabKeys().empty());
  EXPECT_FALSE(bar.dropDownButton()->isVisible());
}

// cm windows build their page list on every change; the others reuse it,
// append one page for a tab added at the end, and rebuild otherwise. Pages
// of removed tabs are deleted, the others stay alive.
// The bar's own icons are action icons of 27 pixels in the bar's colours;
// the session tab menu has its own accent.
TEST(TabBar, ActionIconsFollowTheBarThemeAndMenusTheirAccent) {
  VirtualScheduler s;
  DesktopTabController c(DesktopTabType::remoteScreen);
  DesktopTab bar(c);
  bar.setScheduler(s);
  int taps = 0;
  auto* add = makeAddButton(&bar, s, [&taps] { ++taps; });
  bar.setTail(add);
  bar.show();
  EXPECT_EQ(add->size(), QSize(27, 27));
  EXPECT_EQ(bar.dropDownButton()->size(), QSize(27, 27));
  QTest::mouseClick(add, Qt::LeftButton);
  EXPECT_EQ(taps, 1);
  const TabbarTheme dark = TabbarTheme::dark();
  bar.setTabbarTheme(dark);
  EXPECT_EQ(add->iconColor(), dark.unselectedIcon);
  EXPECT_EQ(bar.dropDownButton()->iconColor(), dark.unselectedIcon);
  QEvent enter(QEvent::Enter);
  QApplication::sendEvent(add, &enter);
  EXPECT_EQ(add->background(), dark.actionHover);

  struct Case {
    MenuConfig config;
    QRgb accent;
  } cases[] = {{MenuConfig{}, 0xFF0071FF}, {sessionTabMenuConfig(), 0xFF2C8CFF}};
  QWidget overlay;
  for (const auto& k : cases) {
    PopupMenu menu(&overlay, s, {MenuEntry::button("entry", [] {})}, k.config, nullptr);
    EXPECT_EQ(menu.palette().color(QPalette::Highlight).rgba(), k.accent);
  }
}

// A tab's icon shows only when both icons are set, in the bar's colour for
// a selected or an other tab.
TEST(TabBar, TabIconsShowInTheirColoursOnlyWhenBothAreSet) {
  DesktopTabController c(DesktopTabType::remoteScreen);
  DesktopTab bar(c);
  const TabbarTheme theme = TabbarTheme::light();
  bar.setTabbarTheme(theme);
  const QIcon icon = textGlyphIcon("#");
  TabInfo both = tab("both"), one = tab("one");
  both.selectedIcon = both.unselectedIcon = icon;
  one.selectedIcon = icon;
  c.add(both);
  c.add(one);
  c.jumpTo(0);
  settle();
  auto colourOf = [](QWidget* tabWidget) -> std::optional<QColor> {
    auto* image = tabWidget->findChild<QLabel*>("tabIcon");
    if (image == nullptr) return std::nullopt;
    const QImage px = image->pixmap().toImage();
    for (int y = 0; y < px.height(); ++y)
      for (int x = 0; x < px.width(); ++x)
        if (const QColor c = px.pixelColor(x, y); c.alpha() == 255) return c;
    return QColor();
  };
  auto tabs = bar.tabWidgets();
  ASSERT_EQ(tabs.size(), 2u);
  EXPECT_EQ(colourOf(tabs[0]), theme.selectedTabIcon);
  EXPECT_EQ(colourOf(tabs[1]), std::nullopt);
  c.add(tab("other"));  // selects the new tab: the first one is drawn as an other tab
  settle();
  EXPECT_EQ(colourOf(bar.tabWidgets()[0]), theme.unselectedTabIcon);
}

TEST(TabBar, PageListIsReusedAppendedOrRebuilt) {
  struct Step {
    const char* what;
    std::function<void(DesktopTabController&)> op;
    int cmBuilds, otherBuilds;
  };
  const Step steps[] = {
      {"add A", [](auto& c) { c.add(tab("A", new QLabel("A"))); }, 1, 0},
      {"add B", [](auto& c) { c.add(tab("B", new QLabel("B"))); }, 2, 0},
      {"select A", [](auto& c) { c.jumpTo(0); }, 3, 0},
      {"add existing B", [](auto& c) { c.add(tab("B", nullptr)); }, 4, 0},
      {"add C", [](auto& c) { c.add(tab("C", new QLabel("C"))); }, 5, 0},
      {"remove B", [](auto& c) { c.closeBy(QString("B")); }, 6, 1},
      {"clear", [](auto& c) { c.clear(); }, 7, 2},
  };
  for (auto type : {DesktopTabType::cm, DesktopTabType::remoteScreen}) {
    SCOPED_TRACE(desktopTabTypeText(type).toStdString());
    DesktopTabController c(type);
    DesktopTab bar(c);
    const int start = bar.pageListBuilds();
    std::vector<QPointer<QWidget>> pages;
    for (const auto& st : steps) {
      SCOPED_TRACE(st.what);
      st.op(c);
      settle();
      EXPECT_EQ(bar.pageListBuilds() - start, type == DesktopTabType::cm ? st.cmBuilds : st.otherBuilds);
      // The view holds exactly the tabs' pages, in tab order, showing the selected one.
      ASSERT_EQ(bar.pageView()->count(), c.length());
      for (int i = 0; i < c.length(); ++i) EXPECT_EQ(bar.pageView()->widget(i), c.state().tabs[i].page.data());
      if (c.length() > 0) { EXPECT_EQ(bar.pageView()->currentWidget(), c.state().tabs[c.selected()].page.data()); }
      for (const auto& t : c.state().tabs) pages.push_back(t.page);
    }
    for (const auto& p : pages) EXPECT_TRUE(p.isNull());  // all gone with the tabs
  }
}

TEST(TabBar, RightPressOnATabOpensItsMenuAtThePointer) {
  VirtualScheduler s;
  DesktopTabController c(DesktopTabType::remoteScreen);
  QWidget window;
  window.resize(600, 400);
  auto* bar = new DesktopTab(c, &window);
  bar->setScheduler(s);
  bar->resize(600, 400);
  window.show();
  c.add(tab("a"));
  c.add(tab("b"));
  QStringList asked;
  std::function<void()> closeMenu;
  bar->setTabMenuBuilder([&](const QString& key, QWidget* overlay, std::function<void()> close) -> QWidget* {
    asked << key;
    if (key == "b") return nullptr;  // no menu (yet) for this tab
    closeMenu = close;
    auto* m = new QLabel("menu of " + key, overlay);
    m->resize(80, 40);
    return m;
  });
  settle();
  auto tabs = bar->tabWidgets();
  ASSERT_EQ(tabs.size(), 2u);
  QTest::mousePress(tabs[0], Qt::LeftButton, {}, QPoint(5, 5));
  QTest::mouseRelease(tabs[0], Qt::LeftButton, {}, QPoint(5, 5));
  EXPECT_TRUE(asked.isEmpty());  // a left press only selects
  EXPECT_EQ(c.selected(), 0);

  tabs = bar->tabWidgets();
  const QPoint at(12, 14);
  QTest::mousePress(tabs[0], Qt::RightButton, {}, at);
  EXPECT_EQ(asked, QStringList{"a"});
  QWidget* menu = bar->rightMenu();
  ASSERT_NE(menu, nullptr);
  EXPECT_EQ(menu->parentWidget(), &window);
  // Attached at the pointer, opening upwards when there is room, else downwards.
  const QPoint pointer = tabs[0]->mapTo(&window, at);
  EXPECT_EQ(menu->x(), pointer.x());
  EXPECT_EQ(pointer.y() >= menu->height() ? menu->geometry().bottom() + 1 : menu->y(), pointer.y());
  closeMenu();
  EXPECT_EQ(bar->rightMenu(), nullptr);

  QTest::mousePress(bar->tabWidgets()[1], Qt::RightButton, {}, at);
  EXPECT_EQ(asked, (QStringList{"a", "b"}));
  EXPECT_EQ(bar->rightMenu(), nullptr);
}

// The close-all confirmation: OK answers true and stores the box ("" while
// it stays ticked, "N" once cleared); Cancel, Escape and a dismissal answer
// false and store nothing.
TEST(CloseConfirmDialog, AnswersAndStoresTheBox) {
  struct Case {
    const char* what;
    bool untick;
    const char* press;  // "ok", "cancel", "escape", "enter", "dismiss"
    bool answer;
    std::optional<QString> stored;
  } cases[] = {
      {"OK", false, "ok", true, QString("")},
      {"OK with the box cleared", true, "ok", true, QString("N")},
      {"Enter", true, "enter", true, QString("N")},
      {"Cancel", true, "cancel", false, std::nullopt},
      {"Escape", false, "escape", false, std::nullopt},
      {"dismissed", false, "dismiss", false, std::nullopt},
  };
  QWidget window;
  window.resize(800, 600);
  window.show();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const QString press = c.press;
    common::OverlayDialogManager dm(&window);
    std::map<QString, QString> options;
    CloseConfirmCalls calls;
    calls.translate = [](const QString& k) { return "T:" + k; };
    calls.mainSetLocalOption = [&](const QString& k, const QString& v) { options[k] = v; };
    std::optional<bool> answer;
    closeConfirmDialog(dm, calls, [&](bool ok) { answer = ok; });
    ASSERT_EQ(dm.tags().size(), 1u);
    QWidget* dialog = dm.dialogWidget(dm.tags().front());
    ASSERT_NE(dialog, nullptr);
    EXPECT_LE(dialog->maximumWidth(), 500);
    auto* box = dialog->findChild<QCheckBox*>("confirmClosingTabs");
    ASSERT_NE(box, nullptr);
    EXPECT_TRUE(box->isChecked());
    EXPECT_EQ(box->text(), "T:Confirm before closing multiple tabs");
    QStringList texts;
    for (auto* l : dialog->findChildren<QLabel*>()) texts << l->text();
    EXPECT_TRUE(texts.contains("T:Warning"));
    EXPECT_TRUE(texts.contains("T:Disconnect all devices?"));
    if (c.untick) box->setChecked(false);
    if (press == QString("ok") && !c.untick) screenshot(&window, "close_confirm_dialog");
    if (press == "ok") QTest::mouseClick(dialog->findChild<QPushButton*>("okButton"), Qt::LeftButton);
    if (press == "cancel") QTest::mouseClick(dialog->findChild<QPushButton*>("cancelButton"), Qt::LeftButton);
    if (press == "escape") QTest::keyClick(box, Qt::Key_Escape);
    if (press == "enter") QTest::keyClick(box, Qt::Key_Return);
    if (press == "dismiss") dm.dismissAll();
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(*answer, c.answer);
    if (c.stored) {
      EXPECT_EQ(options, (std::map<QString, QString>{{"enable-confirm-closing-tabs", *c.stored}}));
    } else {
      EXPECT_TRUE(options.empty());
    }
    EXPECT_TRUE(dm.tags().empty());
  }
  // Without an overlay there is no dialog and no confirmation.
  common::OverlayDialogManager none;
  std::optional<bool> answer;
  closeConfirmDialog(none, {}, [&](bool ok) { answer = ok; });
  EXPECT_EQ(answer, std::optional<bool>(false));
}

TEST(SessionTabMenu, EntriesFollowTheWindowAndThePeer) {
  const QVariantMap win{{"platform", "Windows"}};
  const QVariantMap linux{{"platform", "Linux"}};
  const QVariantMap android{{"platform", "Android"}, {"sas_enabled", true}};
  const QVariantMap noRestart{{"platform", "Mac OS"}, {"permissions", QVariantMap{{"restart", false}}}};
  const QVariantMap noKeyboard{{"platform", "Linux"}, {"permissions", QVariantMap{{"keyboard", false}}}};
  const QVariantMap sas{{"platform", "Windows"}, {"sas_enabled", true}};
  const QString div = "---";
  struct Case {
    const char* what;
    SessionTabMenuState state;
    QStringList texts;
  } cases[] = {
      {"one tab, Windows", {WindowType::RemoteDesktop, 1, false, false, win},
       {"Hide Toolbar", "Restart remote device", "Insert Lock", div, "Copy Fingerprint", "Close"}},
      {"two tabs, hidden toolbar, Linux", {WindowType::RemoteDesktop, 2, true, false, linux},
       {"Show Toolbar", "Move tab to new window", "Restart remote device", "Insert Lock", "Insert Ctrl + Alt + Del",
        div, "Copy Fingerprint", "Close"}},
      {"secure attention sequence", {WindowType::RemoteDesktop, 1, false, false, sas},
       {"Hide Toolbar", "Restart remote device", "Insert Lock", "Insert Ctrl + Alt + Del", div, "Copy Fingerprint",
        "Close"}},
      {"no restart on other platforms", {WindowType::RemoteDesktop, 1, false, false, android},
       {"Hide Toolbar", "Insert Lock", "Insert Ctrl + Alt + Del", div, "Copy Fingerprint", "Close"}},
      {"restart refused", {WindowType::RemoteDesktop, 1, false, false, noRestart},
       {"Hide Toolbar", "Insert Lock", div, "Copy Fingerprint", "Close"}},
      {"keyboard refused", {WindowType::RemoteDesktop, 1, false, false, noKeyboard},
       {"Hide Toolbar", "Restart remote device", div, "Copy Fingerprint", "Close"}},
      {"view only", {WindowType::RemoteDesktop, 1, false, true, linux},
       {"Hide Toolbar", "Restart remote device", div, "Copy Fingerprint", "Close"}},
      {"camera", {WindowType::ViewCamera, 3, false, false, linux},
       {"Hide Toolbar", "Move tab to new window", div, "Copy Fingerprint", "Close"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    QStringList texts;
    for (const auto& e : sessionTabMenuEntries(c.state, {}, [](const QString& k) { return k; }))
      texts << (e.kind == MenuEntry::Kind::divider ? div : e.text);
    EXPECT_EQ(texts, c.texts);
  }
  // Each entry runs its own action.
  QStringList ran;
  SessionTabMenuActions a;
  a.switchToolbar = [&] { ran << "toolbar"; };
  a.moveTabToNewWindow = [&] { ran << "move"; };
  a.close = [&] { ran << "close"; };
  auto entries = sessionTabMenuEntries({WindowType::ViewCamera, 2, false, false, {}}, a);
  for (auto& e : entries)
    if (e.proc) e.proc();
  EXPECT_EQ(ran, (QStringList{"toolbar", "move", "close"}));
}

TEST(RemoteWindowCoords, DecodesOnlyCompleteRecords) {
  RemoteWindowCoords c;
  c.canvas.scale = 1.5;
  c.cursor.offset = QPointF(3, 0);
  c.windowRect = QRectF(10, 20, 800, 600);
  c.remoteRect = QRectF(0, 0, 1920, 1080);
  const auto j = c.toJson();
  EXPECT_EQ(j["windowRect"], (nlohmann::ordered_json{{"l", 10.0}, {"t", 20.0}, {"w", 800.0}, {"h", 600.0}}));
  const auto back = RemoteWindowCoords::fromText(j.dump());
  ASSERT_TRUE(back);
  EXPECT_EQ(back->windowRect, c.windowRect);
  EXPECT_EQ(back->remoteRect, c.remoteRect);
  EXPECT_EQ(back->canvas.scale, 1.5);
  EXPECT_EQ(back->cursor.offset, c.cursor.offset);
  auto noRemote = j;
  noRemote.erase("remoteRect");
  auto textWidth = j;
  textWidth["windowRect"]["w"] = "800";
  for (const auto& bad : {noRemote, textWidth, nlohmann::ordered_json::object()})
    EXPECT_FALSE(RemoteWindowCoords::fromText(bad.dump()));
}

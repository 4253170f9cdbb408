// The main window's tab page through the stand-in host: the lone "Home" tab
// with the home page, the bar's "Settings" icon adding or selecting the
// closable "Settings" tab, the builds that hide the icon, and the window
// sizes of the incoming-only build as the tabs change.
#include <memory>

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QStackedWidget>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>

#include "app_engine.h"
#include "base/window_state.h"
#include "bridge_test_support.h"
#include "common/common.h"
#include "common/shell_services.h"
#include "common/widgets/shared_widgets.h"
#include "desktop/pages/desktop_setting_page.h"
#include "desktop/pages/desktop_tab_page.h"
#include "host.h"
#include "main.h"
#include "stand_in_core.h"

namespace core = stand_in::core;
using bridge_test::waitUntil;
using namespace ui;

namespace {

class MainPage : public ::testing::Test {
 protected:
  void SetUp() override {
    core::reset();
    core::scriptSync("main_get_displays", core::str(R"([{"x":0,"y":0,"w":1920,"h":1080}])"));
  }
  void TearDown() override {
    // Calls still in flight (the settings tab's) are answered before the
    // engine goes, so no coroutine waits on the core after it.
    if (host)
      for (int i = 0; i < 3; ++i) {
        core::flush();
        bridge_test::waitUntil([] { return false; }, 30);
      }
    host.reset();
    core::reset();
  }

  void startMain() {
    host = std::make_unique<stand_in::Host>(stand_in::AppLibrary{&qexa_app_create_engine, &qexa_app_destroy_engine});
    host->createMain({});
    ASSERT_TRUE(bridge_test::run(host->start(0)));
    ASSERT_NE(page(), nullptr);
  }
  AppEngine& engine() { return *dynamic_cast<AppEngine*>(host->engine(0)); }
  DesktopTabPage* page() { return engine().shell().mainTabPage(); }
  DesktopTabController& tabs() { return engine().ui().tabs(); }
  QWidget* window() { return engine().shell().window(); }
  QWidget* currentPage() { return page()->tabView()->pageView()->currentWidget(); }
  QStringList keys() {
    QStringList out;
    for (const auto& t : tabs().state().tabs) out << t.key;
    return out;
  }

  std::unique_ptr<stand_in::Host> host;
};

TEST_F(MainPage, HomeAloneThenTheSettingsIconAddsOrSelectsSettings) {
  startMain();
  // The page is the engine's own controller, of the main kind, on the window.
  EXPECT_EQ(&page()->controller(), &tabs());
  EXPECT_EQ(tabs().tabType(), DesktopTabType::main);
  EXPECT_EQ(page()->window(), window());
  ASSERT_EQ(keys(), QStringList{"Home"});
  EXPECT_FALSE(tabs().state().tabs[0].closable);
  EXPECT_TRUE(page()->tabView()->tabWidgets().empty());  // a lone Home is not shown
  // The home page is the current page and still carries the ID field and Connect.
  ASSERT_NE(currentPage()->findChild<QLineEdit*>("remote-id"), nullptr);
  EXPECT_TRUE(currentPage()->findChild<QLineEdit*>("remote-id")->isVisible());

  auto* icon = page()->settingsIcon();
  ASSERT_NE(icon, nullptr);
  EXPECT_EQ(icon->size(), QSize(27, 27));
  EXPECT_TRUE(icon->isVisible());
  QTest::mouseClick(icon, Qt::LeftButton);
  ASSERT_EQ(keys(), (QStringList{"Home", "Settings"}));
  EXPECT_EQ(tabs().selected(), 1);
  EXPECT_TRUE(tabs().state().tabs[1].closable);
  auto* settings = dynamic_cast<DesktopSettingPage*>(currentPage());
  ASSERT_NE(settings, nullptr);
  EXPECT_EQ(settings->selectedTab(), SettingsTabKey::general);
  EXPECT_EQ(settingsTabKeyText(settings->selectedTab()), "SettingsTabKey.general");
  QApplication::processEvents();
  ASSERT_EQ(page()->tabView()->tabWidgets().size(), 2u);  // both tabs shown now
  // Tabs of 27 pixels above the bar's 1-pixel divider.
  QWidget* first = page()->tabView()->tabWidgets()[0];
  EXPECT_EQ(first->height(), 27);
  EXPECT_EQ(first->mapTo(page()->tabView()->bar(), QPoint(0, 0)).y(), 0);

  // Back on Home, the icon (or a call asking for another tab) only selects
  // the open Settings tab, which keeps its page.
  QTest::mouseClick(page()->tabView()->tabWidgets()[0], Qt::LeftButton);
  EXPECT_EQ(currentPage()->objectName(), "home-tab");
  DesktopTabPage::onAddSetting(engine(), SettingsTabKey::safety);
  EXPECT_EQ(keys(), (QStringList{"Home", "Settings"}));
  EXPECT_EQ(currentPage(), settings);
  EXPECT_EQ(settings->selectedTab(), SettingsTabKey::general);

  // Its close button takes it away; a new one opens at the asked page.
  QApplication::processEvents();
  auto* close = page()->tabView()->tabWidgets()[1]->findChild<QAbstractButton*>("tabClose");
  ASSERT_NE(close, nullptr);
  close->click();
  EXPECT_EQ(keys(), QStringList{"Home"});
  EXPECT_EQ(currentPage()->objectName(), "home-tab");
  DesktopTabPage::onAddSetting(engine(), SettingsTabKey::about);
  auto* again = dynamic_cast<DesktopSettingPage*>(currentPage());
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(again->selectedTab(), SettingsTabKey::about);
}

TEST_F(MainPage, TheSettingsIconIsHiddenInTheIncomingOnlyBuildAndWithoutSettings) {
  struct Case {
    bool incomingOnly, disableSettings, shown;
  } cases[] = {{false, false, true}, {true, false, false}, {false, true, false}};
  for (const auto& c : cases) {
    TearDown();
    SetUp();
    core::scriptSync("is_incoming_only", core::boolean(c.incomingOnly));
    core::scriptSync("is_disable_settings", core::boolean(c.disableSettings));
    startMain();
    EXPECT_EQ(page()->settingsIcon() != nullptr, c.shown) << c.incomingOnly << c.disableSettings;
  }
}

TEST_F(MainPage, IncomingOnlyWindowTakesTheSizeOfItsTab) {
  EXPECT_EQ(incomingOnlyWindowSize("Home").size, common::getIncomingOnlyHomeSize());
  EXPECT_FALSE(incomingOnlyWindowSize("Home").resizable);
  EXPECT_EQ(incomingOnlyWindowSize("Settings").size, common::getIncomingOnlySettingsSize());
  EXPECT_TRUE(incomingOnlyWindowSize("Settings").resizable);

  core::scriptSync("is_incoming_only", core::boolean(true));
  startMain();
  // The window takes the size of the home page's left pane once measured.
  ASSERT_TRUE(waitUntil([&] { return engine().registry().tryFind<QSize>(kIncomingOnlyHomeSizeTag) != nullptr; }));
  const QSize home = incomingOnlyHomeWindowSize(*engine().registry().find<QSize>(kIncomingOnlyHomeSizeTag));
  EXPECT_EQ(window()->size(), home);
  EXPECT_EQ(window()->minimumSize(), home);  // not resizable
  EXPECT_EQ(window()->maximumSize(), home);

  // The settings (opened another way, the icon is hidden) make it resizable.
  DesktopTabPage::onAddSetting(engine());
  EXPECT_EQ(window()->size(), common::getIncomingOnlySettingsSize());
  EXPECT_EQ(window()->minimumSize(), QSize(0, 0));
  EXPECT_EQ(window()->maximumSize(), QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX));
  tabs().jumpToByKey("Home");
  EXPECT_EQ(window()->size(), home);
  EXPECT_EQ(window()->maximumSize(), home);
}

}  // namespace

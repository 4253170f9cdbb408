// The session page of remote-desktop and camera tabs through the stand-in
// host: the stand-in peer's session shown in the page, the page properties
// the window reads, the shared states of a peer's pages, the window's
// remote count, and the wake lock the host holds across windows.
#include <gtest/gtest.h>

#include <QLabel>
#include <QTest>

#include "bridge_test_support.h"
#include "common/shared_state.h"
#include "common/window_state.h"
#include "desktop/pages/session_status_page.h"
#include "desktop/pages/session_tab_page.h"
#include "engine.h"
#include "host.h"
#include "main.h"
#include "models/model.h"
#include "stand_in_core.h"
#include "stand_in_peer.h"
#include "utils/multi_window_manager.h"

namespace core = stand_in::core;
using bridge_test::waitUntil;

namespace {

class Page : public ::testing::Test {
 protected:
  void SetUp() override {
    core::reset();
    core::scriptSync("main_get_displays", core::str(R"([{"x":0,"y":0,"w":1920,"h":1080}])"));
  }
  void TearDown() override { core::reset(); }

  void startMain() {
    host.createMain({});
    ASSERT_TRUE(bridge_test::run(host.start(0)));
  }
  ui::Engine* engine(int64_t id) { return dynamic_cast<ui::Engine*>(host.engine(id)); }
  ui::KelvoranMultiWindowManager& manager() { return engine(0)->shell().manager(); }
  ui::SessionTabWindow* tabs(int64_t id) {
    auto* e = engine(id);
    return e && e->started() ? e->shell().sessionWindow() : nullptr;
  }
  bool windowUp(int64_t id) {
    return waitUntil([&] { return tabs(id) != nullptr && tabs(id)->window()->isVisible(); });
  }
  ui::SessionStatusPage* page(int64_t window, int index = 0) {
    return tabs(window) ? qobject_cast<ui::SessionStatusPage*>(tabs(window)->pageAt(index)) : nullptr;
  }
  void setTabsOption(bool on) {
    core::setStoredOption(core::Store::Local, "enable-open-new-connections-in-tabs", on ? "" : "N");
  }

  stand_in::Host host{stand_in::AppLibrary{&qexa_app_create_engine, &qexa_app_destroy_engine}};
};

TEST_F(Page, TheWakeLockIsHeldWhileAnyWindowHoldsIt) {
  startMain();
  setTabsOption(false);
  const int64_t second = host.createWindow(R"({"type":2,"id":"5"})");
  ASSERT_TRUE(waitUntil([&] { return engine(second) && engine(second)->started(); }));
  auto& a = ui::common::WakelockManager::of(*engine(0));
  auto& b = ui::common::WakelockManager::of(*engine(second));
  a.enable("page-a");
  b.enable("page-b");
  ASSERT_TRUE(waitUntil([&] { return host.wakeLock().holders() == 2; }));
  a.disable("page-a");  // one engine's release keeps the other's lock
  ASSERT_TRUE(waitUntil([&] { return host.wakeLock().holders() == 1; }));
  EXPECT_TRUE(host.wakeLock().held());
  b.enable("page-c");
  b.disable("unknown");  // keys remain: still held
  EXPECT_TRUE(b.held());
  b.disable("page-b");
  EXPECT_TRUE(b.held());
  b.disable("page-c");
  EXPECT_FALSE(b.held());
  ASSERT_TRUE(waitUntil([&] { return !host.wakeLock().held(); }));

  // Switched off, enabling adds nothing; a lock taken before is still released.
  a.enable("page-a");
  core::setStoredOption(core::Store::Local, "keep-awake-during-outgoing-sessions", "N");
  a.enable("page-x");
  EXPECT_EQ(a.keys(), 1u);
  a.disable("page-a");
  EXPECT_FALSE(a.held());
  core::setStoredOption(core::Store::Local, "keep-awake-during-outgoing-sessions", "");

}

TEST(HostWakeLock, CountsHoldersAndForgetsAWindowThatGoes) {
  stand_in::WakeLock lock;
  EXPECT_TRUE(lock.handle(1, QVariantMap{{"enable", true}}));
  EXPECT_TRUE(lock.handle(2, QVariantMap{{"enable", true}}));
  EXPECT_TRUE(lock.handle(1, QVariantMap{{"enable", true}}));  // one hold per window
  EXPECT_EQ(lock.holders(), 2u);
  lock.windowGone(2);
  EXPECT_TRUE(lock.held());
  EXPECT_TRUE(lock.handle(1, QVariantMap{{"enable", false}}));
  EXPECT_FALSE(lock.held());
  EXPECT_FALSE(lock.handle(1, QVariantMap{{"enable", "yes"}}));
}

}  // namespace

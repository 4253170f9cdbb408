// The session pages of remote-desktop and camera tabs through the stand-in
// host: the stand-in peer's session in the page, the page properties the
// window reads, the shared states of a peer's pages, the window's remote
// count, and the wake lock the host holds across windows.
#include <QLabel>
#include <QTest>
#include <gtest/gtest.h>

#include "app_engine.h"
#include "base/native_model.h"
#include "base/window_state.h"
#include "bridge_test_support.h"
#include "common/session_page_state.h"
#include "desktop/pages/remote_image_view.h"
#include "desktop/pages/remote_page.h"
#include "desktop/pages/session_tab_page.h"
#include "desktop/pages/view_camera_page.h"
#include "host.h"
#include "main.h"
#include "models/model.h"
#include "sessions.h"
#include "stand_in_core.h"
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
  ui::AppEngine* engine(int64_t id) { return dynamic_cast<ui::AppEngine*>(host.engine(id)); }
  ui::KelvoranMultiWindowManager& manager() { return engine(0)->shell().manager(); }
  ui::SessionTabWindow* tabs(int64_t id) {
    auto* e = engine(id);
    return e && e->started() ? e->shell().sessionWindow() : nullptr;
  }
  template <class T>
  bool run(QCoro::Task<T> task) {
    return waitUntil([&] { return task.isReady(); });
  }
  bool windowUp(int64_t id) {
    return waitUntil([&] { return tabs(id) != nullptr && tabs(id)->window()->isVisible(); });
  }
  ui::RemotePage* page(int64_t window, int index = 0) {
    return tabs(window) ? qobject_cast<ui::RemotePage*>(tabs(window)->pageAt(index)) : nullptr;
  }
  void setTabsOption(bool on) {
    core::setStoredOption(core::Store::Local, "enable-open-new-connections-in-tabs", on ? "" : "N");
  }

  stand_in::Host host{stand_in::AppLibrary{&qexa_app_create_engine, &qexa_app_destroy_engine}};
};

// A second connection asked for while the first one's window is still being
// made becomes a tab of that window, as "open in tabs" says, not a window of its own.
TEST_F(Page, TwoConnectionsAskedAtOnceOpenOneWindowOfTwoTabs) {
  startMain();
  setTabsOption(true);
  auto first = manager().newRemoteDesktop("111", std::nullopt, "", std::nullopt);
  auto second = manager().newRemoteDesktop("222", std::nullopt, "", std::nullopt);
  ASSERT_TRUE(run(std::move(first)));
  ASSERT_TRUE(run(std::move(second)));
  ASSERT_TRUE(windowUp(1));
  ASSERT_TRUE(waitUntil([&] { return tabs(1)->tabCount() == 2; })) << tabs(1)->tabCount();
  EXPECT_EQ(host.subWindowIds().size(), 1u);
}

TEST_F(Page, ARemoteTabShowsTheStandInPeersSession) {
  startMain();
  setTabsOption(true);
  ASSERT_TRUE(run(manager().newRemoteDesktop("123", std::nullopt, "", std::nullopt)));
  ASSERT_TRUE(windowUp(1));
  ASSERT_TRUE(waitUntil([&] { return page(1) != nullptr; }));
  auto* p = page(1);
  ASSERT_TRUE(waitUntil([&] { return p->peerInfo().isValid(); }));
  // The stand-in peer's two displays, the first one shown.
  const auto& pi = p->ffi()->ffiModel->pi;
  ASSERT_EQ(pi.displays.size(), 2u);
  EXPECT_EQ(QRectF(pi.displays[1].x, pi.displays[1].y, pi.displays[1].width, pi.displays[1].height),
            QRectF(1920, 0, 1280, 1024));
  EXPECT_EQ(pi.currentDisplay, 0);
  EXPECT_EQ(pi.platform, "Linux");
  // The remote image replaces the black body once the peer information is there.
  ASSERT_TRUE(waitUntil([&] { return p->imageView() && p->imageView()->isVisible(); }));
  // The peer's permissions and cursor come in events of their own, which may
  // follow the image view.
  auto cachedNow = [&] { return ui::CachedPeerData::fromString(p->property("cachedSessionData").toString().toStdString()); };
  ASSERT_TRUE(waitUntil([&] {
    auto c = cachedNow();
    return c && c->lastCursorId.contains("id") && !p->property("peerInfo").toMap().value("permissions").toMap().isEmpty();
  }));
  // What the window reads of its page.
  const auto info = p->property("peerInfo").toMap();
  EXPECT_EQ(info.value("platform").toString(), "Linux");
  EXPECT_EQ(info.value("permissions").toMap().value("keyboard"), QVariant(true));
  EXPECT_EQ(p->property("display"), QVariant(0));
  EXPECT_FALSE(p->property("viewOnly").toBool());
  EXPECT_EQ(p->property("remoteRect").toRectF(), QRectF(0, 0, 1920, 1080));
  auto cached = cachedNow();
  EXPECT_EQ(cached->peerInfo["platform"], "Linux");
  EXPECT_TRUE(cached->secure);
  EXPECT_EQ(cached->lastCursorId["id"], "1");
  // The session is the page's: registered under the peer, with the window's session id.
  auto ffi = engine(1)->registry().find<ui::FFI>("123");
  EXPECT_EQ(ffi, p->ffi());
  EXPECT_EQ(ffi->sessionId.toString(QUuid::WithoutBraces), p->property("sessionId").toString());
  EXPECT_EQ(core::sessionsOf("123", 0), 1);
  ASSERT_NE(p->ffi(), nullptr);
  EXPECT_EQ(p->ffi()->ffiModel->pi.hostname, "stand-in-peer-123");
  // The tab menu opens now that the peer information is there.
  EXPECT_NE(tabs(1)->buildTabMenu("123", tabs(1), [] {}), nullptr);
  // The core's count of this peer's sessions answers the window's question.
  EXPECT_EQ(engine(1)->platformFFI().ffiBind().peerGetSessionsCount("123", ui::connTypeOrdinal(ui::ConnType::defaultConn)), 1);

  // The page holds the wake lock, and lets it go while its window is minimised.
  ASSERT_TRUE(waitUntil([&] { return host.wakeLock().held(); }));
  engine(1)->window()->showMinimized();
  ASSERT_TRUE(waitUntil([&] { return !host.wakeLock().held(); }));
  engine(1)->window()->showNormal();
  ASSERT_TRUE(waitUntil([&] { return host.wakeLock().held(); }));

  // A second tab: the window's remote count follows; closing a tab closes its session.
  ASSERT_TRUE(run(manager().newRemoteDesktop("456", std::nullopt, "", std::nullopt)));
  ASSERT_TRUE(waitUntil([&] { return tabs(1)->tabCount() == 2; }));
  auto remoteCount = ui::common::RemoteCountState::find(engine(1)->registry());
  EXPECT_EQ(remoteCount->get(), 2);
  tabs(1)->closeTab(0);
  ASSERT_TRUE(waitUntil([&] { return core::sessionsOf("123", 0) == 0; }));
  EXPECT_EQ(remoteCount->get(), 1);
  ASSERT_TRUE(waitUntil([&] { return !engine(1)->registry().isRegistered<ui::FFI>("123"); }));
  EXPECT_FALSE(ui::common::KeyboardEnabledState::tryFind(engine(1)->registry(), "123"));
  EXPECT_TRUE(ui::common::KeyboardEnabledState::tryFind(engine(1)->registry(), "456"));
}

TEST_F(Page, ASecondPageOfAPeerResetsItsStatesAndEitherRemovesThem) {
  startMain();
  auto& e = *engine(0);
  auto* first = new ui::RemotePage(e, {{"id", "123"}}, nullptr);
  ASSERT_TRUE(waitUntil([&] { return first->ffi() && first->ffi()->started(); }));
  auto& r = e.registry();
  ui::common::PrivacyModeState::find(r, "123")->set("privacy_mode_impl_mag");
  ui::common::BlockInputState::find(r, "123")->set(true);
  auto* second = new ui::ViewCameraPage(e, {{"id", "123"}}, nullptr);
  EXPECT_FALSE(ui::common::BlockInputState::find(r, "123")->get());
  EXPECT_EQ(ui::common::PrivacyModeState::find(r, "123")->get(), "privacy_mode_impl_mag");
  ASSERT_TRUE(waitUntil([&] { return second->ffi() && second->ffi()->started(); }));
  EXPECT_EQ(core::journalOf("session_add_sync").back().args["isViewCamera"], true);
  delete first;
  ASSERT_TRUE(waitUntil([&] { return !ui::common::BlockInputState::tryFind(r, "123"); }));
  EXPECT_EQ(r.find<ui::FFI>("123"), second->ffi());  // the newer page's session stays registered
  delete second;
  ASSERT_TRUE(waitUntil([&] { return !r.isRegistered<ui::FFI>("123") && core::sessionCount() == 0; }));
}

TEST_F(Page, TheWakeLockIsHeldWhileAnyWindowHoldsIt) {
  startMain();
  setTabsOption(false);
  // A port-forward window: its page holds no wake lock of its own.
  const int64_t second = host.createWindow(R"({"type":4,"id":"5"})");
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

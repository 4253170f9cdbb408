// The remote-desktop and camera pages on real windows of the stand-in host
// (offscreen platform): their init and dispose order in the stand-in
// core's journal, a tab moved to a new window keeping its session, dispose
// with and without closing the session, the keyboard grab following the
// pointer over the image, the toolbar slot and its enter/leave callback,
// the back guard, window events, and the pointer-lock re-centring debounce
// in virtual time.
#include <algorithm>

#include <QApplication>
#include <QEnterEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>

#include "app_engine.h"
#include "base/native_model.h"
#include "base/window_state.h"
#include "bridge_test_support.h"
#include "common/page_globals.h"
#include "common/session_page_state.h"
#include "common/widgets/chat_page.h"
#include "common/widgets/dialog.h"
#include "common/widgets/dialog_fields.h"
#include "common/widgets/draggable.h"
#include "common/widgets/quality_monitor.h"
#include "common/widgets/remote_block.h"
#include "common/widgets/session_prompts.h"
#include "desktop/pages/remote_image_view.h"
#include "desktop/pages/remote_page.h"
#include "desktop/pages/session_tab_page.h"
#include "desktop/pages/view_camera_page.h"
#include "frames.h"
#include "host.h"
#include "main.h"
#include "models/cursor_model.h"
#include "models/model.h"
#include "option_stores.h"
#include "prompts.h"
#include "sessions.h"
#include "stand_in_core.h"
#include "utils/multi_window_manager.h"

namespace core = stand_in::core;
using bridge_test::waitUntil;

namespace {

// The names of the calls in the journal from `from` on, keeping only `wanted`.
std::vector<std::string> callsOf(size_t from, const std::vector<std::string>& wanted) {
  std::vector<std::string> out;
  const auto all = core::journal();
  for (size_t i = from; i < all.size(); ++i)
    if (std::find(wanted.begin(), wanted.end(), all[i].call) != wanted.end() &&
        (out.empty() || out.back() != all[i].call))
      out.push_back(all[i].call);
  return out;
}
// Is `part` in `all` in this order (other entries between allowed)?
bool inOrder(const std::vector<std::string>& all, const std::vector<std::string>& part) {
  auto it = all.begin();
  for (const auto& p : part) {
    it = std::find(it, all.end(), p);
    if (it == all.end()) return false;
    ++it;
  }
  return true;
}
std::string joined(const std::vector<std::string>& v) {
  std::string s;
  for (const auto& x : v) s += x + " ";
  return s;
}

class RemotePages : public ::testing::Test {
 protected:
  void SetUp() override {
    core::reset();
    core::scriptSync("main_get_displays", core::str(R"([{"x":0,"y":0,"w":1920,"h":1080}])"));
    core::scriptSync("main_get_input_source", core::str("Input source 1"));
  }
  void TearDown() override { core::reset(); }

  void startMain() {
    host.createMain({});
    ASSERT_TRUE(bridge_test::run(host.start(0)));
    core::setStoredOption(core::Store::Local, "enable-open-new-connections-in-tabs", "");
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
  template <class Page = ui::RemotePage>
  Page* page(int64_t window, int index = 0) {
    return tabs(window) ? qobject_cast<Page*>(tabs(window)->pageAt(index)) : nullptr;
  }
  // A remote tab of the peer in window 1, with its session's first answers.
  ui::RemotePage* openRemote(const QString& id, int index) {
    if (!run(manager().newRemoteDesktop(id, std::nullopt, "", std::nullopt))) return nullptr;
    if (!waitUntil([&] { return page(1, index) != nullptr && page(1, index)->peerInfo().isValid(); })) return nullptr;
    return page(1, index);
  }
  // The peer's first frames: "Connecting..." goes, nothing covers the image.
  bool connected(ui::RemotePage* p) {
    core::startPacedPattern({{p->ffi()->sessionId.toString(QUuid::WithoutBraces).toStdString(), 0, 32, 16}}, 100, 3);
    return waitUntil([&] {
      QApplication::processEvents();
      return !p->ffi()->ffiModel->waitForFirstImage.get() && !p->ffi()->dialogManager().anyOpen();
    });
  }
  // A camera tab of peer "55" in window 1, its image shown.
  ui::ViewCameraPage* openCamera() {
    startMain();
    if (!run(manager().newViewCamera("55", std::nullopt, "", std::nullopt))) return nullptr;
    if (!waitUntil([&] {
          return page<ui::ViewCameraPage>(1) && page<ui::ViewCameraPage>(1)->peerInfo().isValid() &&
                 page<ui::ViewCameraPage>(1)->imageView()->isVisible();
        }))
      return nullptr;
    return page<ui::ViewCameraPage>(1);
  }
  void windowEvent(int64_t window, const QString& name) {
    engine(window)->multiWindow().handleIncoming("onEvent", QVariantMap{{"arguments", name}}, {});
  }
  int enterOrLeave(bool enter, size_t from = 0) {
    int n = 0;
    const auto all = core::journal();
    for (size_t i = from; i < all.size(); ++i)
      if (all[i].call == "session_enter_or_leave" && all[i].args["enter"] == enter) ++n;
    return n;
  }

  stand_in::Host host{stand_in::AppLibrary{&qexa_app_create_engine, &qexa_app_destroy_engine}};
};

TEST_F(RemotePages, StartAndDisposeInTheirOrder) {
  startMain();
  const size_t mark = core::journal().size();
  auto* p = openRemote("123", 0);
  ASSERT_NE(p, nullptr);
  const QString sid = p->ffi()->sessionId.toString(QUuid::WithoutBraces);
  // The cursor toggles are read after the first frame, after the session started.
  ASSERT_TRUE(waitUntil([&] { return !core::journalOf("session_get_toggle_option_sync").empty(); }));
  const auto started = callsOf(mark, {"session_add_sync", "session_start", "session_get_toggle_option_sync"});
  EXPECT_TRUE(inOrder(started, {"session_add_sync", "session_start", "session_get_toggle_option_sync"})) << joined(started);
  std::vector<std::string> toggles;
  for (const auto& e : core::journalOf("session_get_toggle_option_sync")) toggles.push_back(e.args["arg"]);
  EXPECT_TRUE(inOrder(toggles, {"show-remote-cursor", "zoom-cursor"})) << joined(toggles);
  // The window is named after the selected peer once the page was painted; it holds the wake lock.
  ASSERT_TRUE(waitUntil([&] { return host.wakeLock().held(); }));
  EXPECT_TRUE(engine(1)->registry().isRegistered<ui::FFI>("123"));

  // Closing the tab: the system keys go back to the system, then the session closes.
  const size_t closing = core::journal().size();
  tabs(1)->closeTab(0);
  ASSERT_TRUE(waitUntil([&] { return core::sessionsOf("123", 0) == 0; }));
  const auto disposed = callsOf(closing, {"host_stop_system_key_propagate", "session_close"});
  EXPECT_TRUE(inOrder(disposed, {"host_stop_system_key_propagate", "session_close"})) << joined(disposed);
  bool stopped = false;
  for (const auto& e : core::journalOf("host_stop_system_key_propagate")) stopped = e.args["stopped"] == true;
  EXPECT_TRUE(stopped);
  ASSERT_TRUE(waitUntil([&] { return !engine(1)->registry().isRegistered<ui::FFI>("123"); }));
  EXPECT_FALSE(ui::common::KeyboardEnabledState::tryFind(engine(1)->registry(), "123"));
  // The window without tabs hides itself.
  ASSERT_TRUE(waitUntil([&] { return !tabs(1)->window()->isVisible(); }));
}

TEST_F(RemotePages, TheFirstImageBindsTheToolbarShortcuts) {
  startMain();
  auto* p = openRemote("123", 0);
  ASSERT_NE(p, nullptr);
  auto& shortcuts = *p->ffi()->shortcutModel;
  EXPECT_FALSE(shortcuts.hasAction("view_mode_original"));
  const std::string sid = p->ffi()->sessionId.toString(QUuid::WithoutBraces).toStdString();
  core::startPacedPattern({{sid, 0, 32, 16}}, 100, 3);
  // The Control menu's actions, then the other menus' groups.
  EXPECT_TRUE(waitUntil([&] { return shortcuts.hasAction("view_mode_original"); }));
  EXPECT_TRUE(shortcuts.hasAction("insert_lock"));
  EXPECT_TRUE(shortcuts.hasAction("toggle_swap_left_right_mouse"));
  // The codec group comes last of those asking the core (its peer offers
  // alternative codecs); nothing is left waiting on the core at the end.
  EXPECT_TRUE(waitUntil([&] { return shortcuts.hasAction("codec_auto"); }));
  core::stopPacedPattern();
}

TEST_F(RemotePages, ATabMovedToANewWindowKeepsItsSession) {
  startMain();
  auto* first = openRemote("123", 0);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(openRemote("456", 1), nullptr);
  const QString sid = first->ffi()->sessionId.toString(QUuid::WithoutBraces);
  // The pointer is in the view and the window focused: the page holds the keyboard.
  windowEvent(1, "focus");
  first->grab()._cursorOverImage.set(true);
  const size_t mark = core::journal().size();
  tabs(1)->moveTabToNewWindow("123");
  ASSERT_TRUE(waitUntil([&] { return tabs(2) != nullptr && page(2) != nullptr && page(2)->peerInfo().isValid(); }));
  ASSERT_TRUE(waitUntil([&] { return tabs(1)->tabCount() == 1; }));
  // The new window takes the session over: nothing added, the same session started, the data asked with "close".
  EXPECT_TRUE(callsOf(mark, {"session_add_sync"}).empty());
  const auto starts = core::journalOf("session_start");
  ASSERT_FALSE(starts.empty());
  EXPECT_EQ(QString::fromStdString(starts.back().args["sessionId"].get<std::string>()), sid);
  EXPECT_EQ(page(2)->ffi()->sessionId.toString(QUuid::WithoutBraces), sid);
  EXPECT_TRUE(callsOf(mark, {"session_close"}).empty()) << "the moved session is not closed";
  EXPECT_EQ(core::sessionsOf("123", 0), 1);
  EXPECT_EQ(tabs(1)->peerIds(), QStringList{"456"});
}

TEST_F(RemotePages, DisposeClosesTheSessionUnlessItMovedAway) {
  startMain();
  auto& e = *engine(0);
  auto* kept = new ui::RemotePage(e, {{"id", "123"}}, nullptr);
  ASSERT_TRUE(waitUntil([&] { return kept->ffi() && kept->ffi()->started(); }));
  const QUuid sid = kept->ffi()->sessionId;
  kept->setProperty("closeSessionOnDispose", false);
  delete kept;
  ASSERT_TRUE(waitUntil([&] { return !e.registry().isRegistered<ui::FFI>("123"); }));
  EXPECT_TRUE(core::journalOf("session_close").empty());
  EXPECT_EQ(core::sessionsOf("123", 0), 1) << "the session waits for the window that took it over";

  auto* closed = new ui::ViewCameraPage(e, {{"id", "789"}}, nullptr);
  ASSERT_TRUE(waitUntil([&] { return closed->ffi() && closed->ffi()->started(); }));
  EXPECT_EQ(core::journalOf("session_add_sync").back().args["isViewCamera"], true);
  delete closed;
  ASSERT_TRUE(waitUntil([&] { return core::journalOf("session_close").size() == 1; }));
  EXPECT_NE(core::journalOf("session_close").front().args["sessionId"], sid.toString(QUuid::WithoutBraces).toStdString());
  ASSERT_TRUE(waitUntil([&] { return core::sessionsOf("789", 5) == 0; }));
}

TEST_F(RemotePages, TheGrabFollowsThePointerOverTheImage) {
  core::setStoredOption(core::Store::UserDefault, "show-quality-monitor", "Y");  // pressed below
  startMain();
  auto* p = openRemote("123", 0);
  ASSERT_NE(p, nullptr);
  ASSERT_TRUE(waitUntil([&] { return p->imageView()->isVisible(); }));
  ASSERT_TRUE(connected(p));
  QWidget* window = p->window();
  window->activateWindow();
  QApplication::setActiveWindow(window);
  ASSERT_TRUE(QTest::qWaitForWindowActive(window));
  windowEvent(1, "focus");
  ASSERT_TRUE(engine(1)->ui().state().isFocused.get());
  const size_t mark = core::journal().size();
  // Entering the image: the view takes the key focus and the input model enters.
  QEnterEvent enter(QPointF(50, 50), QPointF(50, 50), p->imageView()->mapToGlobal(QPointF(50, 50)));
  QApplication::sendEvent(p->imageView(), &enter);
  ASSERT_TRUE(waitUntil([&] { return p->grab()._macOSGrabActive; }));
  EXPECT_TRUE(p->imageView()->hasFocus());
  EXPECT_EQ(enterOrLeave(true, mark), 1);
  // Leaving it: the grab goes and the focus with it.
  QEvent leave(QEvent::Leave);
  QApplication::sendEvent(p->imageView(), &leave);
  EXPECT_FALSE(p->grab()._macOSGrabActive);
  EXPECT_FALSE(p->imageView()->hasFocus());
  EXPECT_EQ(enterOrLeave(false, mark), 1);

  // A press in the quality monitor, as it shows, only clears a stale blurred flag.
  ASSERT_TRUE(waitUntil([&] { return p->qualityMonitor()->isVisible() && p->qualityMonitor()->width() > 0; }));
  p->grab()._isWindowInactive = true;
  QTest::mousePress(p->qualityMonitor(), Qt::LeftButton);
  EXPECT_FALSE(p->grab()._isWindowInactive);
  EXPECT_FALSE(p->grab()._macOSGrabActive);
  EXPECT_EQ(enterOrLeave(true, mark), 1);

  // A blur suspends the grab; minimising lets the display sleep and takes the pointer out.
  QApplication::sendEvent(p->imageView(), &enter);
  ASSERT_TRUE(waitUntil([&] { return p->grab()._macOSGrabActive; }));
  windowEvent(1, "blur");
  EXPECT_FALSE(p->grab()._macOSGrabActive);
  EXPECT_TRUE(p->grab()._macOSGrabSuspended);
  EXPECT_FALSE(engine(1)->ui().state().isFocused.get());
  windowEvent(1, "minimize");
  EXPECT_FALSE(p->grab()._cursorOverImage.get());
  ASSERT_TRUE(waitUntil([&] { return !host.wakeLock().held(); }));
  windowEvent(1, "restore");
  ASSERT_TRUE(waitUntil([&] { return host.wakeLock().held(); }));
  // The tab transfer gives the keyboard back for good.
  windowEvent(1, "focus");
  QApplication::sendEvent(p->imageView(), &enter);
  ASSERT_TRUE(waitUntil([&] { return p->grab()._macOSGrabActive; }));
  p->releaseMacOSInputForTabTransfer();
  EXPECT_FALSE(p->grab()._macOSGrabActive);
  QApplication::sendEvent(p->imageView(), &enter);
  QTest::qWait(20);
  EXPECT_FALSE(p->grab()._macOSGrabActive);
}

// A dialog over the image keeps the keys: the pointer entering the image
// neither takes the focus from the dialog's field nor grabs the keyboard
// for the peer; once the dialog is gone it does.
TEST_F(RemotePages, ADialogOverTheImageKeepsTheKeysFromTheGrab) {
  startMain();
  auto* p = openRemote("123", 0);
  ASSERT_NE(p, nullptr);
  ASSERT_TRUE(connected(p));
  QWidget* window = p->window();
  window->activateWindow();
  QApplication::setActiveWindow(window);
  ASSERT_TRUE(QTest::qWaitForWindowActive(window));
  windowEvent(1, "focus");
  auto& dm = p->ffi()->dialogManager();
  QPointer<QLineEdit> field;
  dm.show([&](ui::common::DialogClose) -> QWidget* {
    field = new QLineEdit;
    return new ui::common::CustomAlertDialog(nullptr, field, {});
  });
  ASSERT_TRUE(waitUntil([&] { return field && field->hasFocus(); }));
  const size_t mark = core::journal().size();
  QEnterEvent enter(QPointF(50, 50), QPointF(50, 50), p->imageView()->mapToGlobal(QPointF(50, 50)));
  QApplication::sendEvent(p->imageView(), &enter);
  QTest::qWait(50);
  ASSERT_TRUE(field);
  EXPECT_TRUE(field->hasFocus());
  EXPECT_FALSE(p->imageView()->hasFocus());
  EXPECT_FALSE(p->grab()._macOSGrabActive);
  EXPECT_EQ(enterOrLeave(true, mark), 0);
  dm.dismissAll();
  QApplication::sendEvent(p->imageView(), &enter);
  ASSERT_TRUE(waitUntil([&] { return p->grab()._macOSGrabActive; }));
  EXPECT_TRUE(p->imageView()->hasFocus());
  EXPECT_EQ(enterOrLeave(true, mark), 1);
}

TEST_F(RemotePages, OnlyTheSelectedTabGrabs) {
  startMain();
  auto* first = openRemote("123", 0);
  ASSERT_NE(first, nullptr);
  auto* second = openRemote("456", 1);
  ASSERT_NE(second, nullptr);
  ASSERT_TRUE(connected(first));
  QWidget* window = first->window();
  window->activateWindow();
  QApplication::setActiveWindow(window);
  ASSERT_TRUE(QTest::qWaitForWindowActive(window));
  windowEvent(1, "focus");
  tabs(1)->controller().jumpTo(1);
  // The pointer over the first page's image while the second tab is shown: no grab.
  QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), first->imageView()->mapToGlobal(QPointF(5, 5)));
  QApplication::sendEvent(first->imageView(), &enter);
  QTest::qWait(20);
  EXPECT_FALSE(first->grab()._macOSGrabActive);
  // Its tab selected: the grab follows on the next turn.
  tabs(1)->controller().jumpTo(0);
  ASSERT_TRUE(waitUntil([&] { return first->grab()._macOSGrabActive; }));
  // Selecting the other tab again drops it at once.
  tabs(1)->controller().jumpTo(1);
  EXPECT_FALSE(first->grab()._macOSGrabActive);
}

TEST_F(RemotePages, TheToolbarSlotAndItsEnterLeaveCallback) {
  startMain();
  auto* p = openRemote("123", 0);
  ASSERT_NE(p, nullptr);
  auto* toolbar = new QWidget;
  toolbar->setObjectName("test-toolbar");
  p->setToolbar(toolbar);
  EXPECT_EQ(toolbar->parentWidget(), p->toolbarSlot());
  EXPECT_EQ(p->toolbarSlot()->size(), p->size());
  EXPECT_TRUE(toolbar->isVisibleTo(p));
  // Relative mouse mode hides it.
  p->ffi()->inputModel->relativeMouseMode.set(true);
  EXPECT_FALSE(toolbar->isVisibleTo(p));
  p->ffi()->inputModel->relativeMouseMode.set(false);
  EXPECT_TRUE(toolbar->isVisibleTo(p));
  // The tab menu's switch hides it too.
  p->setProperty("toolbarHidden", true);
  EXPECT_FALSE(toolbar->isVisibleTo(p));
  p->setProperty("toolbarHidden", false);
  EXPECT_TRUE(toolbar->isVisibleTo(p));
  // One callback, replaced by key; a throwing one does not stop the entry.
  std::vector<bool> seen;
  p->setOnEnterOrLeaveImage(7, [&](bool in) {
    seen.push_back(in);
    throw std::runtime_error("toolbar failed");
  });
  QEnterEvent enter(QPointF(50, 50), QPointF(50, 50), p->imageView()->mapToGlobal(QPointF(50, 50)));
  QApplication::sendEvent(p->imageView(), &enter);
  EXPECT_TRUE(p->grab()._cursorOverImage.get());
  QEvent leave(QEvent::Leave);
  QApplication::sendEvent(p->imageView(), &leave);
  EXPECT_EQ(seen, (std::vector<bool>{true, false}));
  p->clearOnEnterOrLeaveImage(8);  // another key: kept
  QApplication::sendEvent(p->imageView(), &enter);
  p->clearOnEnterOrLeaveImage(7);
  QApplication::sendEvent(p->imageView(), &leave);
  EXPECT_EQ(seen, (std::vector<bool>{true, false, true}));
}

TEST_F(RemotePages, BackAsksTheCloseQuestionAndStays) {
  startMain();
  auto* p = openRemote("123", 0);
  ASSERT_NE(p, nullptr);
  EXPECT_FALSE(p->maybePop());
  auto asked = [&] {
    for (auto* label : p->findChildren<QLabel*>())
      if (label->isVisible() && label->text().contains("Are you sure to close the connection?")) return true;
    return false;
  };
  ASSERT_TRUE(waitUntil(asked));
  EXPECT_EQ(tabs(1)->tabCount(), 1);
  EXPECT_EQ(core::sessionsOf("123", 0), 1);
}

TEST_F(RemotePages, TheCameraPageEntersOnEveryEntryAndFollowsFewerWindowEvents) {
  core::setStoredOption(core::Store::UserDefault, "show-quality-monitor", "Y");  // pressed below
  auto* p = openCamera();
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(core::journalOf("session_add_sync").back().args["isViewCamera"], true);
  // Not focused, and still the entry enters the input model.
  windowEvent(1, "blur");
  EXPECT_FALSE(engine(1)->ui().state().isFocused.get());
  const size_t mark = core::journal().size();
  QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), p->imageView()->mapToGlobal(QPointF(5, 5)));
  QApplication::sendEvent(p->imageView(), &enter);
  EXPECT_TRUE(p->cursorOverImage());
  QEvent leave(QEvent::Leave);
  QApplication::sendEvent(p->imageView(), &leave);
  EXPECT_EQ(enterOrLeave(true, mark), 1);
  EXPECT_EQ(enterOrLeave(false, mark), 1);
  // A press in the quality monitor, as it shows, only focuses the view.
  ASSERT_TRUE(waitUntil([&] { return p->qualityMonitor()->isVisible() && p->qualityMonitor()->width() > 0; }));
  QTest::mousePress(p->qualityMonitor(), Qt::LeftButton);
  EXPECT_EQ(enterOrLeave(true, mark), 1);
  // The toolbar stays whatever the input modes are.
  auto* toolbar = new QWidget;
  p->setToolbar(toolbar);
  p->ffi()->inputModel->relativeMouseMode.set(true);
  EXPECT_TRUE(toolbar->isVisibleTo(p));
  // Focus and blur only set the window's flag; minimise only lets the display sleep.
  windowEvent(1, "focus");
  EXPECT_TRUE(engine(1)->ui().state().isFocused.get());
  windowEvent(1, "blur");
  EXPECT_FALSE(engine(1)->ui().state().isFocused.get());
  ASSERT_TRUE(waitUntil([&] { return host.wakeLock().held(); }));
  windowEvent(1, "minimize");
  ASSERT_TRUE(waitUntil([&] { return !host.wakeLock().held(); }));
  windowEvent(1, "maximize");
  ASSERT_TRUE(waitUntil([&] { return host.wakeLock().held(); }));
}

// Over the camera image the pointer keeps the cursor of the view below: no
// ring, no cursor image of the view's own.
TEST_F(RemotePages, TheCameraImageKeepsThePointersCursor) {
  auto* p = openCamera();
  ASSERT_NE(p, nullptr);
  QWidget* surface = p->imageView()->surface();
  QTest::mouseMove(surface, surface->rect().center());
  QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), surface->mapToGlobal(QPointF(5, 5)));
  QApplication::sendEvent(p->imageView(), &enter);
  ASSERT_TRUE(p->cursorOverImage());
  emit p->ffi()->cursorModel->changed();
  core::flush();
  QApplication::processEvents();
  EXPECT_FALSE(surface->testAttribute(Qt::WA_SetCursor)) << "shape " << surface->cursor().shape();
  EXPECT_TRUE(surface->property("qexaCustomCursorKey").toString().isEmpty());
}

TEST_F(RemotePages, AWaylandPeerGoesToTheMapKeyboardModeOnce) {
  core::scriptSync("session_is_keyboard_mode_supported", core::boolean(true));
  core::scriptAsync("session_get_keyboard_mode", {core::replyOk(core::str("legacy"))});
  core::scriptPeer([](const std::string& peer, const std::vector<int32_t>& displays) {
    auto items = core::defaultPeerItems(peer, displays);
    const nlohmann::ordered_json info{{"name", "peer_info"},       {"version", "1.4.0"},
                                      {"username", "u"},           {"hostname", "wayland-peer"},
                                      {"platform", "Linux"},       {"sas_enabled", "false"},
                                      {"current_display", "0"},
                                      {"displays", R"([{"x":0,"y":0,"width":1280,"height":720}])"},
                                      {"features", "{}"},          {"platform_additions", R"({"is_wayland":true})"}};
    items[1] = core::eventItem(info.dump());
    return items;
  });
  startMain();
  auto* p = openRemote("123", 0);
  ASSERT_NE(p, nullptr);
  ASSERT_TRUE(waitUntil([&] { return p->waylandKeyboardModeNormalized(); }));
  auto sets = core::journalOf("session_set_keyboard_mode");
  ASSERT_EQ(sets.size(), 1u);
  EXPECT_EQ(sets[0].args["value"], "map");
  // Peer information again: the rule ran already.
  auto& loaded = p->ffi()->ffiModel->pi.isSet;
  loaded.set(false);
  loaded.set(true);
  QTest::qWait(50);
  EXPECT_EQ(core::journalOf("session_set_keyboard_mode").size(), 1u);

  // A peer without Wayland keeps its mode.
  core::scriptPeer({});
  ASSERT_NE(openRemote("456", 1), nullptr);
  QTest::qWait(50);
  EXPECT_FALSE(page(1, 1)->waylandKeyboardModeNormalized());
  EXPECT_EQ(core::journalOf("session_set_keyboard_mode").size(), 1u);
}

TEST_F(RemotePages, SavedPanelPositionsAreLoadedAndStoredOnce) {
  // The positions a remote window loads at its start; "nan" is no number.
  core::setStoredOption(core::Store::LocalUi, "draggablePositionChat", "nan,40");
  core::setStoredOption(core::Store::LocalUi, "draggablePositionMobile", "12.5,300");
  core::setStoredOption(core::Store::LocalUi, "draggablePositionIOS", "1e3,inf");
  startMain();
  auto* p = openRemote("123", 0);
  ASSERT_NE(p, nullptr);
  auto& positions = ui::common::draggablePositions(*engine(1));
  EXPECT_TRUE(positions.chat.isInvalid());
  EXPECT_EQ(positions.mobileActions.position(), QPointF(12.5, 300));
  EXPECT_TRUE(positions.iosKeyboard.isInvalid());
  // The session's chat opens over the page; an unset place is its default one.
  ASSERT_TRUE(p->ffi()->chatModel->openChatWindow);
  // (The chat window is no QObject class of its own: it is found by its C++ type.)
  auto chats = [&] {
    std::vector<ui::DraggableChatWindow*> out;
    for (auto* w : p->findChildren<QWidget*>())
      if (auto* c = dynamic_cast<ui::DraggableChatWindow*>(w)) out.push_back(c);
    return out;
  };
  p->ffi()->chatModel->openChatWindow(p->ffi()->chatModel->chatWindowPosition);
  ASSERT_EQ(chats().size(), 1u);
  auto* chat = chats().front();
  EXPECT_EQ(chat->parentWidget(), p->overlay());
  EXPECT_EQ(chat->pos(), QPoint(20, 80));
  // A place remembered in the window's positions is where it opens the next time.
  p->ffi()->chatModel->closeChatWindow();
  positions.chat.update(QPointF(300, 120));
  p->ffi()->chatModel->openChatWindow(p->ffi()->chatModel->chatWindowPosition);
  ASSERT_TRUE(waitUntil([&] {
    const auto open = chats();
    return open.size() == 1 && open.front()->pos() == QPoint(300, 120);
  }));
}

// Virtual time on an engine of its own: the peer asks for an OS login
// before the page's first frame (under load the prompt can come first).
// The "Connecting..." box the first frame would show does not cover it: a
// name typed next lands in the form's field.
TEST(RemotePageClock, APromptBeforeTheFirstFrameKeepsTheKeys) {
  core::reset();
  bridge_test::FakeHost fake;
  ui::AppEngine engine(fake, QStringList{}, ui::bridge::processSymbolLookup(), [](const std::string&) {});
  auto clock = std::make_unique<ui::VirtualScheduler>();
  auto* t = clock.get();
  engine.setScheduler(std::move(clock));
  auto started = engine.start();
  for (int i = 0; i < 100 && !started.isReady(); ++i) {
    t->advance(10);
    QTest::qWait(5);
  }
  ASSERT_TRUE(started.isReady());
  core::askForOsLogin(true);
  {
    QWidget window;
    window.resize(1000, 700);
    auto* p = new ui::RemotePage(engine, {{"id", "123"}}, &window);
    p->resize(window.size());
    t->advance(0);  // the session starts; the page is not shown yet, so no frame
    ASSERT_TRUE(p->ffi());
    // The peer's request for an OS login arrives while the page is not shown yet.
    auto formShows = [&] {
      for (auto* w : QApplication::allWidgets())
        if (w->objectName() == "osUsername" && w->window() == &window) return true;
      return false;
    };
    for (int i = 0; i < 400 && !formShows(); ++i) {
      t->advance(0);
      QTest::qWait(5);
    }
    ASSERT_TRUE(formShows());
    window.show();
    QApplication::setActiveWindow(&window);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    t->advance(0);  // the page's first frame, and what runs after it
    QApplication::processEvents();
    QWidget* user = nullptr;
    for (auto* w : window.findChildren<ui::common::DialogTextField*>("osUsername"))
      if (w->isVisible()) user = w;
    ASSERT_NE(user, nullptr);
    bool connecting = false;
    for (auto* l : window.findChildren<QLabel*>())
      connecting |= l->isVisible() && l->text().contains("Connecting...");
    EXPECT_FALSE(connecting) << "the Connecting box covers the login form";
    QWidget* focus = QApplication::focusWidget();
    ASSERT_NE(focus, nullptr);
    QTest::keyClicks(focus, "admin");
    EXPECT_EQ(static_cast<ui::common::DialogTextField*>(user)->edit()->text(), "admin")
        << "the keys went to " << focus->metaObject()->className() << " " << focus->objectName().toStdString();
    p->ffi()->dialogManager().dismissAll();
    delete p;
    t->advance(0);
  }
  for (int i = 0; i < 20; ++i) {
    t->advance(100);
    QTest::qWait(5);
  }
  core::reset();
}

// Virtual time on an engine of its own: the pointer-lock centre follows a
// burst of resizes once, 100 ms after the last.
TEST(RemotePageClock, ThePointerLockCentreIsDebouncedBy100ms) {
  core::reset();
  bridge_test::FakeHost fake;
  std::vector<std::string> lines;
  ui::AppEngine engine(fake, QStringList{}, ui::bridge::processSymbolLookup(),
                    [&lines](const std::string& line) { lines.push_back(line); });
  auto clock = std::make_unique<ui::VirtualScheduler>();
  auto* t = clock.get();
  engine.setScheduler(std::move(clock));
  auto started = engine.start();
  for (int i = 0; i < 100 && !started.isReady(); ++i) {
    t->advance(10);
    QTest::qWait(5);
  }
  ASSERT_TRUE(started.isReady());
  auto* p = new ui::RemotePage(engine, {{"id", "123"}}, nullptr);
  t->advance(0);
  ASSERT_TRUE(p->ffi());
  auto& mode = p->ffi()->inputModel->relativeMouseMode;
  p->onWindowResize();
  EXPECT_FALSE(p->pointerLockCenterPending()) << "nothing to centre without relative mouse mode";
  mode.set(true);
  for (int i = 0; i < 3; ++i) {
    p->onWindowResize();
    t->advance(40);
  }
  p->onWindowMove();
  t->advance(99);
  EXPECT_TRUE(p->pointerLockCenterPending());
  // The main window has no window id to centre on, so the mode ends when the timer fires.
  EXPECT_TRUE(mode.get());
  t->advance(1);
  EXPECT_FALSE(p->pointerLockCenterPending());
  EXPECT_FALSE(mode.get());
  const std::string sid = p->ffi()->sessionId.toString(QUuid::WithoutBraces).toStdString();
  delete p;
  EXPECT_NE(std::find(lines.begin(), lines.end(), "REMOTE PAGE dispose session " + sid + " 123"), lines.end());
  t->advance(0);
  for (int i = 0; i < 20; ++i) {
    t->advance(100);
    QTest::qWait(5);
  }
  core::reset();
}

}  // namespace

namespace {

// The panels that float over a session view and the remote block, on
// widgets of the offscreen platform with a virtual clock.
class FloatingPanels : public ::testing::Test {
 protected:
  void SetUp() override {
    core::reset();
    engine = std::make_unique<ui::AppEngine>(fake, QStringList{}, ui::bridge::processSymbolLookup(),
                                          [](const std::string&) {});
    ASSERT_TRUE(bridge_test::run(engine->start()));
    ffi = ui::FFI::create(*engine);
  }
  void TearDown() override {
    ffi.reset();
    QTest::qWait(20);
    engine.reset();
    core::reset();
  }
  bridge_test::FakeHost fake;
  std::unique_ptr<ui::AppEngine> engine;
  std::shared_ptr<ui::FFI> ffi;
};

TEST_F(FloatingPanels, MobileActionsFollowTheCanvasScaleAndStartCentredNearTheBottom) {
  EXPECT_EQ(ui::common::mobileActionsScale(0.3), 0.85);
  EXPECT_EQ(ui::common::mobileActionsScale(0.4), 0.85);
  EXPECT_EQ(ui::common::mobileActionsScale(0.5), 1.0);
  ui::VirtualScheduler clock;
  std::vector<std::pair<QString, QString>> stored;
  ui::common::DraggableKeyPosition position("draggablePositionMobile", clock);
  position.load({[](const QString&) { return QString(); },
                 [&](const QString& k, const QString& v) { stored.emplace_back(k, v); }});
  QWidget overlay;
  overlay.resize(1000, 800);
  ffi->canvasModel->scale = 0.3;
  int hidden = 0;
  auto* entry = ui::common::makeMobileActionsOverlayEntry([&] { ++hidden; }, ffi, position, &overlay);
  ASSERT_NE(entry->bar(), nullptr);
  EXPECT_EQ(entry->bar()->scale(), 0.85) << "twice 0.3 is below the smallest scale";
  EXPECT_EQ(position.position(), QPointF((1000 - 200 * 0.85) / 2, 800 - 125 * 0.85));
  EXPECT_EQ(entry->bar()->geometry(), QRect(415, 694, 170, 38));
  // A larger canvas: the panel grows and is pulled inside the window, above the tab bar's reserve.
  ffi->canvasModel->scale = 1;
  ffi->canvasModel->notifyListeners();
  EXPECT_EQ(entry->bar()->scale(), 2.0);
  EXPECT_EQ(position.position(), QPointF(415, 800 - 28 - 90));
  entry->bar()->button("hide")->click();
  EXPECT_EQ(hidden, 1);
  // The moves above are stored once, 500 ms after the last.
  clock.advance(499);
  EXPECT_TRUE(stored.empty());
  clock.advance(1);
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0], (std::pair<QString, QString>{"draggablePositionMobile", "415.0,682.0"}));
  delete entry;
}

TEST_F(FloatingPanels, APlatformMethodCompletesWithFalseOnThisHost) {
  const size_t before = fake.calls.size();
  EXPECT_FALSE(QCoro::waitFor(ffi->invokeMethod("enable_soft_keyboard", true)));
  EXPECT_EQ(fake.calls.size(), before) << "nothing reaches the host";
}

TEST_F(FloatingPanels, TheRemoteBlockTakesMouseAndKeysWhileTheCoreSaysSo) {
  ui::VirtualScheduler clock;
  double lastRemoteMouse = -1000;
  ui::common::BlockCalls calls;
  calls.mainCheckMouseTime = []() -> QCoro::Task<> { co_return; };
  calls.mainGetMouseTime = [&]() -> QCoro::Task<double> { co_return lastRemoteMouse; };
  auto block = std::make_shared<ui::Observable<bool>>(false);
  auto* content = new QWidget;
  auto* button = new QPushButton("Apply", content);
  button->setFocusPolicy(Qt::StrongFocus);
  button->setGeometry(10, 10, 80, 30);
  int clicks = 0;
  QObject::connect(button, &QPushButton::clicked, [&] { ++clicks; });
  std::unique_ptr<ui::common::RemoteBlock> view(ui::common::buildRemoteBlock(clock, calls, block, content, true));
  view->resize(200, 100);
  view->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
  // A remote controller moved the mouse 50 ms before the pointer came in: blocked after 120 ms.
  lastRemoteMouse = clock.nowMs() - 50;
  QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), view->mapToGlobal(QPointF(5, 5)));
  QApplication::sendEvent(view.get(), &enter);
  EXPECT_FALSE(block->get());
  clock.advance(120);
  ASSERT_TRUE(block->get());
  EXPECT_TRUE(view->maskLayer()->isVisible());
  EXPECT_EQ(button->focusPolicy(), Qt::NoFocus);
  auto clickAt = [&](QPoint at) {
    QWidget* target = view->childAt(at);
    ASSERT_NE(target, nullptr);
    QTest::mouseClick(target, Qt::LeftButton, Qt::NoModifier, target->mapFrom(view.get(), at));
  };
  clickAt(QPoint(30, 20));
  EXPECT_EQ(clicks, 0) << "the press is absorbed";
  // Leaving unblocks: the button takes clicks and the focus again.
  QEvent leave(QEvent::Leave);
  QApplication::sendEvent(view.get(), &leave);
  EXPECT_FALSE(block->get());
  EXPECT_FALSE(view->maskLayer()->isVisible());
  EXPECT_EQ(button->focusPolicy(), Qt::StrongFocus);
  clickAt(QPoint(30, 20));
  EXPECT_EQ(clicks, 1);
  // Remote mouse long ago: entering leaves it unblocked.
  lastRemoteMouse = clock.nowMs() - 5000;
  QApplication::sendEvent(view.get(), &enter);
  clock.advance(120);
  EXPECT_FALSE(block->get());
}

}  // namespace

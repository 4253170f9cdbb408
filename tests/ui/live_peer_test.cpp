// The working core's peer met in a real remote-desktop tab of the stand-in
// host: the display the session asks for shows, each with its own pattern
// (and all of them at once), the peer's version admits relative mouse mode
// whose buttons reach the core, the peer's cursor leaves the local pointer
// alone, a peer that asks for a login sends nothing of its screen before,
// and the Control menu offers a screenshot.
#include <atomic>

#include <QAbstractButton>
#include <QApplication>
#include <QCursor>
#include <QLabel>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/native_model.h"
#include "desktop/pages/remote_image_view.h"
#include "desktop/widgets/remote_toolbar.h"
#include "desktop/widgets/toolbar_monitor_menu.h"
#include "frames.h"
#include "generated_bridge/kelvoran_impl.h"
#include "live.h"
#include "models/canvas_model.h"
#include "models/cursor_model.h"
#include "models/image_model.h"
#include "models/input_model.h"
#include "models/texture_model.h"
#include "session_window_fixture.h"
#include "sessions.h"

namespace core = stand_in::core;
using bridge_test::waitUntil;
using Json = nlohmann::ordered_json;

namespace {

// The default peer's two displays, side by side.
constexpr int kW0 = 1920, kH0 = 1080, kW1 = 1280, kH1 = 1024;

class LivePeer : public session_fixture::HostedSessionView {
 protected:
  void scriptCore() override {
    core::setLiveSettings({.on = true});
    core::useSessionDefaults();  // the adaptive view: every display in view whole
    core::setAutoPattern(30);
    peerSetUp();
  }
  // What the peer is like besides (before the tab opens).
  virtual void peerSetUp() {}
  bool imageShown() {
    return page()->peerInfo().isValid() && page()->imageView()->isVisible() && ffi()->imageModel->hasImage();
  }
  // Whether the painted pixels a few rows into display d's place (where
  // the canvas puts the displays in view) have display d's red: the row's
  // number, shifted by 64 per display.
  bool showsRedOf(int display) { return redNearTopOf(display) == display; }
  // The display whose red the painted pixel near the top of display d's
  // place has (-1: none).
  int redNearTopOf(int display) {
    const auto& c = *ffi()->canvasModel;
    const auto& pi = ffi()->ffiModel->pi;
    double left = 0;
    if (pi.currentDisplay == -1)
      for (int i = 0; i < display && i < static_cast<int>(pi.displays.size()); ++i)
        left += pi.displays[static_cast<size_t>(i)].width;
    const QImage image = painted();
    const double row = 6;
    const int x = static_cast<int>(c.x + (left + 40) * c.scale), y = static_cast<int>(c.y + row * c.scale);
    if (x < 0 || y < 0 || x >= image.width() || y >= image.height()) return -1;
    const int red = qRed(image.pixel(x, y));
    for (int d = 0; d < 4; ++d)
      if (std::abs(red - (static_cast<int>(row) + 64 * d)) <= 3) return d;
    return -1;
  }
  // The mouse messages the core received for this session, decoded.
  std::vector<Json> mouseMessages() {
    core::flush();
    std::vector<Json> out;
    for (const auto& e : core::journalOf("session_send_mouse"))
      if (e.args["sessionId"] == sid()) out.push_back(Json::parse(e.args["msg"].get<std::string>()));
    return out;
  }
};

// ---- displays ----

class LivePeerDisplays : public LivePeer, public testing::WithParamInterface<bool> {
 protected:
  void peerSetUp() override {
    if (GetParam()) core::setStoredOption(core::Store::Local, "use-texture-render", "Y");
  }
};

// The tab shows display 1's pattern once the user picks it, then display 2's,
// from the frames or from the textures.
TEST_P(LivePeerDisplays, TheViewShowsEachDisplayTheUserPicks) {
  ASSERT_TRUE(waitUntil([&] { return imageShown(); }));
  ASSERT_EQ(ffi()->imageModel->useTextureRender(), GetParam());
  ASSERT_TRUE(waitUntil([&] { return showsRedOf(0); })) << redNearTopOf(0);
  session_fixture::saveScreenshot(tabs()->window(), GetParam() ? "live-texture-display-1" : "live-display-1");
  ASSERT_TRUE(pickDisplay(1));
  ASSERT_TRUE(waitUntil([&] { return ffi()->ffiModel->pi.currentDisplay == 1; }));
  ASSERT_TRUE(waitUntil([&] { return redNearTopOf(0) == 1; }))
      << "display 2 shows the red of display " << redNearTopOf(0);
  session_fixture::saveScreenshot(tabs()->window(), GetParam() ? "live-texture-display-2" : "live-display-2");
  ASSERT_TRUE(pickDisplay(0));
  ASSERT_TRUE(waitUntil([&] { return showsRedOf(0); })) << redNearTopOf(0);
}

INSTANTIATE_TEST_SUITE_P(Render, LivePeerDisplays, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "Textures" : "Frames");
                         });

class LivePeerTextures : public LivePeer {
 protected:
  void peerSetUp() override { core::setStoredOption(core::Store::Local, "use-texture-render", "Y"); }
};

// The two-display peer offers "All monitors", and every display shows in it
// with its own pattern, where the displays lie side by side.
TEST_F(LivePeerTextures, AllMonitorsShowsEveryDisplay) {
  ASSERT_TRUE(waitUntil([&] { return imageShown(); }));
  ASSERT_TRUE(waitUntil([&] {
    const auto indexes = ui::monitorButtonIndexes(*ffi());
    return std::find(indexes.begin(), indexes.end(), -1) != indexes.end();
  })) << "no \"All monitors\" button";
  ASSERT_TRUE(pickDisplay(-1));
  ASSERT_TRUE(waitUntil([&] { return ffi()->ffiModel->pi.currentDisplay == -1; }));
  ASSERT_TRUE(waitUntil([&] { return showsRedOf(0) && showsRedOf(1); }))
      << "the red of display " << redNearTopOf(0) << " and " << redNearTopOf(1);
  session_fixture::saveScreenshot(tabs()->window(), "live-all-monitors");
  // Both displays' pixel buffers were written by the peer.
  for (int d : {0, 1}) EXPECT_NE(ffi()->textureModel->ensureControl(d).textureId.get(), -1) << d;
}

// "All monitors" picked after another display was shown: the pixel buffer
// of the display that was left is made again, and the peer writes it too.
TEST_F(LivePeerTextures, AllMonitorsAfterTheSecondDisplayShowsEveryDisplay) {
  ASSERT_TRUE(waitUntil([&] { return imageShown(); }));
  ASSERT_TRUE(pickDisplay(1));
  ASSERT_TRUE(waitUntil([&] { return redNearTopOf(0) == 1; })) << redNearTopOf(0);
  ASSERT_TRUE(pickDisplay(-1));
  ASSERT_TRUE(waitUntil([&] { return ffi()->ffiModel->pi.currentDisplay == -1; }));
  ASSERT_TRUE(waitUntil([&] { return showsRedOf(0) && showsRedOf(1); }))
      << "the red of display " << redNearTopOf(0) << " and " << redNearTopOf(1);
}

// ---- the pointer ----

class LivePeerWindows : public LivePeer {
 protected:
  void peerSetUp() override {
    core::setPeerPlatform("Windows");
    // As the host program does: the core moves the pointer with Qt's.
    core::setCursorMover([](int32_t x, int32_t y) {
      QCursor::setPos(x, y);
      return true;
    });
  }
};

// In relative mouse mode (the peer's version admits it), left and right
// presses over the image reach the core as its moves do.
TEST_F(LivePeerWindows, RelativeMouseModesPressesReachTheCore) {
  ASSERT_TRUE(waitUntil([&] { return imageShown(); }));
  auto& input = *ffi()->inputModel;
  ASSERT_TRUE(waitUntil([&] { return ffi()->ffiModel->keyboard(); }));
  ASSERT_TRUE(input.isRelativeMouseModeSupported()) << ffi()->ffiModel->pi.version.toStdString();
  ASSERT_TRUE(input.setRelativeMouseMode(true));
  ASSERT_TRUE(waitUntil([&] { return input.relativeMouseMode.get() && host.relativeMouse().holder(); }));
  QWidget* window = tabs()->window();
  QWindow* handle = window->windowHandle();
  const QPoint centre = window->mapFromGlobal(host.relativeMouse().centre());
  const size_t before = mouseMessages().size();
  auto buttons = [&] {
    std::vector<std::string> out;
    const auto all = mouseMessages();
    for (size_t i = before; i < all.size(); ++i)
      if (all[i].value("type", "") == "down" || all[i].value("type", "") == "up")
        out.push_back(all[i].value("type", "") + " " + all[i].value("buttons", ""));
    return out;
  };
  // Each press and release as a user makes them, one after the other.
  size_t sent = 0;
  for (auto button : {Qt::LeftButton, Qt::RightButton})
    for (bool down : {true, false}) {
      if (down) QTest::mousePress(handle, button, {}, centre);
      else QTest::mouseRelease(handle, button, {}, centre);
      ASSERT_TRUE(waitUntil([&] { return buttons().size() > sent; })) << ::testing::PrintToString(buttons());
      ++sent;
    }
  EXPECT_EQ(buttons(), (std::vector<std::string>{"down left", "up left", "down right", "up right"}));
  input.setRelativeMouseMode(false);
}

// A peer reporting a version below 1.4.5 keeps relative mouse mode off.
class LivePeerOlder : public LivePeer {
 protected:
  void peerSetUp() override {
    core::setPeerPlatform("Windows");
    core::setPeerVersion("1.4.4");
  }
};

TEST_F(LivePeerOlder, AnOlderPeerRefusesRelativeMouseMode) {
  ASSERT_TRUE(waitUntil([&] { return imageShown(); }));
  EXPECT_EQ(ffi()->ffiModel->pi.version, "1.4.4");
  EXPECT_FALSE(ffi()->inputModel->isRelativeMouseModeSupported());
  EXPECT_FALSE(ffi()->inputModel->setRelativeMouseMode(true));
}

// A peer with one small display streams its frames fast.
class LivePeerSmall : public LivePeer {
 protected:
  void peerSetUp() override { core::setPeerDisplays({{0, 0, 800, 500}}); }
};

// The peer's user does not touch its mouse: slow local moves over the image
// (3 pixels a step) all reach the core, also once the peer has streamed for
// longer than its cursor's old bursts took.
TEST_F(LivePeerSmall, SlowLocalMovesAllReachTheCore) {
  ASSERT_TRUE(waitUntil([&] { return imageShown(); }));
  const int64_t first = core::pacedCounters().made;
  ASSERT_TRUE(waitUntil([&] { return core::pacedCounters().made >= first + 130; }));
  QWidget* view = page()->imageView()->surface();
  QWindow* handle = tabs()->window()->windowHandle();
  const QPoint start = view->mapTo(tabs()->window(), view->rect().center());
  const size_t before = mouseMessages().size();
  constexpr int kSteps = 20;
  for (int i = 1; i <= kSteps; ++i) QTest::mouseMove(handle, start + QPoint(3 * i, 3 * i));
  auto moves = [&] {
    size_t n = 0;
    const auto all = mouseMessages();
    for (size_t i = before; i < all.size(); ++i) n += all[i].value("type", "-").empty();
    return n;
  };
  ASSERT_TRUE(waitUntil([&] { return moves() >= kSteps; })) << moves() << " of " << kSteps << " moves sent";
  EXPECT_FALSE(ffi()->cursorModel->isPeerControlProtected());
}

class LivePeerMovingCursor : public LivePeer {
 protected:
  void peerSetUp() override { core::setPeerCursorMoves(true); }
};

// With its switch, the peer's user moves the peer's cursor: the session sees it move.
TEST_F(LivePeerMovingCursor, ThePeersCursorMovesWithItsSwitch) {
  ASSERT_TRUE(waitUntil([&] { return imageShown(); }));
  ASSERT_TRUE(waitUntil([&] { return ffi()->cursorModel->x > kW0 / 4; }, 20000)) << ffi()->cursorModel->x;
}

// ---- the Control menu ----

// "Take screenshot" is offered; the peer answers with its picture (the
// dialog to save or copy it), and saving writes the display's pattern.
TEST_F(LivePeer, AScreenshotIsOfferedTakenAndSavedWithThePeersPicture) {
  ASSERT_TRUE(waitUntil([&] { return imageShown(); }));
  QWidget* w = nullptr;
  ASSERT_TRUE(waitUntil([&] { return (w = toolbar()->buttonWidget(ui::ToolbarButton::control)) && w->isVisible(); }));
  auto* b = dynamic_cast<ui::IconSubmenuButton*>(w) ? dynamic_cast<ui::IconSubmenuButton*>(w)
                                                    : w->findChild<ui::IconSubmenuButton*>();
  ASSERT_NE(b, nullptr);
  QTest::mouseClick(b, Qt::LeftButton, {}, b->rect().center());
  ASSERT_TRUE(waitUntil([&] { return b->openMenu() != nullptr && !b->openMenu()->items().empty(); }));
  QWidget* take = entry(b->openMenu(), "Take screenshot");
  ASSERT_NE(take, nullptr);
  QTest::mouseClick(take, Qt::LeftButton, {}, take->rect().center());
  QWidget* window = tabs()->window();
  ASSERT_TRUE(waitUntil([&] {
    for (auto* button : window->findChildren<QAbstractButton*>())
      if (button->isVisible() && button->text() == "Copy to clipboard") return true;
    return false;
  })) << "no answer to the screenshot";
  ASSERT_EQ(core::journalOf("session_take_screenshot").size(), 1u);
  // Saving, as "Save as..." does once the user chose the file.
  QTemporaryDir dir;
  const QString path = dir.filePath("shot.png");
  auto saved = engine(1)->platformFFI().ffiBind().sessionHandleScreenshot(ffi()->sessionId, ("0:" + path).toStdString());
  ASSERT_TRUE(waitUntil([&] { return saved.isDone(); }));
  EXPECT_EQ(saved.value(), "");
  const QImage shot(path);
  ASSERT_FALSE(shot.isNull());
  EXPECT_EQ(shot.size(), QSize(kW0, kH0));
  EXPECT_EQ(shot.pixel(300, 7) & 0xffffff, qRgb(7, 300 & 0xff, 0) & 0xffffff);
}

// ---- logins ----

// The shown widget of the session window with that object name, or null.
QWidget* shownIn(QWidget* window, const QString& name) {
  for (auto* w : window->findChildren<QWidget*>(name))
    if (w->isVisible()) return w;
  return nullptr;
}

// Types text into the line edit inside a dialog's field.
void typeInto(QWidget* field, const QString& text) {
  auto* edit = qobject_cast<QLineEdit*>(field) ? qobject_cast<QLineEdit*>(field) : field->findChild<QLineEdit*>();
  ASSERT_NE(edit, nullptr);
  edit->setFocus();
  edit->selectAll();
  QTest::keyClicks(edit, text);
}

// The dialog button of that role around a field.
QAbstractButton* buttonNear(QWidget* field, const char* role) {
  for (QWidget* p = field->parentWidget(); p != nullptr; p = p->parentWidget())
    for (auto* b : p->findChildren<QAbstractButton*>())
      if (b->property("role").toString() == role && b->isVisible()) return b;
  return nullptr;
}

bool labelShows(QWidget* window, const QString& text) {
  for (auto* l : window->findChildren<QLabel*>())
    if (l->isVisible() && l->text().contains(text)) return true;
  return false;
}

class LivePeerPassword : public LivePeer {
 protected:
  void peerSetUp() override { core::askForPassword("pw-1"); }
};

// The peer asks for its password and sends nothing of its screen until it
// has it: the prompt stays; a wrong one gets the wrong-password box with its
// text, Retry asks again, and the right one brings the image.
TEST_F(LivePeerPassword, NoImageComesBeforeTheLoginAndAWrongPasswordIsToldSo) {
  QWidget* window = tabs()->window();
  QWidget* field = nullptr;
  ASSERT_TRUE(waitUntil([&] { return (field = shownIn(window, "accessPassword")) != nullptr; }));
  core::flush();
  EXPECT_EQ(core::counters().framesLent + core::pacedCounters().made, 0) << "frames before the login";
  session_fixture::saveScreenshot(window, "live-password");
  ASSERT_NO_FATAL_FAILURE(typeInto(field, "wrong"));
  buttonNear(field, "ok")->click();
  ASSERT_TRUE(waitUntil([&] { return labelShows(window, "Do you want to enter again?"); }));
  session_fixture::saveScreenshot(window, "live-wrong-password");
  EXPECT_EQ(core::counters().framesLent + core::pacedCounters().made, 0) << "frames after a wrong password";
  QAbstractButton* retry = nullptr;
  for (auto* b : window->findChildren<QAbstractButton*>())
    if (b->isVisible() && b->text() == "Retry") retry = b;
  ASSERT_NE(retry, nullptr);
  retry->click();
  ASSERT_TRUE(waitUntil([&] { return (field = shownIn(window, "accessPassword")) != nullptr; }));
  ASSERT_NO_FATAL_FAILURE(typeInto(field, "pw-1"));
  buttonNear(field, "ok")->click();
  ASSERT_TRUE(waitUntil([&] { return imageShown() && showsRedOf(0); }));
  EXPECT_TRUE(page()->toolbar()->isVisible());
}

class LivePeerOsLogin : public LivePeer {
 protected:
  void peerSetUp() override { core::askForOsLogin(true); }
};

// With its switch the peer asks for an account of its OS: the OS-login form
// shows, and a user name with a password lets the session in.
TEST_F(LivePeerOsLogin, TheOsLoginFormLetsTheSessionIn) {
  QWidget* window = tabs()->window();
  QWidget* user = nullptr;
  ASSERT_TRUE(waitUntil([&] { return (user = shownIn(window, "osUsername")) != nullptr; }));
  EXPECT_EQ(shownIn(window, "accessPassword"), nullptr);
  core::flush();
  EXPECT_EQ(core::counters().framesLent + core::pacedCounters().made, 0) << "frames before the login";
  session_fixture::saveScreenshot(window, "live-os-login");
  ASSERT_NO_FATAL_FAILURE(typeInto(user, "admin"));
  ASSERT_NO_FATAL_FAILURE(typeInto(shownIn(window, "osPassword"), "secret"));
  buttonNear(user, "ok")->click();
  ASSERT_TRUE(waitUntil([&] { return imageShown(); }));
  const auto logins = core::journalOf("session_login");
  ASSERT_EQ(logins.size(), 1u);
  EXPECT_EQ(logins[0].args["osUsername"], "admin");
}

// ---- session kinds ----

// A file transfer to another peer gets no frames while the remote desktop
// beside it streams.
TEST_F(LivePeer, OnlyTheRemoteDesktopReceivesFrames) {
  ASSERT_TRUE(waitUntil([&] { return imageShown(); }));
  auto opened = engine(0)->shell().manager().newFileTransfer("456", std::nullopt, "", std::nullopt);
  ASSERT_TRUE(waitUntil([&] { return opened.isReady(); }));
  std::string transfer;
  ASSERT_TRUE(waitUntil([&] {
    for (const auto& e : core::journalOf("session_start"))
      for (const auto& a : core::journalOf("session_add_sync"))
        if (a.args["sessionId"] == e.args["sessionId"] && a.args["isFileTransfer"] == true)
          transfer = e.args["sessionId"].get<std::string>();
    return !transfer.empty();
  }));
  const uint64_t from = core::journalSince(0).end;
  auto framesOf = [&](const std::string& session) {
    size_t n = 0;
    for (const auto& e : core::journalSince(from).entries)
      n += e.call == "session_next_rgba" && e.args["sessionId"] == session;
    return n;
  };
  ASSERT_TRUE(waitUntil([&] { return framesOf(sid()) >= 10; }));
  EXPECT_EQ(framesOf(transfer), 0u);
  for (const auto& e : core::journalOf("session_get_rgba_size")) EXPECT_NE(e.args["sessionId"], transfer);
}

// ---- the peer's pace ----

// A peer held up (its process stopped, its machine busy) goes on with its
// screen as it is now: after a stall of a second at 30 frames a second it
// sends one frame, the newest, not the thirty it missed in a burst. The
// peer's clock is the test's.
class LivePeerStalled : public LivePeer {
 protected:
  void peerSetUp() override {
    core::setPacerClock([this] { return _now.load(); });
  }
  void advance(int64_t ns) {
    _now += ns;
    core::pacerClockMoved();
  }
  static constexpr int64_t kFrameNs = 1'000'000'000 / 30;
  std::atomic<int64_t> _now{1'000'000'000'000};
};

TEST_F(LivePeerStalled, AfterAStallThePeerSkipsToItsNewestFrame) {
  // Frames that come before the peer's information are not shown: its clock goes until one is.
  ASSERT_TRUE(waitUntil([&] {
    advance(kFrameNs);
    return imageShown();
  }));
  auto ticks = [] {
    const auto c = core::pacedCounters();
    return c.made + c.late;
  };
  // Frame by frame, as its clock goes (each taken before the next).
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(waitUntil([&] { return !core::anyFrameLent(); }));
    const int64_t made = core::pacedCounters().made;
    advance(kFrameNs);
    ASSERT_TRUE(waitUntil([&] { return core::pacedCounters().made == made + 1; })) << i;
  }
  ASSERT_TRUE(waitUntil([&] { return !core::anyFrameLent(); }));
  const int64_t before = ticks(), skippedBefore = core::pacedCounters().skipped;
  const uint8_t shownBefore = static_cast<uint8_t>(qBlue(ffi()->imageModel->image().pixel(0, 0)));
  advance(30 * kFrameNs);
  // Its clock stands from then on: what it sent for the stall stays as it is.
  ASSERT_TRUE(waitUntil([&] { return core::pacedCounters().skipped == skippedBefore + 29 && ticks() == before + 1; }))
      << "frames sent " << ticks() - before << ", skipped " << core::pacedCounters().skipped - skippedBefore;
  // The frame shown is thirty on from the one before.
  ASSERT_TRUE(waitUntil([&] { return !core::anyFrameLent(); }));
  ASSERT_TRUE(waitUntil([&] { return qBlue(ffi()->imageModel->image().pixel(0, 0)) != shownBefore; }));
  EXPECT_EQ(qBlue(ffi()->imageModel->image().pixel(0, 0)), static_cast<uint8_t>(shownBefore + 30));
}

}  // namespace

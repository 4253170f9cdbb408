// Remote input through real Qt events on the offscreen platform: clicks,
// moves, the wheel and keys over the remote image view reach the stand-in
// core's journal in the order the UI thread handled them; physical keys
// come from the native scan code, X11 auto-repeat releases are dropped and
// neither window shortcuts nor Tab take keys from the peer.
#include <cmath>

#include <QApplication>
#include <QCursor>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPointingDevice>
#include <QShortcut>
#include <QTabletEvent>
#include <QTest>
#include <QTouchEvent>
#include <QWheelEvent>
#include <gtest/gtest.h>

#include "app_engine.h"
#include "base/native_model.h"
#include "base/scheduler.h"
#include "bridge_test_support.h"
#include "common/session_page_state.h"
#include "common/widgets/remote_input.h"
#include "desktop/pages/remote_image_view.h"
#include "desktop/pages/remote_page.h"
#include "desktop/pages/session_tab_page.h"
#include "desktop/widgets/relative_mouse_mode_hint.h"
#include "host.h"
#include "main.h"
#include "models/canvas_model.h"
#include "models/input_model.h"
#include "models/model.h"
#include "models/relative_mouse_model.h"
#include "relative_mouse.h"
#include "sessions.h"
#include "stand_in_core.h"
#include "utils/multi_window_manager.h"

namespace core = stand_in::core;
using bridge_test::waitUntil;
using Json = nlohmann::ordered_json;

namespace {

class InputView : public ::testing::Test {
 protected:
  void SetUp() override {
    core::reset();
    core::scriptPeer([](const std::string&, const std::vector<int32_t>&) { return std::vector<core::Msg>{}; });
    core::scriptSync("main_get_input_source", core::str("Input source 2"));
    engine = std::make_unique<ui::AppEngine>(host, QStringList{}, ui::bridge::processSymbolLookup(),
                                          [](const std::string&) {});
    if (virtualTime) {
      auto owned = std::make_unique<ui::VirtualScheduler>();
      clock = owned.get();
      engine->setScheduler(std::move(owned));
    }
    ASSERT_TRUE(bridge_test::run(engine->start()));
    ffi = ui::FFI::create(*engine);
    ui::common::initSharedStates(engine->registry(), "123");
    ui::FfiStartArgs args;
    args.id = "123";
    ffi->start(std::move(args));
    ffi->ffiModel->pi.platform = "Windows";
    ffi->ffiModel->pi.displays = {ui::Display{0, 0, 400, 300}};
    ffi->ffiModel->pi.currentDisplay = 0;
    ffi->ffiModel->updateCurDisplay(ffi->sessionId);
    auto style = engine->platformFFI().ffiBind().sessionSetViewStyle(ffi->sessionId, "original");
    ASSERT_TRUE(waitUntil([&] { return style.isDone(); }));
    view = std::make_unique<ui::ImagePaint>(ffi);
    view->resize(400, 300);
    view->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
    ASSERT_TRUE(waitUntil([&] { return ffi->canvasModel->size == QSizeF(400, 300) && ffi->canvasModel->scale == 1; }));
    _mark = core::journal().size();
  }
  void TearDown() override {
    view.reset();
    bridge_test::run(ffi->close());
    QTest::qWait(100);  // the core's last answers arrive before the window goes
    ffi.reset();
    engine.reset();
    core::reset();
  }
  // The input calls in the order the core received them.
  std::vector<std::string> wire() const {
    std::vector<std::string> out;
    const auto all = core::journal();
    for (size_t i = _mark; i < all.size(); ++i) {
      const auto& e = all[i];
      if (e.call == "session_send_mouse") out.push_back(e.args["msg"].get<std::string>());
      else if (e.call == "session_handle_ui_key_event")
        out.push_back("key " + std::to_string(e.args["usbHid"].get<int>()) + (e.args["downOrUp"].get<bool>() ? " down" : " up"));
    }
    return out;
  }
  // The pointer resting at `at` over the view, no button held.
  void hover(QPoint at) {
    QMouseEvent e(QEvent::MouseMove, QPointF(at), view->surface()->mapToGlobal(QPointF(at)), Qt::NoButton,
                  Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(view->surface(), &e);
  }
  void sendKey(QEvent::Type type, int qtKey, quint32 x11Code, const QString& text = {}, bool autoRepeat = false,
               quint32 nativeState = 0) {
    QKeyEvent e(type, qtKey, Qt::NoModifier, x11Code, 0, nativeState, text, autoRepeat);
    QApplication::sendEvent(view.get(), &e);
  }

  bridge_test::FakeHost host;
  bool virtualTime = false;  // set before SetUp: the window's timers run on `clock`
  ui::VirtualScheduler* clock = nullptr;
  std::unique_ptr<ui::AppEngine> engine;
  std::shared_ptr<ui::FFI> ffi;
  std::unique_ptr<ui::ImagePaint> view;
  size_t _mark = 0;  // the journal's length before the test's input
};

TEST_F(InputView, ClicksAndKeysReachTheCoreInTheOrderTheyHappened) {
  QTest::mouseClick(view->surface(), Qt::LeftButton, Qt::NoModifier, QPoint(120, 80));
  sendKey(QEvent::KeyPress, Qt::Key_G, 34 + 8, "g");  // evdev 34 is G
  sendKey(QEvent::KeyRelease, Qt::Key_G, 34 + 8, "g");
  QTest::mouseClick(view->surface(), Qt::RightButton, Qt::NoModifier, QPoint(10, 290));
  EXPECT_EQ(wire(), (std::vector<std::string>{
                        R"({"buttons":"","type":"","x":"120","y":"80"})",
                        R"({"buttons":"left","type":"down","x":"0","y":"0"})",
                        R"({"buttons":"left","type":"up","x":"0","y":"0"})",
                        "key 10 down",
                        "key 10 up",
                        R"({"buttons":"","type":"","x":"10","y":"290"})",  // no move came there: the press does it
                        R"({"buttons":"right","type":"down","x":"0","y":"0"})",
                        R"({"buttons":"right","type":"up","x":"0","y":"0"})",
                    }));
  const auto keys = core::journalOf("session_handle_ui_key_event");
  ASSERT_EQ(keys.size(), 2u);
  EXPECT_EQ(keys[0].args["character"], "g");
  EXPECT_TRUE(view->hasFocus());
}

TEST_F(InputView, ModifiersComeFromTheScanCodeAndLocksFromTheNativeState) {
  struct Case {
    int qtKey;
    quint32 evdev;
    int usage;
    bool ui::InputModel::*flag;
  } cases[] = {{Qt::Key_Shift, 42, 0xE1, &ui::InputModel::shift},  {Qt::Key_Shift, 54, 0xE5, &ui::InputModel::shift},
               {Qt::Key_Control, 97, 0xE4, &ui::InputModel::ctrl}, {Qt::Key_Alt, 100, 0xE6, &ui::InputModel::alt},
               {Qt::Key_Meta, 125, 0xE3, &ui::InputModel::command}};
  for (const auto& c : cases) {
    _mark = core::journal().size();
    sendKey(QEvent::KeyPress, c.qtKey, c.evdev + 8, {}, false, 0x02 | 0x10);  // Caps and Num Lock on
    const auto keys = core::journalOf("session_handle_ui_key_event");
    ASSERT_FALSE(keys.empty());
    EXPECT_EQ(wire(), std::vector<std::string>{"key " + std::to_string(c.usage) + " down"});
    EXPECT_EQ(keys.back().args["lockModes"], 6);
    EXPECT_TRUE(ffi->inputModel.get()->*c.flag) << c.usage;
    sendKey(QEvent::KeyRelease, c.qtKey, c.evdev + 8);
    EXPECT_FALSE(ffi->inputModel.get()->*c.flag) << c.usage;
  }
}

TEST_F(InputView, AutoRepeatSendsRepeatsAndDropsTheX11Releases) {
  sendKey(QEvent::KeyPress, Qt::Key_A, 38, "a");
  sendKey(QEvent::KeyRelease, Qt::Key_A, 38, "a", true);
  sendKey(QEvent::KeyPress, Qt::Key_A, 38, "a", true);
  sendKey(QEvent::KeyRelease, Qt::Key_A, 38, "a");
  EXPECT_EQ(wire(), (std::vector<std::string>{"key 4 down", "key 4 down", "key 4 up"}));
}

TEST_F(InputView, NeitherShortcutsNorTabTakeKeysFromThePeer) {
  view->setFocus();
  int fired = 0;
  QShortcut shortcut(QKeySequence(Qt::Key_G), view.get());
  QObject::connect(&shortcut, &QShortcut::activated, [&] { ++fired; });
  QTest::keyClick(view.get(), Qt::Key_G);
  QTest::keyClick(view.get(), Qt::Key_Tab);
  EXPECT_EQ(fired, 0);
  EXPECT_TRUE(view->hasFocus());
  // Without a scan code the key is taken from Qt's code.
  EXPECT_EQ(wire(), (std::vector<std::string>{"key 10 down", "key 10 up", "key 43 down", "key 43 up"}));
}

// Qt's positive angle is a turn away from the user: the page scrolls up,
// and so does the peer (+1); towards the user, down (-1), as a touch drag
// downwards scrolls up. Tilting left is +1 on x. The pointer leaving the
// view goes to the edge it crossed, wherever it was last seen inside.
TEST_F(InputView, TheWheelAndTheLeaveEdgeGoToThePeer) {
  const QPointF local(200, 150);
  struct Case {
    QPoint angle;
    const char* message;
  } cases[] = {{{0, 120}, R"({"type": "wheel", "x": "0", "y": "1"})"},
               {{0, -120}, R"({"type": "wheel", "x": "0", "y": "-1"})"},
               {{120, 0}, R"({"type": "wheel", "x": "1", "y": "0"})"},
               {{-120, 0}, R"({"type": "wheel", "x": "-1", "y": "0"})"}};
  for (const auto& c : cases) {
    _mark = core::journal().size();
    QWheelEvent wheel(local, view->surface()->mapToGlobal(local), QPoint(), c.angle, Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(view->surface(), &wheel);
    EXPECT_EQ(wire(), std::vector<std::string>{c.message}) << c.angle.x() << "," << c.angle.y();
  }
  // Last seen near the bottom, gone through the top.
  hover(QPoint(100, 280));
  QCursor::setPos(view->mapToGlobal(QPoint(100, -10)));
  _mark = core::journal().size();
  QEvent leave(QEvent::Leave);
  QApplication::sendEvent(view.get(), &leave);
  EXPECT_EQ(wire(), std::vector<std::string>{R"({"buttons":"","type":"","x":"100","y":"0"})"});
}

// A press where no move went before it (the hover rested elsewhere) first
// moves the peer's cursor to the press.
TEST_F(InputView, APressAwayFromTheLastMoveMovesThereFirst) {
  hover(QPoint(50, 40));
  ASSERT_EQ(wire(), std::vector<std::string>{R"({"buttons":"","type":"","x":"50","y":"40"})"});
  _mark = core::journal().size();
  QTest::mouseClick(view->surface(), Qt::LeftButton, Qt::NoModifier, QPoint(120, 80));
  EXPECT_EQ(wire(), (std::vector<std::string>{
                        R"({"buttons":"","type":"","x":"120","y":"80"})",
                        R"({"buttons":"left","type":"down","x":"0","y":"0"})",
                        R"({"buttons":"left","type":"up","x":"0","y":"0"})",
                    }));
}

TEST_F(InputView, TrackpadScrollPhasesAreAPanAndThePlatformsMomentumIsDropped) {
  const QPointF local(200, 150);
  auto phase = [&](Qt::ScrollPhase p, QPoint pixels) {
    QWheelEvent e(local, view->surface()->mapToGlobal(local), pixels, QPoint(0, 0), Qt::NoButton, Qt::NoModifier, p,
                  false);
    QApplication::sendEvent(view->surface(), &e);
  };
  phase(Qt::ScrollBegin, {});
  phase(Qt::ScrollUpdate, QPoint(0, 7));
  phase(Qt::ScrollEnd, {});
  phase(Qt::ScrollMomentum, QPoint(0, 5));
  // 7 pixels x 2.5 towards a Windows peer.
  EXPECT_EQ(wire(), (std::vector<std::string>{R"({"type": "trackpad", "x": "0", "y": "17"})"}));
}

// ---- touch over the image view --------------------------------------------

// Real touch sequences of a touch screen over the view; the gestures' timers
// run on the window's virtual clock.
class TouchView : public InputView {
 protected:
  void SetUp() override {
    virtualTime = true;
    InputView::SetUp();
  }
  static QPointingDevice* screen() {
    static QPointingDevice* device = QTest::createTouchDevice(QInputDevice::DeviceType::TouchScreen);
    return device;
  }
  QTest::QTouchEventWidgetSequence touch() { return QTest::touchEvent(view->surface(), screen()); }
  // Pinch and touch messages, in order.
  std::vector<std::string> pointers() const {
    std::vector<std::string> out;
    const auto all = core::journal();
    for (size_t i = _mark; i < all.size(); ++i)
      if (all[i].call == "session_send_pointer") out.push_back(all[i].args["msg"].get<std::string>());
    return out;
  }
  bool sent(size_t count) {
    return waitUntil([&] { return wire().size() >= count; }) && wire().size() == count;
  }
};

TEST_F(TouchView, ATapClicksWhereTheFingerIs) {
  touch().press(0, QPoint(120, 80));
  touch().release(0, QPoint(120, 80));
  EXPECT_TRUE(wire().empty());  // the double tap and the two-finger tap may still claim it
  clock->advance(300);
  ASSERT_TRUE(sent(3)) << wire().size();
  EXPECT_EQ(wire(), (std::vector<std::string>{R"({"x":"120","y":"80"})", R"({"type":"down","buttons":"left"})",
                                              R"({"type":"up","buttons":"left"})"}));
  // Outside the displays nothing goes: a view wider than the display shows
  // it centred, 300 pixels to the right.
  view->resize(1000, 300);
  ASSERT_TRUE(waitUntil([&] { return ffi->canvasModel->x == 300; })) << ffi->canvasModel->x;
  _mark = core::journal().size();
  touch().press(1, QPoint(120, 80));
  touch().release(1, QPoint(120, 80));
  clock->advance(300);
  QTest::qWait(50);
  EXPECT_EQ(wire(), std::vector<std::string>{});
}

TEST_F(TouchView, ADoubleTapClicksTwice) {
  touch().press(0, QPoint(120, 80));
  touch().release(0, QPoint(120, 80));
  clock->advance(50);
  touch().press(1, QPoint(125, 84));
  touch().release(1, QPoint(125, 84));
  ASSERT_TRUE(sent(5)) << wire().size();
  EXPECT_EQ(wire(), (std::vector<std::string>{R"({"x":"125","y":"84"})", R"({"type":"down","buttons":"left"})",
                                              R"({"type":"up","buttons":"left"})", R"({"type":"down","buttons":"left"})",
                                              R"({"type":"up","buttons":"left"})"}));
}

// A long press right-clicks and its lift releases the left button; towards
// an "Android" peer the press holds the left button at the touch-down and
// drags.
TEST_F(TouchView, ALongPressRightClicksOrDragsByPeer) {
  struct Case {
    const char* platform;
    std::vector<std::string> atDown, afterHold, atLift;
  } cases[] = {
      {"Windows",
       {},
       {R"({"x":"120","y":"80"})", R"({"type":"down","buttons":"right"})", R"({"type":"up","buttons":"right"})"},
       {R"({"type":"up","buttons":"left"})"}},
      {"Android",
       {R"({"x":"120","y":"80"})", R"({"type":"down","buttons":"left"})"},
       {},
       {R"({"x":"150","y":"100"})", R"({"type":"up","buttons":"left"})"}},
  };
  int id = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.platform);
    ffi->ffiModel->pi.platform = c.platform;
    _mark = core::journal().size();
    touch().press(id, QPoint(120, 80));
    ASSERT_TRUE(sent(c.atDown.size()));
    EXPECT_EQ(wire(), c.atDown);
    clock->advance(500);
    auto expected = c.atDown;
    expected.insert(expected.end(), c.afterHold.begin(), c.afterHold.end());
    ASSERT_TRUE(sent(expected.size()));
    EXPECT_EQ(wire(), expected);
    touch().move(id, QPoint(150, 100));
    touch().release(id, QPoint(150, 100));
    expected.insert(expected.end(), c.atLift.begin(), c.atLift.end());
    ASSERT_TRUE(sent(expected.size()));
    EXPECT_EQ(wire(), expected);
    clock->advance(500);
    ++id;
  }
}

TEST_F(TouchView, APinchSendsScaleStepsAndAPanDrags) {
  touch().press(0, QPoint(100, 100)).press(1, QPoint(200, 100));
  touch().stationary(0).move(1, QPoint(240, 100));
  touch().release(0, QPoint(100, 100)).release(1, QPoint(240, 100));
  ASSERT_TRUE(waitUntil([&] { return pointers().size() == 2; }));
  EXPECT_EQ(pointers(), (std::vector<std::string>{R"({"k":"touch","v":{"t":"scale","v":399}})",
                                                   R"({"k":"touch","v":{"t":"scale","v":0}})"}));
  ASSERT_TRUE(sent(1));
  EXPECT_EQ(wire(), std::vector<std::string>{R"({"type":"up","buttons":"left"})"});
  clock->advance(500);
  _mark = core::journal().size();
  touch().press(2, QPoint(100, 100));
  touch().move(2, QPoint(100, 130));
  touch().move(2, QPoint(140, 130));
  touch().release(2, QPoint(140, 130));
  // Within 500 ms of its touch-down the pan first puts the pointer there,
  // presses, goes to the pan's start and then follows the finger's moves.
  ASSERT_TRUE(sent(6)) << wire().size();
  EXPECT_EQ(wire(), (std::vector<std::string>{R"({"x":"100","y":"100"})", R"({"type":"down","buttons":"left"})",
                                              R"({"x":"100","y":"130"})", R"({"x":"100","y":"160"})",
                                              R"({"x":"140","y":"160"})", R"({"type":"up","buttons":"left"})"}));
}

// The system taking the touches cancels them: nothing is sent, and the
// next tap is a tap again. No mouse event is made of a touch.
TEST_F(TouchView, ACancelledTouchSendsNothing) {
  touch().press(0, QPoint(120, 80));
  QTouchEvent cancel(QEvent::TouchCancel, screen());
  QApplication::sendEvent(view->surface(), &cancel);
  touch().release(0, QPoint(120, 80));
  clock->advance(1000);
  QTest::qWait(50);
  EXPECT_TRUE(wire().empty());
  touch().press(1, QPoint(60, 40));
  touch().release(1, QPoint(60, 40));
  clock->advance(300);
  ASSERT_TRUE(sent(3));
  EXPECT_EQ(wire().front(), R"({"x":"60","y":"40"})");
}

// A pen (either end) taps like a finger; hovering it sends nothing.
TEST_F(TouchView, APenTapsLikeAFinger) {
  for (auto type : {QPointingDevice::PointerType::Pen, QPointingDevice::PointerType::Eraser}) {
    SCOPED_TRACE(static_cast<int>(type));
    QPointingDevice pen("pen", 42 + static_cast<int>(type), QInputDevice::DeviceType::Stylus, type,
                        QInputDevice::Capability::Position | QInputDevice::Capability::Pressure, 1, 2);
    auto send = [&](QEvent::Type t, QPointF at, Qt::MouseButtons buttons) {
      const QPointF global = view->surface()->mapToGlobal(at);
      QTabletEvent e(t, &pen, at, global, buttons ? 0.5 : 0, 0, 0, 0, 0, 0, Qt::NoModifier,
                     t == QEvent::TabletMove ? Qt::NoButton : Qt::LeftButton, buttons);
      QApplication::sendEvent(view->surface(), &e);
    };
    _mark = core::journal().size();
    send(QEvent::TabletMove, QPointF(30, 30), Qt::NoButton);
    send(QEvent::TabletPress, QPointF(120, 80), Qt::LeftButton);
    send(QEvent::TabletRelease, QPointF(120, 80), Qt::NoButton);
    clock->advance(300);
    ASSERT_TRUE(sent(3)) << wire().size();
    EXPECT_EQ(wire(), (std::vector<std::string>{R"({"x":"120","y":"80"})", R"({"type":"down","buttons":"left"})",
                                                R"({"type":"up","buttons":"left"})"}));
    clock->advance(500);
  }
}

// The camera page's capture over the same view: no pinch message (not even
// the closing 0), no click and no key reach the peer.
TEST_F(TouchView, TheCamerasCaptureSendsNoPinchClickOrKey) {
  bool pressed = false;
  ui::common::InputRegionsOptions camera;
  camera.isCamera = true;
  camera.pointer.onPointerDown = [&](const QMouseEvent&) { pressed = true; };
  view->installInput(std::move(camera));
  touch().press(0, QPoint(100, 100)).press(1, QPoint(200, 100));
  touch().stationary(0).move(1, QPoint(240, 100));
  touch().release(0, QPoint(100, 100)).release(1, QPoint(240, 100));
  clock->advance(500);
  QTest::mouseClick(view->surface(), Qt::LeftButton, Qt::NoModifier, QPoint(120, 80));
  sendKey(QEvent::KeyPress, Qt::Key_G, 34 + 8, "g");
  QTest::qWait(50);
  EXPECT_TRUE(pressed);
  EXPECT_TRUE(pointers().empty());
  EXPECT_TRUE(wire().empty());
}

// ---- the capture regions on their own --------------------------------------

// The camera's region follows only the hovering mouse: a press only runs
// the page's callback, and buttons, drags and the wheel send nothing.
TEST_F(InputView, TheCameraRegionOnlyFollowsTheHoveringMouse) {
  int downs = 0, enters = 0, exits = 0;  // outlive the region's widget
  QWidget image;
  image.resize(200, 150);
  ui::common::PointerRegionCallbacks callbacks;
  callbacks.onPointerDown = [&](const QMouseEvent&) { ++downs; };
  callbacks.onEnter = [&] { ++enters; };
  callbacks.onExit = [&](QPointF) { ++exits; };
  new ui::common::CameraRawPointerMouseRegion(&image, ffi, callbacks);
  image.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&image));
  // A 400 x 300 screen in a 200 x 150 view: hovering moves the canvas.
  auto& canvas = *ffi->canvasModel;
  canvas.size = QSizeF(200, 150);
  auto hover = [&](double x, double y) {
    QMouseEvent e(QEvent::MouseMove, QPointF(x, y), image.mapToGlobal(QPointF(x, y)), Qt::NoButton, Qt::NoButton,
                  Qt::NoModifier);
    QApplication::sendEvent(&image, &e);
    return canvas.y;
  };
  hover(150, 100);
  const QPointF moved(canvas.x, canvas.y);
  EXPECT_NE(moved, QPointF(0, 0));
  QTest::mouseClick(&image, Qt::LeftButton, Qt::NoModifier, QPoint(150, 100));
  QMouseEvent drag(QEvent::MouseMove, QPointF(20, 20), image.mapToGlobal(QPointF(20, 20)), Qt::NoButton,
                   Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(&image, &drag);
  QWheelEvent wheel(QPointF(20, 20), image.mapToGlobal(QPointF(20, 20)), QPoint(), QPoint(0, 120), Qt::NoButton,
                    Qt::NoModifier, Qt::NoScrollPhase, false);
  QApplication::sendEvent(&image, &wheel);
  EXPECT_EQ(downs, 1);
  EXPECT_EQ(QPointF(canvas.x, canvas.y), moved);  // the drag was not a hover
  // Above the window counts as its top row.
  const double top = hover(150, -canvas.topToEdge());
  EXPECT_EQ(hover(150, -canvas.topToEdge() - 200), top);
  EXPECT_NE(hover(150, 10), top);
  enters = exits = 0;  // the test's own pointer may have entered meanwhile
  QEvent enter(QEvent::Enter), leave(QEvent::Leave);
  QApplication::sendEvent(&image, &enter);
  QApplication::sendEvent(&image, &leave);
  EXPECT_EQ(enters, 1);
  EXPECT_EQ(exits, 1);
  QTest::qWait(50);
  EXPECT_TRUE(wire().empty());
}

// The key scope of a page body: every key to the peer, focus changes to the
// page; the pointer region runs the page's press callback before the model.
TEST_F(InputView, TheKeyScopeReportsFocusAndThePointerRegionThePressFirst) {
  std::vector<bool> focus;  // outlives the body, which reports its last focus change as it goes
  std::vector<int> heldAtCallback;
  QWidget body;
  auto* other = new QLineEdit(&body);
  other->move(0, 200);
  new ui::common::RawKeyFocusScope(&body, ffi, [&](bool in) { focus.push_back(in); });
  ui::common::PointerRegionCallbacks callbacks;
  callbacks.onPointerDown = [&](const QMouseEvent&) { heldAtCallback.push_back(ffi->inputModel->pressedButtons); };
  new ui::common::RawPointerMouseRegion(&body, ffi, callbacks);
  body.resize(400, 300);
  body.show();
  body.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&body));
  body.setFocus();
  QTest::keyClick(&body, Qt::Key_Tab);
  EXPECT_TRUE(body.hasFocus());  // Tab went to the peer, not to the line edit
  other->setFocus();
  ASSERT_FALSE(focus.empty());
  EXPECT_EQ(focus.back(), false);
  EXPECT_EQ(focus[focus.size() - 2], true);
  QTest::mousePress(&body, Qt::LeftButton, Qt::NoModifier, QPoint(120, 80));
  EXPECT_EQ(heldAtCallback, std::vector<int>{0});
  EXPECT_EQ(ffi->inputModel->pressedButtons, 1);
  QTest::mouseRelease(&body, Qt::LeftButton, Qt::NoModifier, QPoint(120, 80));
  ASSERT_TRUE(waitUntil([&] { return wire().size() == 5; }));
  EXPECT_EQ(wire()[0], "key 43 down");
  EXPECT_EQ(wire()[3], R"({"buttons":"left","type":"down","x":"0","y":"0"})");
}

// ---- relative mouse mode in a real session window --------------------------

// A remote-desktop window of the stand-in host showing the peer's image:
// relative mouse mode shows its exit shortcut in the tab bar, and the first
// click locks the pointer at the image's centre on screen.
TEST(RelativeMouseWindow, TheTabBarShowsTheExitAndTheLockCentreIsTheImagesCentre) {
  core::reset();
  core::scriptSync("main_get_displays", core::str(R"([{"x":0,"y":0,"w":1920,"h":1080}])"));
  core::scriptSync("main_get_input_source", core::str("Input source 2"));
  core::scriptSync("main_set_cursor_position", core::boolean(true));
  core::setStoredOption(core::Store::Local, "enable-open-new-connections-in-tabs", "");
  {
    stand_in::Host host{stand_in::AppLibrary{&qexa_app_create_engine, &qexa_app_destroy_engine}};
    host.createMain({});
    ASSERT_TRUE(bridge_test::run(host.start(0)));
    auto engine = [&host](int64_t id) { return dynamic_cast<ui::AppEngine*>(host.engine(id)); };
    auto opened = engine(0)->shell().manager().newRemoteDesktop("123", std::nullopt, "", std::nullopt);
    ASSERT_TRUE(waitUntil([&] { return opened.isReady(); }));
    auto window = [&]() -> ui::SessionTabWindow* {
      auto* e = engine(1);
      return e && e->started() ? e->shell().sessionWindow() : nullptr;
    };
    ASSERT_TRUE(waitUntil([&] { return window() && window()->pageAt(0); }));
    auto* page = qobject_cast<ui::RemotePage*>(window()->pageAt(0));
    ASSERT_NE(page, nullptr);
    auto ffi = page->ffi();
    ASSERT_TRUE(waitUntil([&] { return page->peerInfo().isValid(); }));
    core::startTestPattern(ffi->sessionId.toString(QUuid::WithoutBraces).toStdString(), 0, 1920, 1080, 2);
    ASSERT_TRUE(waitUntil([&] { return page->findChild<ui::ImagePaint*>() && page->findChild<ui::ImagePaint*>()->isVisible(); }));
    auto* view = page->findChild<ui::ImagePaint*>();
    // The view reports each size it takes after the frame it took it in: its
    // first one can be the default a widget has before its layout places it.
    ASSERT_TRUE(waitUntil([&] {
      const auto& size = ffi->inputModel->relativeMouse->imageSize;
      return size && *size == QSizeF(view->size());
    }));
    auto* hint = window()->tabView()->findChild<ui::RelativeMouseModeHint*>();
    ASSERT_NE(hint, nullptr);
    EXPECT_TRUE(hint->isHidden());

    ffi->ffiModel->pi.platform = "Windows";
    ffi->ffiModel->pi.version = "1.4.5";
    ASSERT_TRUE(ffi->inputModel->setRelativeMouseMode(true));
    ASSERT_TRUE(waitUntil([&] { return ffi->inputModel->relativeMouseMode.get(); }));
    EXPECT_FALSE(hint->isHidden());
    EXPECT_FALSE(hint->text().isEmpty());

    const size_t mark = core::journal().size();
    const QPoint at(view->width() / 3, view->height() / 3);
    QTest::mouseClick(view->surface(), Qt::LeftButton, Qt::NoModifier, view->surface()->mapFrom(view, at));
    ASSERT_TRUE(waitUntil([&] { return !core::journalOf("main_set_cursor_position").empty(); }));
    const auto centre = core::journalOf("main_set_cursor_position").front().args;
    // The window's frame, plus the image's place in the window, plus half
    // the image.
    const QPoint image = view->mapTo(view->window(), QPoint(0, 0));
    const QRect frame = view->window()->frameGeometry();
    const int x = static_cast<int>(std::trunc(frame.left() + image.x() + view->width() / 2.0));
    const int y = static_cast<int>(std::trunc(frame.top() + (frame.height() - view->window()->height()) + image.y() +
                                              view->height() / 2.0));
    EXPECT_EQ(centre["x"].get<int>(), x);
    EXPECT_EQ(centre["y"].get<int>(), y);
    // The press went out as a plain button once the lock was in place.
    ASSERT_TRUE(waitUntil([&] {
      const auto all = core::journal();
      for (size_t i = mark; i < all.size(); ++i)
        if (all[i].call == "session_send_mouse" && all[i].args["msg"].get<std::string>().find("\"down\"") != std::string::npos)
          return true;
      return false;
    }));

    ffi->inputModel->setRelativeMouseMode(false);
    EXPECT_TRUE(hint->isHidden());
  }
  QTest::qWait(100);
  core::reset();
}

// The badge follows the selected tab and the window's per-peer modes, and
// stays out of the way for pages that are no remote desktop.
TEST(RelativeMouseHint, FollowsTheSelectedTabsPeer) {
  ui::DesktopTabController tabs(ui::DesktopTabType::remoteScreen);
  ui::StateGlobal state;
  QWidget camera;
  ui::RelativeMouseModeHint hint(tabs, state, [](const QString& k) { return "[" + k + "]"; }, nullptr,
                                 [&camera](const QWidget* page) { return page != &camera; });
  EXPECT_TRUE(hint.isHidden());  // no tabs
  auto* a = new QWidget;
  tabs.add(ui::TabInfo{.key = "111", .label = "111", .page = a});
  tabs.add(ui::TabInfo{.key = "222", .label = "222", .page = &camera});
  state.relativeMouseModes.set({{"111", true}, {"222", true}});
  tabs.jumpTo(0);
  EXPECT_EQ(hint.text(), "[rel-mouse-exit-{Cmd+G}-tip]");
  tabs.jumpTo(1);  // that peer's page is no remote desktop
  EXPECT_TRUE(hint.isHidden());
  tabs.jumpTo(0);
  state.relativeMouseModes.set({{"111", false}});
  EXPECT_TRUE(hint.isHidden());
  EXPECT_EQ(hint.text(), "");
  tabs.clear();
  delete a;
}

TEST(InputKeys, MacVirtualKeysMapToKeyboardUsages) {
  const std::pair<int, uint32_t> cases[] = {{0x00, 0x04}, {0x05, 0x0A}, {0x12, 0x1E}, {0x1D, 0x27}, {0x24, 0x28},
                                            {0x33, 0x2A}, {0x75, 0x4C}, {0x37, 0xE3}, {0x36, 0xE7}, {0x3A, 0xE2},
                                            {0x3D, 0xE6}, {0x3B, 0xE0}, {0x3E, 0xE4}, {0x7A, 0x3A}, {0x6F, 0x45},
                                            {0x7E, 0x52}, {0x3F, 0},    {-1, 0},     {200, 0}};
  for (auto [key, usage] : cases) EXPECT_EQ(ui::common::hidUsageOfMacVirtualKey(key), usage) << key;
}

TEST(InputKeys, EvdevCodesMapToKeyboardUsages) {
  const std::pair<int, uint32_t> cases[] = {{30, 0x04}, {34, 0x0A}, {2, 0x1E}, {11, 0x27}, {28, 0x28}, {1, 0x29},
                                            {29, 0xE0}, {97, 0xE4}, {125, 0xE3}, {126, 0xE7}, {59, 0x3A}, {88, 0x45},
                                            {103, 0x52}, {0, 0},    {84, 0},     {500, 0}};
  for (auto [evdev, usage] : cases) EXPECT_EQ(ui::common::hidUsageOfEvdev(evdev), usage) << evdev;
}


// A widget that counts the presses it receives.
class PressCount : public QWidget {
 public:
  using QWidget::QWidget;
  int presses = 0;

 protected:
  void mousePressEvent(QMouseEvent* e) override {
    ++presses;
    e->accept();
  }
};

// The stand-in host's native relative mode: one window holds the pointer,
// each move becomes an integer delta from where the pointer was, and a
// press anywhere goes to the widget under the centre (the image, whose
// presses reach the peer), not to the one under the hidden pointer.
TEST(HostRelativeMouse, OneWindowHoldsThePointerAndGetsIntegerDeltas) {
  std::vector<std::tuple<int64_t, int, int>> posted;
  stand_in::RelativeMouse mouse([&posted](int64_t w, int dx, int dy) { posted.emplace_back(w, dx, dy); });
  QWidget a, b;
  a.resize(200, 100);
  auto* image = new PressCount(&a);
  image->setGeometry(50, 25, 100, 50);
  auto* corner = new PressCount(&a);
  corner->setGeometry(0, 0, 40, 20);
  a.show();
  b.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&a));
  EXPECT_EQ(mouse.handle(1, &a, "enableNativeRelativeMouseMode"), QVariant(true));
  EXPECT_EQ(mouse.handle(2, &b, "enableNativeRelativeMouseMode"), QVariant(false));
  EXPECT_EQ(mouse.holder(), 1);
  // A move event, from where the window system put the pointer (or a late
  // one, from before the pointer went elsewhere).
  auto event = [&a](QPoint global) {
    QMouseEvent e(QEvent::MouseMove, QPointF(a.mapFromGlobal(global)), QPointF(global), Qt::NoButton, Qt::NoButton,
                  Qt::NoModifier);
    return QApplication::sendEvent(&a, &e);
  };
  auto move = [&event](QPoint global) {
    QCursor::setPos(global);
    event(global);
  };
  // Each move counts from where the pointer was; one far from the centre
  // puts the pointer back there, and that is no move, nor is an event that
  // comes late from before it.
  const QPoint c = mouse.centre();
  move(c + QPoint(5, -3));
  move(c + QPoint(7, -2));
  move(c + QPoint(107, -2));
  EXPECT_EQ(QCursor::pos(), c);
  event(c + QPoint(107, -2));
  move(c + QPoint(3, 3));
  EXPECT_EQ(posted, (std::vector<std::tuple<int64_t, int, int>>{{1, 5, -3}, {1, 2, 1}, {1, 100, 0}, {1, 3, 3}}));
  // Through the window, as the window system delivers it (the host lets
  // it go behind the moves made before it).
  QTest::mouseClick(a.windowHandle(), Qt::LeftButton, {}, QPoint(10, 10));  // over the corner widget
  QCoreApplication::processEvents();
  EXPECT_EQ(image->presses, 1);
  EXPECT_EQ(corner->presses, 0);
  EXPECT_FALSE(mouse.handle(1, &a, "holdMouse"));
  EXPECT_TRUE(mouse.handle(2, &b, "disableNativeRelativeMouseMode"));  // not the holder: nothing
  EXPECT_EQ(mouse.holder(), 1);
  EXPECT_TRUE(mouse.handle(1, &a, "disableNativeRelativeMouseMode"));
  EXPECT_FALSE(mouse.holder());
  const size_t deltas = posted.size();  // the click's own move to it counted while held
  QTest::mouseClick(a.windowHandle(), Qt::LeftButton, {}, QPoint(10, 10));  // released: where the pointer is
  EXPECT_EQ(image->presses, 1);
  EXPECT_EQ(corner->presses, 1);
  move(mouse.centre() + QPoint(1, 1));
  EXPECT_EQ(posted.size(), deltas);
  EXPECT_EQ(mouse.handle(2, &b, "enableNativeRelativeMouseMode"), QVariant(true));
  mouse.windowGone(2);
  EXPECT_FALSE(mouse.holder());
}

}  // namespace

namespace {

// Control and Command by the physical key, the same for the peer's keys and
// the shortcut recording: the host turns Qt's Mac swap off, and only where
// Qt swaps are Qt's Control and Meta read the other way round.
TEST(PhysicalModifiers, ControlIsControlUnlessQtSwapsIt) {
  using ui::common::physicalModifiersOf;
  struct Case {
    Qt::KeyboardModifiers mods;
    bool swaps, control, command;
  } cases[] = {{Qt::ControlModifier, false, true, false},
               {Qt::MetaModifier, false, false, true},
               {Qt::ControlModifier, true, false, true},
               {Qt::MetaModifier, true, true, false}};
  for (const auto& c : cases) {
    const auto m = physicalModifiersOf(c.mods | Qt::ShiftModifier, c.swaps);
    EXPECT_EQ(m.control, c.control) << c.mods.toInt() << c.swaps;
    EXPECT_EQ(m.command, c.command) << c.mods.toInt() << c.swaps;
    EXPECT_TRUE(m.shift);
    EXPECT_FALSE(m.alt);
  }
  EXPECT_FALSE(ui::common::qtSwapsControlAndMeta());  // not on this platform, nor with the host's setting
}

}  // namespace

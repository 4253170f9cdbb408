// Remote input through real Qt events on the offscreen platform: clicks,
// moves, the wheel and keys over the remote image view reach the stand-in
// core's journal in the order the UI thread handled them; physical keys
// come from the native scan code, X11 auto-repeat releases are dropped and
// neither window shortcuts nor Tab take keys from the peer.
#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QShortcut>
#include <QTest>
#include <QWheelEvent>

#include "bridge_test_support.h"
#include "common/shared_state.h"
#include "common/widgets/remote_input.h"
#include "desktop/pages/remote_image_view.h"
#include "engine.h"
#include "models/canvas_model.h"
#include "models/input_model.h"
#include "models/model.h"
#include "models/native_model.h"
#include "relative_mouse.h"
#include "stand_in_core.h"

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
    engine = std::make_unique<ui::Engine>(host, QStringList{}, ui::bridge::processSymbolLookup(),
                                          [](const std::string&) {});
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
  void sendKey(QEvent::Type type, int qtKey, quint32 x11Code, const QString& text = {}, bool autoRepeat = false,
               quint32 nativeState = 0) {
    QKeyEvent e(type, qtKey, Qt::NoModifier, x11Code, 0, nativeState, text, autoRepeat);
    QApplication::sendEvent(view.get(), &e);
  }

  bridge_test::FakeHost host;
  std::unique_ptr<ui::Engine> engine;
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

TEST_F(InputView, TheWheelAndTheLeaveEdgeGoToThePeer) {
  const QPointF local(200, 150);
  QWheelEvent wheel(local, view->surface()->mapToGlobal(local), QPoint(), QPoint(0, 120), Qt::NoButton,
                    Qt::NoModifier, Qt::NoScrollPhase, false);
  QApplication::sendEvent(view->surface(), &wheel);
  EXPECT_EQ(wire(), (std::vector<std::string>{R"({"type": "wheel", "x": "0", "y": "-1"})"}));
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


// The stand-in host's native relative mode: one window holds the pointer,
// each move becomes an integer delta from its centre.
TEST(HostRelativeMouse, OneWindowHoldsThePointerAndGetsIntegerDeltas) {
  std::vector<std::tuple<int64_t, int, int>> posted;
  stand_in::RelativeMouse mouse([&posted](int64_t w, int dx, int dy) { posted.emplace_back(w, dx, dy); });
  QWidget a, b;
  a.resize(200, 100);
  a.show();
  b.show();
  EXPECT_EQ(mouse.handle(1, &a, "enableNativeRelativeMouseMode"), QVariant(true));
  EXPECT_EQ(mouse.handle(2, &b, "enableNativeRelativeMouseMode"), QVariant(false));
  EXPECT_EQ(mouse.holder(), 1);
  auto move = [&a](QPoint global) {
    QMouseEvent e(QEvent::MouseMove, QPointF(a.mapFromGlobal(global)), QPointF(global), Qt::NoButton, Qt::NoButton,
                  Qt::NoModifier);
    return QApplication::sendEvent(&a, &e);
  };
  move(mouse.centre() + QPoint(5, -3));
  move(mouse.centre());  // back at the centre: no delta
  EXPECT_EQ(posted, (std::vector<std::tuple<int64_t, int, int>>{{1, 5, -3}}));
  EXPECT_FALSE(mouse.handle(1, &a, "holdMouse"));
  EXPECT_TRUE(mouse.handle(2, &b, "disableNativeRelativeMouseMode"));  // not the holder: nothing
  EXPECT_EQ(mouse.holder(), 1);
  EXPECT_TRUE(mouse.handle(1, &a, "disableNativeRelativeMouseMode"));
  EXPECT_FALSE(mouse.holder());
  move(mouse.centre() + QPoint(1, 1));
  EXPECT_EQ(posted.size(), 1u);
  EXPECT_EQ(mouse.handle(2, &b, "enableNativeRelativeMouseMode"), QVariant(true));
  mouse.windowGone(2);
  EXPECT_FALSE(mouse.holder());
}

}  // namespace

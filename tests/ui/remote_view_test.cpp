// The remote view's models against the stand-in core: the canvas (view
// styles, offsets, edge scrolling), the display geometry with the monitor
// restore, the window coordinate records, the frame path from the core's
// lent buffer to the painted image, and the cursor model with its system
// cursors.
#include <cmath>

#include <QCursor>
#include <QPainter>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

#include "app_engine.h"
#include "base/desktop_multi_window.h"
#include "base/native_model.h"
#include "bridge_test_support.h"
#include "common/session_page_state.h"
#include "common/widgets/remote_input.h"
#include "frames.h"
#include "host.h"
#include "models/canvas_model.h"
#include "models/cursor_model.h"
#include "models/image_model.h"
#include "models/model.h"
#include "models/texture_model.h"
#include "models/window_coords.h"
#include "sessions.h"
#include "stand_in_core.h"
#include "texture_sink.h"
#include "textures.h"

namespace core = stand_in::core;
using bridge_test::waitUntil;
using ui::FFI;
using ui::Json;

namespace {

Json displaysJson(const std::vector<std::array<int, 4>>& displays, double firstScale = 1) {
  Json list = Json::array();
  for (const auto& d : displays) {
    Json e{{"x", d[0]}, {"y", d[1]}, {"width", d[2]}, {"height", d[3]}, {"cursor_embedded", 0}};
    if (list.empty() && firstScale != 1) e["scale"] = firstScale;
    list.push_back(e);
  }
  return list;
}

Json peerInfo(const std::vector<std::array<int, 4>>& displays, int current, const std::string& platform = "Windows") {
  return Json{{"name", "peer_info"},         {"version", "1.4.0"},       {"username", "u"},
              {"hostname", "h"},             {"platform", platform},     {"sas_enabled", "false"},
              {"current_display", std::to_string(current)},              {"displays", displaysJson(displays).dump()},
              {"features", R"({"privacy_mode":false})"},                 {"platform_additions", "{}"}};
}

// A host whose texture plug-ins are the stand-in host's own.
class TextureHost : public bridge_test::FakeHost {
 public:
  stand_in::Textures textures;
  std::vector<std::pair<QString, qlonglong>> calls;  // method, key or id
  std::vector<std::pair<QString, QVariant>> windowCalls;  // method, argument of the window channels
  void invokeHost(int64_t id, const QString& channel, const QString& method, const QVariant& argument,
                  ui::MethodReply reply) override {
    if (channel == ui::kInterWindowChannel || channel == ui::kWindowControlChannel) windowCalls.emplace_back(method, argument);
    if (channel == "texture_rgba_renderer" || channel == "ui_gpu_texture_renderer") {
      const QVariantMap m = argument.toMap();
      calls.emplace_back(method, m.contains("key") ? m.value("key").toLongLong() : m.value("id").toLongLong());
      auto result = textures.handle(nullptr, channel, method, argument);
      if (reply) reply(result);
      return;
    }
    bridge_test::FakeHost::invokeHost(id, channel, method, argument, std::move(reply));
  }
  bool lendTexture(int64_t textureId, const std::function<void(const uchar*, int, int)>& use) override {
    return textures.lend(textureId, use);
  }
  int count(const QString& method) const {
    return static_cast<int>(std::count_if(calls.begin(), calls.end(), [&](const auto& c) { return c.first == method; }));
  }
};

class View : public ::testing::Test {
 protected:
  void SetUp() override {
    core::reset();
    core::scriptPeer([](const std::string&, const std::vector<int32_t>&) { return std::vector<core::Msg>{}; });
    engine = std::make_unique<ui::AppEngine>(host, QStringList{}, ui::bridge::processSymbolLookup(),
                                          [this](const std::string& line) { logs.push_back(line); });
    ASSERT_TRUE(bridge_test::run(engine->start()));
  }
  void TearDown() override {
    core::stopPacedPattern();
    for (auto& f : ffis)
      if (f->started() && !f->closed) bridge_test::run(f->close());
    QTest::qWait(100);  // the core's last answers arrive before the window goes
    ffis.clear();
    engine.reset();
    core::reset();
  }
  std::shared_ptr<FFI> session(const QString& peer = "123", bool start = true) {
    auto ffi = FFI::create(*engine);
    ui::common::initSharedStates(engine->registry(), peer);
    if (start) {
      ui::FfiStartArgs args;
      args.id = peer;
      ffi->start(std::move(args));
    }
    ffis.push_back(ffi);
    return ffi;
  }
  static std::string sid(const FFI& f) { return f.sessionId.toString(QUuid::WithoutBraces).toStdString(); }
  ui::bridge::KelvoranImpl& bind() { return engine->platformFFI().ffiBind(); }
  void setStyle(FFI& f, const std::string& style) {
    auto set = bind().sessionSetViewStyle(f.sessionId, style);
    ASSERT_TRUE(waitUntil([&] { return set.isDone(); }));
  }
  void setUiOption(FFI& f, const std::string& k, const std::string& v) {
    auto set = bind().sessionSetUiOption(f.sessionId, k, v);
    ASSERT_TRUE(waitUntil([&] { return set.isDone(); }));
  }
  // A view of w x h logical pixels (the window adds its border and tab bar).
  static void viewOf(ui::CanvasModel& c, double w, double h, double dpr = 1) {
    c.setViewMetrics([&c, w, h, dpr] {
      return ui::ViewMetrics{QSizeF(w + c.leftToEdge() + c.rightToEdge(), h + c.topToEdge() + c.bottomToEdge()), dpr};
    });
  }
  // Applies the session's view style and waits until it is.
  static bool applyStyle(ui::CanvasModel& c) {
    bool done = false;
    c.updateViewStyle(true, [&done] { done = true; });
    return waitUntil([&done] { return done; });
  }
  void postPeerInfo(FFI& f, const Json& info) {
    core::postSessionItem(sid(f), core::arr({core::i32(0), core::str(info.dump())}));
  }
  int logCount(const std::string& prefix) const {
    return static_cast<int>(
        std::count_if(logs.begin(), logs.end(), [&](const auto& l) { return l.rfind(prefix, 0) == 0; }));
  }
  std::vector<Json> journal(const std::string& call) const {
    std::vector<Json> out;
    for (const auto& e : core::journalOf(call)) out.push_back(e.args);
    return out;
  }

  TextureHost host;
  std::unique_ptr<ui::AppEngine> engine;
  std::vector<std::shared_ptr<FFI>> ffis;
  std::vector<std::string> logs;
};

// The scale and offset each view style gives.
TEST_F(View, ViewStylesGiveTheirScaleAndCentreTheImage) {
  struct Case {
    const char* style;
    double viewW, viewH, dpr;
    int displayW, displayH;
    const char* customPercent;
    double scale, x, y;
    bool exceeds;
  };
  const Case cases[] = {
      {"adaptive", 960, 600, 1, 1920, 1080, nullptr, 0.5, 0, 30, false},
      {"original", 960, 600, 2, 1920, 1080, nullptr, 0.5, 0, 30, false},
      {"custom", 960, 600, 2, 1920, 1080, "150", 0.75, -240, -105, true},
      {"custom", 960, 600, 1, 1920, 1080, "bad", 1, -480, -240, true},
      {"original", 1280, 700, 1, 2560, 1440, nullptr, 1, -640, -370, true},
      {"original", 1000, 800, 1, 640, 480, nullptr, 1, 180, 160, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.style) + " " + std::to_string(c.dpr));
    auto f = session("123", false);
    setStyle(*f, c.style);
    if (c.customPercent) setUiOption(*f, "custom_scale_percent", c.customPercent);
    f->ffiModel->rect = QRectF(0, 0, c.displayW, c.displayH);
    viewOf(*f->canvasModel, c.viewW, c.viewH, c.dpr);
    ASSERT_TRUE(applyStyle(*f->canvasModel));
    EXPECT_DOUBLE_EQ(f->canvasModel->scale, c.scale);
    EXPECT_DOUBLE_EQ(f->canvasModel->x, c.x);
    EXPECT_DOUBLE_EQ(f->canvasModel->y, c.y);
    EXPECT_EQ(f->canvasModel->imageExceedsView.get(), c.exceeds);
    EXPECT_EQ(f->canvasModel->devicePixelRatio, c.dpr);
  }
  EXPECT_EQ((ui::ViewStyle{"adaptive", 960, 600, 0, 1080}.scale()), 1);
}

// Sizes compare to the hundredth of a pixel; "custom" is always applied again.
TEST_F(View, AnUnchangedStyleIsNotAppliedAgain) {
  EXPECT_EQ((ui::ViewStyle{"adaptive", 800.001, 600, 1920, 1080}), (ui::ViewStyle{"adaptive", 800, 600, 1920, 1080}));
  EXPECT_NE((ui::ViewStyle{"adaptive", 800.006, 600, 1920, 1080}), (ui::ViewStyle{"adaptive", 800, 600, 1920, 1080}));
  EXPECT_EQ(ui::ViewStyle::double2Int(0.125), 13);  // ties away from zero
  EXPECT_EQ(ui::ViewStyle::double2Int(-0.125), -13);
  for (const char* style : {"adaptive", "custom"}) {
    SCOPED_TRACE(style);
    auto f = session("123", false);
    setStyle(*f, style);
    f->ffiModel->rect = QRectF(0, 0, 1920, 1080);
    viewOf(*f->canvasModel, 800, 600);
    ASSERT_TRUE(applyStyle(*f->canvasModel));
    QSignalSpy spy(f->canvasModel.get(), &ui::CanvasModel::changed);
    viewOf(*f->canvasModel, 800.001, 600);
    ASSERT_TRUE(applyStyle(*f->canvasModel));
    EXPECT_EQ(spy.count(), std::string(style) == "custom" ? 1 : 0);
  }
  auto f = session("123", false);
  EXPECT_EQ(f->canvasModel->getDisplayWidth(), 1080);  // no displays rect yet
  EXPECT_EQ(f->canvasModel->getDisplayHeight(), 720);
  f->canvasModel->setScrollPercent(std::nan(""), INFINITY);
  EXPECT_EQ(f->canvasModel->scrollX, 0);
  EXPECT_EQ(f->canvasModel->scrollY, 0);
  EXPECT_THROW(ui::scrollStyleFromString("sideways"), std::invalid_argument);
}

// A scroll view as the canvas sees it.
struct FakeBar : ui::ScrollController::Client {
  double pos = 0, max = 0, page = 100;
  double position() const override { return pos; }
  double minExtent() const override { return 0; }
  double maxExtent() const override { return max; }
  double viewportExtent() const override { return page; }
  void jumpTo(double p) override { pos = p; }
};

TEST_F(View, EdgeScrollingArmsInTheInnerAreaThenBumpsThePointer) {
  auto f = session("123", false);
  auto& c = *f->canvasModel;
  viewOf(c, 1000, 800);
  c.updateSize();
  FakeBar h, v;
  h.pos = 200, h.max = 600, v.pos = 0, v.max = 0;
  c.horizontal.attach(&h);
  c.vertical.attach(&v);
  std::vector<std::pair<int, int>> bumps;
  bool bumpAnswer = true;
  c.setBumpMouse([&](int dx, int dy) -> QCoro::Task<std::optional<bool>> {
    bumps.emplace_back(dx, dy);
    co_return bumpAnswer;
  });
  auto move = [&](double x, double y) { ASSERT_TRUE(bridge_test::run(c.edgeScrollMouse(x, y))); };
  move(5, 400);  // inactive: nothing
  EXPECT_TRUE(bumps.empty());
  c.rearmEdgeScroll();
  move(5, 400);  // entered across the edge: armed, no scroll
  EXPECT_EQ(c.edgeScrollState, ui::EdgeScrollState::armed);
  EXPECT_TRUE(bumps.empty());
  move(150, 400);
  EXPECT_EQ(c.edgeScrollState, ui::EdgeScrollState::active);
  EXPECT_TRUE(bumps.empty());
  move(5, 400);
  ASSERT_EQ(bumps.size(), 1u);
  EXPECT_EQ(bumps[0], std::make_pair(96, 0));
  EXPECT_EQ(h.pos, 105);
  EXPECT_DOUBLE_EQ(c.scrollX, 105.0 / 700);
  move(100, 400);  // exactly the thickness: not in the band
  move(900, 400);  // exactly width - thickness: in the band, zero component
  EXPECT_EQ(bumps.size(), 1u);
  // A refused bump switches to the fallback ticker for good.
  bumpAnswer = false;
  move(990, 400);
  EXPECT_EQ(bumps.size(), 2u);
  EXPECT_EQ(bumps[1], std::make_pair(-91, 0));
  EXPECT_FALSE(c.bumpMouseAvailable());
  EXPECT_TRUE(c.edgeScrollFallback().running);
  EXPECT_EQ(c.edgeScrollFallback().velocity, QPointF(90, 0));
  c.edgeScrollFallbackTick(1000);  // the first tick only records the time
  EXPECT_EQ(h.pos, 105);
  c.edgeScrollFallbackTick(1000 + 50);  // 50 ms: 90 x 0.1 x 3
  EXPECT_NEAR(h.pos, 105 + 27, 1e-9);
  // At the end of the range the vector is zero: the ticker stops.
  h.pos = 600;
  move(990, 400);
  EXPECT_FALSE(c.edgeScrollFallback().running);
  EXPECT_EQ(bumps.size(), 2u);
  c.disableEdgeScroll();
  EXPECT_EQ(c.edgeScrollState, ui::EdgeScrollState::inactive);
  c.horizontal.detach(&h);
  c.vertical.detach(&v);
}

// The fallback ticker runs on the scheduler the remote page gave it: a frame
// every 16 ms, the first only noting the time; a start while it runs takes
// the new vector from the next frame, and a stop leaves no frame behind.
TEST_F(View, TheEdgeScrollFallbackTicksOnTheWindowsClock) {
  auto f = session("123", false);
  auto& c = *f->canvasModel;
  viewOf(c, 1000, 800);
  c.updateSize();
  FakeBar h, v;
  h.pos = 200, h.max = 600;
  c.horizontal.attach(&h);
  c.vertical.attach(&v);
  ui::VirtualScheduler clock;
  c.initializeEdgeScrollFallback(clock);
  c.setBumpMouse([](int, int) -> QCoro::Task<std::optional<bool>> { co_return false; });
  c.rearmEdgeScroll();
  for (const double x : {150.0, 990.0}) ASSERT_TRUE(bridge_test::run(c.edgeScrollMouse(x, 400)));
  ASSERT_TRUE(c.edgeScrollFallback().running);
  EXPECT_EQ(c.edgeScrollFallback().velocity, QPointF(90, 0));
  clock.advance(16);
  EXPECT_EQ(h.pos, 200);
  clock.advance(16);  // 16 ms of a 60-Hz frame: 90 x 0.1 x 16 / 16.67
  EXPECT_NEAR(h.pos, 200 + 8.64, 1e-9);
  ASSERT_TRUE(bridge_test::run(c.edgeScrollMouse(960, 400)));  // nearer the edge: a new vector, no pause
  EXPECT_EQ(c.edgeScrollFallback().velocity, QPointF(60, 0));
  clock.advance(16);
  EXPECT_NEAR(h.pos, 200 + 8.64 + 5.76, 1e-9);
  c.cancelEdgeScroll();
  EXPECT_FALSE(c.edgeScrollFallback().running);
  EXPECT_EQ(clock.pending(), 0u);
  // Started again, its first frame only notes the time once more.
  ui::common::EdgeScrollFallbackState direct(c, clock);
  direct.velocity = QPointF(-30, 0);
  direct.start();
  clock.advance(32);
  EXPECT_NEAR(h.pos, 200 + 8.64 + 5.76 - 2.88, 1e-9);
  direct.stop();
  c.disableEdgeScroll();
  c.horizontal.detach(&h);
  c.vertical.detach(&v);
}

// Without a bump of its own, a session window's canvas asks the main window,
// which moves the system pointer through the host.
TEST(EdgeScrollBump, TheDefaultBumpMovesThePointerThroughTheMainWindow) {
  core::reset();
  {
    stand_in::Host windows{stand_in::AppLibrary{&qexa_app_create_engine, &qexa_app_destroy_engine}};
    windows.createMain({});
    ASSERT_TRUE(bridge_test::run(windows.start(0)));
    auto* main = dynamic_cast<ui::AppEngine*>(windows.engine(0));
    auto created = main->multiWindow().createWindow(R"({"type":1,"id":"123"})");
    ASSERT_TRUE(waitUntil([&] { return created.isDone(); }));
    const int64_t id = created.value().windowId();
    ASSERT_TRUE(waitUntil([&] { return windows.engine(id) && dynamic_cast<ui::AppEngine*>(windows.engine(id))->started(); }));
    auto f = FFI::create(*dynamic_cast<ui::AppEngine*>(windows.engine(id)));
    auto& c = *f->canvasModel;
    c.setViewMetrics([&c] {
      return ui::ViewMetrics{QSizeF(1000 + c.leftToEdge() + c.rightToEdge(), 800 + c.topToEdge() + c.bottomToEdge()), 1};
    });
    c.updateSize();
    FakeBar h, v;
    h.pos = 200, h.max = 600;
    c.horizontal.attach(&h);
    c.vertical.attach(&v);
    QCursor::setPos(500, 400);
    c.rearmEdgeScroll();
    for (const double x : {5.0, 150.0, 5.0}) ASSERT_TRUE(bridge_test::run(c.edgeScrollMouse(x, 400)));
    EXPECT_EQ(QCursor::pos(), QPoint(596, 400));
    EXPECT_EQ(h.pos, 105);
    EXPECT_TRUE(c.bumpMouseAvailable());
    EXPECT_FALSE(c.edgeScrollFallback().running);
    c.disableEdgeScroll();
    c.horizontal.detach(&h);
    c.vertical.detach(&v);
    f.reset();
    // The pointer entering the main window starts its home page's input-block
    // check (a 120 ms wait, then the core's mouse time); it ends before the windows close.
    waitUntil([] {
      const auto asked = core::journalOf("main_get_mouse_time").size();
      return asked > 0 && asked == core::journalOf("main_check_mouse_time").size();
    }, 1000);
    QTest::qWait(50);
  }
  QTest::qWait(100);
  core::reset();
}

TEST_F(View, DisplaysRectangleAndTheSizesToldToTheCore) {
  auto f = session();
  auto& m = *f->ffiModel;
  m.pi.platform = "Windows";
  m.pi.displays = {ui::Display{0, 0, 1920, 1080}, ui::Display{1920, 0, 1280, 1024}, ui::Display{3200, 0, 800, 600}};
  m.pi.displays[0].scale = 2;
  EXPECT_EQ(m.getDisplaysRect({m.pi.displays[0], m.pi.displays[1]}, false), QRectF(0, 0, 3200, 1080));
  EXPECT_EQ(m.getDisplaysRect({m.pi.displays[0], m.pi.displays[1]}, true), QRectF(0, 0, 3200, 1024));
  EXPECT_EQ(m.getDisplaysRect({}, true), std::nullopt);
  m.pi.platform = "Linux";  // a Linux peer always counts its display scale
  EXPECT_EQ(m.getDisplaysRect({m.pi.displays[0], m.pi.displays[1]}, false), QRectF(0, 0, 3200, 1024));
  m.pi.platform = "Windows";
  m.pi.currentDisplay = 5;
  EXPECT_EQ(m.displaysRect(), std::nullopt);
  m.updateCurDisplay(f->sessionId);
  EXPECT_TRUE(journal("session_set_size").empty());
  m.pi.currentDisplay = -1;
  m.updateCurDisplay(f->sessionId);
  EXPECT_EQ(m.rect, QRectF(0, 0, 4000, 1080));
  ASSERT_TRUE(waitUntil([&] { return journal("session_set_size").size() == 3u; }));
  for (int i = 0; i < 3; ++i) EXPECT_EQ(journal("session_set_size")[i]["display"], i);
  EXPECT_EQ(f->cursorModel->displayOriginX(), 0);
  m.updateCurDisplay(f->sessionId);  // the same rectangle: nothing again
  QTest::qWait(50);
  EXPECT_EQ(journal("session_set_size").size(), 3u);
  m.pi.currentDisplay = 1;
  m.updateCurDisplay(f->sessionId);
  ASSERT_TRUE(waitUntil([&] { return journal("session_set_size").size() == 4u; }));
  EXPECT_EQ(journal("session_set_size")[3], (Json{{"sessionId", sid(*f)}, {"display", 1}, {"width", 1280}, {"height", 1024}}));
  EXPECT_EQ(f->cursorModel->displayOriginX(), 1920);
}

// After a reconnect the user's display comes back at the first image or after 1,500 ms.
TEST_F(View, ThePendingMonitorRestoreWaitsForTheFirstImageOrItsTimer) {
  auto clock = std::make_unique<ui::VirtualScheduler>();
  auto* virt = clock.get();
  engine->setScheduler(std::move(clock));
  const std::vector<std::array<int, 4>> three = {{0, 0, 1920, 1080}, {1920, 0, 1280, 1024}, {3200, 0, 800, 600}};
  struct Case {
    const char* useAllMine;
    int chosen;
    bool byImage;
    std::optional<int> switched;
  };
  const Case cases[] = {{"", 2, false, 2}, {"", 2, true, 2}, {"", -1, false, -1}, {"Y", 2, false, std::nullopt},
                        {"", 0, false, std::nullopt}, {"", 7, false, std::nullopt}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.chosen);
    auto f = session();
    auto set = bind().sessionSetUseAllMyDisplaysForTheRemoteSession(f->sessionId, c.useAllMine);
    ASSERT_TRUE(waitUntil([&] { return set.isDone(); }));
    const size_t before = journal("session_switch_display").size();
    f->ffiModel->lastSelectedDisplay = c.chosen;
    ASSERT_TRUE(bridge_test::run(f->ffiModel->handlePeerInfo(peerInfo(three, 0), "123", false)));
    EXPECT_EQ(f->ffiModel->pendingMonitorRestore, c.switched);
    if (c.byImage) {
      f->applyPendingMonitorRestore();  // what the first image does
    } else {
      virt->advance(1499);
      EXPECT_EQ(journal("session_switch_display").size(), before);
      virt->advance(1);
    }
    const auto calls = journal("session_switch_display");
    if (!c.switched) {
      EXPECT_EQ(calls.size(), before);
      continue;
    }
    ASSERT_EQ(calls.size(), before + 1);
    const Json expected = *c.switched == -1 ? Json{0, 1, 2} : Json{*c.switched};
    EXPECT_EQ(calls.back()["value"], expected);
    EXPECT_EQ(f->ffiModel->pi.currentDisplay, *c.switched);
    EXPECT_EQ(f->ffiModel->lastSelectedDisplay, c.chosen);  // not recorded again
    EXPECT_FALSE(f->ffiModel->pendingMonitorRestore);
  }
}

// With the setting on, display 0 stays in this window, full screen on the
// first local screen, and each further display opens on a screen of its own
// (three peer displays, two local screens: one more window).
TEST_F(View, AllMyDisplaysSpreadThePeersDisplaysOverTheLocalScreens) {
  core::scriptSync("main_get_displays",
                   core::str(R"([{"x":0,"y":0,"w":1920,"h":1080},{"x":1920,"y":0,"w":1280,"h":1024}])"));
  core::scriptSync("is_support_multi_ui_session", core::boolean(true));
  const std::vector<std::array<int, 4>> three = {{0, 0, 1920, 1080}, {1920, 0, 1280, 1024}, {3200, 0, 800, 600}};
  auto opened = [this] {
    std::vector<Json> out;
    for (const auto& [method, argument] : host.windowCalls)
      if (method == "open_monitor_session") {
        EXPECT_EQ(argument.toMap().value("targetWindowId").toLongLong(), 0);
        out.push_back(Json::parse(argument.toMap().value("arguments").toString().toStdString()));
      }
    return out;
  };
  struct Case {
    const char* useAllMine;
    bool fromCache;
    bool spread;
  };
  for (const Case c : {Case{"", false, false}, Case{"Y", true, false}, Case{"Y", false, true}}) {
    SCOPED_TRACE(std::string(c.useAllMine) + (c.fromCache ? " from cache" : ""));
    auto f = session();
    auto set = bind().sessionSetUseAllMyDisplaysForTheRemoteSession(f->sessionId, c.useAllMine);
    ASSERT_TRUE(waitUntil([&] { return set.isDone(); }));
    host.windowCalls.clear();
    const size_t switches = journal("session_switch_display").size();
    ASSERT_TRUE(bridge_test::run(f->ffiModel->handlePeerInfo(peerInfo(three, 1), "123", c.fromCache)));
    if (!c.spread) {
      QTest::qWait(50);
      EXPECT_EQ(journal("session_switch_display").size(), switches);
      EXPECT_TRUE(opened().empty());
      continue;
    }
    ASSERT_TRUE(waitUntil([&] { return !opened().empty(); }));
    EXPECT_EQ(journal("session_switch_display").back()["value"], Json{0});
    EXPECT_EQ(f->ffiModel->pi.currentDisplay, 0);
    EXPECT_EQ(ui::common::CurrentDisplayState::find(engine->registry(), "123")->get(), 0);
    const auto frame = std::find_if(host.windowCalls.begin(), host.windowCalls.end(),
                                    [](const auto& call) { return call.first == "setFrame"; });
    ASSERT_NE(frame, host.windowCalls.end());
    const QVariantMap target = frame->second.toMap();
    EXPECT_EQ(QRectF(target.value("left").toDouble(), target.value("top").toDouble(), target.value("width").toDouble(),
                     target.value("height").toDouble()),
              QRectF(30, 30, 600, 400));
    QTest::qWait(50);
    ASSERT_EQ(opened().size(), 1u);
    EXPECT_EQ(opened()[0].dump(), R"({"window_id":0,"peer_id":"123","display":1,"display_count":3,"window_type":1,)"
                                  R"("screen_rect":{"l":1920.0,"t":0.0,"r":3200.0,"b":1024.0}})");
  }
}

TEST_F(View, WindowCoordinateRecordsRoundTripAndRefuseIntegers) {
  const Json rect{{"l", 10.0}, {"t", 20.0}, {"w", 300.0}, {"h", 200.0}};
  const QRectF r = ui::RemoteWindowCoords::rectFromJson(rect);
  EXPECT_EQ(r, QRectF(QPointF(10, 20), QPointF(310, 220)));
  EXPECT_EQ(ui::RemoteWindowCoords::rectToJson(r), rect);

  ui::RemoteWindowCoords coords;
  coords.windowRect = QRectF(100, 50, 800, 600);
  coords.remoteRect = QRectF(0, 0, 1920, 1080);
  coords.canvas = ui::CanvasCoords{10, -5.5, 0.5, 0.25, 0, ui::ScrollStyle::scrolledge, QSizeF(798, 570)};
  coords.cursor.offset = QPointF(640, 360);
  const std::string text = coords.toJson().dump();
  EXPECT_EQ(text.rfind(R"({"canvas":{"x":10.0,"y":-5.5,"scale":0.5,"scrollX":0.25,"scrollY":0.0,)", 0), 0u) << text;
  EXPECT_NE(text.find(R"("cursor":{"offset_x":640.0,"offset_y":360.0},"windowRect":{"l":100.0,)"), std::string::npos);
  const auto back = ui::RemoteWindowCoords::fromText(text);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->windowRect, coords.windowRect);
  EXPECT_EQ(back->remoteRect, coords.remoteRect);
  EXPECT_EQ(back->canvas.scrollStyle, ui::ScrollStyle::scrolledge);
  EXPECT_EQ(back->canvas.size, QSizeF(798, 570));
  EXPECT_EQ(back->cursor.offset, QPointF(640, 360));
  EXPECT_EQ(back->relativeOffset, QPointF(0, 0));

  // Each scroll style travels by its name, from the canvas model and back.
  auto f = session("123", false);
  for (const auto& [style, name] : {std::pair{ui::ScrollStyle::scrollbar, "scrollbar"},
                                    std::pair{ui::ScrollStyle::scrollauto, "scrollauto"},
                                    std::pair{ui::ScrollStyle::scrolledge, "scrolledge"}}) {
    f->canvasModel->scrollStyle = style;
    const Json written = ui::CanvasCoords::fromCanvasModel(*f->canvasModel).toJson();
    EXPECT_EQ(written["scrollStyle"], name);
    EXPECT_EQ(ui::CanvasCoords::fromJson(written).scrollStyle, style);
  }
  Json unknown = coords.toJson();
  unknown["canvas"]["scrollStyle"] = "unknown";
  EXPECT_EQ(ui::RemoteWindowCoords::fromJson(unknown).canvas.scrollStyle, ui::ScrollStyle::scrollauto);
  for (const char* path : {"/canvas/x", "/cursor/offset_y", "/windowRect/w", "/canvas/size/h"}) {
    SCOPED_TRACE(path);
    Json integer = coords.toJson();
    integer[Json::json_pointer(path)] = 5;
    EXPECT_FALSE(ui::RemoteWindowCoords::fromText(integer.dump()));
    Json missing = coords.toJson();
    missing[Json::json_pointer(path)] = nullptr;
    EXPECT_FALSE(ui::RemoteWindowCoords::fromText(missing.dump()));
  }
  Json noStyle = coords.toJson();
  noStyle["canvas"].erase("scrollStyle");
  EXPECT_FALSE(ui::RemoteWindowCoords::fromText(noStyle.dump()));
  EXPECT_EQ(ui::canvasConfigText(1, 10, 20.5, -3, 0, 0.5),
            R"({"xCursor":10.0,"yCursor":20.5,"xCanvas":-3.0,"yCanvas":0.0,"scale":0.5,"currentDisplay":1})");
}

// Frames of the stand-in peer: decoded into the held image, released at once;
// a short frame is released and logged, never read.
TEST_F(View, FramesAreDecodedOnceAndShortFramesAreRejected) {
  auto f = session();
  f->ffiModel->pi.displays = {ui::Display{0, 0, 64, 32}, ui::Display{64, 0, 16, 16}};
  core::startTestPattern(sid(*f), 0, 64, 32, 3);
  ASSERT_TRUE(waitUntil([] { return core::counters().framesReleased == 3; }));
  core::stopTestPattern();
  const QImage& image = f->imageModel->image();
  ASSERT_EQ(image.size(), QSize(64, 32));
  EXPECT_EQ(image.pixel(40, 20), qRgb(20, 40, core::patternByte(2)));
  const uchar* before = image.constBits();
  // Only the first image places the cursor and the canvas: later frames
  // leave where the peer's cursor is alone.
  ASSERT_TRUE(waitUntil([&] { return f->cursorModel->x == 1; }));
  f->cursorModel->x = 500;
  core::startTestPattern(sid(*f), 0, 64, 32, 2);  // the same size: the same pixels are reused
  ASSERT_TRUE(waitUntil([] { return core::counters().framesReleased == 5; }));
  core::stopTestPattern();
  QTest::qWait(50);
  EXPECT_EQ(f->cursorModel->x, 500);
  EXPECT_EQ(f->imageModel->image().constBits(), before);
  EXPECT_EQ(f->imageModel->image().pixel(3, 5), qRgb(5, 3, core::patternByte(1)));
  // 8 x 4 frames for a 16 x 16 display are short.
  core::startTestPattern(sid(*f), 1, 8, 4, 1);
  ASSERT_TRUE(waitUntil([] { return core::counters().framesReleased == 6; }));
  core::stopTestPattern();
  EXPECT_EQ(logCount("onRgba error: frame of 128 bytes is short of 16x16x4"), 1);
  EXPECT_EQ(f->imageModel->image().size(), QSize(64, 32));
  QSignalSpy spy(f->imageModel.get(), &ui::ImageModel::changed);
  ASSERT_TRUE(bridge_test::run(f->imageModel->update(std::nullopt)));
  EXPECT_FALSE(f->imageModel->hasImage());
  EXPECT_EQ(spy.count(), 0);
}

TEST_F(View, PainterFiltersAndTruncatesItsOffset) {
  using F = ui::ImagePainter::Filter;
  const std::pair<double, F> filters[] = {{1, F::none}, {1.0005, F::none}, {0.9995, F::none}, {1.5, F::medium},
                                          {0.5, F::medium}, {10, F::medium}, {12, F::high}};
  for (const auto& [scale, filter] : filters) EXPECT_EQ(ui::ImagePainter::filterFor(scale), filter) << scale;
  QImage source(4, 4, QImage::Format_RGB32);
  source.fill(qRgb(255, 0, 0));
  struct Case {
    double x, scale;
    int firstRed;
  };
  for (const auto& c : {Case{10.7, 1, 10}, Case{-0.9, 1, 0}, Case{5.5, 2, 10}, Case{1, 0.75, 1}}) {
    SCOPED_TRACE(c.x);
    QImage target(40, 4, QImage::Format_RGB32);
    target.fill(Qt::black);
    QPainter p(&target);
    const ui::ImagePainter painter{&source, c.x, 0, c.scale};
    painter.paint(p, target.rect());
    p.end();
    EXPECT_EQ(target.pixel(c.firstRed, 0), qRgb(255, 0, 0));
    if (c.firstRed > 0) {
      EXPECT_EQ(target.pixel(c.firstRed - 1, 0), qRgb(0, 0, 0));
    }
    // The view fills only around what the image covers whole: every pixel
    // of that rectangle is the image's.
    const QRect covered = painter.coveredRect(target.rect());
    ASSERT_FALSE(covered.isEmpty());
    EXPECT_EQ(covered.left(), c.firstRed);
    for (int y = covered.top(); y <= covered.bottom(); ++y)
      for (int x = covered.left(); x <= covered.right(); ++x) EXPECT_EQ(target.pixel(x, y), qRgb(255, 0, 0)) << x;
  }
  QImage clear(4, 4, QImage::Format_ARGB32);
  clear.fill(Qt::transparent);
  EXPECT_TRUE((ui::ImagePainter{&clear, 0, 0, 1}.coveredRect(QRect(0, 0, 8, 8)).isEmpty()));
  EXPECT_EQ((ui::ImagePainter{&source, 2, 1, 1}.coveredRect(QRect(0, 0, 5, 8))), QRect(2, 1, 3, 4));
  QImage target(8, 8, QImage::Format_RGB32);
  target.fill(Qt::black);
  QPainter p(&target);
  ui::ImagePainter{&source, std::nan(""), 0, 1}.paint(p, target.rect());
  p.end();
  EXPECT_EQ(target.pixel(0, 0), qRgb(0, 0, 0));
}

std::vector<uint8_t> solid(int w, int h, uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
  std::vector<uint8_t> out(static_cast<size_t>(w * h) * 4);
  for (size_t i = 0; i < out.size(); i += 4) {
    out[i] = r;
    out[i + 1] = g;
    out[i + 2] = b;
    out[i + 3] = a;
  }
  return out;
}

TEST_F(View, CursorImagesAreCachedWithinTheirLimits) {
  auto f = session();
  auto& m = *f->cursorModel;
  auto data = [&](const char* id, int w, int h) {
    m.setId(id);
    return bridge_test::run(m.updateCursorData(id, 1, 2, w, h, solid(w, h, 10, 20, 30, 255)));
  };
  ASSERT_TRUE(data("a", 8, 8));
  EXPECT_EQ(m.image().size(), QSize(8, 8));
  EXPECT_EQ(m.hotx, 1);
  ASSERT_TRUE(data("b", 4, 4));  // the remote cursor is not shown: one image is kept
  EXPECT_EQ(m.imageCount(), 1);
  EXPECT_TRUE(m.hasImageOf("b"));
  ui::common::ShowRemoteCursorState::trySet(engine->registry(), "123", true);
  for (int i = 0; i < 70; ++i) ASSERT_TRUE(data(std::to_string(i).c_str(), 2, 2));
  EXPECT_EQ(m.imageCount(), ui::CursorModel::kCacheLimit);
  EXPECT_EQ(m.switchedAwayCount(), static_cast<size_t>(ui::CursorModel::kCacheLimit));
  EXPECT_FALSE(m.dataOf("a")->data);  // the oldest switched-away cursor's pixels are released
  EXPECT_TRUE(m.dataOf("68")->data);
  // Pixels that do not match their size make the cursor unavailable.
  for (auto [w, h, n] : {std::tuple{0, 4, 0}, std::tuple{4, 4, 63}, std::tuple{4, 4, 65}}) {
    m.setId("bad");
    ASSERT_TRUE(bridge_test::run(m.updateCursorData("bad", 0, 0, w, h, std::vector<uint8_t>(n, 7))));
    EXPECT_EQ(m.unavailableId(), QString("bad"));
    EXPECT_TRUE(m.image().isNull());
  }
  m.setId("69");
  EXPECT_FALSE(m.unavailableId());
}

// A fetch that returns after the model was cleared is dropped; a cursor the
// core no longer keeps is marked unavailable and not fetched again.
TEST_F(View, CursorFetchesFollowTheirGeneration) {
  auto f = session();
  auto& m = *f->cursorModel;
  core::postCursorImage(sid(*f), "7", 3, 4, 4, 4, solid(4, 4, 1, 2, 3, 255));  // kept by the core
  ASSERT_TRUE(waitUntil([&] { return m.dataOf("7") != nullptr; }));
  m.clear();
  m.setId("7");
  m.updateCursorId();  // nothing cached: fetched from the core
  m.clear();           // ...and cleared before the answer
  ASSERT_TRUE(waitUntil([&] { return core::journalOf("session_get_cursor_shape").size() == 1u; }));
  QTest::qWait(50);
  EXPECT_EQ(m.dataOf("7"), nullptr);
  m.setId("7");
  m.updateCursorId();
  ASSERT_TRUE(waitUntil([&] { return m.dataOf("7") != nullptr; }));
  EXPECT_EQ(m.dataOf("7")->hotxOrigin, 3);
  core::forgetCursorShape("8");
  m.setId("8");
  m.updateCursorId();
  ASSERT_TRUE(waitUntil([&] { return m.unavailableId() == QString("8"); }));
  EXPECT_EQ(logCount("Cursor 8 is not kept by the core"), 1);
  m.updateCursorId();
  QTest::qWait(50);
  EXPECT_EQ(core::journalOf("session_get_cursor_shape").size(), 3u);
}

TEST_F(View, CursorPositionsCountAgainstTheLocalUserAfterTwoSeconds) {
  auto clock = std::make_unique<ui::VirtualScheduler>();
  auto* virt = clock.get();
  engine->setScheduler(std::move(clock));
  auto f = session();
  auto& m = *f->cursorModel;
  auto moveTo = [&](int x, int y) {
    ASSERT_TRUE(bridge_test::run(m.updateCursorPosition(Json{{"x", std::to_string(x)}, {"y", std::to_string(y)}}, "123")));
  };
  moveTo(5, 6);
  EXPECT_EQ(m.offset(), QPointF(5, 6));
  EXPECT_TRUE(ui::common::RemoteCursorMovedState::find(engine->registry(), "123")->get());
  virt->advance(1999);
  moveTo(7, 8);
  EXPECT_FALSE(m.isPeerControlProtected());
  virt->advance(1);
  moveTo(9, 9);
  EXPECT_TRUE(m.isPeerControlProtected());
  EXPECT_FALSE(m.localHasControl());
  virt->advance(999);
  EXPECT_TRUE(m.isPeerControlProtected());
  virt->advance(1);
  EXPECT_FALSE(m.isPeerControlProtected());
}

TEST_F(View, CustomCursorScalesStayWithinTheirLimits) {
  auto entry = [](int w, int h) {
    ui::CursorData d;
    d.id = "5";
    d.peerId = "123";
    d.widthOrigin = d.width = w;
    d.heightOrigin = d.height = h;
    d.hotxOrigin = d.hotx = w / 4.0;
    d.hotyOrigin = d.hoty = h / 2.0;
    d.image = QImage(w, h, QImage::Format_RGBA8888);
    d.image.fill(QColor(0, 0, 255, 255));
    return d;
  };
  std::vector<QString> logged;
  auto big = entry(32, 32);
  big.log = [&](const QString& l) { logged.push_back(l); };
  EXPECT_EQ(big.checkUpdateScale(20), 16);
  EXPECT_EQ(big.width, 512);
  EXPECT_EQ(big.checkUpdateScale(20), 16);
  ASSERT_EQ(logged.size(), 1u);  // once per run of rejections
  EXPECT_EQ(logged[0], "Cursor 5: rejected scale 20 for 32x32; using 16 (maximum raster side 512).");
  EXPECT_EQ(big.hotx, 128);
  for (double bad : {0.0, -1.0, double(INFINITY), std::nan("")}) EXPECT_EQ(big.checkUpdateScale(bad), 16);
  auto small = entry(256, 256);
  EXPECT_DOUBLE_EQ(small.checkUpdateScale(0.01), 0.046875);
  EXPECT_EQ(small.width, 12);
  EXPECT_EQ(small.hotx, 3);  // the hot spot follows the rounded-up size
  EXPECT_EQ(small.checkUpdateScale(1), 1);  // no floor at exactly 1
  EXPECT_EQ(small.width, 256);
  auto odd = entry(10, 10);
  EXPECT_NE(odd.updateGetKey(1), odd.updateGetKey(1.5));
  EXPECT_EQ(odd.updateGetKey(1), "123_5_100000000_100000000_10_10");
  // Shrinking keeps a semi-transparent edge's colour: transparent pixels do not darken it.
  ui::CursorData edge = entry(2, 1);
  edge.image.setPixelColor(0, 0, QColor(200, 100, 50, 128));
  edge.image.setPixelColor(1, 0, QColor(0, 0, 0, 0));
  const QImage shrunk = edge.resizeWithAlpha(1, 1);
  EXPECT_EQ(shrunk.pixelColor(0, 0), QColor(200, 100, 50, 64));
  edge.image.setPixelColor(0, 0, QColor(0, 0, 0, 0));
  EXPECT_EQ(edge.resizeWithAlpha(1, 1).pixelColor(0, 0), QColor(0, 0, 0, 0));
  // A released entry asks for its pixels instead of registering nothing.
  auto released = entry(16, 16);
  released.releasePixels();
  released.checkUpdateScale(2);
  EXPECT_FALSE(released.data);
}

// Switching displays makes the new display's textures and withdraws the old
// ones from the core 100 ms before the plug-in releases them.
TEST_F(View, TexturesFollowTheDisplaysInView) {
  auto clock = std::make_unique<ui::VirtualScheduler>();
  auto* virt = clock.get();
  engine->setScheduler(std::move(clock));
  auto f = session();  // its start makes display 0's textures
  auto& t = *f->textureModel;
  auto registered = [&](int display) {
    std::vector<uint64_t> ptrs;
    for (const auto& e : journal("session_register_pixelbuffer_texture"))
      if (e["display"] == display) ptrs.push_back(e["ptr"].get<uint64_t>());
    return ptrs;
  };
  ASSERT_TRUE(waitUntil([&] { return registered(0).size() == 1u; }));
  EXPECT_NE(registered(0)[0], 0u);
  EXPECT_EQ(host.count("registerTexture"), 0);  // no GPU textures here
  const int64_t first = t.ensureControl(0).textureId.get();
  EXPECT_NE(first, -1);
  f->ffiModel->pi.displays = {ui::Display{0, 0, 64, 32}, ui::Display{64, 0, 32, 32}, ui::Display{96, 0, 32, 32}};
  t.updateCurrentDisplay(1);
  ASSERT_TRUE(waitUntil([&] { return registered(1).size() == 1u; }));
  ASSERT_EQ(registered(0).size(), 2u);
  EXPECT_EQ(registered(0)[1], 0u);  // withdrawn first
  EXPECT_EQ(host.count("closeTexture"), 0);
  EXPECT_FALSE(t.controls.contains(0));
  virt->advance(99);
  EXPECT_EQ(host.count("closeTexture"), 0);
  virt->advance(1);
  ASSERT_TRUE(waitUntil([&] { return host.count("closeTexture") == 1; }));
  EXPECT_EQ(host.textures.open(), 1u);
  EXPECT_NE(t.ensureControl(1).textureId.get(), first);
  // A texture item ahead of its ids: the control follows the kind and shows -1 until the GPU id comes.
  t.setTextureType(2, true);
  EXPECT_EQ(t.ensureControl(2).textureId.get(), -1);
  t.setRgbaTextureId(2, 42);
  EXPECT_EQ(t.ensureControl(2).textureId.get(), -1);
  t.setGpuTextureId(2, 7);
  EXPECT_EQ(t.ensureControl(2).textureId.get(), 7);
  // All displays: textures for each, none destroyed.
  f->ffiModel->pi.currentDisplay = -1;
  t.updateCurrentDisplay(-1);
  ASSERT_TRUE(waitUntil([&] { return registered(0).size() == 3u && registered(2).size() == 1u; }));
  EXPECT_EQ(host.textures.open(), 3u);
  // The page goes but the session stays: released in the plug-in, not withdrawn.
  t.onRemotePageDispose(false);
  ASSERT_TRUE(waitUntil([&] { return host.textures.open() == 0u; }));
  EXPECT_EQ(registered(0).size(), 3u);
  EXPECT_EQ(registered(1).size(), 1u);
}

TEST_F(View, GpuTexturesStayInertWithoutAGpu) {
  core::scriptSync("main_has_gpu_texture_render", core::boolean(true));
  auto f = session();
  ASSERT_TRUE(waitUntil([&] { return host.count("registerTexture") == 1; }));
  QTest::qWait(20);
  EXPECT_EQ(host.count("output"), 0);
  EXPECT_TRUE(journal("session_register_gpu_texture").empty());
  EXPECT_EQ(f->textureModel->gpuTextures.at(0)->textureId, -1);
  EXPECT_EQ(f->textureModel->ensureControl(0).textureId.get(), f->textureModel->ensureControl(0).rgbaTextureId);
}

// The pixel buffer: the newest whole frame is lent, repaints coalesce, and a
// closed sink drops what is written into it.
TEST_F(View, TextureSinksLendWholeFramesAndDropWritesAfterClose) {
  int notified = 0;
  auto* sink = qexa_texture_sink_create([](void* n) { ++*static_cast<int*>(n); }, &notified);
  const std::vector<uint8_t> a(2 * 2 * 4, 0x11), b(2 * 2 * 4, 0x22);
  const uint8_t* lent = nullptr;
  int32_t w = 0, h = 0;
  EXPECT_EQ(qexa_texture_sink_acquire(sink, &lent, &w, &h), 0);
  EXPECT_EQ(qexa_texture_sink_write(sink, a.data(), 2, 2, 8), 1);
  EXPECT_EQ(qexa_texture_sink_write(sink, b.data(), 2, 2, 8), 0);
  EXPECT_EQ(notified, 1);  // one repaint for both
  ASSERT_EQ(qexa_texture_sink_acquire(sink, &lent, &w, &h), 1);
  EXPECT_EQ(lent[0], 0x22);
  EXPECT_EQ(qexa_texture_sink_write(sink, a.data(), 2, 2, 8), -1);  // never over a lent frame
  EXPECT_EQ(lent[0], 0x22);
  qexa_texture_sink_release(sink);
  EXPECT_EQ(qexa_texture_sink_write(sink, a.data(), 2, 2, 4), -1);  // a stride short of a row
  EXPECT_EQ(qexa_texture_sink_write(sink, a.data(), 2, 2, 8), 0);
  EXPECT_EQ(notified, 2);
  qexa_texture_sink_close(sink);
  EXPECT_EQ(qexa_texture_sink_write(sink, b.data(), 2, 2, 8), -1);
  EXPECT_EQ(qexa_texture_sink_acquire(sink, &lent, &w, &h), 0);
  EXPECT_EQ(notified, 2);
}

// A session whose stream is not open (it starts as the pacer does) is lent
// no frame: one lent to nobody would stay lent, and every later one late.
TEST_F(View, ThePacedPatternLendsNothingToASessionWithoutItsStream) {
  core::startPacedPattern({{"8f4c3c63-1b7e-4d7e-9a55-000000000001", 0, 8, 8}}, 200, 3);
  ASSERT_TRUE(waitUntil([] { return core::pacedCounters().unsent == 3; }))
      << "made " << core::pacedCounters().made << ", late " << core::pacedCounters().late;
  core::stopPacedPattern();
  EXPECT_FALSE(core::anyFrameLent());
  EXPECT_EQ(core::pacedCounters().made, 0);
}

// The paced pattern serves several sessions and displays at once, as rgba
// items, or into the pixel buffers while texture rendering is on.
TEST_F(View, ThePacedPatternFeedsEverySessionAndDisplayInView) {
  auto a = session("123");
  auto b = session("456");
  for (auto* f : {a.get(), b.get()}) f->ffiModel->pi.displays = {ui::Display{0, 0, 32, 16}, ui::Display{32, 0, 16, 16}};
  core::startPacedPattern({{sid(*a), 0, 32, 16}, {sid(*a), 1, 16, 16}, {sid(*b), 0, 32, 16}}, 200, 5);
  ASSERT_TRUE(waitUntil([] { return core::pacedCounters().made + core::pacedCounters().late == 15; }));
  core::stopPacedPattern();
  ASSERT_TRUE(waitUntil([&] { return b->imageModel->hasImage() && a->imageModel->hasImage(); }));
  EXPECT_EQ(b->imageModel->image().size(), QSize(32, 16));
  EXPECT_EQ(b->imageModel->image().pixel(9, 4) & 0xffffff00, qRgb(4, 9, 0) & 0xffffff00);
  EXPECT_EQ(core::counters().framesLent, core::pacedCounters().made);
  ASSERT_TRUE(waitUntil([] { return core::counters().framesReleased == core::counters().framesLent; }));

  core::setStoredOption(core::Store::Local, "use-texture-render", "Y");
  ASSERT_TRUE(waitUntil([&] { return host.textures.open() >= 2u; }));  // display 0 of each session
  const int64_t texture = a->textureModel->ensureControl(0).textureId.get();
  core::startPacedPattern({{sid(*a), 0, 32, 16}}, 200, 3);
  ASSERT_TRUE(waitUntil([] { return core::pacedCounters().written == 3; }));
  core::stopPacedPattern();
  QRgb pixel = 0;
  ASSERT_TRUE(host.lendTexture(texture, [&](const uchar* bgra, int w, int h) {
    EXPECT_EQ(QSize(w, h), QSize(32, 16));
    pixel = QImage(bgra, w, h, w * 4, QImage::Format_RGB32).pixel(7, 3);
  }));
  EXPECT_EQ(pixel, qRgb(3, 7, core::patternByte(2)));
  // The first frame into a pixel buffer tells the session it is drawn from a texture.
  ASSERT_TRUE(waitUntil([&] { return logCount("EventToUI_Texture display:0, gpuTexture:false") == 1; }));
}

}  // namespace

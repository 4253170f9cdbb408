// The common helpers bound to a real window engine over the stand-in core.
#include <QLabel>
#include <gtest/gtest.h>

#include "app_engine.h"
#include "base/desktop_multi_window.h"
#include "base/engine_bindings.h"
#include "base/http_service.h"
#include "base/window_state.h"
#include "bridge_test_support.h"
#include "common/widgets/dialog.h"
#include "stand_in_core.h"

namespace core = stand_in::core;

namespace {

TEST(EngineTranslate, SplitsThroughTheCoreWithTheWindowLocale) {
  core::reset();
  bridge_test::FakeHost host;
  auto engine = std::make_unique<ui::AppEngine>(host, QStringList{}, ui::bridge::processSymbolLookup(),
                                             [](const std::string&) {});
  ASSERT_TRUE(bridge_test::run(engine->start()));
  const auto before = core::journalOf("translate").size();
  auto tr = ui::common::engineTranslate(*engine);
  EXPECT_EQ(ui::common::translate(tr, "Failed to connect: timeout"), "Failed to connect: timeout");
  const auto calls = core::journalOf("translate");
  ASSERT_EQ(calls.size() - before, 2u);
  EXPECT_EQ(calls[before].args["name"], "Failed to connect");
  EXPECT_EQ(calls[before + 1].args["name"], "timeout");
  EXPECT_EQ(calls[before].args["locale"], engine->localeName().toStdString());
  engine.reset();
  core::reset();
}

TEST(EngineHttp, CoreRouteOverTheBridge) {
  core::reset();
  bridge_test::FakeHost host;
  auto engine = std::make_unique<ui::AppEngine>(host, QStringList{}, ui::bridge::processSymbolLookup(),
                                             [](const std::string&) {});
  ASSERT_TRUE(bridge_test::run(engine->start()));
  core::scriptSync("main_get_local_option", core::str(""));  // "enable-ui-http-on-core" unset: core route
  core::scriptAsync("main_http_request", {core::replyOk(core::null())});
  core::scriptAsync("main_get_http_status",
                    {core::replyOk(core::str(R"({"status_code":204,"headers":{"x":"y"},"body":"fine"})"))});
  ui::http::HttpService svc(engine->scheduler(), ui::common::engineHttpCalls(*engine));
  std::optional<ui::http::HttpResponse> response;
  std::string error;
  auto run = [&]() -> QCoro::Task<> {
    try {
      response = co_await svc.post(QUrl("https://api.invalid/api/login"), std::nullopt, QString("{}"));
    } catch (const std::exception& e) {
      error = e.what();
    }
  };
  auto task = run();
  ASSERT_TRUE(bridge_test::waitUntil([&] { return response.has_value() || !error.empty(); }));
  ASSERT_TRUE(response) << error;
  EXPECT_EQ(response->statusCode, 204);
  EXPECT_EQ(response->body, "fine");
  const auto requests = core::journalOf("main_http_request");
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].args["url"], "https://api.invalid/api/login");
  EXPECT_EQ(requests[0].args["method"], "post");
  EXPECT_EQ(requests[0].args["body"], "{}");
  EXPECT_EQ(requests[0].args["header"], R"({"Content-Type":"application/json"})");
  EXPECT_EQ(core::journalOf("main_get_proxy_status").size(), 0u);
  engine.reset();
  core::reset();
}

// Each engine owns its window-wide state; the tab bar kind follows the
// window kind and the state carries the window id.
TEST(EngineWindowState, FollowsTheWindowKind) {
  struct Case {
    QStringList args;
    ui::DesktopTabType tabType;
    int64_t windowId;
  };
  const Case cases[] = {
      {{}, ui::DesktopTabType::main, 0},
      {{"--cm"}, ui::DesktopTabType::cm, 0},
      {{"--install"}, ui::DesktopTabType::install, 0},
      {{"multi_window", "3", R"({"type":1,"id":"123"})"}, ui::DesktopTabType::remoteScreen, 3},
      {{"multi_window", "4", R"({"type":2})"}, ui::DesktopTabType::fileTransfer, 4},
      {{"multi_window", "5", R"({"type":3})"}, ui::DesktopTabType::viewCamera, 5},
      {{"multi_window", "6", R"({"type":4})"}, ui::DesktopTabType::portForward, 6},
      {{"multi_window", "7", R"({"type":5})"}, ui::DesktopTabType::terminal, 7},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.join(' ').toStdString());
    bridge_test::FakeHost host;
    ui::AppEngine engine(host, c.args, ui::bridge::processSymbolLookup(), [](const std::string&) {});
    EXPECT_EQ(engine.ui().tabs().tabType(), c.tabType);
    EXPECT_EQ(engine.ui().tabs().length(), 0);
    EXPECT_EQ(engine.ui().state().windowId, c.windowId);
  }
}

// The dialog manager covers the engine's own window; StateGlobal reaches
// the host for full screen and the core for the input source.
TEST(EngineWindowState, BoundToTheWindowHostAndCore) {
  core::reset();
  bridge_test::FakeHost host;
  auto engine = std::make_unique<ui::AppEngine>(host, QStringList{}, ui::bridge::processSymbolLookup(),
                                             [](const std::string&) {});
  ASSERT_TRUE(bridge_test::run(engine->start()));
  ASSERT_NE(engine->window(), nullptr);
  auto& dm = engine->ui().dialogManager();
  EXPECT_EQ(dm.overlay(), engine->window());
  std::optional<QVariant> result;
  bool done = false;
  auto tag = dm.show([](ui::common::DialogClose) -> QWidget* { return new QLabel("hello"); }, QString("t1"),
                     [&](std::optional<QVariant> r) {
                       done = true;
                       result = r;
                     });
  ASSERT_TRUE(tag) << tag.error().toStdString();
  ASSERT_NE(dm.dialogWidget("t1"), nullptr);
  EXPECT_TRUE(engine->window()->isAncestorOf(dm.dialogWidget("t1")));
  dm.dismissByTag("t1");
  EXPECT_TRUE(done);
  EXPECT_FALSE(result);

  auto& state = engine->ui().state();
  host.calls.clear();
  state.setFullscreen(true);
  EXPECT_EQ(state.tabBarHeight(), 0);
  ASSERT_TRUE(bridge_test::waitUntil([&] {
    return std::any_of(host.calls.begin(), host.calls.end(), [](const auto& c) { return c.second == "setFullscreen"; });
  }));

  core::scriptSync("main_get_input_source", core::str("Input source 2"));
  const QString session = QUuid::createUuid().toString(QUuid::WithoutBraces);
  state.setInputSource(session, "Input source 2");
  EXPECT_EQ(state.getInputSource(), "Input source 2");
  ASSERT_TRUE(bridge_test::waitUntil([] { return !core::journalOf("main_set_input_source").empty(); }));
  const auto sets = core::journalOf("main_set_input_source");
  EXPECT_EQ(sets[0].args["value"], "Input source 2");
  engine.reset();
  core::reset();
}

}  // namespace

namespace {

// Counts its window events; its hook may remove (and destroy) another listener.
struct CountingListener : ui::MultiWindowListener {
  int events = 0, closes = 0;
  std::function<void()> onClose;
  void onWindowEvent(const QString&) override { ++events; }
  void onWindowClose() override {
    ++closes;
    if (onClose) onClose();
  }
};

}  // namespace

// A hook that destroys another window's content (and its listener) must not
// have the freed listener called: only listeners still registered are.
TEST(WindowEvents, AListenerRemovedByAHookIsNotCalled) {
  core::reset();
  bridge_test::FakeHost host;
  ui::AppEngine engine(host, QStringList{}, ui::bridge::processSymbolLookup(), [](const std::string&) {});
  auto& windows = engine.multiWindow();
  CountingListener first;
  auto* second = new CountingListener;
  CountingListener third;
  first.onClose = [&] {
    windows.removeListener(second);
    delete second;
  };
  windows.addListener(&first);
  windows.addListener(second);
  windows.addListener(&third);
  windows.handleIncoming("onEvent", QVariantMap{{"fromWindowId", 1}, {"arguments", "close"}}, {});
  EXPECT_EQ(first.closes, 1);
  EXPECT_EQ(third.closes, 1);
  EXPECT_EQ(third.events, 1);
  windows.removeListener(&first);
  windows.removeListener(&third);
}

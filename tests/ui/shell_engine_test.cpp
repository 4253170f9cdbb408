// The common helpers bound to a real window engine over the stand-in core.
#include <gtest/gtest.h>

#include "bridge_test_support.h"
#include "common/engine_bindings.h"
#include "utils/http_service.h"
#include "stand_in_core.h"
#include "engine.h"

namespace core = stand_in::core;

namespace {

TEST(EngineTranslate, SplitsThroughTheCoreWithTheWindowLocale) {
  core::reset();
  bridge_test::FakeHost host;
  auto engine = std::make_unique<ui::Engine>(host, QStringList{}, ui::bridge::processSymbolLookup(),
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
  auto engine = std::make_unique<ui::Engine>(host, QStringList{}, ui::bridge::processSymbolLookup(),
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

}  // namespace

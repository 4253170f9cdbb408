// The release check against a real HTTPS endpoint on loopback: the request
// it sends, the replies it reads, the statuses it refuses, and what it
// leaves in LATEST_RELEASE_URL.
#include "release_server.h"
#include "support/run_coroutine.h"
#include "updater/scheduler.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace {

using namespace libkelvoran;
using update_test::RELEASE_TAG;
using update_test::ReleaseServer;

TEST(ReleaseCheck, RequestBodyInOrder) {
  ReleaseServer server;
  ASSERT_TRUE(updater::check_software_update_now());
  const auto body = server.last_body();
  ASSERT_TRUE(body.starts_with(R"({"os":"macos","os_version":")")) << body;
  const auto j = nlohmann::json::parse(body);
  EXPECT_NE(body.find(R"(,"arch":"aarch64","device_id":[)"), std::string::npos);
  EXPECT_TRUE(body.ends_with(R"(],"typ":"kelvoran-client"})"));
  EXPECT_FALSE(j["device_id"].empty());
  EXPECT_EQ(body.find(' '), std::string::npos) << "no white space between tokens";
}

TEST(ReleaseCheck, ReplyTable) {
  ReleaseServer server;
  std::vector<std::string> events;
  ui_events::register_sink("main", [&](std::string_view e) {
    events.emplace_back(e);
    return true;
  });
  const std::string newer = RELEASE_TAG + "v1.5.5";
  struct Case {
    int status;
    std::string reply;
    std::string latest;  // what LATEST_RELEASE_URL holds after
    std::string error;   // prefix; empty: success
  };
  const std::vector<Case> cases = {
      {200, R"({"url":")" + newer + R"("})", newer, ""},
      {299, R"({"url":")" + newer + R"(","x":[1,{"y":null}]})", newer, ""},
      {200, R"([")" + newer + R"("])", newer, ""},
      {200, R"({"url":")" + RELEASE_TAG + R"(v1.5.4"})", "", ""},
      {200, R"({"url":")" + RELEASE_TAG + R"(v1.5.3"})", "", ""},
      // The empty url is no URL: the parser's own error.
      {200, "{}", "", "relative URL without a base"},
      {200, "[]", "", "relative URL without a base"},
      {200, R"({"url":"a","url":"b"})", "", "duplicate field `url`"},
      {200, R"({"url":1})", "", "invalid type"},
      {200, R"([")" + newer + R"(","x"])", "", "trailing characters"},
      {200, R"({"url":")" + newer + R"("} x)", "", "trailing characters"},
      {404, "", "", "Software update check failed with HTTP status: 404 Not Found"},
      {500, "", "", "Software update check failed with HTTP status: 500 Internal Server Error"},
      {300, "", "", "Software update check failed with HTTP status: 300 Multiple Choices"},
      {200, R"({"url":"https://localhost/kelvoran/kelvoran/releases/tag/v1.2"})", "",
       "Release id is not a stable display version: v1.2"},
  };
  for (const auto& c : cases) {
    LATEST_RELEASE_URL().set("https://stale.example/");
    events.clear();
    server.check_status = c.status;
    server.check_reply = c.reply;
    auto got = updater::check_software_update_now();
    if (c.error.empty()) {
      EXPECT_TRUE(got) << c.reply << ": " << got.error().message;
    } else {
      ASSERT_FALSE(got) << c.reply;
      EXPECT_NE(got.error().message.find(c.error), std::string::npos) << got.error().message;
    }
    EXPECT_EQ(LATEST_RELEASE_URL().get(), c.latest) << c.reply;
    if (c.latest.empty()) {
      EXPECT_TRUE(events.empty()) << c.reply;
    } else {
      ASSERT_EQ(events.size(), 1u);
      const auto e = nlohmann::json::parse(events[0]);
      EXPECT_EQ(e, (nlohmann::json{{"name", "check_software_update_finish"}, {"url", c.latest}}));
    }
  }
  ui_events::register_sink("main", [](std::string_view) { return false; });
}

}  // namespace

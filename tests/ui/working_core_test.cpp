// Facts the working core answers as a real one: whether a permanent
// password is set, About's build date and fingerprint, the platform's
// double-click time, an installed app and a newer release when the host
// plays them; the plain core keeps its empty answers.
#include <QCoreApplication>
#include <QGuiApplication>
#include <QStyleHints>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app_engine.h"
#include "bridge_test_support.h"
#include "core_calls_fixture.h"
#include "host.h"
#include "live.h"
#include "main.h"
#include "stand_in_core.h"
#include "support/temp_dir.h"

namespace core = stand_in::core;

namespace {

class WorkingCore : public CoreCalls {
 protected:
  // This installation's files (its key) in a home of the test's own.
  qexa_test::TempDir home;
  qexa_test::ScopedEnv homeEnv{"HOME", home.path().native()};
  stand_in::Host host{stand_in::AppLibrary{&qexa_app_create_engine, &qexa_app_destroy_engine}};
};

TEST_F(WorkingCore, APermanentPasswordIsSetUntilItIsRemoved) {
  core::setLiveSettings({.on = true});
  EXPECT_EQ(impl->mainGetCommonSync("permanent-password-set"), "false");
  EXPECT_TRUE(await(impl->mainSetPermanentPasswordWithResult("Secret-1")));
  EXPECT_EQ(impl->mainGetCommonSync("permanent-password-set"), "true");
  EXPECT_TRUE(await(impl->mainSetPermanentPasswordWithResult("")));
  EXPECT_EQ(impl->mainGetCommonSync("permanent-password-set"), "false");
}

TEST_F(WorkingCore, AboutsFactsAndTheDoubleClickTimeAreAnswered) {
  const int platform = QGuiApplication::styleHints()->mouseDoubleClickInterval();
  ASSERT_GT(platform, 0);
  // The plain core answers none of them.
  EXPECT_EQ(impl->getDoubleClickTime(), 0);
  EXPECT_EQ(await(impl->mainGetBuildDate()), "");
  core::setLiveSettings({.on = true});
  EXPECT_EQ(impl->getDoubleClickTime(), platform);
  const std::string date = await(impl->mainGetBuildDate());
  EXPECT_EQ(date.size(), std::string("2026-12-28 22:05").size()) << date;
  const std::string fingerprint = await(impl->mainGetFingerprint());
  EXPECT_EQ(fingerprint.size(), 32u * 2 + 7) << fingerprint;  // eight groups of four bytes
  EXPECT_EQ(await(impl->mainGetFingerprint()), fingerprint);  // this installation's, every time
}

TEST_F(WorkingCore, TheHostCanPlayAnInstalledApp) {
  EXPECT_FALSE(impl->mainIsInstalled());
  core::setInstalledApp(true);
  EXPECT_TRUE(impl->mainIsInstalled());
  core::reset();
  EXPECT_FALSE(impl->mainIsInstalled());
}

// A build of the maker's own with a newer release found: the link prefix,
// the release check's event to the main window with the release's address,
// the version; a verification of its download held until released (as a
// core that takes its time), and all of it gone after a reset.
TEST_F(WorkingCore, TheHostCanPlayANewReleaseAndAVerificationThatTakesItsTime) {
  EXPECT_EQ(impl->mainUriPrefixSync(), "qexa://");
  EXPECT_EQ(impl->mainGetNewVersion(), "");
  core::setLinkPrefix("kelvoran://");
  core::setNewRelease("https://127.0.0.1:9/release.dmg");
  core::setNewVersion("9.9.9");
  EXPECT_EQ(impl->mainUriPrefixSync(), "kelvoran://");
  EXPECT_EQ(impl->mainGetNewVersion(), "9.9.9");
  std::vector<std::string> events;
  auto sub = impl->startGlobalEventStream("main").listen([&](std::string s) { events.push_back(s); });
  impl->mainGetSoftwareUpdateUrl();
  ASSERT_TRUE(bridge_test::waitUntil([&] { return !events.empty(); }));
  EXPECT_EQ(nlohmann::json::parse(events.at(0)),
            (nlohmann::json{{"name", "check_software_update_finish"}, {"url", "https://127.0.0.1:9/release.dmg"}}));

  const std::string key = "verified-download-url-https://127.0.0.1:9/release.dmg";
  core::setVerificationDelay(-1);
  auto held = impl->mainGetCommon(key);
  auto other = impl->mainGetCommon("transfer-job-id");  // not held
  EXPECT_FALSE(await(other).empty());
  core::flush();
  QCoreApplication::processEvents();
  EXPECT_FALSE(held.isDone());
  EXPECT_EQ(core::releaseHeldReplies(), 1u);
  EXPECT_EQ(await(held), "https://127.0.0.1:9/release.dmg");
  EXPECT_EQ(core::releaseHeldReplies(), 0u);
  core::setVerificationDelay(0);  // answered by a timer at once
  EXPECT_EQ(await(impl->mainGetCommon(key)), "https://127.0.0.1:9/release.dmg");

  core::setVerificationDelay(-1);
  auto dropped = impl->mainGetCommon(key);
  core::reset();
  EXPECT_EQ(core::releaseHeldReplies(), 0u);
  EXPECT_EQ(impl->mainUriPrefixSync(), "qexa://");
  EXPECT_EQ(impl->mainGetNewVersion(), "");
  EXPECT_EQ(await(impl->mainGetCommon(key)), "https://127.0.0.1:9/release.dmg");  // at once again
  events.clear();
  auto again = impl->startGlobalEventStream("main").listen([&](std::string s) { events.push_back(s); });
  impl->mainGetSoftwareUpdateUrl();
  core::flush();
  QCoreApplication::processEvents();
  EXPECT_TRUE(events.empty());
}

}  // namespace

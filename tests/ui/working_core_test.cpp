// Facts the working core answers as a real one: whether a permanent
// password is set, About's build date and fingerprint, the platform's
// double-click time, and an installed app when the host plays one; the
// plain core keeps its empty answers.
#include <QGuiApplication>
#include <QStyleHints>
#include <gtest/gtest.h>

#include "core_calls_fixture.h"
#include "engine.h"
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

}  // namespace

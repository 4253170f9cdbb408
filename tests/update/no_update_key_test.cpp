// A build that sets no update key trusts no release: a cycle sends no
// release check, says once that updates are off, and correctly signed
// metadata of the loopback host is still refused. This program links the
// product's own key setting, not the tests' key.
#include <algorithm>

#include <gtest/gtest.h>

#include "build_settings.h"
#include "support/capture_log.h"
#include "update_cycle_fixture.h"
#include "updater/download.h"

namespace {

using namespace libkelvoran;
using namespace libkelvoran::updater;
using update_test::UpdateCycle;

TEST_F(UpdateCycle, NoKeyTrustsNoRelease) {
  if (!std::string_view(zqp_common::build::UPDATE_PUBLIC_KEY).empty()) GTEST_SKIP() << "this build sets an update key";
  EXPECT_FALSE(builtin_update_key());
  qexa_test::CaptureLog log;
  for (int i = 0; i < 3; ++i) {
    auto got = run_update_check();
    ASSERT_TRUE(got) << got.error().message;
    EXPECT_FALSE(*got);
  }
  EXPECT_TRUE(installs_.empty());
  EXPECT_TRUE(server_.requests().empty()) << "no release check leaves the machine";
  const auto lines = log.messages();
  const auto said = std::count(lines.begin(), lines.end(), "[root-update] " + std::string(NO_UPDATE_KEY) + ".");
  EXPECT_EQ(said, 1) << testing::PrintToString(lines);

  auto fetched = download::fetch_update_metadata(update_test::RELEASE_TAG + "v1.5.5", "macos", "aarch64", "dmg");
  ASSERT_FALSE(fetched);
  EXPECT_EQ(fetched.error().message, NO_UPDATE_KEY);
}

}  // namespace

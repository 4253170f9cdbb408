// The privacy-mode registry: the implementation chosen at first use, the
// owner rules of the Mac's implementation and their texts, replacement of
// the current implementation, and an owner whose privacy mode ended by itself.
#include <gtest/gtest.h>

#include "config/config2.h"
#include "core_graphics_displays.h"
#include "core_graphics_events.h"
#include "foundation.h"
#include "main_queue.h"
#include "privacy_mode/privacy_mode.h"
#include "privacy_mode_macos.h"
#include "support/temp_dir.h"

namespace {

namespace md = macos_shims::displays;
namespace pm = libkelvoran::privacy_mode;
using libkelvoran::ipc::PrivacyModeState;

constexpr std::string_view OCCUPIED = "Privacy occupied by another one.";
constexpr std::string_view NOT_OWNER = "Failed to turn off privacy mode that belongs to someone else.";

class Registry : public ::testing::Test {
 protected:
  void SetUp() override {
    macos_shims::clock::use_virtual();
    md::reset();
    md::add_display({1, "UUID-A", 256}, false);
  }
  void TearDown() override { (void)MacSetPrivacyMode(false); }

  static std::string current_key() {
    std::string key;
    pm::with_current_impl([&](pm::PrivacyModeBackend* impl) { key = impl ? impl->impl_key() : "none"; });
    return key;
  }
  static zqp_common::Result<bool> turn_on_current(int32_t id) {
    zqp_common::Result<bool> r = false;
    pm::with_current_impl([&](pm::PrivacyModeBackend* impl) { r = impl->turn_on(id); });
    return r;
  }
  static int32_t current_owner() {
    int32_t owner = -1;
    pm::with_current_impl([&](pm::PrivacyModeBackend* impl) { owner = impl->owner(); });
    return owner;
  }
  qexa_test::TempHome home_;
};

// Each step: an operation with its connection id, what it gives (an error
// text, or "" for success with `value`), and whether native privacy mode is
// on afterwards.
TEST_F(Registry, OwnerRulesAndTheirTexts) {
  enum class Op { On, Off, CheckOn, CheckOff };
  struct Step {
    Op op;
    int32_t id;
    std::string_view error;
    bool value;
    bool native_on;
  } steps[] = {
      {Op::On, 0, "", true, false},  // 0 while off: nothing switched on
      {Op::CheckOn, 5, "", false, false},
      {Op::On, 5, "", true, true},
      {Op::On, 5, "", true, true},
      {Op::CheckOn, 5, "", true, true},
      {Op::On, 7, OCCUPIED, false, true},
      {Op::CheckOn, 7, OCCUPIED, false, true},
      {Op::CheckOn, 0, OCCUPIED, false, true},
      {Op::Off, 7, NOT_OWNER, false, true},
      {Op::CheckOff, 7, NOT_OWNER, false, true},
      {Op::CheckOff, 0, "", false, true},
      {Op::CheckOff, 5, "", false, true},
      {Op::Off, 0, "", false, false},
      {Op::On, 7, "", true, true},
      {Op::Off, 7, "", false, false},
      {Op::Off, 9, "", false, false},
      {Op::CheckOff, 9, "", false, false},
  };
  pm::MacPrivacyMode mode(std::string(pm::PRIVACY_MODE_IMPL_MACOS));
  EXPECT_FALSE(mode.query_flag());
  EXPECT_TRUE(mode.prepare());
  int n = 0;
  for (const auto& s : steps) {
    SCOPED_TRACE(n++);
    std::string error;
    bool value = false;
    const auto take = [&](const auto& r) {
      if (!r) error = r.error().message;
      else if constexpr (std::is_same_v<std::decay_t<decltype(r)>, zqp_common::Result<bool>>) value = *r;
    };
    switch (s.op) {
      case Op::On: take(mode.turn_on(s.id)); break;
      case Op::Off: take(mode.turn_off(s.id, PrivacyModeState::OffByPeer)); break;
      case Op::CheckOn: take(mode.check_turn_on(s.id)); break;
      case Op::CheckOff: take(mode.check_turn_off(s.id)); break;
    }
    EXPECT_EQ(error, s.error);
    EXPECT_EQ(value, s.value);
    EXPECT_EQ(MacPrivacyModeIsActive(), s.native_on);
  }
}

TEST_F(Registry, FailuresOfTheNativeModeAreErrors) {
  pm::MacPrivacyMode mode("privacy_mode_impl_macos");
  macos_shims::cg::set_failing(macos_shims::cg::Call::TapCreate, true);
  auto on = mode.turn_on(5);
  ASSERT_FALSE(on);
  EXPECT_EQ(on.error().message, "Failed to turn on privacy mode");
  EXPECT_EQ(mode.owner(), 0);
  macos_shims::cg::set_failing(macos_shims::cg::Call::TapCreate, false);

  // An off whose restore fails is an error; the mode is off all the same,
  // so its owner is not kept.
  ASSERT_TRUE(mode.turn_on(5));
  md::set_failing(md::Call::SetTransfer, 1);
  auto off = mode.turn_off(5, std::nullopt);
  ASSERT_FALSE(off);
  EXPECT_EQ(off.error().message, "Failed to turn off privacy mode");
  EXPECT_FALSE(MacPrivacyModeIsActive());
  EXPECT_EQ(mode.owner(), 0);
  md::set_failing(md::Call::SetTransfer, 1, 0);
  EXPECT_TRUE(mode.turn_on(7).value_or(false));
  EXPECT_TRUE(MacPrivacyModeIsActive());
}

TEST_F(Registry, AnyOtherOptionValueStillGivesTheMacImplementation) {
  zqp_common::config::Config2::set_options({{"privacy-mode-impl-key", "privacy_mode_impl_other"}});
  EXPECT_EQ(current_key(), "privacy_mode_impl_macos");
}

TEST_F(Registry, SetCurrentImplKeepsTheSameKeyAndIgnoresUnknownOnes) {
  ASSERT_TRUE(turn_on_current(5).value_or(false));
  pm::set_current_impl("privacy_mode_impl_macos");
  pm::set_current_impl("privacy_mode_impl_virtual_display");
  pm::set_current_impl("");
  EXPECT_EQ(current_key(), "privacy_mode_impl_macos");
  EXPECT_EQ(current_owner(), 5);
  EXPECT_TRUE(MacPrivacyModeIsActive());
  EXPECT_TRUE(md::blacked_out(1));
}

TEST_F(Registry, ReplacingTheImplementationTurnsItsPrivacyModeOff) {
  pm::register_impl("impl-test", [](const std::string& key) { return std::make_unique<pm::MacPrivacyMode>(key); });
  ASSERT_TRUE(turn_on_current(5).value_or(false));
  ASSERT_TRUE(md::blacked_out(1));
  pm::set_current_impl("impl-test");
  EXPECT_EQ(current_key(), "impl-test");
  EXPECT_FALSE(MacPrivacyModeIsActive());
  EXPECT_EQ(md::gamma(1), md::identity(256));
  EXPECT_EQ(current_owner(), 0);
}

TEST_F(Registry, TurnOffCurrentGivesTheImplementationsOutcome) {
  ASSERT_TRUE(turn_on_current(5).value_or(false));
  auto refused = pm::turn_off_current(7, PrivacyModeState::OffByPeer);
  ASSERT_TRUE(refused.has_value());
  ASSERT_FALSE(*refused);
  EXPECT_EQ(refused->error().message, NOT_OWNER);
  auto off = pm::turn_off_current(0, PrivacyModeState::OffByPeer);
  ASSERT_TRUE(off.has_value());
  EXPECT_TRUE(*off);
  EXPECT_FALSE(MacPrivacyModeIsActive());
}

// After the deferred shutdown the recorded owner is gone: its next turn-on
// really blacks the screen out again, and others are not told it is taken.
TEST_F(Registry, OwnerOfAShutDownPrivacyModeIsForgotten) {
  ASSERT_TRUE(turn_on_current(5).value_or(false));
  md::add_display({2, "UUID-B", 0});
  macos_shims::main_queue_run_pending();
  ASSERT_FALSE(MacPrivacyModeIsActive());
  EXPECT_EQ(md::gamma(1), md::identity(256));
  EXPECT_EQ(current_owner(), 0);
  EXPECT_TRUE(turn_on_current(7).value_or(false));
  EXPECT_TRUE(md::blacked_out(1));
  EXPECT_EQ(current_owner(), 7);
}

}  // namespace

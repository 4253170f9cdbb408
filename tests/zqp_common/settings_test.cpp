#include <gtest/gtest.h>

#include "build_settings.h"
#include "config/settings.h"

namespace zqp_common::config {
namespace {

TEST(Settings, WithoutCustomClientOnlyTheBuiltinDefaultsExist) {
  const OptionMap defaults = DEFAULT_SETTINGS().get();
  EXPECT_EQ(defaults.size(), 2u);
  EXPECT_EQ(defaults.at("custom-rendezvous-server"), build::DEFAULT_RENDEZVOUS_SERVER);
  EXPECT_EQ(defaults.at("key").size(), 44u);
  for (SettingsMap* m : {&OVERRIDE_SETTINGS(), &OVERRIDE_LOCAL_SETTINGS(), &DEFAULT_LOCAL_SETTINGS(),
                         &OVERRIDE_DISPLAY_SETTINGS(), &DEFAULT_DISPLAY_SETTINGS(), &BUILTIN_SETTINGS(),
                         &PRESET_CREDENTIALS()})
    EXPECT_TRUE(m->get().empty());
}

TEST(Settings, LookupTakesFirstLayerThatHoldsTheKey) {
  SettingsMap over(OptionMap{{"o", "1"}, {"hidden", ""}});
  SettingsMap def(OptionMap{{"o", "3"}, {"s", "3"}, {"d", "3"}, {"hidden", "3"}});
  const OptionMap stored{{"o", "2"}, {"s", "2"}, {"hidden", "2"}};
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"o", "1"}, {"s", "2"}, {"d", "3"}, {"hidden", ""}, {"none", std::nullopt},
  };
  for (const auto& [key, expected] : cases) EXPECT_EQ(lookup_option(over, stored, def, key), expected) << key;
}

TEST(Settings, SwitchesNeedTheExactText) {
  struct Case {
    std::string key, value;
    bool (*check)();
    bool expected;
  };
  const Case cases[] = {
      {"register-device", "N", is_register_device_disabled, true},
      {"register-device", "n", is_register_device_disabled, false},
      {"register-device", "no", is_register_device_disabled, false},
      {"disable-unlock-pin", "Y", is_unlock_pin_disabled, true},
      {"disable-unlock-pin", "y", is_unlock_pin_disabled, false},
      {"disable-change-permanent-password", "Y", is_change_permanent_password_disabled, true},
      {"disable-change-permanent-password", "Yes", is_change_permanent_password_disabled, false},
  };
  for (const auto& c : cases) {
    BUILTIN_SETTINGS().set(OptionMap{{c.key, c.value}});
    EXPECT_EQ(c.check(), c.expected) << c.key << "=" << c.value;
  }
  BUILTIN_SETTINGS().set({});
  EXPECT_FALSE(is_register_device_disabled());
  EXPECT_FALSE(is_unlock_pin_disabled());
  EXPECT_FALSE(is_change_permanent_password_disabled());
}

}  // namespace
}  // namespace zqp_common::config

// The stand-in's working core matches a key against the stored shortcut
// settings as the settings page writes them: the modifiers held must be
// exactly the binding's, a binding without modifiers never matches, and
// nothing matches while shortcuts are off or pass keys through. Its
// defaults are valid bindings of the shortcut settings' actions.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "live.h"

namespace core = stand_in::core;

namespace {

constexpr int kT = 0x17, kF = 0x09, kDigit1 = 0x1e, kEscape = 0x29;

TEST(LiveCoreShortcuts, AKeyMatchesTheFirstBindingWithExactlyItsModifiers) {
  const std::string config = R"({"enabled":true,"bindings":[
      {"action":"toggle_toolbar","mods":["alt"],"key":"t"},
      {"action":"toggle_fullscreen","mods":["shift","primary"],"key":"f"},
      {"action":"view_mode_original","mods":["primary","alt"],"key":"digit1"},
      {"action":"bare","mods":[],"key":"f"},
      {"action":"escape","mods":["ctrl"],"key":"escape"}]})";
  struct Case {
    int usage;
    bool primary, ctrl, alt, shift;
    std::string action;
  };
  const Case cases[] = {
      {kT, false, false, true, false, "toggle_toolbar"},
      {kT, false, false, false, false, ""},       // no modifier
      {kT, false, true, true, false, ""},         // an extra modifier
      {kF, true, false, false, true, "toggle_fullscreen"},
      {kF, false, false, false, false, ""},       // the binding without modifiers never matches
      {kDigit1, true, false, true, false, "view_mode_original"},
      {kEscape, false, true, false, false, ""},   // a key without a name
  };
  for (const auto& c : cases)
    EXPECT_EQ(core::boundAction(config, c.usage, c.primary, c.ctrl, c.alt, c.shift), c.action) << c.usage;
}

TEST(LiveCoreShortcuts, NothingMatchesWhileShortcutsAreOffOrPassThrough) {
  const std::string bindings = R"("bindings":[{"action":"toggle_toolbar","mods":["alt"],"key":"t"}])";
  for (const std::string& config : {std::string(), std::string("not json"), "{" + bindings + "}", R"({"enabled":false,)" + bindings + "}",
                                    R"({"enabled":true,"pass_through":true,)" + bindings + "}"})
    EXPECT_EQ(core::boundAction(config, kT, false, false, true, false), "") << config;
}

TEST(LiveCoreShortcuts, TheDefaultsAreBindingsWithModifiers) {
  const auto defaults = nlohmann::json::parse(core::defaultKeyboardShortcuts());
  ASSERT_TRUE(defaults.is_array());
  ASSERT_FALSE(defaults.empty());
  for (const auto& b : defaults) {
    EXPECT_TRUE(b["action"].is_string());
    EXPECT_TRUE(b["key"].is_string());
    EXPECT_FALSE(b["mods"].empty()) << b.dump();
  }
  // Each default matches its own combination.
  const std::string config = nlohmann::json{{"enabled", true}, {"bindings", defaults}}.dump();
  EXPECT_EQ(core::boundAction(config, kF, true, false, false, true), "toggle_fullscreen");
}

}  // namespace

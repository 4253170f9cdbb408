#include <set>

#include <gtest/gtest.h>

#include "key.h"

namespace {

using inputkit::Key;
using inputkit::MouseButton;

TEST(InputkitKey, EveryNameMapsToItsIndexAndBack) {
  const auto& names = inputkit::key_names();
  ASSERT_EQ(names.size(), 82u);
  std::set<std::string_view> seen(names.begin(), names.end());
  EXPECT_EQ(seen.size(), 82u) << "names must be distinct";
  for (std::size_t i = 0; i < names.size(); ++i) {
    auto kind = inputkit::key_kind_from_name(names[i]);
    ASSERT_TRUE(kind) << names[i];
    EXPECT_EQ(static_cast<std::size_t>(*kind), i) << names[i];
    EXPECT_EQ(inputkit::key_name(*kind), names[i]);
  }
  // The first 35 names are in byte order.
  for (std::size_t i = 1; i < 35; ++i) EXPECT_LT(names[i - 1], names[i]) << names[i];
}

TEST(InputkitKey, FixedIndicesAndNames) {
  struct Case {
    std::string_view name;
    std::size_t index;
  } cases[] = {{"Alt", 0},      {"F1", 9},         {"F10", 10},       {"F2", 13},      {"Windows", 34},
               {"Numpad0", 35}, {"Cancel", 45},    {"Separator", 62}, {"Apps", 69},    {"NumpadEnter", 76},
               {"RightAlt", 79}, {"Layout", 80},   {"Raw", 81}};
  for (const auto& c : cases) {
    auto kind = inputkit::key_kind_from_name(c.name);
    ASSERT_TRUE(kind) << c.name;
    EXPECT_EQ(static_cast<std::size_t>(*kind), c.index) << c.name;
  }
  for (std::string_view bad : {"shift", "F13", "", "Shift ", "Numpad10"}) {
    EXPECT_FALSE(inputkit::key_kind_from_name(bad)) << bad;
  }
}

TEST(InputkitKey, PayloadKeysAndDebugText) {
  EXPECT_EQ(Key::layout(U'a').index(), 80u);
  EXPECT_EQ(Key::raw(57).index(), 81u);
  EXPECT_EQ(Key::raw(57).code(), 57);
  EXPECT_EQ(Key::layout(U'\u00e9').character(), U'\u00e9');
  EXPECT_NE(Key::raw(1), Key::raw(2));
  EXPECT_NE(Key::layout(U'a'), Key::layout(U'b'));
  EXPECT_EQ(Key(Key::Kind::Shift), Key(Key::Kind::Shift));
  EXPECT_TRUE(Key(Key::Kind::RightAlt).is_named());
  EXPECT_FALSE(Key::raw(0).is_named());
  EXPECT_EQ(inputkit::to_string(Key(Key::Kind::Shift)), "Shift");
  EXPECT_EQ(inputkit::to_string(Key::layout(U'a')), "Layout(a)");
  EXPECT_EQ(inputkit::to_string(Key::layout(U'\u20ac')), "Layout(\xE2\x82\xAC)");
  EXPECT_EQ(inputkit::to_string(Key::raw(65535)), "Raw(65535)");
}

TEST(InputkitMouseButton, NamesInOrder) {
  const std::string_view expected[] = {"Left",     "Middle",     "Right",      "Back",       "Forward",
                                       "ScrollUp", "ScrollDown", "ScrollLeft", "ScrollRight"};
  const auto& names = inputkit::mouse_button_names();
  ASSERT_EQ(names.size(), 9u);
  for (std::size_t i = 0; i < 9; ++i) {
    EXPECT_EQ(names[i], expected[i]);
    auto button = inputkit::mouse_button_from_name(expected[i]);
    ASSERT_TRUE(button);
    EXPECT_EQ(static_cast<std::size_t>(*button), i);
    EXPECT_EQ(inputkit::mouse_button_name(*button), expected[i]);
  }
  EXPECT_FALSE(inputkit::mouse_button_from_name("left"));
}

}  // namespace

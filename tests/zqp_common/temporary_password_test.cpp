// One-time passwords: length and alphabet by option, and the hide rule.
#include <set>

#include <gtest/gtest.h>

#include "config/config2.h"
#include "config/random.h"
#include "settings_support.h"
#include "support/temp_dir.h"
#include "temporary_password.h"

using namespace zqp_common::config;
using namespace zqp_common::password_security;

namespace {

bool all_from(const std::string& s, std::string_view set) {
  return s.find_first_not_of(set) == std::string::npos;
}

TEST(TemporaryPasswordTest, LengthAndAlphabetFollowTheOptions) {
  qexa_test::TempHome home;
  struct Case {
    const char* length;
    const char* numeric;
    size_t expected_length;
    std::string_view set;
  };
  const Case cases[] = {
      {"", "", 6, PASSWORD_CHARS},     {"6", "", 6, PASSWORD_CHARS},   {"12", "", 6, PASSWORD_CHARS},
      {"08", "", 6, PASSWORD_CHARS},   {" 8", "", 6, PASSWORD_CHARS},  {"8", "Y", 8, NUMERIC_CHARS},
      {"10", "", 10, PASSWORD_CHARS},  {"10", "y", 10, PASSWORD_CHARS}, {"", "Y", 6, NUMERIC_CHARS},
  };
  for (const auto& c : cases) {
    Config2::set_option("temporary-password-length", c.length);
    Config2::set_option("allow-numeric-one-time-password", c.numeric);
    for (int i = 0; i < 20; ++i) {
      const std::string p = generate_temporary_password();
      EXPECT_EQ(p.size(), c.expected_length) << c.length;
      EXPECT_TRUE(all_from(p, c.set)) << p;
    }
  }
}

TEST(TemporaryPasswordTest, FirstUseMakesOneAndUpdateReplacesIt) {
  qexa_test::TempHome home;
  Config2::set_option("temporary-password-length", "8");
  Config2::set_option("allow-numeric-one-time-password", "Y");
  const std::string first = temporary_password();
  EXPECT_EQ(first.size(), 8u);
  EXPECT_TRUE(all_from(first, NUMERIC_CHARS));
  EXPECT_EQ(temporary_password(), first);
  // A change of the options shows with the next update only.
  Config2::set_option("temporary-password-length", "10");
  EXPECT_EQ(temporary_password(), first);
  update_temporary_password();
  EXPECT_EQ(temporary_password().size(), 10u);
}

TEST(TemporaryPasswordTest, RandomCharsUsesTheWholeSet) {
  const std::string s = random_chars(4000, PASSWORD_CHARS);
  EXPECT_EQ(s.size(), 4000u);
  EXPECT_EQ(std::set<char>(s.begin(), s.end()).size(), PASSWORD_CHARS.size());
  EXPECT_EQ(PASSWORD_CHARS.find_first_of("01lo"), std::string_view::npos);
  EXPECT_NE(random_chars(32, PASSWORD_CHARS), random_chars(32, PASSWORD_CHARS));
}

TEST(TemporaryPasswordTest, HideConnectionManagerNeedsAllThree) {
  qexa_test::TempHome home;
  struct Case {
    const char* approve;
    const char* method;
    const char* hide;
    bool allowed;
  };
  const Case cases[] = {
      {"password", "use-permanent-password", "Y", true},
      {"password", "use-both-passwords", "Y", false},
      {"password", "use-temporary-password", "Y", false},
      {"password-click", "use-permanent-password", "Y", false},
      {"click", "use-permanent-password", "Y", false},
      {"password", "use-permanent-password", "y", false},
      {"password", "use-permanent-password", "", false},
  };
  for (const auto& c : cases) {
    Config2::set_option("approve-mode", c.approve);
    Config2::set_option("verification-method", c.method);
    Config2::set_option("allow-hide-cm", c.hide);
    EXPECT_EQ(hide_cm_allowed(), c.allowed) << c.approve << " " << c.method << " " << c.hide;
  }
}

}  // namespace

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include "config/paths.h"
#include "support/temp_dir.h"

namespace zqp_common::config {
namespace {

using qexa_test::ScopedEnv;

std::string user_db_home() { return getpwuid(getuid())->pw_dir; }

TEST(Paths, BuiltinNamesGiveFolderWithDashesAndFilesWithSpaces) {
  ScopedEnv home("HOME", "/Users/u");
  EXPECT_EQ(config_path("x").native(), "/Users/u/Library/Preferences/com.quendal.Qexa-Remote-Support/x");
  const std::string folder = "/Users/u/Library/Preferences/com.quendal.Qexa-Remote-Support/";
  EXPECT_EQ(config_file_path("").native(), folder + "Qexa Remote Support.toml");
  EXPECT_EQ(config_file_path("2").native(), folder + "Qexa Remote Support2.toml");
  EXPECT_EQ(config_file_path("_local").native(), folder + "Qexa Remote Support_local.toml");
  EXPECT_EQ(config_file_path("_hwcodec").native(), folder + "Qexa Remote Support_hwcodec.toml");
  EXPECT_EQ(log_dir(), "/Users/u/Library/Logs/Qexa Remote Support");
}

TEST(Paths, EmptyOrMissingHomeFallsBackToUserDatabase) {
  for (std::optional<std::string> value : {std::optional<std::string>(""), std::optional<std::string>()}) {
    ScopedEnv home("HOME", value);
    ASSERT_TRUE(home_dir());
    EXPECT_EQ(home_dir()->native(), user_db_home());
    EXPECT_EQ(config_path("").native(),
              user_db_home() + "/Library/Preferences/com.quendal.Qexa-Remote-Support/");
  }
}

TEST(Paths, ApplicationSupportInsideHomeIsReplacedToo) {
  ScopedEnv home("HOME", "/Volumes/Application Support/u");
  EXPECT_EQ(config_path("a").native(), "/Volumes/Preferences/u/Library/Preferences/com.quendal.Qexa-Remote-Support/a");
}

TEST(Paths, NameThatBeginsWithSlashReplacesFolder) {
  ScopedEnv home("HOME", "/Users/u");
  EXPECT_EQ(config_path("/etc/x").native(), "/etc/x");
}

TEST(Paths, AppNameWithDotKeepsWholeName) {
  ScopedEnv home("HOME", "/h");
  APP_NAME().set("A.B");
  EXPECT_EQ(config_file_path("_local").filename().native(), "A.B_local.toml");
  EXPECT_EQ(config_file_path("2").filename().native(), "A.B2.toml");
  EXPECT_EQ(config_path("").native(), "/h/Library/Preferences/com.quendal.A.B/");
  APP_NAME().set(std::string(BUILTIN_APP_NAME));
}

TEST(Paths, EmptyOrgIsDropped) {
  ScopedEnv home("HOME", "/h");
  ORG().set("");
  EXPECT_EQ(config_path("n").native(), "/h/Library/Preferences/Qexa-Remote-Support/n");
  ORG().set(std::string(BUILTIN_ORG));
}

TEST(Paths, ProtectedPostfixes) {
  struct Case {
    std::string postfix;
    bool protected_channel;
  };
  const Case cases[] = {
      {"", false},         {"_service", true},  {"_uinput_", true}, {"_uinput_kbd", true},
      {"_uinput", false},  {"_service2", false}, {"_servic", false}, {"_cm", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_protected_postfix(c.postfix), c.protected_channel) << c.postfix;
    EXPECT_EQ(ipc_dir(501, c.postfix),
              c.protected_channel ? "/tmp/Qexa Remote Support-service" : "/tmp/Qexa Remote Support-501")
        << c.postfix;
  }
}

TEST(Paths, IpcPathsOfTheCallingUser) {
  const std::string uid = std::to_string(geteuid());
  EXPECT_EQ(ipc_path(""), "/tmp/Qexa Remote Support-" + uid + "/ipc");
  EXPECT_EQ(ipc_path("_service"), "/tmp/Qexa Remote Support-service/ipc_service");
  EXPECT_EQ(ipc_path("_uinput_1"), "/tmp/Qexa Remote Support-service/ipc_uinput_1");
  EXPECT_EQ(ipc_dir(501, ""), "/tmp/Qexa Remote Support-501");
  EXPECT_EQ(ipc_dir(501, "") + "/ipc", "/tmp/Qexa Remote Support-501/ipc");
}

TEST(Paths, NonUtf8AppNameGivesEmptyIpcPath) {
  APP_NAME().set("bad\xff");
  EXPECT_EQ(ipc_path(""), "");
  APP_NAME().set(std::string(BUILTIN_APP_NAME));
}

TEST(Paths, AppNameChangeAppliesToLaterPaths) {
  ScopedEnv home("HOME", "/h");
  APP_NAME().set("Custom App");
  EXPECT_EQ(config_file_path("2").native(), "/h/Library/Preferences/com.quendal.Custom-App/Custom App2.toml");
  EXPECT_EQ(ipc_dir(7, "_service"), "/tmp/Custom App-service");
  EXPECT_EQ(log_dir(), "/h/Library/Logs/Custom App");
  APP_NAME().set(std::string(BUILTIN_APP_NAME));
}

}  // namespace
}  // namespace zqp_common::config

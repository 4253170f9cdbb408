// The launchd property lists written for the running installation (golden
// texts that plistutil accepts), the atomic writer's failure paths, and
// disk images attached and detached through the tool stand-ins.
#include <gtest/gtest.h>
#include <unistd.h>

#include "common/custom_client.h"
#include "config/paths.h"
#include "platform/macos/launchd_plists.h"
#include "platform/macos/service.h"
#include "platform/macos/verified_dmg.h"
#include "process.h"
#include "support/capture_log.h"
#include "support/temp_dir.h"
#include "tool_paths.h"


namespace {

using namespace libkelvoran::platform::macos;
namespace fs = std::filesystem;

using update_test::SHIMS;
using update_test::ToolPaths;

class LaunchdPlists : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(root_.path() / "LaunchDaemons");
    fs::create_directories(root_.path() / "LaunchAgents");
    set_library_root(root_.path().string());
    zqp_common::config::APP_NAME().set("Kelvoran");
  }
  void TearDown() override {
    set_library_root(std::nullopt);
    libkelvoran::common::set_executable_path_source(nullptr);
    zqp_common::config::APP_NAME().set(std::string(zqp_common::config::BUILTIN_APP_NAME));
  }
  void run_outside_bundle() {
    libkelvoran::common::set_executable_path_source([] { return fs::path("/usr/local/bin/service"); });
  }
  qexa_test::TempDir root_;
};

TEST_F(LaunchdPlists, GoldenTextsThatPlistutilAccepts) {
  qexa_test::TempDir bundle;
  const auto macos = bundle.path() / "Kelvoran.app/Contents/MacOS";
  fs::create_directories(macos);
  qexa_test::write_file(macos.parent_path() / "Info.plist",
                        "<plist><dict><key>CFBundleIdentifier</key><string>com.quendal.kelvoran.bundle</string>"
                        "</dict></plist>");
  libkelvoran::common::set_executable_path_source([macos] { return macos / "service"; });
  ASSERT_TRUE(write_plists());
  const auto daemon = qexa_test::read_file(root_.path() / "LaunchDaemons/com.quendal.Kelvoran_service.plist");
  const auto agent = qexa_test::read_file(root_.path() / "LaunchAgents/com.quendal.Kelvoran_server.plist");
  EXPECT_EQ(daemon, R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0">
<dict>
  <key>Label</key>
  <string>com.quendal.Kelvoran_service</string>
  <key>AssociatedBundleIdentifiers</key>
  <string>com.quendal.kelvoran.bundle</string>
  <key>KeepAlive</key>
  <true/>
  <key>ThrottleInterval</key>
  <integer>1</integer>
  <key>ProgramArguments</key>
  <array>
    <string>/Applications/Kelvoran.app/Contents/MacOS/service</string>
  </array>
  <key>RunAtLoad</key>
  <true/>
  <key>WorkingDirectory</key>
  <string>/Applications/Kelvoran.app/Contents/MacOS/</string>
  <key>StandardErrorPath</key>
  <string>/var/log/kelvoran_service.err</string>
  <key>StandardOutPath</key>
  <string>/var/log/kelvoran_service.out</string>
</dict>
</plist>
)");
  EXPECT_NE(agent.find("<string>com.quendal.Kelvoran_server</string>"), std::string::npos);
  EXPECT_NE(agent.find("<string>/Applications/Kelvoran.app/Contents/MacOS/Kelvoran</string>\n    <string>--server</string>"),
            std::string::npos);
  for (const auto* file : {"LaunchDaemons/com.quendal.Kelvoran_service.plist", "LaunchAgents/com.quendal.Kelvoran_server.plist"}) {
    auto checked = zqp_common::process::run_child("plistutil", {"-i", (root_.path() / file).string(), "-f", "bin", "-o", "/dev/null"});
    ASSERT_TRUE(checked) << checked.error().message;
    EXPECT_EQ(checked->exit_code, 0) << file << ": " << checked->err;
    struct stat st{};
    ASSERT_EQ(::stat((root_.path() / file).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
  }
}

TEST_F(LaunchdPlists, NamesFollowTheApplicationName) {
  run_outside_bundle();
  zqp_common::config::APP_NAME().set("RuzoReze");
  ASSERT_TRUE(write_plists());
  const auto daemon = qexa_test::read_file(root_.path() / "LaunchDaemons/com.quendal.RuzoReze_service.plist");
  EXPECT_NE(daemon.find("<string>/var/log/ruzoreze_service.err</string>"), std::string::npos);
  EXPECT_NE(daemon.find("<string>/Applications/RuzoReze.app/Contents/MacOS/service</string>"), std::string::npos);
  // Outside a bundle the placeholder's last word takes the lower-case name.
  EXPECT_NE(daemon.find("<key>AssociatedBundleIdentifiers</key>\n  <string>com.quendal.ruzoreze</string>"),
            std::string::npos);
}

TEST_F(LaunchdPlists, WriterFailuresLeaveNoTemporaryFile) {
  run_outside_bundle();
  const auto daemon = root_.path() / "LaunchDaemons/com.quendal.Kelvoran_service.plist";
  const auto stale = daemon.string() + ".tmp." + std::to_string(::getpid());
  qexa_test::write_file(stale, "stale");
  auto failed = write_plists();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, std::strerror(EEXIST));
  EXPECT_FALSE(fs::exists(stale)) << "the stale file is cleared for the next run";
  EXPECT_TRUE(write_plists());

  fs::remove_all(root_.path() / "LaunchAgents");
  auto no_folder = write_plists();
  ASSERT_FALSE(no_folder);
  EXPECT_EQ(no_folder.error().message, std::strerror(ENOENT));
  EXPECT_EQ(std::distance(fs::directory_iterator(root_.path() / "LaunchDaemons"), fs::directory_iterator{}), 1);
}

class DiskImage : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto app = src_.path() / "Kelvoran.app/Contents/MacOS";
    fs::create_directories(app);
    qexa_test::write_file(app / "service", "#!/bin/sh\n");
    image_ = (src_.path() / "update.dmg").string();
    auto made = zqp_common::process::run_child("tar", {"-cf", image_, "-C", src_.path().string(), "Kelvoran.app"});
    ASSERT_TRUE(made && made->exit_code == 0);
  }
  void TearDown() override { verified_dmg::set_major_version(std::nullopt); }
  qexa_test::TempDir src_;
  std::string image_;
};

TEST_F(DiskImage, ToolByMacosVersion) {
  struct Case {
    int major;
    bool diskutil_exists;
    bool warned;
  };
  for (const auto& c : std::vector<Case>{{26, true, false}, {27, true, false}, {27, false, true}}) {
    verified_dmg::set_major_version(c.major);
    ToolPaths tools(std::map<std::string, std::string>{{"/usr/bin/hdiutil", SHIMS + "/hdiutil"},
                     {"/usr/sbin/diskutil", c.diskutil_exists ? SHIMS + "/diskutil" : "/nonexistent/diskutil"}});
    qexa_test::CaptureLog log;
    auto dir = verified_dmg::mount(image_);
    ASSERT_TRUE(dir) << dir.error().message;
    EXPECT_TRUE(fs::is_regular_file(fs::path(*dir) / "Kelvoran.app/Contents/MacOS/service"));
    struct stat st{};
    ASSERT_EQ(::stat(dir->c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    verified_dmg::detach(*dir);
    EXPECT_FALSE(fs::exists(*dir));
    EXPECT_EQ(log.contains("/usr/sbin/diskutil not found; falling back to hdiutil: "), c.warned) << c.major;
  }
}

TEST_F(DiskImage, FailedAttachAndDetach) {
  ToolPaths tools(std::map<std::string, std::string>{{"/usr/bin/hdiutil", SHIMS + "/hdiutil"}});
  verified_dmg::set_major_version(14);
  const auto garbage = src_.path() / "garbage.dmg";
  qexa_test::write_file(garbage, "not an image");
  auto failed = verified_dmg::mount(garbage.string());
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().message.starts_with("Failed to attach DMG image at " + garbage.string() + " to /tmp/.kelvoranmount-"))
      << failed.error().message;
  EXPECT_NE(failed.error().message.find(": exit status: 1: hdiutil: attach failed"), std::string::npos);
  const auto dir = failed.error().message.substr(failed.error().message.find(" to ") + 4, 26);
  EXPECT_FALSE(fs::exists(dir)) << dir;

  auto mounted = verified_dmg::mount(image_);
  ASSERT_TRUE(mounted);
  ToolPaths broken(std::map<std::string, std::string>{{"/usr/bin/hdiutil", "/bin/false"}});
  qexa_test::CaptureLog log;
  verified_dmg::detach(*mounted);
  EXPECT_TRUE(log.contains("Failed to detach DMG mount " + *mounted + ": exit status: 1"));
  EXPECT_TRUE(log.contains("Failed to remove DMG mount directory " + *mounted + ": "));
  EXPECT_TRUE(fs::exists(*mounted));
  fs::remove_all(*mounted);
}

}  // namespace

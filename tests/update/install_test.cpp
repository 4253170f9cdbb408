// The silent install through the tool stand-ins: a disk image (an archive
// here) is attached, its bundle copied and checked, the property lists
// backed up and the rendered script handed to the launcher; every refusal
// leaves the installed bundle and property lists untouched. Also the name
// rule, the bundle-tree rules and the rendered script under shellcheck.
#include <chrono>
#include <deque>
#include <functional>
#include <thread>

#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "config/paths.h"
#include "platform/macos/install.h"
#include "platform/macos/launchd_plists.h"
#include "platform/macos/update_script.h"
#include "platform/macos/verified_dmg.h"
#include "support/capture_log.h"
#include "support/temp_dir.h"
#include "tool_paths.h"

namespace {

using namespace libkelvoran::platform::macos;
using update_test::SHIMS;
namespace fs = std::filesystem;

std::string info_plist(const std::string& id, const std::string& version) {
  return R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0"><dict>
<key>CFBundleIdentifier</key><string>)" +
         id + R"(</string>
<key>CFBundleShortVersionString</key><string>)" +
         version + "\n</string>\n</dict></plist>\n";
}

void make_bundle(const fs::path& app, const std::string& id, const std::string& version) {
  fs::create_directories(app / "Contents/MacOS");
  qexa_test::write_file(app / "Contents/Info.plist", info_plist(id, version));
  qexa_test::write_file(app / "Contents/MacOS/service", "#!/bin/sh\n");
  qexa_test::write_file(app / "Contents/MacOS/Kelvoran", "#!/bin/sh\n");
}

TEST(InstallRules, ApplicationNames) {
  for (const auto* ok : {"Kelvoran", "app_2", "9x-y", "_x"}) EXPECT_TRUE(validate_app_name(ok)) << ok;
  EXPECT_EQ(validate_app_name("").error().message, "Application name must not be empty.");
  for (const auto* bad : {"Qexa Remote Support", "-x", "a;b", "a'b", "a/b", "é"}) {
    auto r = validate_app_name(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().message,
              "Application name must start with a letter, number, or underscore and contain only letters, numbers, "
              "hyphens, and underscores.");
  }
}

TEST(InstallRules, BundleTreeTable) {
  struct Case {
    std::string name;
    std::function<void(const fs::path& app)> add;
    std::string want;  // prefix; empty: accepted
  };
  const std::vector<Case> cases = {
      {"plain", [](auto&) {}, ""},
      {"framework version link",
       [](auto& app) {
         const auto fw = app / "Contents/Frameworks/X.framework";
         fs::create_directories(fw / "Versions/A");
         fs::create_symlink("A", fw / "Versions/Current");
       },
       ""},
      {"link out of the framework",
       [](auto& app) {
         const auto fw = app / "Contents/Frameworks/X.framework";
         fs::create_directories(fw / "Versions");
         fs::create_symlink("../..", fw / "Versions/Up");
       },
       "[root-update] symlink in update bundle: "},
      {"link in Resources",
       [](auto& app) {
         fs::create_directories(app / "Contents/Resources");
         fs::create_symlink("../MacOS/service", app / "Contents/Resources/s");
       },
       "[root-update] symlink outside framework: "},
      {"dangling link",
       [](auto& app) {
         const auto fw = app / "Contents/Frameworks/X.framework";
         fs::create_directories(fw);
         fs::create_symlink("missing", fw / "Gone");
       },
       std::strerror(ENOENT)},
      {"named pipe", [](auto& app) { ASSERT_EQ(::mkfifo((app / "Contents/pipe").c_str(), 0600), 0); },
       "[root-update] unsupported file in update bundle: "},
  };
  for (const auto& c : cases) {
    qexa_test::TempDir dir;
    const auto app = dir.path() / "Kelvoran.app";
    make_bundle(app, "com.quendal.kelvoran", "1.5.5");
    c.add(app);
    auto got = check_bundle_tree(app.string(), std::nullopt);
    if (c.want.empty()) {
      EXPECT_TRUE(got) << c.name << ": " << got.error().message;
    } else {
      ASSERT_FALSE(got) << c.name;
      EXPECT_TRUE(got.error().message.starts_with(c.want)) << c.name << ": " << got.error().message;
    }
  }
}

TEST(UpdateScript, RendersShellcheckCleanAndRefusesUnsafeValues) {
  qexa_test::TempDir dir;
  auto p = update_script_parameters("Kelvoran", "/tmp/.kelvoranupdate-root-AbC123", {501, 502});
  auto text = render_update_script(p);
  ASSERT_TRUE(text) << text.error().message;
  EXPECT_TRUE(text->starts_with("#!/bin/sh\n"));
  EXPECT_NE(text->find("GUI_UIDS='501 502'"), std::string::npos);
  EXPECT_NE(text->find("DAEMON_PLIST='/Library/LaunchDaemons/com.quendal.Kelvoran_service.plist'"), std::string::npos);
  EXPECT_NE(text->find("EXTRACTED='/tmp/.kelvoranupdate-root-AbC123/Kelvoran.app'"), std::string::npos);
  for (const char* signal : {"HUP", "INT", "TERM"}) {
    EXPECT_NE(text->find(fmt::format("trap 'on_signal {0}' {0}\n", signal)), std::string::npos) << signal;
  }
  EXPECT_EQ(text->find('@'), std::string::npos) << "every placeholder is filled";
  const auto script = dir.path() / "kelvoran_update.sh";
  qexa_test::write_file(script, *text);
  auto checked = zqp_common::process::run_child("shellcheck", {"-s", "bash", script.string()});
  ASSERT_TRUE(checked) << checked.error().message;
  EXPECT_EQ(checked->exit_code, 0) << checked->out;
  auto syntax = zqp_common::process::run_child("bash", {"-n", script.string()});
  ASSERT_TRUE(syntax);
  EXPECT_EQ(syntax->exit_code, 0) << syntax->err;

  for (const auto& bad : {std::string("Kel'voran"), std::string("a b"), std::string("-x")}) {
    EXPECT_FALSE(render_update_script(update_script_parameters(bad, "/tmp/.kelvoranupdate-root-x", {0}))) << bad;
  }
  EXPECT_FALSE(render_update_script(update_script_parameters("Kelvoran", "/tmp/x'y", {0})));
  EXPECT_FALSE(render_update_script(update_script_parameters("Kelvoran", "/tmp/x$(id)", {0})));
  EXPECT_FALSE(render_update_script(update_script_parameters("Kelvoran", "/tmp/x", {})));
}

class SilentInstall : public ::testing::Test {
 public:  // the case table's steps work on the fixture
  void SetUp() override {
    zqp_common::config::APP_NAME().set("Kelvoran");
    fs::create_directories(root_.path() / "Library/LaunchDaemons");
    fs::create_directories(root_.path() / "Library/LaunchAgents");
    fs::create_directories(root_.path() / "Applications");
    set_library_root((root_.path() / "Library").string());
    daemon_ = root_.path() / "Library/LaunchDaemons/com.quendal.Kelvoran_service.plist";
    agent_ = root_.path() / "Library/LaunchAgents/com.quendal.Kelvoran_server.plist";
    qexa_test::write_file(daemon_, "old daemon list");
    qexa_test::write_file(agent_, "old agent list");
    installed_ = root_.path() / "Applications/Kelvoran.app";
    make_bundle(installed_, "com.quendal.kelvoran", "1.5.4");
    verified_dmg::set_major_version(14);
    InstallSeams s;
    s.query_active_session = [this] { return sessions_.empty() ? true : pop(sessions_); };
    s.gui_session_uids = [this] {
      auto v = uid_lists_.empty() ? std::vector<std::uint32_t>{501} : uid_lists_.front();
      if (!uid_lists_.empty()) uid_lists_.pop_front();
      return v;
    };
    s.pause = [](std::chrono::seconds) {};
    s.launch = [this](const std::string& script) -> Result<void> {
      launched_.push_back(script);
      return {};
    };
    s.applications = (root_.path() / "Applications").string();
    fs::create_directories(root_.path() / "tmp");
    s.tmp = (root_.path() / "tmp").string();
    set_install_seams(s);
  }
  void TearDown() override {

    set_install_seams(std::nullopt);
    set_library_root(std::nullopt);
    verified_dmg::set_major_version(std::nullopt);
    zqp_common::config::APP_NAME().set(std::string(zqp_common::config::BUILTIN_APP_NAME));
  }
  static bool pop(std::deque<bool>& q) {
    bool v = q.front();
    q.pop_front();
    return v;
  }
  // The image: an archive holding the new bundle, changed by `edit`.
  std::string image(const std::function<void(const fs::path& app)>& edit = {}, const std::string& id = "com.quendal.kelvoran") {
    const auto app = src_.path() / "Kelvoran.app";
    fs::remove_all(app);
    make_bundle(app, id, "1.5.5");
    if (edit) edit(app);
    const auto path = (src_.path() / "update.dmg").string();
    auto made = zqp_common::process::run_child("tar", {"-cf", path, "-C", src_.path().string(), "Kelvoran.app"});
    EXPECT_TRUE(made && made->exit_code == 0);
    return path;
  }
  void expect_untouched() {
    EXPECT_EQ(qexa_test::read_file(daemon_), "old daemon list");
    EXPECT_EQ(qexa_test::read_file(agent_), "old agent list");
    EXPECT_NE(qexa_test::read_file(installed_ / "Contents/Info.plist").find(">1.5.4"), std::string::npos);
    EXPECT_TRUE(launched_.empty());
  }

  update_test::ToolPaths tools_{{{"/usr/bin/hdiutil", SHIMS + "/hdiutil"},
                                 {"/usr/bin/ditto", SHIMS + "/ditto"},
                                 {"/usr/libexec/PlistBuddy", SHIMS + "/PlistBuddy"}}};
  qexa_test::TempDir root_, src_;
  fs::path daemon_, agent_, installed_;
  std::deque<bool> sessions_;
  std::deque<std::vector<std::uint32_t>> uid_lists_;
  std::vector<std::string> launched_;
};

TEST_F(SilentInstall, StagesTheBundleAndLaunchesTheScript) {
  qexa_test::CaptureLog log;
  auto got = install_update(image(), "1.5.5");
  ASSERT_TRUE(got) << got.error().message;
  ASSERT_EQ(launched_.size(), 1u);
  const fs::path staging = fs::path(launched_[0]).parent_path();
  EXPECT_TRUE(staging.filename().string().starts_with(".kelvoranupdate-root-"));
  struct stat st{};
  ASSERT_EQ(::stat(staging.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  EXPECT_EQ(qexa_test::read_file(staging / "daemon_plist.bak"), "old daemon list");
  EXPECT_EQ(qexa_test::read_file(staging / "agent_plist.bak"), "old agent list");
  EXPECT_TRUE(fs::is_regular_file(staging / "Kelvoran.app/Contents/MacOS/service"));
  const auto script = qexa_test::read_file(launched_[0]);
  EXPECT_NE(script.find("GUI_UIDS='501'"), std::string::npos);
  EXPECT_NE(script.find("STAGING='" + staging.string() + "'"), std::string::npos);
  ASSERT_EQ(::stat(launched_[0].c_str(), &st), 0);
  EXPECT_TRUE(st.st_mode & S_IXUSR);
  EXPECT_TRUE(log.contains("[root-update] Update script launched."));
  EXPECT_FALSE(log.contains("Failed to remove DMG mount directory"));
  EXPECT_EQ(qexa_test::read_file(daemon_), "old daemon list") << "only the script changes the installation";
}

TEST_F(SilentInstall, RefusalsLeaveTheInstallationUntouched) {
  struct Case {
    std::string name;
    std::function<std::string(SilentInstall&)> prepare;  // gives the image
    std::string want;
  };
  const std::vector<Case> cases = {
      {"wrong bundle id", [](auto& t) { return t.image({}, "com.other.app"); },
       "[root-update] candidate bundle identifier mismatch"},
      {"escaping symlink",
       [](auto& t) {
         return t.image([](const fs::path& app) { fs::create_symlink("/etc/passwd", app / "Contents/MacOS/link"); });
       },
       "[root-update] symlink outside framework: "},
      {"version mismatch",
       [](auto& t) {
         return t.image([](const fs::path& app) {
           qexa_test::write_file(app / "Contents/Info.plist", info_plist("com.quendal.kelvoran", "1.5.5-1"));
         });
       },
       "[root-update] staged bundle version mismatch: expected 1.5.5, found 1.5.5-1"},
      {"stale backup",
       [](auto& t) {
         fs::create_directory(t.installed_.string() + ".bak");
         return t.image();
       },
       "[root-update] stale application recovery path requires inspection: "},
      {"agent list is a link",
       [](auto& t) {
         const auto real = t.root_.path() / "agent-elsewhere.plist";
         qexa_test::write_file(real, "old agent list");
         fs::remove(t.agent_);
         fs::create_symlink(real, t.agent_);
         return t.image();
       },
       "[root-update] plist is not a regular file: "},
      {"no service binary",
       [](auto& t) { return t.image([](const fs::path& app) { fs::remove(app / "Contents/MacOS/service"); }); },
       "[root-update] staged service binary is missing: "},
      {"session at the start",
       [](auto& t) {
         t.sessions_ = {false};
         return t.image();
       },
       "[root-update] Active session detected, deferring update."},
      {"session after the pause",
       [](auto& t) {
         t.sessions_ = {true, true, false};
         return t.image();
       },
       "[root-update] active session started before update launch"},
      {"user logged in meanwhile",
       [](auto& t) {
         t.uid_lists_ = {{501}, {501, 502}};
         return t.image();
       },
       "[root-update] GUI session set changed before update launch"},
      {"corrupt image",
       [](auto& t) {
         const auto path = t.src_.path() / "bad.dmg";
         qexa_test::write_file(path, "garbage");
         return path.string();
       },
       "Failed to attach DMG image at "},
  };
  for (const auto& c : cases) {
    const auto path = c.prepare(*this);
    auto got = install_update(path, "1.5.5");
    ASSERT_FALSE(got) << c.name;
    EXPECT_TRUE(got.error().message.starts_with(c.want)) << c.name << ": " << got.error().message;
    expect_untouched();
    fs::remove_all(installed_.string() + ".bak");
    if (fs::is_symlink(agent_)) {
      fs::remove(agent_);
      qexa_test::write_file(agent_, "old agent list");
    }
    sessions_.clear();
    uid_lists_.clear();
  }
}

// The script runs detached from the daemon: a process group of its own,
// standard streams on /dev/null, no blocked signal, and no descriptor of the
// daemon (a lock file left open without close-on-exec stands for them).
TEST(LaunchDetached, OwnGroupNullStreamsAndNoInheritedDescriptor) {
  qexa_test::TempDir dir;
  const fs::path held = dir.path() / "held.lock";
  const int leaked = ::open(held.c_str(), O_RDWR | O_CREAT, 0600);  // no O_CLOEXEC on purpose
  ASSERT_GE(leaked, 0);
  const fs::path report = dir.path() / "report";
  const fs::path script = dir.path() / "probe.sh";
  // Everything is read before the report file is opened.
  qexa_test::write_file(script, R"SH(pid=$$
# The mask as spawned, read before any command substitution.
while read -r key value; do [ "$key" = SigBlk: ] && blocked=$value; done < /proc/$pid/status
out="pgid=$(($(cut -d' ' -f5 /proc/$pid/stat) == pid))"
for fd in 0 1 2; do out="$out
fd$fd=$(readlink /proc/$pid/fd/$fd)"; done
out="$out
blocked=$blocked"
for f in /proc/$pid/fd/*; do
  [ "$(readlink "$f")" = "$HELD" ] && out="$out
held=${f##*/}"
done
printf '%s\nend\n' "$out" > "$REPORT.part"
mv "$REPORT.part" "$REPORT"
)SH");
  qexa_test::ScopedEnv held_env("HELD", held.string());
  qexa_test::ScopedEnv report_env("REPORT", report.string());
  ASSERT_TRUE(launch_detached(script.string()));
  ::close(leaked);
  // The script reports by renaming its file into place.
  for (int i = 0; i < 3000 && !fs::exists(report); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(fs::exists(report));
  EXPECT_EQ(qexa_test::read_file(report),
            "pgid=1\nfd0=/dev/null\nfd1=/dev/null\nfd2=/dev/null\nblocked=0000000000000000\nend\n");
}

TEST(SilentInstallName, StockNameIsRefusedFirst) {
  zqp_common::config::APP_NAME().set(std::string(zqp_common::config::BUILTIN_APP_NAME));
  auto got = install_update("/nonexistent.dmg", "1.5.5");
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().message.starts_with("Application name must start with"));
}

}  // namespace

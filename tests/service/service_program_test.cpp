// The `service` program as launchd would run it: its arguments, a push from
// the application's main executable beside it in the bundle, and a second
// instance that cannot take the live channel.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <signal.h>
#include <thread>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include "config/paths.h"
#include "process.h"
#include "support/temp_dir.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

std::string slurp(const fs::path& p) {
  std::ifstream in(p);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Everything under `dir` joined, to look for a line in any log file.
std::string all_text(const fs::path& dir) {
  std::string out;
  std::error_code ec;
  for (const auto& e : fs::recursive_directory_iterator(dir, ec)) {
    if (e.is_regular_file()) out += slurp(e.path());
  }
  return out;
}

// True once some log file under `dir` holds `text` (the log is written by a
// thread of its own); gives up after 30 s.
bool log_shows(const fs::path& dir, const std::string& text) {
  for (int i = 0; i < 1500; ++i) {
    if (all_text(dir).find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

// "--write-plists" in first position writes both property lists and ends;
// run in a sandbox whose /Library is private, so this machine's is never
// touched. Without the folders it fails with the system error and leaves
// nothing behind.
TEST(ServiceProgram, WritePlistsOnlyInFirstPosition) {
  if (::geteuid() != 0) GTEST_SKIP() << "the sandbox's private /Library needs root";
  qexa_test::TempHome home;
  const std::string service = QEXA_SERVICE_BINARY;
  const std::string daemon = "/Library/LaunchDaemons/com.quendal.Qexa Remote Support_service.plist";
  const std::string agent = "/Library/LaunchAgents/com.quendal.Qexa Remote Support_server.plist";
  struct Case {
    std::vector<std::string> args;
  } cases[] = {{{"--write-plists"}}, {{"--write-plists", "more", "args"}}};
  for (const auto& c : cases) {
    std::string command = "\"$0\"";
    for (const auto& a : c.args) command += " " + a;
    command += " && cat \"$1\" \"$2\"";
    auto r = zqp_common::process::run_child(
        "bwrap", {"--bind", "/", "/", "--dev", "/dev", "--tmpfs", "/Library", "--dir", "/Library/LaunchDaemons", "--dir",
                  "/Library/LaunchAgents", "sh", "-c", command, service, daemon, agent});
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->exit_code, 0) << r->err;
    // Logging is not set up in this mode: the writer's line goes to standard error.
    EXPECT_NE(r->err.find("[write-plists] Wrote daemon and agent plists"), std::string::npos) << r->err;
    EXPECT_EQ(r->err.find("Failed"), std::string::npos) << r->err;
    EXPECT_NE(r->out.find("<string>com.quendal.Qexa Remote Support_service</string>"), std::string::npos) << r->out;
    EXPECT_NE(r->out.find("<string>com.quendal.Qexa Remote Support_server</string>"), std::string::npos);
  }
  auto missing = zqp_common::process::run_child(
      "bwrap", {"--bind", "/", "/", "--dev", "/dev", "--tmpfs", "/Library", "--dir", "/Library/LaunchAgents", "sh", "-c",
                "\"$0\" --write-plists; code=$?; ls -A /Library/LaunchAgents; exit $code", service});
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->exit_code, 1);
  EXPECT_EQ(missing->err, "Failed to write plists: No such file or directory\n");
  EXPECT_EQ(missing->out, "") << "the agent list is not written after the daemon list failed";

  // An unprivileged user: refused by the system, nothing written.
  auto unprivileged = zqp_common::process::run_child(
      "bwrap", {"--bind", "/", "/", "--dev", "/dev", "--tmpfs", "/Library", "--dir", "/Library/LaunchDaemons", "--dir",
                "/Library/LaunchAgents", "sh", "-c",
                "setpriv --reuid=65534 --regid=65534 --clear-groups \"$0\" --write-plists; code=$?; "
                "find /Library -type f; exit $code",
                service});
  ASSERT_TRUE(unprivileged) << unprivileged.error().message;
  EXPECT_EQ(unprivileged->exit_code, 1) << unprivileged->err;
  EXPECT_EQ(unprivileged->err, "Failed to write plists: Permission denied\n");
  EXPECT_EQ(unprivileged->out, "") << "nothing is written";
}

// The hardware-codec probe's mode ends at once: no logging, no channel, no
// second daemon.
TEST(ServiceProgram, CheckHwcodecConfigModeEndsAtOnce) {
  qexa_test::TempHome home;
  auto r = zqp_common::process::run_child(QEXA_SERVICE_BINARY, {"--check-hwcodec-config"});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->exit_code, 0);
  EXPECT_EQ(r->out, "");
  EXPECT_EQ(r->err, "");
  EXPECT_FALSE(fs::exists(home.path() / "Library")) << "logging was set up";
}

// True when something accepts connections on the socket at `path`; a socket
// file left by a killed daemon refuses them.
bool accepts(const fs::path& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return ok;
}

// The built-in application's service folder is one per machine: runs of this
// test from other build folders take turns on it.
class MachineLock {
 public:
  explicit MachineLock(const std::string& path) : fd_(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600)) {
    if (fd_ >= 0) ::flock(fd_, LOCK_EX);
  }
  ~MachineLock() {
    if (fd_ >= 0) ::close(fd_);
  }

 private:
  int fd_;
};

class Daemon {
 public:
  Daemon(const fs::path& program, std::vector<std::string> args) {
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (::posix_spawn(&pid_, program.c_str(), nullptr, nullptr, argv.data(), environ) != 0) pid_ = -1;
  }
  ~Daemon() {
    if (pid_ > 0 && !exited_) {
      ::kill(pid_, SIGTERM);
      wait();
    }
  }
  // Exit status, or nullopt while it still runs after `limit`.
  std::optional<int> wait(std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    if (exited_) return status_;
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        exited_ = true;
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return status_;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return std::nullopt;
  }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  bool exited_ = false;
  int status_ = -1;
};

TEST(ServiceProgram, ServesPushesFromTheBundleAndRefusesASecondInstance) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root: the service channel is root's";
  qexa_test::TempHome home;
  const std::string app = std::string(zqp_common::config::BUILTIN_APP_NAME);
  const fs::path socket = "/tmp/" + app + "-service/ipc_service";
  MachineLock lock("/tmp/" + app + "-service-test.lock");
  if (accepts(socket)) GTEST_SKIP() << "a service is already running on " << socket;
  // The bundle's executables folder: the service and, named after the
  // application, the client standing in for the main executable.
  qexa_test::TempDir bundle;
  const fs::path service = bundle.path() / "service";
  const fs::path main_exe = bundle.path() / app;
  fs::copy_file(QEXA_SERVICE_BINARY, service);
  fs::copy_file(QEXA_IPC_CLIENT, main_exe);
  fs::permissions(service, fs::perms::owner_all);
  fs::permissions(main_exe, fs::perms::owner_all);

  // Any argument but "--write-plists" first starts the daemon.
  Daemon daemon(service, {"run", "--write-plists"});
  ASSERT_GT(daemon.pid(), 0);
  // Ready once the pid file names it: the daemon writes it after it listens.
  // A file of an earlier, killed run may still be there with another pid.
  const fs::path pid_file = socket.string() + ".pid";
  for (int i = 0; i < 1000 && slurp(pid_file) != std::to_string(daemon.pid()); ++i) {
    if (daemon.wait(std::chrono::milliseconds(20))) break;
  }
  ASSERT_EQ(slurp(pid_file), std::to_string(daemon.pid())) << "the daemon never listened";
  ASSERT_FALSE(daemon.wait(std::chrono::milliseconds(100))) << "the daemon ended early";

  const std::string push =
      R"({"t":"SyncConfig","c":[{"id":"","enc_id":"","password":"","salt":"","key_pair":[[],[]],"key_confirmed":false,)"
      R"("keys_confirmed":{"pushed-by-bundle":true}},{"rendezvous_server":"rs.bundle.test","nat_type":0,"serial":0,)"
      R"("unlock_pin":"","trusted_devices":"","trusted_devices_v2":null,"socks":null,"options":{}}]})";
  auto pushed = zqp_common::process::run_child(main_exe, {socket.string(), push});
  ASSERT_TRUE(pushed);
  EXPECT_EQ(pushed->out, "{\"t\":\"SyncConfig\",\"c\":null}\n") << pushed->err;
  const std::string stored = all_text(home.path());
  EXPECT_NE(stored.find("pushed-by-bundle"), std::string::npos);
  EXPECT_NE(stored.find("rs.bundle.test"), std::string::npos);

  // The same client outside the bundle is not admitted.
  auto outsider = zqp_common::process::run_child(QEXA_IPC_CLIENT, {socket.string(), push});
  ASSERT_TRUE(outsider);
  EXPECT_EQ(outsider->exit_code, 1);
  EXPECT_EQ(outsider->out, "");

  {
    // A second instance, started by hand with a home of its own so that its
    // log is apart: it ends without having started anything.
    qexa_test::TempHome second_home;
    Daemon second(service, {});
    EXPECT_EQ(second.wait(), 1);
    const std::string log = all_text(second_home.path());
    EXPECT_NE(log.find("Failed to start ipc_service: another instance serves this channel"), std::string::npos) << log;
    EXPECT_EQ(log.find("Auto-update scheduler thread started"), std::string::npos) << log;
  }
  EXPECT_FALSE(daemon.wait(std::chrono::milliseconds(50))) << "the first daemon must keep running";
  EXPECT_TRUE(log_shows(home.path(), "Auto-update scheduler thread started"));

  // The folder removed and made again by someone who holds the channel's
  // lock: the daemon cannot listen again and exits non-zero (launchd then
  // restarts it).
  const fs::path folder = socket.parent_path();
  fs::rename(folder, folder.string() + ".gone");
  fs::remove_all(folder.string() + ".gone");
  fs::create_directory(folder);
  fs::permissions(folder, fs::perms(0711));
  const int held = ::open((folder / "ipc_service.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
  // The daemon looks at its socket every 5 s.
  EXPECT_EQ(daemon.wait(std::chrono::seconds(30)), 1);
  ::close(held);
  EXPECT_TRUE(log_shows(home.path(), "IPC socket " + socket.string() + " was removed or replaced; listening again"));
  EXPECT_TRUE(log_shows(home.path(), "Failed to start ipc_service: another instance serves this channel"));
  fs::remove_all(folder);
}

}  // namespace

// Queries to other IPC servers over real sockets: the fallback queries with
// the listener's uid check, and the active-connection query with its server
// check, against scripted servers and the real main-channel server.
#include <atomic>
#include <filesystem>
#include <map>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include "config/config2.h"
#include "config/identity.h"
#include "config/paths.h"
#include "ipc/queries.h"
#include "ipc/server.h"
#include "ipc_peer.h"
#include "peer_credentials.h"
#include "platform/macos/gui_session.h"
#include "process.h"
#include "support/run_coroutine.h"
#include "support/temp_dir.h"

namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using namespace libkelvoran;
using zqp_common::config::Config2;
using zqp_common::config::Socks5Server;
using libkelvoran::ipc::SocksWsPair;

using qexa_test::run;

std::string frame(const std::string& payload) {
  // Payloads here stay below 64 bytes: a one-byte header.
  return std::string(1, static_cast<char>(payload.size() << 2)) + payload;
}

// Binds `path`, answers one connection's first frame with `reply` (nothing
// when empty) and keeps it open for a while. Runs in a child process when
// `uid` is given, so the listener has that uid.
class ScriptedServer {
 public:
  ScriptedServer(const std::string& path, std::string reply, int uid = -1) {
    fd_ = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.c_str(), path.size());
    if (uid >= 0) {
      child_ = ::fork();
      if (child_ == 0) {
        if (::setresgid(uid, uid, uid) != 0 || ::setresuid(uid, uid, uid) != 0) ::_exit(3);
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd_, 4) != 0) ::_exit(4);
        serve_one(reply);
        ::_exit(0);
      }
      // Wait until the child listens.
      for (int i = 0; i < 200 && !fs::exists(path); ++i) ::usleep(10'000);
      return;
    }
    bind_ok_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && ::listen(fd_, 4) == 0;
    thread_ = std::thread([this, reply] { serve_one(reply); });
  }
  ~ScriptedServer() {
    ::shutdown(fd_, SHUT_RDWR);
    if (thread_.joinable()) thread_.join();
    if (child_ > 0) {
      ::kill(child_, SIGKILL);
      ::waitpid(child_, nullptr, 0);
    }
    ::close(fd_);
  }
  bool ok() const { return bind_ok_; }

 private:
  void serve_one(const std::string& reply) {
    const int c = ::accept(fd_, nullptr, nullptr);
    if (c < 0) return;
    char buf[256];
    (void)::recv(c, buf, sizeof buf, 0);
    if (!reply.empty()) (void)::send(c, frame(reply).data(), frame(reply).size(), MSG_NOSIGNAL);
    ::usleep(1'500'000);  // longer than the client's reply limit
    ::close(c);
  }
  int fd_ = -1;
  bool bind_ok_ = true;
  pid_t child_ = -1;
  std::thread thread_;
};

class IpcQueries : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root: main channel of uid 0 under /tmp";
    static std::atomic<int> counter{0};
    app_ = fmt::format("qexa-q-{}-{}", ::getpid(), counter++);
    zqp_common::config::APP_NAME().set(app_);
    dir_ = "/tmp/" + app_ + "-0";
    socket_ = dir_ + "/ipc";
    Config2::set_socks(Socks5Server{"local-proxy:1080", "u", "p"});
    Config2::set_option("allow-websocket", "Y");
  }
  void TearDown() override {
    // A new key pair is saved on a thread of its own: let it finish before
    // the temporary home goes and the process ends under it.
    zqp_common::config::detail::wait_key_pair_saves();
    zqp_common::process::set_runner({});
    ipc::set_main_executable_path(std::nullopt);
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  void make_dir(uid_t owner = 0) {
    ASSERT_EQ(::mkdir(dir_.c_str(), 0700), 0);
    ASSERT_EQ(::chown(dir_.c_str(), owner, owner), 0);
  }
  // Console owned by root and nobody in `who`: the query asks uid 0.
  void only_root_logged_in() {
    zqp_common::process::set_runner([](const std::string& program, const std::vector<std::string>& args)
                                        -> zqp_common::Result<zqp_common::process::CommandOutput> {
      if (program == "/usr/bin/who") return zqp_common::process::CommandOutput{0, "", ""};
      if (program == "ls") return zqp_common::process::CommandOutput{0, "crw------- 1 0 0 0, 0 Dec 1 00:00 /dev/console\n", ""};
      if (program == "/bin/launchctl") return zqp_common::process::CommandOutput{1, "", ""};
      return zqp_common::process::run_child(program, args);
    });
  }

  qexa_test::TempHome home_;
  std::string app_, dir_, socket_;
};

TEST_F(IpcQueries, SocksWsFallsBackOrMirrorsTheReply) {
  const auto local = SocksWsPair{Socks5Server{"local-proxy:1080", "u", "p"}, "Y"};
  EXPECT_EQ(run(ipc::get_socks_ws_async()), local) << "no server";
  make_dir();
  {
    ScriptedServer wrong(socket_, R"({"t":"Options","c":{}})");
    ASSERT_TRUE(wrong.ok());
    EXPECT_EQ(run(ipc::get_socks_ws_async()), local) << "another variant";
  }
  fs::remove(socket_);
  {
    ScriptedServer cleared(socket_, R"({"t":"SocksWs","c":[null,"N"]})");
    EXPECT_EQ(run(ipc::get_socks_ws_async()), (SocksWsPair{std::nullopt, "N"}));
  }
  EXPECT_FALSE(Config2::get_socks());
  EXPECT_EQ(Config2::get_option("allow-websocket"), "N");
}

TEST_F(IpcQueries, ReplyFromAListenerOfAnotherUidIsIgnored) {
  make_dir(4242);  // a user got the folder first
  ScriptedServer intruder(socket_, R"({"t":"SocksWs","c":[{"proxy":"evil:1","username":"","password":""},"N"]})", 4242);
  ASSERT_TRUE(fs::exists(socket_));
  EXPECT_EQ(run(ipc::get_socks_ws_async()), (SocksWsPair{Socks5Server{"local-proxy:1080", "u", "p"}, "Y"}));
  EXPECT_EQ(Config2::get_socks()->proxy, "local-proxy:1080");
}

TEST_F(IpcQueries, OptionsFromTheMainServer) {
  make_dir();
  ScriptedServer server(socket_, R"({"t":"Options","c":{"allow-websocket":"N","x":"1"}})");
  auto options = run(ipc::get_options_async());
  EXPECT_EQ(options.at("x"), "1");
  EXPECT_EQ(Config2::get_option("allow-websocket"), "N");
}

TEST_F(IpcQueries, DirectTransport) {
  struct Case {
    std::optional<Socks5Server> socks;
    std::string ws;
    bool direct;
  } cases[] = {{std::nullopt, "", true}, {std::nullopt, "Y", false}, {Socks5Server{"p:1", "", ""}, "", false}};
  for (const auto& c : cases) {
    Config2::set_socks(c.socks);
    Config2::set_option("allow-websocket", c.ws);
    EXPECT_EQ(ipc::direct_transport_enabled(), c.direct) << c.ws;
  }
}

TEST_F(IpcQueries, ActiveConnectionsOfGraphicalUsers) {
  only_root_logged_in();
  EXPECT_EQ(platform::macos::gui_session_uids(), std::vector<uint32_t>{0});
  auto none = run(ipc::query_user_active_connections());
  ASSERT_FALSE(none);
  EXPECT_TRUE(none.error().message.starts_with("IPC connection failed for uid 0: ")) << none.error().message;

  auto server = ipc::ServerHandle::launch("", 2);
  ASSERT_TRUE(server) << server.error().message;
  auto foreign = run(ipc::query_user_active_connections());
  ASSERT_FALSE(foreign);
  EXPECT_EQ(foreign.error().message, "IPC connection failed for uid 0: Rejected user IPC peer for uid 0");

  ipc::set_main_executable_path(qexa_test::self_exe());
  auto answered = run(ipc::query_user_active_connections());
  ASSERT_TRUE(answered) << answered.error().message;
  EXPECT_TRUE(*answered);
}

TEST_F(IpcQueries, SilentServerTimesOut) {
  only_root_logged_in();
  ipc::set_main_executable_path(qexa_test::self_exe());
  make_dir();
  ScriptedServer silent(socket_, "");
  auto r = run(ipc::query_user_active_connections());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "active-connection IPC failed for uid 0: deadline has elapsed");
}

TEST(GuiSessions, UidsFromWhoIdLaunchctlAndConsole) {
  struct Case {
    std::string who, console;
    std::vector<uint32_t> expected;
  } cases[] = {
      {"alice console Dec 1\nbob ttys001 Dec 1\r\n\n", "crw 1 0 0", {0, 501}},
      {"", "crw 1 503 0", {503}},
      {"mallory x\n", "", {0}},
  };
  const std::map<std::string, std::string> ids{{"alice", "501\n"}, {"bob", "502"}, {"mallory", "+99999999999"}};
  for (const auto& c : cases) {
    zqp_common::process::set_runner([&](const std::string& program, const std::vector<std::string>& args)
                                        -> zqp_common::Result<zqp_common::process::CommandOutput> {
      if (program == "/usr/bin/who") return zqp_common::process::CommandOutput{0, c.who, ""};
      if (program == "/usr/bin/id") return zqp_common::process::CommandOutput{0, ids.at(args.at(1)), ""};
      if (program == "ls") return zqp_common::process::CommandOutput{0, c.console, ""};
      // Only 501 and 503 have a GUI domain.
      const bool gui = args.at(1) == "gui/501" || args.at(1) == "gui/503";
      return zqp_common::process::CommandOutput{gui ? 0 : 113, "", ""};
    });
    EXPECT_EQ(platform::macos::gui_session_uids(), c.expected) << c.who;
  }
  zqp_common::process::set_runner({});
}

}  // namespace

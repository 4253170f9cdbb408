// The IPC channel end to end on real Unix sockets: the connection's frames,
// the server's folder rules, admission of peers by uid, console owner and
// executable, the "_service" gate and the handler's replies.
#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <signal.h>
#include <sstream>
#include <thread>
#include <tuple>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/local/connect_pair.hpp>
#include <boost/asio/use_future.hpp>
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include "bytes_codec.h"
#include "config/config2.h"
#include "config/identity.h"
#include "config/paths.h"
#include "ipc/auth/ipc_auth.h"
#include "ipc/client.h"
#include "ipc/server.h"
#include "ipc_peer.h"
#include "peer_credentials.h"
#include "process.h"
#include "support/capture_log.h"
#include "support/run_coroutine.h"
#include "support/temp_dir.h"

extern char** environ;

namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using namespace libkelvoran;
using libkelvoran::ipc::Data;
using qexa_test::PeerOptions;
using qexa_test::run_peer;

constexpr int OTHER_UID = 4242;

// Clocks for the server's log throttles: one moved by hand, one that is a
// whole period later at every look (every line is reported).
std::atomic<int64_t> fake_seconds{1000};
std::chrono::nanoseconds manual_clock() { return std::chrono::seconds(fake_seconds.load()); }
std::chrono::nanoseconds stepping_clock() { return std::chrono::seconds(fake_seconds += 10); }

std::vector<std::string> lines_starting(const qexa_test::CaptureLog& log, std::string_view prefix) {
  std::vector<std::string> out;
  for (const auto& m : log.messages())
    if (m.starts_with(prefix)) out.push_back(m);
  return out;
}

using qexa_test::run;

std::string push_text(const std::string& id, const std::string& server) {
  zqp_common::config::Config config;
  config.id = id;
  config.keys_confirmed["pushed-" + id] = true;  // kept in clear on disk, unlike the id
  zqp_common::config::Config2 config2;
  config2.rendezvous_server = server;
  config2.options["custom-rendezvous-server"] = server;
  return *Data(ipc::data::SyncConfig{ipc::json::Box<ipc::ConfigPair>(ipc::ConfigPair{config, config2})}).write_json();
}

std::string file_text(const fs::path& p) {
  std::ifstream in(p);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// ---- the connection on a socket pair ----

struct Pair {
  asio::io_context ctx;
  ipc::UnixSocket a{ctx}, b{ctx};
  Pair() { asio::local::connect_pair(a, b); }
};

TEST(IpcConnection, FramesOnTheWireAndWhatIsRead) {
  Pair p;
  ipc::Connection writer(std::move(p.a));
  const int raw = p.b.native_handle();
  ipc::Connection reader(std::move(p.b));
  auto sent = [&](asio::awaitable<ipc::Result<void>> s) {
    auto f = asio::co_spawn(p.ctx, std::move(s), asio::use_future);
    p.ctx.run();
    p.ctx.restart();
    return f.get();
  };
  ASSERT_TRUE(sent(writer.send(Data(ipc::data::Close{}))));
  ASSERT_TRUE(sent(writer.send(Data(ipc::data::SyncConfig{}))));
  char buf[64];
  ASSERT_EQ(::recv(raw, buf, sizeof buf, 0), 1 + 13 + 1 + 27);
  EXPECT_EQ(std::string_view(buf, 14), std::string_view("\x34{\"t\":\"Close\"}", 14));
  EXPECT_EQ(std::string_view(buf + 14, 28), std::string_view("\x6C{\"t\":\"SyncConfig\",\"c\":null}", 28));

  // An unreadable frame is no message and the next one still arrives.
  for (const char* payload : {"\"just a string\"", "\xff\xfe", "[\"SyncConfig\",null]", "{\"t\":\"SyncConfig\"}"}) {
    ASSERT_TRUE(sent(writer.send_payload(payload)));
  }
  auto next = [&] {
    auto f = asio::co_spawn(p.ctx, reader.next(), asio::use_future);
    p.ctx.run();
    p.ctx.restart();
    return f.get();
  };
  // Consume the raw bytes we already read by hand: re-send the two frames.
  ASSERT_TRUE(sent(writer.send(Data(ipc::data::Close{}))));
  for (int i = 0; i < 2; ++i) {
    auto r = next();
    ASSERT_TRUE(r);
    EXPECT_FALSE(r->has_value()) << i;
  }
  for (int i = 0; i < 2; ++i) {
    auto r = next();
    ASSERT_TRUE(r && *r);
    ASSERT_TRUE((*r)->get<ipc::data::SyncConfig>());
    EXPECT_FALSE((*r)->get<ipc::data::SyncConfig>()->value);
  }
  auto close = next();
  ASSERT_TRUE(close && *close && (*close)->get<ipc::data::Close>());
}

TEST(IpcConnection, PeerClosingMidFrameThenAtBoundary) {
  Pair p;
  const int raw = p.a.native_handle();
  ipc::Connection reader(std::move(p.b));
  ASSERT_EQ(::send(raw, "\x34{\"t\"", 5, 0), 5);
  ::shutdown(raw, SHUT_WR);
  std::vector<std::string> errors;
  for (int i = 0; i < 3; ++i) {
    auto f = asio::co_spawn(p.ctx, reader.next(), asio::use_future);
    p.ctx.run();
    p.ctx.restart();
    auto r = f.get();
    ASSERT_FALSE(r);
    errors.push_back(r.error().message);
  }
  EXPECT_EQ(errors, (std::vector<std::string>{"bytes remaining on stream", "reset by the peer", "reset by the peer"}));
}

TEST(IpcConnection, TimeoutKeepsPartialFrameForTheNextRead) {
  Pair p;
  const int raw = p.a.native_handle();
  ipc::Connection reader(std::move(p.b));
  ASSERT_EQ(::send(raw, "\x34{\"t\":\"Cl", 9, 0), 9);
  auto f = asio::co_spawn(p.ctx, reader.next_timeout(100), asio::use_future);
  p.ctx.run();
  p.ctx.restart();
  auto timed_out = f.get();
  ASSERT_FALSE(timed_out);
  EXPECT_EQ(timed_out.error().message, "deadline has elapsed");
  ASSERT_EQ(::send(raw, "ose\"}", 5, 0), 5);
  auto g = asio::co_spawn(p.ctx, reader.next_timeout(1000), asio::use_future);
  p.ctx.run();
  auto r = g.get();
  ASSERT_TRUE(r) << r.error().message;
  ASSERT_TRUE(*r);
  EXPECT_TRUE((*r)->get<ipc::data::Close>());
}

// A frame arriving just as the read's time limit fires, on a context run by
// two threads (as the service's is): the limit's cancellation of the losing
// side must not run into that side's own completion.
TEST(IpcConnection, AFrameArrivingAsItsTimeLimitFiresEndsEitherWay) {
  asio::io_context ctx;
  auto work = asio::make_work_guard(ctx);
  std::vector<std::thread> threads;
  for (int i = 0; i < 2; ++i) threads.emplace_back([&] { ctx.run(); });
  constexpr int kRounds = 3000;
  for (int i = 0; i < kRounds; ++i) {
    ipc::UnixSocket a(ctx), b(ctx);
    asio::local::connect_pair(a, b);
    ipc::Connection reader(std::move(b));
    const auto start = std::chrono::steady_clock::now();
    auto f = asio::co_spawn(ctx, reader.next_timeout(1), asio::use_future);
    // From a little before to a little after the limit.
    const auto at = start + std::chrono::microseconds(600 + (i % 17) * 50);
    while (std::chrono::steady_clock::now() < at) {
    }
    ASSERT_EQ(::send(a.native_handle(), "\x34{\"t\":\"Close\"}", 14, 0), 14);
    auto r = f.get();
    if (r) {
      ASSERT_TRUE(*r && (**r).get<ipc::data::Close>()) << "round " << i;
    } else {
      EXPECT_EQ(r.error().message, "deadline has elapsed") << "round " << i;
    }
  }
  work.reset();
  for (auto& t : threads) t.join();
}

TEST(IpcClient, ConnectWithoutListenerFailsAtOnce) {
  qexa_test::TempDir dir;
  auto r = run(ipc::connect_with_timeout((dir.path() / "ipc").string(), 60'000));
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().message.find("No such file"), std::string::npos) << r.error().message;
  auto long_path = run(ipc::connect_with_timeout(std::string(104, 'a'), 1000));
  EXPECT_FALSE(long_path);
}

// ---- executable identity ----

TEST(PeerExecutable, SameFileRules) {
  qexa_test::TempDir dir;
  const fs::path a = dir.path() / "a";
  qexa_test::write_file(a, "x");
  fs::create_hard_link(a, dir.path() / "hard");
  fs::create_symlink(a, dir.path() / "sym");
  qexa_test::write_file(dir.path() / "copy", "x");
  struct Case {
    fs::path other;
    bool same;
  } cases[] = {
      {a, true},
      {dir.path().string() + "//a", true},
      {dir.path() / "hard", true},
      {dir.path() / "sym", true},
      {dir.path() / "copy", false},
      {dir.path() / "missing", false},
  };
  for (const auto& c : cases) EXPECT_EQ(ipc::same_file(a, c.other), c.same) << c.other;
  // Trailing separators of a missing path still compare by components.
  EXPECT_TRUE(ipc::same_file("/no/such/dir/", "/no//such/dir"));
}

// ---- servers ----

std::set<std::string> entry_names(const fs::path& dir) {
  std::set<std::string> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) out.insert(e.path().filename().string());
  return out;
}

// True once `done` holds; gives up after 30 s (only a failing test waits that long).
bool eventually(const std::function<bool()>& done) {
  for (int i = 0; i < 30000; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return done();
}

constexpr uid_t NOBODY = 65534;

// An unprivileged local user's loop: `step` runs again and again in a child
// process of uid and gid 65534 with no other groups, until the loop is
// stopped. `count` tells how often a step did what it was after. Steps run
// in a forked child of a threaded process: system calls only.
class UserLoop {
 public:
  explicit UserLoop(std::function<bool()> step) {
    void* shared = ::mmap(nullptr, sizeof(std::atomic<long>), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (shared == MAP_FAILED) return;
    count_ = new (shared) std::atomic<long>(0);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (::setgroups(0, nullptr) != 0 || ::setresgid(NOBODY, NOBODY, NOBODY) != 0 ||
          ::setresuid(NOBODY, NOBODY, NOBODY) != 0) {
        ::_exit(3);
      }
      for (;;)
        if (step()) count_->fetch_add(1, std::memory_order_relaxed);
    }
  }
  ~UserLoop() {
    stop();
    if (count_) ::munmap(count_, sizeof(std::atomic<long>));
  }
  UserLoop(const UserLoop&) = delete;
  long count() const { return count_ ? count_->load() : 0; }
  void stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  std::atomic<long>* count_ = nullptr;
  pid_t pid_ = -1;
};

struct Mode {
  uid_t uid;
  unsigned bits;
  bool operator==(const Mode&) const = default;
};
std::ostream& operator<<(std::ostream& out, const Mode& m) { return out << "uid " << m.uid << " mode " << std::oct << m.bits; }
// Owner and mode of the folder at `path` (never followed); none for anything else.
std::optional<Mode> folder_mode(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
  return Mode{st.st_uid, st.st_mode & 07777};
}

class IpcServer : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root: IPC folders under /tmp and other uids";
    static std::atomic<int> counter{0};
    app_ = fmt::format("qexa-ipc-{}-{}", ::getpid(), counter++);
    zqp_common::config::APP_NAME().set(app_);
    console_ = dir_.path() / "console";
    qexa_test::write_file(console_, "");
    macos_shims::set_console_path(console_.string());
  }
  void TearDown() override {
    servers_.clear();
    ipc::detail::set_throttle_clock(nullptr);
    ipc::detail::set_partial_frame_limit(std::chrono::seconds(10));
    ipc::detail::set_socket_check_interval(std::chrono::milliseconds(5000));
    std::error_code ec;
    for (const auto& suffix : {std::string("-service"), std::string("-0"), "-" + std::to_string(OTHER_UID),
                               std::string("-swap"), std::string("-victim")}) {
      fs::remove_all("/tmp/" + app_ + suffix, ec);
    }
    for (const auto& e : fs::directory_iterator("/tmp", ec)) {
      if (e.path().filename().string().starts_with(app_ + "-service.stale.")) fs::remove_all(e.path(), ec);
    }
  }
  void serve(const std::string& postfix) {
    auto h = ipc::ServerHandle::launch(postfix, 4);
    ASSERT_TRUE(h) << h.error().message;
    servers_.push_back(std::move(*h));
  }
  PeerOptions peer(std::string payload) {
    PeerOptions o;
    o.socket = zqp_common::config::ipc_path("_service");
    o.payload = std::move(payload);
    o.app = app_;
    return o;
  }
  void console_owner(uid_t uid) { ASSERT_EQ(::chown(console_.c_str(), uid, 0), 0); }

  qexa_test::TempHome home_;
  qexa_test::TempDir dir_;
  fs::path console_;
  std::string app_;
  std::vector<std::unique_ptr<ipc::ServerHandle>> servers_;
};

TEST_F(IpcServer, RootPushIsStoredOnDiskAndAnswered) {
  serve("_service");
  const std::string dir = "/tmp/" + app_ + "-service";
  struct stat st {};
  ASSERT_EQ(::stat(dir.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0711u);
  ASSERT_EQ(::stat((dir + "/ipc_service").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0666u);
  EXPECT_EQ(file_text(dir + "/ipc_service.pid"), std::to_string(::getpid()));

  EXPECT_EQ(run_peer(peer(push_text("123456789", "rs.example.test"))), R"({"t":"SyncConfig","c":null})");
  EXPECT_NE(file_text(zqp_common::config::config_file_path("")).find("pushed-123456789"), std::string::npos)
      << file_text(zqp_common::config::config_file_path(""));
  EXPECT_NE(file_text(zqp_common::config::config_file_path("2")).find("rs.example.test"), std::string::npos);
}

TEST_F(IpcServer, PushThatCannotBeStoredIsRefusedUntilItIsStored) {
  serve("_service");
  const fs::path prefs = zqp_common::config::config_file_path("2").parent_path();
  fs::create_directories(prefs);
  const std::string push = push_text("565656565", "rs.read-only.test");
  {
    qexa_test::ReadOnlyFolder read_only(prefs);
    if (!read_only.active()) GTEST_SKIP() << "no way to make a folder read-only here";
    const std::string reply = run_peer(peer(push));
    EXPECT_TRUE(reply.starts_with(R"({"t":"SecurityConfigError","c":"Failed to store )")) << reply;
    EXPECT_NE(reply.find("Failed to store 2 config: Failed to open configuration file: "), std::string::npos) << reply;
    EXPECT_NE(reply.find(" (os error "), std::string::npos) << "the system's reason is named: " << reply;
    EXPECT_FALSE(fs::exists(zqp_common::config::config_file_path("2")));
  }
  // The same push again, now that the folder is writable: stored, not taken
  // as already done because memory holds the values.
  EXPECT_EQ(run_peer(peer(push)), R"({"t":"SyncConfig","c":null})");
  EXPECT_NE(file_text(zqp_common::config::config_file_path("2")).find("rs.read-only.test"), std::string::npos);
  EXPECT_NE(file_text(zqp_common::config::config_file_path("")).find("pushed-565656565"), std::string::npos);
}

TEST_F(IpcServer, PushWithAMalformedProxyRecordIsRefused) {
  serve("_service");
  for (const char* socks : {R"({"proxy":1,"username":"u","password":"p"})", "{}",
                            R"({"proxy":"socks5://127.0.0.1:1","username":"u","password":5})"}) {
    auto push = nlohmann::ordered_json::parse(push_text("232323232", "rs.socks.test"));
    push["c"][1]["socks"] = nlohmann::ordered_json::parse(socks);
    const std::string reply = run_peer(peer(push.dump()));
    EXPECT_EQ(reply, R"({"t":"SecurityConfigError","c":"Refused an incomplete configuration push"})") << socks;
    EXPECT_FALSE(fs::exists(zqp_common::config::config_file_path("2"))) << socks;
  }
}

TEST_F(IpcServer, GateClosesOnAnythingButSyncConfig) {
  ipc::detail::set_throttle_clock(&stepping_clock);
  serve("_service");
  struct Case {
    std::string payload;
    std::string log;  // empty: no warn line at all
  } cases[] = {
      {R"({"t":"Test"})", "data_kind=Discriminant(17), peer_uid=Some(0)"},
      {R"({"t":"Config","c":["id",null]})", "data_kind=Discriminant(10)"},
      {"not json", ""},
  };
  for (const auto& c : cases) {
    qexa_test::CaptureLog log;
    EXPECT_EQ(run_peer(peer(c.payload)), "closed") << c.payload;
    if (c.log.empty()) {
      EXPECT_FALSE(log.contains("Rejected")) << c.payload;
    } else {
      EXPECT_TRUE(log.contains("Rejected non-sync data on protected _service IPC channel: postfix=_service, " + c.log))
          << c.payload;
    }
  }
}

TEST_F(IpcServer, RepeatedRefusalsOfFramesAreThrottled) {
  ipc::detail::set_throttle_clock(&manual_clock);
  serve("_service");
  qexa_test::CaptureLog log;
  for (int i = 0; i < 3; ++i) EXPECT_EQ(run_peer(peer(R"({"t":"Test"})")), "closed");
  fake_seconds += 6;
  EXPECT_EQ(run_peer(peer(R"({"t":"Test"})")), "closed");
  const auto lines = lines_starting(log, "Rejected non-sync data on protected _service IPC channel: ");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(lines[0].ends_with("peer_uid=Some(0)")) << lines[0];
  EXPECT_TRUE(lines[1].ends_with("peer_uid=Some(0) (x3)")) << lines[1];
}

// A new clock's readings cannot be held against the old one's: the events
// a throttle has not yet reported are forgotten and the next one is said.
TEST_F(IpcServer, ThrottlesStartAfreshOnANewClock) {
  ipc::detail::set_throttle_clock(&manual_clock);
  serve("_service");
  qexa_test::CaptureLog log;
  for (int i = 0; i < 3; ++i) EXPECT_EQ(run_peer(peer(R"({"t":"Test"})")), "closed");
  ipc::detail::set_throttle_clock(&manual_clock);
  EXPECT_EQ(run_peer(peer(R"({"t":"Test"})")), "closed");
  const auto lines = lines_starting(log, "Rejected non-sync data on protected _service IPC channel: ");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(lines[1].ends_with("peer_uid=Some(0)")) << lines[1];
}

TEST_F(IpcServer, MainChannelAdmitsRootAndItsOwnUidOnly) {
  ipc::detail::set_throttle_clock(&manual_clock);
  serve("");
  // Let another user reach the socket, so that the admission rule decides.
  const std::string socket = zqp_common::config::ipc_path("");
  ASSERT_EQ(::chmod(fs::path(socket).parent_path().c_str(), 0711), 0);
  ASSERT_EQ(::chmod(socket.c_str(), 0666), 0);
  PeerOptions o;
  o.socket = socket;
  o.payload = R"({"t":"Config","c":["no-such-item",null]})";
  o.app = app_;
  EXPECT_EQ(run_peer(o), R"({"t":"Config","c":["no-such-item",null]})");
  qexa_test::CaptureLog log;
  o.uid = OTHER_UID;
  for (int i = 0; i < 3; ++i) EXPECT_EQ(run_peer(o), "closed");
  fake_seconds += 6;
  EXPECT_EQ(run_peer(o), "closed");
  const auto lines = lines_starting(log, "Rejected Unix main IPC connection: ");
  ASSERT_EQ(lines.size(), 2u) << fmt::format("{}", fmt::join(log.messages(), "\n"));
  const std::string start = fmt::format("Rejected Unix main IPC connection: peer_uid=Some({}), server_uid=0, peer_pid=Some(", OTHER_UID);
  EXPECT_TRUE(lines[0].starts_with(start) && lines[0].ends_with(")")) << lines[0];
  EXPECT_TRUE(lines[1].starts_with(start) && lines[1].ends_with(") (x3)")) << lines[1];
}

// The lowest descriptor number a process does not use.
int lowest_free_fd(pid_t pid) {
  std::set<int> used;
  for (const auto& e : fs::directory_iterator(fmt::format("/proc/{}/fd", pid))) used.insert(std::stoi(e.path().filename()));
  int n = 0;
  while (used.contains(n)) ++n;
  return n;
}

TEST_F(IpcServer, AcceptErrorsPauseTheLoopAndItGoesOnAfterwards) {
  // The server in a process of its own, whose descriptor limit is then cut
  // to what it holds: every accept fails until the limit is raised again.
  const std::string program = qexa_test::self_exe();
  std::vector<std::string> args{program, "--ipc-serve", app_, ""};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const fs::path err = dir_.path() / "server.err";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t server = -1;
  ASSERT_EQ(::posix_spawn(&server, program.c_str(), &actions, nullptr, argv.data(), environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  struct Stop {
    pid_t pid;
    ~Stop() {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  } stop{server};
  const std::string socket = zqp_common::config::ipc_path("");
  // Through its launch on every thread: a check the sanitizer makes on the
  // way out of it (a type met for the first time) needs a descriptor too.
  bool up = false;
  for (int i = 0; i < 1000 && !up; ++i) {
    up = qexa_test::read_file(socket + ".pid") == std::to_string(server) &&
         qexa_test::read_file(err).find(qexa_test::kServingLine) != std::string::npos;
    if (!up) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_TRUE(up) << qexa_test::read_file(err);
  const std::string frame = std::string(1, static_cast<char>(24 << 2)) + R"({"t":"HasNoActiveConns"})";
  auto connect_client = [&] {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", socket.c_str());
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      ::close(fd);
      return -1;
    }
    timeval limit{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    return fd;
  };
  auto ask = [&](int fd) -> std::string {
    if (::send(fd, frame.data(), frame.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(frame.size())) return "send failed";
    char buf[128];
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    return n > 1 ? std::string(buf + 1, static_cast<size_t>(n) - 1) : "no reply";
  };
  // One answered request first: the server is through its start-up (the
  // sanitizer's checks of types it has not met yet probe memory through a
  // pipe, which a full descriptor table would make fail).
  {
    const int warm = connect_client();
    ASSERT_GE(warm, 0);
    EXPECT_EQ(ask(warm), R"({"t":"HasNoActiveConns","c":true})");
    ::close(warm);
  }
  rlimit old{};
  ASSERT_EQ(::prlimit(server, RLIMIT_NOFILE, nullptr, &old), 0);
  rlimit cut = old;
  cut.rlim_cur = static_cast<rlim_t>(lowest_free_fd(server));
  ASSERT_EQ(::prlimit(server, RLIMIT_NOFILE, &cut, nullptr), 0);

  const int client = connect_client();
  ASSERT_GE(client, 0);
  // Past one throttle period (5 s): the second line counts the failed
  // accepts since the first.
  std::vector<std::string> failures;
  for (int i = 0; i < 150 && failures.size() < 2; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    failures.clear();
    std::istringstream lines(qexa_test::read_file(err));
    for (std::string line; std::getline(lines, line);)
      if (line.starts_with("[ERROR libkelvoran::ipc] Couldn't get client: ")) failures.push_back(line);
  }
  ASSERT_EQ(::prlimit(server, RLIMIT_NOFILE, &old, nullptr), 0);
  ASSERT_EQ(failures.size(), 2u) << qexa_test::read_file(err);
  EXPECT_EQ(failures[0], "[ERROR libkelvoran::ipc] Couldn't get client: Too many open files (os error 24)");
  const std::string prefix = "[ERROR libkelvoran::ipc] Couldn't get client: Too many open files (os error 24) (x";
  ASSERT_TRUE(failures[1].starts_with(prefix) && failures[1].ends_with(")")) << failures[1];
  const int count = std::stoi(failures[1].substr(prefix.size()));
  // A pause after each such error: some tens of attempts in the period, not
  // a loop spinning on a full descriptor table.
  EXPECT_GE(count, 2);
  EXPECT_LE(count, 200);

  // Descriptors free again: the waiting client is taken and answered.
  EXPECT_EQ(ask(client), R"({"t":"HasNoActiveConns","c":true})");
  ::close(client);
}

TEST_F(IpcServer, SiblingRuleHoldsOnlyForTheServiceChannelAndItsOwnNames) {
  // A folder standing in for the bundle's executables: the server under the
  // name "service", the client under the application's name and another.
  const fs::path bundle = fs::path(qexa_test::self_exe()).parent_path() / fmt::format(".{}-bundle", app_);
  fs::create_directories(bundle);
  fs::create_hard_link(qexa_test::self_exe(), bundle / "service");
  fs::create_hard_link(QEXA_IPC_CLIENT, bundle / app_);
  fs::create_hard_link(QEXA_IPC_CLIENT, bundle / "helper");
  struct Case {
    std::string postfix;
    std::string client;
    bool admitted;
  } cases[] = {
      {"_service", app_, true},
      {"_service", "helper", false},
      {"_uinput_test", app_, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.postfix + " " + c.client);
    const std::string socket = zqp_common::config::ipc_path(c.postfix);
    const std::string program = (bundle / "service").string();
    std::vector<std::string> args{program, "--ipc-serve", app_, c.postfix};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t server = -1;
    ASSERT_EQ(::posix_spawn(&server, program.c_str(), nullptr, nullptr, argv.data(), environ), 0);
    bool up = false;
    for (int i = 0; i < 1000 && !up; ++i) {
      up = qexa_test::read_file(socket + ".pid") == std::to_string(server);
      if (!up) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    auto r = zqp_common::process::run_child((bundle / c.client).string(), {socket, push_text("898989898", "rs.sibling.test")});
    ::kill(server, SIGKILL);
    ::waitpid(server, nullptr, 0);
    ASSERT_TRUE(up);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->exit_code, c.admitted ? 0 : 1) << r->err;
    EXPECT_EQ(r->out, c.admitted ? "{\"t\":\"SyncConfig\",\"c\":null}\n" : "") << r->err;
    if (!c.admitted) {
      EXPECT_TRUE(r->err.starts_with("refused: ")) << r->err;
    }
  }
  fs::remove_all(bundle);
}

TEST_F(IpcServer, IncompletePushIsRefusedAndStoresNothing) {
  serve("_service");
  auto push = nlohmann::ordered_json::parse(push_text("987654321", "rs.example.test"));
  push["c"][1].erase("options");
  const std::string reply = run_peer(peer(push.dump()));
  EXPECT_TRUE(reply.starts_with(R"({"t":"SecurityConfigError","c":)")) << reply;
  EXPECT_FALSE(fs::exists(zqp_common::config::config_file_path("")));
}

TEST_F(IpcServer, ContentFirstPushIsStoredAndAnIncompleteOneRefused) {
  serve("_service");
  auto content_first = [](const std::string& tag_first) {
    auto j = nlohmann::ordered_json::parse(tag_first);
    nlohmann::ordered_json out;
    out["c"] = j["c"];
    out["t"] = j["t"];
    return out;
  };
  auto incomplete = content_first(push_text("121212121", "rs.incomplete.test"));
  incomplete["c"][0].erase("key_pair");
  const std::string refused = run_peer(peer(incomplete.dump()));
  EXPECT_TRUE(refused.starts_with(R"({"t":"SecurityConfigError","c":)")) << refused;
  EXPECT_FALSE(fs::exists(zqp_common::config::config_file_path("2")));

  const auto complete = content_first(push_text("343434343", "rs.content-first.test"));
  ASSERT_TRUE(complete.dump().starts_with(R"({"c":[)"));
  EXPECT_EQ(run_peer(peer(complete.dump())), R"({"t":"SyncConfig","c":null})");
  EXPECT_NE(file_text(zqp_common::config::config_file_path("")).find("pushed-343434343"), std::string::npos);
  EXPECT_NE(file_text(zqp_common::config::config_file_path("2")).find("rs.content-first.test"), std::string::npos);
}

TEST_F(IpcServer, ExecutableRules) {
  serve("_service");
  const fs::path self = qexa_test::self_exe();
  const fs::path hard = self.parent_path() / fmt::format(".{}-hard", app_);
  fs::create_hard_link(self, hard);
  fs::create_symlink(self, dir_.path() / "sym");
  fs::copy_file(self, dir_.path() / "copy");
  fs::permissions(dir_.path() / "copy", fs::perms::owner_all);
  struct Case {
    fs::path program;
    bool admitted;
  } cases[] = {{hard, true}, {dir_.path() / "sym", true}, {dir_.path() / "copy", false}};
  for (const auto& c : cases) {
    qexa_test::CaptureLog log;
    auto o = peer(push_text("111222333", "rs.example.test"));
    o.program = c.program;
    EXPECT_EQ(run_peer(o), c.admitted ? R"({"t":"SyncConfig","c":null})" : "closed") << c.program;
    EXPECT_EQ(log.contains("due to executable mismatch: postfix=_service, peer_pid=Some("), !c.admitted) << c.program;
  }
  fs::remove(hard);
}

// A flood of connections from a foreign program writes one line per
// throttle period, counting the rest.
TEST_F(IpcServer, ExecutableMismatchLinesAreThrottled) {
  ipc::detail::set_throttle_clock(&manual_clock);
  serve("_service");
  fs::copy_file(qexa_test::self_exe(), dir_.path() / "copy");
  fs::permissions(dir_.path() / "copy", fs::perms::owner_all);
  auto o = peer(push_text("111222333", "rs.example.test"));
  o.program = dir_.path() / "copy";
  qexa_test::CaptureLog log;
  for (int i = 0; i < 4; ++i) EXPECT_EQ(run_peer(o), "closed");
  fake_seconds += 6;
  EXPECT_EQ(run_peer(o), "closed");
  const auto lines = lines_starting(
      log, "Rejected unauthorized connection on protected service-scoped IPC channel due to executable mismatch: ");
  ASSERT_EQ(lines.size(), 2u) << testing::PrintToString(log.messages());
  EXPECT_EQ(lines[0].find(" (x"), std::string::npos) << lines[0];
  EXPECT_TRUE(lines[1].ends_with(" (x4)")) << lines[1];
}

TEST_F(IpcServer, UidRulesAndMainChannelProof) {
  ipc::detail::set_throttle_clock(&manual_clock);  // the three rejections fall in one period, however slow
  serve("_service");
  const std::string push = push_text("444555666", "rs.example.test");
  {
    console_owner(0);
    qexa_test::CaptureLog log;
    auto o = peer(push);
    o.uid = OTHER_UID;
    for (int i = 0; i < 3; ++i) EXPECT_EQ(run_peer(o), "closed");
    // Three rejections within the throttle's period: one line.
    const auto messages = log.messages();
    const auto lines = std::count_if(messages.begin(), messages.end(), [](const std::string& m) {
      return m.starts_with("Rejected unauthorized connection on protected service-scoped IPC channel: ");
    });
    EXPECT_EQ(lines, 1);
    EXPECT_TRUE(log.contains(fmt::format("postfix=_service, peer_uid=Some({}), active_uid=Some(0)", OTHER_UID)));
  }
  console_owner(OTHER_UID);
  {
    // Console owner, but nobody serves its main channel.
    qexa_test::CaptureLog log;
    auto o = peer(push);
    o.uid = OTHER_UID;
    EXPECT_EQ(run_peer(o), "closed");
    EXPECT_TRUE(log.contains("Rejected service sync client: ")) << fmt::format("{}", fmt::join(log.messages(), "\n"));
    EXPECT_FALSE(fs::exists(zqp_common::config::config_file_path("")));
  }
  {
    // The server of its own main channel: admitted and stored.
    auto o = peer(push);
    o.uid = OTHER_UID;
    o.serve = true;
    EXPECT_EQ(run_peer(o), R"({"t":"SyncConfig","c":null})");
    EXPECT_NE(file_text(zqp_common::config::config_file_path("")).find("pushed-444555666"), std::string::npos);
  }
}

// The folder removed under a running server (rm -rf, a cleaner of /tmp):
// the server notices, listens afresh and is reachable again.
TEST_F(IpcServer, RemovedSocketFolderIsMadeAgainAndServed) {
  ipc::detail::set_socket_check_interval(std::chrono::milliseconds(20));
  serve("_service");
  const std::string dir = "/tmp/" + app_ + "-service";
  const std::string socket = dir + "/ipc_service";
  EXPECT_EQ(run_peer(peer(push_text("123123123", "rs.before.test"))), R"({"t":"SyncConfig","c":null})");
  qexa_test::CaptureLog log;
  for (int round = 0; round < 2; ++round) {
    // Gone in one step (renamed away, then removed), so the server's new
    // folder never meets a removal still under way.
    fs::rename(dir, dir + ".gone");
    fs::remove_all(dir + ".gone");
    // Wait for the server to listen again (the pid file is its last step).
    struct stat st {};
    for (int i = 0; i < 3000 && !(::lstat((dir + "/ipc_service.pid").c_str(), &st) == 0 && S_ISREG(st.st_mode)); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_EQ(::lstat(socket.c_str(), &st), 0) << "round " << round;
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    ASSERT_EQ(::lstat(dir.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0711u);
    EXPECT_EQ(run_peer(peer(push_text("123123123", "rs.again.test"))), R"({"t":"SyncConfig","c":null})") << round;
  }
  EXPECT_TRUE(log.contains("IPC socket " + socket + " was removed or replaced; listening again"))
      << testing::PrintToString(log.messages());
}

TEST_F(IpcServer, SecondServerCannotTakeALiveChannel) {
  serve("_service");
  qexa_test::CaptureLog log;
  auto second = ipc::ServerHandle::launch("_service", 2);
  ASSERT_FALSE(second);
  EXPECT_TRUE(log.contains("Failed to start ipc_service server at path /tmp/" + app_ + "-service/ipc_service: "));
  EXPECT_EQ(file_text("/tmp/" + app_ + "-service/ipc_service.pid"), std::to_string(::getpid()));
}

// A folder a user made at the service's path before it started: a folder of
// root's takes the path in one step, with nothing of the user's inside it,
// and theirs stands beside it as it was, still theirs (a later start leaves
// it too).
TEST_F(IpcServer, UserOwnedServiceFolderIsReplacedByRootsOwn) {
  const std::string dir = "/tmp/" + app_ + "-service";
  ASSERT_EQ(::mkdir(dir.c_str(), 0777), 0);
  ASSERT_EQ(::chmod(dir.c_str(), 0777), 0);
  ASSERT_EQ(::chown(dir.c_str(), OTHER_UID, OTHER_UID), 0);
  ASSERT_EQ(::symlink("/etc/passwd", (dir + "/ipc_service.pid").c_str()), 0);
  qexa_test::write_file(dir + "/ipc_service", "stale");
  qexa_test::write_file(dir + "/keep", "");
  ASSERT_EQ(::mkdir((dir + "/sub").c_str(), 0777), 0);
  ASSERT_EQ(::chown((dir + "/sub").c_str(), OTHER_UID, OTHER_UID), 0);
  ASSERT_EQ(::symlink("/etc", (dir + "/sub/etc").c_str()), 0);
  const std::string passwd = qexa_test::read_file("/etc/passwd");
  qexa_test::CaptureLog log;
  serve("_service");
  struct stat st {};
  ASSERT_EQ(::lstat(dir.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 0u);
  EXPECT_EQ(st.st_mode & 07777, 0711u);
  ASSERT_EQ(::lstat((dir + "/ipc_service").c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  ASSERT_EQ(::lstat((dir + "/ipc_service.pid").c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  // Nothing of the user's stays inside root's folder.
  EXPECT_EQ(entry_names(dir), (std::set<std::string>{"ipc_service", "ipc_service.lock", "ipc_service.pid"}));
  EXPECT_EQ(qexa_test::read_file("/etc/passwd"), passwd);
  EXPECT_TRUE(fs::is_directory("/etc"));
  std::vector<fs::path> aside;
  for (const auto& e : fs::directory_iterator("/tmp"))
    if (e.path().filename().string().starts_with(app_ + "-service.stale.")) aside.push_back(e.path());
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_EQ(folder_mode(aside[0]), (Mode{OTHER_UID, 0777}));
  EXPECT_EQ(entry_names(aside[0]), (std::set<std::string>{"ipc_service", "ipc_service.pid", "keep", "sub"}));
  EXPECT_TRUE(log.contains(fmt::format("Moved aside an ipc parent dir of another owner: postfix=_service, parent={}, "
                                       "entry=directory owned by uid {}, moved to {}",
                                       dir, OTHER_UID, aside[0].string())))
      << testing::PrintToString(log.messages());
  servers_.clear();
  serve("_service");
  EXPECT_EQ(folder_mode(aside[0]), (Mode{OTHER_UID, 0777}));
}

// A link or a file a local user planted at the service's folder path is
// renamed aside (not followed, not removed) and the folder made anew, even
// when the user planted every name of the form "<path>.stale.<pid>.<n>"
// ahead (the pid is public): those stay as they are.
TEST_F(IpcServer, NonDirectoryAtTheServiceFolderPathIsMovedAside) {
  const std::string dir = "/tmp/" + app_ + "-service";
  const fs::path target = dir_.path() / "target";
  fs::create_directory(target);
  qexa_test::write_file(target / "precious", "keep");
  std::set<std::string> planted_names;
  // A folder of the user's under a name like those the service gives what
  // it moves aside: it is not the service's to remove.
  const std::string users_folder = dir + ".stale.k3m9x2b7q4w8e5r6";
  fs::create_directories(fs::path(users_folder) / "full");
  ASSERT_EQ(::lchown(users_folder.c_str(), OTHER_UID, OTHER_UID), 0);
  planted_names.insert(users_folder);
  for (int n = 0; n < 100; ++n) {
    const std::string name = fmt::format("{}.stale.{}.{}", dir, ::getpid(), n);
    if (n % 2) {
      qexa_test::write_file(name, "planted");
    } else {
      fs::create_directories(fs::path(name) / "full");
    }
    ASSERT_EQ(::lchown(name.c_str(), OTHER_UID, OTHER_UID), 0);
    planted_names.insert(name);
  }
  const std::vector<std::tuple<std::string, std::string, std::function<void()>>> plants = {
      {"link to a folder", "symbolic link", [&] { fs::create_directory_symlink(target, dir); }},
      {"dangling link", "symbolic link", [&] { fs::create_symlink(dir_.path() / "nothing", dir); }},
      {"plain file", "regular file", [&] { qexa_test::write_file(dir, "planted"); }},
  };
  std::optional<fs::path> earlier;  // what the start before moved aside
  for (const auto& [name, kind, plant] : plants) {
    SCOPED_TRACE(name);
    plant();
    ASSERT_EQ(::lchown(dir.c_str(), OTHER_UID, OTHER_UID), 0);
    qexa_test::CaptureLog log;
    serve("_service");
    struct stat st {};
    ASSERT_EQ(::lstat(dir.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_EQ(st.st_mode & 07777, 0711u);
    EXPECT_EQ(run_peer(peer(push_text("676767676", "rs.aside.test"))), R"({"t":"SyncConfig","c":null})");
    // The planted entry stands untouched beside it under a new name, and the
    // log says what it was and where it went.
    std::vector<fs::path> aside;
    for (const auto& e : fs::directory_iterator("/tmp")) {
      const std::string path = e.path().string();
      if (e.path().filename().string().starts_with(app_ + "-service.stale.") && !planted_names.contains(path))
        aside.push_back(e.path());
    }
    ASSERT_EQ(aside.size(), 1u);
    ASSERT_EQ(::lstat(aside[0].c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, static_cast<uid_t>(OTHER_UID));
    EXPECT_TRUE(log.contains(fmt::format("Cleared a non-directory ipc parent entry: postfix=_service, parent={}, entry={} "
                                         "owned by uid {}, moved to {}",
                                         dir, kind, OTHER_UID, aside[0].string())))
        << testing::PrintToString(log.messages());
    EXPECT_EQ(qexa_test::read_file(target / "precious"), "keep");
    EXPECT_TRUE(fs::is_directory(target));
    for (const auto& n : planted_names) {
      ASSERT_EQ(::lstat(n.c_str(), &st), 0) << n;
      EXPECT_EQ(st.st_uid, static_cast<uid_t>(OTHER_UID)) << n;
    }
    // The next start removes it, without following it.
    if (earlier) {
      EXPECT_FALSE(fs::exists(fs::symlink_status(*earlier))) << *earlier;
    }
    earlier = aside[0];
    servers_.clear();
    fs::remove_all(dir);
  }
  EXPECT_EQ(qexa_test::read_file(target / "precious"), "keep");
}

// Trees that could not be emptied were renamed aside inside the folder by an
// earlier start: a later start removes them.
TEST_F(IpcServer, EntriesSetAsideInTheFolderEarlierAreRemoved) {
  const std::string dir = "/tmp/" + app_ + "-service";
  ASSERT_EQ(::mkdir(dir.c_str(), 0711), 0);
  fs::create_directories(dir + "/.ipc_service.stale.k3m9x2b7q4w8e5r6/a/b");
  qexa_test::write_file(dir + "/.ipc_service.stale.k3m9x2b7q4w8e5r6/a/b/file", "x");
  qexa_test::write_file(dir + "/.ipc_service.pid.stale.p2q3r4s5t6u7v8w9", "x");
  qexa_test::write_file(dir + "/keep", "");
  serve("_service");
  EXPECT_FALSE(fs::exists(dir + "/.ipc_service.stale.k3m9x2b7q4w8e5r6"));
  EXPECT_FALSE(fs::exists(dir + "/.ipc_service.pid.stale.p2q3r4s5t6u7v8w9"));
  EXPECT_TRUE(fs::exists(dir + "/keep"));
  EXPECT_EQ(run_peer(peer(push_text("676767676", "rs.leftover.test"))), R"({"t":"SyncConfig","c":null})");
}

TEST_F(IpcServer, PlantedTreesUnderTheSocketNamesAreRemovedWithoutFollowingLinks) {
  // Outside the folder: what the links point at must survive.
  const fs::path outside = dir_.path() / "outside";
  fs::create_directories(outside / "sub");
  qexa_test::write_file(outside / "sub" / "precious", "keep");
  auto plant = [&](const fs::path& root) {
    fs::create_directories(root / "a" / "b" / "c");
    qexa_test::write_file(root / "a" / "b" / "c" / "file", "x");
    fs::create_directory_symlink(outside, root / "a" / "link-out");
    fs::create_symlink(outside / "sub" / "precious", root / "a" / "b" / "file-link");
    ASSERT_EQ(::mkfifo((root / "a" / "fifo").c_str(), 0600), 0);
    std::string deep = (root / "d").native();
    for (int i = 0; i < 40; ++i) deep += "/n";
    fs::create_directories(deep);
  };
  const std::string dir = "/tmp/" + app_ + "-service";
  for (bool user_owned : {true, false}) {
    SCOPED_TRACE(user_owned ? "a user's trees in root's folder left open (scrub)" : "root's folder (stale-socket step)");
    ASSERT_EQ(::mkdir(dir.c_str(), 0711), 0);
    plant(dir + "/ipc_service");
    plant(dir + "/ipc_service.pid");
    if (user_owned) {
      for (const auto& e : fs::recursive_directory_iterator(dir))
        ASSERT_EQ(::lchown(e.path().c_str(), OTHER_UID, OTHER_UID), 0);
      ASSERT_EQ(::chmod(dir.c_str(), 0777), 0);
    } else {
      // Only the socket's own name is cleared here; the pid file's name is
      // left to the pid-file step, which refuses a directory.
      fs::remove_all(dir + "/ipc_service.pid");
    }
    serve("_service");
    struct stat st {};
    ASSERT_EQ(::lstat((dir + "/ipc_service").c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(run_peer(peer(push_text("676767676", "rs.planted.test"))), R"({"t":"SyncConfig","c":null})");
    if (user_owned) {
      ASSERT_EQ(::lstat((dir + "/ipc_service.pid").c_str(), &st), 0);
      EXPECT_TRUE(S_ISREG(st.st_mode));
    }
    EXPECT_EQ(qexa_test::read_file(outside / "sub" / "precious"), "keep");
    servers_.clear();
    fs::remove_all(dir);
  }
}

TEST_F(IpcServer, MainFolderOwnedByAnotherUserIsRefused) {
  const std::string dir = "/tmp/" + app_ + "-0";
  ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
  ASSERT_EQ(::chown(dir.c_str(), OTHER_UID, OTHER_UID), 0);
  auto h = ipc::ServerHandle::launch("", 2);
  ASSERT_FALSE(h);
  EXPECT_EQ(h.error().message, fmt::format("unsafe ipc parent owner, postfix=, expected uid 0, got {}: {}", OTHER_UID, dir));
}

TEST_F(IpcServer, StaleSocketAndPidLinkAreHandled) {
  const std::string dir = "/tmp/" + app_ + "-0";
  ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
  {
    // A socket file whose server is gone.
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::string path = dir + "/ipc";
    std::memcpy(addr.sun_path, path.c_str(), path.size());
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ::close(fd);
  }
  ASSERT_EQ(::mkdir((dir + "/ipc.pid").c_str(), 0700), 0);
  qexa_test::CaptureLog log;
  serve("");
  EXPECT_TRUE(log.contains("Failed to write pid file for postfix '', path='" + dir + "/ipc.pid', err="));
  EXPECT_TRUE(log.contains("Started ipc server at path: " + dir + "/ipc"));
}

TEST_F(IpcServer, MainChannelHandlerAnswers) {
  serve("");
  zqp_common::config::Config::set_id("777888999");
  auto exchange = [](std::vector<std::string> payloads) -> asio::awaitable<std::vector<std::string>> {
    std::vector<std::string> replies;
    auto conn = co_await ipc::connect(1000, "");
    if (!conn) co_return std::vector<std::string>{"connect failed: " + conn.error().message};
    for (const auto& p : payloads) {
      co_await conn->send_payload(p);
      if (p.find("ControllingSessionCount") != std::string::npos || p == "garbage") continue;  // no reply
      auto r = co_await conn->next_timeout(2000);
      replies.push_back(r && *r ? (*r)->write_json().value_or("?") : "none");
    }
    co_return replies;
  };
  auto replies = run(exchange({
      "garbage",
      R"({"t":"Config","c":["id",null]})",
      R"({"t":"Config","c":["no-such-item",null]})",
      R"({"t":"ControllingSessionCount","c":1})",
      R"({"t":"HasNoActiveConns"})",
      R"({"t":"ControllingSessionCount","c":0})",
      R"({"t":"HasNoActiveConns","c":null})",
      R"({"t":"Options"})",
  }));
  ASSERT_EQ(replies.size(), 5u);
  EXPECT_EQ(replies[0], R"({"t":"Config","c":["id","777888999"]})");
  EXPECT_EQ(replies[1], R"({"t":"Config","c":["no-such-item",null]})");
  EXPECT_EQ(replies[2], R"({"t":"HasNoActiveConns","c":false})");
  EXPECT_EQ(replies[3], R"({"t":"HasNoActiveConns","c":true})");
  EXPECT_TRUE(replies[4].starts_with(R"({"t":"Options","c":{)")) << replies[4];
}


// ---- faults a local user or an administrator can cause ----

// A server of the channel in a child process of its own (this program with
// "--ipc-serve"), optionally behind a wrapper such as `unshare`; killed when
// the test ends.
class ChildServer {
 public:
  ChildServer(const std::string& app, const std::string& postfix, std::vector<std::string> wrapper = {}) {
    std::vector<std::string> args = std::move(wrapper);
    for (const auto& a : {qexa_test::self_exe(), std::string("--ipc-serve"), app, postfix}) args.push_back(a);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (::posix_spawnp(&pid_, argv[0], nullptr, nullptr, argv.data(), environ) != 0) pid_ = -1;
    const std::string pid_file = zqp_common::config::ipc_path(postfix) + ".pid";
    for (int i = 0; i < 1500 && pid_ > 0 && !ready_; ++i) {
      ready_ = qexa_test::read_file(pid_file) == std::to_string(pid_);
      if (!ready_) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  ~ChildServer() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  bool ready() const { return ready_; }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  bool ready_ = false;
};

int connect_raw(const std::string& path, bool nonblocking = false) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | (nonblocking ? SOCK_NONBLOCK : 0), 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
  if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    const int err = errno;
    ::close(fd);
    errno = err;
    return -1;
  }
  // A guard for a server that never answers: the test fails instead of hanging.
  timeval limit{20, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  return fd;
}

// One frame as the channel's codec writes it.
std::string frame_of(const std::string& payload) {
  zqp_common::BytesMut out(payload.size() + 4);
  const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(payload.data()), payload.size());
  EXPECT_TRUE(zqp_common::BytesCodec{}.encode(bytes, out));
  return std::string(reinterpret_cast<const char*>(out.data()), out.size());
}

// A header announcing `length` bytes (the 4-byte form).
std::string header_of(std::size_t length) {
  const uint32_t v = static_cast<uint32_t>(length << 2) | 3;
  return std::string{static_cast<char>(v & 0xff), static_cast<char>((v >> 8) & 0xff), static_cast<char>((v >> 16) & 0xff),
                     static_cast<char>(v >> 24)};
}

bool send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;  // the children this test program runs end with a signal
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// What the server did next: "closed" (end of stream), "reply" or "no answer".
std::string next_event(int fd) {
  char buf[256];
  ssize_t n = -1;
  do n = ::recv(fd, buf, sizeof buf, 0);
  while (n < 0 && errno == EINTR);
  return n == 0 ? "closed" : n > 0 ? "reply" : "no answer";
}

// A flood of connections that fills the live server's listen queue (it is
// stopped, so it accepts none): a second instance must not take the busy
// socket for a dead one, and a client says the service is busy.
TEST_F(IpcServer, BusySocketIsNotTakenForADeadOne) {
  ChildServer first(app_, "_service");
  ASSERT_TRUE(first.ready());
  const std::string socket = zqp_common::config::ipc_path("_service");
  struct stat before {};
  ASSERT_EQ(::lstat(socket.c_str(), &before), 0);
  ASSERT_EQ(::kill(first.pid(), SIGSTOP), 0);
  std::vector<int> flood;
  struct CloseAll {
    std::vector<int>& fds;
    ~CloseAll() {
      for (int fd : fds) ::close(fd);
    }
  } close_all{flood};
  int last_error = 0;
  for (int i = 0; i < 5000 && last_error == 0; ++i) {
    const int fd = connect_raw(socket, true);
    if (fd < 0) last_error = errno;
    else flood.push_back(fd);
  }
  ASSERT_EQ(last_error, EAGAIN) << "the listen queue never filled";

  {
    qexa_test::CaptureLog log;
    auto second = ipc::ServerHandle::launch("_service", 2);
    EXPECT_FALSE(second) << "a second server took the live channel";
    EXPECT_TRUE(log.contains("Failed to start ipc_service server at path " + socket +
                             ": another instance serves this channel (it holds /tmp/" + app_ +
                             "-service/ipc_service.lock)"))
        << testing::PrintToString(log.messages());
  }
  struct stat after {};
  ASSERT_EQ(::lstat(socket.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino) << "the live socket was replaced";

  auto client = zqp_common::process::run_child(QEXA_IPC_CLIENT, {socket, R"({"t":"SyncConfig","c":null})"});
  ASSERT_TRUE(client);
  EXPECT_EQ(client->exit_code, 1);
  EXPECT_TRUE(client->err.starts_with("busy: " + socket + ": the service is busy")) << client->err;

  // The flood ends: the first server, woken, still serves its socket.
  for (int fd : flood) ::close(fd);
  flood.clear();
  ASSERT_EQ(::kill(first.pid(), SIGCONT), 0);
  EXPECT_EQ(run_peer(peer(push_text("919191919", "rs.after-flood.test"))), R"({"t":"SyncConfig","c":null})");
  EXPECT_EQ(qexa_test::read_file(socket + ".pid"), std::to_string(first.pid()));
}

// A push onto a store that cannot be written (a full disk, a read-only
// mount) gets the store's own error with the system's reason, again on the
// next push, and the service keeps holding what is on disk.
TEST_F(IpcServer, PushOntoAFullOrReadOnlyStoreReportsTheStoreError) {
  const fs::path prefs = zqp_common::config::config_file_path("").parent_path();
  struct Case {
    std::string name;
    std::string fault;  // run in the server's mount namespace; $1 is the folder
    std::string reason;
  } cases[] = {
      {"full", R"(head -c 4M /dev/zero > "$1/filler" 2>/dev/null; true)", "No space left on device (os error 28)"},
      {"read-only", R"(mount -o remount,ro "$1")", "Read-only file system (os error 30)"},
  };
  auto push = [&](const std::string& id, const std::string& password, const std::string& server) {
    auto j = nlohmann::ordered_json::parse(push_text(id, server));
    j["c"][0]["password"] = password;
    j["c"][0]["salt"] = "salt-" + id;
    return j.dump();
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::create_directories(prefs);
    // The store on a small file system of the server's own.
    // The stand-in ioreg gives the machine UID that seals the stored password.
    const std::string path = std::string("PATH=") + QEXA_SHIMS_BIN + ":" + std::getenv("PATH");
    ChildServer server(app_, "_service",
                       {"env", path, "unshare", "-m", "--propagation", "private", "sh", "-c",
                        "mount -t tmpfs -o size=256k,mode=0700 tmpfs \"$1\" && shift && exec \"$@\"", "sh",
                        prefs.string()});
    ASSERT_TRUE(server.ready());
    const fs::path seen = fmt::format("/proc/{}/root{}", server.pid(), prefs.string());
    ASSERT_EQ(run_peer(peer(push("111111111", "first-pass", "rs.first.test"))), R"({"t":"SyncConfig","c":null})");
    const std::string identity = qexa_test::read_file(seen / fs::path(zqp_common::config::config_file_path("")).filename());
    const std::string settings = qexa_test::read_file(seen / fs::path(zqp_common::config::config_file_path("2")).filename());
    ASSERT_NE(settings.find("rs.first.test"), std::string::npos);

    auto fault = zqp_common::process::run_child(
        "nsenter", {"-t", std::to_string(server.pid()), "-m", "sh", "-c", c.fault, "sh", prefs.string()});
    ASSERT_TRUE(fault && fault->exit_code == 0) << (fault ? fault->err : fault.error().message);
    for (int round = 0; round < 2; ++round) {
      const std::string reply = run_peer(peer(push("222222222", "second-pass", "rs.second.test")));
      EXPECT_TRUE(reply.starts_with(R"({"t":"SecurityConfigError","c":"Failed to store )")) << reply;
      EXPECT_NE(reply.find(c.reason), std::string::npos) << reply;
      EXPECT_EQ(reply.find("out of sync"), std::string::npos) << reply;
    }
    // Memory is what is on disk: the first push.
    const auto held = nlohmann::json::parse(run_peer(peer(R"({"t":"SyncConfig","c":null})")));
    EXPECT_EQ(held["c"][0]["password"], "first-pass") << held.dump();
    EXPECT_EQ(held["c"][1]["rendezvous_server"], "rs.first.test") << held.dump();
    EXPECT_EQ(held["c"][1].value("trusted_devices", ""), "") << held.dump();
    EXPECT_EQ(qexa_test::read_file(seen / fs::path(zqp_common::config::config_file_path("")).filename()), identity);
    EXPECT_EQ(qexa_test::read_file(seen / fs::path(zqp_common::config::config_file_path("2")).filename()), settings);
  }
}

// A push that changes both files (the password and the rendezvous server)
// onto a store that can take part of it but not all: a disk with room for
// the first file's temporary copy only, a settings file that cannot be
// replaced (an administrator's immutable flag), or a disk with room for both
// records but not for the pushed grants written after them. The push is
// answered as failed and nothing of it stays: both files as they were,
// memory what they hold, no temporary file left.
TEST_F(IpcServer, APushIsStoredWholeOrNotAtAll) {
  const fs::path prefs = zqp_common::config::config_file_path("").parent_path();
  const std::string identity_name = fs::path(zqp_common::config::config_file_path("")).filename();
  const std::string settings_name = fs::path(zqp_common::config::config_file_path("2")).filename();
  struct Case {
    std::string name;
    std::string fault;  // run in the server's mount namespace; $1 is the folder, $2 the settings file's name
    bool big_settings;  // some 100 KiB of options (the peer takes the push as one argument)
    bool big_grants;    // the second push carries some 100 KiB of grants
    std::string reply;  // how the refusal begins
    std::string reason;
  } cases[] = {
      {"room for one file", R"(head -c 2M /dev/zero > "$1/filler" 2>/dev/null; truncate -s -8K "$1/filler")", true,
       false, "Failed to store 2 config: ", "No space left on device (os error 28)"},
      {"settings file immutable", R"(chattr +i "$1/$2")", true, false, "Failed to store 2 config: ",
       "Operation not permitted (os error 1)"},
      {"room for the records, not the grants",
       R"(head -c 2M /dev/zero > "$1/filler" 2>/dev/null; truncate -s -16K "$1/filler")", false, true,
       "Failed to write configuration file: ", "No space left on device (os error 28)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto push = [&](const std::string& password, const std::string& server, bool grants) {
      auto j = nlohmann::ordered_json::parse(push_text("131313131", server));
      j["c"][0]["password"] = password;
      j["c"][0]["salt"] = "salt-131313131";
      if (c.big_settings) {
        for (int i = 0; i < 400; ++i) j["c"][1]["options"][fmt::format("option-{:04}", i)] = std::string(250, 'v');
      }
      if (grants) j["c"][1]["trusted_devices"] = std::string(100'000, 'g');
      return j.dump();
    };
    fs::create_directories(prefs);
    const std::string path = std::string("PATH=") + QEXA_SHIMS_BIN + ":" + std::getenv("PATH");
    ChildServer server(app_, "_service",
                       {"env", path, "unshare", "-m", "--propagation", "private", "sh", "-c",
                        "mount -t tmpfs -o size=1m,mode=0700 tmpfs \"$1\" && shift && exec \"$@\"", "sh",
                        prefs.string()});
    ASSERT_TRUE(server.ready());
    const fs::path seen = fmt::format("/proc/{}/root{}", server.pid(), prefs.string());
    ASSERT_EQ(run_peer(peer(push("first-pass", "rs.first.test", false))), R"({"t":"SyncConfig","c":null})");
    const std::string identity = qexa_test::read_file(seen / identity_name);
    const std::string settings = qexa_test::read_file(seen / settings_name);
    ASSERT_NE(settings.find("rs.first.test"), std::string::npos);
    const auto entries = entry_names(seen);

    auto fault = zqp_common::process::run_child(
        "nsenter", {"-t", std::to_string(server.pid()), "-m", "sh", "-c", c.fault, "sh", prefs.string(), settings_name});
    ASSERT_TRUE(fault && fault->exit_code == 0) << (fault ? fault->err : fault.error().message);
    for (int round = 0; round < 2; ++round) {
      const std::string reply = run_peer(peer(push("second-pass", "rs.second.test", c.big_grants)));
      EXPECT_TRUE(reply.starts_with(R"({"t":"SecurityConfigError","c":")" + c.reply)) << reply;
      EXPECT_NE(reply.find(c.reason), std::string::npos) << reply;
    }
    const auto held = nlohmann::json::parse(run_peer(peer(R"({"t":"SyncConfig","c":null})")));
    EXPECT_EQ(held["c"][0]["password"], "first-pass") << held.dump();
    EXPECT_EQ(held["c"][1]["rendezvous_server"], "rs.first.test") << held.dump();
    EXPECT_EQ(held["c"][1].value("trusted_devices", ""), "") << held.dump();
    EXPECT_EQ(qexa_test::read_file(seen / identity_name), identity);
    EXPECT_EQ(qexa_test::read_file(seen / settings_name), settings);
    auto now = entry_names(seen);
    now.erase("filler");
    EXPECT_EQ(now, entries);
  }
}

// An administrator's `chmod 700` on the folder (and a changed socket mode)
// would keep every other user out until a restart: the periodic check sets
// the modes back.
TEST_F(IpcServer, ChangedFolderAndSocketModesAreRepaired) {
  ipc::detail::set_socket_check_interval(std::chrono::milliseconds(20));
  serve("_service");
  const std::string dir = "/tmp/" + app_ + "-service";
  const std::string socket = dir + "/ipc_service";
  qexa_test::CaptureLog log;
  ASSERT_EQ(::chmod(dir.c_str(), 0700), 0);
  ASSERT_EQ(::chmod(socket.c_str(), 0600), 0);
  auto modes = [&] {
    struct stat d {}, s {};
    if (::stat(dir.c_str(), &d) != 0 || ::stat(socket.c_str(), &s) != 0) return std::pair<unsigned, unsigned>{0, 0};
    return std::pair<unsigned, unsigned>{d.st_mode & 07777, s.st_mode & 07777};
  };
  for (int i = 0; i < 1000 && modes() != std::pair<unsigned, unsigned>{0711, 0666}; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(modes(), (std::pair<unsigned, unsigned>{0711, 0666}));
  EXPECT_TRUE(log.contains("Repaired the mode of ipc parent dir: postfix=_service, parent=" + dir + ", mode=700, now 711"))
      << testing::PrintToString(log.messages());
  // Another user reaches the socket again (and is refused by admission alone).
  auto o = peer(push_text("454545454", "rs.modes.test"));
  o.uid = OTHER_UID;
  EXPECT_EQ(run_peer(o), "closed");
}

// Any local user may open the protected channel: a frame larger than a
// configuration push can need is refused at its header (a whole valid push
// behind such a header is neither read, answered nor stored), a begun frame
// must be finished in time, and a large valid push still passes. Each
// refusal is logged at warning level, throttled as the other refusals are,
// and the project's client says which limit its message broke.
TEST_F(IpcServer, ProtectedChannelBoundsFramesAndPartialFrames) {
  ipc::detail::set_throttle_clock(&manual_clock);
  serve("_service");
  const std::string socket = zqp_common::config::ipc_path("_service");
  auto over = nlohmann::ordered_json::parse(push_text("898989898", "rs.over.test"));
  over["c"][1]["options"]["padding"] = std::string(ipc::SERVICE_FRAME_MAX, 'p');
  const std::string over_payload = over.dump();
  qexa_test::CaptureLog log;
  const std::string oversized = fmt::format(
      "Closed a protected _service IPC connection: its frame is larger than the {} bytes the channel takes: "
      "postfix=_service, peer_uid=Some(0)",
      ipc::SERVICE_FRAME_MAX);
  auto send_oversized = [&] {
    const int fd = connect_raw(socket);
    ASSERT_GE(fd, 0);
    (void)send_all(fd, header_of(over_payload.size()) + over_payload);  // cut short once the server closes
    EXPECT_NE(next_event(fd), "reply");
    ::close(fd);
  };
  for (int i = 0; i < 3; ++i) send_oversized();
  fake_seconds += 6;
  send_oversized();
  EXPECT_EQ(lines_starting(log, oversized), (std::vector<std::string>{oversized, oversized + " (x3)"}));
  EXPECT_EQ(file_text(zqp_common::config::config_file_path("2")).find("rs.over.test"), std::string::npos);

  const fs::path message = dir_.path() / "over.json";
  qexa_test::write_file(message, over_payload);
  auto client = zqp_common::process::run_child("sh", {"-c", R"(exec "$0" "$1" < "$2")", QEXA_IPC_CLIENT, socket, message});
  ASSERT_TRUE(client);
  EXPECT_EQ(client->exit_code, 1);
  EXPECT_EQ(client->err, fmt::format("refused: {} closed the connection without a reply: the message is {} bytes, more "
                                     "than the {} bytes (4 MiB) the service takes in one frame.\n",
                                     socket, over_payload.size(), ipc::SERVICE_FRAME_MAX));

  // A connection takes the limit for the rest of a frame when it is accepted.
  ipc::detail::set_partial_frame_limit(std::chrono::milliseconds(300));
  const int fd = connect_raw(socket);
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(send_all(fd, header_of(1000) + R"({"t":"SyncConfig")"));
  EXPECT_EQ(next_event(fd), "closed");
  ::close(fd);
  EXPECT_TRUE(eventually([&] {
    return log.contains("Closed a protected _service IPC connection: the rest of its frame did not arrive within 300 ms: "
                        "postfix=_service, peer_uid=Some(0)");
  })) << testing::PrintToString(log.messages());

  // A push of about 1 MiB of options, under the usual limit for the rest of
  // a frame: stored and answered.
  ipc::detail::set_partial_frame_limit(std::chrono::seconds(10));
  auto big = nlohmann::ordered_json::parse(push_text("787878787", "rs.big.test"));
  for (int i = 0; i < 4000; ++i) big["c"][1]["options"][fmt::format("option-{:04}", i)] = std::string(250, 'v');
  const std::string payload = big.dump();
  ASSERT_GT(payload.size(), 1'000'000u);
  ASSERT_LT(payload.size(), ipc::SERVICE_FRAME_MAX);
  const int big_fd = connect_raw(socket);
  ASSERT_GE(big_fd, 0);
  ASSERT_TRUE(send_all(big_fd, frame_of(payload)));
  std::string reply;
  char buf[256];
  while (reply.size() < 28) {
    const ssize_t n = ::recv(big_fd, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    reply.append(buf, static_cast<size_t>(n));
  }
  ::close(big_fd);
  EXPECT_EQ(reply, std::string(1, '\x6C') + R"({"t":"SyncConfig","c":null})");
  EXPECT_NE(file_text(zqp_common::config::config_file_path("2")).find("option-3999"), std::string::npos);
}

// Peers that hang up before their reply: one line per throttle period, each
// counting the failures it stands for and naming the reply's own line.
TEST_F(IpcServer, FailedRepliesAreThrottled) {
  ipc::detail::set_throttle_clock(&manual_clock);
  serve("_service");
  const std::string socket = zqp_common::config::ipc_path("_service");
  qexa_test::CaptureLog log;
  const std::string query = frame_of(R"({"t":"SyncConfig","c":null})");
  int sent = 0;
  auto hang_up = [&] {
    const int fd = connect_raw(socket);
    ASSERT_GE(fd, 0);
    // Shut for reading before the query: the reply cannot be delivered.
    ASSERT_EQ(::shutdown(fd, SHUT_RD), 0);
    ASSERT_TRUE(send_all(fd, query));
    ::close(fd);
    ++sent;
  };
  struct Seen {
    size_t lines = 0;
    uint64_t counted = 0;
  };
  auto seen = [&] {
    Seen out;
    for (const auto& l : log.lines()) {
      if (l.message.find("Broken pipe (os error 32), libkelvoran::ipc:src/ipc/handler.cpp:") == std::string::npos) continue;
      ++out.lines;
      const auto x = l.message.rfind(" (x");
      out.counted += x == std::string::npos ? 1 : std::stoull(l.message.substr(x + 3));
      EXPECT_EQ(l.file, "src/ipc/handler.cpp");
      EXPECT_NE(l.message.find(fmt::format("handler.cpp:{}", l.line)), std::string::npos) << l.message;
    }
    return out;
  };
  for (int i = 0; i < 30; ++i) hang_up();
  // A period later one more: its line counts every failure since the first.
  int periods = 0;
  for (; periods < 20 && seen().counted < static_cast<uint64_t>(sent); ++periods) {
    fake_seconds += 6;
    hang_up();
    const size_t lines = seen().lines;
    for (int i = 0; i < 1000 && seen().lines == lines; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  const auto total = seen();
  EXPECT_EQ(total.counted, static_cast<uint64_t>(sent));
  EXPECT_LE(total.lines, static_cast<size_t>(periods) + 1);
}


// A local user plants a link at the service's folder path again and again
// while the service starts (its folder removed before each start, as a
// cleaner of /tmp would): every start comes up in a folder of its own, the
// link is never followed, and what earlier starts moved aside is gone at the
// next one.
TEST_F(IpcServer, ReplantedLinkAtTheFolderPathKeepsNoStartDown) {
  const std::string dir = "/tmp/" + app_ + "-service";
  const fs::path target = dir_.path() / "target";
  fs::create_directory(target);
  qexa_test::write_file(target / "precious", "keep");
  const auto target_mode = folder_mode(target);
  const std::string link_to = target.string();
  UserLoop user([&] { return ::symlink(link_to.c_str(), dir.c_str()) == 0; });
  auto aside_entries = [&] {
    size_t n = 0;
    for (const auto& e : fs::directory_iterator("/tmp"))
      if (e.path().filename().string().starts_with(app_ + "-service.stale.")) ++n;
    return n;
  };
  for (int start = 0; start < 10; ++start) {
    SCOPED_TRACE(start);
    ASSERT_TRUE(eventually([&] { return fs::is_symlink(fs::symlink_status(dir)); })) << "the user planted no link";
    auto h = ipc::ServerHandle::launch("_service", 2);
    ASSERT_TRUE(h) << h.error().message;
    EXPECT_EQ(folder_mode(dir), (Mode{0, 0711}));
    EXPECT_EQ(run_peer(peer(push_text("565656565", "rs.replanted.test"))), R"({"t":"SyncConfig","c":null})");
    h->reset();
    // Gone in one step, so the user's next link meets no removal under way.
    fs::rename(dir, dir + ".gone");
    fs::remove_all(dir + ".gone");
  }
  user.stop();
  EXPECT_GE(user.count(), 10);
  EXPECT_EQ(entry_names(target), std::set<std::string>{"precious"});
  EXPECT_EQ(qexa_test::read_file(target / "precious"), "keep");
  EXPECT_EQ(folder_mode(target), target_mode);
  // A start with nobody racing it leaves nothing beside its folder.
  std::error_code ec;
  fs::remove(dir, ec);
  serve("_service");
  EXPECT_EQ(aside_entries(), 0u);
}

// A local user swaps their pre-made folder with another by
// renameat2(RENAME_EXCHANGE) in a loop while the service starts: every start
// comes up in a folder of root's with nothing of the user's in it, and the
// user's folders stay theirs, as they made them.
TEST_F(IpcServer, FolderSwappedInALoopKeepsNoStartDown) {
  const std::string dir = "/tmp/" + app_ + "-service";
  const std::string other = "/tmp/" + app_ + "-swap";
  const std::string dir_sub = dir + "/sub";
  const std::string other_sub = other + "/sub";
  UserLoop user([&] {
    if (::renameat2(AT_FDCWD, dir.c_str(), AT_FDCWD, other.c_str(), RENAME_EXCHANGE) == 0) return true;
    // Made again once the service took one of them (or the test removed it).
    for (const auto& [folder, sub] : {std::pair{dir.c_str(), dir_sub.c_str()}, std::pair{other.c_str(), other_sub.c_str()}}) {
      if (::mkdir(folder, 0777) == 0) {
        ::chmod(folder, 0777);
        ::mkdir(sub, 0777);
        ::chmod(sub, 0777);
      }
    }
    return false;
  });
  for (int start = 0; start < 10; ++start) {
    SCOPED_TRACE(start);
    const long swaps = user.count();
    ASSERT_TRUE(eventually([&] { return folder_mode(dir) == Mode{NOBODY, 0777} && user.count() > swaps + 10; }))
        << "the user swapped no folders";
    auto h = ipc::ServerHandle::launch("_service", 2);
    ASSERT_TRUE(h) << h.error().message;
    EXPECT_EQ(folder_mode(dir), (Mode{0, 0711}));
    EXPECT_EQ(entry_names(dir), (std::set<std::string>{"ipc_service", "ipc_service.lock", "ipc_service.pid"}));
    if (start % 5 == 0) {
      EXPECT_EQ(run_peer(peer(push_text("343434343", "rs.swapped.test"))), R"({"t":"SyncConfig","c":null})");
    }
    h->reset();
    fs::rename(dir, dir + ".gone");
    fs::remove_all(dir + ".gone");
  }
  user.stop();
  std::vector<std::string> users_folders{other};
  for (const auto& e : fs::directory_iterator("/tmp"))
    if (e.path().filename().string().starts_with(app_ + "-service.stale.")) users_folders.push_back(e.path());
  for (const auto& f : users_folders) {
    EXPECT_EQ(folder_mode(f), (Mode{NOBODY, 0777})) << f;
    EXPECT_EQ(entry_names(f), std::set<std::string>{"sub"}) << f;
  }
}

// After a careless `chmod 777` of the socket folder a local user replaces
// the pid file, again and again, by a hard link to a file of root's that
// they may link (mode 0666 here; nothing on macOS forbids a hard link to a
// file one cannot write). The periodic repair closes the folder, removes
// the link and writes the pid file anew; neither it nor the next start ever
// writes through the link.
TEST_F(IpcServer, HardLinkAtThePidFileIsNeverWrittenThrough) {
  ipc::detail::set_socket_check_interval(std::chrono::milliseconds(20));
  const std::string dir = "/tmp/" + app_ + "-service";
  const std::string pid_file = dir + "/ipc_service.pid";
  const std::string staged = dir + "/staged";
  const std::string victim = "/tmp/" + app_ + "-victim";
  const std::string text = "root ALL=(ALL) ALL\n";
  qexa_test::write_file(victim, text);
  ASSERT_EQ(::chmod(victim.c_str(), 0666), 0);
  auto victim_intact = [&] {
    struct stat st {};
    return ::lstat(victim.c_str(), &st) == 0 && st.st_uid == 0 && (st.st_mode & 07777) == 0666 &&
           qexa_test::read_file(victim) == text;
  };
  auto own_pid_file = [&] {
    struct stat st {};
    return ::lstat(pid_file.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink == 1 && st.st_uid == 0 &&
           qexa_test::read_file(pid_file) == std::to_string(::getpid());
  };
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    serve("_service");
    {
      UserLoop user([&] {
        ::unlink(staged.c_str());
        return ::link(victim.c_str(), staged.c_str()) == 0 && ::rename(staged.c_str(), pid_file.c_str()) == 0;
      });
      // The administrator's chmod, until the user has planted the link a few
      // times (the repair keeps undoing it meanwhile).
      ASSERT_TRUE(eventually([&] {
        ::chmod(dir.c_str(), 0777);
        return user.count() >= 20;
      }));
      EXPECT_TRUE(eventually([&] { return folder_mode(dir) == Mode{0, 0711} && own_pid_file(); }))
          << "the repair left " << testing::PrintToString(entry_names(dir));
    }
    EXPECT_EQ(entry_names(dir), (std::set<std::string>{"ipc_service", "ipc_service.lock", "ipc_service.pid"}));
    EXPECT_TRUE(victim_intact());
    // A restart writes its pid file, and only its own.
    servers_.clear();
    serve("_service");
    EXPECT_TRUE(own_pid_file());
    EXPECT_TRUE(victim_intact()) << qexa_test::read_file(victim);
    struct stat st {};
    ASSERT_EQ(::lstat(victim.c_str(), &st), 0);
    EXPECT_EQ(st.st_nlink, 1u);
    servers_.clear();
  }
}

}  // namespace

// The held-key watchdog: the time-out, the sweeps and what each release
// posts, the raw-key path, and a Close message through the real IPC server
// whose exit waits for the queued key-ups.
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>
#include <unistd.h>

#include "config/paths.h"
#include "core_foundation.h"
#include "core_graphics_displays.h"
#include "core_graphics_events.h"
#include "ipc/client.h"
#include "ipc/process_role.h"
#include "ipc/server.h"
#include "macos/simulate.h"
#include "main_queue.h"
#include "privacy_mode/privacy_mode.h"
#include "privacy_mode_macos.h"
#include "process.h"
#include "server/input_service.h"
#include "support/capture_log.h"
#include "support/temp_dir.h"

namespace {

namespace asio = boost::asio;
namespace cg = macos_shims::cg;
using namespace std::chrono_literals;
using namespace libkelvoran::server;
using input_service::HeldKey;
using inputkit::Key;

HeldKey id(std::uint64_t n) { return HeldKey{HeldKey::Id{n}}; }
HeldKey raw(std::uint16_t kind, std::uint16_t code) { return HeldKey{HeldKey::Raw{kind, code}}; }

std::vector<std::string> service_lines(const qexa_test::CaptureLog& log) {
  std::vector<std::string> out;
  for (const auto& l : log.lines()) {
    if (l.target == "libkelvoran::server::input_service") out.push_back(l.message);
  }
  return out;
}

std::vector<CGKeyCode> posted_key_ups() {
  std::vector<CGKeyCode> codes;
  for (const auto& e : cg::posted()) {
    EXPECT_EQ(e.type, kCGEventKeyUp);
    codes.push_back(e.keycode());
  }
  return codes;
}

TEST(HeldKeys, TheIdTable) {
  struct Case {
    std::uint64_t id;
    std::optional<Key> key;
  } cases[] = {
      {0, std::nullopt},
      {1, Key(Key::Kind::Alt)},
      {45, Key(Key::Kind::Alt)},
      {11, Key(Key::Kind::F11)},
      {13, Key(Key::Kind::F2)},
      {23, Key(Key::Kind::Meta)},
      {43, Key(Key::Kind::Cancel)},
      {75, Key(Key::Kind::RightAlt)},
      {76, std::nullopt},
      {3000, std::nullopt},
      {9998, std::nullopt},
      {9999, Key::layout(U'\0')},
      {10096, Key::layout(U'a')},
      {9999 + 0x10FFFF, Key::layout(U'\U0010FFFF')},
      {9999 + 0xD800, std::nullopt},
      {9999 + 0x110000, std::nullopt},
      {~std::uint64_t{0}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(input_service::key_of_id(c.id), c.key) << c.id;
  int named = 0;
  for (std::uint64_t n = 1; n < 9999; ++n) named += input_service::key_of_id(n).has_value();
  EXPECT_EQ(named, 75);
  for (std::uint64_t n = 1; n <= 75; ++n) {
    const auto kind = input_service::key_of_id(n)->kind();
    for (auto absent : {Key::Kind::Command, Key::Kind::Super, Key::Kind::Windows, Key::Kind::VolumeUp,
                        Key::Kind::VolumeDown, Key::Kind::Mute}) {
      EXPECT_NE(kind, absent) << n;
    }
  }
}

TEST(HeldKeys, ElapsedTimeInWholeMilliseconds) {
  EXPECT_EQ(input_service::elapsed_ms(0, 359'999'999'999), 359'999u);
  EXPECT_EQ(input_service::elapsed_ms(5, 360'000'000'005), 360'000u);
  EXPECT_EQ(input_service::elapsed_ms(10, 3), 0u);
}

class Watchdog : public ::testing::Test {
 protected:
  void SetUp() override {
    macos_shims::clock::use_virtual();
    live_ = macos_shims::cf::live_objects();
  }
  void TearDown() override {
    macos_shims::main_queue_run_pending();
    // The process-wide InputKit keeps its event source once created.
    EXPECT_LE(macos_shims::cf::live_objects(), live_ + 1) << "stand-in objects leaked";
  }
  qexa_test::CaptureLog log_;
  long live_ = 0;
};

TEST_F(Watchdog, StuckAfterExactly360Seconds) {
  input_service::record_held_key(id(1), true);
  macos_shims::clock::advance(100s);
  input_service::record_held_key(id(29), true);  // Shift, pressed later
  macos_shims::clock::advance(259'999ms);
  input_service::fix_key_down_timeout(false);
  EXPECT_EQ(macos_shims::main_queue_size(), 0u);  // 359.999 s: still held
  macos_shims::clock::advance(1ms);
  input_service::fix_key_down_timeout(false);
  EXPECT_EQ(input_service::held_keys(), std::vector<HeldKey>{id(29)});
  EXPECT_TRUE(cg::posted().empty()) << "releases run on the main queue";
  macos_shims::main_queue_run_pending();
  EXPECT_EQ(posted_key_ups(), std::vector<CGKeyCode>{58});
  EXPECT_EQ(cg::posted()[0].field(kCGEventSourceUserData), 100);

  // A refreshed press starts its time again; a release removes it.
  macos_shims::clock::advance(200s);
  input_service::record_held_key(id(29), true);
  macos_shims::clock::advance(359s);
  input_service::fix_key_down_timeout(false);
  EXPECT_EQ(input_service::held_keys(), std::vector<HeldKey>{id(29)});
  input_service::record_held_key(id(29), false);
  EXPECT_TRUE(input_service::held_keys().empty());
  input_service::fix_key_down_timeout(true);  // an empty table queues nothing
  EXPECT_EQ(macos_shims::main_queue_size(), 0u);
}

TEST_F(Watchdog, AtExitSweepsOnceAndReleasesEachKeyByItsId) {
  for (std::uint64_t n : {10096ull, 45ull, 3000ull, 9999ull + 0xDFFF}) input_service::record_held_key(id(n), true);
  input_service::fix_key_down_timeout_at_exit();
  EXPECT_TRUE(input_service::held_keys().empty());
  input_service::record_held_key(id(1), true);
  input_service::fix_key_down_timeout_at_exit();
  EXPECT_EQ(input_service::held_keys(), std::vector<HeldKey>{id(1)});
  macos_shims::main_queue_run_pending();
  // In table order: 45 (Alt), then 10096 ("a", 0 on the US layout); 3000 and
  // the surrogate are dropped without a line.
  EXPECT_EQ(posted_key_ups(), (std::vector<CGKeyCode>{58, 0}));
  EXPECT_EQ(service_lines(log_), (std::vector<std::string>{"fix_key_down_timeout_at_exit", "Fixed Alt timeout",
                                                           "Fixed Layout(a) timeout"}));
}

TEST_F(Watchdog, RawKeysNeedTheVirtualInput) {
  input_service::record_held_key(raw(4, 123), true);
  input_service::record_held_key(raw(4, 0), true);
  input_service::fix_key_down_timeout(true);
  macos_shims::main_queue_run_pending();
  macos_shims::clock::advance(4s);
  input_service::simulate_raw_key_up(4, 1);
  macos_shims::clock::advance(1s);
  input_service::simulate_raw_key_up(4, 1);
  const std::string message = "Failed to inject macOS key-up: virtual input is not initialized";
  EXPECT_EQ(service_lines(log_), (std::vector<std::string>{message, message + " (x3)"}));
  EXPECT_TRUE(cg::posted().empty());

  {
    std::lock_guard lock(tapsim::virtual_input_lock());
    CGEventSourceRef source = CGEventSourceCreate(kCGEventSourceStatePrivate);
    tapsim::set_virtual_input(source, tapsim::TapLocation::AnnotatedSession);
    CFRelease(source);
  }
  input_service::record_held_key(raw(4, 123), true);
  input_service::record_held_key(raw(1, 0x25), true);  // not a Mac code: dropped
  input_service::fix_key_down_timeout(true);
  macos_shims::main_queue_run_pending();
  ASSERT_EQ(posted_key_ups(), std::vector<CGKeyCode>{123});
  EXPECT_EQ(cg::posted()[0].location, kCGAnnotatedSessionEventTap);
  live_ += 1;  // the virtual input's source
}

TEST(ProcessRole, ServerFlagFromTheFirstArgument) {
  struct Case {
    std::vector<const char*> argv;
    bool server;
  } cases[] = {
      {{"Qexa"}, false},
      {{"Qexa", "--server"}, true},
      {{"Qexa", "--server", "x"}, true},
      {{"Qexa", "--cm", "--server"}, false},
      {{"Qexa", "--server="}, false},
      {{"Qexa", "-server"}, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(libkelvoran::ipc::is_server_arguments(static_cast<int>(c.argv.size()), c.argv.data()), c.server)
        << c.argv.size();
  }
  EXPECT_FALSE(libkelvoran::ipc::is_server_process());
}

// The exit after a Close message, replaced: it notes how many key-ups had
// been posted when it ran.
std::atomic<int> exit_status{0};
std::atomic<int> exits{0};
std::atomic<size_t> posted_at_exit{0};
void record_exit(int status) {
  posted_at_exit = cg::posted().size();
  exit_status = status;
  ++exits;
}

void run_main_queue_until_exit() {
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (exits == 0 && std::chrono::steady_clock::now() < deadline) {
    if (macos_shims::main_queue_run_pending() == 0) std::this_thread::sleep_for(2ms);
  }
}

TEST(CloseMessage, ExitsAfterTheQueuedKeyUpsThroughTheIpcServer) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root: main channel of uid 0 under /tmp";
  qexa_test::TempHome home;
  const std::string app = fmt::format("qexa-close-{}", ::getpid());
  zqp_common::config::APP_NAME().set(app);
  auto server = libkelvoran::ipc::ServerHandle::launch("", 2);
  ASSERT_TRUE(server) << server.error().message;
  input_service::set_exit_function(&record_exit);
  qexa_test::CaptureLog log;
  input_service::record_held_key(id(8), true);   // Escape
  input_service::record_held_key(id(29), true);  // Shift

  asio::io_context ctx;
  bool sent = false;
  asio::co_spawn(
      ctx,
      [&]() -> asio::awaitable<void> {
        auto conn = co_await libkelvoran::ipc::connect(1000, "");
        if (!conn) co_return;
        sent = static_cast<bool>(co_await conn->send_payload(R"({"t":"Close"})"));
      },
      asio::detached);
  ctx.run();
  ASSERT_TRUE(sent);
  run_main_queue_until_exit();

  ASSERT_EQ(exits.load(), 1);
  EXPECT_EQ(exit_status.load(), -1);
  EXPECT_EQ(posted_at_exit.load(), 2u) << "the exit ran before the key-ups";
  EXPECT_EQ(posted_key_ups(), (std::vector<CGKeyCode>{53, 56}));
  EXPECT_TRUE(input_service::held_keys().empty());
  EXPECT_TRUE(log.contains("Receive close message"));
  EXPECT_TRUE(log.contains("fix_key_down_timeout_at_exit"));
  server->reset();
  std::error_code ec;
  std::filesystem::remove_all("/tmp/" + app + "-0", ec);
}

bool privacy_mode_owned_by(int32_t conn_id) {
  bool owned = false;
  libkelvoran::privacy_mode::with_current_impl(
      [&](libkelvoran::privacy_mode::PrivacyModeBackend* impl) { owned = impl && impl->owner() == conn_id; });
  return owned && MacPrivacyModeIsActive();
}

void turn_privacy_mode_on_for(int32_t conn_id) {
  macos_shims::displays::add_display({1, "UUID-A", 256}, false);
  libkelvoran::privacy_mode::with_current_impl([&](libkelvoran::privacy_mode::PrivacyModeBackend* impl) {
    ASSERT_TRUE(impl->turn_on(conn_id).value_or(false));
  });
  ASSERT_TRUE(macos_shims::displays::blacked_out(1));
}

// Run as a child with "--server" first: the Close message also turns
// privacy mode off for whoever owns it.
TEST(CloseMessage, InAServerProcessTurnsPrivacyModeOff) {
  if (!std::getenv("QEXA_SERVER_CHILD")) {
    const auto exe = std::filesystem::read_symlink("/proc/self/exe").string();
    ::setenv("QEXA_SERVER_CHILD", "1", 1);
    auto r = zqp_common::process::run(exe, {"--server", "--gtest_filter=CloseMessage.InAServerProcessTurnsPrivacyModeOff"});
    ::unsetenv("QEXA_SERVER_CHILD");
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->exit_code, 0) << r->out << r->err;
    EXPECT_NE(r->out.find("[  PASSED  ] 1 test"), std::string::npos) << r->out;
    return;
  }
  ASSERT_TRUE(libkelvoran::ipc::is_server_process());
  qexa_test::TempHome home;
  turn_privacy_mode_on_for(5);
  input_service::set_exit_function(&record_exit);
  input_service::handle_close_message();
  EXPECT_FALSE(MacPrivacyModeIsActive());
  EXPECT_EQ(macos_shims::displays::gamma(1), macos_shims::displays::identity(256));
  EXPECT_FALSE(privacy_mode_owned_by(5));
  run_main_queue_until_exit();
  EXPECT_EQ(exits.load(), 1);
}

// `service` itself is not started with "--server": its Close leaves privacy
// mode to its owner.
TEST(CloseMessage, InTheServiceLeavesPrivacyModeOn) {
  ASSERT_FALSE(libkelvoran::ipc::is_server_process());
  qexa_test::TempHome home;
  turn_privacy_mode_on_for(5);
  input_service::set_exit_function(&record_exit);
  input_service::handle_close_message();
  EXPECT_TRUE(privacy_mode_owned_by(5));
  EXPECT_TRUE(macos_shims::displays::blacked_out(1));
  run_main_queue_until_exit();
  EXPECT_EQ(exits.load(), 1);
  EXPECT_TRUE(MacSetPrivacyMode(false));
}

}  // namespace

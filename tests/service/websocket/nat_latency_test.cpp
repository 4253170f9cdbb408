// The NAT test against two adjacent loopback listeners, the watcher's
// trigger rule and retry schedule, and the latency pass over three loopback
// servers reached through a proxy that delays each differently.
#include <chrono>
#include <string>
#include <system_error>
#include <vector>

#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include "../../zqp_common/identity_support.h"
#include "../../zqp_common/settings_support.h"
#include "common/latency.h"
#include "common/websocket_watcher.h"
#include "config/config2.h"
#include "loopback_servers.h"
#include "socket_client.h"
#include "support/capture_log.h"
#include "support/temp_dir.h"

using namespace libkelvoran::common;
using namespace probe_test;
using namespace std::chrono_literals;
using zqp_common::config::Config2;
using zqp_common::config::CURRENT_CONFIG2;

namespace {

class NetworkTestBase : public ::testing::Test {
 protected:
  qexa_test::TempHome home;
  qexa_test::FakeIoreg ioreg{qexa_test::UUID_A};

  void SetUp() override {
    settings_test::reset_records();
    zqp_common::config::DEFAULT_SETTINGS().write([](auto& m) { m.erase("custom-rendezvous-server"); });
    CURRENT_CONFIG2().write([](Config2& c) { c.serial = 7; });
  }
  void TearDown() override {
    detail::set_thread_starter(nullptr);
    set_socks_ws_fetcher(nullptr);
    detail::set_retry_sleep(nullptr);
    detail::set_latency_recorder(nullptr);
    detail::set_latency_thread_starter(nullptr);
    zqp_common::socket_client::set_proxy_source(nullptr);
  }
  template <class T>
  static T run(boost::asio::awaitable<T> task) {
    boost::asio::io_context io;
    auto f = boost::asio::co_spawn(io, std::move(task), boost::asio::use_future);
    io.run();
    return f.get();
  }
};

struct NatCase {
  NatReply upper;
  NatReply lower;
  bool determined;
  std::int32_t type;
  friend void PrintTo(const NatCase& c, std::ostream* os) {
    *os << static_cast<int>(c.upper) << "/" << static_cast<int>(c.lower);
  }
};

class NatTypeTest : public NetworkTestBase, public ::testing::WithParamInterface<NatCase> {};

TEST_P(NatTypeTest, ComparesSourcePortsOfBothConnections) {
  const auto& c = GetParam();
  NatServers servers(c.upper, c.lower);
  Config2::set_option("custom-rendezvous-server", servers.rendezvous());
  qexa_test::CaptureLog log;
  auto result = run(test_nat_type());
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_EQ(*result, c.determined);
  EXPECT_EQ(Config2::get_nat_type(), c.type);
  EXPECT_EQ(Config2::get_option("local-ip-addr"), "127.0.0.1");
  EXPECT_EQ(servers.last_serial(), 7);
  const auto ports = servers.source_ports();
  ASSERT_EQ(ports.size(), 2u);
  EXPECT_EQ(ports[0], ports[1]) << "the second connection leaves from the first one's port";
  bool logged = false;
  for (const auto& line : log.messages())
    logged |= line.starts_with(fmt::format("Tested nat type: {} in ", nat_type_name(c.type)));
  EXPECT_EQ(logged, c.determined);
}

INSTANTIATE_TEST_SUITE_P(
    Replies, NatTypeTest,
    ::testing::Values(NatCase{NatReply::SourcePort, NatReply::SourcePort, true, 1},
                      NatCase{NatReply::SourcePort, NatReply::SourcePortPlusOne, true, 2},
                      NatCase{NatReply::KeyExchangeThenPort, NatReply::SourcePort, true, 1},
                      NatCase{NatReply::SourcePort, NatReply::Close, false, 0}));

// No answer on the first connection (a close, or two key exchanges, after
// which the reader gives up): the second target is not tried.
TEST_F(NetworkTestBase, NoAnswerSkipsSecondTarget) {
  for (const auto reply : {NatReply::Close, NatReply::TwoKeyExchanges}) {
    NatServers servers(reply, NatReply::SourcePort);
    Config2::set_option("custom-rendezvous-server", servers.rendezvous());
    auto result = run(test_nat_type());
    ASSERT_TRUE(result);
    EXPECT_FALSE(*result);
    EXPECT_EQ(servers.requests(), 1);
    EXPECT_EQ(Config2::get_nat_type(), 0);
  }
}

TEST_F(NetworkTestBase, WebSocketInUseStoresSymmetricWithoutTraffic) {
  NatServers servers(NatReply::SourcePort, NatReply::SourcePort);
  Config2::set_option("custom-rendezvous-server", servers.rendezvous());
  int fetched = 0;
  set_socks_ws_fetcher([&]() -> boost::asio::awaitable<void> {
    ++fetched;
    Config2::set_option("allow-websocket", "Y");  // what the main channel answered
    run_nat_test();  // a second NAT thread meanwhile returns at once
    co_return;
  });
  run_nat_test();
  EXPECT_EQ(fetched, 1);
  EXPECT_EQ(Config2::get_nat_type(), 2);
  EXPECT_EQ(servers.requests(), 0);
  EXPECT_FALSE(detail::nat_test_running());
}

// Undetermined tests repeat after 1, 3, 7 ... s while no type is known.
TEST_F(NetworkTestBase, RetriesUntilATypeIsKnown) {
  NatServers servers(NatReply::SourcePort, NatReply::Close);
  Config2::set_option("custom-rendezvous-server", servers.rendezvous());
  std::vector<std::chrono::seconds> sleeps;
  detail::set_retry_sleep([&](std::chrono::seconds d) {
    sleeps.push_back(d);
    if (sleeps.size() == 3) Config2::set_nat_type(1);  // learnt elsewhere meanwhile
  });
  run_nat_test();
  EXPECT_EQ(sleeps, (std::vector<std::chrono::seconds>{1s, 3s, 7s}));
  EXPECT_EQ(servers.requests(), 8);
  EXPECT_FALSE(detail::nat_test_running());
}

TEST_F(NetworkTestBase, ConnectErrorWithKnownTypeEndsWithoutRetry) {
  Config2::set_option("custom-rendezvous-server", "127.0.0.1:" + std::to_string(closed_port()));
  Config2::set_nat_type(1);
  int sleeps = 0;
  detail::set_retry_sleep([&](std::chrono::seconds) { ++sleeps; });
  qexa_test::CaptureLog log;
  run_nat_test();
  EXPECT_EQ(sleeps, 0);
  int errors = 0;
  for (const auto& line : log.messages()) errors += line.starts_with("test nat: Failed to connect to 127.0.0.1:");
  EXPECT_EQ(errors, 1);
  EXPECT_EQ(Config2::get_nat_type(), 1);
}

TEST(NatRetryDelay, DoublesPlusOneUpToFiveMinutes) {
  std::vector<long> seen;
  std::chrono::seconds d{0};
  for (int i = 0; i < 10; ++i) seen.push_back((d = next_retry_delay(d)).count());
  EXPECT_EQ(seen, (std::vector<long>{1, 3, 7, 15, 31, 63, 127, 255, 300, 300}));
}

struct WatchCase {
  bool was_plain;
  bool websocket_now;
  bool proxy_now;
  bool starts;
};

class WatcherTest : public NetworkTestBase, public ::testing::WithParamInterface<WatchCase> {};

TEST_P(WatcherTest, StartsBothThreadsOnlyWhenTheModeChanged) {
  const auto& c = GetParam();
  if (c.websocket_now) Config2::set_option("allow-websocket", "Y");
  if (c.proxy_now) Config2::set_socks(zqp_common::config::Socks5Server{"http://127.0.0.1:1", "", ""});
  std::vector<std::string> started;
  detail::set_thread_starter([&](std::string_view name, std::function<void()>) { started.emplace_back(name); });
  watch_allow_websocket(c.was_plain);
  const std::vector<std::string> both{"ipv6-probe", "nat-test"};
  EXPECT_EQ(started, c.starts ? both : std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Modes, WatcherTest,
                         ::testing::Values(WatchCase{true, true, false, true}, WatchCase{true, false, true, true},
                                           WatchCase{true, true, true, true}, WatchCase{false, false, false, true},
                                           WatchCase{true, false, false, false}, WatchCase{false, true, false, false},
                                           WatchCase{false, false, true, false}));

// "Failed building the Runtime" stands for a runtime that cannot be built;
// anything else that ends the NAT test is logged as what it is.
TEST_F(NetworkTestBase, NatTestFailuresAreLoggedAsWhatTheyAre) {
  {
    detail::fail_runtime_build("no event queue");
    qexa_test::CaptureLog log;
    run_nat_test();
    detail::fail_runtime_build(std::nullopt);
    EXPECT_EQ(log.messages(), std::vector<std::string>{"Failed building the Runtime: no event queue"});
    EXPECT_FALSE(detail::nat_test_running());
  }
  set_socks_ws_fetcher([]() -> boost::asio::awaitable<void> {
    throw std::runtime_error("main channel went away");
    co_return;
  });
  qexa_test::CaptureLog log;
  run_nat_test();
  EXPECT_EQ(log.messages(), std::vector<std::string>{"NAT test failed: main channel went away"});
  EXPECT_FALSE(detail::nat_test_running());
}

TEST_F(NetworkTestBase, ThreadStartFailureIsLoggedNotFatal) {
  detail::set_thread_starter([](std::string_view, std::function<void()>) {
    throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
  });
  detail::set_latency_thread_starter([](std::function<void()>) {
    throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
  });
  qexa_test::CaptureLog log;
  spawn_network_tests();
  start_latency_test();
  int failures = 0;
  for (const auto& line : log.messages()) failures += line.starts_with("failed to spawn thread: ");
  EXPECT_EQ(failures, 3);
  EXPECT_FALSE(detail::nat_test_running());
  EXPECT_FALSE(detail::latency_pass_running());
}

class LatencyTest : public NetworkTestBase {
 protected:
  std::mutex mutex;
  std::vector<std::pair<std::string, std::int64_t>> recorded;
  void SetUp() override {
    NetworkTestBase::SetUp();
    detail::set_latency_recorder([this](const std::string& server, std::int64_t value) {
      {
        std::lock_guard lock(mutex);
        recorded.emplace_back(server, value);
      }
      zqp_common::config::record_server_latency(server, value);
    });
  }
  std::int64_t value_of(const std::string& server) {
    std::lock_guard lock(mutex);
    for (const auto& [s, v] : recorded)
      if (s == server) return v;
    return -2;
  }
};

TEST_F(LatencyTest, FastestReachableServerIsStored) {
  ServerThread thread;
  Listener slow(thread.io), fast(thread.io);
  const auto closed = closed_port();
  DelayingProxy proxy(thread.io, {{slow.port(), 600ms}, {fast.port(), 100ms}});
  StopFirst stop_first{thread};
  Config2::set_socks(zqp_common::config::Socks5Server{proxy.url(), "", ""});
  const auto name = [](std::uint16_t p) { return "127.0.0.1:" + std::to_string(p); };
  Config2::set_option("rendezvous-servers", name(slow.port()) + "," + name(closed) + "," + name(fast.port()));
  CURRENT_CONFIG2().write([](Config2& c) { c.rendezvous_server = "old.example.test:21116"; });

  test_rendezvous_servers();

  ASSERT_EQ(recorded.size(), 3u);
  EXPECT_EQ(value_of(name(closed)), -1);
  EXPECT_GT(value_of(name(slow.port())), value_of(name(fast.port())));
  EXPECT_GE(value_of(name(fast.port())), 100'000);
  EXPECT_EQ(CURRENT_CONFIG2().get().rendezvous_server, name(fast.port()));
  EXPECT_FALSE(detail::latency_pass_running());
}

TEST_F(LatencyTest, AllUnreachableKeepsTheStoredServer) {
  const auto a = closed_port(), b = closed_port();
  Config2::set_option("rendezvous-servers", fmt::format("127.0.0.1:{},127.0.0.1:{}", a, b));
  CURRENT_CONFIG2().write([](Config2& c) { c.rendezvous_server = "old.example.test:21116"; });
  test_rendezvous_servers();
  ASSERT_EQ(recorded.size(), 2u);
  EXPECT_EQ(recorded[0].second, -1);
  EXPECT_EQ(recorded[1].second, -1);
  EXPECT_EQ(CURRENT_CONFIG2().get().rendezvous_server, "old.example.test:21116");
}

TEST_F(LatencyTest, SingleServerMakesNoConnection) {
  Config2::set_option("custom-rendezvous-server", "127.0.0.1:" + std::to_string(closed_port()));
  Config2::set_option("rendezvous-servers", "127.0.0.1:1,127.0.0.1:2");
  test_rendezvous_servers();
  EXPECT_TRUE(recorded.empty());
}

// A request while a pass runs joins it: nothing is measured twice.
TEST_F(LatencyTest, SecondRequestJoinsTheRunningPass) {
  ServerThread thread;
  Listener a(thread.io), b(thread.io);
  DelayingProxy proxy(thread.io, {{a.port(), 500ms}, {b.port(), 500ms}});
  StopFirst stop_first{thread};
  Config2::set_socks(zqp_common::config::Socks5Server{proxy.url(), "", ""});
  Config2::set_option("rendezvous-servers", fmt::format("127.0.0.1:{},127.0.0.1:{}", a.port(), b.port()));
  std::thread first(&test_rendezvous_servers);
  while (!detail::latency_pass_running()) std::this_thread::yield();
  test_rendezvous_servers();
  start_latency_test();
  first.join();
  EXPECT_EQ(recorded.size(), 2u);
}

}  // namespace

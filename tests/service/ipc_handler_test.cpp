// The handler's helper values and restart hooks, and its configuration
// branches on a real main-channel server.
#include <atomic>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <unistd.h>

#include "common/fingerprint.h"
#include "common/hwcodec/hwcodec.h"
#include "common/latency.h"
#include "common/websocket_watcher.h"
#include "config/config2.h"
#include "config/identity.h"
#include "config/local_config.h"
#include "config/paths.h"
#include "ipc/client.h"
#include "ipc/handler.h"
#include "ipc/hwcodec_text.h"
#include "ipc/options_hooks.h"
#include "ipc/server.h"
#include "ipc_peer.h"
#include "privacy_mode/privacy_mode.h"
#include "rendezvous_mediator/restart_signals.h"
#include "rw_locked.h"
#include "server/audio_service.h"
#include "server/switch_sides.h"
#include "support/capture_log.h"
#include "support/temp_dir.h"
#include "tls.h"

namespace {

namespace asio = boost::asio;
using namespace libkelvoran;
using zqp_common::config::Config2;

// Added to a context after the pool's bookkeeping, so shut down before it:
// lets a blocked pool task go on just as the context is being destroyed.
class ReleaseOnShutdown : public asio::execution_context::service {
 public:
  static inline asio::execution_context::id id;
  explicit ReleaseOnShutdown(asio::execution_context& owner) : service(owner) {}
  std::promise<void>* release = nullptr;

 private:
  void shutdown() override {
    if (auto* r = std::exchange(release, nullptr)) r->set_value();
  }
};

TEST(BlockingPool, DestroyingTheCallersContextWaitsUntilTheTaskHandedBack) {
  // Each round a pool task blocks until its caller's context is being
  // destroyed; the pool must be done with the task (its result posted, its
  // work on the context dropped) before the context is gone.
  for (int round = 0; round < 20; ++round) {
    auto ctx = std::make_unique<asio::io_context>();
    std::promise<void> running, release;
    auto released = release.get_future().share();
    std::atomic<bool> task_gone{false};
    std::shared_ptr<void> marker(nullptr, [&task_gone](void*) { task_gone = true; });
    auto task = [&running, released, marker = std::move(marker)]() -> asio::awaitable<int> {
      running.set_value();
      released.wait();
      co_return 7;
    };
    auto caller = [task = std::move(task)]() mutable -> asio::awaitable<void> {
      auto pooled = ipc::on_blocking_pool(std::move(task));
      (void)co_await std::move(pooled);
    };
    asio::co_spawn(*ctx, std::move(caller), asio::detached);
    std::thread runner([&] { ctx->run(); });
    running.get_future().wait();
    asio::use_service<ReleaseOnShutdown>(*ctx).release = &release;
    ctx->stop();
    runner.join();
    ctx.reset();
    EXPECT_TRUE(task_gone) << "round " << round;
  }
}

TEST(DerivedLocalOption, LangAndPunchDefaults) {
  qexa_test::TempHome home;
  using zqp_common::config::LocalConfig;
  struct Case {
    std::string key, stored, server, reported;
  } cases[] = {
      {"lang", "pt", "", "pt-br"},
      {"lang", "br", "", "pt-br"},
      {"lang", "pt-br", "", "pt-br"},
      {"lang", "de", "", "de"},
      {"enable-udp-punch", "", "my.server.test", "N"},
      {"enable-udp-punch", "", "rendezvous.invalid", ""},
      {"enable-webrtc", "", "hbbs.rendezvous.invalid:21116", ""},
      {"enable-ipv6-punch", "Y", "my.server.test", "Y"},
  };
  for (const auto& c : cases) {
    LocalConfig::set_option(c.key, c.stored);
    Config2::set_option("custom-rendezvous-server", c.server);
    EXPECT_EQ(ipc::derived_local_option(c.key), c.reported) << c.key << "=" << c.stored << " @" << c.server;
  }
}

TEST(OptionsHooks, RestartsOnlyForWatchedChanges) {
  qexa_test::TempHome home;
  struct Case {
    std::vector<std::pair<std::string, std::string>> changes;
    int restarts;
    bool tls_cleared;
    bool audio;
  } cases[] = {
      {{{"allow-insecure-tls-fallback", "Y"}}, 1, true, false},
      {{{"stop-service", "Y"}, {"api-server", "http://api.test"}}, 1, false, false},
      {{{"disable-udp", "Y"}}, 1, false, false},
      {{{"audio-input", "mic 2"}}, 0, false, true},
      {{{"unwatched-option", "1"}}, 0, false, false},
  };
  for (const auto& c : cases) {
    zqp_common::tls::remember_tls_type("wss://host.test", zqp_common::tls::TlsType::BuiltinTls, false);
    server::audio_service::audio_restarting() = false;
    auto snapshot = ipc::take_options_snapshot();
    for (const auto& [k, v] : c.changes) Config2::set_option(k, v);
    const auto before = rendezvous_mediator::restart_count();
    ipc::on_options_changed(std::move(snapshot));
    EXPECT_EQ(rendezvous_mediator::restart_count() - before, static_cast<uint64_t>(c.restarts)) << c.changes[0].first;
    EXPECT_EQ(!zqp_common::tls::get_cached_tls_type("wss://host.test").has_value(), c.tls_cleared) << c.changes[0].first;
    EXPECT_EQ(server::audio_service::audio_restarting().load(), c.audio) << c.changes[0].first;
  }
}

TEST(OptionsHooks, VoiceCallInput) {
  qexa_test::TempHome home;
  server::audio_service::set_voice_call_input("mic", false);
  server::audio_service::audio_restarting() = false;
  server::audio_service::set_voice_call_input("other", false);  // a stored value is kept without force
  server::audio_service::set_voice_call_input("mic", true);     // unchanged: nothing
  EXPECT_FALSE(server::audio_service::audio_restarting());
  Config2::set_option("voice-call-input", "mic");
  auto snapshot = ipc::take_options_snapshot();
  Config2::set_option("voice-call-input", "headset");
  ipc::on_options_changed(std::move(snapshot));
  EXPECT_EQ(server::audio_service::get_voice_call_input(), "headset");
  EXPECT_TRUE(server::audio_service::audio_restarting());
}

TEST(Fingerprint, GroupsOfFourHexDigits) {
  struct Case {
    std::vector<uint8_t> key;
    std::string text;
  } cases[] = {{{}, ""}, {{0xab}, "ab"}, {{0x01, 0x23, 0x45, 0x67, 0x89}, "0123 4567 89"}};
  for (const auto& c : cases) EXPECT_EQ(common::pk_to_fingerprint(c.key), c.text);
}

std::chrono::steady_clock::time_point fake_now;

TEST(SwitchSides, ConsumeOnceAndExpireAfterNineSeconds) {
  namespace ss = server::switch_sides;
  fake_now = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
  ss::set_clock([] { return fake_now; });
  const auto uuid = ss::new_uuid();
  const std::string text = ss::uuid_text(uuid);
  ASSERT_EQ(text.size(), 36u);
  EXPECT_EQ(text[14], '4');
  EXPECT_EQ(ss::parse_uuid(text), uuid);
  EXPECT_FALSE(ss::parse_uuid("not-a-uuid"));
  ss::insert_uuid("peer", uuid);
  EXPECT_FALSE(ss::check_uuid(ss::new_uuid(), ss::Action::Check, "peer"));
  EXPECT_TRUE(ss::check_uuid(uuid, ss::Action::Check, "peer"));
  EXPECT_TRUE(ss::check_uuid(uuid, ss::Action::Consume, "peer"));
  EXPECT_FALSE(ss::check_uuid(uuid, ss::Action::Consume, "peer"));
  ss::insert_uuid("late", uuid);
  fake_now += std::chrono::milliseconds(9'999);
  EXPECT_TRUE(ss::check_uuid(uuid, ss::Action::Check, "late"));  // 9 whole seconds
  fake_now += std::chrono::milliseconds(1);
  EXPECT_FALSE(ss::check_uuid(uuid, ss::Action::Check, "late"));
  ss::set_clock(nullptr);
}

class MainChannel : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root: main channel of uid 0 under /tmp";
    static std::atomic<int> counter{0};
    app_ = fmt::format("qexa-h-{}-{}", ::getpid(), counter++);
    zqp_common::config::APP_NAME().set(app_);
    // Network tests that option changes start are only recorded here.
    common::detail::set_thread_starter([this](std::string_view name, std::function<void()>) {
      std::lock_guard lock(threads_mutex_);
      threads_.emplace_back(name);
    });
    common::detail::set_latency_thread_starter([this](std::function<void()>) { ++latency_passes_; });
    auto h = ipc::ServerHandle::launch("", 2);
    ASSERT_TRUE(h) << h.error().message;
    server_ = std::move(*h);
  }
  void TearDown() override {
    server_.reset();
    common::detail::set_thread_starter({});
    common::detail::set_latency_thread_starter({});
    std::error_code ec;
    std::filesystem::remove_all("/tmp/" + app_ + "-0", ec);
  }
  std::vector<std::string> exchange(std::vector<std::pair<std::string, bool>> requests) {
    return qexa_test::exchange_main_channel(requests);
  }
  std::vector<std::string> started_threads() {
    std::lock_guard lock(threads_mutex_);
    return threads_;
  }
  qexa_test::TempHome home_;
  std::string app_;
  std::mutex threads_mutex_;
  std::vector<std::string> threads_;
  std::atomic<int> latency_passes_{0};
  std::unique_ptr<ipc::ServerHandle> server_;
};

TEST_F(MainChannel, ConfigurationBranches) {
  Config2::set_option("reg_recovery", "secret");
  Config2::set_socks(zqp_common::config::Socks5Server{"p:1", "u", "pw"});
  qexa_test::CaptureLog log;
  auto replies = exchange({
      {R"({"t":"Options"})", true},
      {R"({"t":"SyncConfig"})", true},
      {R"({"t":"Socks","c":{"proxy":"","username":"","password":""}})", false},
      {R"({"t":"Socks"})", true},
      {R"({"t":"Config","c":["id",""]})", false},
      {R"({"t":"Config","c":["voice-call-input","usb mic"]})", false},
      {R"({"t":"Config","c":["voice-call-input",null]})", true},
      {R"({"t":"Options","c":{"disable-udp":"Y"}})", true},
      {R"({"t":"HwCodecConfig"})", true},
      {R"({"t":"Login","c":{}})", false},
  });
  ASSERT_EQ(replies.size(), 6u);
  EXPECT_EQ(replies[0].find("reg_recovery"), std::string::npos) << replies[0];
  EXPECT_TRUE(replies[1].starts_with(R"({"t":"SyncConfig","c":[)")) << replies[1];
  EXPECT_EQ(replies[1].find("reg_recovery"), std::string::npos) << replies[1];
  EXPECT_EQ(replies[2], R"({"t":"Socks","c":null})");
  EXPECT_EQ(replies[3], R"({"t":"Config","c":["voice-call-input","usb mic"]})");
  EXPECT_EQ(replies[4], R"({"t":"Options","c":null})");
  EXPECT_EQ(replies[5], R"({"t":"HwCodecConfig","c":null})");
  EXPECT_EQ(Config2::get_option("disable-udp"), "Y");
  for (const char* line : {"socks updated", "server restart", "Ignoring empty id write over IPC", "voice-call-input updated"}) {
    EXPECT_TRUE(log.contains(line)) << line;
  }
}

}  // namespace

namespace {
TEST_F(MainChannel, IdQueryGeneratesOnceThenAnswersFromMemory) {
  zqp_common::config::CURRENT_CONFIG().set(zqp_common::config::Config{});
  auto replies = exchange({
      {R"({"t":"Config","c":["id",null]})", true},
      {R"({"t":"Config","c":["id",null]})", true},
      {R"({"t":"Config","c":["id","123456789"]})", false},
      {R"({"t":"Config","c":["id",null]})", true},
  });
  ASSERT_EQ(replies.size(), 3u);
  EXPECT_NE(replies[0], R"({"t":"Config","c":["id",null]})");
  EXPECT_EQ(replies[1], replies[0]) << "a generated ID is kept";
  EXPECT_EQ(replies[2], R"({"t":"Config","c":["id","123456789"]})");
  EXPECT_EQ(zqp_common::config::Config::known_id(), "123456789");
}

TEST(RwLocked, TryReadNeverWaitsForAWriter) {
  zqp_common::RwLocked<int> value(7);
  EXPECT_EQ(value.try_read([](int v) { return v + 1; }), 8);
  std::unique_lock writer(value.mutex());
  std::optional<int> seen = 0;
  std::thread([&] { seen = value.try_read([](int v) { return v; }); }).join();
  EXPECT_EQ(seen, std::nullopt);
}
}  // namespace

namespace {
TEST_F(MainChannel, PasswordAndKeyItems) {
  auto replies = exchange({
      {R"({"t":"Config","c":["fingerprint",null]})", true},
      {R"({"t":"ConfirmedKey"})", true},
      {R"({"t":"Config","c":["permanent-password","Secret-1234"]})", true},
      {R"({"t":"Config","c":["permanent-password-set",null]})", true},
      {R"({"t":"SwitchSidesRequest","c":"peer-1"})", true},
  });
  ASSERT_EQ(replies.size(), 5u);
  EXPECT_EQ(replies[0], R"({"t":"Config","c":["fingerprint",null]})");
  EXPECT_EQ(replies[1], R"({"t":"ConfirmedKey","c":null})");
  EXPECT_EQ(replies[2], R"({"t":"Config","c":["permanent-password","Y"]})");
  EXPECT_EQ(replies[3], R"({"t":"Config","c":["permanent-password-set","Y"]})");
  ASSERT_EQ(replies[4].size(), std::string(R"({"t":"SwitchSidesRequest","c":""})").size() + 36) << replies[4];
}
}  // namespace

namespace {
TEST_F(MainChannel, SaltIsNeverEmptyAndDeployedClearsThePendingMark) {
  zqp_common::config::CURRENT_CONFIG().set(zqp_common::config::Config{});
  ipc::deploy_pending().store(true);
  qexa_test::CaptureLog log;
  auto replies = exchange({
      {R"({"t":"Config","c":["salt",null]})", true},
      {R"({"t":"Config","c":["salt",null]})", true},
      {R"({"t":"Deployed"})", false},
  });
  ASSERT_EQ(replies.size(), 2u);
  const auto salt = nlohmann::json::parse(replies[0])["c"][1];
  ASSERT_TRUE(salt.is_string()) << replies[0];
  EXPECT_EQ(salt.get<std::string>().size(), 32u);
  // Generated once and stored: the second query gives the same salt.
  EXPECT_EQ(replies[1], replies[0]);
  EXPECT_EQ(zqp_common::config::CURRENT_CONFIG().get().salt, salt.get<std::string>());
  EXPECT_FALSE(ipc::deploy_pending().load());
  EXPECT_TRUE(log.contains("server restart"));
}
}  // namespace

namespace {

std::string json_of(const ipc::Data& d) { return *d.write_json(); }

TEST_F(MainChannel, StatusSwitchSidesTrustedDevicesAndWatchers) {
  privacy_mode::register_impl("impl-a", [](const std::string& key) { return std::make_unique<privacy_mode::MacPrivacyMode>(key); });
  Config2::set_socks(zqp_common::config::Socks5Server{"p:1", "u", "pw"});
  zqp_common::config::record_server_latency("127.0.0.1:1", 42);

  using Request = ipc::TrustedDeviceRequest;
  const std::string list = json_of(ipc::Data(ipc::data::TrustedDeviceManagement{Request{Request::List{}}}));
  auto replies = exchange({
      {R"({"t":"OnlineStatus"})", true},
      {R"({"t":"TestRendezvousServer"})", false},
      {R"({"t":"SwitchSidesRequest","c":"peer-1"})", true},
      {list, true},
      {R"({"t":"Options","c":{"2fa":"secret","privacy-mode-impl-key":"impl-a"}})", true},
      {list, true},
      {R"({"t":"Socks","c":{"proxy":"","username":"","password":""}})", false},
  });
  ASSERT_EQ(replies.size(), 5u);
  EXPECT_EQ(replies[0], json_of(ipc::Data(ipc::data::OnlineStatus{ipc::data::TimeAndConfirmed{42, false}})));
  zqp_common::config::reset_server_latencies();
  EXPECT_EQ(latency_passes_.load(), 1);
  // Nothing stored: an empty device list, with or without two-factor authentication.
  const std::string no_devices = json_of(ipc::Data(ipc::data::TrustedDeviceResponse{
      ipc::TrustedDeviceResponse(ipc::TrustedDeviceReply{ipc::TrustedDeviceReply::Devices{R"({"devices":[]})"}})}));
  EXPECT_EQ(replies[2], no_devices);
  EXPECT_EQ(replies[3], R"({"t":"Options","c":null})");
  std::string current_key;
  privacy_mode::with_current_impl([&](privacy_mode::PrivacyModeBackend* impl) { current_key = impl->impl_key(); });
  EXPECT_EQ(current_key, "impl-a");
  EXPECT_EQ(replies[4], no_devices);
  // Leaving the proxy changes the transport: the network tests start again.
  EXPECT_EQ(started_threads(), (std::vector<std::string>{"ipv6-probe", "nat-test"}));

  // The side-switch UUID handed out: consumed once, then refused; a text
  // that is no UUID answers false.
  const auto issued = nlohmann::json::parse(replies[1])["c"].get<std::string>();
  auto uuid_request = [](std::string uuid, ipc::SwitchSidesUuidAction action) {
    return json_of(ipc::Data(ipc::data::SwitchSidesUuid{ipc::SwitchSidesUuid{std::move(uuid), "peer-1", action, std::nullopt}}));
  };
  auto answer = [](std::string uuid, ipc::SwitchSidesUuidAction action, bool result) {
    return json_of(ipc::Data(ipc::data::SwitchSidesUuid{ipc::SwitchSidesUuid{std::move(uuid), "peer-1", action, result}}));
  };
  using A = ipc::SwitchSidesUuidAction;
  auto switched = exchange({
      {uuid_request(issued, A::Check), true},
      {uuid_request(issued, A::Consume), true},
      {uuid_request(issued, A::Consume), true},
      {uuid_request("not-a-uuid", A::Check), true},
      {answer(issued, A::Check, true), false},  // an answer is not answered
  });
  EXPECT_EQ(switched, (std::vector<std::string>{answer(issued, A::Check, true), answer(issued, A::Consume, true),
                                                answer(issued, A::Consume, false), answer("not-a-uuid", A::Check, false)}));
}

TEST_F(MainChannel, HardwareCodecConfiguration) {
  namespace hw = mediakit::common::hwcodec;
  // The probe would start this test program; a child that ends at once will do.
  hw::set_probe_seams({[] { return std::optional<std::filesystem::path>("/bin/true"); }, nullptr});
  auto before = exchange({{R"({"t":"HwCodecConfig"})", true}, {R"({"t":"CheckHwcodec"})", false}});
  EXPECT_EQ(before, (std::vector<std::string>{R"({"t":"HwCodecConfig","c":null})"}));
  const hw::HwCodecConfig handed{7, {}, {{"vp9", std::nullopt, hw::CodecFormat::VP9, 2, hw::AVHWDeviceType::AV_HWDEVICE_TYPE_VULKAN}}};
  const std::string handed_text = hw::write_config(handed, hw::Layout::Compact).value();
  auto after = exchange({
      {json_of(ipc::Data(ipc::data::HwCodecConfig{handed_text})), false},
      {R"({"t":"HwCodecConfig"})", true},
      {R"({"t":"HwCodecConfig","c":"not json"})", false},
      {R"({"t":"HwCodecConfig","c":null})", true},
  });
  ASSERT_EQ(after.size(), 2u);
  EXPECT_EQ(after[0], json_of(ipc::Data(ipc::data::HwCodecConfig{handed_text})));
  EXPECT_EQ(after[1], R"({"t":"HwCodecConfig","c":"{\"signature\":0,\"ram_encode\":[],\"ram_decode\":[]}"})");
}

}  // namespace

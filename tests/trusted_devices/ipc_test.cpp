// The trusted-device branches of the IPC handler on real Unix sockets: the
// options, permanent-password and salt items on a main channel, and grants
// pushed to "_service" then managed over a main channel of the same code.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <nlohmann/json.hpp>
#include <unistd.h>

#include "common/latency.h"
#include "common/websocket_watcher.h"
#include "config/permanent_password.h"
#include "ipc/client.h"
#include "ipc/data.h"
#include "ipc/server.h"
#include "ipc_peer.h"
#include "peer_credentials.h"
#include "support.h"
#include "support/capture_log.h"
#include "trusted_devices/policy.h"

namespace {

namespace asio = boost::asio;
using namespace trusted_test;
using namespace libkelvoran;
using Request = ipc::TrustedDeviceRequest;
using Reply = ipc::TrustedDeviceReply;
constexpr std::int64_t DAY = td::DAY_MS;

std::string json_of(const ipc::Data& d) { return *d.write_json(); }

std::string request(Request::Value r) { return json_of(ipc::Data(ipc::data::TrustedDeviceManagement{Request{std::move(r)}})); }

std::string response(ipc::TrustedDeviceResponse r) {
  return json_of(ipc::Data(ipc::data::TrustedDeviceResponse{std::move(r)}));
}

// Runs each test against a main-channel server of its own. SetUp launches it under a fresh
// application name; tests may add further servers to servers_, and TearDown stops them all
// together.
class TrustedIpc : public TrustedDevices {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root: IPC folders under /tmp";
    TrustedDevices::SetUp();
    static std::atomic<int> counter{0};
    // The process id keeps test programs running side by side apart, the counter the tests within
    // one program: process 4711 gets qexa-td-4711-0, then qexa-td-4711-1.
    app_ = fmt::format("qexa-td-{}-{}", ::getpid(), counter++);
    cfg::APP_NAME().set(app_);
    // Option changes only record the network tests they would start.
    common::detail::set_thread_starter([](std::string_view, std::function<void()>) {});
    common::detail::set_latency_thread_starter([](std::function<void()>) {});
    auto h = ipc::ServerHandle::launch("", 2);
    ASSERT_TRUE(h) << h.error().message;
    servers_.push_back(std::move(*h));
  }
  void TearDown() override {
    // The servers go first, while the recording thread starters are still in place and before
    // their folders are deleted.
    servers_.clear();
    common::detail::set_thread_starter({});
    common::detail::set_latency_thread_starter({});
    std::error_code ec;
    for (const char* suffix : {"-0", "-service"}) std::filesystem::remove_all("/tmp/" + app_ + suffix, ec);
    TrustedDevices::TearDown();
  }
  // The flag beside each request says whether a reply is expected. In these tests the result holds
  // one entry per flagged request, in order, so an exchange without flagged requests returns an
  // empty list.
  static std::vector<std::string> exchange(std::vector<std::pair<std::string, bool>> requests) {
    return qexa_test::exchange_main_channel(requests);
  }

  std::string app_;
  std::vector<std::unique_ptr<ipc::ServerHandle>> servers_;
};

// Checks that a change of salt, second factor or password that goes through empties the stored
// grants and ties the empty list to the new settings, while a refused change leaves both settings
// and grants as they were.
TEST_F(TrustedIpc, OptionsPasswordAndSaltItems) {
  enable_two_factor();
  store_current({grant(now - DAY, 0, 1)});
  qexa_test::CaptureLog log;
  auto replies = exchange({
      {R"({"t":"Config","c":["salt","fresh-salt"]})", false},
  });
  EXPECT_TRUE(replies.empty());
  EXPECT_TRUE(log.contains("salt updated"));
  EXPECT_EQ(cfg::get_permanent_password_storage().salt, "fresh-salt");
  EXPECT_TRUE(stored_grants().records.empty());
  EXPECT_EQ(stored_grants().scope, current_digest());

  // The salt change emptied the list, so a grant is stored again; otherwise the check for empty
  // records below would pass without the option change doing anything.
  store_current({grant(now - DAY, 0, 1)});
  replies = exchange({{R"({"t":"Options","c":{"2fa":"otp-2","privacy-mode-impl-key":"none"}})", true}});
  EXPECT_EQ(replies, (std::vector<std::string>{R"({"t":"Options","c":null})"}));
  EXPECT_EQ(cfg::Config2::get_option("2fa"), "otp-2");
  EXPECT_TRUE(stored_grants().records.empty());
  EXPECT_EQ(stored_grants().scope, current_digest());

  // Settings on disk that disagree with memory while grants are stored: every change is refused.
  store_current({grant(now - DAY, 0, 1)});
  desync_identity_file();
  const std::string out_of_sync =
      "Trusted-device authentication settings are out of sync; reconnect after configuration sync";
  // The salt request is flagged this time: an accepted salt change sends no reply, as seen above,
  // but a refused one answers with an error.
  replies = exchange({
      {R"({"t":"Options","c":{"2fa":"otp-3"}})", true},
      {R"({"t":"Config","c":["permanent-password","Secret-1234"]})", true},
      {R"({"t":"Config","c":["salt","other-salt"]})", true},
  });
  // The refusal takes two forms: options and salt return the reason as SecurityConfigError, while
  // the password item only returns "N" and leaves the reason to the log.
  EXPECT_EQ(replies, (std::vector<std::string>{json_of(ipc::Data(ipc::data::SecurityConfigError{out_of_sync})),
                                               R"({"t":"Config","c":["permanent-password","N"]})",
                                               json_of(ipc::Data(ipc::data::SecurityConfigError{out_of_sync}))}));
  EXPECT_TRUE(log.contains("Password change rejected: " + out_of_sync));
  EXPECT_EQ(cfg::Config2::get_option("2fa"), "otp-2");
  EXPECT_EQ(stored_grants().records.size(), 1u);

  // Loads the file into memory so that the two agree again; the same password request that was
  // just refused now gets "Y".
  cfg::CURRENT_CONFIG().set(cfg::Config::load());
  replies = exchange({{R"({"t":"Config","c":["permanent-password","Secret-1234"]})", true}});
  EXPECT_EQ(replies, (std::vector<std::string>{R"({"t":"Config","c":["permanent-password","Y"]})"}));
  EXPECT_TRUE(log.contains("permanent-password updated"));
  EXPECT_TRUE(stored_grants().records.empty());
  EXPECT_EQ(stored_grants().scope, current_digest());

  // A hashed password keeps its salt: the refused change is not reported as done.
  const std::string salt = cfg::get_permanent_password_storage().salt;
  // A second capture is needed because the first already holds "salt updated" from the start of
  // the test, which would make the last check fail.
  qexa_test::CaptureLog later;
  EXPECT_TRUE(exchange({{R"({"t":"Config","c":["salt","refused-salt"]})", false}}).empty());
  EXPECT_EQ(cfg::get_permanent_password_storage().salt, salt);
  EXPECT_TRUE(later.contains("Refusing to set salt because permanent password is hashed"));
  EXPECT_FALSE(later.contains("salt updated"));
}

// Follows grants from a push over the protected channel to their listing, renewal and removal over
// the main one. Both servers run under the same app_, and what the first stores is what the second
// manages.
TEST_F(TrustedIpc, GrantsPushedToTheServiceAreManagedOnTheMainChannel) {
  // The protected channel admits this program as root.
  qexa_test::TempDir dir;
  // Created by this process, the file belongs to root, since SetUp skips the test for any other
  // user.
  const auto console = dir.path() / "console";
  qexa_test::write_file(console, "");
  macos_shims::set_console_path(console.string());
  auto service = ipc::ServerHandle::launch("_service", 2);
  ASSERT_TRUE(service) << service.error().message;
  servers_.push_back(std::move(*service));

  cfg::Config config = cfg::Config::clone_current();
  config.salt = "pushed-salt";
  cfg::Config2 config2;
  config2.options = {{"2fa", "otp-pushed"}, {"trusted-device-expiration-days", "30"}};
  // The scope is computed from the very settings being pushed, with the new salt and second
  // factor, so that the grants match the configuration they arrive with.
  auto scope = td::policy::auth_scope({config.password, config.salt}, td::config::effective_options(config2.options), false);
  ASSERT_TRUE(scope);
  td::Grants pushed;
  pushed.scope = scope->digest;
  pushed.generation = digest_of(42);
  // One grant that runs out tomorrow and two with expiry 0, which are still listed below although
  // they are a day old.
  pushed.records = {grant(now - 2 * DAY, now + DAY, 1), grant(now - DAY, 0, 2), grant(now - DAY, 0, 3)};
  auto text = td::storage::encode_grants(pushed);
  ASSERT_TRUE(text);
  config2.trusted_devices_v2 = cfg::TomlValue(*text);

  qexa_test::PeerOptions peer;
  peer.socket = cfg::ipc_path("_service");
  peer.app = app_;
  peer.payload = json_of(ipc::Data(ipc::data::SyncConfig{ipc::json::Box<ipc::ConfigPair>(ipc::ConfigPair{config, config2})}));
  ASSERT_EQ(qexa_test::run_peer(peer), R"({"t":"SyncConfig","c":null})");
  EXPECT_EQ(fields_on_disk().first, *text);
  EXPECT_EQ(stored_grants(), pushed);

  // The service answers a request with the grants of its file.
  peer.payload = R"({"t":"SyncConfig"})";
  auto answered = nlohmann::json::parse(qexa_test::run_peer(peer));
  // The reply carries the pair as an array, so index 1 is the Config2 half, where the encoded
  // grants sit.
  EXPECT_EQ(answered["c"][1]["trusted_devices_v2"], *text);

  // Requests name a device by its record id, the SHA-256 of the digest made from its tag; the raw
  // digest would not match.
  const td::Digest one = td::sha256(digest_of(1)), two = td::sha256(digest_of(2));
  // Builds the exact text expected for one device. Replies are compared as strings, so the order
  // of the keys matters here.
  auto entry = [&](std::uint8_t tag, std::int64_t time, std::int64_t expires_at) {
    return fmt::format(R"({{"expires_at":{},"id":"id-{}","name":"name {}","platform":"macOS","record_id":{},"time":{}}})",
                       expires_at, tag, tag, nlohmann::json(td::sha256(digest_of(tag))).dump(), time);
  };
  const auto done = response(Reply{Reply::Done{}});
  // The order matters: device two is removed before the second list and before its own renewal,
  // which therefore has to fail, and the last list shows the effect of Clear.
  auto replies = exchange({
      {request(Request::List{}), true},
      {request(Request::Renew{{one}}), true},
      {request(Request::Remove{{two}}), true},
      {request(Request::List{}), true},
      {request(Request::Renew{{two}}), true},
      {request(Request::Clear{}), true},
      {request(Request::List{}), true},
  });
  // Stops here on a wrong count, as the checks below index up to replies[6].
  ASSERT_EQ(replies.size(), 7u);
  EXPECT_EQ(replies[0], response(Reply{Reply::Devices{"{\"devices\":[" + entry(1, now - 2 * DAY, now + DAY) + "," +
                                                      entry(2, now - DAY, 0) + "," + entry(3, now - DAY, 0) + "]}"}}));
  EXPECT_EQ(replies[1], done);
  EXPECT_EQ(replies[2], done);
  // Renewal counts the pushed 30 days from now, not from the grant's own time: device one, granted
  // two days ago, moves from now + 1 day to now + 30 days rather than now + 28. Its time stays
  // unchanged, and device two is gone.
  EXPECT_EQ(replies[3], response(Reply{Reply::Devices{"{\"devices\":[" + entry(1, now - 2 * DAY, now + 30 * DAY) +
                                                      "," + entry(3, now - DAY, 0) + "]}"}}));
  EXPECT_EQ(replies[4], response(std::unexpected(std::string("Trusted device expired or was revoked; refresh the list"))));
  EXPECT_EQ(replies[5], done);
  EXPECT_EQ(replies[6], response(Reply{Reply::Devices{R"({"devices":[]})"}}));
  // Managing the grants has replaced the generation they were pushed with.
  EXPECT_NE(stored_grants().generation, pushed.generation);
}

}  // namespace

// The management requests against real settings files: list, remove, renew
// and clear, with their scope checks and messages.
#include <nlohmann/json.hpp>

#include "support.h"
#include "support/capture_log.h"
#include "trusted_devices/management.h"

namespace {

using namespace trusted_test;
using Request = libkelvoran::ipc::TrustedDeviceRequest;
using Reply = libkelvoran::ipc::TrustedDeviceReply;
constexpr std::int64_t DAY = td::DAY_MS;

class Management : public TrustedDevices {
 protected:
  static libkelvoran::ipc::TrustedDeviceResponse run(Request::Value request) {
    return td::management::handle_request(Request{std::move(request)});
  }
  static std::string list_text() {
    auto r = run(Request::List{});
    if (!r) return "error: " + r.error();
    const auto* d = std::get_if<Reply::Devices>(&r->value);
    return d ? d->list : "not a list";
  }
  static std::string failure(Request::Value request) {
    auto r = run(std::move(request));
    return r ? "succeeded" : r.error();
  }
  static bool done(Request::Value request) {
    auto r = run(std::move(request));
    EXPECT_TRUE(r) << r.error();
    return r && std::holds_alternative<Reply::Done>(r->value);
  }
};

TEST_F(Management, ListWithNothingStoredWritesNothing) {
  EXPECT_EQ(list_text(), R"({"devices":[]})");
  EXPECT_FALSE(std::filesystem::exists(cfg::config_file_path("2")));
  EXPECT_TRUE(done(Request::Clear{}));
  EXPECT_FALSE(std::filesystem::exists(cfg::config_file_path("2")));
}

TEST_F(Management, ListShowsValidGrantsOncePerRecordId) {
  td::Record first = grant(now - 3 * DAY, 0, 1, false, digest_of(50));
  first.info.name = "Büro \"Mac\"";
  store_current({
      first,
      grant(now - 2 * DAY, now + DAY, 2, false, digest_of(50)),  // same origin: hidden
      grant(now - 4 * DAY, now - 1, 3, false, digest_of(60)),     // expired, does not hide the next
      grant(now - DAY, now + 5 * DAY, 4, false, digest_of(60)),
      grant(now + DAY, 0, 5),                                      // in the future
      grant(now - DAY, std::nullopt, 6),                           // no expiry
  });
  const std::string text = list_text();
  auto id = [](std::uint8_t origin) { return nlohmann::json(td::sha256(digest_of(origin))).dump(); };
  EXPECT_EQ(text, fmt::format(R"({{"devices":[{{"expires_at":0,"id":"id-1","name":"Büro \"Mac\"","platform":"macOS",)"
                              R"("record_id":{},"time":{}}},{{"expires_at":{},"id":"id-4","name":"name 4",)"
                              R"("platform":"macOS","record_id":{},"time":{}}}]}})",
                              id(50), now - 3 * DAY, now + 5 * DAY, id(60), now - DAY));
  // The load pruned and wrote back what was not valid.
  EXPECT_EQ(stored_grants().records.size(), 3u);
}

TEST_F(Management, ListAfterAnUnreadableStoreStartsAnEmptyOne) {
  put_fields("00garbage");
  EXPECT_EQ(list_text(), R"({"devices":[]})");
  const auto g = stored_grants();
  EXPECT_EQ(g.scope, current_digest());
  EXPECT_NE(g.generation, td::Digest{});
}

TEST_F(Management, RemoveByRecordId) {
  store_current({grant(now - DAY, 0, 1, false, digest_of(9)), grant(now - DAY, 0, 2, false, digest_of(9)),
                 grant(now - DAY, now - 1, 3)});
  const std::string text = fields_on_disk().first;
  EXPECT_TRUE(done(Request::Remove{{td::sha256(digest_of(77))}}));
  EXPECT_TRUE(done(Request::Remove{{}}));
  EXPECT_EQ(fields_on_disk().first, text);  // nothing stored
  // One id shared by two grants deletes both; an invalid grant is removed too.
  EXPECT_TRUE(done(Request::Remove{{td::sha256(digest_of(9)), td::sha256(digest_of(3))}}));
  EXPECT_TRUE(stored_grants().records.empty());
  // Removal needs no scope.
  store_current({grant(now - DAY, 0, 1)});
  desync_identity_file();
  EXPECT_TRUE(done(Request::Remove{{td::sha256(digest_of(1))}}));
  EXPECT_TRUE(stored_grants().records.empty());
}

TEST_F(Management, RenewChecksThenSetsAFreshExpiry) {
  const td::Digest one = td::sha256(digest_of(1)), two = td::sha256(digest_of(2));
  EXPECT_EQ(failure(Request::Renew{{}}), "Select at least one trusted device");
  struct Case {
    cfg::OptionMap options;
    std::string message;
  } refused[] = {
      {{}, "Trusted devices require two-factor authentication to be enabled"},
      {{{"2fa", "x"}, {"enable-trusted-devices", "N"}}, "Trusted devices require two-factor authentication to be enabled"},
      {{{"trusted-device-expiration-days", "0"}}, "Trusted devices require two-factor authentication to be enabled"},
      {{{"2fa", "x"}, {"trusted-device-expiration-days", "0"}}, "Trusted devices are configured to never expire"},
  };
  for (const auto& c : refused) {
    cfg::Config2::set_options(c.options);
    EXPECT_EQ(failure(Request::Renew{{one}}), c.message);
  }

  // Nothing stored: the scope-checked load starts a store, which stays, then the id is unknown.
  enable_two_factor("7");
  EXPECT_EQ(failure(Request::Renew{{one}}), "Trusted device expired or was revoked; refresh the list");
  EXPECT_EQ(stored_grants().scope, current_digest());

  const auto before = store_current({grant(now - DAY, now + DAY, 1), grant(now - DAY, 0, 2)});
  EXPECT_EQ(failure(Request::Renew{{one, td::sha256(digest_of(3))}}),
            "Trusted device expired or was revoked; refresh the list");
  EXPECT_EQ(stored_grants(), before);
  EXPECT_TRUE(done(Request::Renew{{two, one}}));
  for (const auto& r : stored_grants().records) EXPECT_EQ(r.info.expires_at, now + 604'800'000);
}

TEST_F(Management, StoresOfAnotherScopeAreRefused) {
  enable_two_factor();
  td::Grants other;
  other.scope = digest_of(3);
  ASSERT_TRUE(td::storage::store_grants(other));
  const std::string restart = "Trusted-device grants are out of sync; restart the host to synchronize";
  EXPECT_EQ(list_text(), "error: " + restart);
  EXPECT_EQ(failure(Request::Renew{{td::sha256(digest_of(1))}}), restart);
}

TEST_F(Management, ClearOutOfSyncRevokesWithoutScope) {
  enable_two_factor();
  store_current({grant(now - DAY, 0, 1)});
  desync_identity_file();
  qexa_test::CaptureLog log;
  EXPECT_TRUE(done(Request::Clear{}));
  EXPECT_TRUE(done(Request::Clear{}));
  const auto g = stored_grants();
  EXPECT_TRUE(g.records.empty());
  EXPECT_FALSE(g.scope);
  int warnings = 0;
  for (const auto& l : log.lines())
    warnings += l.message ==
                "Cannot read trusted-device authentication settings; revoking grants without an authentication "
                "scope: Trusted-device authentication settings are out of sync; reconnect after configuration sync";
  EXPECT_EQ(warnings, 1);
  EXPECT_EQ(list_text(),
            "error: Trusted-device authentication settings are out of sync; reconnect after configuration sync");
  cfg::CURRENT_CONFIG().set(cfg::Config::load());  // memory follows the file again
  EXPECT_EQ(list_text(), "error: Trusted-device grants are out of sync; restart the host to synchronize");
  // A clear with a readable scope mends it.
  EXPECT_TRUE(done(Request::Clear{}));
  EXPECT_EQ(list_text(), R"({"devices":[]})");
  EXPECT_EQ(stored_grants().scope, current_digest());
}

}  // namespace

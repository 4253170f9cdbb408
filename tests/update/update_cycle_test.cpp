// Whole update cycles against the loopback release host: the install step
// is reached only with a verified image, and a bad release URL, a bad
// signature or a bad image stops the cycle before anything is installed.
#include <gtest/gtest.h>

#include "support/capture_log.h"
#include "update_cycle_fixture.h"

namespace {

using namespace libkelvoran;
using namespace libkelvoran::updater;
using update_test::ReleaseServer;
using update_test::UpdateCycle;

TEST_F(UpdateCycle, InstallsAVerifiedImage) {
  qexa_test::CaptureLog log;
  auto got = run_update_check();
  ASSERT_TRUE(got) << got.error().message;
  EXPECT_TRUE(*got);
  ASSERT_EQ(installs_.size(), 1u);
  EXPECT_EQ(installs_[0].version, "1.5.5");
  // Compares what the install step read at the time it ran, since the file itself is gone by now.
  EXPECT_EQ(installs_[0].bytes, server_.image);
  EXPECT_TRUE(installs_[0].image.starts_with((paths_.tmp / ".kelvorandownload-").string()));
  EXPECT_TRUE(tmp_is_empty()) << "the download folder is removed after the install";
  EXPECT_TRUE(log.contains("[root-update] New version: 1.5.5, downloading from " + server_.artifact.url));
  EXPECT_TRUE(log.contains("[root-update] Downloaded and verified at " + installs_[0].image));
}

TEST_F(UpdateCycle, NothingNewerWaitsQuietly) {
  // 1.5.4 does not count as newer, while the 1.5.5 used by the other tests does.
  server_.set_release("v1.5.4", "1.5.4");
  qexa_test::CaptureLog log;
  auto got = run_update_check();
  ASSERT_TRUE(got);
  EXPECT_FALSE(*got);
  EXPECT_TRUE(log.contains("[root-update] No update available."));
  // The release check alone settles this case, so the signed metadata is not even asked for.
  EXPECT_FALSE(server_.requested("kelvoran-update.json"));
}

TEST_F(UpdateCycle, FaultsStopBeforeTheInstall) {
  struct Case {
    std::string name;
    std::function<void(ReleaseServer&)> fault;
    std::string error;
    // Whether a request for the .dmg is expected, not whether it succeeded: the missing image
    // answers 404 and still counts.
    bool image_fetched;
  };
  // The rows follow the order of the cycle: release URL, signature, then image. The first three
  // must stop before the image is requested, the last three after it. The signature fault is a
  // valid signature over the metadata plus one space, so it does not fit the text being served.
  const std::vector<Case> cases = {
      {"release URL on another host",
       [](auto& s) { s.check_reply = R"({"url":"https://example.com/kelvoran/kelvoran/releases/tag/v1.5.5"})"; },
       "[root-update] Failed to check for software update: Update URL is not a GitHub HTTPS release URL: ", false},
      {"bad signature",
       [](auto& s) { s.signature = update_test::signature_json(update_test::sign_base64(s.metadata + " ")); },
       "invalid update metadata signature", false},
      {"tampered metadata", [](auto& s) { s.metadata[s.metadata.find("\"size\":") + 7] = '9'; },
       "invalid update metadata signature", false},
      {"corrupt image", [](auto& s) { s.fault = ReleaseServer::ImageFault::FlipByte; }, "SHA256 mismatch for ", true},
      {"short image", [](auto& s) { s.fault = ReleaseServer::ImageFault::Truncate; }, "Update artifact size mismatch",
       true},
      {"missing image", [](auto& s) { s.fault = ReleaseServer::ImageFault::NotFound; },
       "Failed to download the new version file: 404 Not Found", true},
  };
  for (const auto& c : cases) {
    server_.set_release("v1.5.5", "1.5.5");
    // Each case starts from a good release with the image fault cleared, and only then adds its
    // own fault, so that nothing carries over from the row before.
    server_.edit([&](auto& s) {
      s.fault = ReleaseServer::ImageFault::None;
      c.fault(s);
    });
    // The server's request list grows over all cases, so only entries from this index on belong to
    // the current one.
    const auto before = server_.requests().size();
    auto got = run_update_check();
    ASSERT_FALSE(got) << c.name;
    EXPECT_NE(got.error().message.find(c.error), std::string::npos) << c.name << ": " << got.error().message;
    EXPECT_TRUE(installs_.empty()) << c.name;
    EXPECT_TRUE(tmp_is_empty()) << c.name;
    bool fetched = false;
    const auto requests = server_.requests();
    for (auto i = before; i < requests.size(); ++i) fetched |= requests[i].ends_with(".dmg");
    EXPECT_EQ(fetched, c.image_fetched) << c.name;
  }
}

TEST_F(UpdateCycle, SessionDuringDownloadDefers) {
  int calls = 0;
  // Already the first call computes 1 < 1 and reports a busy session. The expected message speaks
  // of the download, so the cycle first asks about sessions after downloading and before
  // installing.
  sessions_idle_ = [&] { return ++calls < 1; };
  auto got = run_update_check();
  ASSERT_FALSE(got);
  // The deferral is returned as an error rather than as false, and the download folder is still
  // removed.
  EXPECT_EQ(got.error().message, "[root-update] Active session started during download, deferring update.");
  EXPECT_TRUE(installs_.empty());
  EXPECT_TRUE(tmp_is_empty());
}

}  // namespace

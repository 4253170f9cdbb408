// The sidecars, the signed metadata and the disk image fetched from a real
// HTTPS release server on loopback: size limits, every fault of the image,
// the cache at the final path, temporary names, and the hashing rules.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "release_server.h"
#include "support/capture_log.h"
#include "update_hash/update_hash.h"

namespace {

using namespace libkelvoran;
using namespace libkelvoran::updater;
using update_test::ReleaseServer;
using Fault = ReleaseServer::ImageFault;

// Describes the server's artifact as it stands at the time of the call, so it has to be called
// after set_release. A fault set later changes what is sent but not the size and digest expected
// here, which is how the mismatches below arise.
VerifiedUpdate update_of(const ReleaseServer& s) {
  return {"1.5.5", s.artifact.url, s.artifact.file_name, s.artifact.sha256, s.artifact.size};
}

// The iterator also yields names that begin with a dot, so leftover temporary downloads are
// counted. Its order is unspecified, hence the sort.
std::vector<std::string> folder_names(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(UpdateDownload, SidecarSizeLimit) {
  ReleaseServer server;
  const std::string url = update_test::RELEASE_DOWNLOADS + "v1.5.5/kelvoran-update.json";
  server.edit([](auto& s) { s.metadata = std::string(MAX_SIDECAR_SIZE, 'm'); });
  auto exact = download::download_sidecar(url);
  ASSERT_TRUE(exact) << exact.error().message;
  EXPECT_EQ(exact->size(), 1'048'576u);
  // One byte past the limit: 1048576 bytes pass and 1048577 are refused.
  server.edit([](auto& s) { s.metadata.push_back('m'); });
  auto over = download::download_sidecar(url);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().message, "Update metadata sidecar exceeds maximum allowed size of 1048576 bytes");
  // The body is still one byte too long, so getting the 404 message shows that the status is
  // judged before the size.
  server.edit([](auto& s) { s.sidecar_status = 404; });
  EXPECT_EQ(download::download_sidecar(url).error().message, "Failed to download update metadata sidecar: 404 Not Found");
  EXPECT_FALSE(download::download_sidecar("http://localhost/x")) << "the strict client refuses plain HTTP";
}

TEST(UpdateDownload, FetchesAndVerifiesMetadata) {
  ReleaseServer server;
  const std::string tag = update_test::RELEASE_TAG + "v1.5.5";
  auto got = download::fetch_update_metadata(tag, "macos", "aarch64", "dmg");
  ASSERT_TRUE(got) << got.error().message;
  EXPECT_EQ(got->version, "1.5.5");
  EXPECT_EQ(got->url, server.artifact.url);
  EXPECT_EQ(got->size, server.image.size());

  struct Case {
    std::string name;
    std::function<void(ReleaseServer&)> fault;
    std::string want;
  };
  // Each fault breaks one thing only. The tampered row turns 1.5.5 into 2.5.5 under the old
  // signature, and the key row signs the right text but names another key, so a valid signature
  // alone is not enough. Each want is the start of the message.
  const std::vector<Case> cases = {
      {"tampered metadata", [](auto& s) { s.metadata[s.metadata.find("1.5.5")] = '2'; },
       "invalid update metadata signature"},
      {"wrong key id",
       [](auto& s) { s.signature = update_test::signature_json(update_test::sign_base64(s.metadata), "other"); },
       "unsupported update signature key"},
      {"non-canonical Base64",
       [](auto& s) {
         auto b = update_test::sign_base64(s.metadata);
         // The text no longer decodes strictly, so the error must name the Base64 and not the
         // signature itself.
         b.pop_back();
         s.signature = update_test::signature_json(b);
       },
       "invalid update signature base64"},
      {"oversized sidecar", [](auto& s) { s.signature = std::string(MAX_SIDECAR_SIZE + 1, ' '); },
       "Update metadata sidecar exceeds maximum allowed size of 1048576 bytes"},
      {"sidecar 500", [](auto& s) { s.sidecar_status = 500; },
       "Failed to download update metadata sidecar: 500 Internal Server Error"},
  };
  for (const auto& c : cases) {
    // Faults alter the metadata or signature in place, so each row starts from a fresh release.
    // The status is put back to 200 before the fault runs, because the fault may set it again.
    server.set_release("v1.5.5", "1.5.5");
    server.edit([&](auto& s) {
      s.sidecar_status = 200;
      c.fault(s);
    });
    auto failed = download::fetch_update_metadata(tag, "macos", "aarch64", "dmg");
    ASSERT_FALSE(failed) << c.name;
    EXPECT_TRUE(failed.error().message.starts_with(c.want)) << c.name << ": " << failed.error().message;
  }
  auto bad_url = download::fetch_update_metadata("https://localhost/kelvoran/kelvoran/releases/tag/v1.5", "macos",
                                                 "aarch64", "dmg");
  // The tag has two numbers where a stable version such as 1.5.5 has three.
  EXPECT_EQ(bad_url.error().message, "Release id is not a stable display version: v1.5");
}

TEST(UpdateDownload, AllowlistTable) {
  // Drops any release host set earlier, so that the github.com addresses below are the ones
  // judged.
  common::set_release_host(std::nullopt);
  const std::string base = "https://github.com/kelvoran/kelvoran/releases/download/";
  qexa_test::ScopedEnv tmpdir("TMPDIR", "/var/tmp/x");
  // Only the last segment of the address reaches the disk, joined to the temporary folder:
  // 1.4.2/app.dmg becomes /var/tmp/x/app.dmg.
  EXPECT_EQ(download::allowed_download_path(base + "1.4.2/app.dmg"), std::filesystem::path("/var/tmp/x/app.dmg"));
  // The first two rows mean the same address as the accepted one under URL rules, yet are refused:
  // the scheme's case and an explicit default port count as differences. The rest vary the end of
  // the path, the user, the owner, the version or the file name, where ".." and a colon are not
  // allowed.
  for (const auto& url : {std::string("HTTPS://github.com/kelvoran/kelvoran/releases/download/1.4.2/app.dmg"),
                          std::string("https://github.com:443/kelvoran/kelvoran/releases/download/1.4.2/app.dmg"),
                          base + "1.4.2/app.dmg/", base + "1.4.2/app.dmg?x", base + "1.4.2/app.dmg#",
                          std::string("https://u@github.com/kelvoran/kelvoran/releases/download/1.4.2/app.dmg"),
                          base + "/app.dmg", std::string("https://github.com/other/kelvoran/releases/download/1/a.dmg"),
                          base + "1.4.2/..", base + "1.4.2/a:b", std::string("not a url")}) {
    EXPECT_FALSE(download::allowed_download_path(url)) << url;
  }
}

TEST(UpdateDownload, ImageFaultTable) {
  ReleaseServer server;
  qexa_test::TempDir dir;
  const auto path = dir.path() / server.artifact.file_name;
  const auto size = server.image.size();
  struct Case {
    Fault fault;
    std::string want;  // empty: success
  };
  const std::string temp_prefix = "Update artifact size mismatch for ";
  // The success row has to stay last: it leaves a verified image at path, which a later row would
  // take as its cached copy without ever meeting its fault. A flipped byte keeps the size, so only
  // the digest can catch it.
  const std::vector<Case> cases = {
      {Fault::FlipByte, "SHA256 mismatch for "},
      {Fault::Truncate, fmt::format("expected {}, got {}", size, size - 100)},
      {Fault::ExtraByte, fmt::format("expected {}, got {}", size, size + 1)},
      {Fault::NotFound, "Failed to download the new version file: 404 Not Found"},
      {Fault::ServerError, "Failed to download the new version file: 500 Internal Server Error"},
      {Fault::Stall, "operation timed out"},
      // The connection cut in the middle of the body: the transport's error.
      {Fault::Cut, "transfer closed with"},
      {Fault::None, ""},
  };
  for (const auto& c : cases) {
    server.edit([&](auto& s) { s.fault = c.fault; });
    // Only the stalled body waits out the read bound, so only that row
    // shortens it, still past the pause a loaded machine under the
    // sanitizers can make; the others keep the real bound.
    download::set_read_limit(c.fault == Fault::Stall ? std::optional(std::chrono::milliseconds(5000)) : std::nullopt);
    auto got = download::download_update_file(path, update_of(server));
    if (c.want.empty()) {
      ASSERT_TRUE(got) << got.error().message;
      EXPECT_EQ(qexa_test::read_file(path), server.image);
    } else {
      ASSERT_FALSE(got) << static_cast<int>(c.fault);
      EXPECT_NE(got.error().message.find(c.want), std::string::npos) << got.error().message;
      EXPECT_FALSE(std::filesystem::exists(path));
    }
    // No temporary file stays behind, whatever happened.
    const auto names = folder_names(dir.path());
    EXPECT_EQ(names.size(), c.want.empty() ? 1u : 0u) << fmt::format("{}", fmt::join(names, ","));
  }
  server.release_stall();
  // The limit outlives the test, so it is put back here whichever row of the table ran last.
  download::set_read_limit(std::nullopt);
}

// An image of several of the writer's 1 MiB pieces and a part piece: the
// bytes on disk are the image's, a byte flipped in a later piece is caught
// by the digest taken while writing, and the size checks hold across pieces.
TEST(UpdateDownload, ImageOfManyPiecesIsHashedAsWritten) {
  ReleaseServer server;
  // This is 2621447 bytes: two full pieces of 1048576 and a last one of 524295.
  std::string image((5u << 19) + 7, '\0');
  // The cast keeps the low byte: byte 1 is 7919 >> 5 = 247, and byte 2 is 15838 >> 5 = 494, stored
  // as 238.
  for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<char>((i * 7919) >> 5);
  server.set_release("v1.5.5", "1.5.5", image);
  qexa_test::TempDir dir;
  const auto path = dir.path() / server.artifact.file_name;
  const struct {
    Fault fault;
    std::string want;  // empty: success
  } cases[] = {
      {Fault::None, ""},
      {Fault::FlipByte, "SHA256 mismatch for "},
      {Fault::Truncate, fmt::format("expected {}, got {}", image.size(), image.size() - 100)},
      {Fault::ExtraByte, fmt::format("expected {}, got {}", image.size(), image.size() + 1)},
  };
  for (const auto& c : cases) {
    // The success row comes first here, so its image must go, or the next row would be served from
    // the cache and its fault never seen.
    std::filesystem::remove(path);
    server.edit([&](auto& s) { s.fault = c.fault; });
    auto got = download::download_update_file(path, update_of(server));
    if (c.want.empty()) {
      ASSERT_TRUE(got) << got.error().message;
      // A plain comparison keeps a failure from printing megabytes of image.
      EXPECT_TRUE(qexa_test::read_file(path) == image);
    } else {
      ASSERT_FALSE(got) << static_cast<int>(c.fault);
      EXPECT_NE(got.error().message.find(c.want), std::string::npos) << got.error().message;
    }
    EXPECT_EQ(folder_names(dir.path()).size(), c.want.empty() ? 1u : 0u) << static_cast<int>(c.fault);
  }
}

TEST(UpdateDownload, CacheAtTheFinalPath) {
  ReleaseServer server;
  qexa_test::TempDir dir;
  const auto path = dir.path() / server.artifact.file_name;
  // Counts the image requests since the server started, leaving out those for sidecars. The count
  // is never reset, so later checks build on earlier downloads.
  const auto fetched = [&] {
    std::size_t n = 0;
    for (const auto& r : server.requests()) n += r.ends_with(server.artifact.file_name);
    return n;
  };
  // A verified copy is used without any request.
  qexa_test::write_file(path, server.image);
  ASSERT_TRUE(download::download_update_file(path, update_of(server)));
  EXPECT_EQ(fetched(), 0u);

  qexa_test::CaptureLog log;
  auto changed = server.image;
  // One bit changes and the size does not, so only the digest can expose this copy, which is then
  // replaced by a single new download.
  changed[10] ^= 1;
  qexa_test::write_file(path, changed);
  ASSERT_TRUE(download::download_update_file(path, update_of(server)));
  EXPECT_EQ(fetched(), 1u);
  EXPECT_TRUE(log.contains("Removing cached update file with invalid SHA256: SHA256 mismatch for "));

  qexa_test::write_file(path, "short");
  ASSERT_TRUE(download::download_update_file(path, update_of(server)));
  EXPECT_TRUE(log.contains(fmt::format("Removing cached update file with size mismatch for {}: expected {}, got 5",
                                       path.string(), server.image.size())));

  // A link is removed, never its target.
  const auto target = dir.path() / "elsewhere.dmg";
  // The target holds the right image, so following the link would find a match. The link must be
  // refused for being a link, and a regular file put in its place.
  qexa_test::write_file(target, server.image);
  std::filesystem::remove(path);
  std::filesystem::create_symlink(target, path);
  ASSERT_TRUE(download::download_update_file(path, update_of(server)));
  EXPECT_FALSE(std::filesystem::is_symlink(path));
  EXPECT_EQ(qexa_test::read_file(target), server.image);
  EXPECT_TRUE(log.contains("Removing cached update symlink: " + path.string()));

  std::filesystem::remove(path);
  std::filesystem::create_directory(path);
  // A folder at the path is neither removed nor replaced: the call fails before it sends a
  // request, so the count must not move.
  const auto before = fetched();
  auto refused = download::download_update_file(path, update_of(server));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "Refusing to use update cache path that is not a regular file: " + path.string());
  EXPECT_EQ(fetched(), before);
}

TEST(UpdateDownload, TemporaryNameCollisions) {
  ReleaseServer server;
  qexa_test::TempDir dir;
  const auto path = dir.path() / server.artifact.file_name;
  const auto temp_name = [&](std::uint64_t n) {
    return dir.path() / fmt::format(".{}.{}.{}.download", server.artifact.file_name, ::getpid(), n);
  };
  // Names 0 to 14 are taken, so the first fifteen tries collide and the sixteenth, number 15,
  // succeeds.
  for (std::uint64_t n = 0; n < 15; ++n) qexa_test::write_file(temp_name(n), "taken");
  std::uint64_t next = 0;
  download::set_temp_name_source([&] { return next++; });
  ASSERT_TRUE(download::download_update_file(path, update_of(server))) << "the 16th name is free";
  // Without this the second call would accept the cached image and never need a temporary name.
  std::filesystem::remove(path);
  qexa_test::write_file(temp_name(15), "taken");
  // The first download left the counter at 16; starting again at 0 makes all sixteen tries meet a
  // taken name, after which the download gives up.
  next = 0;
  auto failed = download::download_update_file(path, update_of(server));
  // The source refers to the local counter, so it must be cleared before the test returns, and
  // before an assertion that could end it early.
  download::set_temp_name_source({});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, "Failed to create temporary update file");
}

TEST(UpdateHash, ExpectedDigestTable) {
  qexa_test::TempDir dir;
  const auto path = dir.path() / "f";
  qexa_test::write_file(path, "abc");
  const std::string digest = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
  std::string upper = digest;
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ::lseek(fd, 2, SEEK_SET);
  using namespace update_hash;
  // The descriptor stands at offset 2, so hashing from there would cover only "c". A match shows
  // that the whole file is read from the start.
  EXPECT_TRUE(std::holds_alternative<Matches>(file_sha256(fd, digest)));
  EXPECT_EQ(::lseek(fd, 0, SEEK_CUR), 0) << "the position is back at the start";
  // Letter case and surrounding white space do not matter, including the em space, which takes
  // three bytes in UTF-8.
  EXPECT_TRUE(std::holds_alternative<Matches>(file_sha256(fd, "  " + upper + "\n\u2003")));
  // Sixty-four zeros are well formed, so the file is read and the result carries the digest it
  // really has, in lower case.
  const auto mismatch = file_sha256(fd, std::string(64, '0'));
  ASSERT_TRUE(std::holds_alternative<Mismatch>(mismatch));
  EXPECT_EQ(std::get<Mismatch>(mismatch).actual, digest);
  // In turn 63 digits, 65 digits, and 64 characters of which the last is not hexadecimal.
  for (const auto& bad : {digest.substr(1), digest + "0", digest.substr(1) + "g"}) {
    // Malformed before the file is touched: even a closed descriptor gives it.
    EXPECT_TRUE(std::holds_alternative<Malformed>(file_sha256(-1, bad))) << bad;
  }
  // With a well-formed digest the same descriptor is actually used, and the failure becomes an Io
  // result.
  EXPECT_TRUE(std::holds_alternative<Io>(file_sha256(-1, digest)));
  ::close(fd);
  EXPECT_EQ(download::verify_file_sha256(-1, path, "x").error().message,
            "Expected update file SHA256 is malformed for " + path.string());
}

}  // namespace

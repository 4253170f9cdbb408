#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <toml++/toml.h>
#include <unistd.h>

#include "config/config_file.h"
#include "support/capture_log.h"
#include "support/temp_dir.h"

namespace zqp_common::config {
namespace {

namespace fs = std::filesystem;
using qexa_test::read_file;
using qexa_test::TempDir;
using Kind = ConfigFileError::Kind;

unsigned mode_of(const fs::path& p) {
  struct stat st{};
  EXPECT_EQ(stat(p.c_str(), &st), 0);
  return st.st_mode & 07777;
}

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().native());
  std::sort(names.begin(), names.end());
  return names;
}

TomlTable sample() {
  TomlTable t;
  t.add("id", "123456789").add("nat_type", int64_t{1});
  return t;
}

TEST(ConfigFile, StoreReplacesFileWithMode0600AndLeavesNoTemporary) {
  TempDir dir;
  const fs::path path = dir.path() / "Qexa Remote Support2.toml";
  qexa_test::write_file(path, "old");
  ASSERT_EQ(chmod(path.c_str(), 0644), 0);
  const mode_t old_mask = umask(0077);
  ASSERT_TRUE(store_config_file(path, sample()));
  umask(old_mask);
  EXPECT_EQ(mode_of(path), 0600u);
  EXPECT_EQ(read_file(path), "id = \"123456789\"\nnat_type = 1\n");
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"Qexa Remote Support2.toml"});
}

// The missing folders are private whatever the umask, an open one included.
TEST(ConfigFile, StoreCreatesMissingFolderChain) {
  for (const mode_t mask : {mode_t{022}, mode_t{0}}) {
    TempDir dir;
    const fs::path path = dir.path() / "a" / "b" / "c" / "x.toml";
    const mode_t old_mask = umask(mask);
    ASSERT_TRUE(store_config_file(path, sample()));
    umask(old_mask);
    EXPECT_TRUE(fs::is_regular_file(path));
    EXPECT_EQ(mode_of(dir.path() / "a"), 0700u) << mask;
    EXPECT_EQ(mode_of(dir.path() / "a" / "b"), 0700u) << mask;
    EXPECT_EQ(mode_of(dir.path() / "a" / "b" / "c"), 0700u) << mask;
    EXPECT_EQ(mode_of(path), 0600u) << mask;
  }
}

// A store that the system refuses says why.
TEST(ConfigFile, StoreIntoAReadOnlyFolderNamesTheSystemsError) {
  TempDir dir;
  const fs::path folder = dir.path() / "prefs";
  fs::create_directories(folder);
  qexa_test::ReadOnlyFolder read_only(folder);
  if (!read_only.active()) GTEST_SKIP() << "no way to make a folder read-only here";
  errno = 0;
  const int probe = ::open((folder / "probe").c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
  const int err = errno;
  ASSERT_LT(probe, 0) << "the folder is writable after all";
  auto r = store_config_file(folder / "cfg.toml", sample());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), Kind::Open);
  EXPECT_EQ(r.error().message(), fmt::format("Failed to open configuration file: {} (os error {})", std::strerror(err), err));
}

TEST(ConfigFile, RootOrEmptyPathIsBadFolder) {
  for (const fs::path& p : {fs::path("/"), fs::path("")}) {
    auto r = store_config_file(p, sample());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), Kind::BadDir);
  }
  EXPECT_EQ(store_config_file("", sample()).error().message(),
            "Bad configuration directory: \"\" is a root or prefix");
  EXPECT_EQ(store_config_file("/", sample()).error().message(),
            "Bad configuration directory: \"/\" is a root or prefix");
}

TEST(ConfigFile, FailedRenameRemovesTemporary) {
  TempDir dir;
  const fs::path target = dir.path() / "cfg.toml";
  fs::create_directories(target / "occupied");  // a non-empty folder cannot be renamed over
  auto r = store_config_file(target, sample());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), Kind::Write);
  EXPECT_EQ(r.error().message(), fmt::format("Failed to write configuration file: {} (os error {})",
                                             std::strerror(EISDIR), EISDIR));
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"cfg.toml"});
}

TEST(ConfigFile, FolderThatCannotBeCreated) {
  TempDir dir;
  qexa_test::write_file(dir.path() / "file", "x");
  auto r = store_config_file(dir.path() / "file" / "sub" / "cfg.toml", sample());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), Kind::CreateDir);
  EXPECT_EQ(r.error().message(), fmt::format("Failed to create directory: {} (os error {})", std::strerror(ENOTDIR),
                                             ENOTDIR));
}

TEST(ConfigFile, NonUtf8ValueFailsToSerialiseAndWritesNothing) {
  TempDir dir;
  TomlTable t;
  t.add("k", "\xc3\x28");
  auto r = store_config_file(dir.path() / "cfg.toml", t);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), Kind::Serialize);
  EXPECT_EQ(r.error().message(), "Failed to serialize configuration data into TOML");
  EXPECT_TRUE(names_in(dir.path()).empty());
}

std::optional<uint64_t> fixed_then_next() {
  static uint64_t n = 1000;
  return n++;
}

TEST(ConfigFile, ExistingTemporaryNameIsDrawnAgain) {
  TempDir dir;
  const fs::path path = dir.path() / "Qexa Remote Support2.toml";
  const fs::path taken = detail::temp_path_for(path, 1000, 1);
  qexa_test::write_file(taken, "someone else's");
  ASSERT_TRUE(detail::write_file_atomically(path, "x = 1\n", &fixed_then_next));
  EXPECT_EQ(read_file(taken), "someone else's");
  EXPECT_EQ(read_file(path), "x = 1\n");
  EXPECT_EQ(names_in(dir.path()).size(), 2u);
}

TEST(ConfigFile, TemporaryNameScheme) {
  const fs::path tmp = detail::temp_path_for("/d/Qexa Remote Support2.toml", 77, 1);
  EXPECT_EQ(tmp.native(), "/d/Qexa Remote Support2." + std::to_string(getpid()) + "_ThreadId(" +
                              std::to_string(detail::thread_number()) + ")_77");
  // Before the epoch the attempt number stands in for the nanoseconds.
  EXPECT_TRUE(detail::temp_path_for("/d/a.toml", std::nullopt, 3).native().ends_with(")_3"));
}

TEST(ConfigFile, SymlinkAtTemporaryNameIsNotFollowed) {
  TempDir dir;
  const fs::path path = dir.path() / "cfg.toml";
  const fs::path victim = dir.path() / "victim";
  qexa_test::write_file(victim, "keep");
  fs::create_symlink(victim, detail::temp_path_for(path, 1000, 1));
  static uint64_t n;
  n = 1000;
  auto clock = +[]() -> std::optional<uint64_t> { return n++; };
  ASSERT_TRUE(detail::write_file_atomically(path, "x = 2\n", clock));
  EXPECT_EQ(read_file(victim), "keep");
  EXPECT_EQ(read_file(path), "x = 2\n");
}

TEST(ConfigFile, ReadErrors) {
  TempDir dir;
  EXPECT_EQ(read_config_text(dir.path() / "missing").error().kind(), Kind::Load);
  EXPECT_EQ(read_config_text(dir.path()).error().kind(), Kind::Read);
  qexa_test::write_file(dir.path() / "latin1", "a = \"\xe9\"\n");
  EXPECT_EQ(read_config_text(dir.path() / "latin1").error().kind(), Kind::Read);
  qexa_test::write_file(dir.path() / "ok", "a = 1\n");
  EXPECT_EQ(read_config_text(dir.path() / "ok").value(), "a = 1\n");
}

TEST(ConfigFile, MessagesOfEveryKind) {
  const std::pair<Kind, std::string> cases[] = {
      {Kind::BadToml, "Bad TOML data"},
      {Kind::CreateDir, "Failed to create directory"},
      {Kind::Load, "Failed to load configuration file"},
      {Kind::Serialize, "Failed to serialize configuration data into TOML"},
      {Kind::Write, "Failed to write configuration file"},
      {Kind::Read, "Failed to read configuration file"},
      {Kind::Open, "Failed to open configuration file"},
      {Kind::Permissions, "Failed to set configuration file permissions"},
  };
  for (const auto& [kind, text] : cases) EXPECT_EQ(ConfigFileError(kind).message(), text);
  EXPECT_EQ(ConfigFileError(Kind::BadDir, "a\"b\n").message(),
            "Bad configuration directory: \"a\\\"b\\n\" is a root or prefix");
}

}  // namespace
}  // namespace zqp_common::config

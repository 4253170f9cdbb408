/*
 * Checks how the identity record is loaded, kept in memory, sealed and written back to its TOML
 * file, and how device IDs and key pairs come about. Many tests prepare the identity file, call
 * into Config and then compare the returned value with the file read back from disk and with the
 * captured log. The starting file has to be in place before the first Config call, because that
 * call loads it. Key pairs are saved in the background, which is why several tests call
 * wait_key_pair_saves() before they look at the file or remove it.
 */
#include <functional>
#include <thread>

#include <gtest/gtest.h>
#include <sodium.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <toml++/toml.h>
#include <unistd.h>

#include "base64.h"
#include "config/identity.h"
#include "config/settings.h"
#include "identity_support.h"

using namespace zqp_common;
using namespace zqp_common::config;
using qexa_test::FakeIoreg;
using qexa_test::identity_path;
using qexa_test::read_file;
using qexa_test::seal_with;
using qexa_test::write_file;
namespace ps = zqp_common::password_security;

namespace {

// Builds the expected ID from this machine's real name, so the tests hold on any host. The buffer
// starts zeroed and gethostname is given one byte less than its size, so the name ends in a null
// even if it was cut short.
std::string host_id() {
  char buf[256] = {};
  gethostname(buf, 255);
  return config::detail::id_from_hostname(buf);
}

// Identity tests run with a temporary HOME, the stand-in UID A and host-name IDs.
class Identity : public ::testing::Test {
 protected:
  // The value must be a capital Y; HostNameAndAutoId shows that a small y does not switch host
  // names on.
  void SetUp() override { BUILTIN_SETTINGS().write([](OptionMap& m) { m["allow-hostname-as-id"] = "Y"; }); }
  // TearDown runs before the fixture's members are destroyed, so a save still under way ends while
  // the temporary home exists.
  void TearDown() override { config::detail::wait_key_pair_saves(); }

  // Reads the file afresh on each call, so a check after a second store sees the new text and not
  // a cached table.
  toml::table file() { return toml::parse(read_file(identity_path())); }
  // The marker keeps an absent key apart from a key stored as an empty string, which some tests
  // expect.
  std::string file_text(std::string_view key) { return file()[key].value_or(std::string("<missing>")); }
  // Opens a sealed text as far as its clear text; whether opening succeeded is not reported, so
  // callers compare with the exact value they expect.
  std::string opened(std::string_view key) { return ps::decrypt_stored_str(file_text(key), "00").text; }

  qexa_test::TempHome home;
  FakeIoreg ioreg{qexa_test::UUID_A};
  qexa_test::CaptureLog log;
};

// Writes the pair the way the record stores it, secret key first, each byte as a decimal number.
// The bytes {1, 2} and {3} give key_pair = [[1,2], [3]].
std::string key_pair_toml(const KeyPair& kp) {
  auto arr = [](const Bytes& b) {
    std::string s = "[";
    for (size_t i = 0; i < b.size(); ++i) {
      if (i) s += ',';
      s += std::to_string(b[i]);
    }
    return s + "]";
  };
  return "key_pair = [" + arr(kp.first) + ", " + arr(kp.second) + "]\n";
}

// Makes a real signing pair that Config has never seen. The first member holds the 64-byte secret
// key and the second the 32-byte public key, while libsodium takes the public key as its first
// argument, hence the swapped order in the call. sodium_init returns 1 when it has already run, so
// only a negative result stops the test.
KeyPair fresh_pair() {
  if (sodium_init() < 0) std::abort();
  KeyPair kp{Bytes(64), Bytes(32)};
  crypto_sign_keypair(kp.second.data(), kp.first.data());
  return kp;
}

TEST_F(Identity, FreshStartWritesOnlyTheSealedId) {
  EXPECT_EQ(Config::get_id(), host_id());
  EXPECT_TRUE(log.contains("ID is invalid, generating new one"));
  const auto t = file();
  EXPECT_FALSE(t.contains("id"));
  EXPECT_TRUE(file_text("enc_id").starts_with("00"));
  EXPECT_EQ(opened("enc_id"), host_id());
  struct stat st{};
  ASSERT_EQ(stat(identity_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // Keys in record order.
  const std::string text = read_file(identity_path());
  // Each search starts at the beginning of the text, so a key written too early shows up as an
  // offset smaller than that of the key before it.
  size_t last = 0;
  for (const char* key : {"enc_id =", "password =", "salt =", "key_pair =", "key_confirmed =", "[keys_confirmed]"}) {
    const size_t at = text.find(key);
    ASSERT_NE(at, std::string::npos) << key;
    EXPECT_GE(at, last) << key;
    last = at;
  }
}

// Asking for the ID is enough to rewrite an older file: the clear id gives way to enc_id and the
// password is sealed on disk, while the salt stays readable. The unknown key must not make the
// load fail.
TEST_F(Identity, OlderFileWithClearIdAndPasswordMigrates) {
  write_file(identity_path(), "id = \"123456789\"\npassword = \"clearpw\"\nsalt = \"s\"\nunknown = 5\n");
  EXPECT_EQ(Config::get_id(), "123456789");
  EXPECT_FALSE(log.contains("ID is invalid"));
  EXPECT_FALSE(file().contains("id"));
  EXPECT_EQ(opened("enc_id"), "123456789");
  EXPECT_EQ(opened("password"), "clearpw");
  EXPECT_EQ(file_text("salt"), "s");
  EXPECT_EQ(Config::clone_current().password, "clearpw");  // clear in memory
}

// The text is sealed for UID B while the fixture reports UID A, so it cannot be opened here. With
// a readable UID this counts as an invalid ID, and a new one is generated and stored.
TEST_F(Identity, IdSealedOnAnotherMachineIsReplaced) {
  write_file(identity_path(), "enc_id = \"" + seal_with(qexa_test::UUID_B, "111222333") + "\"\n");
  EXPECT_EQ(Config::get_id(), host_id());
  EXPECT_TRUE(log.contains("ID is invalid, generating new one"));
  EXPECT_EQ(opened("enc_id"), host_id());
}

// The sealing key here is the public key from the same file, not the machine's UID. The loader has
// to try that key as well before it gives the ID up as invalid.
TEST_F(Identity, IdSealedUnderTheFilesPublicKeyStillOpens) {
  const KeyPair kp = fresh_pair();
  write_file(identity_path(), "enc_id = \"" + seal_with(std::string(kp.second.begin(), kp.second.end()), "424242") +
                                  "\"\n" + key_pair_toml(kp));
  EXPECT_EQ(Config::get_id(), "424242");
  EXPECT_FALSE(log.contains("ID is invalid"));
  EXPECT_EQ(Config::get_key_pair(), kp);
}

// A process that ends right after making its key pair still stores it:
// the save under way finishes before the process tears down.
TEST_F(Identity, AKeyPairMadeJustBeforeTheProcessEndsIsStored) {
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The child answers through its exit code, since a failed expectation there would not reach the
  // parent's test result. std::exit runs the exit handlers and static destructors that a pending
  // save depends on, but does not destroy the fixture, so the temporary home is left for the
  // parent to read.
  if (child == 0) {
    const KeyPair made = Config::get_key_pair();
    std::exit(made.second.size() == crypto_sign_PUBLICKEYBYTES ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // WEXITSTATUS has a meaning only after a normal exit, so a child ended by a signal has to stop
  // the test here.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  auto stored = Config::read_file(identity_path());
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->key_pair.second.size(), crypto_sign_PUBLICKEYBYTES);
  EXPECT_EQ(stored->key_pair.first.size(), crypto_sign_SECRETKEYBYTES);
}

// A second store for an unrelated field must leave the sealed texts byte for byte as they were.
// The check on key_confirmed proves that the file really was written again in between.
TEST_F(Identity, StoringTwiceKeepsTheStoredTexts) {
  Config c = Config::clone_current();
  c.password = "pw";
  c.salt = "salt";
  ASSERT_TRUE(Config::set(c));
  const std::string enc_id = file_text("enc_id"), password = file_text("password");
  Config::set_key_confirmed(true);
  EXPECT_TRUE(file()["key_confirmed"].value_or(false));
  EXPECT_EQ(file_text("enc_id"), enc_id);
  EXPECT_EQ(file_text("password"), password);
  EXPECT_EQ(opened("password"), "pw");
}

TEST_F(Identity, SetReplacesOnlyWhenDifferentAndDropsAStaleKeyPair) {
  const KeyPair first = Config::get_key_pair();
  // Without this wait the background save could put the file back after it is removed below.
  config::detail::wait_key_pair_saves();
  Config c = Config::clone_current();
  EXPECT_EQ(c.key_pair, first);

  // With the file gone, its absence after set() proves that nothing was written. It also shows
  // that set() compares with the record in memory and not with the disk: an equal record returns
  // false although no file exists.
  std::filesystem::remove(identity_path());
  EXPECT_FALSE(Config::set(c));
  EXPECT_FALSE(std::filesystem::exists(identity_path()));

  // A different pair makes the record unequal. The cached pair must go as well, or get_key_pair()
  // would go on returning the first one.
  c.key_pair = fresh_pair();
  EXPECT_TRUE(Config::set(c));
  EXPECT_TRUE(log.contains("key pair cache invalidated"));
  EXPECT_EQ(Config::get_key_pair(), c.key_pair);
  EXPECT_EQ(Config::read_file(identity_path())->key_pair, c.key_pair);
}

// A record the store fails on is reported and not kept: memory stays what is
// on disk, and the same record set again once the folder is writable is
// stored.
TEST_F(Identity, FailedStoreIsReportedAndWrittenByTheNextOne) {
  // The folder must exist before it can be made read-only in the inner block.
  std::filesystem::create_directories(identity_path().parent_path());
  Config c = Config::clone_current();
  c.keys_confirmed["unsaved-key"] = true;
  {
    qexa_test::ReadOnlyFolder read_only(identity_path().parent_path());
    // The skip covers runs where the permission bits do not stop writing, as for root.
    if (!read_only.active()) GTEST_SKIP() << "no way to make a folder read-only here";
    zqp_common::Result<void> stored;
    EXPECT_FALSE(Config::set(c, &stored));
    ASSERT_FALSE(stored);
    EXPECT_TRUE(stored.error().message.starts_with("Failed to store  config: ")) << stored.error().message;
    EXPECT_NE(stored.error().message.find("(os error "), std::string::npos) << stored.error().message;
    // Had memory kept the failed record, the second set() below would find it equal, return false
    // and never write it.
    EXPECT_FALSE(Config::clone_current().keys_confirmed.contains("unsaved-key"));
    EXPECT_EQ(read_file(identity_path()).find("unsaved-key"), std::string::npos);
  }
  // Starts out as a failure, so the success checked below can come only from set() filling it in.
  zqp_common::Result<void> stored = zqp_common::fail("not run");
  EXPECT_TRUE(Config::set(c, &stored));
  EXPECT_TRUE(stored);
  EXPECT_TRUE(Config::clone_current().keys_confirmed.contains("unsaved-key"));
  EXPECT_NE(read_file(identity_path()).find("unsaved-key"), std::string::npos);
}

// set() skips the store for equal records, so a field missed by the comparison would be a change
// that is silently lost. Each change is applied to a fresh copy; the pairs pw/pW and pw/pw2 cover
// a difference in case and one in length, and a flag stored as false still differs from no flag.
TEST(IdentityRecord, EqualityCoversEverySecretField) {
  Config a;
  a.password = "pw";
  a.salt = "salt";
  a.key_pair = {Bytes{1, 2}, Bytes{3}};
  for (auto change : std::vector<std::function<void(Config&)>>{
           [](Config& c) { c.password = "pW"; }, [](Config& c) { c.password = "pw2"; },
           [](Config& c) { c.salt = "Salt"; }, [](Config& c) { c.key_pair.first = {1, 3}; },
           [](Config& c) { c.key_pair.second = {}; }, [](Config& c) { c.keys_confirmed["k"] = false; }}) {
    Config b = a;
    change(b);
    EXPECT_FALSE(a == b);
  }
  Config b = a;
  b.unsaved = true;  // not part of the value
  EXPECT_TRUE(a == b);
}

TEST_F(Identity, ClearingKeyConfirmedClearsThePerKeyFlags) {
  Config c = Config::clone_current();
  c.key_confirmed = true;
  // The name with a space has to be quoted as a TOML key, so reading it back checks the quoting
  // too.
  c.keys_confirmed = {{"k1", true}, {"k 2", false}};
  ASSERT_TRUE(Config::set(c));
  EXPECT_EQ(Config::read_file(identity_path())->keys_confirmed, c.keys_confirmed);

  std::filesystem::remove(identity_path());
  Config::set_key_confirmed(true);  // unchanged: nothing written, map kept
  EXPECT_FALSE(std::filesystem::exists(identity_path()));
  EXPECT_EQ(Config::clone_current().keys_confirmed.size(), 2u);

  // Going from true to false also empties the map, in memory and on disk; the flags per key do not
  // outlive the general one.
  Config::set_key_confirmed(false);
  EXPECT_FALSE(Config::get_key_confirmed());
  EXPECT_TRUE(Config::clone_current().keys_confirmed.empty());
  EXPECT_TRUE(Config::read_file(identity_path())->keys_confirmed.empty());
}

// One wrong type rejects the whole file here, unlike the local settings, where the other fields
// still load. Unknown keys and absent fields are accepted. A key pair needs exactly two arrays of
// numbers from 0 to 255: 256 and -1 fail, while the last part reads 0 and 255 back. Bytes that are
// not UTF-8 are reported as a read error and not as bad TOML.
TEST_F(Identity, ReaderIsStrict) {
  using Kind = ConfigFileError::Kind;
  const auto path = home.path() / "identity.toml";
  struct Case {
    std::string text;
    std::optional<Kind> error;
  };
  const Case cases[] = {
      {"", std::nullopt},
      {"other = [1, \"x\"]\n[other_table]\nx = 1\n", std::nullopt},
      {"key_pair = [[], []]\nkey_confirmed = true\n[keys_confirmed]\na = true\n", std::nullopt},
      {"enc_id = \"a\"\nenc_id = \"b\"\n", Kind::BadToml},
      {"enc_id = 5\n", Kind::BadToml},
      {"id = true\n", Kind::BadToml},
      {"salt = [\"s\"]\n", Kind::BadToml},
      {"key_confirmed = \"Y\"\n", Kind::BadToml},
      {"key_pair = [[1, 2]]\n", Kind::BadToml},
      {"key_pair = [[1], [2], [3]]\n", Kind::BadToml},
      {"key_pair = [[256], []]\n", Kind::BadToml},
      {"key_pair = [[-1], []]\n", Kind::BadToml},
      {"key_pair = [[\"1\"], []]\n", Kind::BadToml},
      {"key_pair = \"ab\"\n", Kind::BadToml},
      {"[keys_confirmed]\na = 1\n", Kind::BadToml},
      {"keys_confirmed = 1\n", Kind::BadToml},
      {"enc_id = \"", Kind::BadToml},
      {"enc_id = \"\xFF\"\n", Kind::Read},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    write_file(path, c.text);
    auto r = Config::read_file(path);
    ASSERT_EQ(r.has_value(), !c.error.has_value());
    if (!r) {
      EXPECT_EQ(r.error().kind(), *c.error);
    }
  }
  write_file(path, "id = \"x\"\nkey_pair = [[0, 255], [7]]\n[keys_confirmed]\n\"a b\" = false\n");
  const Config c = *Config::read_file(path);
  EXPECT_EQ(c.id, "x");
  EXPECT_EQ(c.key_pair, (KeyPair{{0, 255}, {7}}));
  EXPECT_EQ(c.keys_confirmed, (std::map<std::string, bool>{{"a b", false}}));
  // A missing file has a kind of its own, so callers can tell it from one that exists but cannot
  // be read.
  EXPECT_EQ(Config::read_file(home.path() / "missing.toml").error().kind(), Kind::Load);
}

// Checks the rules for each form a stored password can take. A text sealed for this machine is
// opened in place, and one sealed elsewhere is an error. A hash form needs a payload of 32 bytes,
// so 31 fails, and a salt that is not empty. A prefix alone proves nothing: 01notsealed has no
// sealed content behind it and passes as a plain password.
TEST_F(Identity, PasswordStorageChecks) {
  const std::string hash32 = "00" + zqp_common::base64::encode(Bytes(32, 9));
  auto hash_form = [](std::string_view inner) {
    return "01" + zqp_common::base64::encode(*ps::symmetric_crypt({reinterpret_cast<const uint8_t*>(inner.data()), inner.size()}, true));
  };
  const std::string legacy = ps::encrypt_stored_str("legacy");
  const std::string foreign = seal_with(qexa_test::UUID_B, "legacy");
  const std::string good_hash = hash_form(hash32);
  const std::string bad_hash = hash_form("00" + zqp_common::base64::encode(Bytes(31, 9)));
  struct Case {
    std::string password, salt;
    std::optional<std::string> error;
    std::string after;
  };
  const Case cases[] = {
      {"", "", std::nullopt, ""},
      {"x", "", std::nullopt, "x"},
      {"00", "", std::nullopt, "00"},
      {legacy, "", std::nullopt, "legacy"},
      {foreign, "", "Invalid permanent password encrypted hash storage", foreign},
      {"plain", "", std::nullopt, "plain"},
      {good_hash, "s", std::nullopt, good_hash},
      {good_hash, "", "Permanent password hash storage requires a non-empty salt", good_hash},
      {bad_hash, "s", "Invalid permanent password encrypted hash storage", bad_hash},
      {"01notsealed", "", std::nullopt, "01notsealed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.password);
    Config r;
    r.password = c.password;
    r.salt = c.salt;
    auto ok = Config::check_password_storage(r);
    EXPECT_EQ(ok ? std::nullopt : std::optional(ok.error()), c.error);
    // The check changes the record it is given. On an error the password must stay as it was;
    // clearing it is left to the store.
    EXPECT_EQ(r.password, c.after);
  }
}

// The store still succeeds when the password cannot be used. Password and salt are emptied
// together, and the rest of the record is written.
TEST_F(Identity, InvalidPasswordStorageIsClearedWhenStoring) {
  Config c = Config::clone_current();
  c.password = seal_with(qexa_test::UUID_B, "elsewhere");
  c.salt = "s";
  ASSERT_TRUE(Config::set(c));
  EXPECT_TRUE(log.contains("Clearing invalid permanent password storage before storing config: Invalid permanent "
                           "password encrypted hash storage"));
  EXPECT_EQ(file_text("password"), "");
  EXPECT_EQ(file_text("salt"), "");
}

TEST_F(Identity, TraceOfALoadShowsNoSecrets) {
  const KeyPair kp = fresh_pair();
  write_file(identity_path(), "id = \"77\"\npassword = \"hunter2pw\"\nsalt = \"pepper\"\n" + key_pair_toml(kp));
  Config::load();
  // Guards against an empty pass: with no trace line at all, the checks in the loop would never
  // run.
  bool traced = false;
  for (const auto& l : log.lines()) {
    if (l.level != log::Level::Trace) continue;
    traced = true;
    EXPECT_NE(l.message.find("77"), std::string::npos);
    EXPECT_EQ(l.message.find("hunter2pw"), std::string::npos);
    EXPECT_EQ(l.message.find("pepper"), std::string::npos);
    EXPECT_EQ(l.message.find("key_pair"), std::string::npos);
  }
  EXPECT_TRUE(traced);
}

// Two threads race for the first pair. Both must get the same one, the file must hold it, and the
// log must show a single generation, so a thread that loses the race may not make a pair and throw
// it away.
TEST_F(Identity, ConcurrentFirstCallersShareOneKeyPair) {
  KeyPair a, b;
  std::thread t1([&] { a = Config::get_key_pair(); });
  std::thread t2([&] { b = Config::get_key_pair(); });
  t1.join();
  t2.join();
  // Joining the callers does not end the save, which runs apart from them.
  config::detail::wait_key_pair_saves();
  EXPECT_EQ(a, b);
  EXPECT_EQ(a.first.size(), 64u);
  EXPECT_EQ(a.second.size(), 32u);
  EXPECT_EQ(Config::read_file(identity_path())->key_pair, a);
  int generated = 0;
  for (const auto& m : log.messages()) generated += m.starts_with("Generated new keypair for id: ");
  EXPECT_EQ(generated, 1);
  // The secret key is libsodium's seed + public key form.
  EXPECT_TRUE(std::equal(a.second.begin(), a.second.end(), a.first.begin() + 32));
}

// The ID has 200 digits, and the sealed text must open to the full length, neither cut nor empty.
TEST_F(Identity, LongIdIsSealedNotDropped) {
  Config::get_id();
  const std::string long_id(200, '7');
  Config::set_id(long_id);
  EXPECT_EQ(opened("enc_id"), long_id);
}

// A file that was read but is not valid TOML is renamed with .bad. and a suffix, and a new one
// takes its place. The copy must hold the old bytes unchanged, so a user can still recover them.
TEST_F(Identity, BadFileIsMovedAsideBeforeDefaultsAreStored) {
  const std::string bad = "enc_id = \"a\"\nenc_id = \"b\"\n";
  write_file(identity_path(), bad);
  EXPECT_EQ(Config::get_id(), host_id());
  EXPECT_TRUE(log.contains("Failed to load config '" + identity_path().string() + "': Bad TOML data"));
  int aside = 0;
  for (const auto& e : std::filesystem::directory_iterator(identity_path().parent_path())) {
    if (e.path().filename().string().starts_with(identity_path().filename().string() + ".bad.")) {
      ++aside;
      EXPECT_EQ(read_file(e.path()), bad);
    }
  }
  EXPECT_EQ(aside, 1);
  EXPECT_EQ(opened("enc_id"), host_id());
}

TEST_F(Identity, UnreadableFileIsNeverWrittenOver) {
  // A folder in the file's place: it exists, but reading it fails.
  std::filesystem::create_directories(identity_path());
  // The pair cannot be stored, yet the caller still gets a usable one. The second call below must
  // return the same pair from memory.
  const KeyPair kp = Config::get_key_pair();
  config::detail::wait_key_pair_saves();
  EXPECT_EQ(kp.first.size(), 64u);
  EXPECT_TRUE(log.contains("Failed to load config '" + identity_path().string() + "': Failed to read configuration file"));
  EXPECT_TRUE(log.contains("new key pair kept in memory only"));
  EXPECT_EQ(Config::get_key_pair(), kp);  // cached

  // Unlike Config::set(), which drops a record it could not store, set_id() keeps its change in
  // memory when the save is skipped.
  Config::set_id("555");
  EXPECT_TRUE(log.contains("Failed to read config; skipping save: Failed to read configuration file"));
  EXPECT_TRUE(std::filesystem::is_directory(identity_path()));
  EXPECT_EQ(Config::get_id(), "555");  // the in-memory record keeps the change
}

// An unreadable UID is not a wrong one. The sealed ID may open later, so the ID reads as empty, no
// new one is generated and saves are skipped; a store at this point would replace values that can
// still be recovered.
TEST_F(Identity, UnreadableUidKeepsSealedValuesUntilItReturns) {
  const std::string legacy_pw = seal_with(qexa_test::UUID_A, "legacy-pw");
  const std::string text =
      "enc_id = \"" + seal_with(qexa_test::UUID_A, "987654321") + "\"\npassword = \"" + legacy_pw + "\"\n";
  write_file(identity_path(), text);
  ioreg.set("");

  EXPECT_EQ(Config::get_id(), "");  // no new ID while the old one may still open
  config::detail::wait_key_pair_saves();    // the key pair asked for as machine key is not saved either
  EXPECT_FALSE(log.contains("ID is invalid"));
  Config::set_key_confirmed(true);
  EXPECT_TRUE(log.contains("skipping save"));
  EXPECT_EQ(read_file(identity_path()), text);

  // Once the UID is back the same process opens the old ID, with no restart or reset.
  ioreg.set(qexa_test::UUID_A);
  EXPECT_EQ(Config::get_id(), "987654321");
  Config::set_key_confirmed(false);
  EXPECT_EQ(opened("enc_id"), "987654321");
  EXPECT_EQ(file_text("password"), legacy_pw);  // unchanged secret keeps its bytes
}

// The ID is the last four bytes read as a big-endian number, cut to its low 29 bits. For 22 33 44
// 55 that is 573785173 - 536870912 = 36914261. An address of zeros gives no ID, while FF FF E0 00
// 00 00 gives "0", because the zero test looks at the address and not at the result. Lengths 0 and
// 3 give none.
TEST(DeviceId, FromLinkAddress) {
  struct Case {
    std::vector<uint8_t> mac;
    std::optional<std::string> id;
  };
  const Case cases[] = {
      {{0x00, 0x11, 0x22, 0x33, 0x44, 0x55}, "36914261"},
      {{0xAA, 0xBB, 0xFF, 0xFF, 0xFF, 0xFF}, "536870911"},
      {{0x00, 0x00, 0x00, 0x00, 0x00, 0x01}, "1"},
      {{0xFF, 0xFF, 0xE0, 0x00, 0x00, 0x00}, "0"},
      {{0, 0, 0, 0, 0, 0}, std::nullopt},
      {{}, std::nullopt},
      {{1, 2, 3}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(config::detail::id_from_link_address(c.mac), c.id);
}

TEST(DeviceId, HostNameAndAutoId) {
  EXPECT_EQ(config::detail::id_from_hostname("My Mac.local"), "My-Mac.local");
  // Each space becomes one dash, with no trimming and no merging, so two spaces give two dashes.
  EXPECT_EQ(config::detail::id_from_hostname(" a  B."), "-a--B.");
  EXPECT_EQ(Config::generate_id(), Config::auto_id());  // host names only when the build allows them
  BUILTIN_SETTINGS().write([](OptionMap& m) { m["allow-hostname-as-id"] = "y"; });
  EXPECT_EQ(Config::generate_id(), Config::auto_id());
  BUILTIN_SETTINGS().write([](OptionMap& m) { m["allow-hostname-as-id"] = "Y"; });
  EXPECT_EQ(Config::generate_id(), host_id());
  // A machine may have no usable link address, and then there is nothing to check. The largest
  // value is 2^29 - 1, and the round trip through a number rules out leading zeros and stray
  // characters.
  if (auto id = Config::auto_id()) {
    const unsigned long n = std::stoul(*id);
    EXPECT_LE(n, 536870911u);
    EXPECT_EQ(std::to_string(n), *id);
  }
}

}  // namespace

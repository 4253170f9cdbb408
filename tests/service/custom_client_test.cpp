#include <map>
#include <sstream>

#include <gtest/gtest.h>
#include <sodium.h>
#include <sys/stat.h>

#include "common/custom_client.h"
#include "config/logging.h"
#include "config/paths.h"
#include "config/settings.h"
#include "support/capture_log.h"
#include "support/temp_dir.h"

namespace libkelvoran::common {
namespace {

namespace fs = std::filesystem;
namespace config = zqp_common::config;
using config::OptionMap;

// The tests' own signer; its key pair exists only here.
struct Signer {
  unsigned char pk[crypto_sign_PUBLICKEYBYTES];
  unsigned char sk[crypto_sign_SECRETKEYBYTES];
  explicit Signer(unsigned char seed_byte) {
    unsigned char seed[crypto_sign_SEEDBYTES];
    std::fill(std::begin(seed), std::end(seed), seed_byte);
    crypto_sign_seed_keypair(pk, sk, seed);
  }
  std::string signed_bytes(std::string_view message) const {
    std::string out(message.size() + crypto_sign_BYTES, '\0');
    unsigned long long len = 0;
    crypto_sign(reinterpret_cast<unsigned char*>(out.data()), &len,
                reinterpret_cast<const unsigned char*>(message.data()), message.size(), sk);
    out.resize(len);
    return out;
  }
  std::string public_key() const { return base64(std::string(reinterpret_cast<const char*>(pk), sizeof pk)); }
  std::string file(std::string_view message) const { return base64(signed_bytes(message)); }

  static std::string base64(std::string_view bytes) {
    std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    out.resize(out.size() - 1);
    return out;
  }
};

const Signer& signer() {
  static const Signer s(7);
  return s;
}

enum MapId { Display, Local, Settings, DefDisplay, DefLocal, DefSettings, Builtin, Preset };
using Maps = std::map<MapId, OptionMap>;

config::SettingsMap& map_of(MapId id) {
  switch (id) {
    case Display: return config::OVERRIDE_DISPLAY_SETTINGS();
    case Local: return config::OVERRIDE_LOCAL_SETTINGS();
    case Settings: return config::OVERRIDE_SETTINGS();
    case DefDisplay: return config::DEFAULT_DISPLAY_SETTINGS();
    case DefLocal: return config::DEFAULT_LOCAL_SETTINGS();
    case DefSettings: return config::DEFAULT_SETTINGS();
    case Builtin: return config::BUILTIN_SETTINGS();
    case Preset: return config::PRESET_CREDENTIALS();
  }
  std::abort();
}

constexpr MapId ALL_MAPS[] = {Display, Local, Settings, DefDisplay, DefLocal, DefSettings, Builtin, Preset};

// Every map as it is at start-up, with `changes` laid over it.
Maps start_state(const Maps& changes = {}) {
  Maps out;
  for (MapId id : ALL_MAPS) out[id] = id == DefSettings ? config::builtin_default_settings() : OptionMap{};
  for (const auto& [id, entries] : changes)
    for (const auto& [k, v] : entries) out[id][k] = v;
  return out;
}

Maps current_maps() {
  Maps out;
  for (MapId id : ALL_MAPS) out[id] = map_of(id).get();
  return out;
}

void reset_state() {
  for (const auto& [id, entries] : start_state()) map_of(id).set(entries);
  config::APP_NAME().set(std::string(config::BUILTIN_APP_NAME));
}

struct CustomClient : ::testing::Test {
  CustomClient() {
    set_custom_client_public_key(signer().public_key());
    reset_state();
  }
  ~CustomClient() override {
    set_custom_client_public_key(std::nullopt);
    set_executable_path_source(nullptr);
  }
};

TEST_F(CustomClient, RoutesMembersIntoTheMaps) {
  const std::string builtin_name(config::BUILTIN_APP_NAME);
  struct Case {
    std::string json;
    Maps changes;  // every other entry stays as at start-up
    std::string app_name;
  };
  const Case cases[] = {
      {R"({"override-settings": {"view-only": "Y"}})", {{Display, {{"view_only", "Y"}}}}, builtin_name},
      {R"({"override-settings": {"view_only": "Y"}})",
       {{Display, {{"view_only", "Y"}, {"view-only", "Y"}}},
        {Local, {{"view_only", "Y"}, {"view-only", "Y"}}},
        {Settings, {{"view_only", "Y"}, {"view-only", "Y"}}},
        {Builtin, {{"view_only", "Y"}, {"view-only", "Y"}}}},
       builtin_name},
      // "_" sorts after "-": the canonical form comes later and wins.
      {R"({"override-settings": {"view_only": "N", "view-only": "Y"}})",
       {{Display, {{"view_only", "N"}, {"view-only", "N"}}},
        {Local, {{"view_only", "N"}, {"view-only", "N"}}},
        {Settings, {{"view_only", "N"}, {"view-only", "N"}}},
        {Builtin, {{"view_only", "N"}, {"view-only", "N"}}}},
       builtin_name},
      {R"({"default-settings": {"touch-mode": "Y"}})", {{DefDisplay, {{"touch-mode", "Y"}}}}, builtin_name},
      {R"({"override-settings": {"register-device": "Y"}, "default-settings": {"register-device": "N"}})",
       {{Builtin, {{"register-device", "Y"}}}}, builtin_name},
      {R"({"default-settings": {"enable-audio": 1, "theme": true, "lang": "fr", "hideAbTagsPanel": "Y",
           "api-server": "http://127.0.0.1:1", "hide-tray": "Y", "custom-rendezvous-server": "127.0.0.1",
           "key": "K"}})",
       {{DefLocal, {{"lang", "fr"}, {"hideAbTagsPanel", "Y"}}},
        {DefSettings, {{"api-server", "http://127.0.0.1:1"}, {"custom-rendezvous-server", "127.0.0.1"}, {"key", "K"}}},
        {Builtin, {{"hide-tray", "Y"}}}},
       builtin_name},
      {R"({"override-settings": {"my_odd-key": "v"}})",
       {{Display, {{"my_odd_key", "v"}, {"my-odd-key", "v"}}},
        {Local, {{"my_odd_key", "v"}, {"my-odd-key", "v"}}},
        {Settings, {{"my_odd_key", "v"}, {"my-odd-key", "v"}}},
        {Builtin, {{"my_odd_key", "v"}, {"my-odd-key", "v"}}}},
       builtin_name},
      {R"({"app-name": 5, "password": "secret", "extra": {"a": "b"}, "n": 3, "default-settings": "x"})",
       {{Preset, {{"password", "secret"}}}}, builtin_name},
      {R"({"app-name": "First", "app-name": "Acme Desk", "password": "a", "password": "b"})",
       {{Preset, {{"password", "b"}}}}, "Acme Desk"},
      {R"( {"override-settings": {}} )", {}, builtin_name},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    reset_state();
    qexa_test::CaptureLog log;
    read_custom_client(signer().file(c.json));
    EXPECT_EQ(current_maps(), start_state(c.changes));
    EXPECT_EQ(config::app_name(), c.app_name);
    EXPECT_TRUE(log.lines().empty());
  }
}

TEST_F(CustomClient, RejectsBrokenFilesWithTheirLine) {
  const std::string good_json = R"({"app-name": "Acme Desk", "override-settings": {"view-only": "Y"}})";
  const std::string good = signer().signed_bytes(good_json);
  auto flipped = [&](size_t pos) {
    std::string b = good;
    b[pos] = static_cast<char>(b[pos] ^ 0x01);
    return Signer::base64(b);
  };
  const std::string good_text = Signer::base64(good);
  const Signer other(9);
  std::string unpadded = Signer::base64(signer().signed_bytes("{ }"));  // 67 bytes: "==" at the end
  while (unpadded.ends_with('=')) unpadded.pop_back();
  struct Case {
    std::string name;
    std::string text;
    std::string message;
  };
  const Case cases[] = {
      {"message byte changed", flipped(64 + 5), "Failed to dec custom client config"},
      {"signature byte changed", flipped(3), "Failed to dec custom client config"},
      {"last byte changed", flipped(good.size() - 1), "Failed to dec custom client config"},
      {"another signer", other.file(good_json), "Failed to dec custom client config"},
      {"short", Signer::base64(good.substr(0, 63)), "Failed to dec custom client config"},
      {"empty", "", "Failed to dec custom client config"},
      {"split over lines", good_text.substr(0, 40) + "\n" + good_text.substr(40), "Failed to decode custom client config"},
      {"padding missing", unpadded, "Failed to decode custom client config"},
      {"non-zero trailing bits", "QR==", "Failed to decode custom client config"},
      {"url alphabet", "-_8=", "Failed to decode custom client config"},
      {"array", signer().file("[1, 2]"), "Failed to parse custom client config"},
      {"string", signer().file(R"("text")"), "Failed to parse custom client config"},
      {"trailing characters", signer().file(R"({"a": "b"} x)"), "Failed to parse custom client config"},
      {"two objects", signer().file(R"({} {})"), "Failed to parse custom client config"},
      {"not UTF-8", signer().file("{\"a\": \"\xff\"}"), "Failed to parse custom client config"},
      {"empty message", signer().file(""), "Failed to parse custom client config"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    qexa_test::CaptureLog log;
    read_custom_client(c.text);
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_EQ(log.lines()[0].message, c.message);
    EXPECT_EQ(log.lines()[0].level, zqp_common::log::Level::Error);
    EXPECT_EQ(log.lines()[0].target, "libkelvoran::common");
    EXPECT_EQ(current_maps(), start_state());
    EXPECT_EQ(config::app_name(), config::BUILTIN_APP_NAME);
  }
  // The unchanged file is taken.
  read_custom_client(good_text);
  EXPECT_EQ(config::app_name(), "Acme Desk");
}

// A byte above 0x7F is no Base64 letter, even where libsodium would read it
// as "/": the file is refused before its signature is looked at.
TEST_F(CustomClient, BytesAboveAsciiAreNoBase64) {
  std::string text;
  for (int pad = 0; text.find('/') == std::string::npos; ++pad)
    text = signer().file(R"({"app-name": "Acme Desk", "x": ")" + std::string(pad, 'p') + R"("})");
  std::string high = text;
  high[high.find('/')] = static_cast<char>(0x80);
  {
    qexa_test::CaptureLog log;
    read_custom_client(high);
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_EQ(log.lines()[0].message, "Failed to decode custom client config");
    EXPECT_EQ(config::app_name(), config::BUILTIN_APP_NAME);
  }
  read_custom_client(text);
  EXPECT_EQ(config::app_name(), "Acme Desk");
}

TEST_F(CustomClient, VerifyingKeyMustBe32BytesOfBase64) {
  const std::vector<std::string> keys = {"abc", "", Signer::base64(std::string(31, 'k')),
                                         Signer::base64(std::string(33, 'k')), signer().public_key() + "\n"};
  for (const std::string& key : keys) {
    SCOPED_TRACE(key);
    set_custom_client_public_key(key);
    qexa_test::CaptureLog log;
    read_custom_client(signer().file(R"({"app-name": "Acme Desk"})"));
    EXPECT_EQ(log.messages(), std::vector<std::string>{"Failed to parse public key of custom client"});
    EXPECT_EQ(config::app_name(), config::BUILTIN_APP_NAME);
  }
}

TEST_F(CustomClient, LoadsTheFileBesideTheExecutable) {
  struct Case {
    std::string name;
    std::function<void(const fs::path& resources)> prepare;
    bool executable_known;
    std::vector<std::string> messages;
    bool applied;
  };
  const std::string file = signer().file(R"({"app-name": "Acme Desk"})");
  const Case cases[] = {
      {"white space around", [&](const fs::path& r) {
         qexa_test::write_file(r / "custom.txt", "\xc2\xa0\r\n " + file + "\n\xe3\x80\x80\t");
       }, true, {}, true},
      {"no file", [](const fs::path&) {}, true, {}, false},
      {"executable unknown", [&](const fs::path& r) { qexa_test::write_file(r / "custom.txt", file); }, false, {},
       false},
      {"a folder", [](const fs::path& r) { fs::create_directories(r / "custom.txt"); }, true,
       {"Failed to read custom client config"}, false},
      {"a FIFO", [](const fs::path& r) { ASSERT_EQ(mkfifo((r / "custom.txt").c_str(), 0600), 0); }, true,
       {"Failed to read custom client config"}, false},
      {"not UTF-8", [&](const fs::path& r) { qexa_test::write_file(r / "custom.txt", file + "\xff"); }, true,
       {"Failed to read custom client config"}, false},
      {"white space inside", [&](const fs::path& r) { qexa_test::write_file(r / "custom.txt", file + " \xc2\xa0 x"); },
       true, {"Failed to decode custom client config"}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    reset_state();
    qexa_test::TempDir dir;
    const fs::path macos = dir.path() / "Qexa.app/Contents/MacOS";
    const fs::path resources = dir.path() / "Qexa.app/Contents/Resources";
    fs::create_directories(macos);
    fs::create_directories(resources);
    c.prepare(resources);
    set_executable_path_source([&]() -> std::optional<fs::path> {
      if (!c.executable_known) return std::nullopt;
      return macos / "service";
    });
    qexa_test::CaptureLog log;
    load_custom_client();
    EXPECT_EQ(log.messages(), c.messages);
    EXPECT_EQ(config::app_name(), c.applied ? "Acme Desk" : config::BUILTIN_APP_NAME);
  }
}

TEST(CustomClientRunningProgram, ExecutablePathIsThisProgram) {
  const auto path = executable_path();
  ASSERT_TRUE(path.has_value());
  EXPECT_EQ(path->filename(), fs::path(program_invocation_name).filename());
}

// Start-up order of the service: the custom file first, logging next. A
// rejected file still shows in the log; an accepted one names the folder.
TEST_F(CustomClient, StartUpLogsTheRejectedFileOnceLoggingIsUp) {
  qexa_test::TempHome home;
  qexa_test::TempDir dir;
  fs::create_directories(dir.path() / "MacOS");
  fs::create_directories(dir.path() / "Resources");
  std::string tampered = signer().signed_bytes(R"({"app-name": "Acme Desk", "password": "hunter2"})");
  tampered[70] ^= 0x20;
  qexa_test::write_file(dir.path() / "Resources/custom.txt", Signer::base64(tampered));
  set_executable_path_source([&] { return std::optional(dir.path() / "MacOS/service"); });
  load_custom_client();

  auto handle = config::init_log(false, "service");
  ASSERT_TRUE(handle.has_value());
  const std::string text = qexa_test::read_file(handle->sink().current_path());
  EXPECT_NE(text.find("] ERROR [src/common/custom_client.cpp:"), std::string::npos) << text;
  EXPECT_TRUE(text.ends_with("] Failed to dec custom client config\n")) << text;
  EXPECT_EQ(text.find("hunter2"), std::string::npos);
}

TEST_F(CustomClient, StartUpUsesTheCustomNameForTheLogFolder) {
  qexa_test::TempHome home;
  qexa_test::TempDir dir;
  fs::create_directories(dir.path() / "MacOS");
  fs::create_directories(dir.path() / "Resources");
  qexa_test::write_file(dir.path() / "Resources/custom.txt",
                        signer().file(R"({"app-name": "Acme Desk", "password": "hunter2"})"));
  set_executable_path_source([&] { return std::optional(dir.path() / "MacOS/service"); });
  load_custom_client();
  EXPECT_EQ(config::PRESET_CREDENTIALS().get(), (OptionMap{{"password", "hunter2"}}));

  auto handle = config::init_log(false, "service");
  ASSERT_TRUE(handle.has_value());
  EXPECT_EQ(handle->sink().current_path().parent_path(), home.path() / "Library/Logs/Acme Desk/service");
}

}  // namespace
}  // namespace libkelvoran::common

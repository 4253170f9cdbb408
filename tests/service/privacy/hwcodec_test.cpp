// The hardware-codec configuration: strict reading, the compact and pretty
// texts, the stored "_hwcodec" file, the received flag, and the probe child
// (this test program itself, started with "--check-hwcodec-config").
#include <atomic>
#include <fstream>
#include <functional>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <toml++/toml.h>
#include <unistd.h>

#include "common/hwcodec/hwcodec.h"
#include "config/config2.h"
#include "config/paths.h"
#include "support/capture_log.h"
#include "support/temp_dir.h"

namespace {

namespace hw = mediakit::common::hwcodec;
using namespace std::chrono_literals;

// The probe's child mode: notes its start in $QEXA_PROBE_NOTES, then exits
// at once or, with QEXA_PROBE_HANG, waits to be killed.
[[maybe_unused]] const bool probe_child = [] {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string cmdline(std::istreambuf_iterator<char>(in), {});
  const auto first_end = cmdline.find('\0');
  if (first_end == std::string::npos || cmdline.substr(first_end + 1) != std::string("--check-hwcodec-config") + '\0') {
    return false;
  }
  if (const char* notes = std::getenv("QEXA_PROBE_NOTES")) std::ofstream(notes, std::ios::app) << ::getpid() << "\n";
  if (std::getenv("QEXA_PROBE_HANG")) {
    while (true) ::pause();
  }
  std::_Exit(0);
}();

hw::CodecInfo codec(std::string name, hw::CodecFormat f, int32_t priority, hw::AVHWDeviceType d) {
  return {std::move(name), std::nullopt, f, priority, d};
}

using F = hw::CodecFormat;
using D = hw::AVHWDeviceType;

TEST(HwCodecRead, Table) {
  const hw::HwCodecConfig one{7, {codec("h264_videotoolbox", F::H264, 1, D::AV_HWDEVICE_TYPE_VIDEOTOOLBOX)}, {}};
  struct Case {
    std::string text;
    std::optional<hw::HwCodecConfig> config;  // none: unreadable
  } cases[] = {
      {"{}", hw::HwCodecConfig{}},
      {" \n{ \"signature\" : 7 }\t", hw::HwCodecConfig{7, {}, {}}},
      {R"({"signature":18446744073709551615})", hw::HwCodecConfig{18446744073709551615ull, {}, {}}},
      {R"({"signature":18446744073709551616})", std::nullopt},
      {R"({"signature":-1})", std::nullopt},
      {R"({"signature":1.5})", std::nullopt},
      {R"({"signature":1e3})", std::nullopt},
      {R"({"signature":7.0})", std::nullopt},
      {R"({"signature":7,"signature":7})", std::nullopt},
      {R"({"ram_encode":[],"ram_encode":[]})", std::nullopt},
      {R"({"signature":7,"other":{"deep":[1,{"x":null}]},"ram_encode":[{"name":"h264_videotoolbox","format":"H264","priority":1,"hwdevice":"AV_HWDEVICE_TYPE_VIDEOTOOLBOX"}]})",
       one},
      {R"([7,[{"name":"h264_videotoolbox","format":"H264","priority":1,"hwdevice":"AV_HWDEVICE_TYPE_VIDEOTOOLBOX"}]])", one},
      {R"([7,[["h264_videotoolbox",{"H264":null},1,{"AV_HWDEVICE_TYPE_VIDEOTOOLBOX":null}]],[]])", one},
      {R"([7])", hw::HwCodecConfig{7, {}, {}}},
      {R"([])", hw::HwCodecConfig{}},
      {R"([7,[],[],4])", std::nullopt},
      {R"({"signature":7,"ram_encode":[{"name":"h264_videotoolbox","mc_name":"x","format":{"H264":null},"priority":1,"hwdevice":"AV_HWDEVICE_TYPE_VIDEOTOOLBOX"}]})",
       one},
      {R"({"ram_encode":[{"name":"a","format":"H264","hwdevice":"AV_HWDEVICE_TYPE_NONE"}]})", std::nullopt},
      {R"({"ram_encode":[{"name":"a","format":"H264","priority":1,"priority":1,"hwdevice":"AV_HWDEVICE_TYPE_NONE"}]})",
       std::nullopt},
      {R"({"ram_encode":[{"name":"a","format":"h264","priority":1,"hwdevice":"AV_HWDEVICE_TYPE_NONE"}]})", std::nullopt},
      {R"({"ram_encode":[{"name":"a","format":"H264","priority":1,"hwdevice":"AV_HWDEVICE_TYPE_METAL"}]})", std::nullopt},
      {R"({"ram_encode":[{"name":"a","format":0,"priority":1,"hwdevice":"AV_HWDEVICE_TYPE_NONE"}]})", std::nullopt},
      {R"({"ram_encode":[{"name":"a","format":{"H264":null,"H265":null},"priority":1,"hwdevice":"AV_HWDEVICE_TYPE_NONE"}]})",
       std::nullopt},
      {R"({"ram_encode":[{"name":"a","format":{"H264":1},"priority":1,"hwdevice":"AV_HWDEVICE_TYPE_NONE"}]})", std::nullopt},
      {R"({"ram_encode":[{"name":"a","format":"H264","priority":2147483648,"hwdevice":"AV_HWDEVICE_TYPE_NONE"}]})",
       std::nullopt},
      {R"({"ram_decode":[{"name":"a","format":"AV1","priority":-2147483648,"hwdevice":"AV_HWDEVICE_TYPE_VULKAN"}]})",
       hw::HwCodecConfig{0, {}, {codec("a", F::AV1, -2147483648, D::AV_HWDEVICE_TYPE_VULKAN)}}},
      {R"({"ram_encode":[["a","H264",1]]})", std::nullopt},
      {R"({"ram_encode":[["a","H264",1,"AV_HWDEVICE_TYPE_NONE",5]]})", std::nullopt},
      {R"({} x)", std::nullopt},
      {R"({}{})", std::nullopt},
      {R"({"signature":7,})", std::nullopt},
      {"", std::nullopt},
      {"null", std::nullopt},
      {"not json", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto r = hw::read_config(c.text);
    if (c.config) {
      ASSERT_TRUE(r) << c.text << ": " << r.error().message;
      EXPECT_EQ(*r, *c.config) << c.text;
      for (const auto* list : {&r->ram_encode, &r->ram_decode}) {
        for (const auto& info : *list) EXPECT_FALSE(info.mc_name) << c.text;
      }
    } else {
      EXPECT_FALSE(r) << c.text;
    }
  }
  EXPECT_NE(hw::read_config(R"({"ram_encode":[{"name":"a","format":"H264","hwdevice":"AV_HWDEVICE_TYPE_NONE"}]})")
                .error()
                .message.find("missing field `priority`"),
            std::string::npos);
  EXPECT_NE(hw::read_config(R"({"signature":1,"signature":2})").error().message.find("duplicate field `signature`"),
            std::string::npos);
  EXPECT_NE(hw::read_config(R"({"ram_decode":[{"name":"a","format":"h264","priority":1,"hwdevice":"AV_HWDEVICE_TYPE_NONE"}]})")
                .error()
                .message.find("unknown variant `h264`"),
            std::string::npos);
}

TEST(HwCodecWrite, CompactAndPrettyTexts) {
  const hw::HwCodecConfig config{
      18446744073709551615ull,
      {{"av1_videotoolbox", "shown only in logs", F::AV1, -3, D::AV_HWDEVICE_TYPE_VIDEOTOOLBOX}},
      {}};
  EXPECT_EQ(hw::write_config(config, hw::Layout::Compact).value(),
            R"({"signature":18446744073709551615,"ram_encode":[{"name":"av1_videotoolbox","format":"AV1","priority":-3,)"
            R"("hwdevice":"AV_HWDEVICE_TYPE_VIDEOTOOLBOX"}],"ram_decode":[]})");
  EXPECT_EQ(hw::write_config(config, hw::Layout::Pretty).value(),
            "{\n"
            "  \"signature\": 18446744073709551615,\n"
            "  \"ram_encode\": [\n"
            "    {\n"
            "      \"name\": \"av1_videotoolbox\",\n"
            "      \"format\": \"AV1\",\n"
            "      \"priority\": -3,\n"
            "      \"hwdevice\": \"AV_HWDEVICE_TYPE_VIDEOTOOLBOX\"\n"
            "    }\n"
            "  ],\n"
            "  \"ram_decode\": []\n"
            "}");
  // Names with JSON's special characters survive both layouts.
  const hw::HwCodecConfig odd{0, {}, {codec("a\"b\\c\x01{[,:]}", F::VP9, 2, D::AV_HWDEVICE_TYPE_NONE)}};
  for (auto layout : {hw::Layout::Compact, hw::Layout::Pretty}) {
    EXPECT_EQ(hw::read_config(hw::write_config(odd, layout).value()).value(), odd);
  }
  EXPECT_EQ(hw::debug_form(config),
            "HwCodecConfig { signature: 18446744073709551615, ram_encode: [CodecInfo { name: \"av1_videotoolbox\", "
            "mc_name: Some(\"shown only in logs\"), format: AV1, priority: -3, hwdevice: AV_HWDEVICE_TYPE_VIDEOTOOLBOX }], "
            "ram_decode: [] }");
}

std::string stored_config_text() {
  const auto table = toml::parse_file(zqp_common::config::config_file_path("_hwcodec").string());
  EXPECT_EQ(table.size(), 1u);
  return table["config"].value_or(std::string("(absent)"));
}

TEST(HwCodecConfig, DeliveryIsStoredKeptAndCopied) {
  qexa_test::TempHome home;
  qexa_test::CaptureLog log;
  EXPECT_FALSE(hw::get_config());
  EXPECT_FALSE(hw::is_config_received());

  hw::set_config("not json");
  EXPECT_TRUE(hw::is_config_received());
  EXPECT_EQ(hw::get_config(), hw::HwCodecConfig{});
  EXPECT_EQ(stored_config_text(), "{\n  \"signature\": 0,\n  \"ram_encode\": [],\n  \"ram_decode\": []\n}");
  EXPECT_TRUE(log.contains("set hwcodec config"));
  EXPECT_TRUE(log.contains("HwCodecConfig { signature: 0, ram_encode: [], ram_decode: [] }"));

  const std::string second =
      R"({"signature":9,"ram_decode":[{"name":"hevc","format":"H265","priority":0,"hwdevice":"AV_HWDEVICE_TYPE_VIDEOTOOLBOX"}]})";
  hw::set_config(second);
  auto copy = hw::get_config();
  ASSERT_TRUE(copy);
  EXPECT_EQ(copy->signature, 9u);
  EXPECT_EQ(stored_config_text(), hw::write_config(*copy, hw::Layout::Pretty).value());
  copy->ram_decode.clear();
  EXPECT_EQ(hw::get_config()->ram_decode.size(), 1u) << "the caller's copy is its own";
  EXPECT_EQ(std::filesystem::status(zqp_common::config::config_file_path("_hwcodec")).permissions() &
                std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

TEST(HwCodecConfig, StoreFailureStillKeepsTheConfiguration) {
  qexa_test::TempHome home;
  qexa_test::CaptureLog log;
  // The configuration folder cannot be made: a file stands in its way.
  const auto folder = zqp_common::config::config_file_path("_hwcodec").parent_path();
  std::filesystem::create_directories(folder.parent_path());
  qexa_test::write_file(folder, "in the way");
  hw::set_config("{}");
  EXPECT_TRUE(log.contains("Failed to store _hwcodec config: "));
  EXPECT_EQ(hw::get_config(), hw::HwCodecConfig{});
}

// The probe with its waits shortened: every second of it is 20 ms here,
// unless a test paces the probe by events of its own.
class Probe : public ::testing::Test {
 protected:
  void SetUp() override {
    hw::set_probe_seams({[] { return std::optional(std::filesystem::read_symlink("/proc/self/exe")); },
                         [this](std::chrono::milliseconds d) {
                           {
                             std::lock_guard lock(mutex_);
                             sleeps_.push_back(d);
                           }
                           pace_(d);
                         }});
  }
  std::vector<std::chrono::milliseconds> sleeps() const {
    std::lock_guard lock(mutex_);
    return sleeps_;
  }
  std::string notes() const { return notes_env_ ? qexa_test::read_file(dir_.path() / "notes") : ""; }
  size_t children() const {
    const std::string n = notes();
    return static_cast<size_t>(std::count(n.begin(), n.end(), '\n'));
  }
  bool wait_for_line(const std::string& fragment, std::chrono::milliseconds limit = 10s) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
      if (log_.contains(fragment)) return true;
      std::this_thread::sleep_for(5ms);
    }
    return false;
  }

  qexa_test::TempHome home_;
  qexa_test::TempDir dir_;
  std::optional<qexa_test::ScopedEnv> notes_env_{std::in_place, "QEXA_PROBE_NOTES", (dir_.path() / "notes").string()};
  qexa_test::CaptureLog log_;
  // Set before the probe starts; the probe thread calls it for each of its sleeps.
  std::function<void(std::chrono::milliseconds)> pace_ = [](std::chrono::milliseconds d) {
    std::this_thread::sleep_for(d >= 1s ? 20ms : d);
  };

 private:
  mutable std::mutex mutex_;
  std::vector<std::chrono::milliseconds> sleeps_;
};

TEST_F(Probe, OneChildForTwoRequests) {
  hw::start_check_once();
  hw::start_check_once();
  ASSERT_TRUE(wait_for_line("Check hwcodec config, exit with: exit status: 0"));
  hw::start_check_once();
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(children(), 1u);
  const auto slept = sleeps();
  EXPECT_EQ(slept.front(), 1000ms);
  EXPECT_EQ(slept.back(), 30ms);
  EXPECT_LT(slept.size(), 30u) << "the exit ended the polls early";
}

TEST_F(Probe, NoChildAfterADeliveryOrWhileTheOptionIsN) {
  hw::set_config("{}");
  hw::start_check_once();
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(children(), 0u);
  EXPECT_FALSE(log_.contains("Check hwcodec config"));
}

TEST_F(Probe, OptionNTurnsRequestsAwayWithoutUsingTheLatch) {
  zqp_common::config::Config2::set_options({{"enable-hwcodec", "N"}});
  hw::start_check_once();
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(children(), 0u);
  zqp_common::config::Config2::set_options({{"enable-hwcodec", "n"}});
  hw::start_check_once();
  ASSERT_TRUE(wait_for_line("Check hwcodec config, exit with: exit status: 0"));
  EXPECT_EQ(children(), 1u);
}

TEST_F(Probe, ChildThatOverstaysIsKilledAfter30Polls) {
  qexa_test::ScopedEnv hang("QEXA_PROBE_HANG", "1");
  // Each poll finds the child started and hanging; the pause after the kill
  // lasts until the child is dead (waited for without reaping it, which stays
  // the probe's part).
  pace_ = [this](std::chrono::milliseconds d) {
    while (children() == 0) std::this_thread::sleep_for(5ms);
    if (d >= 1s) return;
    const pid_t child = std::stoi(notes());
    siginfo_t info{};
    while (::waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
    }
  };
  hw::start_check_once();
  ASSERT_TRUE(wait_for_line("Check hwcodec config, exit with: signal: 9 (SIGKILL)", 30s));
  EXPECT_EQ(children(), 1u);
  const auto slept = sleeps();
  ASSERT_EQ(slept.size(), 31u);
  EXPECT_EQ(std::count(slept.begin(), slept.end(), 1000ms), 30);
  EXPECT_EQ(slept.back(), 30ms);
}

TEST_F(Probe, WithoutAnExecutableNothingStarts) {
  std::atomic<int> asked{0};
  hw::set_probe_seams({[&]() -> std::optional<std::filesystem::path> {
                         ++asked;
                         return std::filesystem::path("/");
                       },
                       nullptr});
  hw::start_check_once();
  for (int i = 0; i < 200 && asked == 0; ++i) std::this_thread::sleep_for(5ms);
  EXPECT_EQ(asked.load(), 1);
  hw::set_probe_seams({[&]() -> std::optional<std::filesystem::path> { return std::nullopt; }, nullptr});
  hw::start_check_once();  // the latch is used up
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(children(), 0u);
  EXPECT_FALSE(log_.contains("Check hwcodec config"));
}

}  // namespace

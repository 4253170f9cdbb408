// The machine fingerprint: layout and golden vectors under a test key, the
// route and networksetup parsers, and the gathering of the eleven values.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "fingerprint.h"
#include "fingerprint_key.h"
#include "process.h"
#include "sysctl.h"

using namespace zqp_common;
using namespace zqp_common::fingerprint;

namespace {

// The key of the AES example vector (00 01 .. 0f).
Block test_key() {
  Block k{};
  for (uint8_t i = 0; i < 16; ++i) k[i] = i;
  return k;
}

std::string hex(const Bytes& b) {
  std::string out;
  for (uint8_t c : b) out += fmt::format("{:02x}", c);
  return out;
}

const std::string EMPTY_SHA512 =
    "cf83e1357eefb8bdf1542850d66d8007d620e4050b5715dc83f4a921d36ce9ce"
    "47d0d13c5d85f2b0ff8318d2877eec2f63b931bd47417a81a538327af927da3e";

TEST(FingerprintTest, AesBlockMatchesTheStandardExample) {
  const Block plain{0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff};
  const Block enc = aes128_encrypt_block(test_key(), plain);
  EXPECT_EQ(hex(Bytes(enc.begin(), enc.end())), "69c4e0d86a7b0430d8cdb78070b4c55a");
}

TEST(FingerprintTest, GoldenVectors) {
  struct Case {
    std::string s;
    std::string expected;
  };
  const Case cases[] = {
      {"", EMPTY_SHA512},
      // 32 bytes: the digest of nothing, then the two blocks of S itself.
      {"abcdefghijklmnopqrstuvwxyz012345",
       EMPTY_SHA512 + "d25363fc721337648a68f34abef3b4058bd658946c56fee7598ce6e41544b92b"},
      // 20 bytes: "ABCD", 12 zeros, then the last 16 bytes.
      {"ABCDEFGHIJKLMNOPQRST",
       EMPTY_SHA512 + "52461200982215a600fe5277820804d0e7f81ce7d877f1cc04829974fcc15463"},
      // All eleven fields: everything before "acos.." goes into the digest only.
      {"\nLEApple M132048808macosaarch64123456789A1B2C3D4E5F6",
       "f0ab0261b309a5d97b0ee99ffc5a0579045267479059ed16a2626de6e9d476cd"
       "faae55aa3768e0a6febbd935204acd9d6df96a25751b9d906940e6e08ffeccab"
       "6f4b578a40db0d6538b5c34b65242d2f6fb943477c8de692d08a3596ad252196"},
      {"\nLEApple M132048808macosaarch64123456789A1B2C3D4E5F7",
       "f0ab0261b309a5d97b0ee99ffc5a0579045267479059ed16a2626de6e9d476cd"
       "faae55aa3768e0a6febbd935204acd9d6df96a25751b9d906940e6e08ffeccab"
       "6f4b578a40db0d6538b5c34b65242d2f41b9b4163007b5b8ea63476d75ad431b"},
  };
  for (const auto& c : cases) EXPECT_EQ(hex(fingerprint_of(c.s, test_key())), c.expected) << c.s.size();
  EXPECT_EQ(fingerprint_of("x", test_key()).size(), 96u);
}

TEST(FingerprintTest, RouteParser) {
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"   route to: default\ndestination: default\n       mask: default\n    gateway: 192.0.2.1\n"
       "  interface: en0\n      flags: <UP,GATEWAY,DONE,STATIC,PRCLONING>\n",
       "en0"},
      {"  interface: utun3   \n  interface: en1\n", "utun3"},
      {"myinterface\tbridge100\n", "bridge100"},
      {"interface", "interface"},
      {"route: writing to routing socket: not in table\n", std::nullopt},
      {"", std::nullopt},
      {"  interface: \xff\n", std::nullopt},
  };
  for (const auto& [out, want] : cases) EXPECT_EQ(parse_route_interface(out), want) << out;
}

TEST(FingerprintTest, NetworksetupParser) {
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"Ethernet Address: a4:83:e7:0B:1c:2D (Device: en0)\n", "a4:83:e7:0B:1c:2D"},
      {"Ethernet Address: N/A (Device: utun3)\n", std::nullopt},
      {"junk 00:11:22:33:44 then 66:77:88:99:AA:BB:CC\n", "66:77:88:99:AA:BB"},
      {"a4-83-e7-0b-1c-2d\n", std::nullopt},
      {"\xfe a4:83:e7:0b:1c:2d", std::nullopt},
  };
  for (const auto& [out, want] : cases) EXPECT_EQ(parse_mac_address(out), want) << out;
}

class FingerprintInfoTest : public ::testing::Test {
 protected:
  std::vector<std::string> calls;
  void SetUp() override {
    macos_shim::sysctl::set_int32("hw.logicalcpu", 8);
    macos_shim::sysctl::set_int32("hw.physicalcpu", 6);
    macos_shim::sysctl::set_string("machdep.cpu.brand_string", "Apple M1");
    macos_shim::sysctl::set_int64("hw.cpufrequency_max", 3204000000);
    detail::set_id_source([] { return std::string("123456789"); });
  }
  void TearDown() override {
    process::set_runner({});
    macos_shim::sysctl::reset();
    detail::set_id_source({});
  }
  void tools(std::string route_out, std::string setup_out) {
    process::set_runner([this, route_out, setup_out](const std::string& program, const std::vector<std::string>& args)
                            -> Result<process::CommandOutput> {
      std::string call = program;
      for (const auto& a : args) call += " " + a;
      calls.push_back(call);
      if (program == "route") return process::CommandOutput{0, route_out, ""};
      if (program == "networksetup") return process::CommandOutput{0, setup_out, ""};
      return fail("not found");
    });
  }
};

TEST_F(FingerprintInfoTest, GathersTheElevenValues) {
  tools("  interface: en0\n", "Ethernet Address: a4:83:e7:0b:1c:2d (Device: en0)\n");
  collect_system_info();
  const SystemInfo want{"\n", "LE", "Apple M1", "3204", "8", "6", "0", "macos", "aarch64", "123456789",
                        "a483e70b1c2d"};
  EXPECT_EQ(SYSTEM_INFO().get(), want);
  EXPECT_EQ(calls, (std::vector<std::string>{"route -n get default", "networksetup -getmacaddress en0"}));
  EXPECT_EQ(field_value("brand"), "Apple M1");
  EXPECT_EQ(field_value("nope"), std::nullopt);

  std::vector<std::string> all(FIELD_NAMES.begin(), FIELD_NAMES.end());
  all.insert(all.begin() + 3, "unknown-name");
  const Bytes fp = get_fingerprint(all);
  std::string s;
  for (auto n : FIELD_NAMES) s += *field_value(n);
  EXPECT_EQ(fp, fingerprint_of(s, FINGERPRINT_KEY));
  EXPECT_EQ(fp.size(), 96u);
  EXPECT_EQ(hex(get_fingerprint({"none", "of", "them"})), EMPTY_SHA512);
}

TEST_F(FingerprintInfoTest, FallbacksWhenSourcesFail) {
  macos_shim::sysctl::remove("hw.logicalcpu");
  macos_shim::sysctl::remove("hw.physicalcpu");
  detail::set_id_source([] { return std::string("host-name-x\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9"); });
  tools("route: writing to routing socket: not in table\n", "");
  collect_system_info();
  const SystemInfo s = SYSTEM_INFO().get();
  EXPECT_EQ(s.brand, "");
  EXPECT_EQ(s.speed_max, "");
  EXPECT_EQ(s.cores, "0");
  EXPECT_EQ(s.physical_cores, "1");
  EXPECT_EQ(s.mem_total, "0");
  // Cut to 16 bytes, backing off to a character boundary.
  EXPECT_EQ(s.id, "host-name-x\xc3\xa9\xc3\xa9");
  // No default route: the interface list, upper case, without colons.
  EXPECT_EQ(s.addr, [] {
    std::string a = interface_list_mac();
    std::erase(a, ':');
    return a;
  }());
  EXPECT_EQ(s.addr.find_first_not_of("0123456789ABCDEF"), std::string::npos);
  EXPECT_EQ(calls.size(), 1u);
}

TEST_F(FingerprintInfoTest, MalformedNetworksetupFallsBackToTheInterfaceList) {
  tools("interface: en0\n", "Ethernet Address: N/A\n");
  collect_system_info();
  std::string a = interface_list_mac();
  std::erase(a, ':');
  EXPECT_EQ(SYSTEM_INFO().get().addr, a);
  EXPECT_EQ(calls.size(), 2u);
}

TEST(SysctlShimTest, BehavesLikeTheSystemCall) {
  macos_shim::sysctl::set_string("kern.test", "hello");
  size_t len = 0;
  ASSERT_EQ(sysctlbyname("kern.test", nullptr, &len, nullptr, 0), 0);
  EXPECT_EQ(len, 6u);
  char small[3];
  len = sizeof small;
  EXPECT_EQ(sysctlbyname("kern.test", small, &len, nullptr, 0), -1);
  EXPECT_EQ(errno, ENOMEM);
  int v = 1;
  EXPECT_EQ(sysctlbyname("kern.test", nullptr, nullptr, &v, sizeof v), -1);
  EXPECT_EQ(errno, EPERM);
  macos_shim::sysctl::remove("kern.test");
  EXPECT_EQ(sysctlbyname("kern.test", nullptr, &len, nullptr, 0), -1);
  EXPECT_EQ(errno, ENOENT);
  // The host's own values are there by default.
  int32_t cpus = 0;
  len = sizeof cpus;
  ASSERT_EQ(sysctlbyname("hw.logicalcpu", &cpus, &len, nullptr, 0), 0);
  EXPECT_GT(cpus, 0);
}

}  // namespace

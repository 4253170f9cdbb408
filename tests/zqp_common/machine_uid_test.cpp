#include <gtest/gtest.h>
#include <unistd.h>

#include "config/identity.h"
#include "identity_support.h"
#include "lib.h"

using namespace zqp_common;
using qexa_test::FakeIoreg;

namespace {

constexpr std::string_view NO_MATCH = "No matching IOPlatformUUID in `ioreg -rd1 -c IOPlatformExpertDevice` command.";

TEST(IoregOutput, FindsThePlatformUuid) {
  const std::pair<std::string, std::string> found[] = {
      {qexa_test::ioreg_output(qexa_test::UUID_A), std::string(qexa_test::UUID_A)},
      {"\"IOPlatformUUID\" = \"abc\"", "abc"},
      {"  \"IOPlatformUUID\"=  \"  x-y \"  \n", "x-y"},
      {"\"IOPlatformUUID\" = \"\"\n\"IOPlatformUUID\" = \"second\"\n", "second"},  // empty value skipped
  };
  for (const auto& [out, uuid] : found) EXPECT_EQ(parse_ioreg_uuid(out).value(), uuid) << out;

  const std::string none[] = {"", "\"IOPlatformSerialNumber\" = \"X\"\n", "IOPlatformUUID\n",
                              "\"IOPlatformUUID\" = \"\"\n"};
  for (const auto& out : none) EXPECT_EQ(parse_ioreg_uuid(out).error().message, NO_MATCH) << out;
}

TEST(MachineUid, FailingToolIsAFailedRead) {
  process::set_runner([](const std::string&, const std::vector<std::string>&) -> Result<process::CommandOutput> {
    return process::CommandOutput{1, "", "boom"};
  });
  EXPECT_FALSE(read_machine_uid());
  process::set_runner([](const std::string&, const std::vector<std::string>&) -> Result<process::CommandOutput> {
    return fail("Failed to run ioreg: No such file or directory");
  });
  EXPECT_EQ(read_machine_uid().error().message, "Failed to run ioreg: No such file or directory");
  process::set_runner([](const std::string&, const std::vector<std::string>&) -> Result<process::CommandOutput> {
    return process::CommandOutput{0, "nothing here\n", ""};
  });
  EXPECT_EQ(read_machine_uid().error().message, NO_MATCH);
  process::set_runner({});
}

TEST(MachineUid, AsksIoregForThePlatformExpertDevice) {
  std::vector<std::string> seen;
  process::set_runner([&](const std::string& program, const std::vector<std::string>& args)
                          -> Result<process::CommandOutput> {
    seen.push_back(program);
    seen.insert(seen.end(), args.begin(), args.end());
    return process::CommandOutput{0, qexa_test::ioreg_output(qexa_test::UUID_A), ""};
  });
  const auto bytes = machine_uid_bytes();
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), qexa_test::UUID_A);
  EXPECT_EQ(seen, (std::vector<std::string>{"ioreg", "-rd1", "-c", "IOPlatformExpertDevice"}));
  // Read once: later calls do not run the tool again.
  machine_uid_bytes();
  EXPECT_EQ(seen.size(), 4u);
  process::set_runner({});
}

TEST(MachineUid, StartupRetriesThenFallsBackToThePublicKeyAndRecovers) {
  qexa_test::TempHome home;
  FakeIoreg ioreg("");
  qexa_test::CaptureLog log;
  const int attempts = geteuid() == 0 ? 16 : 8;

  const auto first = machine_uid_bytes();
  config::detail::wait_key_pair_saves();
  EXPECT_EQ(first, config::Config::get_key_pair().second);
  EXPECT_EQ(first.size(), 32u);
  EXPECT_GE(ioreg.calls(), attempts + 1);  // start-up attempts, then one more read per call
  EXPECT_TRUE(log.contains("Failed to get machine uid in macOS retry #0: "));
  EXPECT_TRUE(log.contains(fmt::format("Failed to get machine uid in macOS retry #{}: ", attempts - 1)));
  EXPECT_FALSE(log.contains(fmt::format("retry #{}:", attempts)));

  // Later failures: one read per call, logged at most 30 times.
  const int before = ioreg.calls();
  for (int i = 0; i < 40; ++i) machine_uid_bytes();
  EXPECT_EQ(ioreg.calls(), before + 40);
  int later = 0;
  for (const auto& m : log.messages()) later += m.starts_with("Failed to get machine uid: ");
  EXPECT_EQ(later, 30);

  // Once readable, the UID is kept for good.
  ioreg.set(qexa_test::UUID_A);
  auto bytes = machine_uid_bytes();
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), qexa_test::UUID_A);
  ioreg.set(qexa_test::UUID_B);
  bytes = machine_uid_bytes();
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), qexa_test::UUID_A);
}

}  // namespace

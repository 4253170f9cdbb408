// The ioreg stand-in of shims/macos/bin, run for real through PATH.
#include <cctype>

#include <gtest/gtest.h>
#include <unistd.h>

#include "lib.h"
#include "support/temp_dir.h"

using namespace zqp_common;

namespace {

TEST(MachineUid, StandInToolOnPathPrintsThisMachinesUuid) {
  if (access("/etc/machine-id", R_OK) != 0) GTEST_SKIP() << "no /etc/machine-id on this machine";
  std::string id = qexa_test::read_file("/etc/machine-id");
  id = id.substr(0, 32);
  for (auto& c : id) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const std::string want = id.substr(0, 8) + "-" + id.substr(8, 4) + "-" + id.substr(12, 4) + "-" + id.substr(16, 4) +
                           "-" + id.substr(20);

  const char* old_path = getenv("PATH");
  qexa_test::ScopedEnv path("PATH", std::string(QEXA_SHIMS_BIN) + ":" + (old_path ? old_path : "/usr/bin:/bin"));
  auto uid = read_machine_uid();
  ASSERT_TRUE(uid) << uid.error().message;
  EXPECT_EQ(*uid, want);
  EXPECT_EQ(uid->size(), 36u);
}

}  // namespace

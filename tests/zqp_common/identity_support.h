// Shared set-up of the identity tests: a temporary HOME, a stand-in ioreg
// whose answer the test controls, and an independent sealer for fixtures.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <string_view>

#include <sodium.h>

#include "base64.h"
#include "config/paths.h"
#include "lib.h"
#include "password_security.h"
#include "process.h"
#include "support/capture_log.h"
#include "support/temp_dir.h"

namespace qexa_test {

inline constexpr std::string_view UUID_A = "3D1219C7-C4C5-404A-AA1F-6D2A48ADFDA4";
inline constexpr std::string_view UUID_B = "0F0E0D0C-0B0A-4909-8807-060504030201";

inline std::string ioreg_output(std::string_view uuid) {
  return "+-o Mac  <class IOPlatformExpertDevice, id 0x100000110, registered, matched, active>\n"
         "    {\n"
         "      \"IOPlatformSerialNumber\" = \"QEXA00000000\"\n"
         "      \"IOPlatformUUID\" = \"" +
         std::string(uuid) + "\"\n    }\n";
}

// The ioreg answer for this process; an empty UUID makes the tool fail.
class FakeIoreg {
 public:
  explicit FakeIoreg(std::string_view uuid) : state_(std::make_shared<State>()) {
    set(uuid);
    auto s = state_;
    zqp_common::process::set_runner([s](const std::string& program, const std::vector<std::string>&)
                                        -> zqp_common::Result<zqp_common::process::CommandOutput> {
      ++s->calls;
      if (program != "ioreg") return zqp_common::fail("unexpected program " + program);
      std::string uuid = *std::atomic_load(&s->uuid);
      if (uuid.empty()) return zqp_common::process::CommandOutput{1, "", "ioreg: failed"};
      return zqp_common::process::CommandOutput{0, ioreg_output(uuid), ""};
    });
    zqp_common::detail::set_retry_sleep([](std::chrono::milliseconds) {});
  }
  ~FakeIoreg() { zqp_common::process::set_runner({}); }
  void set(std::string_view uuid) { std::atomic_store(&state_->uuid, std::make_shared<const std::string>(uuid)); }
  int calls() const { return state_->calls; }

 private:
  struct State {
    std::shared_ptr<const std::string> uuid;
    std::atomic<int> calls{0};
  };
  std::shared_ptr<State> state_;
};

// The stored "00" text of clear sealed under key material (cut or filled to
// 32 bytes), written without the code under test.
inline std::string seal_with(std::string_view material, std::string_view clear, bool legacy = false) {
  if (sodium_init() < 0) std::abort();
  unsigned char key[32] = {};
  std::memcpy(key, material.data(), std::min<size_t>(material.size(), 32));
  std::vector<uint8_t> out;
  unsigned char nonce[24] = {};
  if (!legacy) {
    randombytes_buf(nonce, sizeof nonce);
    out.push_back(0x01);
    out.insert(out.end(), nonce, nonce + 24);
  }
  std::vector<uint8_t> box(clear.size() + 16);
  crypto_secretbox_easy(box.data(), reinterpret_cast<const unsigned char*>(clear.data()), clear.size(), nonce, key);
  out.insert(out.end(), box.begin(), box.end());
  return "00" + zqp_common::base64::encode(out);
}

inline std::filesystem::path identity_path() { return zqp_common::config::config_file_path(""); }

}  // namespace qexa_test

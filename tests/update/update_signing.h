// The throwaway release-signing key of the test build and helpers that make
// signed update sidecars with it.
#pragma once

#include <array>
#include <string>

#include <sodium.h>

#include "base64.h"
#include "updater/update_metadata.h"

namespace update_test {

// The seed whose public half the update tests trust (test_update_key.cpp).
inline std::array<unsigned char, 64> test_secret_key() {
  std::array<unsigned char, 32> seed{};
  for (int i = 0; i < 32; ++i) seed[i] = static_cast<unsigned char>(0x51 + i * 7);
  std::array<unsigned char, 32> pk{};
  std::array<unsigned char, 64> sk{};
  if (sodium_init() < 0) return sk;
  crypto_sign_seed_keypair(pk.data(), sk.data(), seed.data());
  return sk;
}

inline std::string sign_base64(const std::string& metadata) {
  const std::string message = std::string(libkelvoran::updater::SIGNED_MESSAGE_PREFIX) + metadata;
  std::array<unsigned char, 64> sig{};
  const auto sk = test_secret_key();
  crypto_sign_ed25519_detached(sig.data(), nullptr, reinterpret_cast<const unsigned char*>(message.data()),
                             message.size(), sk.data());
  return zqp_common::base64::encode(std::string_view(reinterpret_cast<const char*>(sig.data()), sig.size()));
}

inline std::string signature_json(const std::string& base64, const std::string& key_id = "4995-lp56120-wxft") {
  return R"({"schema_version":1,"algorithm":"ed25519","key_id":")" + key_id + R"(","signature":")" + base64 + R"("})";
}

struct Artifact {
  std::string platform = "macos", arch = "aarch64", format = "dmg", url, file_name, sha256;
  std::uint64_t size = 0;
};

inline std::string artifact_json(const Artifact& a) {
  return R"({"platform":")" + a.platform + R"(","arch":")" + a.arch + R"(","format":")" + a.format + R"(","url":")" +
         a.url + R"(","file_name":")" + a.file_name + R"(","size":)" + std::to_string(a.size) + R"(,"sha256":")" +
         a.sha256 + R"("})";
}

inline std::string metadata_json(const std::string& release_id, const std::string& version,
                                 const std::string& artifacts, const std::string& key_id = "4995-lp56120-wxft") {
  return R"({"schema_version":1,"app":"kelvoran","package_id":"kelvoran","version":")" + version +
         R"(","release_id":")" + release_id + R"(","published_at":"2026-12-01T00:00:00Z","signature_key_id":")" +
         key_id + R"(","artifacts":[)" + artifacts + "]}";
}

}  // namespace update_test

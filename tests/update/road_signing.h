// The custom-client signer of the whole-road update test: the test signs
// the bundles' "custom.txt" with it and its test build of `service` trusts
// its public half in place of the built-in one.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include <sodium.h>

#include "base64.h"

namespace update_test {

struct RoadSigner {
  std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> pk{};
  std::array<unsigned char, crypto_sign_SECRETKEYBYTES> sk{};
  RoadSigner() {
    std::array<unsigned char, crypto_sign_SEEDBYTES> seed{};
    for (std::size_t i = 0; i < seed.size(); ++i) seed[i] = static_cast<unsigned char>(0x2d + i * 11);
    if (sodium_init() >= 0) crypto_sign_seed_keypair(pk.data(), sk.data(), seed.data());
  }
  std::string public_key() const {
    return zqp_common::base64::encode(std::string_view(reinterpret_cast<const char*>(pk.data()), pk.size()));
  }
  // The file's text: Base64 of the signed message.
  std::string custom_client_file(std::string_view message) const {
    std::string out(message.size() + crypto_sign_BYTES, '\0');
    unsigned long long len = 0;
    crypto_sign(reinterpret_cast<unsigned char*>(out.data()), &len, reinterpret_cast<const unsigned char*>(message.data()),
                message.size(), sk.data());
    out.resize(len);
    return zqp_common::base64::encode(out);
  }
};

}  // namespace update_test

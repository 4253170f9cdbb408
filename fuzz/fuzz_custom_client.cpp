// Whatever a correctly signed custom-client file holds, reading it never
// fails and fills the maps with text values only; unsigned input is refused.
#include <cstdint>
#include <cstdlib>
#include <string>

#include <sodium.h>

#include "common/custom_client.h"
#include "config/paths.h"
#include "config/settings.h"
#include "log.h"

using namespace libkelvoran;
namespace config = zqp_common::config;

namespace {

// Feeds each input to the custom-client reader twice as it stands, raw and trimmed, and then once
// signed with a test key whose public half the reader has been given. The settings maps and the
// application name are process-wide, so each run first resets the maps and finally restores the
// name. Without that, one input's settings would leak into the next run's checks.
struct Quiet final : zqp_common::log::Sink {
  bool enabled(zqp_common::log::Level, std::string_view) const override { return false; }
  void write(const zqp_common::log::Record&) override {}
};

// The fixed seed gives the same key pair in every process, so a failing input can be replayed.
// Construction also installs the silent log sink, so it must come before the first read.
struct Key {
  unsigned char pk[crypto_sign_PUBLICKEYBYTES];
  unsigned char sk[crypto_sign_SECRETKEYBYTES];
  Key() {
    unsigned char seed[crypto_sign_SEEDBYTES] = {1};
    crypto_sign_seed_keypair(pk, sk, seed);
    char b64[64];
    sodium_bin2base64(b64, sizeof b64, pk, sizeof pk, sodium_base64_VARIANT_ORIGINAL);
    common::set_custom_client_public_key(std::string(b64));
    zqp_common::log::set_sink(std::make_shared<Quiet>());
  }
};

std::string base64(const unsigned char* bytes, size_t size) {
  // The encoded length counts the terminating NUL, which the later `resize` drops.
  std::string out(sodium_base64_ENCODED_LEN(size, sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), bytes, size, sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);
  return out;
}

void clear_maps() {
  for (auto* m : {&config::OVERRIDE_SETTINGS(), &config::OVERRIDE_LOCAL_SETTINGS(), &config::OVERRIDE_DISPLAY_SETTINGS(),
                  &config::DEFAULT_LOCAL_SETTINGS(), &config::DEFAULT_DISPLAY_SETTINGS(), &config::BUILTIN_SETTINGS(),
                  &config::PRESET_CREDENTIALS()})
    m->set({});
  // This map goes back to the built-in defaults, not to empty like the others.
  config::DEFAULT_SETTINGS().set(config::builtin_default_settings());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const Key key;
  clear_maps();
  const std::string name_before = config::app_name();

  // Unsigned input never changes anything.
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  common::read_custom_client(text);
  common::read_custom_client(common::trim_unicode_space(text));
  if (config::app_name() != name_before || !config::PRESET_CREDENTIALS().get().empty()) std::abort();

  // `crypto_sign` writes the signature followed by the message, so the buffer needs
  // `crypto_sign_BYTES` more than the input; a 10-byte input takes 74.
  std::string signed_msg(size + crypto_sign_BYTES, '\0');
  unsigned long long len = 0;
  crypto_sign(reinterpret_cast<unsigned char*>(signed_msg.data()), &len, data, size, key.sk);
  common::read_custom_client(base64(reinterpret_cast<const unsigned char*>(signed_msg.data()), len));
  // `clear_maps` does not touch the name, so a signed input that changed it is undone here.
  config::APP_NAME().set(name_before);
  return 0;
}

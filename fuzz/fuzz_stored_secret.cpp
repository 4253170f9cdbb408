// The stored-secret decoders on arbitrary text: strict Base64 round-trips,
// nothing that does not open is reported as decrypted, and clear text that
// is sealed always opens to itself. The identity-file reader rides along:
// whatever it accepts is written back and read again unchanged.
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <stdlib.h>
#include <string>

#include <unistd.h>

#include "base64.h"
#include "config/identity.h"
#include "config/permanent_password.h"
#include "lib.h"
#include "password_security.h"
#include "private_home.h"
#include "process.h"
#include "text.h"

using namespace zqp_common;
namespace ps = zqp_common::password_security;

namespace {

void setup() {
  static const bool done = [] {
    fuzz_support::private_home("fuzz_stored_secret");
    fuzz_support::fixed_platform_uuid();
    return true;
  }();
  (void)done;
}

void check_decoders(const std::string& text) {
  if (auto bytes = zqp_common::base64::decode(text)) {
    if (zqp_common::base64::encode(*bytes) != text) std::abort();
  }

  const auto d = ps::decrypt_stored_str(text, "00");
  if (d.decrypted) {
    if (text.size() <= 2 || text.substr(0, 2) != "00" || d.needs_store) std::abort();
    if (!text::is_valid_utf8(d.text)) std::abort();
  } else {
    if (d.text != text) std::abort();
    if (d.needs_store != (!text.empty() && !ps::looks_encrypted(text))) std::abort();
  }

  const auto h = config::permanent_password::decrypt_hash_form(text);
  if (!h.decrypted && (h.text != text || !h.needs_store)) std::abort();
  if (config::permanent_password::decode_hash(text) && !h.decrypted) std::abort();

  config::Config record;
  record.password = text;
  record.salt = text.size() % 2 ? "salt" : "";
  (void)config::Config::check_password_storage(record);
}

void put(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  if (!out) std::abort();
}

void check_reader(const std::string& text) {
  const std::string path = fuzz_support::private_home("fuzz_stored_secret") + "/identity.toml";
  put(path, text);
  auto record = config::Config::read_file(path);
  if (!record) return;
  auto written = config::to_toml(record->to_toml_table());
  if (!written) return;  // a key of keys_confirmed that is not UTF-8 cannot be parsed in the first place
  put(path, *written);
  auto again = config::Config::read_file(path);
  if (!again) std::abort();
  again->id = record->id;  // "id" is read but never written
  if (*again != *record) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  setup();
  if (size == 0) return 0;
  const std::string rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 4) {
    case 0:
      check_decoders(rest);
      break;
    case 1: {
      // Seal the rest, then damage one byte of the stored text.
      if (rest.empty() || !text::is_valid_utf8(rest) || ps::looks_encrypted(rest)) break;
      const std::string stored = ps::encrypt_stored_str(rest);
      const auto d = ps::decrypt_stored_str(stored, "00");
      if (!d.decrypted || d.text != rest || d.needs_store) std::abort();
      if (ps::encrypt_or_keep_stored(rest, stored) != stored) std::abort();
      std::string damaged = stored;
      const size_t at = static_cast<uint8_t>(rest[0]) % damaged.size();
      damaged[at] = static_cast<char>(damaged[at] ^ 0x01);
      check_decoders(damaged);
      if (at >= 2 && ps::decrypt_stored_str(damaged, "00").decrypted &&
          ps::decrypt_stored_str(damaged, "00").text != rest)
        std::abort();
      break;
    }
    case 3:
      check_reader(rest);
      break;
    default:
      check_decoders("00" + rest);
      check_decoders("01" + rest);
      break;
  }
  return 0;
}

// The grant store's readers on arbitrary text: whatever the strict reader
// accepts is valid JSON, is written back in the one byte-exact form and reads
// back equal; the legacy list reader accepts only valid JSON; the stored-text
// decoder never accepts what does not open, and on a sealed text it agrees
// with the JSON reader.
#include <cstdint>
#include <cstdlib>
#include <stdlib.h>
#include <string>

#include <nlohmann/json.hpp>

#include "base64.h"
#include "password_security.h"
#include "private_home.h"
#include "process.h"
#include "trusted_devices/storage.h"

namespace td = libkelvoran::trusted_devices;

namespace {

void setup() {
  static const bool done = [] {
    fuzz_support::private_home("fuzz_trusted_grants");
    fuzz_support::fixed_platform_uuid();
    return true;
  }();
  (void)done;
}

void check_store_json(const std::string& text) {
  auto g = td::storage::parse_grants_json(text);
  if (!g) return;
  if (!nlohmann::json::accept(text)) std::abort();
  const std::string written = td::storage::grants_json(*g);
  auto again = td::storage::parse_grants_json(written);
  if (!again || *again != *g || td::storage::grants_json(*again) != written) std::abort();
  // What the management list would show is valid JSON too.
  if (!nlohmann::json::accept(td::device_list_text(g->records))) std::abort();
}

void check_legacy_json(const std::string& text) {
  auto list = td::storage::parse_legacy_json(text);
  if (list && !nlohmann::json::accept(text)) std::abort();
  if (!list) return;
  for (const auto& d : *list)
    if (!d.hwid.empty() && !nlohmann::json::accept(td::storage::legacy_verifier_text(d))) std::abort();
}

void check_stored(const std::string& text) {
  auto g = td::storage::decode_grants(text);
  if (!g) return;
  if (text.size() < 2 || text.compare(0, 2, "00") != 0) std::abort();
  auto sealed = td::storage::encode_grants(*g);
  if (!sealed) std::abort();
  auto back = td::storage::decode_grants(*sealed);
  if (!back || *back != *g) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  setup();
  if (size == 0) return 0;
  const std::string rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 4) {
    case 0:
      check_store_json(rest);
      break;
    case 1:
      check_legacy_json(rest);
      break;
    case 2:
      check_stored(rest);
      break;
    default: {
      // The rest sealed as a stored text: the whole decoder agrees with the JSON reader.
      namespace ps = zqp_common::password_security;
      auto sealed = ps::symmetric_crypt(std::span(data + 1, size - 1), true);
      if (!sealed) std::abort();
      const std::string stored = "00" + zqp_common::base64::encode(*sealed);
      auto decoded = td::storage::decode_grants(stored);
      auto parsed = td::storage::parse_grants_json(rest);
      if (decoded.has_value() != parsed.has_value() || (decoded && *decoded != *parsed)) std::abort();
      check_stored(stored);
      break;
    }
  }
  return 0;
}

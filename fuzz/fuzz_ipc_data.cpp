// Any frame that reads as a Data encodes to a text that reads back as the
// same Data; encoding may refuse only a float that is not finite. A frame
// that reads is always valid JSON.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include <nlohmann/json.hpp>

#include "ipc/data.h"

using libkelvoran::ipc::Data;
namespace data = libkelvoran::ipc::data;

namespace {
[[noreturn]] void die(const char* what, std::string_view a, std::string_view b) {
  std::fprintf(stderr, "%s\n  %.*s\n  %.*s\n", what, static_cast<int>(a.size()), a.data(), static_cast<int>(b.size()),
               b.data());
  std::abort();
}
// The mark of a forgiven configuration field is about the text it came
// from; a re-encoded text is complete.
void clear_mark(Data& d) {
  if (auto* s = std::get_if<data::SyncConfig>(&d.value)) s->incomplete = false;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(bytes), size);
  auto first = Data::read_json(text);
  if (!first) return 0;
  if (!nlohmann::json::accept(text)) {
    // The oracle refuses what the JSON grammar allows but it cannot hold:
    // floats beyond the double range and escaped lone surrogates (a skipped
    // unknown value may hold either).
    try {
      const auto parsed = nlohmann::json::parse(text);
      (void)parsed;
    } catch (const nlohmann::json::exception& e) {
      const std::string_view what = e.what();
      if (what.find("number overflow") == std::string_view::npos && what.find("surrogate") == std::string_view::npos)
        die("read a text that is not JSON", text, e.what());
    }
  }
  auto encoded = first->write_json();
  if (!encoded) {
    // The one value that may not travel: a float that is not finite, which
    // would be written as null and so never read back.
    if (encoded.error().message != "a floating-point value that is not finite cannot be written")
      die("encoding refused a value that was read", text, encoded.error().message);
    return 0;
  }
  auto second = Data::read_json(*encoded);
  if (!second) die("encoded text does not read", *encoded, second.error().message);
  clear_mark(*first);
  clear_mark(*second);
  if (!(*first == *second)) die("decode-encode-decode differs", text, *encoded);
  auto again = second->write_json();
  if (!again || !Data::read_json(*again)) die("second encoding does not read", *encoded, again ? *again : "");
  return 0;
}

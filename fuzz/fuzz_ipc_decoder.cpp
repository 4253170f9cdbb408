// The two routes of the frame decoder agree: a message read with its "c"
// after "t" and the same text with the two members exchanged give the same
// Data, except that a content held before its tag must also pass the
// nesting budget and number rules inside keys the text route only skips, and
// may name nested variants by index and give a unit's null as {}.
// Whatever reads writes back to a text that reads as the same message in
// both key orders and in the array form, and every text reads as it does
// spaced out (where only the general reader reads).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "ipc/decoder.h"
#include "support/spaced_json.h"

namespace ipc = libkelvoran::ipc;
namespace json = libkelvoran::ipc::json;
namespace data = libkelvoran::ipc::data;
using ipc::Data;

namespace {

[[noreturn]] void die(const char* what, std::string_view a, std::string_view b) {
  std::fprintf(stderr, "%s\n  %.*s\n  %.*s\n", what, static_cast<int>(a.size()), a.data(), static_cast<int>(b.size()),
               b.data());
  std::abort();
}

// The mark of a forgiven configuration field belongs to the text it came
// from; a re-encoded text is complete.
Data cleared(Data d) {
  if (auto* s = std::get_if<data::SyncConfig>(&d.value)) s->incomplete = false;
  return d;
}

struct Member {
  std::string_view key_text;  // the key as written, quotes included
  std::string key;
  std::string_view value;
};

// The members of a top-level object, as written; nothing when the text is
// not one well-formed object (so that rewriting it changes nothing else).
std::optional<std::vector<Member>> members(std::string_view text) {
  json::Reader r(text);
  if (!r.begin_object("a map")) return std::nullopt;
  std::vector<Member> out;
  if (r.consume('}')) return r.finish() ? std::optional(out) : std::nullopt;
  for (;;) {
    r.skip_ws();
    const std::size_t key_begin = r.pos();
    auto key = r.read_string();
    if (!key) return std::nullopt;
    const std::size_t key_end = r.pos();
    if (!r.consume(':')) return std::nullopt;
    r.skip_ws();
    const std::size_t value_begin = r.pos();
    if (!r.skip_value()) return std::nullopt;
    out.push_back(Member{text.substr(key_begin, key_end - key_begin), std::move(*key),
                         text.substr(value_begin, r.pos() - value_begin)});
    if (r.consume('}')) return r.finish() ? std::optional(out) : std::nullopt;
    if (!r.consume(',')) return std::nullopt;
  }
}

std::string join(const std::vector<Member>& ms) {
  std::string s = "{";
  for (std::size_t i = 0; i < ms.size(); ++i) {
    if (i) s += ',';
    s += ms[i].key_text;
    s += ':';
    s += ms[i].value;
  }
  return s + "}";
}

// The written text {"t":"N","c":C} (or {"t":"N"}) in the other forms.
void check_written(const Data& d) {
  auto text = d.write_json();
  if (!text) return;  // a value that cannot travel
  auto back = ipc::decode_frame(*text);
  if (!back) die("written text does not read", *text, "");
  if (!(cleared(*back) == cleared(d))) die("decode-encode-decode differs", *text, "");
  auto ms = members(*text);
  if (!ms || ms->empty()) die("written text is not an object", *text, "");
  const std::string_view tag = (*ms)[0].value;
  const std::string_view content = ms->size() > 1 ? (*ms)[1].value : std::string_view("null");
  const std::string forms[] = {
      fmt::format(R"({{"c":{},"t":{}}})", content, tag),
      fmt::format("[{},{}]", tag, content),
  };
  for (const auto& form : forms) {
    auto other = ipc::decode_frame(form);
    if (!other) die("written content does not read in another form", form, *text);
    if (!(*other == *back)) die("forms of the written text differ", form, *text);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(bytes), size);
  const auto decoded = ipc::decode_frame(text);
  if (decoded) check_written(*decoded);
  // The one-pass reading of the compact form reads what the general reader
  // reads, and refuses what it refuses.
  if (const std::string spaced = test_support::spaced_out(text); !(ipc::decode_frame(spaced) == decoded))
    die("the compact and the general reading differ", text, spaced);

  auto ms = members(text);
  if (!ms) return 0;
  std::size_t t = ms->size(), c = ms->size(), nt = 0, nc = 0;
  for (std::size_t i = 0; i < ms->size(); ++i) {
    if ((*ms)[i].key == "t") t = i, ++nt;
    if ((*ms)[i].key == "c") c = i, ++nc;
  }
  if (nt != 1 || nc != 1) return 0;
  auto swapped_members = *ms;
  std::swap(swapped_members[t].value, swapped_members[c].value);
  std::swap(swapped_members[t].key_text, swapped_members[c].key_text);
  const std::string swapped = join(swapped_members);
  const auto exchanged = ipc::decode_frame(swapped);

  const bool tag_was_first = t < c;
  const auto& tag_first = tag_was_first ? decoded : exchanged;
  const auto& content_first = tag_was_first ? exchanged : decoded;
  const std::string_view tf_text = tag_was_first ? text : swapped;
  const std::string_view cf_text = tag_was_first ? swapped : text;
  if (content_first && tag_first) {
    if (!(*content_first == *tag_first)) die("the two key orders differ", cf_text, tf_text);
  } else if (tag_first) {
    // Allowed only where the held content breaks the tree's rules.
    if (json::check_held_text((*ms)[c].value, 1)) die("tag first reads where content first does not", tf_text, cf_text);
  }
  return 0;
}

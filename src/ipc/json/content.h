// The buffered value tree of the IPC decoder: a JSON value held whole because
// its meaning is not known yet (a content that arrives before its tag), and
// the primitive readers that turn its nodes into field values by the same
// value readings as the text readers.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ipc/json/reader.h"

namespace libkelvoran::ipc::json {

// One JSON value. A sequence holds its elements in `items`, or, while every
// element is an unsigned integer up to 255, packed in `bytes` (a byte array
// then moves out whole); a map holds its entries in document order as key,
// value, key, value ... (keys are text nodes; a repeated key keeps both).
struct Content {
  enum class Kind : std::uint8_t { Null, Bool, Unsigned, Signed, Real, Text, Sequence, Map };

  Kind kind = Kind::Null;
  bool boolean = false;
  std::uint64_t u = 0;  // Unsigned
  std::int64_t i = 0;   // Signed (always negative)
  double f = 0;         // Real
  std::string text;
  std::vector<Content> items;
  std::vector<std::uint8_t> bytes;

  // Elements of a sequence.
  std::size_t size() const { return bytes.empty() ? items.size() : bytes.size(); }
  // Turns packed elements into nodes.
  void unpack();
  std::size_t map_size() const { return items.size() / 2; }
  const Content& map_key(std::size_t n) const { return items[2 * n]; }
  Content& map_value(std::size_t n) { return items[2 * n + 1]; }
};

// Reads one JSON value at the reader's position into a tree. Containers use
// the reader's nesting budget; numbers are classified as unsigned (0 and up,
// below 2^64), signed (negative, from -2^63) or real (everything else,
// including -0); a number too large for a double is refused.
Result<Content> read_content(Reader& r);
// Whether `text` (one held value, as it stood `depth` levels deep) reads
// into a tree: the outcome of read_content and drop_content, without
// building the nodes.
Result<void> check_held_text(std::string_view text, int depth);
// Releases a tree (kept for symmetry with the readers that consume nodes).
inline void drop_content(Content&& c) { Content gone = std::move(c); }

// The primitive readers; each consumes its node.
Result<std::string> string_from_content(Content&& c);
Result<bool> bool_from_content(Content&& c);
Result<std::int32_t> i32_from_content(Content&& c);
Result<std::uint32_t> u32_from_content(Content&& c);
Result<std::int64_t> i64_from_content(Content&& c);
Result<std::uint64_t> u64_from_content(Content&& c);
Result<float> f32_from_content(Content&& c);
Result<std::uint8_t> u8_element_from_content(Content&& c);
// Reserves at most this many bytes before reading a sequence.
inline constexpr std::size_t MAX_BYTES_RESERVE = 1'048'576;
Result<std::vector<std::uint8_t>> bytes_from_content(Content&& c);
Result<std::pair<std::string, std::string>> string_pair_from_content(Content&& c);
Result<std::optional<std::string>> option_string_from_content(Content&& c);
Result<std::optional<bool>> option_bool_from_content(Content&& c);
Result<void> unit_variant_from_content(Content&& c);

// How a node is named in refusals ("integer `5`", "a map", ...).
std::string describe(const Content& c);

}  // namespace libkelvoran::ipc::json

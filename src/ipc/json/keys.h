// Key classification of adjacently tagged objects ({"t":..., "c":...}), used
// by the `Data` envelope and by every nested enum written the same way.
#pragma once

#include <bit>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "ipc/json/reader.h"

namespace libkelvoran::ipc::json {

enum class KeyKind { Tag, Content, Other, End };

// Reads the next key of an open object (and the ":" after it) and says
// whether it is the tag key, the content key, another key (whose value the
// caller skips) or the end of the object ("}" consumed). Keys compare by
// their exact bytes after unescaping.
inline Result<KeyKind> visit_tag_or_content_key(Reader& r, bool& first, std::string_view tag_key = "t",
                                                std::string_view content_key = "c") {
  std::string_view key;
  auto more = r.next_key(first, key);
  if (!more) return std::unexpected(more.error());
  if (!*more) return KeyKind::End;
  if (same_key(key, tag_key)) return KeyKind::Tag;
  if (same_key(key, content_key)) return KeyKind::Content;
  return KeyKind::Other;
}

// Finds a name in a fixed list (variant names, key names): a small open
// table hashed on the length and three of the bytes, then one exact
// comparison, instead of a comparison with every name before it. A name
// listed twice is found at its first place, as a scan would find it.
class NameIndex {
 public:
  explicit NameIndex(std::span<const std::string_view> names)
      : names_(names), slots_(std::bit_ceil(names.size() * 4 + 4), 0), mask_(slots_.size() - 1) {
    for (std::size_t i = 0; i < names.size(); ++i) {
      std::size_t h = hash(names[i]) & mask_;
      while (slots_[h] != 0 && !same_key(names_[slots_[h] - 1], names[i])) h = (h + 1) & mask_;
      if (slots_[h] == 0) slots_[h] = static_cast<std::uint32_t>(i + 1);
    }
  }
  std::optional<std::size_t> find(std::string_view name) const {
    for (std::size_t h = hash(name) & mask_;; h = (h + 1) & mask_) {
      const std::uint32_t slot = slots_[h];
      if (slot == 0) return std::nullopt;
      if (same_key(names_[slot - 1], name)) return slot - 1;
    }
  }

 private:
  static std::size_t hash(std::string_view s) {
    if (s.empty()) return 0;
    const auto at = [&](std::size_t i) { return static_cast<std::uint64_t>(static_cast<unsigned char>(s[i])); };
    const std::uint64_t mix = s.size() | at(0) << 8 | at(s.size() / 2) << 16 | at(s.size() - 1) << 24;
    return static_cast<std::size_t>((mix * 0x9E3779B97F4A7C15ull) >> 40);
  }

  std::span<const std::string_view> names_;
  std::vector<std::uint32_t> slots_;  // index + 1 of the name there; 0 when free
  std::size_t mask_;
};

}  // namespace libkelvoran::ipc::json

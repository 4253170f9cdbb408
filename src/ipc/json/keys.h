// Key classification of adjacently tagged objects ({"t":..., "c":...}), used
// by the `Data` envelope and by every nested enum written the same way.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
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
// table keyed on the name's length and bytes held as two words (every byte
// of a name up to 16 bytes long), then one comparison of those words,
// instead of a comparison with every name before it. A name listed twice is
// found at its first place, as a scan would find it.
class NameIndex {
 public:
  explicit NameIndex(std::span<const std::string_view> names)
      : names_(names), slots_(std::bit_ceil(names.size() * 4 + 4)), mask_(slots_.size() - 1) {
    for (std::size_t i = 0; i < names.size(); ++i) {
      const Key k = key_of(names[i]);
      std::size_t h = hash(k) & mask_;
      while (slots_[h].index != 0 && !same_key(names_[slots_[h].index - 1], names[i])) h = (h + 1) & mask_;
      if (slots_[h].index == 0) slots_[h] = Slot{k, static_cast<std::uint32_t>(i + 1)};
    }
  }
  std::optional<std::size_t> find(std::string_view name) const {
    const Key k = key_of(name);
    for (std::size_t h = hash(k) & mask_;; h = (h + 1) & mask_) {
      const Slot& slot = slots_[h];
      if (slot.index == 0) return std::nullopt;
      if (slot.key == k && (name.size() <= 16 || same_key(names_[slot.index - 1], name))) return slot.index - 1;
    }
  }

 private:
  struct Key {
    std::uint64_t first = 0, last = 0;
    std::size_t size = 0;
    bool operator==(const Key&) const = default;
  };
  struct Slot {
    Key key;
    std::uint32_t index = 0;  // index + 1 of the name there; 0 when free
  };
  // The first and the last eight bytes (four, or the first, middle and last
  // byte, for shorter names): together they hold a name of up to 16 bytes.
  static Key key_of(std::string_view s) {
    Key k;
    k.size = s.size();
    const char* const p = s.data();
    const std::size_t n = s.size();
    if (n >= 8) {
      std::memcpy(&k.first, p, 8);
      std::memcpy(&k.last, p + n - 8, 8);
    } else if (n >= 4) {
      std::uint32_t a, b;
      std::memcpy(&a, p, 4);
      std::memcpy(&b, p + n - 4, 4);
      k.first = a;
      k.last = b;
    } else if (n > 0) {
      const auto at = [&](std::size_t i) { return static_cast<std::uint64_t>(static_cast<unsigned char>(p[i])); };
      k.first = at(0) | at(n / 2) << 8 | at(n - 1) << 16;
    }
    return k;
  }
  static std::size_t hash(const Key& k) {
    const std::uint64_t mix = (k.first ^ (k.last * 0xC2B2AE3D27D4EB4Full) ^ k.size) * 0x9E3779B97F4A7C15ull;
    return static_cast<std::size_t>(mix >> 40);
  }

  std::span<const std::string_view> names_;
  std::vector<Slot> slots_;
  std::size_t mask_;
};

}  // namespace libkelvoran::ipc::json

// Key classification of adjacently tagged objects ({"t":..., "c":...}), used
// by the `Data` envelope and by every nested enum written the same way.
#pragma once

#include "ipc/json/reader.h"

#include <string_view>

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

}  // namespace libkelvoran::ipc::json

// Decoding of one IPC frame into one `Data`: every accepted form (tag first,
// content first, the two-element array), with a content that precedes its
// tag held as a `json::Content` tree until the tag is known. A frame that is
// not one readable message gives no message; nothing is logged or kept.
#pragma once

#include <optional>
#include <string_view>

#include "ipc/data.h"
#include "ipc/json/content.h"

namespace libkelvoran::ipc {

// The payload of one frame (no terminator); valid UTF-8 as a whole.
std::optional<Data> decode_frame(std::string_view payload);

// The content-first route: `content` is the text of the value of "c" as it
// stood before the tag, at the message's first nesting level. The whole
// value is read into a tree first (so the nesting budget and number rules
// cover every key inside it), then read as the content of variant `index`.
json::Result<Data> read_content_first(std::size_t index, std::string_view content);
// As `read_content_first`, for a content already taken by
// `json::Reader::skip_held_value` (which refuses what its tree would).
json::Result<Data> read_held_content(std::size_t index, std::string_view content);
// The same into `out` (replaced).
json::Result<void> read_held_content(std::size_t index, std::string_view content, Data& out);

// Reads a held tree as the content of variant `index`, for the variants whose
// content is one plain value; the others read from the held text.
std::optional<json::Result<Data>> data_from_content(std::size_t index, json::Content&& content);

}  // namespace libkelvoran::ipc

// Small text helpers shared by the core: UTF-8 checks and the quoted,
// escaped form used when a path or value appears inside a message.
#pragma once

#include <string>
#include <string_view>

namespace zqp_common::text {

bool is_valid_utf8(std::string_view bytes);
// Valid UTF-8, or valid UTF-8 whose last sequence is cut short by the end of
// the bytes (a text read up to a byte limit).
bool is_valid_utf8_prefix(std::string_view bytes);

// Invalid UTF-8 replaced by U+FFFD, one per maximal invalid prefix of a sequence.
std::string lossy_utf8(std::string_view bytes);

// Appends the UTF-8 form of a Unicode scalar value.
void append_utf8(std::string& out, char32_t c);

// The text between double quotes with quotes, backslashes and control
// characters escaped; bytes that are not UTF-8 appear as \xNN.
std::string quoted(std::string_view bytes);

}  // namespace zqp_common::text

// Small text helpers shared by the core: UTF-8 checks and the quoted,
// escaped form used when a path or value appears inside a message.
#pragma once

#include <string>
#include <string_view>

namespace zqp_common::text {

bool is_valid_utf8(std::string_view bytes);

// The text between double quotes with quotes, backslashes and control
// characters escaped; bytes that are not UTF-8 appear as \xNN.
std::string quoted(std::string_view bytes);

}  // namespace zqp_common::text

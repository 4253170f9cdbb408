// The stand-in core's language table: English for the translation keys that
// are not English words themselves. The real core owns the tables of every
// language. The host's working core answers with it (live.h), and so does
// any core with QEXA_ENGLISH_TEXTS=1; the plain core of the tests reads keys
// back as they are.
#pragma once

#include <optional>
#include <string_view>

namespace stand_in::core {

std::optional<std::string_view> englishText(std::string_view key);

}  // namespace stand_in::core

// The stand-in core's language table: English for the translation keys that
// are not English words themselves. The real core owns the tables of every
// language; tests read keys back as they are, so the table answers only
// when QEXA_ENGLISH_TEXTS=1 (scripts/run sets it for the app).
#pragma once

#include <optional>
#include <string_view>

namespace stand_in::core {

std::optional<std::string_view> englishText(std::string_view key);

}  // namespace stand_in::core

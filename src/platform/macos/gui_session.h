// Who has a graphical login session: the users `who` lists whose launchd GUI
// domain exists, plus the console owner. System tools run through the
// command-runner seam of `process`.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace libkelvoran::platform::macos {

// Third field of the first line of `ls <option> <console>` with three fields;
// empty when the command cannot run.
std::string console_user(std::string_view option);
// Ascending, without repeats, never empty (0 when nobody is found).
std::vector<uint32_t> gui_session_uids();

// Decimal digits with one optional leading "+", within 32 bits.
std::optional<uint32_t> parse_uid(std::string_view text);

}  // namespace libkelvoran::platform::macos

// The options as the desktop side sees them: a copy of the merged option map
// taken at first use and kept for the life of the process.
#pragma once

#include <string>

namespace libkelvoran::ui_interface {

// The cached value of the option, or empty text when it is absent.
std::string cached_option(const std::string& key);

}  // namespace libkelvoran::ui_interface

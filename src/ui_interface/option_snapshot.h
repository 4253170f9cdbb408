// The service's snapshot of the merged options, taken at its first use and
// kept for the life of the process: settings read through it change only
// when the service restarts.
#pragma once

#include <string>
#include <string_view>

namespace libkelvoran::ui_interface {

// The option's value in the snapshot, or "" when absent.
std::string snapshot_option(std::string_view key);

namespace detail {
// Tests: drop the snapshot so the next read takes a new one.
void reset_option_snapshot();
}  // namespace detail

}  // namespace libkelvoran::ui_interface

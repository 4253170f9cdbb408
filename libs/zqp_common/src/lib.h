// Machine-level facts of the shared core: the machine UID (the platform UUID
// printed by "ioreg"), read once at start-up with retries.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "error.h"

namespace zqp_common {

// The machine UID as bytes, or the device public key when it cannot be read.
std::vector<uint8_t> machine_uid_bytes();

// The one-time start-up read into MACHINE_UID (16 attempts as root, else 8).
void read_machine_uid_with_retries();

// MACHINE_UID, read once more when unset; nothing when the UID is unreadable.
std::optional<std::string> machine_uid();

// One read of the platform UUID through "ioreg".
Result<std::string> read_machine_uid();

// The platform UUID in ioreg's output.
Result<std::string> parse_ioreg_uuid(std::string_view output);

namespace detail {
// Replaces the pause between start-up attempts (tests); empty restores the real sleep.
void set_retry_sleep(std::function<void(std::chrono::milliseconds)> sleep);
}  // namespace detail

}  // namespace zqp_common

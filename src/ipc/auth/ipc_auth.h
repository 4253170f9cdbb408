// Admission of IPC peers from the kernel's view of them: effective uid, pid,
// the console owner and the executable file the peer runs. Nothing cached.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "error.h"

namespace libkelvoran::ipc {

using zqp_common::Result;

namespace ipc_auth {
// Protected channels: uid 0 or the console owner, running our executable (or
// on "_service" a sibling named after the application or "service").
bool authorize_service_peer(int fd, std::string_view postfix);
}  // namespace ipc_auth

// Owner uid of the console file, if it can be examined.
std::optional<uint32_t> console_owner();

Result<void> verify_peer_executable(std::optional<int32_t> pid, std::string_view postfix);
Result<std::filesystem::path> peer_executable_path(int32_t pid);
bool same_file(const std::filesystem::path& a, const std::filesystem::path& b);

// Path of the running executable as the system reports it (not resolved).
Result<std::filesystem::path> current_executable_path();

// Bytes taken as text, invalid UTF-8 replaced by U+FFFD.
std::string lossy_text(std::string_view bytes);

}  // namespace libkelvoran::ipc

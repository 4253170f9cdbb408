// The application name and organisation, and every per-application path
// derived from them: configuration folder and files, log folder, IPC folders
// and sockets. Paths are derived afresh at every call.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "rw_locked.h"

namespace zqp_common::config {

inline constexpr std::string_view BUILTIN_APP_NAME = "Qexa Remote Support";
inline constexpr std::string_view BUILTIN_ORG = "com.quendal";

// Replaced only by the custom-client loader, before any path is derived.
RwLocked<std::string>& APP_NAME();
RwLocked<std::string>& ORG();

std::string app_name();

// HOME when set and not empty, else the user database's home of the real uid.
std::optional<std::filesystem::path> home_dir();

std::filesystem::path config_path(std::string_view name);
std::filesystem::path config_file_path(std::string_view suffix);
std::string log_dir();

// "_service", or "_uinput_" followed by anything, name a protected channel.
bool is_protected_postfix(std::string_view postfix);
std::string ipc_dir(uint32_t uid, std::string_view postfix);
std::string ipc_path(std::string_view postfix);

}  // namespace zqp_common::config

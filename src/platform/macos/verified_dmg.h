// A downloaded disk image attached read-only, hidden, at a private folder
// that only root can enter, and its removal. diskutil from macOS 27 on,
// hdiutil below (and when diskutil is missing).
#pragma once

#include <optional>
#include <string>

#include "error.h"

namespace libkelvoran::platform::macos::verified_dmg {

inline constexpr int DISKUTIL_FROM_MAJOR = 27;

zqp_common::Result<std::string> mount(const std::string& image);
// Never fails; always ends with remove_mount_dir.
void detach(const std::string& mount_dir);
// Removes the folder only when it is empty.
void remove_mount_dir(const std::string& mount_dir);

// Tests: the macOS major version in force (the running one otherwise).
void set_major_version(std::optional<int> major);

}  // namespace libkelvoran::platform::macos::verified_dmg

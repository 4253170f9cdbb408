// Qt keeps a program's runtime files in XDG_RUNTIME_DIR, which a session
// without a login manager (a container, a bare Xvfb) does not set. The host
// then uses a private folder of its own instead.
#pragma once

#include <filesystem>
#include <optional>

namespace stand_in {

// The folder "qexa-runtime-<uid>" under base: created with mode 0700 when
// missing, and used only when it is a real folder (no link) of this user
// with that mode; nullopt otherwise.
std::optional<std::filesystem::path> privateRuntimeDir(const std::filesystem::path& base);

// Sets XDG_RUNTIME_DIR to the private folder under the temporary folder
// when it is not set; true when it is set afterwards.
bool ensureRuntimeDir();

}  // namespace stand_in

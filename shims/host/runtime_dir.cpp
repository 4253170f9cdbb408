#include "runtime_dir.h"

#include <cerrno>
#include <cstdlib>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

namespace stand_in {

std::optional<std::filesystem::path> privateRuntimeDir(const std::filesystem::path& base) {
  const auto dir = base / ("qexa-runtime-" + std::to_string(::getuid()));
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return std::nullopt;
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0) return std::nullopt;
  // Someone else's folder, or a link planted in a shared /tmp, is not ours to use.
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::getuid() || (st.st_mode & 07777) != 0700) return std::nullopt;
  return dir;
}

bool ensureRuntimeDir() {
  if (const char* set = std::getenv("XDG_RUNTIME_DIR"); set != nullptr && *set != '\0') return true;
  std::error_code ec;
  const auto tmp = std::filesystem::temp_directory_path(ec);
  if (ec) return false;
  const auto dir = privateRuntimeDir(tmp);
  return dir && ::setenv("XDG_RUNTIME_DIR", dir->c_str(), 1) == 0;
}

}  // namespace stand_in

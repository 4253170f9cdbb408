#include "peer_credentials.h"

#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>

#include <sys/socket.h>
#include <unistd.h>

extern "C" int getpeereid(int fd, uid_t* euid, gid_t* egid) {
  ucred cred{};
  socklen_t len = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return -1;
  if (euid) *euid = cred.uid;
  if (egid) *egid = cred.gid;
  return 0;
}

extern "C" int proc_pidpath(int pid, void* buffer, uint32_t buffersize) {
  if (pid <= 0 || buffer == nullptr || buffersize == 0) {
    errno = EINVAL;
    return 0;
  }
  const std::string link = "/proc/" + std::to_string(pid) + "/exe";
  const ssize_t n = ::readlink(link.c_str(), static_cast<char*>(buffer), buffersize);
  if (n <= 0) return 0;
  if (static_cast<uint32_t>(n) == buffersize) {
    // Possibly cut short: macOS fails rather than return a partial path.
    errno = ENAMETOOLONG;
    return 0;
  }
  return static_cast<int>(n);
}

namespace macos_shims {

int local_getsockopt(int fd, int level, int name, void* value, socklen_t* length) {
  if (level != SOL_LOCAL || name != LOCAL_PEERPID) return ::getsockopt(fd, level, name, value, length);
  if (value == nullptr || length == nullptr || *length < sizeof(pid_t)) {
    errno = EINVAL;
    return -1;
  }
  ucred cred{};
  socklen_t len = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return -1;
  std::memcpy(value, &cred.pid, sizeof(pid_t));
  *length = sizeof(pid_t);
  return 0;
}

namespace {
std::mutex& console_mutex() {
  static auto* m = new std::mutex;
  return *m;
}
std::string& console_setting() {
  static auto* s = new std::string;
  return *s;
}
}  // namespace

std::string console_path() {
  std::lock_guard lock(console_mutex());
  return console_setting().empty() ? std::string("/dev/console") : console_setting();
}

void set_console_path(std::string path) {
  std::lock_guard lock(console_mutex());
  console_setting() = std::move(path);
}

}  // namespace macos_shims

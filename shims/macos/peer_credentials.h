// Peer credentials of a connected local socket and the executable of a
// process, under the names the macOS system gives them. Here they sit on
// SO_PEERCRED and /proc/PID/exe. The console owner is read from a path that
// tests may point elsewhere ("/dev/console" by default).
#pragma once

#include <cstdint>
#include <string>

#include <sys/socket.h>
#include <sys/types.h>

// Level and option of the peer-pid query on a local socket.
inline constexpr int SOL_LOCAL = 0;
inline constexpr int LOCAL_PEERPID = 2;
inline constexpr int PROC_PIDPATHINFO_MAXSIZE = 4096;

extern "C" {
// Effective uid and gid of the peer; 0 on success, -1 with errno.
int getpeereid(int fd, uid_t* euid, gid_t* egid);
// Copies the executable path of `pid` into `buffer` (no NUL added); the
// length written, or 0 or less on failure.
int proc_pidpath(int pid, void* buffer, uint32_t buffersize);
}

namespace macos_shims {

// getsockopt for SOL_LOCAL/LOCAL_PEERPID; other levels go to the system.
int local_getsockopt(int fd, int level, int name, void* value, socklen_t* length);

// The file whose owner stands for the console user.
std::string console_path();
void set_console_path(std::string path);  // empty: "/dev/console"

}  // namespace macos_shims

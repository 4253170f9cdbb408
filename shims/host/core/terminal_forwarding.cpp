#include "terminal_forwarding.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "core_areas.h"

namespace stand_in::core {

namespace {

std::string base64(const char* data, size_t n) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((n + 2) / 3 * 4);
  for (size_t i = 0; i < n; i += 3) {
    const uint32_t b0 = static_cast<uint8_t>(data[i]);
    const uint32_t b1 = i + 1 < n ? static_cast<uint8_t>(data[i + 1]) : 0;
    const uint32_t b2 = i + 2 < n ? static_cast<uint8_t>(data[i + 2]) : 0;
    const uint32_t v = b0 << 16 | b1 << 8 | b2;
    out += kAlphabet[v >> 18 & 63];
    out += kAlphabet[v >> 12 & 63];
    out += i + 1 < n ? kAlphabet[v >> 6 & 63] : '=';
    out += i + 2 < n ? kAlphabet[v & 63] : '=';
  }
  return out;
}

void postTerminalEvent(const std::string& sessionId, int32_t terminalId, nlohmann::ordered_json fields) {
  nlohmann::ordered_json evt{{"name", "terminal_response"}, {"terminal_id", terminalId}};
  for (auto& [k, v] : fields.items()) evt[k] = v;
  postSessionItem(sessionId, eventItem(evt.dump()));
}

// One shell on a pseudo-terminal; its reader posts the output and, once the
// shell is gone, its exit code.
struct Shell {
  int master = -1;
  pid_t child = -1;
  std::atomic<bool> stop{false};
  std::thread reader;
};

using Key = std::pair<std::string, int32_t>;  // session id, terminal id

struct Terminals {
  std::mutex mutex;
  std::map<Key, std::shared_ptr<Shell>> shells;
};

Terminals& terminals() {
  static Terminals t;
  return t;
}

void setSize(int fd, int rows, int cols) {
  winsize ws{};
  ws.ws_row = static_cast<unsigned short>(rows);
  ws.ws_col = static_cast<unsigned short>(cols);
  ioctl(fd, TIOCSWINSZ, &ws);
}

// The shell's exit code as a shell reports it (128 + signal when killed).
int exitCodeOf(pid_t child) {
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

void readShell(std::shared_ptr<Shell> shell, std::string sessionId, int32_t terminalId) {
  char buf[4096];
  while (!shell->stop) {
    pollfd p{shell->master, POLLIN, 0};
    const int ready = poll(&p, 1, 50);
    if (ready < 0 && errno == EINTR) continue;
    if (ready == 0) continue;
    const ssize_t n = read(shell->master, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // EIO: the last holder of the other side is gone
    postTerminalEvent(sessionId, terminalId, {{"type", "data"}, {"data", base64(buf, static_cast<size_t>(n))}});
  }
  if (shell->stop) return;  // forgotten by reset(): nothing is posted
  const int code = exitCodeOf(shell->child);
  {
    std::lock_guard lock(terminals().mutex);
    auto it = terminals().shells.find({sessionId, terminalId});
    if (it != terminals().shells.end() && it->second == shell) {
      shell->reader.detach();
      terminals().shells.erase(it);
    }
  }
  close(shell->master);
  postTerminalEvent(sessionId, terminalId, {{"type", "closed"}, {"exit_code", code}});
}

std::shared_ptr<Shell> findShell(const Args& args) {
  std::lock_guard lock(terminals().mutex);
  auto it = terminals().shells.find({args["sessionId"].get<std::string>(), args["terminalId"].get<int32_t>()});
  return it == terminals().shells.end() ? nullptr : it->second;
}

// Starts /bin/sh on a new pseudo-terminal of the given size; the error text
// when it cannot.
std::string spawnShell(Shell& shell, int rows, int cols) {
  const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0) return "posix_openpt failed";
  if (grantpt(master) != 0 || unlockpt(master) != 0) {
    close(master);
    return "cannot unlock the pseudo-terminal";
  }
  const char* slaveName = ptsname(master);
  if (!slaveName) {
    close(master);
    return "ptsname failed";
  }
  const std::string slavePath = slaveName;
  setSize(master, rows, cols);
  const pid_t child = fork();
  if (child < 0) {
    close(master);
    return "fork failed";
  }
  if (child == 0) {
    setsid();
    const int slave = ::open(slavePath.c_str(), O_RDWR);
    if (slave < 0) _exit(127);
    ioctl(slave, TIOCSCTTY, 0);
    dup2(slave, 0);
    dup2(slave, 1);
    dup2(slave, 2);
    if (slave > 2) close(slave);
    const char* env[] = {"TERM=xterm-256color", "PS1=$ ", "PATH=/usr/bin:/bin", "HOME=/tmp", nullptr};
    execle("/bin/sh", "sh", static_cast<char*>(nullptr), env);
    _exit(127);
  }
  shell.master = master;
  shell.child = child;
  return "";
}

void openShell(const Args& args) {
  const std::string sessionId = args["sessionId"].get<std::string>();
  const int32_t terminalId = args["terminalId"].get<int32_t>();
  if (auto running = findShell(args)) {
    setSize(running->master, args["rows"].get<int>(), args["cols"].get<int>());
    postTerminalEvent(sessionId, terminalId,
                      {{"type", "opened"}, {"success", true}, {"message", "Reconnected to existing terminal"}});
    return;
  }
  auto shell = std::make_shared<Shell>();
  const std::string error = spawnShell(*shell, args["rows"].get<int>(), args["cols"].get<int>());
  if (!error.empty()) {
    postTerminalEvent(sessionId, terminalId, {{"type", "opened"}, {"success", false}, {"message", error}});
    return;
  }
  postTerminalEvent(sessionId, terminalId, {{"type", "opened"}, {"success", true}, {"message", "Terminal opened"}});
  std::lock_guard lock(terminals().mutex);
  terminals().shells[{sessionId, terminalId}] = shell;
  shell->reader = std::thread(readShell, shell, sessionId, terminalId);
}

std::optional<Msg> answer(const std::string& call, const Args& args) {
  if (call == "session_open_terminal") return null();  // the shell starts after the reply
  if (call == "session_send_terminal_input") {
    if (auto shell = findShell(args)) {
      const std::string data = args["data"].get<std::string>();
      size_t done = 0;
      while (done < data.size()) {
        const ssize_t n = write(shell->master, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;  // the shell is going: its exit is reported
        done += static_cast<size_t>(n);
      }
    }
    return null();
  }
  if (call == "session_resize_terminal") {
    if (auto shell = findShell(args)) setSize(shell->master, args["rows"].get<int>(), args["cols"].get<int>());
    return null();
  }
  if (call == "session_close_terminal") {
    if (auto shell = findShell(args)) kill(shell->child, SIGHUP);  // the reader reports the exit
    return null();
  }
  return std::nullopt;
}

void afterReply(const std::string& call, const Args& args) {
  if (call == "session_open_terminal") openShell(args);
}

void forget() {
  std::map<Key, std::shared_ptr<Shell>> shells;
  {
    std::lock_guard lock(terminals().mutex);
    shells.swap(terminals().shells);
  }
  for (auto& [key, shell] : shells) {
    shell->stop = true;
    kill(shell->child, SIGKILL);
    if (shell->reader.joinable()) shell->reader.join();
    exitCodeOf(shell->child);
    close(shell->master);
  }
}

}  // namespace

const Area kTerminalForwardingArea{.answer = answer, .afterReply = afterReply, .reset = forget};

}  // namespace stand_in::core

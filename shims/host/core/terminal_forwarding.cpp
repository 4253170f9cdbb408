#include "terminal_forwarding.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <signal.h>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include "core_areas.h"
#include "option_stores.h"
#include "peers.h"
#include "sessions.h"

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
// shell is gone, its exit code. It reads only while the session it belongs
// to takes the output: at most readAhead bytes are posted and not yet taken
// by the UI (written into its terminal), so a flood waits in the shell
// (which then blocks) instead of in memory, flows as fast as the UI writes
// it, and an interrupt is seen at once. A kept shell (its session closed
// with "terminal-persistent" on) belongs to no session and is not read
// until a new session of its peer opens it again; an ended one is read to
// its end without posting anything.
struct Shell {
  int master = -1;
  pid_t child = -1;
  std::atomic<bool> stop{false};
  std::thread reader;
  int32_t terminalId = 0;
  std::string peer;
  // Guarded by the terminals' lock:
  std::string sessionId;  // empty while kept or ended
  bool ended = false;     // closed: what it still writes is dropped
  size_t unread = 0;      // bytes posted and not yet taken by the UI
  bool waiting = false;   // the reader waits for the UI to take them
  size_t bytesRead = 0;
  std::string tail;       // the last output, shown again when the shell is reopened
};

using Key = std::pair<std::string, int32_t>;  // session id, terminal id

constexpr size_t kChunk = 4096;
constexpr size_t kTailBytes = 16384;
constexpr size_t kDefaultReadAhead = 8 * kChunk;

struct Terminals {
  std::mutex mutex;
  std::condition_variable changed;
  std::map<Key, std::shared_ptr<Shell>> shells;  // by the session that holds them
  std::map<Key, std::shared_ptr<Shell>> kept;    // by peer and terminal id
  std::map<std::string, bool> persistent;        // "terminal-persistent" by session
  size_t readAhead = kDefaultReadAhead;          // bytes; 0: no limit
  bool uiTakes = false;  // the UI tells what it took; else a delivered post counts as taken
};

Terminals& terminals() {
  static auto* t = new Terminals();  // never destroyed: readers outlive main
  return *t;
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

// Output the UI has taken: the reader may read that much more.
void taken(Shell& shell, size_t bytes) {
  {
    std::lock_guard lock(terminals().mutex);
    shell.unread -= std::min(shell.unread, bytes);
  }
  terminals().changed.notify_all();
}

// Posts a chunk of output. Unless the UI tells what it takes, the chunk
// counts as taken once the UI's post function took it.
void postOutput(const std::shared_ptr<Shell>& shell, const std::string& sessionId, const char* data, size_t n) {
  const auto port = sessionPort(sessionId);
  if (!port) {
    taken(*shell, n);
    return;
  }
  nlohmann::ordered_json evt{{"name", "terminal_response"},
                             {"terminal_id", shell->terminalId},
                             {"type", "data"},
                             {"data", base64(data, n)}};
  post(*port, replyOk(eventItem(evt.dump())), [shell, n] {
    bool uiTakes = false;
    {
      std::lock_guard lock(terminals().mutex);
      uiTakes = terminals().uiTakes;
    }
    if (!uiTakes) taken(*shell, n);
  });
}

void readShell(std::shared_ptr<Shell> shell) {
  char buf[kChunk];
  auto& t = terminals();
  while (!shell->stop) {
    std::string sessionId;
    size_t room = sizeof buf;
    {
      std::unique_lock lock(t.mutex);
      const auto mayRead = [&] {
        if (shell->stop || shell->ended) return true;
        if (shell->sessionId.empty()) return false;
        // A whole chunk of room or none: reading each few bytes the UI
        // takes would post ever smaller pieces, each costing the UI a turn.
        return t.readAhead == 0 || shell->unread + std::min(kChunk, t.readAhead) <= t.readAhead;
      };
      const bool ready = t.changed.wait_for(lock, std::chrono::milliseconds(50), mayRead);
      shell->waiting = !ready && !shell->sessionId.empty();
      if (!ready) continue;
      if (shell->stop) break;
      if (!shell->ended && t.readAhead != 0) room = std::min(room, t.readAhead - shell->unread);
      sessionId = shell->sessionId;
    }
    pollfd p{shell->master, POLLIN, 0};
    const int ready = poll(&p, 1, 50);
    if (ready < 0 && errno == EINTR) continue;
    if (ready == 0) continue;
    const ssize_t n = read(shell->master, buf, room);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // EIO: the last holder of the other side is gone
    {
      std::lock_guard lock(t.mutex);
      shell->bytesRead += static_cast<size_t>(n);
      shell->tail.append(buf, static_cast<size_t>(n));
      if (shell->tail.size() > kTailBytes) shell->tail.erase(0, shell->tail.size() - kTailBytes);
      if (shell->ended || shell->sessionId.empty()) continue;  // closed or kept meanwhile: not posted
      sessionId = shell->sessionId;
      shell->unread += static_cast<size_t>(n);
    }
    postOutput(shell, sessionId, buf, static_cast<size_t>(n));
  }
  if (shell->stop) return;  // forgotten by reset(): nothing is posted
  const int code = exitCodeOf(shell->child);
  std::string sessionId;
  {
    std::lock_guard lock(t.mutex);
    sessionId = shell->sessionId;
    for (auto* map : {&t.shells, &t.kept})
      for (auto it = map->begin(); it != map->end(); ++it)
        if (it->second == shell) {
          map->erase(it);
          break;
        }
    shell->reader.detach();
  }
  close(shell->master);
  if (!sessionId.empty()) postTerminalEvent(sessionId, shell->terminalId, {{"type", "closed"}, {"exit_code", code}});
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
    // The shell starts with every signal at its default and none blocked,
    // whatever the program that started this one ignored (a program started
    // in the background by a script ignores SIGINT and SIGQUIT, and a shell
    // that inherits that ignores the interrupt for good).
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    for (int s = 1; s < NSIG; ++s) sigaction(s, &dfl, nullptr);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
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

// The kept terminals of a peer other than the one being opened, as the
// "opened" answer lists them for the window to restore; callers hold the lock.
nlohmann::ordered_json keptIds(const Terminals& t, const std::string& peer, int32_t opening) {
  nlohmann::ordered_json ids = nlohmann::ordered_json::array();
  for (const auto& [key, shell] : t.kept)
    if (key.first == peer && key.second != opening) ids.push_back(key.second);
  return ids;
}

void openShell(const Args& args) {
  const std::string sessionId = args["sessionId"].get<std::string>();
  const int32_t terminalId = args["terminalId"].get<int32_t>();
  const std::string peer = sessionPeer(sessionId).value_or("");
  auto& t = terminals();
  if (auto running = findShell(args)) {
    setSize(running->master, args["rows"].get<int>(), args["cols"].get<int>());
    postTerminalEvent(sessionId, terminalId,
                      {{"type", "opened"}, {"success", true}, {"message", "Reconnected to existing terminal"}});
    return;
  }
  {
    // A kept shell of the peer: this session takes it over, and its last
    // output shows again.
    std::unique_lock lock(t.mutex);
    if (auto it = t.kept.find({peer, terminalId}); !peer.empty() && it != t.kept.end()) {
      auto shell = it->second;
      t.kept.erase(it);
      t.shells[{sessionId, terminalId}] = shell;
      const std::string tail = shell->tail;
      const auto others = keptIds(t, peer, terminalId);
      setSize(shell->master, args["rows"].get<int>(), args["cols"].get<int>());
      postTerminalEvent(sessionId, terminalId,
                        {{"type", "opened"},
                         {"success", true},
                         {"message", "Reconnected to existing terminal"},
                         {"replay_terminal_output", !tail.empty()},
                         {"persistent_sessions", others}});
      if (!tail.empty())
        postTerminalEvent(sessionId, terminalId, {{"type", "data"}, {"data", base64(tail.data(), tail.size())}});
      shell->sessionId = sessionId;  // the reader goes on after the replay
      shell->unread = t.uiTakes ? tail.size() : 0;  // what the last session left untaken is gone with it
      lock.unlock();
      t.changed.notify_all();
      return;
    }
  }
  auto shell = std::make_shared<Shell>();
  shell->terminalId = terminalId;
  shell->peer = peer;
  const std::string error = spawnShell(*shell, args["rows"].get<int>(), args["cols"].get<int>());
  if (!error.empty()) {
    postTerminalEvent(sessionId, terminalId, {{"type", "opened"}, {"success", false}, {"message", error}});
    return;
  }
  const bool persistent = sessionToggleOn(sessionId, "terminal-persistent");
  std::lock_guard lock(t.mutex);
  postTerminalEvent(sessionId, terminalId,
                    {{"type", "opened"},
                     {"success", true},
                     {"message", "Terminal opened"},
                     {"persistent_sessions", keptIds(t, peer, terminalId)}});
  shell->sessionId = sessionId;
  t.shells[{sessionId, terminalId}] = shell;
  t.persistent[sessionId] = persistent;
  shell->reader = std::thread(readShell, shell);
}

// A closed session's shells: kept for its peer while "terminal-persistent"
// is on, else ended.
void closeSessionShells(const std::string& sessionId) {
  auto& t = terminals();
  std::vector<std::shared_ptr<Shell>> ended;
  {
    std::lock_guard lock(t.mutex);
    const bool keep = t.persistent[sessionId];
    t.persistent.erase(sessionId);
    for (auto it = t.shells.begin(); it != t.shells.end();) {
      if (it->first.first != sessionId) {
        ++it;
        continue;
      }
      auto shell = it->second;
      it = t.shells.erase(it);
      shell->sessionId.clear();
      if (keep && !shell->peer.empty()) {
        t.kept[{shell->peer, shell->terminalId}] = shell;
      } else {
        shell->ended = true;
        ended.push_back(shell);
      }
    }
  }
  t.changed.notify_all();
  for (auto& shell : ended) kill(shell->child, SIGHUP);  // the reader ends with the shell
}

// One forwarded port: a listener on 127.0.0.1 whose connections are
// relayed to the rule's host and port. Only loopback destinations are
// reached: the stand-in core has no remote peer to forward from.
struct Forward {
  std::string sessionId;
  int32_t localPort = 0;
  std::string host;
  int32_t remotePort = 0;
  int listener = -1;
  std::atomic<bool> stop{false};
  std::thread acceptor;
  std::mutex mutex;
  std::vector<int> sockets;  // the open ends of every relayed connection
  std::vector<std::thread> relays;
};

struct Forwards {
  std::mutex mutex;
  std::vector<std::shared_ptr<Forward>> all;
};

Forwards& forwards() {
  static Forwards f;
  return f;
}

// A connection to a loopback address of the host, or -1.
int connectLoopback(const std::string& host, int32_t port) {
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(port);
  if (getaddrinfo(host.c_str(), service.c_str(), &hints, &found) != 0) return -1;
  int fd = -1;
  for (addrinfo* a = found; a != nullptr && fd < 0; a = a->ai_next) {
    const bool loopback =
        (a->ai_family == AF_INET && (ntohl(reinterpret_cast<sockaddr_in*>(a->ai_addr)->sin_addr.s_addr) >> 24) == 127) ||
        (a->ai_family == AF_INET6 && IN6_IS_ADDR_LOOPBACK(&reinterpret_cast<sockaddr_in6*>(a->ai_addr)->sin6_addr));
    if (!loopback) continue;
    fd = socket(a->ai_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd >= 0 && connect(fd, a->ai_addr, a->ai_addrlen) != 0) {
      close(fd);
      fd = -1;
    }
  }
  freeaddrinfo(found);
  return fd;
}

// Copies both ways until either side closes or the forward stops.
void relay(std::shared_ptr<Forward> f, int a, int b) {
  char buf[16384];
  bool aOpen = true, bOpen = true;
  while (!f->stop && (aOpen || bOpen)) {
    pollfd p[2] = {{aOpen ? a : -1, POLLIN, 0}, {bOpen ? b : -1, POLLIN, 0}};
    const int ready = poll(p, 2, 50);
    if (ready < 0 && errno != EINTR) break;
    if (ready <= 0) continue;
    for (int i = 0; i < 2; ++i) {
      if (!(p[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      const int from = i == 0 ? a : b, to = i == 0 ? b : a;
      const ssize_t n = read(from, buf, sizeof buf);
      if (n <= 0) {  // that side is done: the other learns it
        shutdown(to, SHUT_WR);
        (i == 0 ? aOpen : bOpen) = false;
        continue;
      }
      for (ssize_t done = 0; done < n;) {
        const ssize_t w = send(to, buf + done, static_cast<size_t>(n - done), MSG_NOSIGNAL);
        if (w <= 0) {
          aOpen = bOpen = false;
          break;
        }
        done += w;
      }
    }
  }
}

void acceptLoop(std::shared_ptr<Forward> f) {
  while (!f->stop) {
    pollfd p{f->listener, POLLIN, 0};
    if (poll(&p, 1, 50) <= 0) continue;
    const int client = accept4(f->listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    const int upstream = connectLoopback(f->host, f->remotePort);
    if (upstream < 0) {
      close(client);
      continue;
    }
    std::lock_guard lock(f->mutex);
    f->sockets.push_back(client);
    f->sockets.push_back(upstream);
    f->relays.emplace_back(relay, f, client, upstream);
  }
}

// Ends a forward: no new connections, and the open ones are cut.
void stopForward(Forward& f) {
  f.stop = true;
  if (f.acceptor.joinable()) f.acceptor.join();
  close(f.listener);
  std::lock_guard lock(f.mutex);
  for (int fd : f.sockets) shutdown(fd, SHUT_RDWR);
  for (auto& t : f.relays) t.join();
  for (int fd : f.sockets) close(fd);
  f.sockets.clear();
  f.relays.clear();
}

int listenLocal(int32_t port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  const int on = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd, 16) != 0) {
    const int why = errno;  // the caller tells it
    close(fd);
    errno = why;
    return -1;
  }
  return fd;
}

// The peer's stored rules follow the listeners: a rule is recorded once its
// port listens, and goes with its listener.
void recordRules(const std::string& peer, const std::function<void(nlohmann::ordered_json&)>& change) {
  auto record = peerRecord(peer);
  if (!record.contains("port_forwards") || !record["port_forwards"].is_array())
    record["port_forwards"] = nlohmann::ordered_json::array();
  change(record["port_forwards"]);
  keepPortForwards(peer, record["port_forwards"]);
  setPeerRecord(peer, record);
}

// Listens for a rule of a session; the reason when it cannot.
std::optional<std::string> startForward(const std::string& sessionId, int32_t localPort, std::string host,
                                        int32_t remotePort) {
  if (localPort < 0 || localPort > 65535) return "Invalid local port " + std::to_string(localPort);
  auto f = std::make_shared<Forward>();
  f->sessionId = sessionId;
  f->localPort = localPort;
  f->host = std::move(host);
  f->remotePort = remotePort;
  f->listener = listenLocal(f->localPort);
  if (f->listener < 0)  // the port is taken: no rule
    return "Cannot listen on local port " + std::to_string(f->localPort) + ": " + std::strerror(errno);
  f->acceptor = std::thread(acceptLoop, f);
  std::lock_guard lock(forwards().mutex);
  forwards().all.push_back(f);
  return std::nullopt;
}

bool sameLocalPort(const nlohmann::ordered_json& rule, int32_t port) {
  return rule.is_array() && !rule.empty() && rule[0].is_number_integer() && rule[0].get<int32_t>() == port;
}

// Starts a forward, or gives the reason it cannot listen.
std::optional<std::string> addForward(const Args& args) {
  const auto sessionId = args["sessionId"].get<std::string>();
  const int32_t localPort = args["localPort"].get<int32_t>();
  const auto host = args["remoteHost"].get<std::string>();
  const int32_t remotePort = args["remotePort"].get<int32_t>();
  const auto peer = sessionPeer(sessionId);
  if (!peer) return std::nullopt;  // a session already gone starts nothing and asks nothing
  if (auto why = startForward(sessionId, localPort, host, remotePort)) return why;
  recordRules(*peer, [&](nlohmann::ordered_json& rules) {
    nlohmann::ordered_json kept = nlohmann::ordered_json::array();
    for (auto& r : rules)
      if (!sameLocalPort(r, localPort)) kept.push_back(r);
    kept.push_back({localPort, host, remotePort});
    rules = kept;
  });
  return std::nullopt;
}

// A port-forward session listens for its peer's stored rules, as the tab
// shows them; a rule whose port cannot listen (another program holds it)
// leaves the record, so that every rule shown is listening.
bool listenForStoredRules(const std::string& call, const Args& args, int64_t) {
  if (call != "session_start" && call != "session_start_with_displays") return false;
  const auto sessionId = args["sessionId"].get<std::string>();
  const auto peer = sessionPeer(sessionId);
  if (!peer || sessionKind(sessionId) != SessionKind::portForward) return false;
  const auto record = peerRecord(*peer);
  if (!record.contains("port_forwards") || !record["port_forwards"].is_array()) return false;
  std::vector<int32_t> refused;
  for (const auto& r : record["port_forwards"]) {
    if (!r.is_array() || r.size() < 3 || !r[0].is_number_integer() || !r[1].is_string() || !r[2].is_number_integer())
      continue;
    const int32_t localPort = r[0].get<int32_t>();
    bool listening = false;
    {
      std::lock_guard lock(forwards().mutex);
      for (const auto& f : forwards().all) listening = listening || f->localPort == localPort;
    }
    if (listening) continue;  // another session of ours forwards it already
    if (auto why = startForward(sessionId, localPort, r[1].get<std::string>(), r[2].get<int32_t>())) {
      std::fprintf(stderr, "stand-in core: stored rule of %s: %s\n", peer->c_str(), why->c_str());
      refused.push_back(localPort);
    }
  }
  if (!refused.empty())
    recordRules(*peer, [&](nlohmann::ordered_json& rules) {
      nlohmann::ordered_json kept = nlohmann::ordered_json::array();
      for (auto& r : rules)
        if (std::none_of(refused.begin(), refused.end(), [&](int32_t port) { return sameLocalPort(r, port); }))
          kept.push_back(r);
      rules = kept;
    });
  return false;  // the sessions area takes the stream
}

// Stops the forwards of a session that match; rules go from the record
// only when asked (a closed session keeps its stored rules).
void removeForwards(const std::string& sessionId, std::optional<int32_t> localPort) {
  std::vector<std::shared_ptr<Forward>> gone;
  {
    std::lock_guard lock(forwards().mutex);
    auto& all = forwards().all;
    for (auto it = all.begin(); it != all.end();) {
      if ((*it)->sessionId == sessionId && (!localPort || (*it)->localPort == *localPort)) {
        gone.push_back(*it);
        it = all.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (auto& f : gone) stopForward(*f);
  if (!localPort) return;
  if (const auto peer = sessionPeer(sessionId)) {
    recordRules(*peer, [&](nlohmann::ordered_json& rules) {
      nlohmann::ordered_json kept = nlohmann::ordered_json::array();
      for (auto& r : rules)
        if (!sameLocalPort(r, *localPort)) kept.push_back(r);
      rules = kept;
    });
  }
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
    if (auto shell = findShell(args)) {
      {
        std::lock_guard lock(terminals().mutex);
        shell->ended = true;  // read to its end whatever the UI still takes
      }
      terminals().changed.notify_all();
      kill(shell->child, SIGHUP);  // the reader reports the exit
    }
    return null();
  }
  if (call == "session_remove_port_forward") {
    removeForwards(args["sessionId"].get<std::string>(), args["localPort"].get<int32_t>());
    return null();
  }
  if (call == "session_new_rdp") return null();
  return std::nullopt;
}

std::optional<Msg> reply(const std::string& call, const Args& args) {
  if (call != "session_add_port_forward") return std::nullopt;
  if (auto why = addForward(args)) return replyError("port_forward", *why);
  return replyOk(null());
}

void afterReply(const std::string& call, const Args& args) {
  if (call == "session_open_terminal") openShell(args);
  if (call == "session_toggle_option" && args.value("value", std::string()) == "terminal-persistent") {
    const auto sessionId = args["sessionId"].get<std::string>();
    const bool on = sessionToggleOn(sessionId, "terminal-persistent");
    std::lock_guard lock(terminals().mutex);
    terminals().persistent[sessionId] = on;
  }
  if (call == "session_close") {
    removeForwards(args["sessionId"].get<std::string>(), std::nullopt);
    closeSessionShells(args["sessionId"].get<std::string>());
  }
}

void forget() {
  std::vector<std::shared_ptr<Forward>> ports;
  {
    std::lock_guard lock(forwards().mutex);
    ports.swap(forwards().all);
  }
  for (auto& f : ports) stopForward(*f);
  std::vector<std::shared_ptr<Shell>> shells;
  {
    std::lock_guard lock(terminals().mutex);
    for (auto* map : {&terminals().shells, &terminals().kept}) {
      for (auto& [key, shell] : *map) shells.push_back(shell);
      map->clear();
    }
    terminals().persistent.clear();
    terminals().readAhead = kDefaultReadAhead;
  }
  terminals().changed.notify_all();
  for (auto& shell : shells) {
    shell->stop = true;
    terminals().changed.notify_all();
    kill(shell->child, SIGKILL);
    if (shell->reader.joinable()) shell->reader.join();
    exitCodeOf(shell->child);
    close(shell->master);
  }
}

}  // namespace

const Area kTerminalForwardingArea{
    .answer = answer, .reply = reply, .afterReply = afterReply, .openStream = listenForStoredRules, .reset = forget};

void setUiTakesTerminalOutput(bool tells) {
  {
    std::lock_guard lock(terminals().mutex);
    terminals().uiTakes = tells;
    if (!tells)
      for (auto& [key, shell] : terminals().shells) shell->unread = 0;  // nobody will say it was taken
  }
  terminals().changed.notify_all();
}

void terminalOutputTaken(const std::string& sessionId, int32_t terminalId, size_t bytes) {
  std::shared_ptr<Shell> shell;
  {
    std::lock_guard lock(terminals().mutex);
    auto it = terminals().shells.find({sessionId, terminalId});
    if (it == terminals().shells.end()) return;
    shell = it->second;
  }
  taken(*shell, bytes);
}

void setTerminalReadAhead(size_t chunks) {
  {
    std::lock_guard lock(terminals().mutex);
    terminals().readAhead = chunks * kChunk;
  }
  terminals().changed.notify_all();
}

TerminalFlow terminalFlow() {
  std::lock_guard lock(terminals().mutex);
  TerminalFlow flow;
  for (const auto& [key, shell] : terminals().shells) {
    flow.unread += shell->unread;
    flow.bytesRead += shell->bytesRead;
    flow.waiting = flow.waiting || shell->waiting;
  }
  flow.kept = terminals().kept.size();
  return flow;
}

}  // namespace stand_in::core

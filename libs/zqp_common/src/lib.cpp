#include "lib.h"

#include <atomic>
#include <mutex>
#include <thread>

#include <pwd.h>
#include <unistd.h>

#include "config/identity.h"
#include "log.h"
#include "process.h"

namespace zqp_common {
namespace {

constexpr std::string_view TARGET = "zqp_common";
constexpr std::string_view NO_MATCH = "No matching IOPlatformUUID in `ioreg -rd1 -c IOPlatformExpertDevice` command.";
constexpr int LOGGED_LATER_FAILURES = 30;

struct MachineUid {
  std::mutex mutex;
  std::optional<std::string> value;  // set once, never changed
  std::once_flag retried;
  std::atomic<int> later_failures{0};
  std::function<void(std::chrono::milliseconds)> sleep;
};

MachineUid& state() {
  static auto* s = new MachineUid;
  return *s;
}

void set_once(const std::string& uid) {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  if (!s.value) s.value = uid;
}

std::optional<std::string> current() {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  return s.value;
}

std::string effective_user_name() {
  std::vector<char> buf(16384);
  passwd pw{};
  passwd* found = nullptr;
  if (getpwuid_r(geteuid(), &pw, buf.data(), buf.size(), &found) != 0 || !found || !found->pw_name)
    return "Unknown";
  std::string name = found->pw_name;
  while (!name.empty() && name.back() == '\0') name.pop_back();
  return name;
}

std::string_view trim(std::string_view s) {
  auto strip = [](char c) { return c == ' ' || c == '"'; };
  while (!s.empty() && strip(s.front())) s.remove_prefix(1);
  while (!s.empty() && strip(s.back())) s.remove_suffix(1);
  return s;
}

}  // namespace

Result<std::string> parse_ioreg_uuid(std::string_view output) {
  size_t pos = 0;
  while (pos <= output.size()) {
    size_t end = output.find('\n', pos);
    if (end == std::string_view::npos) end = output.size();
    const std::string_view line = output.substr(pos, end - pos);
    pos = end + 1;
    if (line.find("IOPlatformUUID") == std::string_view::npos) continue;
    const size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    const std::string_view value = trim(line.substr(eq + 1));
    // An empty UUID would make an all-zero machine key.
    if (!value.empty()) return std::string(value);
  }
  return fail(std::string(NO_MATCH));
}

Result<std::string> read_machine_uid() {
  auto out = process::run("ioreg", {"-rd1", "-c", "IOPlatformExpertDevice"});
  if (!out) return std::unexpected(out.error());
  if (out->exit_code != 0) return fail(fmt::format("`ioreg` exited with status {}", out->exit_code));
  return parse_ioreg_uuid(out->out);
}

void read_machine_uid_with_retries() {
  auto& s = state();
  std::call_once(s.retried, [&] {
    const int attempts = effective_user_name() == "root" ? 16 : 8;
    for (int n = 0; n < attempts; ++n) {
      auto uid = read_machine_uid();
      if (uid) {
        set_once(*uid);
        return;
      }
      log::error(TARGET, "Failed to get machine uid in macOS retry #{}: {}", n, uid.error().message);
      if (s.sleep)
        s.sleep(std::chrono::milliseconds(50));
      else
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  });
}

std::optional<std::string> machine_uid() {
  read_machine_uid_with_retries();
  if (auto uid = current()) return uid;
  auto uid = read_machine_uid();
  if (uid) {
    set_once(*uid);
    return current();
  }
  if (state().later_failures.fetch_add(1) < LOGGED_LATER_FAILURES)
    log::error(TARGET, "Failed to get machine uid: {}", uid.error().message);
  return std::nullopt;
}

std::vector<uint8_t> machine_uid_bytes() {
  if (auto uid = machine_uid()) return std::vector<uint8_t>(uid->begin(), uid->end());
  return config::Config::get_key_pair().second;
}

namespace detail {
void set_retry_sleep(std::function<void(std::chrono::milliseconds)> sleep) { state().sleep = std::move(sleep); }
}  // namespace detail

}  // namespace zqp_common

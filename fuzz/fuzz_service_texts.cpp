// The small readers of outside text in the service: the pid file in the
// shared IPC folder, side-switch UUIDs from peers, and the output of the
// platform tools (ioreg, route, networksetup, the console user's uid). The
// first byte picks the reader; each must hold its own rule.
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "fingerprint.h"
#include "ipc/ipc_fs.h"
#include "lib.h"
#include "platform/macos/gui_session.h"
#include "server/switch_sides.h"

namespace {

bool digits_only(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

std::string_view trimmed(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

void pid_text(std::string_view text) {
  const auto pid = libkelvoran::ipc::ipc_fs::parse_pid_text(text);
  if (!pid) return;
  // Whitespace, one optional "+", then digits whose value is the result.
  std::string_view t = trimmed(text);
  if (!t.empty() && t.front() == '+') t.remove_prefix(1);
  if (!digits_only(t)) std::abort();
  if (libkelvoran::ipc::ipc_fs::parse_pid_text(std::to_string(*pid)) != pid) std::abort();
}

void uuid(std::string_view text) {
  namespace ss = libkelvoran::server::switch_sides;
  const auto u = ss::parse_uuid(text);
  if (!u) return;
  const std::string written = ss::uuid_text(*u);
  if (written.size() != 36) std::abort();
  const auto again = ss::parse_uuid(written);
  if (!again || *again != *u) std::abort();
}

void tool_output(uint8_t which, std::string_view text) {
  switch (which % 4) {
    case 0:
      if (auto v = zqp_common::parse_ioreg_uuid(text); v && v->empty()) std::abort();
      break;
    case 1:
      if (auto v = zqp_common::fingerprint::parse_route_interface(text); v && v->empty()) std::abort();
      break;
    case 2:
      if (auto v = zqp_common::fingerprint::parse_mac_address(text); v && v->empty()) std::abort();
      break;
    default:
      if (auto v = libkelvoran::platform::macos::parse_uid(text)) {
        if (libkelvoran::platform::macos::parse_uid(std::to_string(*v)) != v) std::abort();
      }
      break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 3) {
    case 0: pid_text(rest); break;
    case 1: uuid(rest); break;
    default: tool_output(data[0] / 3, rest); break;
  }
  return 0;
}

#include "server/switch_sides.h"

#include <map>
#include <mutex>

#include <fmt/format.h>
#include <sodium.h>

namespace libkelvoran::server::switch_sides {

namespace {

struct Entry {
  std::chrono::steady_clock::time_point created;
  Uuid uuid;
  bool used = false;
};

struct State {
  std::mutex mutex;
  std::map<std::string, Entry> entries;
  Clock clock = nullptr;
};

State& state() {
  static auto* s = new State;
  return *s;
}

std::chrono::steady_clock::time_point now(State& s) { return s.clock ? s.clock() : std::chrono::steady_clock::now(); }

int hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

Uuid new_uuid() {
  Uuid u{};
  randombytes_buf(u.data(), u.size());
  u[6] = static_cast<std::uint8_t>((u[6] & 0x0F) | 0x40);
  u[8] = static_cast<std::uint8_t>((u[8] & 0x3F) | 0x80);
  return u;
}

std::string uuid_text(const Uuid& u) {
  std::string out;
  for (size_t i = 0; i < u.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += fmt::format("{:02x}", u[i]);
  }
  return out;
}

std::expected<Uuid, std::string> parse_uuid(std::string_view text) {
  // The hyphenated form or 32 bare hex digits.
  std::string digits;
  if (text.size() == 36) {
    for (size_t i = 0; i < text.size(); ++i) {
      const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
      if (dash != (text[i] == '-')) return std::unexpected("invalid UUID");
      if (!dash) digits += text[i];
    }
  } else if (text.size() == 32) {
    digits = text;
  } else {
    return std::unexpected("invalid UUID length");
  }
  Uuid u{};
  for (size_t i = 0; i < u.size(); ++i) {
    const int hi = hex(digits[2 * i]), lo = hex(digits[2 * i + 1]);
    if (hi < 0 || lo < 0) return std::unexpected("invalid UUID character");
    u[i] = static_cast<std::uint8_t>(hi * 16 + lo);
  }
  return u;
}

void insert_uuid(const std::string& peer_id, const Uuid& uuid) {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  s.entries[peer_id] = Entry{now(s), uuid, false};
}

bool check_uuid(const Uuid& uuid, Action action, const std::string& peer_id) {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  const auto t = now(s);
  std::erase_if(s.entries, [&](const auto& kv) {
    return std::chrono::duration_cast<std::chrono::seconds>(t - kv.second.created).count() > 9;
  });
  auto it = s.entries.find(peer_id);
  if (it == s.entries.end() || it->second.uuid != uuid || it->second.used) return false;
  if (action == Action::Consume) it->second.used = true;
  return true;
}

void set_clock(Clock clock) {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  s.clock = clock;
}

}  // namespace libkelvoran::server::switch_sides

// Side-switch identifiers handed out per peer: valid for 9 whole seconds,
// usable once when consumed.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace libkelvoran::server::switch_sides {

using Uuid = std::array<std::uint8_t, 16>;

Uuid new_uuid();  // random, version 4
std::string uuid_text(const Uuid& uuid);  // 36 characters, lower case
std::expected<Uuid, std::string> parse_uuid(std::string_view text);

enum class Action { Check, Consume };

void insert_uuid(const std::string& peer_id, const Uuid& uuid);
// Drops entries older than 9 whole seconds, then answers for this one.
bool check_uuid(const Uuid& uuid, Action action, const std::string& peer_id);

// Test seam: the monotonic clock (nullptr: the steady clock).
using Clock = std::chrono::steady_clock::time_point (*)();
void set_clock(Clock clock);

}  // namespace libkelvoran::server::switch_sides

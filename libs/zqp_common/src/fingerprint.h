// The machine fingerprint: eleven short texts about this machine, gathered
// once per process, turned into 96 bytes (a SHA-512 digest and two AES-128
// blocks), or 64 when the chosen values are empty.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "rw_locked.h"

namespace zqp_common::fingerprint {

using Bytes = std::vector<uint8_t>;
using Block = std::array<uint8_t, 16>;

struct SystemInfo {
  std::string eol;
  std::string endianness;
  std::string brand;
  std::string speed_max;
  std::string cores;
  std::string physical_cores;
  std::string mem_total;
  std::string platform;
  std::string arch;
  std::string id;
  std::string addr;

  bool operator==(const SystemInfo&) const = default;
};

// The field names, in the order of the record.
inline constexpr std::array<std::string_view, 11> FIELD_NAMES = {
    "eol", "endianness", "brand", "speed_max", "cores", "physical_cores",
    "mem_total", "platform", "arch", "id", "addr"};

RwLocked<SystemInfo>& SYSTEM_INFO();
// Joined field names to fingerprint, for the caller that wants one per list.
RwLocked<std::map<std::string, Bytes>>& FINGERPRINT_CACHE();

// Runs collect_system_info on the first call of the process.
Bytes get_fingerprint(const std::vector<std::string>& names);
// Fills SYSTEM_INFO afresh and empties FINGERPRINT_CACHE.
void collect_system_info();
// Nothing for a name that is not one of the eleven.
std::optional<std::string> field_value(std::string_view name);
Block aes128_encrypt_block(const Block& key, const Block& block);

// The fingerprint of the concatenated values s under key.
Bytes fingerprint_of(std::string_view s, const Block& key);

// The interface of the default route in "route -n get default" output.
std::optional<std::string> parse_route_interface(std::string_view output);
// The first MAC address in "networksetup -getmacaddress" output, in its own case.
std::optional<std::string> parse_mac_address(std::string_view output);
// The MAC address through route and networksetup; nothing on any failure.
std::optional<std::string> default_route_mac();
// The first interface with a non-zero link-layer address, "AA:BB:..", or "".
std::string interface_list_mac();

namespace detail {
// Where the device ID comes from; empty restores the identity record.
void set_id_source(std::function<std::string()> source);
}  // namespace detail

}  // namespace zqp_common::fingerprint

/*
 * Keeps string pairs as offsets into one shared byte buffer and finds a key by its 64-bit hash.
 * Lookups and inserts both go through locate, which scans the entries while the index is empty and
 * probes the index otherwise. An insert grows the index first, then locates the key, then appends
 * bytes, entry and index slot in step, so the slot found stays right until it is filled.
 */
#include "ipc/json/string_map.h"

#include <bit>
#include <cstring>
#include <functional>
#include <limits>
#include <stdexcept>

namespace libkelvoran::ipc::json {

namespace {

std::uint64_t load8(const char* p) {
  std::uint64_t w;
  std::memcpy(&w, p, 8);
  return w;
}
std::uint64_t load4(const char* p) {
  // Widening four bytes to 64 bits lets the caller shift them left by 32 without losing them.
  std::uint32_t w;
  std::memcpy(&w, p, 4);
  return w;
}
// The high and low halves of the 128-bit product, folded.
std::uint64_t fold(std::uint64_t a, std::uint64_t b) {
  const auto r = static_cast<unsigned __int128>(a) * b;
  return static_cast<std::uint64_t>(r) ^ static_cast<std::uint64_t>(r >> 64);
}

// Eight bytes at a time; the last one to eight bytes as two overlapping
// reads, so no byte is read twice into different places and none is missed.
std::uint64_t key_hash(std::string_view key) {
  const char* p = key.data();
  std::size_t n = key.size();
  // The length is mixed in because short tails repeat bytes: "a", "aa" and "aaa" all give the same
  // tail and differ only here.
  std::uint64_t h = 0x243F6A8885A308D3ull ^ n;
  for (; n > 8; p += 8, n -= 8) h = fold(h ^ load8(p), 0x9E3779B97F4A7C15ull);
  std::uint64_t tail = 0;
  if (n >= 4)
    tail = load4(p) << 32 | load4(p + n - 4);
  else if (n > 0)
    tail = std::uint64_t{static_cast<unsigned char>(p[0])} << 16 |
           std::uint64_t{static_cast<unsigned char>(p[n / 2])} << 8 | static_cast<unsigned char>(p[n - 1]);
  return fold(h ^ tail, 0xBF58476D1CE4E5B9ull);
}

// Slots for `entries` entries: at most half of them taken.
std::size_t slots_for(std::size_t entries) { return std::bit_ceil(std::max<std::size_t>(16, 2 * entries)); }

bool points_into(const std::string& bytes, std::string_view s) {
  // std::less orders unrelated pointers too, which a plain < does not promise.
  const std::less<const char*> before;
  return !s.empty() && !before(s.data(), bytes.data()) && before(s.data(), bytes.data() + bytes.size());
}

}  // namespace

StringMap::StringMap(std::initializer_list<value_type> entries) {
  reserve(entries.size(), 0);
  for (const auto& [key, value] : entries) insert_or_assign(key, value);
}

StringMap::const_iterator StringMap::find(std::string_view key) const noexcept {
  std::size_t slot = 0;
  const std::size_t at = locate(key, key_hash(key), slot);
  return at == NOT_FOUND ? end() : const_iterator{this, at};
}

std::size_t StringMap::locate(std::string_view key, std::uint64_t hash, std::size_t& slot) const noexcept {
  if (_index.empty()) {
    for (std::size_t i = 0; i < _entries.size(); ++i)
      if (_entries[i].hash == hash && key_of(_entries[i]) == key) return i;
    return NOT_FOUND;
  }
  const std::size_t mask = _index.size() - 1;
  // Linear probing ends because at least half the slots are 0, so a free one is always reached.
  for (std::size_t s = hash & mask;; s = (s + 1) & mask) {
    const std::uint32_t n = _index[s];
    if (n == 0) {
      slot = s;
      return NOT_FOUND;
    }
    const Entry& e = _entries[n - 1];
    if (e.hash == hash && key_of(e) == key) return n - 1;
  }
}

void StringMap::build_index(std::size_t slots) {
  _index.assign(slots, 0);
  const std::size_t mask = slots - 1;
  for (std::size_t i = 0; i < _entries.size(); ++i) {
    // Entries hold distinct keys, so the stored hash alone places them and no key is compared.
    std::size_t s = _entries[i].hash & mask;
    while (_index[s] != 0) s = (s + 1) & mask;
    _index[s] = static_cast<std::uint32_t>(i + 1);
  }
}

bool StringMap::insert_or_assign(std::string_view key, std::string_view value) {
  // Appending could move the bytes a view of our own points at.
  if (points_into(_bytes, key) || points_into(_bytes, value)) {
    // Both views are copied even if just one points inside; the copies lie outside the buffer, so
    // the call recurses once.
    const std::string k(key), v(value);
    return insert_or_assign(k, v);
  }
  const std::uint64_t hash = key_hash(key);
  const std::size_t count = _entries.size() + 1;
  // Growing comes before locate, since a rebuild would make its slot stale. The ninth entry gets
  // 32 slots, enough up to 16; the seventeenth gets 64.
  if (count > LINEAR_ENTRIES && _index.size() < 2 * count) {
    if (count >= std::numeric_limits<std::uint32_t>::max()) throw std::length_error("StringMap: too many entries");
    build_index(slots_for(count));
  }
  std::size_t slot = 0;
  if (const std::size_t at = locate(key, hash, slot); at != NOT_FOUND) {
    Entry& e = _entries[at];
    // A longer value moves to the end of the buffer and its old bytes stay there unused; one that
    // fits overwrites in place.
    if (value.size() > e.value_size) {
      e.value_at = _bytes.size();
      _bytes.append(value);
    } else if (!value.empty()) {
      std::memcpy(_bytes.data() + e.value_at, value.data(), value.size());
    }
    e.value_size = value.size();
    return false;
  }
  const std::size_t at = _bytes.size();
  _bytes.append(key).append(value);
  _entries.push_back({at, key.size(), at + key.size(), value.size(), hash});
  // The index may already exist below the linear limit, after a large reserve, and must then list
  // every entry.
  if (!_index.empty()) _index[slot] = static_cast<std::uint32_t>(_entries.size());
  return true;
}

void StringMap::reserve(std::size_t entries, std::size_t bytes) {
  _entries.reserve(entries);
  _bytes.reserve(bytes);
  if (entries > LINEAR_ENTRIES && _index.size() < 2 * entries) {
    if (entries >= std::numeric_limits<std::uint32_t>::max()) throw std::length_error("StringMap: too many entries");
    build_index(slots_for(entries));
  }
}

void StringMap::clear() noexcept {
  _bytes.clear();
  _entries.clear();
  // Slots left behind would number entries that are gone.
  _index.clear();
}

bool operator==(const StringMap& a, const StringMap& b) {
  // With equal sizes and distinct keys, checking one direction is enough.
  if (a.size() != b.size()) return false;
  for (const auto& [key, value] : a) {
    const auto at = b.find(key);
    if (at == b.end() || at->second != value) return false;
  }
  return true;
}

}  // namespace libkelvoran::ipc::json

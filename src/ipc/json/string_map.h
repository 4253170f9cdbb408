// A map of strings to strings held in one piece: the keys and values side by
// side in one byte string, the entries in the order their keys first came,
// and, past a few entries, an open-addressing index over them. A map read
// from a message takes two or three allocations whatever its size, where a
// node-based map takes one or more per entry. Entries hold offsets, not
// pointers, so copies and moves stay whole; setting a key that is there
// keeps its place and gives it the new value.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace libkelvoran::ipc::json {

class StringMap {
 public:
  using key_type = std::string_view;
  using mapped_type = std::string_view;
  using value_type = std::pair<std::string_view, std::string_view>;
  using size_type = std::size_t;

  // Entries as (key, value) views into the map, valid until it changes.
  class const_iterator {
   public:
    using iterator_concept = std::forward_iterator_tag;
    using iterator_category = std::input_iterator_tag;
    using value_type = StringMap::value_type;
    using difference_type = std::ptrdiff_t;
    using reference = value_type;
    struct pointer {
      value_type entry;
      const value_type* operator->() const { return &entry; }
    };

    const_iterator() = default;
    value_type operator*() const { return _map->entry_at(_at); }
    pointer operator->() const { return {**this}; }
    const_iterator& operator++() {
      ++_at;
      return *this;
    }
    const_iterator operator++(int) {
      auto was = *this;
      ++_at;
      return was;
    }
    bool operator==(const const_iterator&) const = default;

   private:
    friend class StringMap;
    const_iterator(const StringMap* map, std::size_t at) : _map(map), _at(at) {}
    const StringMap* _map = nullptr;
    std::size_t _at = 0;
  };
  using iterator = const_iterator;

  StringMap() = default;
  StringMap(std::initializer_list<value_type> entries);
  // From any range of pairs whose members convert to std::string_view; a
  // repeated key keeps the later value.
  template <std::input_iterator It, std::sentinel_for<It> End>
  StringMap(It first, End last) {
    for (; first != last; ++first) {
      const auto& [key, value] = *first;
      insert_or_assign(key, value);
    }
  }

  std::size_t size() const noexcept { return _entries.size(); }
  bool empty() const noexcept { return _entries.empty(); }
  const_iterator begin() const noexcept { return {this, 0}; }
  const_iterator end() const noexcept { return {this, _entries.size()}; }
  const_iterator find(std::string_view key) const noexcept;
  bool contains(std::string_view key) const noexcept { return find(key) != end(); }

  // Adds the entry, or gives a key that is there the new value; true when
  // it added. Either view may point into this map.
  bool insert_or_assign(std::string_view key, std::string_view value);
  // Room for `entries` entries whose keys and values take `bytes` bytes.
  void reserve(std::size_t entries, std::size_t bytes);
  void clear() noexcept;

  // The same entries, in any order.
  friend bool operator==(const StringMap& a, const StringMap& b);

 private:
  struct Entry {
    std::size_t key_at, key_size, value_at, value_size;
    std::uint64_t hash;
  };
  // Up to this many entries a lookup compares the entries' hashes in turn;
  // beyond, the index finds them.
  static constexpr std::size_t LINEAR_ENTRIES = 8;
  static constexpr std::size_t NOT_FOUND = ~std::size_t{0};

  std::string_view key_of(const Entry& e) const { return {_bytes.data() + e.key_at, e.key_size}; }
  value_type entry_at(std::size_t at) const {
    const Entry& e = _entries[at];
    return {key_of(e), {_bytes.data() + e.value_at, e.value_size}};
  }
  // The entry of `key`, or NOT_FOUND with `slot` set to the index slot a new
  // entry takes (when there is an index).
  std::size_t locate(std::string_view key, std::uint64_t hash, std::size_t& slot) const noexcept;
  // An index of at least `slots` slots (a power of two) over the entries.
  void build_index(std::size_t slots);

  std::string _bytes;
  std::vector<Entry> _entries;
  // Per slot the entry's number + 1, or 0; empty up to LINEAR_ENTRIES.
  std::vector<std::uint32_t> _index;
};

}  // namespace libkelvoran::ipc::json

// Byte buffers of the transport. `Bytes` is an immutable buffer whose copies
// share the bytes; `BytesMut` is a growable buffer from whose front bytes are
// consumed, and whose front can be split off as a buffer of its own that
// shares the storage instead of copying it (frames cut from a receive buffer).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <string_view>
#include <utility>
#include <vector>
#if __has_include(<sys/single_threaded.h>)
#include <sys/single_threaded.h>
#endif

namespace zqp_common {

namespace detail {

// The head of a buffer's storage: how many buffers share it and how it is
// freed. Buffers handed to other threads share it too, so the count is
// atomic; while the process has a single thread it is read and written with
// plain loads and stores, and a sole holder releases without writing it.
struct Storage {
  std::atomic<size_t> count{1};
  void (*free)(Storage*) = nullptr;
};

inline bool single_threaded() {
#if __has_include(<sys/single_threaded.h>)
  return __libc_single_threaded != 0;
#else
  return false;
#endif
}

inline void retain(Storage* s, size_t n = 1) noexcept {
  if (single_threaded()) s->count.store(s->count.load(std::memory_order_relaxed) + n, std::memory_order_relaxed);
  else s->count.fetch_add(n, std::memory_order_relaxed);
}

// Gives back `n` shares.
inline void release(Storage* s, size_t n = 1) noexcept {
  // The last holder: no other can take a share meanwhile. The acquire orders
  // the other holders' last uses before the storage is freed.
  const size_t count = s->count.load(std::memory_order_acquire);
  if (count == n) return s->free(s);
  if (single_threaded()) return s->count.store(count - n, std::memory_order_relaxed);
  if (s->count.fetch_sub(n, std::memory_order_acq_rel) == n) s->free(s);
}

}  // namespace detail

class Bytes {
 public:
  Bytes() = default;
  Bytes(const Bytes& other) : owner_(other.owner_), data_(other.data_), size_(other.size_) {
    if (owner_) detail::retain(owner_);
  }
  Bytes(Bytes&& other) noexcept : owner_(other.owner_), data_(other.data_), size_(other.size_) {
    other.owner_ = nullptr;
    other.data_ = nullptr;
    other.size_ = 0;
  }
  Bytes& operator=(const Bytes& other) {
    if (this != &other) *this = Bytes(other);
    return *this;
  }
  Bytes& operator=(Bytes&& other) noexcept {
    if (this != &other) {
      if (owner_) detail::release(owner_);
      owner_ = std::exchange(other.owner_, nullptr);
      data_ = std::exchange(other.data_, nullptr);
      size_ = std::exchange(other.size_, 0);
    }
    return *this;
  }
  ~Bytes() {
    if (owner_) detail::release(owner_);
  }
  // Adopts the vector's storage without copying it.
  explicit Bytes(std::vector<uint8_t>&& bytes);
  static Bytes copy_from(std::span<const uint8_t> bytes);
  static Bytes copy_from(std::string_view bytes);

  const uint8_t* data() const { return data_; }
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  const uint8_t* begin() const { return data_; }
  const uint8_t* end() const { return data_ + size_; }
  const uint8_t& operator[](size_t i) const { return data_[i]; }
  std::span<const uint8_t> span() const { return {data_, size_}; }
  std::string_view view() const { return {reinterpret_cast<const char*>(data_), size_}; }

  // The bytes [offset, offset + length), sharing this buffer's storage.
  Bytes slice(size_t offset, size_t length) const;
  // Identifies the storage, so that callers and tests can tell shared bytes.
  const void* storage_id() const { return owner_; }

  friend bool operator==(const Bytes& a, const Bytes& b);

 private:
  friend class BytesMut;
  // Takes over one share of `owner`.
  Bytes(detail::Storage* owner, const uint8_t* data, size_t size) : owner_(owner), data_(data), size_(size) {}

  detail::Storage* owner_ = nullptr;
  const uint8_t* data_ = nullptr;
  size_t size_ = 0;
};

// Copies of at least COPY_CLIFF_MIN bytes whose destination lies 1 to
// COPY_CLIFF_DISTANCE - 1 bytes past the source, modulo a page, are done
// another way (see bytes.cpp).
inline constexpr size_t COPY_CLIFF_MIN = 2048;
inline constexpr size_t COPY_CLIFF_DISTANCE = 64;

namespace detail {
// Whether a forward copy from `from` to `to` writes just past what it reads,
// modulo a page: the C library's block copy (rep movsb) then stalls on every
// load (false store-to-load aliasing) and runs about twenty times slower.
inline bool on_copy_cliff(const uint8_t* to, const uint8_t* from, size_t n) {
  if (n < COPY_CLIFF_MIN) return false;
  const auto distance = (reinterpret_cast<uintptr_t>(to) - reinterpret_cast<uintptr_t>(from)) % 4096;
  return distance != 0 && distance < COPY_CLIFF_DISTANCE;
}
// The copy off the cliff: backwards in cache lines.
void copy_backwards(uint8_t* to, const uint8_t* from, size_t n);
// `n` bytes from `from` to `to`, off the cliff.
inline void copy_bytes(uint8_t* to, const uint8_t* from, size_t n) {
  if (n == 0) return;
  if (on_copy_cliff(to, from, n)) return copy_backwards(to, from, n);
  std::memcpy(to, from, n);
}
}  // namespace detail

class BytesMut {
 public:
  BytesMut() = default;
  explicit BytesMut(size_t capacity);
  // A copy shares the storage and may write only into room no other holds.
  BytesMut(const BytesMut& other)
      : bytes_(other.bytes_), alloc_(other.alloc_), begin_(other.begin_), len_(other.len_), end_(other.begin_ + other.len_) {
    if (bytes_) detail::retain(head());
  }
  BytesMut(BytesMut&& other) noexcept
      : bytes_(std::exchange(other.bytes_, nullptr)),
        alloc_(std::exchange(other.alloc_, 0)),
        begin_(std::exchange(other.begin_, 0)),
        len_(std::exchange(other.len_, 0)),
        end_(std::exchange(other.end_, 0)),
        spare_shares_(std::exchange(other.spare_shares_, 0)) {}
  BytesMut& operator=(const BytesMut& other) {
    if (this != &other) *this = BytesMut(other);
    return *this;
  }
  BytesMut& operator=(BytesMut&& other) noexcept {
    if (this != &other) {
      if (bytes_) detail::release(head(), 1 + spare_shares_);
      bytes_ = std::exchange(other.bytes_, nullptr);
      alloc_ = std::exchange(other.alloc_, 0);
      begin_ = std::exchange(other.begin_, 0);
      len_ = std::exchange(other.len_, 0);
      end_ = std::exchange(other.end_, 0);
      spare_shares_ = std::exchange(other.spare_shares_, 0);
    }
    return *this;
  }
  ~BytesMut() {
    if (bytes_) detail::release(head(), 1 + spare_shares_);
  }
  static BytesMut copy_from(std::span<const uint8_t> bytes);

  uint8_t* data() { return bytes_ + begin_; }
  const uint8_t* data() const { return bytes_ + begin_; }
  size_t size() const { return len_; }
  bool empty() const { return len_ == 0; }
  std::span<uint8_t> span() { return {data(), len_}; }
  std::span<const uint8_t> span() const { return {data(), len_}; }
  std::string_view view() const { return {reinterpret_cast<const char*>(data()), len_}; }
  uint8_t& operator[](size_t i) { return data()[i]; }
  const uint8_t& operator[](size_t i) const { return data()[i]; }

  // Content plus the free room behind it.
  size_t capacity() const { return end_ - begin_; }
  size_t free_capacity() const { return end_ - begin_ - len_; }
  // Makes at least `additional` bytes free behind the content. Reuses the
  // storage when nothing else shares it, otherwise moves the content (never
  // the bytes of frames already split off) to new storage of at least twice
  // the content, so growth follows the bytes actually buffered.
  void reserve(size_t additional) {
    if (free_capacity() < additional) grow(additional);
  }
  // The free room behind the content, to read into; `commit` then adds n of
  // those bytes to the content.
  std::span<uint8_t> spare() { return {bytes_ + begin_ + len_, free_capacity()}; }
  void commit(size_t n) { len_ += n; }
  void extend(std::span<const uint8_t> bytes) {
    const size_t n = bytes.size();
    // No object holds more than PTRDIFF_MAX bytes. Said here, it keeps an
    // optimiser that sees an empty buffer from reading the room check below
    // as a copy of a wrapped size, and warning of it.
    if (n > static_cast<size_t>(PTRDIFF_MAX)) __builtin_unreachable();
    if (len_ == 0 && n >= COPY_CLIFF_MIN) {
      if (can_start_over(0, n)) [[likely]] {
        std::memcpy(start_over(0, bytes.data()), bytes.data(), n);
        len_ = n;
        return;
      }
      reserve(n + COPY_CLIFF_DISTANCE);
      place_for_copy(0, bytes.data(), n);
    } else {
      reserve(n);
    }
    detail::copy_bytes(data() + len_, bytes.data(), n);
    len_ += n;
  }
  void extend(std::string_view bytes) {
    extend(std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
  }
  // For an empty buffer of its own whose storage holds `offset + n` bytes
  // and the slide `place_for_copy` may make: starts the content over at the
  // front of the storage, placed as `place_for_copy` places it, and returns
  // where the bytes at content offset `offset` go. Otherwise nullptr, and
  // nothing changes. This is the receive buffer whose frames were all cut
  // off and released, or the send buffer just drained, getting its next
  // copy: the place is worked out from the storage alone, and a copy there
  // is never on the cliff.
  uint8_t* start_over_for_copy(size_t offset, const uint8_t* source, size_t n) {
    return can_start_over(offset, n) ? start_over(offset, source) : nullptr;
  }
  // For an empty buffer of its own and a copy of at least COPY_CLIFF_MIN
  // bytes: slides the start (by less than COPY_CLIFF_DISTANCE bytes of free
  // room) so that `n` bytes copied from `source` to content offset `offset`
  // land a whole number of cache lines from it: never just past their source
  // modulo a page, where the C library's copy is slowest. Otherwise nothing.
  void place_for_copy(size_t offset, const uint8_t* source, size_t n) {
    if (n < COPY_CLIFF_MIN || len_ != 0) return;
    // The same phase as the source within a cache line: the copy's loads and
    // stores are then equally aligned, and a multiple of 64 apart is never on
    // the cliff.
    const uint8_t* to = bytes_ + begin_ + offset;
    const size_t phase = (reinterpret_cast<uintptr_t>(to) - reinterpret_cast<uintptr_t>(source)) % COPY_CLIFF_DISTANCE;
    const size_t shift = phase == 0 ? 0 : COPY_CLIFF_DISTANCE - phase;
    if (free_capacity() < shift + offset + n) {
      // All of the storage is ours again when nothing else shares it.
      if (!unique()) return;
      end_ = alloc_;
      if (free_capacity() < shift + offset + n) return;
    }
    begin_ += shift;
  }

  // Cuts the first n bytes off as a buffer of their own (no copy).
  BytesMut split_to(size_t n) { return split_after(0, n); }
  // Drops the first `skip` bytes and cuts the n after them off (`advance`,
  // then `split_to`, in one step: the front's offset is then not read back
  // from memory right after being written there).
  BytesMut split_after(size_t skip, size_t n) {
    if (skip > len_ || n > len_ - skip) split_beyond();
    if (n == 0) {
      advance(skip);
      return {};
    }
    const size_t at = begin_ + skip;
    BytesMut front;
    take_share();
    front.bytes_ = bytes_;
    front.alloc_ = alloc_;
    front.begin_ = at;
    front.len_ = n;
    front.end_ = at + n;
    begin_ = at + n;
    len_ -= skip + n;
    return front;
  }
  // Drops the first n bytes.
  void advance(size_t n) {
    if (n > len_) advance_beyond();
    begin_ += n;
    len_ -= n;
    if (len_ == 0 && unique()) {
      begin_ = 0;
      end_ = alloc_;
    }
  }
  void truncate(size_t n) { len_ = n < len_ ? n : len_; }
  void clear() { advance(len_); }
  Bytes freeze() &&;

  const void* storage_id() const { return bytes_ ? head() : nullptr; }

  friend bool operator==(const BytesMut& a, const BytesMut& b);

 private:
  // The two halves of `start_over_for_copy`.
  bool can_start_over(size_t offset, size_t n) const {
    // Storage of that size exists, so its count is read without a check.
    return len_ == 0 && n >= COPY_CLIFF_MIN && alloc_ >= offset + n + COPY_CLIFF_DISTANCE && sole_holder();
  }
  uint8_t* start_over(size_t offset, const uint8_t* source) {
    uint8_t* const front = bytes_ + offset;
    const size_t shift = (reinterpret_cast<uintptr_t>(source) - reinterpret_cast<uintptr_t>(front)) % COPY_CLIFF_DISTANCE;
    begin_ = shift;
    end_ = alloc_;
    return front + shift;
  }

  // The slow part of `reserve`.
  void grow(size_t additional);
  [[noreturn]] static void advance_beyond();
  [[noreturn]] static void split_beyond();

  // The storage's head lies a cache line before its first byte: every split
  // and release writes the count, and one that shares a line with bytes just
  // copied in would wait for that copy's stores to drain.
  static constexpr size_t HEAD_ROOM = 64;
  detail::Storage* head() const { return reinterpret_cast<detail::Storage*>(bytes_ - HEAD_ROOM); }
  static uint8_t* allocate(size_t n);

  // True when no other buffer shares the storage. The acquire orders the last
  // writes of a released sharer before this buffer reuses its bytes.
  bool unique() const { return bytes_ && sole_holder(); }
  // `unique` for a buffer with storage.
  bool sole_holder() const { return head()->count.load(std::memory_order_acquire) == 1 + spare_shares_; }

  // One share for a buffer split off. Shares are counted in batches, so
  // most splits leave the count alone (on many threads, no atomic operation).
  static constexpr size_t SHARE_BATCH = 64;
  void take_share() {
    if (spare_shares_ == 0) {
      detail::retain(head(), SHARE_BATCH);
      spare_shares_ = SHARE_BATCH;
    }
    --spare_shares_;
  }

  uint8_t* bytes_ = nullptr;  // first byte of the storage
  size_t alloc_ = 0;  // bytes in the storage
  size_t begin_ = 0;  // offset of the first content byte
  size_t len_ = 0;
  size_t end_ = 0;  // end of the room this buffer may write into
  size_t spare_shares_ = 0;  // counted in the storage's head but handed to no buffer yet
};

}  // namespace zqp_common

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
#include <vector>

namespace zqp_common {

class Bytes {
 public:
  Bytes() = default;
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
  const void* storage_id() const { return owner_.get(); }

  friend bool operator==(const Bytes& a, const Bytes& b);

 private:
  friend class BytesMut;
  Bytes(std::shared_ptr<const void> owner, const uint8_t* data, size_t size)
      : owner_(std::move(owner)), data_(data), size_(size) {}

  std::shared_ptr<const void> owner_;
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
  static BytesMut copy_from(std::span<const uint8_t> bytes);

  uint8_t* data() { return storage_.get() + begin_; }
  const uint8_t* data() const { return storage_.get() + begin_; }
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
  std::span<uint8_t> spare() { return {storage_.get() + begin_ + len_, free_capacity()}; }
  void commit(size_t n) { len_ += n; }
  void extend(std::span<const uint8_t> bytes) {
    const size_t n = bytes.size();
    if (len_ == 0 && n >= COPY_CLIFF_MIN) {
      if (can_start_over(0, n)) {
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
    const uint8_t* to = storage_.get() + begin_ + offset;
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
    front.storage_ = storage_;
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

  const void* storage_id() const { return storage_.get(); }

  friend bool operator==(const BytesMut& a, const BytesMut& b);

 private:
  // The two halves of `start_over_for_copy`.
  bool can_start_over(size_t offset, size_t n) const {
    return len_ == 0 && n >= COPY_CLIFF_MIN && alloc_ >= offset + n + COPY_CLIFF_DISTANCE && unique();
  }
  uint8_t* start_over(size_t offset, const uint8_t* source) {
    uint8_t* const front = storage_.get() + offset;
    const size_t shift = (reinterpret_cast<uintptr_t>(source) - reinterpret_cast<uintptr_t>(front)) % COPY_CLIFF_DISTANCE;
    begin_ = shift;
    end_ = alloc_;
    return front + shift;
  }

  // The slow part of `reserve`.
  void grow(size_t additional);
  [[noreturn]] static void advance_beyond();
  [[noreturn]] static void split_beyond();

  // True when no other buffer shares the storage. The fence orders the last
  // writes of a released sharer before this buffer reuses its bytes.
  bool unique() const {
    if (storage_.use_count() != 1) return false;
    std::atomic_thread_fence(std::memory_order_acquire);
    return true;
  }

  std::shared_ptr<uint8_t[]> storage_;
  size_t alloc_ = 0;  // bytes in storage_
  size_t begin_ = 0;  // offset of the first content byte
  size_t len_ = 0;
  size_t end_ = 0;  // end of the room this buffer may write into
};

}  // namespace zqp_common

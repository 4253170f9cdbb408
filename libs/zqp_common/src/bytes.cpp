#include "bytes.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace zqp_common {
namespace {

// Uninitialised storage (every byte is written before it is read), in one
// allocation with its reference count.
std::shared_ptr<uint8_t[]> allocate(size_t n) { return std::make_shared_for_overwrite<uint8_t[]>(n); }

// Whether a forward copy from `from` to `to` writes just past what it reads,
// modulo a page: the C library's block copy (rep movsb) then stalls on every
// load (false store-to-load aliasing) and runs about twenty times slower.
bool on_copy_cliff(const uint8_t* to, const uint8_t* from, size_t n) {
  if (n < COPY_CLIFF_MIN) return false;
  const auto distance = (reinterpret_cast<uintptr_t>(to) - reinterpret_cast<uintptr_t>(from)) % 4096;
  return distance != 0 && distance < COPY_CLIFF_DISTANCE;
}

void copy_bytes(uint8_t* to, const uint8_t* from, size_t n) {
  if (n == 0) return;
  if (!on_copy_cliff(to, from, n)) {
    std::memcpy(to, from, n);
    return;
  }
  // Backwards in 64-byte blocks: each load then only meets stores to higher
  // addresses, which never alias it.
  size_t i = n;
  while (i >= 64) {
    i -= 64;
    std::memcpy(to + i, from + i, 64);
  }
  if (i != 0) std::memcpy(to, from, i);
}

}  // namespace

Bytes::Bytes(std::vector<uint8_t>&& bytes) {
  if (bytes.empty()) return;
  auto owner = std::make_shared<std::vector<uint8_t>>(std::move(bytes));
  data_ = owner->data();
  size_ = owner->size();
  owner_ = std::move(owner);
}

Bytes Bytes::copy_from(std::span<const uint8_t> bytes) { return BytesMut::copy_from(bytes).freeze(); }

Bytes Bytes::copy_from(std::string_view bytes) {
  return copy_from(std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
}

Bytes Bytes::slice(size_t offset, size_t length) const {
  if (offset > size_ || length > size_ - offset) throw std::out_of_range("Bytes::slice out of range");
  if (length == 0) return {};
  return Bytes(owner_, data_ + offset, length);
}

bool operator==(const Bytes& a, const Bytes& b) {
  return a.size_ == b.size_ && (a.size_ == 0 || std::memcmp(a.data_, b.data_, a.size_) == 0);
}

BytesMut::BytesMut(size_t capacity) {
  if (capacity == 0) return;
  storage_ = allocate(capacity);
  alloc_ = end_ = capacity;
}

BytesMut BytesMut::copy_from(std::span<const uint8_t> bytes) {
  BytesMut out(bytes.size());
  out.extend(bytes);
  return out;
}

void BytesMut::reserve(size_t additional) {
  if (free_capacity() >= additional) return;
  if (additional > SIZE_MAX / 2 - len_) throw std::length_error("BytesMut::reserve too large");
  const size_t needed = len_ + additional;
  if (unique()) {
    // Nothing else sees this storage: all of it is ours again.
    end_ = alloc_;
    if (free_capacity() >= additional) return;
    // Moving the content to the front pays off once the consumed front is
    // at least as large as the content.
    if (alloc_ >= needed && begin_ >= len_) {
      if (len_ != 0) std::memmove(storage_.get(), storage_.get() + begin_, len_);
      begin_ = 0;
      return;
    }
  }
  const size_t size = std::max(needed, 2 * len_);
  auto fresh = allocate(size);
  copy_bytes(fresh.get(), data(), len_);
  storage_ = std::move(fresh);
  alloc_ = end_ = size;
  begin_ = 0;
}

void BytesMut::place_for_copy(size_t offset, const uint8_t* source, size_t n) {
  if (n < COPY_CLIFF_MIN || len_ != 0 || !unique()) return;
  end_ = alloc_;
  // The same phase as the source within a cache line: the copy's loads and
  // stores are then equally aligned, and a multiple of 64 apart is never on
  // the cliff.
  const uint8_t* to = storage_.get() + begin_ + offset;
  const size_t phase = (reinterpret_cast<uintptr_t>(to) - reinterpret_cast<uintptr_t>(source)) % COPY_CLIFF_DISTANCE;
  const size_t shift = phase == 0 ? 0 : COPY_CLIFF_DISTANCE - phase;
  if (free_capacity() < shift + offset + n) return;
  begin_ += shift;
}

void BytesMut::extend(std::span<const uint8_t> bytes) {
  if (len_ == 0 && bytes.size() >= COPY_CLIFF_MIN) {
    reserve(bytes.size() + COPY_CLIFF_DISTANCE);
    place_for_copy(0, bytes.data(), bytes.size());
  }
  reserve(bytes.size());
  copy_bytes(data() + len_, bytes.data(), bytes.size());
  len_ += bytes.size();
}

void BytesMut::extend(std::string_view bytes) {
  extend(std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
}

BytesMut BytesMut::split_to(size_t n) {
  if (n > len_) throw std::out_of_range("BytesMut::split_to beyond the content");
  BytesMut front;
  if (n == 0) return front;
  front.storage_ = storage_;
  front.alloc_ = alloc_;
  front.begin_ = begin_;
  front.len_ = n;
  front.end_ = begin_ + n;
  begin_ += n;
  len_ -= n;
  return front;
}

void BytesMut::advance(size_t n) {
  if (n > len_) throw std::out_of_range("BytesMut::advance beyond the content");
  begin_ += n;
  len_ -= n;
  if (len_ == 0 && unique()) {
    begin_ = 0;
    end_ = alloc_;
  }
}

void BytesMut::truncate(size_t n) { len_ = std::min(len_, n); }

void BytesMut::clear() { advance(len_); }

Bytes BytesMut::freeze() && {
  if (len_ == 0) return {};
  // The storage's reference moves over: no count changes hands.
  const uint8_t* at = data();
  Bytes out(std::shared_ptr<const void>(std::move(storage_)), at, len_);
  *this = BytesMut();
  return out;
}

bool operator==(const BytesMut& a, const BytesMut& b) {
  return a.len_ == b.len_ && (a.len_ == 0 || std::memcmp(a.data(), b.data(), a.len_) == 0);
}

}  // namespace zqp_common

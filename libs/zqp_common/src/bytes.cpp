#include "bytes.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <stdexcept>

namespace zqp_common {
namespace {

// A vector's bytes adopted as a buffer's storage.
struct Adopted : detail::Storage {
  explicit Adopted(std::vector<uint8_t>&& v) : bytes(std::move(v)) {
    free = [](detail::Storage* s) { delete static_cast<Adopted*>(s); };
  }
  std::vector<uint8_t> bytes;
};

}  // namespace

// Uninitialised storage (every byte is written before it is read) in one
// allocation with its head.
uint8_t* BytesMut::allocate(size_t n) {
  if (n > SIZE_MAX - HEAD_ROOM) throw std::bad_alloc();
  void* const block = ::operator new(n + HEAD_ROOM);
  auto* const s = new (block) detail::Storage;
  s->free = [](detail::Storage* head) {
    head->~Storage();
    ::operator delete(head);
  };
  return static_cast<uint8_t*>(block) + HEAD_ROOM;
}

namespace detail {

void copy_backwards(uint8_t* to, const uint8_t* from, size_t n) {
  // In 64-byte blocks: each load then only meets stores to higher addresses,
  // which never alias it.
  size_t i = n;
  while (i >= 64) {
    i -= 64;
    std::memcpy(to + i, from + i, 64);
  }
  if (i != 0) std::memcpy(to, from, i);
}

}  // namespace detail

Bytes::Bytes(std::vector<uint8_t>&& bytes) {
  if (bytes.empty()) return;
  auto* const owner = new Adopted(std::move(bytes));
  data_ = owner->bytes.data();
  size_ = owner->bytes.size();
  owner_ = owner;
}

Bytes Bytes::copy_from(std::span<const uint8_t> bytes) { return BytesMut::copy_from(bytes).freeze(); }

Bytes Bytes::copy_from(std::string_view bytes) {
  return copy_from(std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
}

Bytes Bytes::slice(size_t offset, size_t length) const {
  if (offset > size_ || length > size_ - offset) throw std::out_of_range("Bytes::slice out of range");
  if (length == 0) return {};
  detail::retain(owner_);
  return Bytes(owner_, data_ + offset, length);
}

bool operator==(const Bytes& a, const Bytes& b) {
  return a.size_ == b.size_ && (a.size_ == 0 || std::memcmp(a.data_, b.data_, a.size_) == 0);
}

BytesMut::BytesMut(size_t capacity) {
  if (capacity == 0) return;
  bytes_ = allocate(capacity);
  alloc_ = end_ = capacity;
}

BytesMut BytesMut::copy_from(std::span<const uint8_t> bytes) {
  BytesMut out(bytes.size());
  out.extend(bytes);
  return out;
}

void BytesMut::grow(size_t additional) {
  if (additional > SIZE_MAX / 2 - len_) throw std::length_error("BytesMut::reserve too large");
  const size_t needed = len_ + additional;
  if (unique()) {
    // Nothing else sees this storage: all of it is ours again.
    end_ = alloc_;
    if (free_capacity() >= additional) return;
    // Moving the content to the front pays off once the consumed front is
    // at least as large as the content.
    if (alloc_ >= needed && begin_ >= len_) {
      if (len_ != 0) std::memmove(bytes_, bytes_ + begin_, len_);
      begin_ = 0;
      return;
    }
  }
  const size_t size = std::max(needed, 2 * len_);
  uint8_t* const fresh = allocate(size);
  detail::copy_bytes(fresh, data(), len_);
  if (bytes_) detail::release(head(), 1 + spare_shares_);
  spare_shares_ = 0;
  bytes_ = fresh;
  alloc_ = end_ = size;
  begin_ = 0;
}

void BytesMut::split_beyond() { throw std::out_of_range("BytesMut::split_to beyond the content"); }

void BytesMut::advance_beyond() { throw std::out_of_range("BytesMut::advance beyond the content"); }

Bytes BytesMut::freeze() && {
  if (len_ == 0) return {};
  // This buffer's share moves over; its spare ones are given back (never
  // the last: the moved one still counts).
  if (spare_shares_ != 0) detail::release(head(), spare_shares_);
  Bytes out(head(), data(), len_);
  bytes_ = nullptr;
  *this = BytesMut();
  return out;
}

bool operator==(const BytesMut& a, const BytesMut& b) {
  return a.len_ == b.len_ && (a.len_ == 0 || std::memcmp(a.data(), b.data(), a.len_) == 0);
}

}  // namespace zqp_common

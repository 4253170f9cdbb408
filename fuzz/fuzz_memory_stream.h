// A byte stream that reads the fuzz input in small chunks and discards writes.
#pragma once

#include <algorithm>
#include <cstring>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "stream.h"

class FuzzInputStream final : public zqp_common::stream::ByteStream {
 public:
  FuzzInputStream(const uint8_t* data, size_t size, size_t chunk) : data_(data), size_(size), chunk_(chunk) {}
  boost::asio::awaitable<zqp_common::IoResult<size_t>> read_some(std::span<uint8_t> into) override {
    const size_t n = std::min({into.size(), size_ - pos_, chunk_});
    std::memcpy(into.data(), data_ + pos_, n);
    pos_ += n;
    co_return n;
  }
  boost::asio::awaitable<zqp_common::IoResult<size_t>> write_some(std::span<const uint8_t> bytes) override {
    written_ += bytes.size();
    co_return bytes.size();
  }
  boost::asio::awaitable<zqp_common::IoResult<void>> flush() override { co_return zqp_common::IoResult<void>{}; }
  size_t consumed() const { return pos_; }
  size_t written() const { return written_; }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t chunk_;
  size_t pos_ = 0;
  size_t written_ = 0;
};

inline void run_fuzz_task(boost::asio::awaitable<void> task) {
  boost::asio::io_context io;
  boost::asio::co_spawn(io, std::move(task), boost::asio::detached);
  io.run();
}

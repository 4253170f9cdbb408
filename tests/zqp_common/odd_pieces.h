// Frames of awkward sizes, and a byte stream that moves them in odd-sized
// pieces: what a stream that reuses its buffers must survive. Every frame
// has its own bytes, so one overwritten by a later frame shows.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/ip/tcp.hpp>

#include "bytes.h"
#include "stream.h"

namespace odd_pieces {

namespace asio = boost::asio;

// Around the seal's 16 bytes, Beast's 4 KiB fragments, the 64 KiB read-ahead
// and the 256 KiB write buffer, and past 1 MiB.
inline const std::vector<std::size_t>& frame_sizes() {
  static const std::vector<std::size_t> sizes = {0,     1,     15,     16,     17,     4079,   4080,    4081,
                                                 4096,  8192,  65519,  65536,  65537,  70001,  262143,  262160,
                                                 3,     5000,  300007, 1 << 20, (1 << 20) + 3, 2,      12345};
  return sizes;
}

inline zqp_common::Bytes frame(std::size_t index) {
  std::vector<std::uint8_t> bytes(frame_sizes()[index]);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 31 + index * 7 + (i >> 12));
  return zqp_common::Bytes(std::move(bytes));
}

inline bool same(std::size_t index, std::span<const std::uint8_t> got) {
  const auto want = frame(index);
  return got.size() == want.size() && std::equal(got.begin(), got.end(), want.begin());
}

// The reading side: checks each frame as it comes and keeps every other
// one, checked again once all have come (after later frames reused what
// buffers they could). The words name the frames that differed.
struct Received {
  std::size_t count = 0;
  std::string differing;
  std::vector<std::pair<std::size_t, zqp_common::BytesMut>> kept;

  void take(zqp_common::BytesMut bytes) {
    if (!same(count, bytes.span())) differing += std::to_string(count) + " ";
    if (count % 2) kept.emplace_back(count, std::move(bytes));
    ++count;
  }
  bool done() const { return count == frame_sizes().size(); }
  std::string kept_differing() const {
    std::string out;
    for (const auto& [index, bytes] : kept)
      if (!same(index, bytes.span())) out += std::to_string(index) + " ";
    return out;
  }
};

// Reads and writes at most the next of a cycle of odd sizes.
class OddPieces final : public zqp_common::stream::ByteStream {
 public:
  explicit OddPieces(std::unique_ptr<zqp_common::stream::ByteStream> inner) : inner_(std::move(inner)) {}
  asio::awaitable<zqp_common::IoResult<std::size_t>> read_some(std::span<std::uint8_t> into) override {
    co_return co_await inner_->read_some(into.first(std::min(into.size(), next(reads_))));
  }
  asio::awaitable<zqp_common::IoResult<std::size_t>> write_some(std::span<const std::uint8_t> bytes) override {
    co_return co_await inner_->write_some(bytes.first(std::min(bytes.size(), next(writes_))));
  }
  asio::awaitable<zqp_common::IoResult<void>> flush() override { co_return co_await inner_->flush(); }
  void close() override { inner_->close(); }

 private:
  static std::size_t next(std::size_t& at) {
    static constexpr std::array<std::size_t, 7> SIZES = {1, 7, 4093, 3, 65537, 13, 300007};
    return SIZES[at++ % SIZES.size()];
  }
  std::unique_ptr<zqp_common::stream::ByteStream> inner_;
  std::size_t reads_ = 0;
  std::size_t writes_ = 3;
};

// Two connected sockets on 127.0.0.1.
inline std::pair<asio::ip::tcp::socket, asio::ip::tcp::socket> connected_pair(asio::io_context& io) {
  using asio::ip::tcp;
  tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
  tcp::socket a(io), b(io);
  a.connect(acceptor.local_endpoint());
  acceptor.accept(b);
  return {std::move(a), std::move(b)};
}

inline std::unique_ptr<zqp_common::stream::ByteStream> odd(asio::ip::tcp::socket socket) {
  return std::make_unique<OddPieces>(std::make_unique<zqp_common::stream::TcpByteStream>(std::move(socket)));
}

}  // namespace odd_pieces

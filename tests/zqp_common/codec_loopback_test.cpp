// Frame codec and cipher stacked over a real TCP connection on 127.0.0.1:
// sealed frames written in one go come out whole however the kernel splits
// them, read straight into the receive buffer's free room.
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "bytes_codec.h"
#include "tcp/stream_cipher.h"

namespace zqp_common {
namespace {

struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

TEST(CodecOverLoopback, SealedFramesSurviveArbitraryReads) {
  Fd listener{::socket(AF_INET, SOCK_STREAM, 0)};
  ASSERT_GE(listener.fd, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(listener.fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(listener.fd, 1), 0);
  socklen_t len = sizeof addr;
  ASSERT_EQ(::getsockname(listener.fd, reinterpret_cast<sockaddr*>(&addr), &len), 0);

  tcp::Key key{};
  key[0] = 42;
  const std::vector<size_t> sizes = {0, 1, 47, 48, 16367, 16368, 300000, 5, 2 << 20};

  std::thread writer([&] {
    Fd out{::socket(AF_INET, SOCK_STREAM, 0)};
    if (::connect(out.fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return;
    tcp::StreamCipher cipher(key);
    BytesCodec codec;
    BytesMut tx(8192);
    for (size_t n : sizes) {
      std::vector<uint8_t> plain(n, static_cast<uint8_t>(n));
      (void)codec.encode(cipher.seal(plain).freeze(), tx);
    }
    for (size_t off = 0; off < tx.size();) {
      const ssize_t w = ::send(out.fd, tx.data() + off, tx.size() - off, MSG_NOSIGNAL);
      if (w <= 0) return;
      off += static_cast<size_t>(w);
    }
  });

  Fd in{::accept(listener.fd, nullptr, nullptr)};
  ASSERT_GE(in.fd, 0);
  tcp::StreamCipher cipher(key);
  BytesCodec codec;
  BytesMut rx(8192);
  std::vector<BytesMut> frames;
  bool ended = false;
  while (!ended) {
    if (rx.free_capacity() == 0) rx.reserve(8192);
    // Small reads, so that headers and payloads split everywhere.
    const size_t room = std::min<size_t>(rx.free_capacity(), 1 + frames.size() * 1000);
    const ssize_t r = ::recv(in.fd, rx.spare().data(), room, 0);
    ASSERT_GE(r, 0);
    if (r == 0) ended = true;
    rx.commit(static_cast<size_t>(r));
    for (;;) {
      auto f = codec.decode(rx);
      ASSERT_TRUE(f.has_value());
      if (!*f) break;
      ASSERT_TRUE(cipher.open(**f).has_value()) << frames.size();
      frames.push_back(std::move(**f));
    }
  }
  writer.join();
  EXPECT_TRUE(rx.empty());
  ASSERT_EQ(frames.size(), sizes.size());
  for (size_t i = 0; i < sizes.size(); ++i) {
    ASSERT_EQ(frames[i].size(), sizes[i]) << i;
    EXPECT_EQ(frames[i].view(), std::string(sizes[i], static_cast<char>(sizes[i]))) << i;
  }
}

}  // namespace
}  // namespace zqp_common

// Arbitrary bytes arriving on an IPC connection: every frame is read and
// decoded until the stream ends, in pieces of the sizes the input picks.
#include <cstddef>
#include <cstdint>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/local/connect_pair.hpp>
#include <sys/socket.h>

#include "ipc/connection.h"

namespace {

namespace asio = boost::asio;
using namespace libkelvoran::ipc;

asio::awaitable<void> read_all(Connection& conn) {
  for (int frames = 0; frames < 10'000; ++frames) {
    auto r = co_await conn.next();
    if (!r) {
      if (r.error().message == "reset by the peer") co_return;
      continue;  // "bytes remaining on stream" or a codec error, then the end
    }
    if (*r) (void)(*r)->write_json();
  }
}

void write_pieces(int raw, const uint8_t* data, size_t size) {
  // The first byte sets the piece size, so frames also arrive split.
  const size_t piece = size ? (data[0] % 16) + 1 : 1;
  for (size_t i = size ? 1 : 0; i < size; i += piece) {
    (void)::send(raw, data + i, std::min(piece, size - i), MSG_NOSIGNAL);
  }
  ::shutdown(raw, SHUT_WR);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  asio::io_context ctx;
  UnixSocket a(ctx), b(ctx);
  asio::local::connect_pair(a, b);
  const int raw = a.native_handle();
  std::thread writer(write_pieces, raw, data, size);
  Connection conn(std::move(b));
  asio::co_spawn(ctx, read_all(conn), asio::detached);
  ctx.run();
  writer.join();
  return 0;
}

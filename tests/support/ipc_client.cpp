// qexa-ipc-client SOCKET [JSON]: sends one `Data` JSON text (the argument, or
// standard input) as one frame to an IPC socket and prints the reply.
// Exit status 0 with a reply, 1 when the service refused (closed the
// connection), answered nothing or answered with an error, 2 on bad usage.
#include <cstdio>
#include <iostream>
#include <iterator>
#include <string>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "ipc/client.h"
#include "ipc/server.h"

namespace {

// A peer the service does not admit, or a message it does not take on this
// channel, only sees its connection end; the reason is in the service's log.
// A frame over the protected channel's bound is refused at its header, and
// that reason is known here.
void refused(const std::string& socket, std::size_t frame) {
  if (frame > libkelvoran::ipc::SERVICE_FRAME_MAX) {
    std::fprintf(stderr,
                 "refused: %s closed the connection without a reply: the message is %zu bytes, more than the %zu "
                 "bytes (4 MiB) the service takes in one frame.\n",
                 socket.c_str(), frame, libkelvoran::ipc::SERVICE_FRAME_MAX);
    return;
  }
  std::fprintf(stderr,
               "refused: %s closed the connection without a reply. On the protected channel the service admits "
               "only its own executable or a sibling in its folder named after the application or \"service\", "
               "and takes only SyncConfig; its log says why.\n",
               socket.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: %s SOCKET [JSON]\n", argc > 0 ? argv[0] : "qexa-ipc-client");
    return 2;
  }
  const std::string socket = argv[1];
  std::string payload = argc == 3 ? argv[2] : std::string(std::istreambuf_iterator<char>(std::cin), {});
  while (!payload.empty() && (payload.back() == '\n' || payload.back() == '\r')) payload.pop_back();
  if (!libkelvoran::ipc::Data::read_json(payload)) {
    std::fprintf(stderr, "not a message the service can read: %s\n", payload.c_str());
    return 2;
  }

  namespace asio = boost::asio;
  asio::io_context ctx;
  int status = 1;
  asio::co_spawn(
      ctx,
      [&]() -> asio::awaitable<void> {
        auto conn = co_await libkelvoran::ipc::connect_with_timeout(socket, 2000);
        if (!conn) {
          if (conn.error().message == libkelvoran::ipc::BUSY_TEXT)
            std::fprintf(stderr, "busy: %s: %s; try again later\n", socket.c_str(), conn.error().message.c_str());
          else
            std::fprintf(stderr, "cannot reach %s: %s\n", socket.c_str(), conn.error().message.c_str());
          co_return;
        }
        if (auto sent = co_await conn->send_payload(payload); !sent) {
          refused(socket, payload.size());
          co_return;
        }
        auto reply = co_await conn->next_timeout(5000);
        if (!reply) {
          if (reply.error().message == "deadline has elapsed")
            std::fprintf(stderr, "no reply from %s within 5 seconds\n", socket.c_str());
          else
            refused(socket, payload.size());
        } else if (!*reply) {
          std::fprintf(stderr, "unreadable reply\n");
        } else {
          std::printf("%s\n", (*reply)->write_json().value_or("(reply cannot be written)").c_str());
          if (const auto* error = (*reply)->get<libkelvoran::ipc::data::SecurityConfigError>()) {
            std::fprintf(stderr, "the service reported an error: %s\n", error->value.c_str());
          } else {
            status = 0;
          }
        }
      },
      asio::detached);
  ctx.run();
  return status;
}

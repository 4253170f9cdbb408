// qexa-ipc-client SOCKET [JSON]: sends one `Data` JSON text (the argument, or
// standard input) as one frame to an IPC socket and prints the reply.
// Exit status 0 with a reply, 1 when the connection closed or nothing came.
#include "ipc/client.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include <cstdio>
#include <iostream>
#include <iterator>
#include <string>

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: %s SOCKET [JSON]\n", argc > 0 ? argv[0] : "qexa-ipc-client");
    return 2;
  }
  const std::string socket = argv[1];
  std::string payload = argc == 3 ? argv[2] : std::string(std::istreambuf_iterator<char>(std::cin), {});
  while (!payload.empty() && (payload.back() == '\n' || payload.back() == '\r')) payload.pop_back();

  namespace asio = boost::asio;
  asio::io_context ctx;
  int status = 1;
  asio::co_spawn(
      ctx,
      [&]() -> asio::awaitable<void> {
        auto conn = co_await libkelvoran::ipc::connect_with_timeout(socket, 2000);
        if (!conn) {
          std::fprintf(stderr, "connect failed: %s\n", conn.error().message.c_str());
          co_return;
        }
        if (auto sent = co_await conn->send_payload(payload); !sent) {
          std::fprintf(stderr, "connection closed: %s\n", sent.error().message.c_str());
          co_return;
        }
        auto reply = co_await conn->next_timeout(5000);
        if (!reply) {
          std::fprintf(stderr, "connection closed: %s\n", reply.error().message.c_str());
        } else if (!*reply) {
          std::fprintf(stderr, "unreadable reply\n");
        } else {
          std::printf("%s\n", (*reply)->write_json().value_or("(reply cannot be written)").c_str());
          status = 0;
        }
      },
      asio::detached);
  ctx.run();
  return status;
}

#include "ipc_peer.h"

#include <cstdio>
#include <filesystem>
#include <string_view>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>
#include <unistd.h>

#include "config/paths.h"
#include "ipc/client.h"
#include "ipc/server.h"
#include "process.h"

namespace qexa_test {

namespace asio = boost::asio;
using namespace libkelvoran;

std::string self_exe() { return std::filesystem::read_symlink("/proc/self/exe").string(); }

// "--ipc-serve APP POSTFIX": serves the channel until killed. Its socket
// answers before the launch has returned; the line on stderr says that this
// thread is through it too, and does nothing more until killed.
int ipc_serve_main(int argc, char** argv) {
  if (argc != 4) return 2;
  zqp_common::config::APP_NAME().set(argv[2]);
  auto launched = ipc::ServerHandle::launch(argv[3], 2);
  if (!launched) {
    std::fprintf(stderr, "serve failed: %s\n", launched.error().message.c_str());
    return 4;
  }
  std::fprintf(stderr, "%s\n", kServingLine);
  for (;;) ::pause();
}

int ipc_peer_main(int argc, char** argv) {
  if (argc >= 2 && std::string_view(argv[1]) == "--ipc-serve") return ipc_serve_main(argc, argv);
  if (argc < 2 || std::string_view(argv[1]) != "--ipc-peer") return -1;
  std::vector<std::string> args(argv + 2, argv + argc);
  PeerOptions o;
  size_t i = 0;
  for (; i < args.size(); ++i) {
    if (args[i] == "--uid") o.uid = std::stoi(args[++i]);
    else if (args[i] == "--app") o.app = args[++i];
    else if (args[i] == "--serve") o.serve = true;
    else break;
  }
  if (i + 2 != args.size()) return 2;
  o.socket = args[i];
  o.payload = args[i + 1];
  if (o.uid >= 0) {
    if (::setresgid(o.uid, o.uid, o.uid) != 0 || ::setresuid(o.uid, o.uid, o.uid) != 0) {
      std::printf("setresuid failed");
      return 3;
    }
  }
  if (!o.app.empty()) zqp_common::config::APP_NAME().set(o.app);
  std::unique_ptr<ipc::ServerHandle> main_server;
  if (o.serve) {
    auto launched = ipc::ServerHandle::launch("", 2);
    if (!launched) {
      std::printf("serve failed: %s", launched.error().message.c_str());
      return 4;
    }
    main_server = std::move(*launched);
  }
  asio::io_context ctx;
  std::string out;
  asio::co_spawn(
      ctx,
      [&]() -> asio::awaitable<void> {
        auto conn = co_await ipc::connect_with_timeout(o.socket, 2000);
        if (!conn) {
          out = "connect failed: " + conn.error().message;
          co_return;
        }
        // A refused peer sees its connection end, early or late.
        if (auto sent = co_await conn->send_payload(o.payload); !sent) {
          out = "closed";
          co_return;
        }
        auto reply = co_await conn->next_timeout(5000);
        if (!reply) out = reply.error().message == "deadline has elapsed" ? "no reply" : "closed";
        else if (!*reply) out = "unreadable";
        else out = (*reply)->write_json().value_or("unwritable");
      },
      asio::detached);
  ctx.run();
  std::fputs(out.c_str(), stdout);
  std::fflush(stdout);
  main_server.reset();
  return 0;
}

std::string run_peer(const PeerOptions& o) {
  std::vector<std::string> args{"--ipc-peer"};
  if (o.uid >= 0) args.insert(args.end(), {"--uid", std::to_string(o.uid)});
  if (!o.app.empty()) args.insert(args.end(), {"--app", o.app});
  if (o.serve) args.push_back("--serve");
  args.push_back(o.socket);
  args.push_back(o.payload);
  auto r = zqp_common::process::run(o.program.empty() ? self_exe() : o.program, args);
  if (!r) return "spawn failed: " + r.error().message;
  return r->out;
}

std::vector<std::string> exchange_main_channel(const std::vector<std::pair<std::string, bool>>& requests) {
  asio::io_context ctx;
  std::vector<std::string> replies;
  asio::co_spawn(
      ctx,
      [&]() -> asio::awaitable<void> {
        auto conn = co_await ipc::connect(1000, "");
        if (!conn) co_return;
        for (const auto& [payload, answered] : requests) {
          co_await conn->send_payload(payload);
          if (!answered) continue;
          auto r = co_await conn->next_timeout(5000);
          replies.push_back(r && *r ? (*r)->write_json().value_or("?") : "none");
        }
        co_await conn->send_payload(R"({"t":"ClickTime","c":0})");
        co_await conn->next_timeout(5000);
      },
      asio::detached);
  ctx.run();
  return replies;
}

}  // namespace qexa_test

int main(int argc, char** argv) {
  if (int status = qexa_test::ipc_peer_main(argc, argv); status >= 0) return status;
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}

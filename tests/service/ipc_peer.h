// The test program doubles as an IPC peer: run with "--ipc-peer" it connects
// to a socket (optionally after dropping to another uid and serving its own
// main channel), sends one frame and prints the reply.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace qexa_test {

// Handles "--ipc-peer ..." (and "--ipc-serve APP POSTFIX", which serves a
// channel until killed) and returns its exit status; -1 for other argv.
int ipc_peer_main(int argc, char** argv);
// What "--ipc-serve" writes on stderr once its launch has returned.
inline constexpr const char* kServingLine = "ipc-serve: serving";

struct PeerOptions {
  std::string socket;
  std::string payload;
  std::string program;        // defaults to this test program
  std::string app;            // application name the peer uses
  int uid = -1;               // drop to this uid first (root only)
  bool serve = false;         // serve the main channel before sending
};

// Runs the peer in a child process and returns what it printed.
std::string run_peer(const PeerOptions& options);

// Path of the running test program.
std::string self_exe();

// Sends each payload on one connection to this user's main channel and
// collects the replies of those marked as answered ("none" when nothing
// came); a last round trip makes sure the unanswered ones are done.
std::vector<std::string> exchange_main_channel(const std::vector<std::pair<std::string, bool>>& requests);

}  // namespace qexa_test

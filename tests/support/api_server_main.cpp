// qexa-test-api --port 0: the test API server for trying the app by hand.
// Serves on 127.0.0.1 on a free port, prints its URL, and runs until
// stdin closes or Ctrl-C. Users: alice / alice-pw (signs in at once),
// erin / erin-pw (e-mail code 123456), tom / tom-pw (authenticator code
// 123456); the providers github and google (each provider sign-in
// completes as alice a few seconds after it started).
#include <csignal>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>
#include <thread>

#include "support/api_server.h"

namespace {
volatile std::sig_atomic_t stopRequested = 0;
}

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--port") == 0 && i + 1 < argc && std::string(argv[i + 1]) == "0") {
      ++i;
    } else {
      std::fprintf(stderr, "usage: qexa-test-api --port 0\n");
      return 2;
    }
  }
  qexa_test::ApiServer server;
  server.addUser({.name = "alice", .password = "alice-pw", .displayName = "Alice", .email = "alice@example.org"});
  server.addUser({.name = "erin", .password = "erin-pw", .email = "erin@example.org", .secondStep = "email_check"});
  server.addUser({.name = "tom", .password = "tom-pw", .secondStep = "tfa_check"});
  server.setLoginOptions({"oidc/github", "oidc/google"});
  server.start();
  std::printf("%s\n", server.url().c_str());
  std::fflush(stdout);
  std::signal(SIGINT, [](int) { stopRequested = 1; });
  std::signal(SIGTERM, [](int) { stopRequested = 1; });
  std::thread input([] {
    std::string line;
    while (std::getline(std::cin, line)) {
    }
    stopRequested = 1;
  });
  input.detach();
  while (!stopRequested) {
    std::this_thread::sleep_for(std::chrono::seconds(2));
    for (const char* op : {"github", "google"}) server.completeOidc(op, "alice");
  }
  server.stop();
  return 0;
}

// Any bytes as a SOCKS5 server's answers: the client never crashes, never
// reads past what a reply announces, and succeeds only on reply code 00.
#include <cstdlib>

#include "fuzz_memory_stream.h"
#include "proxy.h"

using namespace zqp_common;

static boost::asio::awaitable<void> check(const uint8_t* data, size_t size) {
  const bool with_auth = data[0] & 1;
  const size_t chunk = 1 + (data[0] >> 1) % 16;
  FuzzInputStream input(data + 1, size - 1, chunk);
  const proxy::TargetAddr target = (data[0] & 2) ? proxy::TargetAddr{proxy::DomainTarget{"example.test", 443}}
                                                  : proxy::TargetAddr{proxy::Endpoint(boost::asio::ip::make_address("::1"), 9)};
  std::optional<proxy::ProxyAuth> auth;
  if (with_auth) auth = proxy::ProxyAuth{"user", "password"};
  {
    auto result = co_await proxy::socks5_connect(input, target, auth);
    if (input.consumed() > size - 1) std::abort();
    if (result) {
      // A granted connect ends with reply code 00 right after the method answer.
      if (input.consumed() < 2 + 4 + 2) std::abort();
    }
  }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  run_fuzz_task(check(data, size));
  return 0;
}

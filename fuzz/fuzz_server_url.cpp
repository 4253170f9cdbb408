// Server-address texts through the URL builder and the port rules. Input:
// "websocket-port" value, a line break, then the endpoint.
#include <cstdint>
#include <string>
#include <string_view>

#include "config/settings.h"
#include "server_url.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace zqp_common;
  static const bool ready = [] {
    setenv("HOME", "/nonexistent-qexa-fuzz-home", 1);
    return true;
  }();
  (void)ready;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const auto nl = input.find('\n');
  const std::string port = std::string(nl == std::string_view::npos ? std::string_view() : input.substr(0, nl));
  const std::string_view endpoint = nl == std::string_view::npos ? input : input.substr(nl + 1);

  config::OVERRIDE_SETTINGS().set({{"allow-websocket", "Y"},
                                   {"websocket-port", port},
                                   {"custom-rendezvous-server", std::string(endpoint)},
                                   {"api-server", (size & 1) ? "https://api.test" : ""}});
  const std::string url = websocket::build_server_url(endpoint);
  if (url != endpoint && !url.starts_with("ws://") && !url.starts_with("wss://")) __builtin_trap();

  const auto split = websocket::split_host_port(endpoint);
  const std::string same = socket_client::shift_port(endpoint, 0);
  if (split && same != split->first + ":" + std::to_string(split->second)) __builtin_trap();
  if (!split && same != endpoint) __builtin_trap();
  (void)socket_client::shift_port(endpoint, INT32_MIN);
  (void)socket_client::shift_port(endpoint, INT32_MAX);
  return 0;
}

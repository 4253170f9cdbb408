// Any bytes as a server URL for the TLS memory (the host key, the name check
// and what is remembered for it), and as a TLS server's side of a handshake
// with the built-in engine, validating or accepting any certificate.
#include <cstdlib>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "fuzz_memory_stream.h"
#include "tls.h"
#include "verifier.h"
#include "websocket.h"

using namespace zqp_common;
namespace asio = boost::asio;

namespace {

void memory(std::string_view url, uint8_t bits) {
  const std::string_view key = tls::host_key(url);
  if (key.data() < url.data() || key.data() + key.size() > url.data() + url.size()) std::abort();
  if (key.find_first_of("/?") != std::string_view::npos) std::abort();
  (void)tls::is_valid_server_name(key);
  const auto type = static_cast<tls::TlsType>(bits % 3);
  const bool accept_invalid = bits & 4;
  tls::set_option_reader([bits](std::string_view) { return std::string(bits & 8 ? "Y" : "N"); });
  tls::remember_tls_type(url, type, accept_invalid);
  const auto cached = tls::get_cached_tls_type(url);
  const auto fallback = tls::get_cached_insecure_fallback(url);
  if (tls::is_plain_url(url)) {
    if (cached != tls::TlsType::Plain) std::abort();
  } else {
    if (cached != type) std::abort();
    if (fallback != ((bits & 8) ? std::optional<bool>(accept_invalid) : std::optional<bool>(false))) std::abort();
  }
  tls::clear_tls_caches();
  tls::set_option_reader(nullptr);
}

// Built once: reading the root stores anew for every input would dwarf the rest.
asio::ssl::context& client_context(bool accept_invalid) {
  static const auto make = [](bool accept) {
    auto context = verifier::client_config(accept);
    if (!context) std::abort();
    return *context;
  };
  static const std::shared_ptr<asio::ssl::context> validating = make(false), accepting = make(true);
  return accept_invalid ? *accepting : *validating;
}

asio::awaitable<void> handshake(const uint8_t* data, size_t size, size_t chunk, bool accept_invalid) {
  const auto executor = co_await asio::this_coro::executor;
  asio::ssl::stream<websocket::AsyncByteStream> tls(
      websocket::AsyncByteStream(executor, std::make_unique<FuzzInputStream>(data, size, chunk)),
      client_context(accept_invalid));
  SSL_set_tlsext_host_name(tls.native_handle(), "localhost");
  auto [ec] = co_await tls.async_handshake(asio::ssl::stream_base::client, asio::as_tuple(asio::use_awaitable));
  (void)ec;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  memory(text, data[0]);
  run_fuzz_task(handshake(data + 1, size - 1, 1 + data[0] % 61, data[0] & 0x40));
  return 0;
}

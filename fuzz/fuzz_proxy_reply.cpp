// Any bytes as a proxy's reply to CONNECT: the reader never holds more than
// 4,097 bytes of head, and on success the bytes after the head stay buffered.
#include <cstdlib>

#include "fuzz_memory_stream.h"
#include "proxy.h"

using namespace zqp_common;

static boost::asio::awaitable<void> check(const uint8_t* data, size_t chunk, size_t size) {
  auto inner = std::make_unique<FuzzInputStream>(data + 1, size - 1, chunk);
  auto* raw = inner.get();
  stream::BufferedByteStream buffered(std::move(inner));
  {
    auto result = co_await proxy::read_connect_response(buffered);
    const size_t head = raw->consumed() - buffered.buffered();
    if (head > proxy::MAX_RESPONSE_HEADER + 1) std::abort();
    if (!result && result.error().kind() == proxy::ProxyError::Kind::MaximumResponseHeaderLengthExceeded &&
        result.error().message() != "The maximum response header length is exceeded: 4097")
      std::abort();
    if (result) {
      const std::string_view text(reinterpret_cast<const char*>(data) + 1, head);
      if (!text.ends_with("\r\n\r\n")) std::abort();
      auto parsed = proxy::parse_response_head(text);
      if (!parsed || !*parsed || **parsed != 200) std::abort();
    }
  }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  (void)proxy::parse_response_head(std::string_view(reinterpret_cast<const char*>(data) + 1, size - 1));
  run_fuzz_task(check(data, 1 + data[0] % 64, size));
  return 0;
}

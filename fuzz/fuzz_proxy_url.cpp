// Any text as a proxy URL: the parser never crashes, a special URL always
// has a host, and the text of a parsed URL parses to the same URL again.
#include <cstdlib>

#include "proxy.h"

using namespace zqp_common::proxy;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto url = parse_whatwg_url(text);
  (void)parse_target(text);
  if (!url) return 0;
  if ((url->scheme == "http" || url->scheme == "https") && (!url->has_host() || url->host.empty())) std::abort();
  auto again = parse_whatwg_url(url->href());
  if (!again) std::abort();
  if (again->scheme != url->scheme || again->host != url->host || again->port != url->port ||
      again->username != url->username || again->password != url->password || again->host_kind != url->host_kind)
    std::abort();
  return 0;
}

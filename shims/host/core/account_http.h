// Account and HTTP of the stand-in core: the HTTP requests the UI sends
// through the core and the identity-provider sign-in. Requests go through
// a client of the core's own (libcurl) that reaches loopback addresses only
// (127.0.0.1, ::1, localhost; http and https, no redirects, bodies up to
// kMaxHttpBody): "main_http_request" starts one, "main_get_http_status"
// answers " " while it runs, then {"status_code","headers","body"}, or
// null when it failed. The sign-in ("main_account_auth") asks the API server
// ("api-server") for the provider's page at "/api/oidc/auth", then polls
// "/api/oidc/auth-query" until the login reply, which it reports under
// "auth_body" and whose token and user it stores in the local options.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>

namespace stand_in::core {

inline constexpr size_t kMaxHttpBody = 16u << 20;
inline constexpr int kOidcPollMs = 200;

// The CA file the core's client trusts for https (the tests' throwaway
// CA); empty: the system's roots.
void setHttpCaFile(const std::string& path);
// Whether the client would reach that URL at all (loopback http/https).
bool isLoopbackHttpUrl(const std::string& url);

// A GET of url written to out as it arrives, through the same client.
// progress (bytes written, the announced total when known) runs while the
// transfer goes on; answering false stops it.
using FetchProgress = std::function<bool(int64_t written, std::optional<int64_t> total)>;
struct FetchOutcome {
  int64_t size = 0;        // bytes written
  std::string error;       // empty on success
  bool cancelled = false;  // progress stopped it
};
FetchOutcome fetchToFile(const std::string& url, std::FILE* out, const FetchProgress& progress);

}  // namespace stand_in::core

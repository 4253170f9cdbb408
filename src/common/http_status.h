// Standard reason phrases of HTTP status codes, for messages.
#pragma once

#include <string>
#include <string_view>

namespace libkelvoran::common {

// "Not Found" for 404; empty for a code without a standard phrase.
std::string_view reason_phrase(long code);
// "404 Not Found", or "599 <unknown status code>".
std::string status_text(long code);

}  // namespace libkelvoran::common

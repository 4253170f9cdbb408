// Port arithmetic on server address texts ("host:port", "[v6]:port").
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace zqp_common::socket_client {

// The same host with its port moved by `offset`, for "[v6]:port" or a text
// with exactly one ":" followed by a positive port; any other text unchanged.
std::string increase_port(std::string_view host, std::int32_t offset);

}  // namespace zqp_common::socket_client

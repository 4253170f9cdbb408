// The release check: asks the release-check endpoint for the latest release
// of this machine, validates the answer and leaves the URL of a newer
// release in LATEST_RELEASE_URL (or empties it). Logs nothing.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "error.h"

namespace libkelvoran::common {

inline constexpr std::string_view RELEASE_CHECK_URL = "https://admin.qexa.invalid/version/latest";
// The program's own version, which a release must exceed.
inline constexpr std::string_view PROGRAM_VERSION = "1.5.4";

// The request body: {"os","os_version","arch","device_id","typ"} in order.
std::string version_check_request(std::string_view os_version, const std::vector<std::uint8_t>& device_id);
// The reply's "url" ("" when absent).
zqp_common::Result<std::string> read_version_check_response(std::string_view body);

// The release-check URL in force (tests point it at loopback).
std::string release_check_url();
void set_release_check_url(std::optional<std::string> url);

// The version a release is compared with (a test build stands as another).
std::string program_version();
void set_program_version(std::optional<std::string> version);

}  // namespace libkelvoran::common

namespace libkelvoran::updater {

// A stalled endpoint must not hold the scheduler's cycle for ever: the
// connection within 30 s, the whole exchange within 60 s.
inline constexpr std::chrono::seconds RELEASE_CHECK_CONNECT_LIMIT{30};
inline constexpr std::chrono::seconds RELEASE_CHECK_EXCHANGE_LIMIT{60};
// The reply is a small JSON text: a larger one is refused unread, as the
// update's sidecar files are.
inline constexpr std::size_t RELEASE_CHECK_REPLY_LIMIT = 1'048'576;
// Tests: shorter bounds in force of the two (none restores them).
void set_release_check_limits(std::optional<std::pair<std::chrono::milliseconds, std::chrono::milliseconds>> limits);

boost::asio::awaitable<zqp_common::Result<void>> check_software_update();

}  // namespace libkelvoran::updater

namespace libkelvoran::ui_events {

// None when no sink is registered for the channel.
std::optional<bool> push_global_event(std::string_view channel, std::string_view event);
void register_sink(std::string channel, std::function<bool(std::string_view)> sink);

}  // namespace libkelvoran::ui_events

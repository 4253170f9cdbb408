#include "common/release_check.h"

#include <map>
#include <mutex>
#include <shared_mutex>
#include <tuple>

#include <fingerprint.h>  // the machine fingerprint, not common/fingerprint.h
#include <nlohmann/json.hpp>

#include "common/http_status.h"
#include "common/release_url.h"
#include "ipc/json/reader.h"
#include "sysctl.h"
#include "tls.h"
#include "zqps_http/http_client.h"

namespace libkelvoran::common {

namespace {
std::mutex url_mutex;
std::optional<std::string> url_override;
std::optional<std::string> version_override;

std::string os_product_version() {
  char buffer[64] = {};
  std::size_t size = sizeof buffer;
  if (sysctlbyname("kern.osproductversion", buffer, &size, nullptr, 0) != 0 || size == 0) return {};
  std::string value(buffer, strnlen(buffer, size));
  // Only UTF-8 is sent; a dump that throws means it was not.
  try {
    (void)nlohmann::json(value).dump();
  } catch (const nlohmann::json::exception&) {
    return {};
  }
  return value;
}
}  // namespace

std::string release_check_url() {
  std::lock_guard lock(url_mutex);
  return url_override ? *url_override : std::string(RELEASE_CHECK_URL);
}

void set_release_check_url(std::optional<std::string> url) {
  std::lock_guard lock(url_mutex);
  url_override = std::move(url);
}

std::string program_version() {
  std::lock_guard lock(url_mutex);
  return version_override ? *version_override : std::string(PROGRAM_VERSION);
}

void set_program_version(std::optional<std::string> version) {
  std::lock_guard lock(url_mutex);
  version_override = std::move(version);
}

std::string version_check_request(std::string_view os_version, const std::vector<std::uint8_t>& device_id) {
  std::string out = R"({"os":"macos","os_version":)";
  out += nlohmann::json(std::string(os_version)).dump();
  out += R"(,"arch":"aarch64","device_id":[)";
  for (std::size_t i = 0; i < device_id.size(); ++i) {
    if (i) out += ',';
    out += std::to_string(device_id[i]);
  }
  out += R"(],"typ":"kelvoran-client"})";
  return out;
}

zqp_common::Result<std::string> read_version_check_response(std::string_view body) {
  ipc::json::Reader r(body);
  std::string url;
  const int c = r.peek();
  if (c == '{') {
    if (auto b = r.begin_object("struct VersionCheckResponse"); !b) return std::unexpected(b.error());
    bool first = true, seen = false;
    std::string_view key;
    while (true) {
      auto more = r.next_key(first, key);
      if (!more) return std::unexpected(more.error());
      if (!*more) break;
      if (key != "url") {
        if (auto s = r.skip_value(); !s) return std::unexpected(s.error());
        continue;
      }
      if (seen) return std::unexpected(r.duplicate_field("url"));
      seen = true;
      if (auto s = r.read_string_into(url); !s) return std::unexpected(s.error());
    }
  } else if (c == '[') {
    if (auto b = r.begin_array("struct VersionCheckResponse"); !b) return std::unexpected(b.error());
    bool first = true;
    auto more = r.next_element(first);
    if (!more) return std::unexpected(more.error());
    if (*more) {
      if (auto s = r.read_string_into(url); !s) return std::unexpected(s.error());
      if (auto e = r.end_tuple(first); !e) return std::unexpected(e.error());
    }
  } else {
    return std::unexpected(r.invalid_type_here("struct VersionCheckResponse"));
  }
  if (auto f = r.finish(); !f) return std::unexpected(f.error());
  return url;
}

}  // namespace libkelvoran::common

namespace libkelvoran::ui_events {

namespace {
struct Registry {
  std::shared_mutex mutex;
  std::map<std::string, std::function<bool(std::string_view)>, std::less<>> sinks;
};
Registry& registry() {
  static Registry r;
  return r;
}
}  // namespace

std::optional<bool> push_global_event(std::string_view channel, std::string_view event) {
  auto& r = registry();
  std::shared_lock lock(r.mutex);
  const auto it = r.sinks.find(channel);
  if (it == r.sinks.end()) return std::nullopt;
  return it->second(event);
}

void register_sink(std::string channel, std::function<bool(std::string_view)> sink) {
  auto& r = registry();
  std::unique_lock lock(r.mutex);
  r.sinks[std::move(channel)] = std::move(sink);
}

}  // namespace libkelvoran::ui_events

namespace libkelvoran::updater {

namespace http = zqps_http::http_client;
using zqp_common::tls::TlsType;

namespace {
std::mutex limits_mutex;
std::optional<std::pair<std::chrono::milliseconds, std::chrono::milliseconds>> limits_override;

zqp_common::Result<void> cleared(zqp_common::Error error) {
  LATEST_RELEASE_URL().set("");
  return std::unexpected(std::move(error));
}
}  // namespace

void set_release_check_limits(std::optional<std::pair<std::chrono::milliseconds, std::chrono::milliseconds>> limits) {
  std::lock_guard lock(limits_mutex);
  limits_override = limits;
}

boost::asio::awaitable<zqp_common::Result<void>> check_software_update() {
  std::vector<std::string> names(zqp_common::fingerprint::FIELD_NAMES.begin(), zqp_common::fingerprint::FIELD_NAMES.end());
  const auto device_id = zqp_common::fingerprint::get_fingerprint(names);
  http::Request request;
  request.method = "POST";
  request.url = common::release_check_url();
  request.headers = {{"Content-Type", "application/json"}};
  request.body = common::version_check_request(common::os_product_version(), device_id);
  request.connect_timeout = RELEASE_CHECK_CONNECT_LIMIT;
  request.timeout = RELEASE_CHECK_EXCHANGE_LIMIT;
  request.max_body = RELEASE_CHECK_REPLY_LIMIT;
  {
    std::lock_guard lock(limits_mutex);
    if (limits_override) std::tie(request.connect_timeout, request.timeout) = *limits_override;
  }
  const std::string cache_url = http::tls_cache_url(request.url);
  const auto remembered = zqp_common::tls::get_cached_tls_type(cache_url);
  TlsType kind = remembered.value_or(TlsType::BuiltinTls);

  const auto first_client = http::create_https_only_client(kind);
  auto first_request = request;
  auto response = co_await first_client.send(std::move(first_request));
  if (!response && !remembered && response.error().kind == http::HttpError::Kind::Transport) {
    kind = TlsType::NativeTls;
    const auto second_client = http::create_https_only_client(kind);
    auto second_request = request;
    response = co_await second_client.send(std::move(second_request));
  }
  if (!response) co_return cleared(zqp_common::Error{response.error().message});
  zqp_common::tls::remember_tls_type(cache_url, kind, false);
  if (response->status < 200 || response->status > 299) {
    co_return cleared(zqp_common::Error{"Software update check failed with HTTP status: " +
                                        common::status_text(response->status)});
  }
  auto url = common::read_version_check_response(response->body);
  if (!url) co_return cleared(url.error());
  auto release_id = common::validate_release_url(*url);
  if (!release_id) co_return cleared(release_id.error());
  auto version = common::release_display_version(*release_id);
  if (!version) co_return cleared(version.error());
  if (compare_versions(*version, common::program_version()) > 0) {
    const nlohmann::json event = {{"name", "check_software_update_finish"}, {"url", *url}};
    (void)ui_events::push_global_event("main", event.dump());
    LATEST_RELEASE_URL().set(*url);
  } else {
    LATEST_RELEASE_URL().set("");
  }
  co_return zqp_common::Result<void>{};
}

}  // namespace libkelvoran::updater

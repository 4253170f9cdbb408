#include "ipc/hwcodec_text.h"

#include <fmt/format.h>

#include "build_settings.h"
#include "config/config2.h"
#include "config/local_config.h"

namespace libkelvoran::ipc {

namespace {

std::string_view host_of(std::string_view address) {
  if (auto p = address.find("://"); p != std::string_view::npos) address.remove_prefix(p + 3);
  if (auto at = address.rfind('@'); at != std::string_view::npos) address.remove_prefix(at + 1);
  address = address.substr(0, address.find_first_of("/?#"));
  if (!address.empty() && address.front() == '[') return address.substr(0, address.find(']') + 1);
  address = address.substr(0, address.find(':'));
  if (!address.empty() && address.back() == '.') address.remove_suffix(1);
  return address;
}

}  // namespace

bool is_public_server(std::string_view address) {
  const std::string_view host = host_of(address);
  const std::string_view domain = zqp_common::build::DEFAULT_RENDEZVOUS_SERVER;
  if (host.empty() || domain.empty()) return false;
  return host == domain || (host.size() > domain.size() && host.ends_with(domain) &&
                            host[host.size() - domain.size() - 1] == '.');
}

std::string derived_local_option(std::string key) {
  std::string value = zqp_common::config::LocalConfig::get_option(key);
  if (key == "lang" && (value == "pt" || value == "br")) return "pt-br";
  if ((key == "enable-webrtc" || key == "enable-udp-punch" || key == "enable-ipv6-punch") && value.empty()) {
    if (!is_public_server(zqp_common::config::Config2::get_rendezvous_server())) return "N";
  }
  return value;
}

}  // namespace libkelvoran::ipc

#include "common/api_server.h"

#include <re2/re2.h>

#include "config/config2.h"
#include "config/settings.h"
#include "proxy.h"
#include "server_port.h"
#include "ui_interface/option_snapshot.h"

namespace libkelvoran::common {

namespace config = zqp_common::config;

std::string get_builtin_option(std::string_view key) {
  return config::BUILTIN_SETTINGS().read([&](const config::OptionMap& m) {
    auto it = m.find(std::string(key));
    return it == m.end() ? std::string() : it->second;
  });
}

std::string server_or_override(std::string_view server) {
  if (!server.empty()) return std::string(server);
  return config::FIRST_SERVER_OVERRIDE().get();
}

std::string api_server_address(std::string_view api, std::string_view custom_rendezvous) {
  if (config::is_register_device_disabled()) return {};
  std::string address;
  if (!api.empty()) {
    address = api;
  } else if (const std::string host = server_or_override(custom_rendezvous); !host.empty()) {
    const std::string shifted = zqp_common::socket_client::increase_port(host, -2);
    if (shifted != host) {
      address = "http://" + shifted;
    } else {
      static const RE2 ipv6(R"(^((([a-fA-F0-9]{1,4}:{1,2})+[a-fA-F0-9]{1,4})|(\[([a-fA-F0-9]{1,4}:{1,2})+[a-fA-F0-9]{1,4}\]:\d+))$)");
      const bool bare_v6 = RE2::FullMatch(host, ipv6) && !host.starts_with('[');
      address = fmt::format("http://{}:{}", bare_v6 ? "[" + host + "]" : host, API_PORT);
    }
  } else {
    address = PUBLIC_API_URL;
  }
  if (address.ends_with('/')) address.pop_back();
  const std::string port = fmt::format(":{}", API_PORT);
  if (address.starts_with("https") && address.ends_with(port) && get_builtin_option("allow-https-21114") != "Y") {
    std::string stripped;
    for (std::size_t i = 0; i < address.size();) {
      if (address.compare(i, port.size(), port) == 0) {
        i += port.size();
      } else {
        stripped.push_back(address[i++]);
      }
    }
    address = std::move(stripped);
  }
  return address;
}

std::string configured_api_server() {
  return api_server_address(ui_interface::snapshot_option("api-server"),
                            ui_interface::snapshot_option("custom-rendezvous-server"));
}

bool is_public_server(std::string_view address) {
  auto url = zqp_common::proxy::parse_whatwg_url(address);
  if (!url || !url->has_host()) url = zqp_common::proxy::parse_whatwg_url("http://" + std::string(address));
  if (!url || !url->has_host()) return false;
  std::string_view host = url->host;
  if (host.ends_with('.')) host.remove_suffix(1);
  return host == PUBLIC_DOMAIN || (host.size() > PUBLIC_DOMAIN.size() && host.ends_with(PUBLIC_DOMAIN) &&
                                   host[host.size() - PUBLIC_DOMAIN.size() - 1] == '.');
}

}  // namespace libkelvoran::common

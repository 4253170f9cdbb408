#include "tls.h"

#include "config/config2.h"
#include "rw_locked.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <mutex>
#include <unordered_map>

namespace zqp_common::tls {

namespace {

constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

template <class V>
using Cache = RwLocked<std::unordered_map<std::string, V>>;

Cache<TlsType>& TLS_TYPE_CACHE() {
  static auto* cache = new Cache<TlsType>();
  return *cache;
}
Cache<bool>& INSECURE_FALLBACK_CACHE() {
  static auto* cache = new Cache<bool>();
  return *cache;
}

struct OptionSource {
  std::mutex mutex;
  OptionReader reader;
};
OptionSource& option_source() {
  static auto* source = new OptionSource();
  return *source;
}

std::string default_option(std::string_view key) { return config::Config2::get_option(key); }

}  // namespace

std::string_view label(TlsType type) {
  switch (type) {
    case TlsType::Plain: return "Plain";
    case TlsType::SystemTls: return "System";
    case TlsType::BuiltinTls: return "Builtin";
  }
  return "Plain";
}

std::string_view host_key(std::string_view url) {
  if (auto at = url.find("://"); at != std::string_view::npos) url.remove_prefix(at + 3);
  if (auto at = url.rfind('@'); at != std::string_view::npos) url.remove_prefix(at + 1);
  if (auto end = url.find_first_of("/?"); end != std::string_view::npos) url = url.substr(0, end);
  return url;
}

bool is_plain_url(std::string_view url) { return url.starts_with("ws://") || url.starts_with("http://"); }

void remember_tls_type(std::string_view url, TlsType type, bool accept_invalid) {
  if (is_plain_url(url)) return;
  const std::string key(host_key(url));
  TLS_TYPE_CACHE().write([&](auto& map) { map[key] = type; });
  INSECURE_FALLBACK_CACHE().write([&](auto& map) { map[key] = accept_invalid; });
}

std::optional<TlsType> get_cached_tls_type(std::string_view url) {
  if (is_plain_url(url)) return TlsType::Plain;
  const std::string key(host_key(url));
  return TLS_TYPE_CACHE().read([&](const auto& map) -> std::optional<TlsType> {
    auto it = map.find(key);
    if (it == map.end()) return std::nullopt;
    return it->second;
  });
}

std::optional<bool> get_cached_insecure_fallback(std::string_view url) {
  if (read_option("allow-insecure-tls-fallback") != "Y") return false;
  if (is_plain_url(url)) return false;
  const std::string key(host_key(url));
  return INSECURE_FALLBACK_CACHE().read([&](const auto& map) -> std::optional<bool> {
    auto it = map.find(key);
    if (it == map.end()) return std::nullopt;
    return it->second;
  });
}

void clear_tls_caches() {
  TLS_TYPE_CACHE().write([](auto& map) { map.clear(); });
  INSECURE_FALLBACK_CACHE().write([](auto& map) { map.clear(); });
}

void set_option_reader(OptionReader reader) {
  auto& source = option_source();
  std::lock_guard lock(source.mutex);
  source.reader = std::move(reader);
}

std::string read_option(std::string_view key) {
  OptionReader reader;
  {
    auto& source = option_source();
    std::lock_guard lock(source.mutex);
    reader = source.reader;
  }
  return reader ? reader(key) : default_option(key);
}

Result<std::shared_ptr<asio::ssl::context>> system_config(bool accept_invalid) {
  auto context = std::make_shared<asio::ssl::context>(asio::ssl::context::tls_client);
  boost::system::error_code ec;
  context->set_default_verify_paths(ec);
  if (ec) return fail(ec.message());
  SSL_CTX_set_min_proto_version(context->native_handle(), TLS1_VERSION);
  context->set_verify_mode(accept_invalid ? asio::ssl::verify_none : asio::ssl::verify_peer);
  return context;
}

bool is_valid_server_name(std::string_view name) {
  boost::system::error_code ec;
  asio::ip::make_address(std::string(name), ec);
  if (!ec) return true;
  if (name.empty() || name.size() > 253) return false;
  std::size_t label = 0;
  for (std::size_t i = 0; i <= name.size(); ++i) {
    if (i == name.size() || name[i] == '.') {
      if (label == 0 && i != name.size()) return false;
      if (label > 63) return false;
      if (label > 0 && (name[i - 1] == '-')) return false;
      label = 0;
      continue;
    }
    const char c = name[i];
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (!ok || (label == 0 && c == '-')) return false;
    ++label;
  }
  return true;
}

void keep_record_buffers(SSL* ssl) { SSL_clear_mode(ssl, SSL_MODE_RELEASE_BUFFERS); }

TlsByteStream::TlsByteStream(tcp::socket socket, std::shared_ptr<asio::ssl::context> context)
    : context_(std::move(context)), stream_(std::move(socket), *context_) {
  keep_record_buffers(stream_.native_handle());
}

asio::awaitable<stream::IoResult<void>> TlsByteStream::handshake(const std::string& server_name) {
  SSL* ssl = stream_.native_handle();
  boost::system::error_code ec;
  const auto ip = asio::ip::make_address(server_name, ec);
  if (ec) {
    SSL_set_tlsext_host_name(ssl, server_name.c_str());
    SSL_set1_host(ssl, server_name.c_str());
  } else {
    X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), ip.to_string().c_str());
  }
  auto [hec] = co_await stream_.async_handshake(asio::ssl::stream_base::client, use_tuple);
  if (hec) co_return std::unexpected(stream::io_error(hec));
  co_return stream::IoResult<void>{};
}

asio::awaitable<stream::IoResult<std::size_t>> TlsByteStream::read_some(std::span<std::uint8_t> into) {
  auto [ec, n] = co_await stream_.async_read_some(asio::buffer(into.data(), into.size()), use_tuple);
  if (ec == asio::error::eof || ec == asio::ssl::error::stream_truncated) co_return std::size_t{0};
  if (ec) co_return std::unexpected(stream::io_error(ec));
  co_return n;
}

asio::awaitable<stream::IoResult<std::size_t>> TlsByteStream::write_some(std::span<const std::uint8_t> bytes) {
  auto [ec, n] = co_await stream_.async_write_some(asio::buffer(bytes.data(), bytes.size()), use_tuple);
  if (ec) co_return std::unexpected(stream::io_error(ec));
  co_return n;
}

asio::awaitable<stream::IoResult<void>> TlsByteStream::flush() { co_return stream::IoResult<void>{}; }

}  // namespace zqp_common::tls

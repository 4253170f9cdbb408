#include "tls.h"

#include <cerrno>
#include <cstdint>
#include <mutex>
#include <tuple>
#include <unordered_map>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>

#include "config/config2.h"
#include "rw_locked.h"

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

namespace {

TlsByteStream::Transport* transport_of(BIO* bio) { return static_cast<TlsByteStream::Transport*>(BIO_get_data(bio)); }

int transport_write(BIO* bio, const char* data, int size) {
  auto* t = transport_of(bio);
  BIO_clear_retry_flags(bio);
  if (t->broken != 0) {
    t->error = t->broken;
    return -1;
  }
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(data);
  auto left = static_cast<std::size_t>(size);
  // Behind bytes still waiting, a send would overtake them.
  if (t->pending.empty() && !t->flushing) {
    ssize_t n;
    do n = ::send(t->fd, bytes, left, MSG_NOSIGNAL);
    while (n < 0 && errno == EINTR);
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
      t->error = t->broken = errno;
      return -1;
    }
    if (n > 0) {
      bytes += n;
      left -= static_cast<std::size_t>(n);
    }
  }
  t->pending.insert(t->pending.end(), bytes, bytes + left);
  return size;
}

int transport_read(BIO* bio, char* data, int size) {
  auto* t = transport_of(bio);
  BIO_clear_retry_flags(bio);
  ssize_t n;
  do n = ::recv(t->fd, data, static_cast<std::size_t>(size), 0);
  while (n < 0 && errno == EINTR);
  if (n > 0) return static_cast<int>(n);
  if (n == 0) {
    t->eof = true;
    return 0;
  }
  t->error = errno;
  if (t->error == EAGAIN || t->error == EWOULDBLOCK) BIO_set_retry_read(bio);
  return -1;
}

long transport_ctrl(BIO* bio, int command, long, void*) {
  switch (command) {
    case BIO_CTRL_FLUSH: return 1;
    case BIO_CTRL_EOF: return transport_of(bio)->eof ? 1 : 0;
    default: return 0;
  }
}

const BIO_METHOD* transport_method() {
  static const BIO_METHOD* method = [] {
    BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "qexa socket");
    BIO_meth_set_write(m, transport_write);
    BIO_meth_set_read(m, transport_read);
    BIO_meth_set_ctrl(m, transport_ctrl);
    BIO_meth_set_create(m, [](BIO* bio) {
      BIO_set_init(bio, 1);
      return 1;
    });
    return m;
  }();
  return method;
}

}  // namespace

void TlsByteStream::SslFree::operator()(SSL* ssl) const { SSL_free(ssl); }

TlsByteStream::TlsByteStream(tcp::socket socket, std::shared_ptr<asio::ssl::context> context)
    : context_(std::move(context)),
      socket_(std::move(socket)),
      sent_(socket_.get_executor(), asio::steady_timer::time_point::max()),
      transport_(std::make_unique<Transport>()),
      ssl_(SSL_new(context_->native_handle())) {
  if (!ssl_) throw std::bad_alloc();
  boost::system::error_code ignored;
  socket_.non_blocking(true, ignored);
  transport_->fd = socket_.native_handle();
  BIO* bio = BIO_new(transport_method());
  if (!bio) throw std::bad_alloc();
  BIO_set_data(bio, transport_.get());
  SSL_set_bio(ssl_.get(), bio, bio);
  // A write returns after each whole record (as a socket's write returns
  // part of its bytes), and a retried write may come from a moved buffer.
  SSL_set_mode(ssl_.get(), SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
  keep_record_buffers(ssl_.get());
}

asio::awaitable<std::pair<boost::system::error_code, std::size_t>> TlsByteStream::drive(Step step, void* data,
                                                                                       std::size_t size) {
  using boost::system::error_code;
  SSL* ssl = ssl_.get();
  for (;;) {
    ERR_clear_error();
    transport_->error = 0;
    std::size_t n = 0;
    int r = 0;
    switch (step) {
      case Step::Handshake: r = SSL_do_handshake(ssl); break;
      case Step::Read: r = SSL_read_ex(ssl, data, size, &n); break;
      case Step::Write: r = SSL_write_ex(ssl, data, size, &n); break;
    }
    // Any step may have written (a handshake's flight, the answer to a
    // certificate request after the handshake, an alert); what the socket
    // did not take goes out before the step ends.
    // A read leaves its bytes to a write already sending, which sends them
    // in order: waiting for that write would hold the read behind the
    // peer's reading, which may itself wait for what this read returns.
    if (!transport_->pending.empty() && !(step == Step::Read && transport_->flushing)) {
      if (auto ec = co_await send_pending()) co_return std::pair{ec, std::size_t{0}};
    }
    if (r == 1) co_return std::pair{error_code{}, n};
    const int failure = SSL_get_error(ssl, r);
    if (failure == SSL_ERROR_WANT_WRITE) continue;
    if (failure == SSL_ERROR_WANT_READ) {
      // A peeking receive rather than a readiness wait: the reactor tries it
      // at once under the socket's lock, so readiness taken by another
      // thread's poll between our recv and the wait is not lost. It takes
      // nothing; the end (eof) is left for the next read to meet.
      std::uint8_t probe = 0;
      auto [ec, peeked] = co_await socket_.async_receive(asio::buffer(&probe, 1), tcp::socket::message_peek, use_tuple);
      if (ec && ec != asio::error::eof) co_return std::pair{ec, std::size_t{0}};
      continue;
    }
    if (failure == SSL_ERROR_ZERO_RETURN) co_return std::pair{error_code(asio::error::eof), std::size_t{0}};
    const unsigned long queued = ERR_get_error();
    // The peer's socket ended without close_notify.
    if ((failure == SSL_ERROR_SSL && ERR_GET_REASON(queued) == SSL_R_UNEXPECTED_EOF_WHILE_READING) ||
        (failure == SSL_ERROR_SYSCALL && queued == 0 && transport_->error == 0)) {
      co_return std::pair{error_code(asio::ssl::error::stream_truncated), std::size_t{0}};
    }
    if (failure == SSL_ERROR_SYSCALL && transport_->error != 0) {
      co_return std::pair{error_code(transport_->error, boost::system::system_category()), std::size_t{0}};
    }
    if (queued != 0) {
      co_return std::pair{error_code(static_cast<int>(queued), asio::error::get_ssl_category()), std::size_t{0}};
    }
    co_return std::pair{error_code(asio::ssl::error::unspecified_system_error), std::size_t{0}};
  }
}

asio::awaitable<boost::system::error_code> TlsByteStream::send_pending() {
  auto& t = *transport_;
  if (t.flushing) {
    // The sending step sends these too, before it stops.
    while (t.flushing) (void)co_await sent_.async_wait(use_tuple);
    co_return t.broken != 0 ? boost::system::error_code(t.broken, boost::system::system_category())
                            : boost::system::error_code{};
  }
  t.flushing = true;
  boost::system::error_code ec;
  while (!t.pending.empty() && !ec) {
    std::swap(t.pending, t.outgoing);
    std::tie(ec, std::ignore) = co_await asio::async_write(socket_, asio::buffer(t.outgoing), use_tuple);
    t.outgoing.clear();
  }
  if (ec) {
    t.broken = ec.category() == boost::system::system_category() ? ec.value() : EPIPE;
    t.pending.clear();
  }
  t.flushing = false;
  sent_.cancel();
  co_return ec;
}

asio::awaitable<stream::IoResult<void>> TlsByteStream::handshake(const std::string& server_name) {
  SSL* ssl = ssl_.get();
  boost::system::error_code ec;
  const auto ip = asio::ip::make_address(server_name, ec);
  if (ec) {
    SSL_set_tlsext_host_name(ssl, server_name.c_str());
    SSL_set1_host(ssl, server_name.c_str());
  } else {
    X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), ip.to_string().c_str());
  }
  SSL_set_connect_state(ssl);
  auto [hec, n] = co_await drive(Step::Handshake, nullptr, 0);
  if (hec) co_return std::unexpected(stream::io_error(hec));
  co_return stream::IoResult<void>{};
}

asio::awaitable<stream::IoResult<void>> TlsByteStream::accept() {
  SSL_set_accept_state(ssl_.get());
  auto [ec, n] = co_await drive(Step::Handshake, nullptr, 0);
  if (ec) co_return std::unexpected(stream::io_error(ec));
  co_return stream::IoResult<void>{};
}

asio::awaitable<stream::IoResult<std::size_t>> TlsByteStream::read_some(std::span<std::uint8_t> into) {
  if (into.empty()) co_return std::size_t{0};
  auto [ec, n] = co_await drive(Step::Read, into.data(), into.size());
  if (ec == asio::error::eof || ec == asio::ssl::error::stream_truncated) co_return std::size_t{0};
  if (ec) co_return std::unexpected(stream::io_error(ec));
  co_return n;
}

asio::awaitable<stream::IoResult<std::size_t>> TlsByteStream::write_some(std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) co_return std::size_t{0};
  auto [ec, n] = co_await drive(Step::Write, const_cast<std::uint8_t*>(bytes.data()), bytes.size());
  if (ec) co_return std::unexpected(stream::io_error(ec));
  co_return n;
}

asio::awaitable<stream::IoResult<void>> TlsByteStream::flush() {
  auto& t = *transport_;
  if (!t.pending.empty() || t.flushing) {
    if (auto ec = co_await send_pending()) co_return std::unexpected(stream::io_error(ec));
  }
  if (t.broken != 0) {
    co_return std::unexpected(stream::io_error(boost::system::error_code(t.broken, boost::system::system_category())));
  }
  co_return stream::IoResult<void>{};
}

void TlsByteStream::close() {
  boost::system::error_code ignored;
  socket_.close(ignored);
  // The descriptor's number may be handed to another file at once; OpenSSL
  // must not reach it through the old number.
  transport_->fd = -1;
  if (transport_->broken == 0) transport_->broken = EBADF;
}

}  // namespace zqp_common::tls

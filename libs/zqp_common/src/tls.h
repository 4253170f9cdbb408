// TLS kinds of a connection attempt, the per-server memory of the kind and
// certificate choice that last worked, and the TLS byte stream.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/steady_timer.hpp>

#include "error.h"
#include "stream.h"

namespace zqp_common::tls {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

// `SystemTls` is the operating system's engine with its own checks;
// `BuiltinTls` the built-in engine configured by `verifier::client_config`.
// `NativeTls` and `PortableTls` are the same two kinds under their other names.
enum class TlsType : std::uint8_t {
  Plain = 0,
  SystemTls = 1,
  BuiltinTls = 2,
  NativeTls = SystemTls,
  PortableTls = BuiltinTls,
};

// "Plain", "System", "Builtin".
std::string_view label(TlsType type);

// Text after the first "://", after the last "@", before the first "/" or "?".
std::string_view host_key(std::string_view url);
// "ws://" and "http://" (exactly these lower-case prefixes) need no TLS.
bool is_plain_url(std::string_view url);

void remember_tls_type(std::string_view url, TlsType type, bool accept_invalid);
std::optional<TlsType> get_cached_tls_type(std::string_view url);
// False unless "allow-insecure-tls-fallback" is "Y"; absent when nothing is
// remembered, which allows one attempt that accepts invalid certificates.
std::optional<bool> get_cached_insecure_fallback(std::string_view url);
void clear_tls_caches();

inline std::string_view tls_cache_key(std::string_view url) { return host_key(url); }
inline void clear_tls_cache() { clear_tls_caches(); }

// Where options are read from: `config::Config2::get_option` unless a test
// installs its own reader.
using OptionReader = std::function<std::string(std::string_view key)>;
void set_option_reader(OptionReader reader);
std::string read_option(std::string_view key);

// Stand-in for the operating system's TLS: the system's trusted roots (the
// OpenSSL default paths, which honour SSL_CERT_FILE and SSL_CERT_DIR), server
// name indication and host name checks, TLS 1.0 at least.
Result<std::shared_ptr<asio::ssl::context>> system_config(bool accept_invalid);

// A TLS session over a TCP socket. OpenSSL reads and writes the socket
// itself, as its own blocking loop does, and the stream waits on the socket
// only when a call would block: a write that fits the socket's buffer, or a
// read of records already arrived, finishes without a trip through the
// executor. One read and one write may be outstanding at a time, both on
// one strand (or an executor run by one thread): OpenSSL's session is not
// shared between threads. `flush` sends what a call made through
// `native_handle` (SSL_shutdown's close_notify) left waiting, and reports a
// failed send.
class TlsByteStream final : public stream::ByteStream {
 public:
  TlsByteStream(tcp::socket socket, std::shared_ptr<asio::ssl::context> context);
  asio::awaitable<stream::IoResult<std::size_t>> read_some(std::span<std::uint8_t> into) override;
  asio::awaitable<stream::IoResult<std::size_t>> write_some(std::span<const std::uint8_t> bytes) override;
  asio::awaitable<stream::IoResult<void>> flush() override;
  void close() override;

  // Client handshake. `server_name` is sent for domain names and checked
  // against the certificate (unless the context skips verification).
  asio::awaitable<stream::IoResult<void>> handshake(const std::string& server_name);
  // Server handshake, with the context's certificate.
  asio::awaitable<stream::IoResult<void>> accept();
  SSL* native_handle() { return ssl_.get(); }

  // The socket's descriptor as OpenSSL's BIO reads and writes it, and what
  // its last call met (OpenSSL's error queue keeps no errno, nor the end).
  // A write that would block is kept in `pending` and reported done; the
  // stream sends it with the socket's own asynchronous write, which cannot
  // miss the socket becoming writable as a separate wait could.
  struct Transport {
    int fd = -1;
    int error = 0;
    bool eof = false;
    std::vector<std::uint8_t> pending;   // waiting for the socket, in order
    std::vector<std::uint8_t> outgoing;  // being sent (kept for its capacity)
    bool flushing = false;
    int broken = 0;  // errno of a failed send; every later write fails
  };

 private:
  enum class Step : std::uint8_t { Handshake, Read, Write };
  // Repeats the step until OpenSSL finishes it, waiting on the socket for
  // what it asks; the error, or the bytes moved.
  asio::awaitable<std::pair<boost::system::error_code, std::size_t>> drive(Step step, void* data, std::size_t size);
  // Sends the pending bytes; when another step is sending, waits for it.
  asio::awaitable<boost::system::error_code> send_pending();

  struct SslFree {
    void operator()(SSL* ssl) const;
  };

  std::shared_ptr<asio::ssl::context> context_;  // outlives the session
  tcp::socket socket_;
  asio::steady_timer sent_;  // cancelled when a send of pending bytes ends
  std::unique_ptr<Transport> transport_;
  std::unique_ptr<SSL, SslFree> ssl_;  // freed before the socket closes
};

// Asio asks OpenSSL to free a session's record buffers whenever they empty,
// which makes every record allocate (and fault in) a fresh ~17 KB buffer;
// this keeps them for the session's life.
void keep_record_buffers(SSL* ssl);

// True for an IP literal or a syntactically valid DNS name.
bool is_valid_server_name(std::string_view name);

}  // namespace zqp_common::tls

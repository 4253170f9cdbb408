#include "verifier.h"

#include <cstdlib>
#include <filesystem>

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include "log.h"

namespace zqp_common::verifier {

namespace {

constexpr std::string_view TARGET = "zqp_common::verifier";

std::string openssl_error() {
  const unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return "unknown error";
  char text[256];
  ERR_error_string_n(code, text, sizeof text);
  return text;
}

// The system's trusted roots. Stand-in for the macOS trust settings: the
// OpenSSL default bundle (SSL_CERT_FILE) and folder (SSL_CERT_DIR).
struct NativeRoots {
  std::vector<X509*> certificates;
  std::vector<std::string> errors;
  ~NativeRoots() {
    for (auto* c : certificates) X509_free(c);
  }
};

void read_bundle(const std::string& path, NativeRoots& roots) {
  FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) {
    roots.errors.push_back(fmt::format("cannot open {}: {}", path, std::strerror(errno)));
    return;
  }
  while (X509* cert = PEM_read_X509(file, nullptr, nullptr, nullptr)) roots.certificates.push_back(cert);
  ERR_clear_error();  // end of file shows as an error
  std::fclose(file);
}

NativeRoots read_native_roots() {
  NativeRoots roots;
  const char* file_env = std::getenv(X509_get_default_cert_file_env());
  const char* dir_env = std::getenv(X509_get_default_cert_dir_env());
  const std::string file = file_env ? file_env : X509_get_default_cert_file();
  const std::string dir = dir_env ? dir_env : X509_get_default_cert_dir();
  std::error_code ec;
  if (std::filesystem::is_regular_file(file, ec)) {
    read_bundle(file, roots);
  } else if (!std::filesystem::is_directory(dir, ec)) {
    roots.errors.push_back(fmt::format("no trusted roots at {} or {}", file, dir));
  } else {
    for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
      if (entry.is_regular_file(ec) && entry.path().extension() != ".r0") read_bundle(entry.path(), roots);
    }
  }
  return roots;
}

std::string debug_list(const std::vector<std::string>& errors) {
  std::string out = "[";
  for (std::size_t i = 0; i < errors.size(); ++i) out += fmt::format("{}{:?}", i ? ", " : "", errors[i]);
  return out + "]";
}

}  // namespace

std::span<const std::string_view> BUILTIN_ROOTS() {
  // The empty entry at the end keeps the array valid when the list is empty.
  static constexpr std::string_view roots[] = {
#include "builtin_roots.inc"
      std::string_view()};
  return std::span(roots).first(std::size(roots) - 1);
}

Result<std::shared_ptr<boost::asio::ssl::context>> client_config(bool accept_invalid) {
  auto context = std::make_shared<boost::asio::ssl::context>(boost::asio::ssl::context::tls_client);
  SSL_CTX* ctx = context->native_handle();
  if (accept_invalid) {
    SSL_CTX_set_verify(ctx, SSL_VERIFY_NONE, nullptr);
    SSL_CTX_set1_sigalgs_list(ctx, std::string(NO_VERIFIER_SIGALGS).c_str());
    ERR_clear_error();
    return context;
  }
  X509_STORE* store = SSL_CTX_get_cert_store(ctx);
  for (auto pem : BUILTIN_ROOTS()) {
    BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    if (X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
      X509_STORE_add_cert(store, cert);
      X509_free(cert);
    }
    BIO_free(bio);
  }
  auto native = read_native_roots();
  if (!native.errors.empty()) {
    log::warn(TARGET, "native root CA certificate loading errors: {}", debug_list(native.errors));
  }
  for (X509* cert : native.certificates) X509_STORE_add_cert(store, cert);  // duplicates are refused quietly
  ERR_clear_error();
  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
  if (SSL_CTX_get_cert_store(ctx) == nullptr) return fail(openssl_error());
  return context;
}

}  // namespace zqp_common::verifier

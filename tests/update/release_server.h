// A release host on loopback for the update tests: HTTPS with the throwaway
// CA, reached under the release host name "localhost" through libcurl's
// connect-to, serving "/version/latest", the signed sidecars of one release
// and its disk image, with switches for the faults a real host can show.
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include <openssl/evp.h>

#include "common/release_check.h"
#include "common/release_url.h"
#include "support/http_server.h"
#include "support/loopback.h"
#include "support/temp_dir.h"
#include "tls.h"
#include "update_signing.h"
#include "updater/download.h"
#include "zqps_http/http_client.h"

namespace update_test {

inline std::string sha256_hex(const std::string& data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(data.data(), data.size(), digest, &n, EVP_sha256(), nullptr);
  static constexpr char HEX[] = "0123456789abcdef";
  std::string out;
  for (unsigned i = 0; i < n; ++i) out += {HEX[digest[i] >> 4], HEX[digest[i] & 15]};
  return out;
}

inline const std::string RELEASE_TAG = "https://localhost/kelvoran/kelvoran/releases/tag/";
inline const std::string RELEASE_DOWNLOADS = "https://localhost/kelvoran/kelvoran/releases/download/";

class ReleaseServer {
 public:
  // Truncate serves a complete short body; Cut announces the whole length and
  // closes the connection halfway through it.
  enum class ImageFault { None, FlipByte, Truncate, ExtraByte, Stall, Cut, NotFound, ServerError };

  ReleaseServer() {
    namespace http = libkelvoran::zqps_http::http_client;
    auto& r = server_.routes();
    r.Post("/version/latest", [this](const httplib::Request& req, httplib::Response& res) {
      record("POST " + req.path, req.body);
      std::unique_lock lock(mutex_);
      if (check_stall) stall_cv_.wait(lock, [this] { return stall_released_; });
      res.status = check_status;
      if (!check_location.empty()) res.set_header("Location", check_location);
      res.set_content(check_reply, "application/octet-stream");
    });
    r.Get(R"(/kelvoran/kelvoran/releases/download/([^/]+)/(.+))",
          [this](const httplib::Request& req, httplib::Response& res) { serve(req, res); });
    server_.start();
    http::set_connect_to({"localhost:443:127.0.0.1:" + std::to_string(server_.port())});
    libkelvoran::common::set_release_host("localhost");
    libkelvoran::common::set_release_check_url("https://localhost/version/latest");
    zqp_common::tls::clear_tls_caches();
    set_release("v1.5.5", "1.5.5");
  }
  ~ReleaseServer() {
    release_stall();
    server_.stop();
    libkelvoran::zqps_http::http_client::set_connect_to({});
    libkelvoran::common::set_release_host(std::nullopt);
    libkelvoran::common::set_release_check_url(std::nullopt);
    zqp_common::tls::clear_tls_caches();
  }

  // A release with a signed metadata file naming one image of `image` bytes.
  void set_release(const std::string& release_id, const std::string& version, std::string image_bytes = "") {
    std::lock_guard lock(mutex_);
    if (image_bytes.empty()) {
      image_bytes.resize(200'000);
      for (std::size_t i = 0; i < image_bytes.size(); ++i) image_bytes[i] = static_cast<char>((i * 131) >> 3);
    }
    release_id_ = release_id;
    image = std::move(image_bytes);
    artifact = Artifact{};
    artifact.file_name = "Kelvoran-" + version + ".dmg";
    artifact.url = RELEASE_DOWNLOADS + release_id + "/" + artifact.file_name;
    artifact.sha256 = sha256_hex(image);
    artifact.size = image.size();
    metadata = metadata_json(release_id, version, artifact_json(artifact));
    signature = signature_json(sign_base64(metadata));
    check_reply = R"({"url":")" + RELEASE_TAG + release_id + R"("})";
  }

  std::vector<std::string> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }
  bool requested(const std::string& fragment) const {
    for (const auto& r : requests())
      if (r.find(fragment) != std::string::npos) return true;
    return false;
  }
  std::string last_body() const {
    std::lock_guard lock(mutex_);
    return last_body_;
  }
  void release_stall() {
    std::lock_guard lock(mutex_);
    stall_released_ = true;
    stall_cv_.notify_all();
  }
  int port() const { return server_.port(); }

  // Changes what is served under the server's lock, which its handlers take
  // on their own threads: a request made by another process (the sandboxed
  // daemon) orders nothing in this one, so an unguarded change races the
  // handler's read (and a large racing copy is slow under ThreadSanitizer).
  // `change` must not call set_release, which takes the lock itself.
  template <class Change>
  void edit(Change&& change) {
    std::lock_guard lock(mutex_);
    change(*this);
  }

  // Written through edit() or set_release() while the server runs.
  std::string metadata, signature, image, check_reply;
  Artifact artifact;
  int check_status = 200;
  std::string check_location;  // sent as the check's Location header when set
  bool check_stall = false;    // the check's reply waits for release_stall()
  int sidecar_status = 200;
  ImageFault fault = ImageFault::None;

 private:
  void record(std::string line, std::string body = {}) {
    std::lock_guard lock(mutex_);
    if (line.starts_with("GET") || line.starts_with("POST")) requests_.push_back(std::move(line));
    last_body_ = std::move(body);
  }

  void serve(const httplib::Request& req, httplib::Response& res) {
    // The strict client probes with HEAD first; only GETs count as fetched.
    if (req.method == "GET") record("GET " + req.path);
    std::lock_guard lock(mutex_);
    const std::string id = req.matches[1];
    const std::string name = req.matches[2];
    if (id != release_id_) {
      res.status = 404;
      return;
    }
    if (name == "kelvoran-update.json" || name == "kelvoran-update.json.sig") {
      res.status = sidecar_status;
      res.set_content(name.ends_with(".sig") ? signature : metadata, "application/octet-stream");
      return;
    }
    if (name != artifact.file_name) {
      res.status = 404;
      return;
    }
    std::string body = image;
    switch (fault) {
      case ImageFault::FlipByte: body[body.size() / 2] ^= 1; break;
      case ImageFault::Truncate: body.resize(body.size() - 100); break;
      case ImageFault::ExtraByte: body.push_back('x'); break;
      case ImageFault::NotFound: res.status = 404; return;
      case ImageFault::ServerError: res.status = 500; return;
      case ImageFault::Stall:
        if (req.method == "GET") {
          res.set_content_provider(body.size(), "application/octet-stream",
                                   [this, body](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                     if (offset == 0) return sink.write(body.data(), 1000);
                                     std::unique_lock wait(mutex_);
                                     stall_cv_.wait(wait, [this] { return stall_released_; });
                                     return false;
                                   });
          return;
        }
        break;
      case ImageFault::Cut:
        if (req.method == "GET") {
          res.set_content_provider(body.size(), "application/octet-stream",
                                   [body](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                     if (offset >= body.size() / 2) return false;  // the connection is closed
                                     return sink.write(body.data() + offset, body.size() / 2 - offset);
                                   });
          return;
        }
        break;
      case ImageFault::None: break;
    }
    res.set_content(body, "application/octet-stream");
  }

  connect_test::Certificates certificates_;
  qexa_test::TempDir no_folder_;
  qexa_test::ScopedEnv cert_file_{"SSL_CERT_FILE", certificates_.ca.string()};
  qexa_test::ScopedEnv cert_dir_{"SSL_CERT_DIR", no_folder_.path().string()};
  qexa_test::HttpServer server_{certificates_};
  mutable std::mutex mutex_;
  std::condition_variable stall_cv_;
  bool stall_released_ = false;
  std::string release_id_;
  std::vector<std::string> requests_;
  std::string last_body_;
};

}  // namespace update_test

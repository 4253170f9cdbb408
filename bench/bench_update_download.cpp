// The update's own download of a disk image (`download_update_file`: the
// strict HTTPS client, the body hashed as it is written to a temporary file,
// then the size and SHA-256 checks and the rename, as the update path runs
// it) against the
// curl program fetching the same image from the same HTTPS loopback server
// into a file, back to back in each round. "ratio" is curl's time over ours
// (goal >= 0.9). The server presents a throwaway CA's certificate for
// "localhost", reached through libcurl's connect-to as the release host.
// QEXA_BENCH_IMAGE_BYTES sets the image's size (256 MiB).
#include <chrono>
#include <filesystem>
#include <fstream>
#include <stdlib.h>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <httplib.h>
#include <openssl/evp.h>
#include <spawn.h>
#include <sys/wait.h>

#include "common/release_url.h"
#include "process.h"
#include "tls.h"
#include "updater/download.h"
#include "zqps_http/http_client.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using libkelvoran::updater::VerifiedUpdate;

std::size_t image_bytes() {
  const char* v = std::getenv("QEXA_BENCH_IMAGE_BYTES");
  return v ? std::strtoull(v, nullptr, 10) : 256u << 20;
}

std::string sha256_hex(const std::string& data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(data.data(), data.size(), digest, &n, EVP_sha256(), nullptr);
  static constexpr char HEX[] = "0123456789abcdef";
  std::string out;
  for (unsigned i = 0; i < n; ++i) out += {HEX[digest[i] >> 4], HEX[digest[i] & 15]};
  return out;
}

bool openssl(const std::vector<std::string>& args) {
  auto out = zqp_common::process::run("openssl", args);
  return out && out->exit_code == 0;
}

// A folder with the CA, the server's key and certificate, and the images.
struct Folder {
  fs::path dir;
  bool ready = false;
  Folder() {
    char name[] = "/tmp/qexa-bench-download-XXXXXX";
    dir = ::mkdtemp(name);
    const auto p = [&](const char* file) { return (dir / file).string(); };
    std::ofstream(p("san.cnf")) << "subjectAltName=DNS:localhost,IP:127.0.0.1\n";
    fs::create_directory(dir / "no-certs");
    ready = openssl({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
                     p("ca.key"), "-out", p("ca.pem"), "-subj", "/CN=Qexa Bench CA", "-days", "2"}) &&
            openssl({"req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
                     p("server.key"), "-out", p("server.csr"), "-subj", "/CN=localhost"}) &&
            openssl({"x509", "-req", "-in", p("server.csr"), "-CA", p("ca.pem"), "-CAkey", p("ca.key"),
                     "-CAcreateserial", "-out", p("server.pem"), "-days", "2", "-extfile", p("san.cnf")});
  }
  ~Folder() { fs::remove_all(dir); }
};

// Serves the image under the release host's download path.
class ImageServer {
 public:
  explicit ImageServer(const Folder& folder)
      : server_((folder.dir / "server.pem").c_str(), (folder.dir / "server.key").c_str()) {
    image_.resize(image_bytes());
    for (std::size_t i = 0; i < image_.size(); ++i) image_[i] = static_cast<char>((i * 131) >> 3);
    sha256_ = sha256_hex(image_);
    server_.Get(PATH, [this](const httplib::Request&, httplib::Response& res) {
      res.set_content_provider(image_.size(), "application/octet-stream",
                               [this](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                 return sink.write(image_.data() + offset, std::min<std::size_t>(length, 1u << 20));
                               });
    });
    port_ = server_.bind_to_any_port("127.0.0.1");  // listening from here on
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  ~ImageServer() {
    server_.stop();
    thread_.join();
  }
  VerifiedUpdate update() const {
    return {"1.5.5", std::string("https://localhost") + PATH, "Kelvoran-1.5.5.dmg", sha256_, image_.size()};
  }
  int port() const { return port_; }

  static constexpr const char* PATH = "/kelvoran/kelvoran/releases/download/v1.5.5/Kelvoran-1.5.5.dmg";

 private:
  httplib::SSLServer server_;
  std::string image_, sha256_;
  int port_ = 0;
  std::thread thread_;
};

double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

bool run_curl(const std::vector<std::string>& args) {
  std::vector<std::string> copy = args;
  std::vector<char*> argv;
  for (auto& a : copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  int status = 0;
  return posix_spawnp(&pid, "curl", nullptr, nullptr, argv.data(), environ) == 0 && ::waitpid(pid, &status, 0) == pid &&
         WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void BM_UpdateDownloadVersusCurl(benchmark::State& state) {
  namespace http = libkelvoran::zqps_http::http_client;
  Folder folder;
  if (!folder.ready) return state.SkipWithError("openssl could not make the certificates");
  ImageServer server(folder);
  const auto ca = (folder.dir / "ca.pem").string();
  ::setenv("SSL_CERT_FILE", ca.c_str(), 1);
  ::setenv("SSL_CERT_DIR", (folder.dir / "no-certs").c_str(), 1);
  const std::string connect_to = "localhost:443:127.0.0.1:" + std::to_string(server.port());
  http::set_connect_to({connect_to});
  libkelvoran::common::set_release_host("localhost");
  zqp_common::tls::clear_tls_caches();
  const auto update = server.update();
  const fs::path ours_path = folder.dir / update.file_name, curl_path = folder.dir / "curl.dmg";
  const std::vector<std::string> curl = {"curl", "-sSf", "--noproxy", "*", "--cacert", ca, "--connect-to",
                                         connect_to, "-o", curl_path.string(), update.url};
  double ours = 0, theirs = 0;
  for (auto _ : state) {
    fs::remove(ours_path);  // a verified copy at the path would be kept, not fetched
    const auto t0 = std::chrono::steady_clock::now();
    auto got = libkelvoran::updater::download::download_update_file(ours_path, update);
    const double o = seconds_since(t0);
    if (!got) return state.SkipWithError(("the update's download failed: " + got.error().message).c_str());
    fs::remove(curl_path);
    const auto t1 = std::chrono::steady_clock::now();
    if (!run_curl(curl) || fs::file_size(curl_path) != update.size) return state.SkipWithError("curl failed");
    theirs += seconds_since(t1);
    ours += o;
    state.SetIterationTime(o);
  }
  http::set_connect_to({});
  libkelvoran::common::set_release_host(std::nullopt);
  zqp_common::tls::clear_tls_caches();
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * update.size));
  state.counters["ratio"] = ours > 0 ? theirs / ours : 0;
  state.SetLabel("HTTPS image to a file, size and SHA-256 checked: curl time / ours, goal >= 0.9");
}
BENCHMARK(BM_UpdateDownloadVersusCurl)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

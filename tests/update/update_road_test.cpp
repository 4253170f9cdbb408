// The whole update road, as root in a bubblewrap sandbox
// (update_road_sandbox.sh): the installed bundle's `service`, a test build
// standing as 1.5.4 and branded "Kelvoran" by its signed custom-client file,
// runs as the daemon; its scheduled cycle asks the loopback release host,
// fetches and verifies the signed metadata and the disk image and starts the
// update script, and the release's own `service` (a second build, 1.5.5) is
// the running daemon at the end and finds nothing newer. A hostile release
// installs nothing: the old daemon still runs and its log says why.
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <sstream>

#include <gtest/gtest.h>
#include <unistd.h>

#include "bwrap_sandbox.h"
#include "process.h"
#include "release_server.h"
#include "road_signing.h"
#include "sandbox_report.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using update_test::ReleaseServer;

const std::string OLD_SERVICE = QEXA_ROAD_OLD_SERVICE;
const std::string NEW_SERVICE = QEXA_ROAD_NEW_SERVICE;
const std::string INSTALLED_SERVICE = "/Applications/Kelvoran.app/Contents/MacOS/service";

// The agent stands in for the app: it only holds its user's socket.
constexpr std::string_view AGENT = R"(#!/bin/sh
mkdir -p /tmp/Kelvoran-$(id -u)
python3 -c 'import os,socket,time,sys; p=sys.argv[1]; os.path.exists(p) and os.unlink(p); s=socket.socket(socket.AF_UNIX); s.bind(p); s.listen(); time.sleep(100000)' /tmp/Kelvoran-$(id -u)/ipc &
wait
)";

void make_bundle(const fs::path& app, const std::string& version, const std::string& service, bool link_service) {
  fs::create_directories(app / "Contents/MacOS");
  fs::create_directories(app / "Contents/Resources");
  qexa_test::write_file(app / "Contents/Info.plist",
                        "<plist version=\"1.0\"><dict><key>CFBundleIdentifier</key><string>com.quendal.kelvoran</string>"
                        "<key>CFBundleShortVersionString</key><string>" +
                            version + "</string></dict></plist>\n");
  // The installed bundle links the large test build where it can; an image
  // holds a copy, since a link made meanwhile by another test would change
  // the file under tar.
  std::error_code failed = std::make_error_code(std::errc::not_supported);
  if (link_service) fs::create_hard_link(service, app / "Contents/MacOS/service", failed);
  if (failed) fs::copy_file(service, app / "Contents/MacOS/service");
  qexa_test::write_file(app / "Contents/MacOS/Kelvoran", std::string(AGENT));
  for (const char* program : {"service", "Kelvoran"}) {
    fs::permissions(app / "Contents/MacOS" / program, fs::perms(0755));
  }
  qexa_test::write_file(app / "Contents/Resources/custom.txt",
                        update_test::RoadSigner().custom_client_file(
                            R"({"app-name":"Kelvoran","override-settings":{"allow-auto-update":"Y"}})"));
}

// The report's "key=value" lines and the daemons' update log after "--- log".
using Outcome = update_test::SandboxReport;

class UpdateRoad : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "the sandbox's daemon, users and mounts need root";
    if (!zqp_common::process::run_child("bwrap", {"--version"})) GTEST_SKIP() << "bubblewrap is not installed";
    // Under /var/tmp: the sandbox's /tmp is private, its /var an overlay over this one.
    dir_ = fs::path("/var/tmp") / ("qexa-update-road-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    make_bundle(dir_ / "installed/Kelvoran.app", "1.5.4", OLD_SERVICE, true);
    fs::copy_file(std::getenv("SSL_CERT_FILE"), dir_ / "ca.pem");
    serve_image("1.5.5");
  }
  void TearDown() override {
    if (!dir_.empty()) fs::remove_all(dir_);
  }

  // The release's disk image (a tar archive for the stand-in tools) holds a
  // bundle marked `bundle_version` with the second build's service. Made
  // once per version: the test builds of the daemon are large.
  void serve_image(const std::string& bundle_version) {
    auto& bytes = images_[bundle_version];
    if (bytes.empty()) {
      const fs::path image_dir = dir_ / ("image-" + bundle_version);
      make_bundle(image_dir / "Kelvoran.app", bundle_version, NEW_SERVICE, false);
      auto tar = zqp_common::process::run_child("tar", {"-cf", "-", "-C", image_dir.string(), "Kelvoran.app"});
      ASSERT_TRUE(tar && tar->exit_code == 0) << (tar ? tar->err : tar.error().message);
      fs::remove_all(image_dir);
      bytes = std::move(tar->out);
    }
    server_.set_release("v1.5.5", "1.5.5", bytes);
  }

  Outcome run_road() {
    Outcome outcome;
    auto r = zqp_common::process::run_child(
        "bwrap", update_test::bwrap_arguments(
                     {"/tmp", "/run", "/Applications", "/Library"}, update_test::checkout_folders(),
                     {"/usr/bin/env", "QEXA_ROAD_RELEASE_PORT=" + std::to_string(server_.port()), "/bin/bash",
                      QEXA_ROAD_SANDBOX, QEXA_SHIMS_BIN, (dir_ / "installed/Kelvoran.app").string(),
                      (dir_ / "ca.pem").string(), OLD_SERVICE, NEW_SERVICE}));
    EXPECT_TRUE(r) << (r ? "" : r.error().message);
    if (!r) return outcome;
    EXPECT_EQ(r->exit_code, 0) << r->err;
    return update_test::read_sandbox_report(r->out);
  }

  static void expect_values(const Outcome& o, const std::map<std::string, std::string>& want, const std::string& what) {
    for (const auto& [key, value] : want) {
      const auto it = o.values.find(key);
      ASSERT_NE(it, o.values.end()) << what << ": " << key << "\n" << o.log;
      EXPECT_EQ(it->second, value) << what << ": " << key << "\n" << o.log;
    }
  }

  bool image_fetched() const { return server_.requested(".dmg"); }

  fs::path dir_;
  std::map<std::string, std::string> images_;
  ReleaseServer server_;
};

TEST_F(UpdateRoad, SignedReleaseReplacesTheRunningService) {
  const Outcome o = run_road();
  expect_values(o,
                {{"road", "script"}, {"installed", "1.5.5"}, {"daemon-running", "1"}, {"daemon-same-process", "no"},
                 {"daemon-binary", "new"}, {"daemon-exe", INSTALLED_SERVICE}, {"socket", "yes"}, {"left-in-tmp", "0"},
                 {"backup", "no"}, {"marker", "no"}},
                "signed release");
  EXPECT_TRUE(image_fetched());
  for (const std::string& line :
       {"[root-update] New version: 1.5.5, downloading from " + server_.artifact.url,
        std::string("[root-update] Downloaded and verified at /tmp/.kelvorandownload-"),
        std::string("[root-update] Update script launched.")}) {
    EXPECT_NE(o.log.find(line), std::string::npos) << line << "\n" << o.log;
  }
  // The new daemon's own cycle: 1.5.5 is no update of itself.
  EXPECT_NE(o.log.rfind("[root-update] No update available."), std::string::npos) << o.log;
  EXPECT_GT(o.log.rfind("[root-update] No update available."), o.log.find("[root-update] Update script launched."));
}

TEST_F(UpdateRoad, HostileReleasesInstallNothingAndSayWhy) {
  qexa_test::HttpServer plain;
  std::atomic<int> plain_requests{0};
  plain.routes().Post("/version/latest", [&](const httplib::Request&, httplib::Response& res) {
    ++plain_requests;
    res.set_content(R"({"url":")" + update_test::RELEASE_TAG + R"(v1.5.5"})", "application/json");
  });
  plain.start();
  struct Case {
    std::string name;
    std::function<void()> fault;
    std::string why;
    bool image_fetched;
  };
  const std::vector<Case> cases = {
      {"bad signature",
       [&] {
         server_.edit([](auto& s) { s.signature = update_test::signature_json(update_test::sign_base64(s.metadata + " ")); });
       },
       "[root-update] Update check failed: invalid update metadata signature", false},
      {"tampered image", [&] { server_.edit([](auto& s) { s.fault = ReleaseServer::ImageFault::FlipByte; }); },
       "[root-update] Update check failed: SHA256 mismatch for ", true},
      {"redirect to plain http",
       [&] {
         server_.edit([&](auto& s) {
           s.check_status = 307;
           s.check_location = plain.url("/version/latest");
         });
       },
       "[root-update] Update check failed: [root-update] Failed to check for software update: ", false},
      {"oversize metadata",
       [&] { server_.edit([](auto& s) { s.metadata.append(libkelvoran::updater::MAX_SIDECAR_SIZE, ' '); }); },
       "[root-update] Update check failed: Update metadata sidecar exceeds maximum allowed size of 1048576 bytes", false},
      {"image of another version", [&] { serve_image("1.5.6"); },
       "[root-update] Update check failed: [root-update] staged bundle version mismatch: expected 1.5.5, found 1.5.6",
       true},
      {"older release", [&] { server_.set_release("v1.4.200", "1.4.200"); }, "[root-update] No update available.",
       false},
  };
  for (const auto& c : cases) {
    serve_image("1.5.5");
    server_.edit([](auto& s) {
      s.fault = ReleaseServer::ImageFault::None;
      s.check_status = 200;
      s.check_location.clear();
    });
    const auto before = server_.requests().size();
    c.fault();
    const Outcome o = run_road();
    expect_values(o,
                  {{"road", "cycle"}, {"installed", "1.5.4"}, {"daemon-running", "1"}, {"daemon-same-process", "yes"},
                   {"daemon-binary", "old"}, {"socket", "yes"}, {"left-in-tmp", "0"}, {"backup", "no"}, {"marker", "no"}},
                  c.name);
    EXPECT_NE(o.log.find(c.why), std::string::npos) << c.name << "\n" << o.log;
    EXPECT_EQ(o.log.find("[root-update] Update script launched."), std::string::npos) << c.name << "\n" << o.log;
    bool fetched = false;
    const auto requests = server_.requests();
    for (auto i = before; i < requests.size(); ++i) fetched |= requests[i].ends_with(".dmg");
    EXPECT_EQ(fetched, c.image_fetched) << c.name;
  }
  EXPECT_EQ(plain_requests.load(), 0) << "the check is never re-sent in clear";
}

}  // namespace

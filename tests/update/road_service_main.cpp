// The `service` program as the whole-road update test builds it: the real
// daemon, standing as version QEXA_ROAD_VERSION, trusting the tests' update
// key and custom-client signer, reaching the release host on loopback at
// the port in QEXA_ROAD_RELEASE_PORT, and starting its first scheduled
// cycle at once. The sandbox has no user session to ask about active
// connections, so none is active.
#include <cstdlib>
#include <string>
#include <thread>

#include "common/custom_client.h"
#include "common/release_check.h"
#include "common/release_url.h"
#include "platform/macos/install.h"
#include "platform/macos/service.h"
#include "road_signing.h"
#include "updater/scheduler.h"
#include "zqps_http/http_client.h"

int main(int argc, char** argv) {
  using namespace libkelvoran;
  common::set_custom_client_public_key(update_test::RoadSigner().public_key());
  common::set_program_version(QEXA_ROAD_VERSION);
  if (const char* port = std::getenv("QEXA_ROAD_RELEASE_PORT")) {
    zqps_http::http_client::set_connect_to({std::string("localhost:443:127.0.0.1:") + port});
    common::set_release_host("localhost");
    common::set_release_check_url("https://localhost/version/latest");
  }
  updater::set_scheduler_clock(updater::SchedulerClock{{}, [](std::chrono::duration<double> d) {
                                                          if (d != updater::INITIAL_DELAY) std::this_thread::sleep_for(d);
                                                        }});
  updater::set_scheduler_steps(updater::SchedulerSteps{[] { return true; }, {}, {}});
  platform::macos::InstallSeams install;
  install.query_active_session = [] { return true; };
  platform::macos::set_install_seams(install);
  return platform::macos::service_main(argc, argv);
}

// Routes of a fake API server for the service's own requests: the
// switch-grant endpoint with a real signature check and a settable server
// time, and replies that misbehave (redirects, a stall, an oversized, a
// malformed and a zstd-encoded body).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <httplib.h>

namespace api_test {

struct SwitchGrantCall {
  std::string body;
  bool signature_valid = false;
};

class FakeApiRoutes {
 public:
  // The device public key the signatures are checked against.
  void set_device_key(std::vector<std::uint8_t> public_key) { public_key_ = std::move(public_key); }
  // Timestamps further than 30 s from this are rejected with it.
  void set_server_time(std::int64_t t) { server_time_ = t; }
  // Replies to the switch grant in order; after the last one, the real check.
  void script(std::vector<std::pair<int, std::string>> replies) {
    std::lock_guard lock(mutex_);
    scripted_ = std::move(replies);
    next_script_ = 0;
  }

  void install(httplib::Server& server);

  std::vector<SwitchGrantCall> calls() const;
  std::vector<std::string> content_types() const;
  // Lets a stalled handler finish.
  void release_stall();

 private:
  mutable std::mutex mutex_;
  std::condition_variable released_cv_;
  bool released_ = false;
  std::vector<std::uint8_t> public_key_;
  std::optional<std::int64_t> server_time_;
  std::vector<std::pair<int, std::string>> scripted_;
  std::size_t next_script_ = 0;
  std::vector<SwitchGrantCall> calls_;
  std::vector<std::string> content_types_;
};

}  // namespace api_test

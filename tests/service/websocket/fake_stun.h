// A STUN server on [::1] for the probe tests: answers each Binding request
// as its mode says, from a thread of its own.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

extern "C" {
#include <stun/stunagent.h>
#include <stun/stunmessage.h>
}

#include <atomic>
#include <mutex>
#include <cstring>
#include <string>
#include <thread>

namespace probe_test {

class FakeStun {
 public:
  enum class Mode { Answer, Garbage, Silent, WrongId, Ipv4, ErrorReply };

  explicit FakeStun(Mode mode, std::string mapped = "2001:db8::5", int mapped_port = 4242)
      : mode_(mode), mapped_(std::move(mapped)), mapped_port_(mapped_port) {
    fd_ = ::socket(AF_INET6, SOCK_DGRAM, 0);
    sockaddr_in6 at{};
    at.sin6_family = AF_INET6;
    at.sin6_addr = in6addr_loopback;
    ::bind(fd_, reinterpret_cast<sockaddr*>(&at), sizeof at);
    socklen_t len = sizeof at;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&at), &len);
    port_ = ntohs(at.sin6_port);
    timeval tv{0, 50'000};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    thread_ = std::thread([this] { serve(); });
  }
  ~FakeStun() {
    stop_ = true;
    thread_.join();
    ::close(fd_);
  }

  std::string server_text() const { return "[::1]:" + std::to_string(port_); }
  int requests() const { return requests_; }
  std::string software() const {
    std::lock_guard lock(mutex_);
    return software_;
  }

 private:
  void serve() {
    StunAgent agent;
    stun_agent_init(&agent, STUN_ALL_KNOWN_ATTRIBUTES, STUN_COMPATIBILITY_RFC5389, static_cast<StunAgentUsageFlags>(0));
    while (!stop_) {
      std::uint8_t in[1024];
      sockaddr_in6 from{};
      socklen_t from_len = sizeof from;
      const auto n = ::recvfrom(fd_, in, sizeof in, 0, reinterpret_cast<sockaddr*>(&from), &from_len);
      if (n <= 0) continue;
      StunMessage request;
      if (stun_agent_validate(&agent, &request, in, static_cast<size_t>(n), nullptr, nullptr) !=
          STUN_VALIDATION_SUCCESS)
        continue;
      ++requests_;
      uint16_t sw_len = 0;
      if (const void* sw = stun_message_find(&request, STUN_ATTRIBUTE_SOFTWARE, &sw_len)) {
        std::lock_guard lock(mutex_);
        software_.assign(static_cast<const char*>(sw), sw_len);
      }
      std::uint8_t out[512];
      std::size_t out_len = 0;
      StunMessage reply;
      switch (mode_) {
        case Mode::Silent:
          continue;
        case Mode::Garbage:
          std::memcpy(out, "not a stun message at all", 25);
          out_len = 25;
          break;
        case Mode::ErrorReply:
          stun_agent_init_error(&agent, &reply, out, sizeof out, &request, STUN_ERROR_SERVER_ERROR);
          out_len = stun_agent_finish_message(&agent, &reply, nullptr, 0);
          break;
        default: {
          stun_agent_init_response(&agent, &reply, out, sizeof out, &request);
          sockaddr_storage mapped{};
          socklen_t mapped_len = 0;
          if (mode_ == Mode::Ipv4) {
            auto* v4 = reinterpret_cast<sockaddr_in*>(&mapped);
            v4->sin_family = AF_INET;
            v4->sin_port = htons(static_cast<uint16_t>(mapped_port_));
            ::inet_pton(AF_INET, mapped_.c_str(), &v4->sin_addr);
            mapped_len = sizeof(sockaddr_in);
          } else {
            auto* v6 = reinterpret_cast<sockaddr_in6*>(&mapped);
            v6->sin6_family = AF_INET6;
            v6->sin6_port = htons(static_cast<uint16_t>(mapped_port_));
            ::inet_pton(AF_INET6, mapped_.c_str(), &v6->sin6_addr);
            mapped_len = sizeof(sockaddr_in6);
          }
          stun_message_append_xor_addr(&reply, STUN_ATTRIBUTE_XOR_MAPPED_ADDRESS,
                                       reinterpret_cast<sockaddr_storage*>(&mapped), mapped_len);
          out_len = stun_agent_finish_message(&agent, &reply, nullptr, 0);
          if (mode_ == Mode::WrongId) out[10] ^= 0x5A;  // inside the transaction ID
        }
      }
      ::sendto(fd_, out, out_len, 0, reinterpret_cast<sockaddr*>(&from), from_len);
    }
  }

  Mode mode_;
  std::string mapped_;
  int mapped_port_;
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> requests_{0};
  mutable std::mutex mutex_;
  std::string software_;
  std::thread thread_;
};

}  // namespace probe_test

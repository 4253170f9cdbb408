// A fake rendezvous server on 127.0.0.1: opens every connection with a
// signed key exchange (or a chosen fault), then answers one proxied HTTP
// request by forwarding it to a real HTTP server or with a set reply.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "rendezvous/messages.h"

namespace api_test {

enum class Opening {
  Signed,          // key exchange, then encrypted frames
  Plain,           // opens with another message than a key exchange
  Silent,          // says nothing
  Close,           // closes at once
  TwoKeys,
  WrongSigner,
  LongContent,     // signed content of 33 bytes
  TopBitNoParams,
  ParamsMismatch,  // parameters whose version differs from the message's
};

class FakeRendezvous {
 public:
  FakeRendezvous();
  ~FakeRendezvous();

  std::uint16_t port() const;
  // Standard Base64 of the server's Ed25519 public key.
  std::string public_key() const;

  std::atomic<Opening> opening{Opening::Signed};
  std::atomic<std::uint32_t> version{0};
  std::atomic<bool> send_params{true};
  // Where proxied requests go ("http://127.0.0.1:port"); empty: `reply`.
  std::string forward_to;
  zqp_common::rendezvous::TcpProxyResponse reply;

  std::vector<zqp_common::rendezvous::TcpProxyRequest> requests() const;
  // The version each client answered with.
  std::vector<std::uint32_t> answered_versions() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace api_test

// The one message type exchanged with a rendezvous server: a single oneof of
// 24 members (fields 6 to 29), in the protobuf wire format with our own
// rules: a member or nested message seen twice replaces the earlier one,
// unknown fields are kept and written back after the known ones, oneofs of
// nested types are written last, out-of-range integers fail the decode.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <variant>
#include <vector>

#include "error.h"
#include "rendezvous/messages.h"
#include "rendezvous/unknown_fields.h"

namespace zqp_common::rendezvous {

class RendezvousMessage {
 public:
  // Alternative i (from 1) is the member with field number i + 5.
  using Content = std::variant<std::monostate, RendezvousField6, RendezvousField7, RendezvousField8,
                               RendezvousField9, RendezvousField10, RendezvousField11, RendezvousField12,
                               RendezvousField13, RendezvousField14, RendezvousField15, RendezvousField16,
                               RendezvousField17, RendezvousField18, RendezvousField19, NatTestRequest,
                               NatTestResponse, RendezvousField22, RendezvousField23, RendezvousField24,
                               KeyExchange, RendezvousField26, TcpProxyRequest, TcpProxyResponse,
                               RendezvousField29>;

  // Which member is set, by field number.
  enum class Member : uint8_t {
    none = 0,
    field_6 = 6,
    field_7,
    field_8,
    field_9,
    field_10,
    field_11,
    field_12,
    field_13,
    field_14,
    field_15,
    field_16,
    field_17,
    field_18,
    field_19,
    nat_test_request = 20,
    nat_test_response = 21,
    field_22,
    field_23,
    field_24,
    key_exchange = 25,
    field_26,
    tcp_proxy_request = 27,
    tcp_proxy_response = 28,
    field_29,
  };

  RendezvousMessage() = default;
  template <class T>
    requires(!std::is_same_v<std::remove_cvref_t<T>, RendezvousMessage>)
  explicit RendezvousMessage(T&& member) : content_(std::forward<T>(member)) {}

  Member member() const {
    return content_.index() == 0 ? Member::none : static_cast<Member>(content_.index() + 5);
  }
  template <class T>
  bool has() const {
    return std::holds_alternative<T>(content_);
  }
  // The member when it is of type T, else null.
  template <class T>
  const T* get() const {
    return std::get_if<T>(&content_);
  }
  template <class T>
  T* get() {
    return std::get_if<T>(&content_);
  }
  // Sets the member, replacing any other.
  template <class T>
  T& set(T member) {
    return content_.template emplace<T>(std::move(member));
  }
  // Takes the member out when it is of type T; the message is left with none.
  template <class T>
  std::optional<T> take() {
    T* m = get<T>();
    if (!m) return std::nullopt;
    std::optional<T> out(std::move(*m));
    content_ = std::monostate{};
    return out;
  }
  void clear_member() { content_ = std::monostate{}; }
  const Content& content() const { return content_; }
  Content& content() { return content_; }

  UnknownFieldSet unknown_fields;

  // The complete encoding, no length prefix. Fails only when the output
  // cannot be allocated.
  Result<std::vector<uint8_t>> encode() const;
  // A whole message, or an error for the whole input.
  static Result<RendezvousMessage> parse(std::span<const uint8_t> bytes);

  bool operator==(const RendezvousMessage&) const = default;

 private:
  Content content_;
};

}  // namespace zqp_common::rendezvous

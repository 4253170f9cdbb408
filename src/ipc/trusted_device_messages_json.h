// JSON forms of the trusted-device request and answer: externally tagged,
// the answer in the Ok/Err result form.
#pragma once

#include "ipc/nested_json.h"
#include "ipc/trusted_device_messages.h"

namespace libkelvoran::ipc::nested {

using TrustedDeviceIdsCodec = SeqCodec<FixedBytesCodec<32>, A_SEQUENCE>;

template <> struct AltShape<TrustedDeviceRequest::List> : UnitAlt<TrustedDeviceRequest::List> {};
template <> struct AltShape<TrustedDeviceRequest::Clear> : UnitAlt<TrustedDeviceRequest::Clear> {};
template <> struct AltShape<TrustedDeviceRequest::Remove>
    : NewtypeAlt<TrustedDeviceRequest::Remove, TrustedDeviceIdsCodec, &TrustedDeviceRequest::Remove::ids> {};
template <> struct AltShape<TrustedDeviceRequest::Renew>
    : NewtypeAlt<TrustedDeviceRequest::Renew, TrustedDeviceIdsCodec, &TrustedDeviceRequest::Renew::ids> {};

template <> struct AltShape<TrustedDeviceReply::Done> : UnitAlt<TrustedDeviceReply::Done> {};
template <> struct AltShape<TrustedDeviceReply::Devices>
    : NewtypeAlt<TrustedDeviceReply::Devices, StringCodec, &TrustedDeviceReply::Devices::list> {};

inline constexpr std::array<std::string_view, 4> TRUSTED_DEVICE_REQUEST_NAMES = {"List", "Clear", "Remove", "Renew"};
inline constexpr std::array<std::string_view, 2> TRUSTED_DEVICE_REPLY_NAMES = {"Done", "Devices"};
using TrustedDeviceRequestShape = ExternalOf<TrustedDeviceRequest, TRUSTED_DEVICE_REQUEST_NAMES>;
using TrustedDeviceReplyShape = ExternalOf<TrustedDeviceReply, TRUSTED_DEVICE_REPLY_NAMES>;

// {"Ok":reply} or {"Err":text}.
struct TrustedDeviceResponseCodec {
  using Type = TrustedDeviceResponse;
  static constexpr std::array<std::string_view, 2> NAMES = {"Ok", "Err"};
  static std::span<const std::string_view> names() { return NAMES; }
  static std::size_t index(const Type& v) { return v ? 0 : 1; }
  static bool is_unit(std::size_t) { return false; }
  static Type unit(std::size_t) { return Type{}; }
  template <class R>
  static Result<Type> read_content(R& r, std::size_t i) {
    if (i == 0) {
      auto reply = TrustedDeviceReplyShape::read(r);
      if (!reply) return std::unexpected(reply.error());
      return Type{std::move(*reply)};
    }
    auto text = r.read_string();
    if (!text) return std::unexpected(text.error());
    return Type{std::unexpect, std::move(*text)};
  }
  static void write_content(json::Writer& w, const Type& v) {
    if (v) TrustedDeviceReplyShape::write(w, *v); else w.string(v.error());
  }
  static bool compact_content(json::Reader& r, std::size_t i, Type& out) {
    if (i == 0) {
      TrustedDeviceReply reply;
      if (!read_compact<TrustedDeviceReplyShape>(r, reply)) return false;
      out = Type{std::move(reply)};
      return true;
    }
    std::string text;
    if (!read_compact<StringCodec>(r, text)) return false;
    out = Type{std::unexpect, std::move(text)};
    return true;
  }
  template <class R>
  static Result<Type> read(R& r) { return read_external<TrustedDeviceResponseCodec>(r); }
  static bool compact(json::Reader& r, Type& out) { return compact_external<TrustedDeviceResponseCodec>(r, out); }
  static void write(json::Writer& w, const Type& v) { write_external<TrustedDeviceResponseCodec>(w, v); }
};

}  // namespace libkelvoran::ipc::nested

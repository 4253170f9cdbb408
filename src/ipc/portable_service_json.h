// JSON forms of the portable-service family (adjacently tagged) and of the
// side-switch token tuple.
#pragma once

#include "ipc/nested_json.h"
#include "ipc/portable_service.h"

namespace libkelvoran::ipc::nested {

using PS = DataPortableService;

inline constexpr auto PS_MOUSE_FIELDS = std::tuple{
    field<ByteArrayCodec>("0", &PS::Mouse::bytes), field<IntCodec<std::int32_t>>("1", &PS::Mouse::i),
    field<StringCodec>("2", &PS::Mouse::text),     field<IntCodec<std::uint32_t>>("3", &PS::Mouse::u),
    field<BoolCodec>("4", &PS::Mouse::b1),         field<BoolCodec>("5", &PS::Mouse::b2)};
inline constexpr auto PS_POINTER_FIELDS =
    std::tuple{field<ByteArrayCodec>("0", &PS::Pointer::bytes), field<IntCodec<std::int32_t>>("1", &PS::Pointer::i)};

template <> struct AltShape<PS::Ping> : UnitAlt<PS::Ping> {};
template <> struct AltShape<PS::Pong> : UnitAlt<PS::Pong> {};
template <> struct AltShape<PS::AuthToken> : NewtypeAlt<PS::AuthToken, StringCodec, &PS::AuthToken::token> {};
template <> struct AltShape<PS::AuthResult> : NewtypeAlt<PS::AuthResult, BoolCodec, &PS::AuthResult::ok> {};
template <> struct AltShape<PS::ConnCount>
    : NewtypeAlt<PS::ConnCount, OptionalCodec<IntCodec<std::uint64_t>>, &PS::ConnCount::count, true> {};
template <> struct AltShape<PS::Mouse> : TupleAlt<PS::Mouse, PS_MOUSE_FIELDS, false> {};
template <> struct AltShape<PS::Pointer> : TupleAlt<PS::Pointer, PS_POINTER_FIELDS, false> {};
template <> struct AltShape<PS::Key> : NewtypeAlt<PS::Key, ByteArrayCodec, &PS::Key::bytes> {};
template <> struct AltShape<PS::RequestStart> : UnitAlt<PS::RequestStart> {};
template <> struct AltShape<PS::WillClose> : UnitAlt<PS::WillClose> {};
template <> struct AltShape<PS::CmShowElevation>
    : NewtypeAlt<PS::CmShowElevation, BoolCodec, &PS::CmShowElevation::show> {};

inline constexpr std::array<std::string_view, 11> DATA_PORTABLE_SERVICE_NAMES = {
    "Ping", "Pong", "AuthToken", "AuthResult", "ConnCount", "Mouse", "Pointer", "Key", "RequestStart", "WillClose",
    "CmShowElevation"};
inline constexpr std::string_view DATA_PORTABLE_SERVICE_TYPE = "DataPortableService";
using DataPortableServiceShape = AdjacentOf<PS, DATA_PORTABLE_SERVICE_NAMES, DATA_PORTABLE_SERVICE_TYPE>;

// SwitchSidesUuidAction, externally tagged: "Check" or "Consume".
struct SwitchSidesUuidActionCodec {
  using Type = SwitchSidesUuidAction;
  static constexpr std::array<std::string_view, 2> NAMES = {"Check", "Consume"};
  static std::span<const std::string_view> names() { return NAMES; }
  static std::size_t index(const Type& a) { return static_cast<std::size_t>(a); }
  static bool is_unit(std::size_t) { return true; }
  static Type unit(std::size_t i) { return static_cast<Type>(i); }
  template <class R>
  static Result<Type> read_content(R&, std::size_t i) { return unit(i); }
  static void write_content(json::Writer&, const Type&) {}
  template <class R>
  static Result<Type> read(R& r) { return read_external<SwitchSidesUuidActionCodec>(r); }
  static bool compact(json::Reader& r, Type& out) { return compact_external<SwitchSidesUuidActionCodec>(r, out); }
  static void write(json::Writer& w, const Type& a) { write_external<SwitchSidesUuidActionCodec>(w, a); }
};

inline constexpr auto SWITCH_SIDES_UUID_FIELDS =
    std::tuple{field<StringCodec>("0", &SwitchSidesUuid::uuid), field<StringCodec>("1", &SwitchSidesUuid::key),
               field<SwitchSidesUuidActionCodec>("2", &SwitchSidesUuid::action),
               field<OptionalCodec<BoolCodec>>("3", &SwitchSidesUuid::result)};

// [uuid, key, action, result]: the UUID text first, then the key text.
struct SwitchSidesUuidCodec {
  using Type = SwitchSidesUuid;
  template <class R>
  static Result<Type> read(R& r) {
    return TupleAlt<Type, SWITCH_SIDES_UUID_FIELDS, true>::read(r, "Data", "SwitchSidesUuid");
  }
  static bool compact(json::Reader& r, Type& out) { return TupleAlt<Type, SWITCH_SIDES_UUID_FIELDS, true>::compact(r, out); }
  static void write(json::Writer& w, const Type& v) { TupleAlt<Type, SWITCH_SIDES_UUID_FIELDS, true>::write(w, v); }
};

}  // namespace libkelvoran::ipc::nested

// JSON form of the privacy-mode state message: [id, {"t":"State"}, text].
#pragma once

#include "ipc/nested_json.h"
#include "ipc/privacy_mode_state.h"

namespace libkelvoran::ipc::nested {

// PrivacyModeState, adjacently tagged with three unit variants.
struct PrivacyModeStateShape {
  using Type = PrivacyModeState;
  static constexpr std::string_view TYPE = "PrivacyModeState";
  static constexpr std::array<std::string_view, 3> NAMES = {"OffSucceeded", "OffByPeer", "OffUnknown"};
  static std::span<const std::string_view> names() { return NAMES; }
  static std::size_t index(const Type& v) { return static_cast<std::size_t>(v); }
  static bool content_may_be_absent(std::size_t) { return true; }
  static Type absent_content(std::size_t i) { return static_cast<Type>(i); }
  template <class R>
  static Result<Type> read_content(R& r, std::size_t i) {
    if (auto n = read_unit_content(r, TYPE, NAMES[i]); !n) return std::unexpected(n.error());
    return static_cast<Type>(i);
  }
  static bool compact_content(json::Reader& r, std::size_t i, Type& out) {
    if (!r.compact_null()) return false;
    out = static_cast<Type>(i);
    return true;
  }
  static bool has_content(const Type&) { return false; }
  static void write_content(json::Writer&, const Type&) {}

  template <class R>
  static Result<Type> read(R& r) { return read_adjacent<PrivacyModeStateShape>(r); }
  static bool compact(json::Reader& r, Type& out) { return compact_adjacent<PrivacyModeStateShape>(r, out); }
  static void write(json::Writer& w, const Type& v) { write_adjacent<PrivacyModeStateShape>(w, v); }
};

struct PrivacyModeStateContentCodec {
  using Type = PrivacyModeStateContent;
  template <class R>
  static Result<Type> read(R& r) {
    auto t = read_tuple<R, IntCodec<std::int32_t>, PrivacyModeStateShape, StringCodec>(r, "a tuple of size 3",
                                                                                      "a tuple of size 3");
    if (!t) return std::unexpected(t.error());
    return Type{std::get<0>(*t), std::get<1>(*t), std::move(std::get<2>(*t))};
  }
  static bool compact(json::Reader& r, Type& out) {
    return compact_tuple<IntCodec<std::int32_t>, PrivacyModeStateShape, StringCodec>(r, out.id, out.state, out.text);
  }
  static void write(json::Writer& w, const Type& v) {
    write_tuple<IntCodec<std::int32_t>, PrivacyModeStateShape, StringCodec>(w, v.id, v.state, v.text);
  }
};

}  // namespace libkelvoran::ipc::nested

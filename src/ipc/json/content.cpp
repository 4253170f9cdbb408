#include "ipc/json/content.h"

#include <cmath>
#include <limits>

#include <fmt/format.h>

namespace libkelvoran::ipc::json {

namespace {

using Kind = Content::Kind;

Error refused(const Content& c, std::string_view expected) {
  return Error{fmt::format("invalid type: {}, expected {}", describe(c), expected)};
}
Error out_of_range(const Content& c, std::string_view expected) {
  return Error{fmt::format("invalid value: {}, expected {}", describe(c), expected)};
}

template <class T>
Result<T> integer_from(Content&& c, std::string_view name) {
  if (c.kind == Kind::Unsigned) {
    if (c.u <= static_cast<std::uint64_t>(std::numeric_limits<T>::max())) return static_cast<T>(c.u);
    return std::unexpected(out_of_range(c, name));
  }
  if (c.kind == Kind::Signed) {
    if constexpr (std::is_signed_v<T>) {
      if (c.i >= static_cast<std::int64_t>(std::numeric_limits<T>::min())) return static_cast<T>(c.i);
    }
    return std::unexpected(out_of_range(c, name));
  }
  return std::unexpected(refused(c, name));
}

}  // namespace

void Content::unpack() {
  items.reserve(bytes.size());
  for (const std::uint8_t b : bytes) {
    Content e;
    e.kind = Kind::Unsigned;
    e.u = b;
    items.push_back(std::move(e));
  }
  bytes = {};
}

std::string describe(const Content& c) {
  switch (c.kind) {
    case Kind::Null: return "null";
    case Kind::Bool: return fmt::format("boolean `{}`", c.boolean);
    case Kind::Unsigned: return fmt::format("integer `{}`", c.u);
    case Kind::Signed: return fmt::format("integer `{}`", c.i);
    case Kind::Real: return fmt::format("floating point `{}`", c.f);
    case Kind::Text: return fmt::format("string {:?}", c.text);
    case Kind::Sequence: return "sequence";
    case Kind::Map: return "map";
  }
  return "value";
}

Result<Content> read_content(Reader& r) {
  Content out;
  const int c = r.peek();
  switch (c) {
    case 'n':
      if (auto n = r.read_null(); !n) return std::unexpected(n.error());
      return out;
    case 't':
    case 'f': {
      auto b = r.read_bool();
      if (!b) return std::unexpected(b.error());
      out.kind = Kind::Bool;
      out.boolean = *b;
      return out;
    }
    case '"': {
      auto s = r.read_string();
      if (!s) return std::unexpected(s.error());
      out.kind = Kind::Text;
      out.text = std::move(*s);
      return out;
    }
    case '[': {
      if (auto b = r.begin_array("a sequence"); !b) return std::unexpected(b.error());
      out.kind = Kind::Sequence;
      out.bytes.reserve(r.byte_array_hint());
      bool first = true;
      bool packed = true;
      for (;;) {
        auto more = r.next_element(first);
        if (!more) return std::unexpected(more.error());
        if (!*more) return out;
        if (packed) {
          if (r.read_byte_run(out.bytes) > 0) continue;
          std::uint8_t b = 0;
          if (r.try_small_byte(b)) {
            out.bytes.push_back(b);
            continue;
          }
          out.unpack();
          packed = false;
        }
        auto item = read_content(r);
        if (!item) return item;
        out.items.push_back(std::move(*item));
      }
    }
    case '{': {
      if (auto b = r.begin_object("a map"); !b) return std::unexpected(b.error());
      out.kind = Kind::Map;
      bool first = true;
      std::string_view key;
      for (;;) {
        auto more = r.next_key(first, key);
        if (!more) return std::unexpected(more.error());
        if (!*more) return out;
        Content k;
        k.kind = Kind::Text;
        k.text = std::string(key);
        auto value = read_content(r);
        if (!value) return value;
        out.items.push_back(std::move(k));
        out.items.push_back(std::move(*value));
      }
    }
    default: break;
  }
  if (c == '-' || (c >= '0' && c <= '9')) {
    auto n = r.read_number("any value");
    if (!n) return std::unexpected(n.error());
    switch (n->kind) {
      case Number::Kind::Unsigned:
        out.kind = Kind::Unsigned;
        out.u = n->u;
        break;
      case Number::Kind::Negative:
        out.kind = Kind::Signed;
        out.i = n->i;
        break;
      case Number::Kind::Float:
        out.kind = Kind::Real;
        out.f = n->f;
        break;
    }
    return out;
  }
  return std::unexpected(r.error(c < 0 ? "EOF while parsing a value" : "expected value"));
}

Result<void> check_held_text(std::string_view text, int depth) {
  Reader r(text);
  r.restore_depth(depth);
  if (auto v = r.skip_held_value(); !v) return v;
  return r.finish();
}

Result<std::string> string_from_content(Content&& c) {
  if (c.kind != Kind::Text) return std::unexpected(refused(c, "a string"));
  return std::move(c.text);
}

Result<bool> bool_from_content(Content&& c) {
  if (c.kind != Kind::Bool) return std::unexpected(refused(c, "a boolean"));
  return c.boolean;
}

Result<std::int32_t> i32_from_content(Content&& c) { return integer_from<std::int32_t>(std::move(c), "i32"); }
Result<std::uint32_t> u32_from_content(Content&& c) { return integer_from<std::uint32_t>(std::move(c), "u32"); }
Result<std::int64_t> i64_from_content(Content&& c) { return integer_from<std::int64_t>(std::move(c), "i64"); }
Result<std::uint64_t> u64_from_content(Content&& c) { return integer_from<std::uint64_t>(std::move(c), "u64"); }
Result<std::uint8_t> u8_element_from_content(Content&& c) { return integer_from<std::uint8_t>(std::move(c), "u8"); }

Result<float> f32_from_content(Content&& c) {
  switch (c.kind) {
    case Kind::Unsigned: return static_cast<float>(c.u);
    case Kind::Signed: return static_cast<float>(c.i);
    case Kind::Real: {
      // Narrowing keeps the sign, also of a NaN; a finite double beyond the
      // float range becomes an infinity.
      const double d = c.f;
      if (std::isnan(d)) return std::copysign(std::numeric_limits<float>::quiet_NaN(), static_cast<float>(std::signbit(d) ? -1 : 1));
      if (std::fabs(d) > static_cast<double>(std::numeric_limits<float>::max()))
        return std::copysign(std::numeric_limits<float>::infinity(), static_cast<float>(d < 0 ? -1 : 1));
      return static_cast<float>(d);
    }
    default: return std::unexpected(refused(c, "f32"));
  }
}

Result<std::vector<std::uint8_t>> bytes_from_content(Content&& c) {
  if (c.kind != Kind::Sequence) return std::unexpected(refused(c, "a sequence"));
  if (c.items.empty()) return std::move(c.bytes);
  std::vector<std::uint8_t> out;
  out.reserve(std::min(c.items.size(), MAX_BYTES_RESERVE));
  for (auto& item : c.items) {
    auto b = u8_element_from_content(std::move(item));
    if (!b) return std::unexpected(b.error());
    out.push_back(*b);
  }
  return out;
}

Result<std::pair<std::string, std::string>> string_pair_from_content(Content&& c) {
  if (c.kind != Kind::Sequence) return std::unexpected(refused(c, "a tuple of size 2"));
  if (c.size() != 2)
    return std::unexpected(Error{fmt::format("invalid length {}, expected a tuple of size 2", c.size())});
  c.unpack();
  auto a = string_from_content(std::move(c.items[0]));
  if (!a) return std::unexpected(a.error());
  auto b = string_from_content(std::move(c.items[1]));
  if (!b) return std::unexpected(b.error());
  return std::pair{std::move(*a), std::move(*b)};
}

Result<std::optional<std::string>> option_string_from_content(Content&& c) {
  if (c.kind == Kind::Null) return std::optional<std::string>{};
  auto s = string_from_content(std::move(c));
  if (!s) return std::unexpected(s.error());
  return std::optional<std::string>{std::move(*s)};
}

Result<std::optional<bool>> option_bool_from_content(Content&& c) {
  if (c.kind == Kind::Null) return std::optional<bool>{};
  auto b = bool_from_content(std::move(c));
  if (!b) return std::unexpected(b.error());
  return std::optional<bool>{*b};
}

Result<void> unit_variant_from_content(Content&& c) {
  if (c.kind != Kind::Null) return std::unexpected(refused(c, "unit"));
  return {};
}

}  // namespace libkelvoran::ipc::json

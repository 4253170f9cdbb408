#include "rendezvous/rendezvous_message.h"

#include <array>
#include <bit>
#include <cstring>
#include <new>
#include <tuple>
#include <type_traits>
#include <utility>

#include "text.h"

namespace zqp_common::rendezvous {
namespace {

constexpr int RECURSION_LIMIT = 100;

enum WireType : uint8_t { VARINT = 0, FIXED64 = 1, LEN = 2, START_GROUP = 3, END_GROUP = 4, FIXED32 = 5 };

size_t varint_size(uint64_t v) { return (static_cast<size_t>(std::bit_width(v | 1)) + 6) / 7; }
// The wire type in the low three bits never changes the width of a valid tag.
size_t tag_size(uint64_t number) { return varint_size(number << 3); }

// Body sizes of the nested messages, in the order in which both passes of an
// encode meet them: every size is computed once and read back once.
struct SizeCache {
  std::vector<size_t> sizes;
  size_t next = 0;
};

// Writes into a buffer sized exactly by the size pass.
struct Writer {
  uint8_t* p;
  void varint(uint64_t v) {
    while (v >= 0x80) {
      *p++ = static_cast<uint8_t>(v) | 0x80;
      v >>= 7;
    }
    *p++ = static_cast<uint8_t>(v);
  }
  void tag(uint64_t number, WireType wt) { varint((number << 3) | wt); }
  void raw(const void* data, size_t n) {
    if (n == 0) return;
    std::memcpy(p, data, n);
    p += n;
  }
  template <class T>
  void fixed(T v) {
    for (size_t i = 0; i < sizeof(T); ++i) *p++ = static_cast<uint8_t>(v >> (8 * i));
  }
};

// Reads within [p, end); `end` is narrowed for each nested message.
struct Reader {
  const uint8_t* p;
  const uint8_t* end;
  const char* error = nullptr;

  bool fail(const char* why) {
    error = why;
    return false;
  }
  size_t remaining() const { return static_cast<size_t>(end - p); }
};

bool read_varint(Reader& r, uint64_t& out) {
  uint64_t v = 0;
  for (int i = 0; i < 10; ++i) {
    if (r.p == r.end) return r.fail("unexpected end of input");
    const uint8_t b = *r.p++;
    v |= static_cast<uint64_t>(b & 0x7F) << (7 * i);
    if ((b & 0x80) == 0) {
      out = v;
      return true;
    }
  }
  return r.fail("varint longer than 10 bytes");
}

bool read_length(Reader& r, size_t& out) {
  uint64_t n;
  if (!read_varint(r, n)) return false;
  if (n > r.remaining()) return r.fail("length runs past the end of its message");
  out = static_cast<size_t>(n);
  return true;
}

template <class T>
bool read_fixed(Reader& r, T& out) {
  if (r.remaining() < sizeof(T)) return r.fail("unexpected end of input");
  T v = 0;
  for (size_t i = 0; i < sizeof(T); ++i) v |= static_cast<T>(r.p[i]) << (8 * i);
  r.p += sizeof(T);
  out = v;
  return true;
}

bool read_tag(Reader& r, uint64_t& number, WireType& wt) {
  uint64_t tag;
  if (!read_varint(r, tag)) return false;
  number = tag >> 3;
  wt = static_cast<WireType>(tag & 7);
  if (number == 0 || wt > FIXED32) return r.fail("incorrect tag");
  return true;
}

// Skips a group whose start tag has just been read, up to its matching end
// tag. Iterative; open groups count against the recursion limit.
bool skip_group(Reader& r, uint64_t number, int depth) {
  if (depth >= RECURSION_LIMIT) return r.fail("over recursion limit");
  std::array<uint64_t, RECURSION_LIMIT> open;
  size_t top = 0;
  open[top++] = number;
  while (top > 0) {
    uint64_t n;
    WireType wt;
    if (!read_tag(r, n, wt)) return false;
    switch (wt) {
      case VARINT: {
        uint64_t v;
        if (!read_varint(r, v)) return false;
        break;
      }
      case FIXED64:
        if (r.remaining() < 8) return r.fail("unexpected end of input");
        r.p += 8;
        break;
      case FIXED32:
        if (r.remaining() < 4) return r.fail("unexpected end of input");
        r.p += 4;
        break;
      case LEN: {
        size_t len;
        if (!read_length(r, len)) return false;
        r.p += len;
        break;
      }
      case START_GROUP:
        if (depth + static_cast<int>(top) >= RECURSION_LIMIT) return r.fail("over recursion limit");
        open[top++] = n;
        break;
      case END_GROUP:
        if (open[top - 1] != n) return r.fail("unmatched end-group tag");
        --top;
        break;
    }
  }
  return true;
}

bool read_unknown(UnknownFieldSet& set, uint64_t number, WireType wt, Reader& r, int depth) {
  switch (wt) {
    case VARINT: {
      uint64_t v;
      if (!read_varint(r, v)) return false;
      set.fields[number].varints.push_back(v);
      return true;
    }
    case FIXED64: {
      uint64_t v;
      if (!read_fixed(r, v)) return false;
      set.fields[number].fixed64.push_back(v);
      return true;
    }
    case FIXED32: {
      uint32_t v;
      if (!read_fixed(r, v)) return false;
      set.fields[number].fixed32.push_back(v);
      return true;
    }
    case LEN: {
      size_t len;
      if (!read_length(r, len)) return false;
      set.fields[number].length_delimited.push_back(Bytes::copy_from(std::span(r.p, len)));
      r.p += len;
      return true;
    }
    case START_GROUP: return skip_group(r, number, depth);
    case END_GROUP: return r.fail("unmatched end-group tag");
  }
  return r.fail("incorrect tag");
}

size_t unknown_size(const UnknownFieldSet& set) {
  size_t n = 0;
  for (const auto& [number, f] : set.fields) {
    const size_t t = tag_size(number);
    n += f.fixed32.size() * (t + 4) + f.fixed64.size() * (t + 8);
    for (uint64_t v : f.varints) n += t + varint_size(v);
    for (const Bytes& b : f.length_delimited) n += t + varint_size(b.size()) + b.size();
  }
  return n;
}

void write_unknown(const UnknownFieldSet& set, Writer& w) {
  for (const auto& [number, f] : set.fields) {
    for (uint32_t v : f.fixed32) {
      w.tag(number, FIXED32);
      w.fixed(v);
    }
    for (uint64_t v : f.fixed64) {
      w.tag(number, FIXED64);
      w.fixed(v);
    }
    for (uint64_t v : f.varints) {
      w.tag(number, VARINT);
      w.varint(v);
    }
    for (const Bytes& b : f.length_delimited) {
      w.tag(number, LEN);
      w.varint(b.size());
      w.raw(b.data(), b.size());
    }
  }
}

// ---- values ----

template <class T>
concept Message = requires(T m) { m.unknown_fields; };

template <class T>
struct Scalar;

template <>
struct Scalar<int32_t> {
  static constexpr WireType wire = VARINT;
  static bool is_default(int32_t v) { return v == 0; }
  // Sign-extended: a negative value takes ten bytes.
  static size_t size(int32_t v) { return varint_size(static_cast<uint64_t>(static_cast<int64_t>(v))); }
  static void write(Writer& w, int32_t v) { w.varint(static_cast<uint64_t>(static_cast<int64_t>(v))); }
  static bool read(Reader& r, int32_t& out) {
    uint64_t u;
    if (!read_varint(r, u)) return false;
    const auto s = static_cast<int64_t>(u);
    if (s < INT32_MIN || s > INT32_MAX) return r.fail("int32 value out of range");
    out = static_cast<int32_t>(s);
    return true;
  }
};

template <>
struct Scalar<int64_t> {
  static constexpr WireType wire = VARINT;
  static bool is_default(int64_t v) { return v == 0; }
  static size_t size(int64_t v) { return varint_size(static_cast<uint64_t>(v)); }
  static void write(Writer& w, int64_t v) { w.varint(static_cast<uint64_t>(v)); }
  static bool read(Reader& r, int64_t& out) {
    uint64_t u;
    if (!read_varint(r, u)) return false;
    out = static_cast<int64_t>(u);
    return true;
  }
};

template <>
struct Scalar<uint32_t> {
  static constexpr WireType wire = VARINT;
  static bool is_default(uint32_t v) { return v == 0; }
  static size_t size(uint32_t v) { return varint_size(v); }
  static void write(Writer& w, uint32_t v) { w.varint(v); }
  static bool read(Reader& r, uint32_t& out) {
    uint64_t u;
    if (!read_varint(r, u)) return false;
    if (u > UINT32_MAX) return r.fail("uint32 value out of range");
    out = static_cast<uint32_t>(u);
    return true;
  }
};

template <>
struct Scalar<bool> {
  static constexpr WireType wire = VARINT;
  static bool is_default(bool v) { return !v; }
  static size_t size(bool) { return 1; }
  static void write(Writer& w, bool v) { w.varint(v ? 1 : 0); }
  static bool read(Reader& r, bool& out) {
    uint64_t u;
    if (!read_varint(r, u)) return false;
    out = u != 0;
    return true;
  }
};

template <>
struct Scalar<std::string> {
  static constexpr WireType wire = LEN;
  static bool is_default(const std::string& v) { return v.empty(); }
  static size_t size(const std::string& v) { return varint_size(v.size()) + v.size(); }
  static void write(Writer& w, const std::string& v) {
    w.varint(v.size());
    w.raw(v.data(), v.size());
  }
  static bool read(Reader& r, std::string& out) {
    size_t len;
    if (!read_length(r, len)) return false;
    const std::string_view text(reinterpret_cast<const char*>(r.p), len);
    if (!text::is_valid_utf8(text)) return r.fail("string field is not valid UTF-8");
    out.assign(text);
    r.p += len;
    return true;
  }
};

template <>
struct Scalar<Bytes> {
  static constexpr WireType wire = LEN;
  static bool is_default(const Bytes& v) { return v.empty(); }
  static size_t size(const Bytes& v) { return varint_size(v.size()) + v.size(); }
  static void write(Writer& w, const Bytes& v) {
    w.varint(v.size());
    w.raw(v.data(), v.size());
  }
  static bool read(Reader& r, Bytes& out) {
    size_t len;
    if (!read_length(r, len)) return false;
    out = Bytes::copy_from(std::span(r.p, len));
    r.p += len;
    return true;
  }
};

template <Message M>
size_t message_size(const M& m, SizeCache& cache);
template <Message M>
void write_message_body(const M& m, Writer& w, SizeCache& cache);
template <Message M>
bool read_message_body(M& m, Reader& r, int depth);

// One element of a field: a scalar, a text, bytes, or a nested message with
// its length prefix.
template <class E>
constexpr WireType element_wire() {
  if constexpr (Message<E>) {
    return LEN;
  } else {
    return Scalar<E>::wire;
  }
}

template <class E>
size_t element_size(const E& e, SizeCache& cache) {
  if constexpr (Message<E>) {
    const size_t body = message_size(e, cache);
    return varint_size(body) + body;
  } else {
    return Scalar<E>::size(e);
  }
}

template <class E>
void write_element(Writer& w, const E& e, SizeCache& cache) {
  if constexpr (Message<E>) {
    w.varint(cache.sizes[cache.next++]);
    write_message_body(e, w, cache);
  } else {
    Scalar<E>::write(w, e);
  }
}

template <class E>
bool read_element(Reader& r, E& out, int depth) {
  if constexpr (Message<E>) {
    size_t len;
    if (!read_length(r, len)) return false;
    if (depth >= RECURSION_LIMIT) return r.fail("over recursion limit");
    const uint8_t* outer_end = r.end;
    r.end = r.p + len;
    E fresh{};
    if (!read_message_body(fresh, r, depth + 1)) return false;
    r.end = outer_end;
    out = std::move(fresh);  // a second occurrence replaces, never merges
    return true;
  } else {
    return Scalar<E>::read(r, out);
  }
}

// ---- fields ----

template <class T>
struct MemberOf;
template <class C, class V>
struct MemberOf<V C::*> {
  using type = V;
};

template <class T>
struct IsVector : std::false_type {};
template <class E>
struct IsVector<std::vector<E>> : std::true_type {
  using element = E;
};

template <class T>
struct IsOptional : std::false_type {};
template <class E>
struct IsOptional<std::optional<E>> : std::true_type {
  using element = E;
};

// A regular field: scalars without presence, nested messages with presence,
// repeated fields as one tagged element per entry.
template <uint32_t N, auto P>
struct Field {
  using V = typename MemberOf<decltype(P)>::type;

  static constexpr WireType wire() {
    if constexpr (IsVector<V>::value) {
      return element_wire<typename IsVector<V>::element>();
    } else if constexpr (IsOptional<V>::value) {
      return element_wire<typename IsOptional<V>::element>();
    } else {
      return element_wire<V>();
    }
  }

  template <class M>
  static size_t size(const M& m, SizeCache& cache) {
    const V& v = m.*P;
    if constexpr (IsVector<V>::value) {
      size_t n = 0;
      for (const auto& e : v) n += tag_size(N) + element_size(e, cache);
      return n;
    } else if constexpr (IsOptional<V>::value) {
      return v ? tag_size(N) + element_size(*v, cache) : 0;
    } else {
      return Scalar<V>::is_default(v) ? 0 : tag_size(N) + element_size(v, cache);
    }
  }

  template <class M>
  static void write(const M& m, Writer& w, SizeCache& cache) {
    const V& v = m.*P;
    if constexpr (IsVector<V>::value) {
      for (const auto& e : v) {
        w.tag(N, wire());
        write_element(w, e, cache);
      }
    } else if constexpr (IsOptional<V>::value) {
      if (v) {
        w.tag(N, wire());
        write_element(w, *v, cache);
      }
    } else if (!Scalar<V>::is_default(v)) {
      w.tag(N, wire());
      write_element(w, v, cache);
    }
  }

  // Reads the field when (number, wire type) is this field's pair.
  template <class M>
  static bool try_read(M& m, uint64_t number, WireType wt, Reader& r, int depth, bool& handled) {
    if (handled || number != N || wt != wire()) return true;
    handled = true;
    V& v = m.*P;
    if constexpr (IsVector<V>::value) {
      typename IsVector<V>::element e{};
      if (!read_element(r, e, depth)) return false;
      v.push_back(std::move(e));
      return true;
    } else if constexpr (IsOptional<V>::value) {
      typename IsOptional<V>::element e{};
      if (!read_element(r, e, depth)) return false;
      v = std::move(e);
      return true;
    } else {
      return read_element(r, v, depth);
    }
  }
};

// A oneof held as a variant: alternative i (from 1) is field Ns[i - 1]. The
// member that is set is always written, whatever its value.
template <auto P, uint32_t... Ns>
struct Oneof {
  using V = typename MemberOf<decltype(P)>::type;
  static constexpr std::array<uint32_t, sizeof...(Ns)> numbers{Ns...};
  template <size_t I>
  using Alt = std::variant_alternative_t<I + 1, V>;

  template <class F>
  static void on_set(const V& v, F&& f) {
    [&]<size_t... I>(std::index_sequence<I...>) {
      ((v.index() == I + 1 ? (f(std::integral_constant<size_t, I>{}, std::get<I + 1>(v)), 0) : 0), ...);
    }(std::make_index_sequence<sizeof...(Ns)>{});
  }

  template <class M>
  static size_t size(const M& m, SizeCache& cache) {
    size_t n = 0;
    on_set(m.*P, [&](auto i, const auto& e) { n = tag_size(numbers[i]) + element_size(e, cache); });
    return n;
  }

  template <class M>
  static void write(const M& m, Writer& w, SizeCache& cache) {
    on_set(m.*P, [&](auto i, const auto& e) {
      w.tag(numbers[i], element_wire<Alt<decltype(i)::value>>());
      write_element(w, e, cache);
    });
  }

  template <class M>
  static bool try_read(M& m, uint64_t number, WireType wt, Reader& r, int depth, bool& handled) {
    bool ok = true;
    [&]<size_t... I>(std::index_sequence<I...>) {
      ((!handled && number == numbers[I] && wt == element_wire<Alt<I>>()
            ? (handled = true, ok = read_into<I>(m.*P, r, depth), 0)
            : 0),
       ...);
    }(std::make_index_sequence<sizeof...(Ns)>{});
    return ok;
  }

  template <size_t I>
  static bool read_into(V& v, Reader& r, int depth) {
    Alt<I> e{};
    if (!read_element(r, e, depth)) return false;
    v.template emplace<I + 1>(std::move(e));  // the later member wins
    return true;
  }
};

// ---- schemas: regular fields in ascending number, then the oneof ----

template <class M>
struct Schema;

#define SCHEMA(Type, ...)                      \
  template <>                                  \
  struct Schema<Type> {                        \
    using fields = std::tuple<__VA_ARGS__>;    \
  }
#define F(n, Type) Field<n, &Type::field_##n>

SCHEMA(NestedInt64, F(1, NestedInt64));
SCHEMA(NestedText, F(1, NestedText));
SCHEMA(HeaderEntry, Field<1, &HeaderEntry::name>, Field<2, &HeaderEntry::value>);
SCHEMA(RendezvousField6, F(1, RendezvousField6), F(2, RendezvousField6));
SCHEMA(RendezvousField7, F(2, RendezvousField7));
SCHEMA(RendezvousField8, F(1, RendezvousField8), F(2, RendezvousField8), F(3, RendezvousField8),
       F(4, RendezvousField8), F(5, RendezvousField8), F(6, RendezvousField8), F(7, RendezvousField8),
       F(8, RendezvousField8), F(9, RendezvousField8), F(10, RendezvousField8), F(11, RendezvousField8),
       F(12, RendezvousField8));
SCHEMA(RendezvousField9, F(1, RendezvousField9), F(2, RendezvousField9), F(3, RendezvousField9),
       F(4, RendezvousField9), F(5, RendezvousField9), F(6, RendezvousField9), F(7, RendezvousField9),
       F(8, RendezvousField9), F(9, RendezvousField9), F(10, RendezvousField9));
SCHEMA(RendezvousField10, F(1, RendezvousField10), F(2, RendezvousField10), F(3, RendezvousField10),
       F(4, RendezvousField10), F(5, RendezvousField10), F(6, RendezvousField10), F(7, RendezvousField10),
       F(8, RendezvousField10));
SCHEMA(RendezvousField11, F(1, RendezvousField11), F(2, RendezvousField11), F(3, RendezvousField11),
       F(4, RendezvousField11), F(7, RendezvousField11), F(8, RendezvousField11), F(9, RendezvousField11),
       F(10, RendezvousField11), F(11, RendezvousField11), F(12, RendezvousField11),
       Oneof<&RendezvousField11::field_5_or_6, 5, 6>);
SCHEMA(RendezvousField12, F(1, RendezvousField12), F(2, RendezvousField12), F(3, RendezvousField12),
       F(4, RendezvousField12), F(5, RendezvousField12));
SCHEMA(RendezvousField13, F(1, RendezvousField13), F(2, RendezvousField13), F(3, RendezvousField13),
       F(4, RendezvousField13), F(5, RendezvousField13), F(6, RendezvousField13));
SCHEMA(RendezvousField14, F(1, RendezvousField14), F(2, RendezvousField14));
SCHEMA(RendezvousField15, F(1, RendezvousField15), F(2, RendezvousField15), F(3, RendezvousField15),
       F(4, RendezvousField15), F(5, RendezvousField15));
SCHEMA(RendezvousField16, F(1, RendezvousField16), F(2, RendezvousField16));
SCHEMA(RendezvousField17, F(1, RendezvousField17));
SCHEMA(RendezvousField18, F(1, RendezvousField18), F(2, RendezvousField18), F(3, RendezvousField18),
       F(4, RendezvousField18), F(5, RendezvousField18), F(6, RendezvousField18), F(7, RendezvousField18),
       F(8, RendezvousField18), F(9, RendezvousField18), F(10, RendezvousField18), F(11, RendezvousField18));
SCHEMA(RendezvousField19, F(1, RendezvousField19), F(2, RendezvousField19), F(3, RendezvousField19),
       F(6, RendezvousField19), F(7, RendezvousField19), F(9, RendezvousField19), F(10, RendezvousField19),
       F(11, RendezvousField19), F(12, RendezvousField19), Oneof<&RendezvousField19::field_4_or_5, 4, 5>);
SCHEMA(NatTestRequest, Field<1, &NatTestRequest::serial>);
SCHEMA(NatTestResponse, Field<1, &NatTestResponse::port>, F(2, NatTestResponse));
SCHEMA(RendezvousField22, F(1, RendezvousField22), F(2, RendezvousField22), F(3, RendezvousField22),
       F(4, RendezvousField22), F(5, RendezvousField22), F(6, RendezvousField22), F(7, RendezvousField22));
SCHEMA(RendezvousField23, F(1, RendezvousField23), F(2, RendezvousField23));
SCHEMA(RendezvousField24, F(1, RendezvousField24));
SCHEMA(KeyExchange, Field<1, &KeyExchange::keys>, Field<2, &KeyExchange::version>,
       Field<3, &KeyExchange::signed_params>);
SCHEMA(RendezvousField26, F(1, RendezvousField26));
SCHEMA(TcpProxyRequest, Field<1, &TcpProxyRequest::method>, Field<2, &TcpProxyRequest::path>,
       Field<3, &TcpProxyRequest::headers>, Field<4, &TcpProxyRequest::body>);
SCHEMA(TcpProxyResponse, F(1, TcpProxyResponse), Field<2, &TcpProxyResponse::headers>,
       Field<3, &TcpProxyResponse::body>, Field<4, &TcpProxyResponse::error>);
SCHEMA(RendezvousField29, F(1, RendezvousField29), F(2, RendezvousField29), F(3, RendezvousField29),
       F(4, RendezvousField29));

#undef F
#undef SCHEMA

// ---- messages ----

template <Message M>
size_t message_size(const M& m, SizeCache& cache) {
  const size_t slot = cache.sizes.size();
  cache.sizes.push_back(0);
  size_t n = std::apply([&](auto... f) { return (size_t{0} + ... + decltype(f)::size(m, cache)); },
                        typename Schema<M>::fields{});
  n += unknown_size(m.unknown_fields);
  cache.sizes[slot] = n;
  return n;
}

template <Message M>
void write_message_body(const M& m, Writer& w, SizeCache& cache) {
  std::apply([&](auto... f) { (decltype(f)::write(m, w, cache), ...); }, typename Schema<M>::fields{});
  write_unknown(m.unknown_fields, w);
}

template <Message M>
bool read_message_body(M& m, Reader& r, int depth) {
  while (r.p < r.end) {
    uint64_t number;
    WireType wt;
    if (!read_tag(r, number, wt)) return false;
    bool handled = false;
    bool ok = std::apply([&](auto... f) { return (decltype(f)::try_read(m, number, wt, r, depth, handled) && ...); },
                         typename Schema<M>::fields{});
    if (!ok) return false;
    if (!handled && !read_unknown(m.unknown_fields, number, wt, r, depth)) return false;
  }
  return true;
}

using Content = RendezvousMessage::Content;
constexpr size_t MEMBERS = std::variant_size_v<Content> - 1;
constexpr uint64_t FIRST_MEMBER = 6;

using MemberReader = bool (*)(Content&, Reader&);

// One reader per member, indexed by field number - 6.
constexpr auto member_readers = []<size_t... I>(std::index_sequence<I...>) {
  return std::array<MemberReader, MEMBERS>{+[](Content& c, Reader& r) {
    std::variant_alternative_t<I + 1, Content> m{};
    if (!read_element(r, m, 0)) return false;
    c.template emplace<I + 1>(std::move(m));  // a member seen again replaces the earlier one
    return true;
  }...};
}(std::make_index_sequence<MEMBERS>{});

}  // namespace

Result<std::vector<uint8_t>> RendezvousMessage::encode() const {
  try {
    SizeCache cache;
    size_t total = 0;
    uint64_t number = 0;
    std::visit(
        [&](const auto& m) {
          if constexpr (Message<std::remove_cvref_t<decltype(m)>>) {
            number = content_.index() + 5;
            total += tag_size(number) + element_size(m, cache);
          }
        },
        content_);
    total += unknown_size(unknown_fields);

    std::vector<uint8_t> out(total);
    Writer w{out.data()};
    std::visit(
        [&](const auto& m) {
          if constexpr (Message<std::remove_cvref_t<decltype(m)>>) {
            w.tag(number, LEN);
            write_element(w, m, cache);
          }
        },
        content_);
    write_unknown(unknown_fields, w);
    if (w.p != out.data() + total) return fail("rendezvous message size mismatch");
    return out;
  } catch (const std::bad_alloc&) {
    return fail("out of memory while encoding a rendezvous message");
  }
}

Result<RendezvousMessage> RendezvousMessage::parse(std::span<const uint8_t> bytes) {
  RendezvousMessage msg;
  Reader r{bytes.data(), bytes.data() + bytes.size()};
  while (r.p < r.end) {
    uint64_t number;
    WireType wt;
    bool ok = read_tag(r, number, wt);
    if (ok) {
      if (wt == LEN && number >= FIRST_MEMBER && number < FIRST_MEMBER + MEMBERS) {
        ok = member_readers[number - FIRST_MEMBER](msg.content_, r);
      } else {
        ok = read_unknown(msg.unknown_fields, number, wt, r, 0);
      }
    }
    if (!ok) return fail(std::string("invalid rendezvous message: ") + r.error);
  }
  return msg;
}

}  // namespace zqp_common::rendezvous

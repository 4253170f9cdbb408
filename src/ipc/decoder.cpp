#include "ipc/decoder.h"

#include <type_traits>

#include "text.h"

namespace libkelvoran::ipc {

namespace {

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};

// The plain field types that a tree node reads as directly.
template <class T>
constexpr bool is_plain_v = std::is_same_v<T, bool> || std::is_same_v<T, std::string> ||
                            std::is_same_v<T, std::int32_t> || std::is_same_v<T, std::uint32_t> ||
                            std::is_same_v<T, std::int64_t> || std::is_same_v<T, std::uint64_t> ||
                            std::is_same_v<T, json::Bytes> || std::is_same_v<T, data::StringPair>;
template <class T>
constexpr bool is_plain_or_option_v = [] {
  if constexpr (is_optional<T>::value) return is_plain_v<typename T::value_type>;
  else return is_plain_v<T>;
}();

template <class T>
json::Result<T> plain_from_content(json::Content&& c) {
  if constexpr (is_optional<T>::value) {
    if (c.kind == json::Content::Kind::Null) return T{};
    auto v = plain_from_content<typename T::value_type>(std::move(c));
    if (!v) return std::unexpected(v.error());
    return T{std::move(*v)};
  } else if constexpr (std::is_same_v<T, bool>) {
    return json::bool_from_content(std::move(c));
  } else if constexpr (std::is_same_v<T, std::string>) {
    return json::string_from_content(std::move(c));
  } else if constexpr (std::is_same_v<T, std::int32_t>) {
    return json::i32_from_content(std::move(c));
  } else if constexpr (std::is_same_v<T, std::uint32_t>) {
    return json::u32_from_content(std::move(c));
  } else if constexpr (std::is_same_v<T, std::int64_t>) {
    return json::i64_from_content(std::move(c));
  } else if constexpr (std::is_same_v<T, std::uint64_t>) {
    return json::u64_from_content(std::move(c));
  } else if constexpr (std::is_same_v<T, json::Bytes>) {
    return json::bytes_from_content(std::move(c));
  } else {
    static_assert(std::is_same_v<T, data::StringPair>);
    return json::string_pair_from_content(std::move(c));
  }
}

template <class A>
concept PlainValueVariant =
    requires(A a) { a.value; } && !std::is_same_v<A, data::Config> && is_plain_or_option_v<decltype(A::value)>;

template <std::size_t I>
std::optional<json::Result<Data>> alternative_from_content(json::Content&& c) {
  using A = std::variant_alternative_t<I, DataVariant>;
  if constexpr (PlainValueVariant<A>) {
    auto v = plain_from_content<decltype(A::value)>(std::move(c));
    if (!v) return json::Result<Data>(std::unexpected(v.error()));
    return json::Result<Data>(Data(A{std::move(*v)}));
  } else {
    return std::nullopt;
  }
}

using TreeReader = std::optional<json::Result<Data>> (*)(json::Content&&);
template <std::size_t... I>
constexpr auto make_tree_readers(std::index_sequence<I...>) {
  return std::array<TreeReader, sizeof...(I)>{&alternative_from_content<I>...};
}
constexpr auto TREE_READERS = make_tree_readers(std::make_index_sequence<DATA_VARIANT_COUNT>{});

template <std::size_t... I>
constexpr auto make_plain_table(std::index_sequence<I...>) {
  return std::array<bool, sizeof...(I)>{PlainValueVariant<std::variant_alternative_t<I, DataVariant>>...};
}
constexpr auto PLAIN = make_plain_table(std::make_index_sequence<DATA_VARIANT_COUNT>{});
bool is_plain_index(std::size_t index) { return PLAIN[index]; }

// The message's own object holds the first unit of the nesting budget.
constexpr int CONTENT_DEPTH = 1;

}  // namespace

std::optional<json::Result<Data>> data_from_content(std::size_t index, json::Content&& content) {
  if (index >= DATA_VARIANT_COUNT) return json::Result<Data>(zqp_common::fail("variant index out of range"));
  return TREE_READERS[index](std::move(content));
}

json::Result<Data> read_content_first(std::size_t index, std::string_view content) {
  if (auto c = json::check_held_text(content, CONTENT_DEPTH); !c) return std::unexpected(c.error());
  return read_held_content(index, content);
}

json::Result<void> read_held_content(std::size_t index, std::string_view content, Data& out) {
  if (index < DATA_VARIANT_COUNT) {
    // Read in place from the text. A plain content that the text reader
    // takes reads to the same value as from its tree; one that it refuses
    // is refused as its tree refuses it, below.
    json::Reader text_reader(content);
    text_reader.restore_depth(CONTENT_DEPTH);
    text_reader.set_buffered(true);
    auto d = read_content_into(text_reader, index, out);
    if (d) d = text_reader.finish();
    if (d || !is_plain_index(index)) return d;
  }
  auto d = read_held_content(index, content);
  if (!d) return std::unexpected(d.error());
  out = std::move(*d);
  return {};
}

json::Result<Data> read_held_content(std::size_t index, std::string_view content) {
  if (index < DATA_VARIANT_COUNT && is_plain_index(index)) {
    json::Reader tree_reader(content);
    tree_reader.restore_depth(CONTENT_DEPTH);
    auto tree = json::read_content(tree_reader);
    if (!tree) return std::unexpected(tree.error());
    if (auto f = tree_reader.finish(); !f) return std::unexpected(f.error());
    return std::move(*data_from_content(index, std::move(*tree)));
  }
  // Unit contents, records, tuples and nested families: the content's one
  // reader per shape reads the held text (which reads as a tree), in its
  // held mode.
  json::Reader text_reader(content);
  text_reader.restore_depth(CONTENT_DEPTH);
  text_reader.set_buffered(true);
  auto d = deserialize_content_from_text(text_reader, index);
  if (!d) return d;
  if (auto f = text_reader.finish(); !f) return std::unexpected(f.error());
  return d;
}

std::optional<Data> decode_frame(std::string_view payload) {
  std::optional<Data> out;
  if (!zqp_common::text::is_valid_utf8(payload)) return out;
  // Read in place: the message is not moved on its way out.
  out.emplace();
  if (!Data::read_json(payload, *out)) out.reset();
  return out;
}

}  // namespace libkelvoran::ipc

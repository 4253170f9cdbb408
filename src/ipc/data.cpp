#include "ipc/data.h"

#include <atomic>
#include <tuple>

#include "ipc/decoder.h"

namespace libkelvoran::ipc {

const std::array<std::string_view, DATA_VARIANT_COUNT> DATA_NAMES = {
    "Login",
    "ChatMessage",
    "SwitchPermission",
    "SystemInfo",
    "ClickTime",
    "MouseMoveTime",
    "Authorize",
    "Close",
    "UserSid",
    "OnlineStatus",
    "Config",
    "Options",
    "NatType",
    "ConfirmedKey",
    "RawMessage",
    "Socks",
    "FS",
    "Test",
    "SyncConfig",
    "ClipboardFileEnabled",
    "PrivacyModeState",
    "TestRendezvousServer",
    "Deployed",
    "Keyboard",
    "KeyboardResponse",
    "Mouse",
    "Control",
    "Theme",
    "Language",
    "Empty",
    "Disconnected",
    "DataPortableService",
    "SwitchSidesRequest",
    "SwitchSidesUuid",
    "SwitchSidesBack",
    "UrlLink",
    "VoiceCallIncoming",
    "StartVoiceCall",
    "VoiceCallResponse",
    "CloseVoiceCall",
    "FileTransferLog",
    "CmErr",
    "ReadJobInitResult",
    "FileBlockFromCM",
    "FileReadDone",
    "FileReadError",
    "FileDigestFromCM",
    "AllFilesResult",
    "CheckHwcodec",
    "VideoConnCount",
    "WaylandScreencastRestoreToken",
    "HwCodecConfig",
    "TrustedDeviceManagement",
    "TrustedDeviceResponse",
    "SecurityConfigError",
    "InstallOption",
    "ControllingSessionCount",
    "SocksWs",
    "HasNoActiveConns",
    "Whiteboard",
    "ControlPermissionsRemoteModify",
};

namespace {

template <class T>
constexpr bool is_unit_v = std::is_empty_v<T>;

// Variants whose missing "c" reads as the variant with an empty content.
template <class T>
constexpr bool absent_is_none_v =
    std::is_same_v<T, data::SystemInfo> || std::is_same_v<T, data::UserSid> ||
    std::is_same_v<T, data::OnlineStatus> || std::is_same_v<T, data::Options> || std::is_same_v<T, data::NatType> ||
    std::is_same_v<T, data::ConfirmedKey> || std::is_same_v<T, data::Socks> || std::is_same_v<T, data::SyncConfig> ||
    std::is_same_v<T, data::VideoConnCount> || std::is_same_v<T, data::HwCodecConfig> ||
    std::is_same_v<T, data::InstallOption> || std::is_same_v<T, data::SocksWs> ||
    std::is_same_v<T, data::HasNoActiveConns> || std::is_same_v<T, data::ControlPermissionsRemoteModify>;

template <class T>
constexpr bool is_nested_v =
    std::is_same_v<T, FS> || std::is_same_v<T, PrivacyModeStateContent> || std::is_same_v<T, DataKeyboard> ||
    std::is_same_v<T, DataKeyboardResponse> || std::is_same_v<T, DataMouse> || std::is_same_v<T, DataControl> ||
    std::is_same_v<T, DataPortableService> || std::is_same_v<T, SwitchSidesUuid> ||
    std::is_same_v<T, TrustedDeviceRequest> || std::is_same_v<T, TrustedDeviceResponse> ||
    std::is_same_v<T, WhiteboardContent>;

template <std::size_t I>
constexpr Absent absent_of() {
  using T = std::variant_alternative_t<I, DataVariant>;
  if constexpr (is_unit_v<T>) return Absent::Unit;
  if constexpr (absent_is_none_v<T>) return Absent::None;
  return Absent::Error;
}
template <std::size_t... I>
constexpr auto make_absent_table(std::index_sequence<I...>) {
  return std::array<Absent, sizeof...(I)>{absent_of<I>()...};
}
constexpr auto ABSENT = make_absent_table(std::make_index_sequence<DATA_VARIANT_COUNT>{});

// ---- struct variants: field tables in declaration order

using json::field;

constexpr auto LOGIN_FIELDS = std::make_tuple(
    field("id", &data::Login::id), field("is_file_transfer", &data::Login::is_file_transfer),
    field("is_view_camera", &data::Login::is_view_camera), field("is_terminal", &data::Login::is_terminal),
    field("peer_id", &data::Login::peer_id), field("name", &data::Login::name), field("avatar", &data::Login::avatar),
    field("authorized", &data::Login::authorized), field("port_forward", &data::Login::port_forward),
    field("keyboard", &data::Login::keyboard), field("clipboard", &data::Login::clipboard),
    field("audio", &data::Login::audio), field("file", &data::Login::file),
    field("file_transfer_enabled", &data::Login::file_transfer_enabled), field("restart", &data::Login::restart),
    field("recording", &data::Login::recording), field("block_input", &data::Login::block_input),
    field("privacy_mode", &data::Login::privacy_mode), field("from_switch", &data::Login::from_switch));
constexpr auto CHAT_MESSAGE_FIELDS = std::make_tuple(field("text", &data::ChatMessage::text));
constexpr auto SWITCH_PERMISSION_FIELDS =
    std::make_tuple(field("name", &data::SwitchPermission::name), field("enabled", &data::SwitchPermission::enabled));
constexpr auto READ_JOB_INIT_RESULT_FIELDS = std::make_tuple(
    field("id", &data::ReadJobInitResult::id), field("file_num", &data::ReadJobInitResult::file_num),
    field("include_hidden", &data::ReadJobInitResult::include_hidden),
    field("conn_id", &data::ReadJobInitResult::conn_id), field("result", &data::ReadJobInitResult::result));
// The block itself is not part of the text.
constexpr auto FILE_BLOCK_FROM_CM_FIELDS = std::make_tuple(
    field("id", &data::FileBlockFromCM::id), field("file_num", &data::FileBlockFromCM::file_num),
    field("compressed", &data::FileBlockFromCM::compressed), field("conn_id", &data::FileBlockFromCM::conn_id));
constexpr auto FILE_READ_DONE_FIELDS =
    std::make_tuple(field("id", &data::FileReadDone::id), field("file_num", &data::FileReadDone::file_num),
                    field("conn_id", &data::FileReadDone::conn_id));
constexpr auto FILE_READ_ERROR_FIELDS =
    std::make_tuple(field("id", &data::FileReadError::id), field("file_num", &data::FileReadError::file_num),
                    field("err", &data::FileReadError::err), field("conn_id", &data::FileReadError::conn_id));
constexpr auto FILE_DIGEST_FROM_CM_FIELDS = std::make_tuple(
    field("id", &data::FileDigestFromCM::id), field("file_num", &data::FileDigestFromCM::file_num),
    field("last_modified", &data::FileDigestFromCM::last_modified),
    field("file_size", &data::FileDigestFromCM::file_size), field("is_resume", &data::FileDigestFromCM::is_resume),
    field("conn_id", &data::FileDigestFromCM::conn_id));
constexpr auto ALL_FILES_RESULT_FIELDS =
    std::make_tuple(field("id", &data::AllFilesResult::id), field("conn_id", &data::AllFilesResult::conn_id),
                    field("path", &data::AllFilesResult::path), field("result", &data::AllFilesResult::result));

template <class T>
struct StructTable;
#define QEXA_STRUCT_TABLE(Type, Fields, Expected)                  \
  template <>                                                      \
  struct StructTable<data::Type> {                                 \
    static constexpr const auto& fields = Fields;                  \
    static constexpr std::string_view expected = Expected;         \
  };
QEXA_STRUCT_TABLE(Login, LOGIN_FIELDS, "struct variant Data::Login")
QEXA_STRUCT_TABLE(ChatMessage, CHAT_MESSAGE_FIELDS, "struct variant Data::ChatMessage")
QEXA_STRUCT_TABLE(SwitchPermission, SWITCH_PERMISSION_FIELDS, "struct variant Data::SwitchPermission")
QEXA_STRUCT_TABLE(ReadJobInitResult, READ_JOB_INIT_RESULT_FIELDS, "struct variant Data::ReadJobInitResult")
QEXA_STRUCT_TABLE(FileBlockFromCM, FILE_BLOCK_FROM_CM_FIELDS, "struct variant Data::FileBlockFromCM")
QEXA_STRUCT_TABLE(FileReadDone, FILE_READ_DONE_FIELDS, "struct variant Data::FileReadDone")
QEXA_STRUCT_TABLE(FileReadError, FILE_READ_ERROR_FIELDS, "struct variant Data::FileReadError")
QEXA_STRUCT_TABLE(FileDigestFromCM, FILE_DIGEST_FROM_CM_FIELDS, "struct variant Data::FileDigestFromCM")
QEXA_STRUCT_TABLE(AllFilesResult, ALL_FILES_RESULT_FIELDS, "struct variant Data::AllFilesResult")
#undef QEXA_STRUCT_TABLE

template <class T>
concept StructVariant = requires { StructTable<T>::fields; };

// ---- content writers and readers by variant type

template <class T>
void content_write(json::Writer& w, const T& v) {
  if constexpr (StructVariant<T>) {
    json::write_struct(w, v, StructTable<T>::fields);
  } else if constexpr (is_nested_v<std::decay_t<decltype(v.value)>>) {
    write_content(w, v.value);
  } else {
    json::write_value(w, v.value);
  }
}
void content_write(json::Writer& w, const data::Config& v) {
  w.begin_array();
  w.element();
  w.string(v.name);
  w.element();
  json::write_value(w, v.value);
  w.end_array();
}
void content_write(json::Writer& w, const data::Socks& v) { json::write_socks5_server_option(w, v.value); }
void content_write(json::Writer& w, const data::SocksWs& v) { serialize_socks_ws(w, v.value); }
void content_write(json::Writer& w, const data::SyncConfig& v) { serialize_sync_config(w, v.value); }

template <class T>
json::Result<void> content_read(json::Reader& r, T& v) {
  if constexpr (StructVariant<T>) {
    return json::read_struct(r, v, StructTable<T>::fields, StructTable<T>::expected);
  } else if constexpr (is_nested_v<std::decay_t<decltype(v.value)>>) {
    return read_content(r, v.value);
  } else {
    return json::read_value(r, v.value);
  }
}
json::Result<void> content_read(json::Reader& r, data::Config& v) {
  return json::read_tuple(
      r, "a tuple of size 2", [&](json::Reader& rd) { return json::read_value(rd, v.name); },
      [&](json::Reader& rd) { return json::read_value(rd, v.value); });
}
json::Result<void> content_read(json::Reader& r, data::Socks& v) {
  auto s = deserialize_socks(r);
  if (!s) return std::unexpected(s.error());
  v.value = std::move(*s);
  return {};
}
json::Result<void> content_read(json::Reader& r, data::SocksWs& v) {
  auto s = deserialize_socks_ws(r);
  if (!s) return std::unexpected(s.error());
  v.value = std::move(*s);
  return {};
}
json::Result<void> content_read(json::Reader& r, data::SyncConfig& v) {
  bool incomplete = false;
  auto s = deserialize_sync_config(r, incomplete);
  if (!s) return std::unexpected(s.error());
  v.value = std::move(*s);
  v.incomplete = incomplete;
  return {};
}

// The content in the writer's compact form, in one pass; false for any other
// text (see json::compact_value). The nested families try their compact form
// inside their own readers.
template <class T>
bool content_compact(json::Reader& r, T& v) {
  if constexpr (StructVariant<T>) {
    return json::compact_struct(r, v, StructTable<T>::fields);
  } else {
    return json::compact_value(r, v.value);
  }
}
bool content_compact(json::Reader& r, data::Config& v) {
  return r.compact_open('[', ']') && json::compact_value(r, v.name) && r.compact_byte(',') &&
         json::compact_value(r, v.value) && r.compact_close(']');
}
bool content_compact(json::Reader& r, data::Socks& v) { return compact_socks(r, v.value); }
bool content_compact(json::Reader& r, data::SocksWs& v) { return compact_socks_ws(r, v.value); }
bool content_compact(json::Reader& r, data::SyncConfig& v) {
  v.incomplete = false;
  return compact_sync_config(r, v.value);
}
template <class T>
constexpr bool compact_first_v = !is_unit_v<T> && [] {
  if constexpr (requires(T t) { t.value; }) return !is_nested_v<std::decay_t<decltype(std::declval<T>().value)>>;
  else return true;
}();

std::string unit_expected(std::size_t index) { return fmt::format("unit variant Data::{}", DATA_NAMES[index]); }

// Reads in place: the message is not moved on its way out.
template <std::size_t I>
json::Result<void> read_alternative(json::Reader& r, Data& out) {
  using T = std::variant_alternative_t<I, DataVariant>;
  T& v = out.value.template emplace<I>();
  if constexpr (is_unit_v<T>) {
    (void)v;
    if (r.compact_null()) return {};
    if (r.peek() != 'n') return std::unexpected(r.invalid_type_here(unit_expected(I)));
    return r.read_null();
  } else {
    if constexpr (compact_first_v<T>) {
      const json::Reader::Mark start = r.mark();
      if (content_compact(r, v)) return {};
      r.rewind(start);
      v = T{};
    }
    return content_read(r, v);
  }
}

template <std::size_t I>
void absent_alternative(Data& out) {
  out.value.template emplace<I>();
}

using AltReader = json::Result<void> (*)(json::Reader&, Data&);
using AltMaker = void (*)(Data&);
template <std::size_t... I>
constexpr auto make_readers(std::index_sequence<I...>) {
  return std::array<AltReader, sizeof...(I)>{&read_alternative<I>...};
}
template <std::size_t... I>
constexpr auto make_makers(std::index_sequence<I...>) {
  return std::array<AltMaker, sizeof...(I)>{&absent_alternative<I>...};
}
constexpr auto READERS = make_readers(std::make_index_sequence<DATA_VARIANT_COUNT>{});
constexpr auto MAKERS = make_makers(std::make_index_sequence<DATA_VARIANT_COUNT>{});

constexpr std::string_view ENVELOPE = "adjacently tagged enum Data";

json::Result<Data> default_content_first(std::size_t index, std::string_view content) {
  return read_held_content(index, content);
}

std::atomic<ContentFirstReader>& content_first_reader() {
  static std::atomic<ContentFirstReader> reader{&default_content_first};
  return reader;
}

// Whether a content before its tag is best read into its tree at once: a
// scalar or an array that starts like a byte array.
bool tree_first(const json::Reader& r) {
  const std::string_view rest = r.text().substr(r.pos());
  if (rest.empty()) return false;
  const char c = rest[0];
  if (c == '{') return false;
  if (c != '[') return true;
  const std::size_t next = rest.find_first_not_of(" \t\n\r", 1);
  if (next == std::string_view::npos || !((rest[next] >= '0' && rest[next] <= '9') || rest[next] == ']')) return false;
  // An array whose first bytes show other values than small integers (a
  // tuple such as [id,{...},"text"]) is no byte array: its tree would be
  // read for nothing.
  for (std::size_t i = next; i < rest.size() && i < next + 32; ++i) {
    const char b = rest[i];
    if (b == ']') return true;
    if (!((b >= '0' && b <= '9') || b == ',' || json::Reader::is_space(b))) return false;
  }
  return true;
}

// After the content: only other keys may follow, then "}".
json::Result<void> read_rest(json::Reader& r, bool& first) {
  while (true) {
    auto k = json::visit_tag_or_content_key(r, first);
    if (!k) return std::unexpected(k.error());
    switch (*k) {
      case json::KeyKind::End: return {};
      case json::KeyKind::Tag: return std::unexpected(r.duplicate_field("t"));
      case json::KeyKind::Content: return std::unexpected(r.duplicate_field("c"));
      case json::KeyKind::Other:
        if (auto s = r.skip_value(); !s) return s;
        break;
    }
  }
}

// The message from its held content, once the tag is known.
json::Result<void> read_held(std::size_t index, std::string_view content, std::optional<json::Content>& tree,
                             Data& out) {
  const ContentFirstReader reader = content_first_reader().load();
  if (reader == &default_content_first) {
    // A unit's null needs no second reading.
    if (tree && tree->kind == json::Content::Kind::Null && ABSENT[index] == Absent::Unit) {
      MAKERS[index](out);
      return {};
    }
    if (tree) {
      if (auto d = data_from_content(index, std::move(*tree))) {
        if (!*d) return std::unexpected(d->error());
        out = std::move(**d);
        return {};
      }
    }
    return read_held_content(index, content, out);
  }
  auto d = reader(index, content);
  if (!d) return std::unexpected(d.error());
  out = std::move(*d);
  return {};
}

const json::NameIndex& data_names() {
  static const json::NameIndex names(DATA_NAMES);
  return names;
}

// The tag that a frame in the writer's compact form has at its end,
// `,"t":"NAME"}` (whitespace after it aside): the likely kind of a content
// that comes before it, and where that end begins and stops.
struct TrailingTag {
  std::size_t index = 0;
  std::size_t begin = 0, end = 0;
};
std::optional<TrailingTag> trailing_compact_tag(std::string_view text) {
  std::size_t end = text.size();
  while (end > 0 && json::Reader::is_space(text[end - 1])) --end;
  if (end < 8 || text[end - 1] != '}' || text[end - 2] != '"') return std::nullopt;
  const char* const quote = json::detail::last_of('"', text.data(), text.data() + end - 2);
  if (!quote) return std::nullopt;
  const auto open = static_cast<std::size_t>(quote - text.data());
  if (open < 5 || text.substr(open - 5, 5) != ",\"t\":") return std::nullopt;
  const auto index = data_names().find(text.substr(open + 1, end - 2 - (open + 1)));
  if (!index) return std::nullopt;
  return TrailingTag{*index, open - 5, end};
}

// A content before its tag, read once: as the content of the kind that the
// frame's end names, held (so whatever its tree would refuse is refused,
// skipped values included), straight from the frame. The reading stands when
// `,"t":"NAME"}` of that same kind follows it; otherwise the reader is put
// back as it was and false returned, for the general route to decide.
bool read_content_before_named_tag(json::Reader& r, Data& out) {
  const auto tag = trailing_compact_tag(r.text());
  if (!tag) return false;
  const json::Reader::Mark before = r.mark();
  r.set_buffered(true);
  const bool read = READERS[tag->index](r, out).has_value();
  r.set_buffered(false);
  if (read) {
    // Most often the content ends where that tag begins.
    if (r.pos() == tag->begin) {
      r.take_compact_tag_end(json::Reader::CompactTag{DATA_NAMES[tag->index], false, tag->end});
      return true;
    }
    if (const auto end = r.compact_tag_end(); end && json::same_key(end->name, DATA_NAMES[tag->index])) {
      r.take_compact_tag_end(*end);
      return true;
    }
  }
  r.rewind(before);
  return false;
}

// At the content of an object whose tag comes after it ("c" and its ":"
// read). One pass over the content finds the tag after it. A scalar or a
// byte array is read into its tree right away (the one reading that a plain
// content needs); any other content is checked as its tree would be read
// and its place remembered, to be read once the tag is known.
json::Result<void> read_content_then_tag(json::Reader& r, bool& first, Data& out) {
  r.skip_ws();
  if (content_first_reader().load() == &default_content_first && read_content_before_named_tag(r, out)) return {};
  const std::size_t start = r.pos();
  std::optional<json::Content> tree;
  if (tree_first(r)) {
    auto t = json::read_content(r);
    if (!t) return std::unexpected(t.error());
    tree = std::move(*t);
  } else if (auto s = r.skip_held_value(); !s) {
    return std::unexpected(s.error());
  }
  const std::string_view content = r.text().substr(start, r.pos() - start);
  // The written order's end, `,"t":"NAME"}`, in one step.
  if (const auto end = r.compact_tag_end()) {
    if (const auto index = data_names().find(end->name)) {
      r.take_compact_tag_end(*end);
      return read_held(*index, content, tree, out);
    }
  }
  while (true) {
    auto k2 = json::visit_tag_or_content_key(r, first);
    if (!k2) return std::unexpected(k2.error());
    if (*k2 == json::KeyKind::Content) return std::unexpected(r.duplicate_field("c"));
    if (*k2 == json::KeyKind::End) return std::unexpected(r.missing_field("t"));
    if (*k2 == json::KeyKind::Other) {
      if (auto s = r.skip_value(); !s) return std::unexpected(s.error());
      continue;
    }
    auto index = read_tag_value(r);
    if (!index) return std::unexpected(index.error());
    if (auto rest = read_rest(r, first); !rest) return std::unexpected(rest.error());
    return read_held(*index, content, tree, out);
  }
}

json::Result<void> read_object_form(json::Reader& r, Data& out) {
  // The writer's form, {"t":"NAME","c":...} or {"t":"NAME"}, in one step to
  // the content; the rest of the object as below.
  if (const auto compact = r.compact_tag()) {
    if (const auto index = data_names().find(compact->name)) {
      r.take_compact_tag(*compact);
      if (!compact->content) {
        if (ABSENT[*index] == Absent::Error) return std::unexpected(r.missing_field("c"));
        MAKERS[*index](out);
        return {};
      }
      if (auto d = READERS[*index](r, out); !d) return d;
      if (r.compact_close('}')) return {};
      bool first = false;
      return read_rest(r, first);
    }
  }
  // The content first, `{"c":...`, as the general reader below would begin it.
  if (r.take_compact_content_head()) {
    bool first = false;
    return read_content_then_tag(r, first, out);
  }
  if (auto b = r.begin_object(ENVELOPE); !b) return std::unexpected(b.error());
  bool first = true;
  while (true) {
    auto k = json::visit_tag_or_content_key(r, first);
    if (!k) return std::unexpected(k.error());
    switch (*k) {
      case json::KeyKind::End: return std::unexpected(r.missing_field("t"));
      case json::KeyKind::Other:
        if (auto s = r.skip_value(); !s) return std::unexpected(s.error());
        continue;
      case json::KeyKind::Tag: {
        auto index = read_tag_value(r);
        if (!index) return std::unexpected(index.error());
        while (true) {
          auto k2 = json::visit_tag_or_content_key(r, first);
          if (!k2) return std::unexpected(k2.error());
          if (*k2 == json::KeyKind::Tag) return std::unexpected(r.duplicate_field("t"));
          if (*k2 == json::KeyKind::Other) {
            if (auto s = r.skip_value(); !s) return std::unexpected(s.error());
            continue;
          }
          if (*k2 == json::KeyKind::End) {
            if (ABSENT[*index] == Absent::Error) return std::unexpected(r.missing_field("c"));
            MAKERS[*index](out);
            return {};
          }
          if (auto d = READERS[*index](r, out); !d) return d;
          return read_rest(r, first);
        }
      }
      case json::KeyKind::Content: return read_content_then_tag(r, first, out);
    }
  }
}

json::Result<void> read_array_form(json::Reader& r, Data& out) {
  if (auto b = r.begin_array(ENVELOPE); !b) return std::unexpected(b.error());
  bool first = true;
  auto more = r.next_element(first);
  if (!more) return std::unexpected(more.error());
  if (!*more) return std::unexpected(r.invalid_length(0, ENVELOPE));
  if (r.peek() != '"') return std::unexpected(r.invalid_type_here("variant identifier"));
  std::string scratch;
  auto name = r.read_str(scratch);
  if (!name) return std::unexpected(name.error());
  auto index = visit_variant_identifier(r, *name);
  if (!index) return std::unexpected(index.error());
  more = r.next_element(first);
  if (!more) return std::unexpected(more.error());
  if (!*more) return std::unexpected(r.invalid_length(1, ENVELOPE));
  if (auto d = READERS[*index](r, out); !d) return d;
  return r.end_tuple(first);
}

}  // namespace

// The value of "t": the name as a string, or {"<name>":null}.
json::Result<std::size_t> read_tag_value(json::Reader& r) {
  const int c = r.peek();
  if (c == '"') {
    std::string scratch;
    auto name = r.read_str(scratch);
    if (!name) return std::unexpected(name.error());
    return visit_variant_identifier(r, *name);
  }
  if (c != '{') return std::unexpected(r.invalid_type_here("variant identifier"));
  if (auto b = r.begin_object("variant identifier"); !b) return std::unexpected(b.error());
  bool first = true;
  std::string_view key;
  auto more = r.next_key(first, key);
  if (!more) return std::unexpected(more.error());
  if (!*more) return std::unexpected(r.invalid_type("map", "variant identifier"));
  auto index = visit_variant_identifier(r, key);
  if (!index) return index;
  if (r.peek() != 'n') return std::unexpected(r.invalid_type_here(unit_expected(*index)));
  if (auto n = r.read_null(); !n) return std::unexpected(n.error());
  more = r.next_key(first, key);
  if (!more) return std::unexpected(more.error());
  if (*more) return std::unexpected(r.invalid_type("map", "variant identifier"));
  return index;
}

Absent absent_rule(std::size_t index) { return ABSENT[index]; }

json::Result<std::size_t> visit_variant_identifier(json::Reader& r, std::string_view name) {
  static const json::NameIndex index(DATA_NAMES);
  if (auto i = index.find(name)) return *i;
  static const std::string all = json::one_of({DATA_NAMES.begin(), DATA_NAMES.end()});
  return std::unexpected(r.unknown_variant(name, all));
}

json::Result<void> read_content_into(json::Reader& r, std::size_t index, Data& out) { return READERS[index](r, out); }

json::Result<Data> deserialize_content_from_text(json::Reader& r, std::size_t index) {
  json::Result<Data> out(std::in_place);
  if (auto d = READERS[index](r, *out); !d) out = std::unexpected(d.error());
  return out;
}

void set_content_first_reader(ContentFirstReader reader) {
  content_first_reader().store(reader ? reader : &default_content_first);
}

zqp_common::Result<std::string> Data::write_json() const {
  std::string out;
  out.reserve(512);
  if (auto r = write_json(out); !r) return std::unexpected(r.error());
  return out;
}

zqp_common::Result<void> Data::write_json(std::string& out) const {
  json::Writer w(std::move(out));
  w.begin_object();
  w.plain_key("t");
  w.string(name());
  std::visit(
      [&](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (!is_unit_v<T>) {
          w.plain_key("c");
          content_write(w, v);
        }
      },
      value);
  w.end_object();
  const bool failed = w.failed();
  const std::string why = failed ? w.failure() : std::string();
  out = std::move(w).release();
  if (failed) return zqp_common::fail(why);
  return {};
}

zqp_common::Result<Data> Data::read_json(std::string_view text) {
  zqp_common::Result<Data> d(std::in_place);
  if (auto r = read_json(text, *d); !r) d = std::unexpected(r.error());
  return d;
}

zqp_common::Result<void> Data::read_json(std::string_view text, Data& out) {
  json::Reader r(text);
  const int c = r.peek();
  if (c < 0) return std::unexpected(r.error("EOF while parsing a value"));
  if (c != '{' && c != '[') return std::unexpected(r.invalid_type_here(ENVELOPE));
  if (auto d = c == '{' ? read_object_form(r, out) : read_array_form(r, out); !d) return d;
  return r.finish();
}

}  // namespace libkelvoran::ipc

#include "ipc/socks_messages.h"

namespace libkelvoran::ipc {

namespace json {
void write_socks5_server_option(Writer& w, const std::optional<Socks5Server>& socks) {
  if (!socks) {
    w.null();
    return;
  }
  w.begin_object();
  write_str_field(w, "proxy", socks->proxy);
  write_str_field(w, "username", socks->username);
  write_str_field(w, "password", socks->password);
  w.end_object();
}
}  // namespace json

json::Result<void> read_lenient_text(json::Reader& r, std::string& out, bool* not_text) {
  const int c = r.peek();
  if (c == '"') {
    auto s = r.read_string();
    if (!s) return std::unexpected(s.error());
    out = std::move(*s);
    return {};
  }
  out.clear();
  if (not_text) *not_text = true;
  // On the text route a container stops the record; a held content skips it.
  if (c == '[' || c == '{') return r.buffered() ? r.skip_value() : json::Result<void>{};
  // null, booleans and numbers are consumed; anything else is a syntax error.
  return r.skip_value();
}

json::Result<std::optional<Socks5Server>> deserialize_socks(json::Reader& r, bool* incomplete) {
  const int c = r.peek();
  if (c == 'n') {
    if (auto n = r.read_null(); !n) return std::unexpected(n.error());
    return std::optional<Socks5Server>{};
  }
  Socks5Server s;
  std::string* fields[] = {&s.proxy, &s.username, &s.password};
  static constexpr std::string_view names[] = {"proxy", "username", "password"};
  if (c == '{') {
    if (auto b = r.begin_object("struct Socks5Server"); !b) return std::unexpected(b.error());
    json::FieldSet seen;
    bool first = true;
    std::string_view key;
    while (true) {
      auto more = r.next_key(first, key);
      if (!more) return std::unexpected(more.error());
      if (!*more) break;
      int index = -1;
      for (int i = 0; i < 3; ++i)
        if (key == names[i]) index = i;
      json::Result<void> res;
      if (index < 0)
        res = r.skip_value();
      else if (!seen.mark(index))
        res = std::unexpected(r.duplicate_field(names[index]));
      else
        res = read_lenient_text(r, *fields[index], incomplete);
      if (!res) return std::unexpected(res.error());
    }
    if (incomplete)
      for (int i = 0; i < 3; ++i)
        if (!seen.has(i)) *incomplete = true;
    return std::optional<Socks5Server>{std::move(s)};
  }
  if (c == '[') {
    if (auto b = r.begin_array("struct Socks5Server"); !b) return std::unexpected(b.error());
    bool first = true;
    for (int i = 0; i < 3; ++i) {
      auto more = r.next_element(first);
      if (!more) return std::unexpected(more.error());
      if (!*more) {
        if (incomplete) *incomplete = true;
        return std::optional<Socks5Server>{std::move(s)};
      }
      if (auto res = read_lenient_text(r, *fields[i], incomplete); !res) return std::unexpected(res.error());
    }
    if (auto e = r.end_tuple(first); !e) return std::unexpected(e.error());
    return std::optional<Socks5Server>{std::move(s)};
  }
  return std::unexpected(r.invalid_type_here("struct Socks5Server"));
}

bool compact_socks(json::Reader& r, std::optional<Socks5Server>& out) {
  if (r.compact_null()) {
    out.reset();
    return true;
  }
  static constexpr auto fields =
      std::make_tuple(json::field("proxy", &Socks5Server::proxy), json::field("username", &Socks5Server::username),
                      json::field("password", &Socks5Server::password));
  return json::compact_struct(r, out.emplace(), fields);
}

bool compact_socks_ws(json::Reader& r, json::Box<SocksWsPair>& out) {
  if (r.compact_null()) {
    out.reset();
    return true;
  }
  SocksWsPair pair;
  if (!r.compact_open('[', ']') || !compact_socks(r, pair.first) || !r.compact_byte(',') ||
      !json::compact_value(r, pair.second) || !r.compact_close(']'))
    return false;
  out = json::Box<SocksWsPair>(std::move(pair));
  return true;
}

void serialize_socks_ws(json::Writer& w, const json::Box<SocksWsPair>& pair) {
  if (!pair) {
    w.null();
    return;
  }
  w.begin_array();
  w.element();
  json::write_socks5_server_option(w, pair->first);
  w.element();
  w.string(pair->second);
  w.end_array();
}

json::Result<json::Box<SocksWsPair>> deserialize_socks_ws(json::Reader& r) {
  if (r.peek() == 'n') {
    if (auto n = r.read_null(); !n) return std::unexpected(n.error());
    return json::Box<SocksWsPair>{};
  }
  SocksWsPair pair;
  auto res = json::read_tuple(
      r, "a tuple of size 2",
      [&](json::Reader& rd) -> json::Result<void> {
        auto s = deserialize_socks(rd);
        if (!s) return std::unexpected(s.error());
        pair.first = std::move(*s);
        return {};
      },
      [&](json::Reader& rd) { return json::read_value(rd, pair.second); });
  if (!res) return std::unexpected(res.error());
  return json::Box<SocksWsPair>{std::move(pair)};
}

}  // namespace libkelvoran::ipc

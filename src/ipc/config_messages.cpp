#include "ipc/config_messages.h"

#include <array>
#include <functional>

#include "ipc/socks_messages.h"
#include "ipc/toml_value_json.h"

namespace libkelvoran::ipc {

namespace {

// After a forgiven failure inside the containers opened by a field's value,
// each of them, innermost first, must close right there: the record reads
// on only when the reader ends up after the whole value. Anything else (more
// elements, or a bracket that does not match) fails the message, so broken
// JSON is never taken.
json::Result<void> close_after_failure(json::Reader& r, int base) {
  for (int level = r.depth(); level > base; --level) {
    const int c = r.peek();
    const char closer = r.closer_at(level);
    if (c < 0 || c != closer)
      return std::unexpected(r.error(c < 0               ? "EOF while parsing a value"
                                     : closer == ']' ? "expected `,` or `]`"
                                                     : "expected `,` or `}`"));
    r.advance(1);
  }
  return {};
}

// Reads a forgiving field: on failure the field takes its default and the
// read is marked incomplete.
template <class T, class F>
json::Result<void> forgiving(json::Reader& r, T& field, bool& incomplete, F&& read) {
  if (r.buffered()) {
    // A held content is read as a whole value first: whatever the field
    // cannot take, a container included, gives the default.
    json::Reader probe = r;
    auto res = read(probe, field);
    if (res) {
      r = probe;
      return {};
    }
    if (probe.syntax_failed()) return res;
    if (auto s = r.skip_value(); !s) return s;
    field = T{};
    incomplete = true;
    return {};
  }
  const int depth = r.depth();
  r.reset_syntax_failed();
  auto res = read(r, field);
  if (res) return {};
  // Broken JSON is never forgiven, only a value of the wrong form.
  if (r.syntax_failed()) return res;
  if (auto closed = close_after_failure(r, depth); !closed) return closed;
  r.restore_depth(depth);
  field = T{};
  incomplete = true;
  return {};
}

template <class T>
json::Result<void> plain(json::Reader& r, T& field) {
  return json::read_value(r, field);
}

// One field of a record: its key, whether the writer always writes it, how
// it is read (forgiving or strict inside), and how it is read in the
// writer's compact form (see json::compact_value).
template <class Rec>
struct RecordField {
  std::string_view name;
  bool always_written;
  std::function<json::Result<void>(json::Reader&, Rec&, bool&)> read;
  std::function<bool(json::Reader&, Rec&)> compact;
};

template <class Rec, std::size_t N>
json::Result<void> read_record(json::Reader& r, const std::array<RecordField<Rec>, N>& fields,
                               std::string_view expected, bool& incomplete, Rec& rec) {
  json::FieldSet seen;
  const int c = r.peek();
  if (c == '{') {
    if (auto b = r.begin_object(expected); !b) return std::unexpected(b.error());
    bool first = true;
    std::string_view key;
    while (true) {
      auto more = r.next_key(first, key);
      if (!more) return std::unexpected(more.error());
      if (!*more) break;
      int index = -1;
      for (std::size_t i = 0; i < N; ++i)
        if (json::same_key(key, fields[i].name)) {
          index = static_cast<int>(i);
          break;
        }
      json::Result<void> res;
      if (index < 0)
        res = r.skip_value();
      else if (!seen.mark(index))
        res = std::unexpected(r.duplicate_field(fields[index].name));
      else
        res = fields[index].read(r, rec, incomplete);
      if (!res) return std::unexpected(res.error());
    }
  } else if (c == '[') {
    if (auto b = r.begin_array(expected); !b) return std::unexpected(b.error());
    bool first = true;
    bool ended = false;
    for (std::size_t i = 0; i < N && !ended; ++i) {
      auto more = r.next_element(first);
      if (!more) return std::unexpected(more.error());
      if (!*more) {
        ended = true;
        break;
      }
      seen.mark(static_cast<int>(i));
      if (auto res = fields[i].read(r, rec, incomplete); !res) return std::unexpected(res.error());
    }
    if (!ended)
      if (auto e = r.end_tuple(first); !e) return std::unexpected(e.error());
  } else {
    return std::unexpected(r.invalid_type_here(expected));
  }
  for (std::size_t i = 0; i < N; ++i)
    if (fields[i].always_written && !seen.has(static_cast<int>(i))) incomplete = true;
  return {};
}

// The record as the writer writes it: every field in order, those it leaves
// out when empty aside.
template <class Rec, std::size_t N>
bool compact_record(json::Reader& r, const std::array<RecordField<Rec>, N>& fields, Rec& rec) {
  if (!r.compact_open('{', '}')) return false;
  bool first = true;
  for (const auto& f : fields) {
    if (!r.compact_key(first, f.name)) {
      if (f.always_written) return false;
      continue;
    }
    first = false;
    if (!f.compact(r, rec)) return false;
  }
  return r.compact_close('}');
}

template <class Rec, class T>
RecordField<Rec> forgiving_field(std::string_view name, bool always, T Rec::*member) {
  return {name, always,
          [member](json::Reader& r, Rec& rec, bool& incomplete) {
            return forgiving(r, rec.*member, incomplete, [](json::Reader& rd, T& f) { return plain(rd, f); });
          },
          [member](json::Reader& r, Rec& rec) { return json::compact_value(r, rec.*member); }};
}

const std::array<RecordField<Config>, 7>& config_fields() {
  static const std::array<RecordField<Config>, 7> fields = {
      forgiving_field("id", false, &Config::id),
      forgiving_field("enc_id", true, &Config::enc_id),
      forgiving_field("password", true, &Config::password),
      forgiving_field("salt", true, &Config::salt),
      forgiving_field("key_pair", true, &Config::key_pair),
      forgiving_field("key_confirmed", true, &Config::key_confirmed),
      forgiving_field("keys_confirmed", true, &Config::keys_confirmed),
  };
  return fields;
}

const std::array<RecordField<Config2>, 8>& config2_fields() {
  static const std::array<RecordField<Config2>, 8> fields = {
      forgiving_field("rendezvous_server", true, &Config2::rendezvous_server),
      forgiving_field("nat_type", true, &Config2::nat_type),
      forgiving_field("serial", true, &Config2::serial),
      forgiving_field("unlock_pin", true, &Config2::unlock_pin),
      forgiving_field("trusted_devices", false, &Config2::trusted_devices),
      // No fallback: a value that cannot be read fails the message.
      RecordField<Config2>{"trusted_devices_v2", false,
                           [](json::Reader& r, Config2& rec, bool&) -> json::Result<void> {
                             auto v = json::read_optional_toml_value(r);
                             if (!v) return std::unexpected(v.error());
                             rec.trusted_devices_v2 = std::move(*v);
                             return {};
                           },
                           [](json::Reader& r, Config2& rec) {
                             auto v = json::read_optional_toml_value(r);
                             if (!v) return false;
                             rec.trusted_devices_v2 = std::move(*v);
                             return true;
                           }},
      RecordField<Config2>{"socks", true,
                           [](json::Reader& r, Config2& rec, bool& incomplete) -> json::Result<void> {
                             auto v = deserialize_socks(r, &incomplete);
                             if (!v) return std::unexpected(v.error());
                             rec.socks = std::move(*v);
                             return {};
                           },
                           [](json::Reader& r, Config2& rec) { return compact_socks(r, rec.socks); }},
      forgiving_field("options", true, &Config2::options),
  };
  return fields;
}

}  // namespace

void write_config_record(json::Writer& w, const Config& c) {
  w.begin_object();
  if (!c.id.empty()) json::write_str_field(w, "id", c.id);
  json::write_str_field(w, "enc_id", c.enc_id);
  json::write_str_field(w, "password", c.password);
  json::write_str_field(w, "salt", c.salt);
  w.key("key_pair");
  json::write_value(w, c.key_pair);
  json::write_bool_field(w, "key_confirmed", c.key_confirmed);
  w.key("keys_confirmed");
  json::write_value(w, c.keys_confirmed);
  w.end_object();
}

void write_config2_record(json::Writer& w, const Config2& c) {
  w.begin_object();
  json::write_str_field(w, "rendezvous_server", c.rendezvous_server);
  json::write_i32_field(w, "nat_type", c.nat_type);
  json::write_i32_field(w, "serial", c.serial);
  json::write_str_field(w, "unlock_pin", c.unlock_pin);
  if (!c.trusted_devices.empty()) json::write_str_field(w, "trusted_devices", c.trusted_devices);
  if (c.trusted_devices_v2) {
    w.key("trusted_devices_v2");
    json::write_toml_value(w, *c.trusted_devices_v2);
  }
  w.key("socks");
  json::write_socks5_server_option(w, c.socks);
  w.key("options");
  json::write_value(w, c.options);
  w.end_object();
}

json::Result<void> read_config_record(json::Reader& r, bool& incomplete, Config& out) {
  return read_record(r, config_fields(), "struct Config", incomplete, out);
}

json::Result<void> read_config2_record(json::Reader& r, bool& incomplete, Config2& out) {
  return read_record(r, config2_fields(), "struct Config2", incomplete, out);
}

void serialize_sync_config(json::Writer& w, const json::Box<ConfigPair>& pair) {
  if (!pair) {
    w.null();
    return;
  }
  w.begin_array();
  w.element();
  write_config_record(w, pair->first);
  w.element();
  write_config2_record(w, pair->second);
  w.end_array();
}

bool compact_sync_config(json::Reader& r, json::Box<ConfigPair>& out) {
  if (r.compact_null()) {
    out.reset();
    return true;
  }
  auto pair = std::make_unique<ConfigPair>();
  if (!r.compact_open('[', ']') || !compact_record(r, config_fields(), pair->first) || !r.compact_byte(',') ||
      !compact_record(r, config2_fields(), pair->second) || !r.compact_close(']'))
    return false;
  out = json::Box<ConfigPair>::adopt(std::move(pair));
  return true;
}

json::Result<json::Box<ConfigPair>> deserialize_sync_config(json::Reader& r, bool& incomplete) {
  if (r.peek() == 'n') {
    if (auto n = r.read_null(); !n) return std::unexpected(n.error());
    return json::Box<ConfigPair>{};
  }
  // Read straight into the one heap block the message keeps.
  auto pair = std::make_unique<ConfigPair>();
  auto res = json::read_tuple(
      r, "a tuple of size 2", [&](json::Reader& rd) { return read_config_record(rd, incomplete, pair->first); },
      [&](json::Reader& rd) { return read_config2_record(rd, incomplete, pair->second); });
  if (!res) return std::unexpected(res.error());
  return json::Box<ConfigPair>::adopt(std::move(pair));
}

}  // namespace libkelvoran::ipc

// JSON form of the proxy settings record `Socks5Server` and the contents of
// the `Socks` and `SocksWs` messages. Reading is lenient where peers are: a
// scalar that is not a string reads as the empty text.
#pragma once

#include <optional>
#include <string>
#include <utility>

#include "config/config2.h"
#include "ipc/json/values.h"

namespace libkelvoran::ipc {

using zqp_common::config::Socks5Server;

// (proxy in force or none, value of "allow-websocket").
using SocksWsPair = std::pair<std::optional<Socks5Server>, std::string>;

namespace json {

// null or {"proxy":..,"username":..,"password":..}.
void write_socks5_server_option(Writer& w, const std::optional<Socks5Server>& socks);
}  // namespace json

// The optional record: null, an object (fields may be missing, other keys
// skipped) or an array of up to three texts. With `incomplete` given, a
// record that lacks one of the three texts, or holds one that is not a
// string, sets it: storing such a record would wipe the proxy or its
// credentials.
json::Result<std::optional<Socks5Server>> deserialize_socks(json::Reader& r, bool* incomplete = nullptr);

// `SocksWs` content: null or [proxy-or-null, option text].
void serialize_socks_ws(json::Writer& w, const json::Box<SocksWsPair>& pair);
json::Result<json::Box<SocksWsPair>> deserialize_socks_ws(json::Reader& r);

// The same two as the writer writes them (every text a string, the record's
// in order), in one pass; false for any other text, which the readers above
// then read from the same place (see json::compact_value).
bool compact_socks(json::Reader& r, std::optional<Socks5Server>& out);
bool compact_socks_ws(json::Reader& r, json::Box<SocksWsPair>& out);

// A text field read leniently: a string, or null / a boolean / a number
// consumed as the empty text. An array or object is left unread, so the
// enclosing reader fails at it. `*not_text` (when given) is set for every
// value that was not a string.
json::Result<void> read_lenient_text(json::Reader& r, std::string& out, bool* not_text = nullptr);

}  // namespace libkelvoran::ipc

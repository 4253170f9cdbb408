// TOML values in IPC JSON (the `trusted_devices_v2` field of the server
// settings record). A date-time travels as the one-member object
// {"$__toml_private_datetime": "<TOML text>"}, which is also how the TOML
// value model holds it; tables are written in ascending key order, plain
// members first, then arrays holding tables, then tables.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "config/toml_writer.h"
#include "ipc/json/reader.h"
#include "ipc/json/writer.h"

namespace libkelvoran::ipc::json {

using zqp_common::config::TomlValue;

inline constexpr std::string_view TOML_DATETIME_KEY = "$__toml_private_datetime";

// Appends the JSON form. A float that is not finite, or a table that uses
// the date-time marker key without being a date-time, cannot travel (it
// would not read back): the writer is marked failed.
void write_toml_value(Writer& w, const TomlValue& value);
Result<TomlValue> read_toml_value(Reader& r);
// null reads as absent.
Result<std::optional<TomlValue>> read_optional_toml_value(Reader& r);

// The TOML date-time text in its written layout ("T" between date and
// time, nanoseconds without trailing zeros, offset "Z" or +HH:MM), or
// nothing when `text` is not a TOML date-time.
std::optional<std::string> normalize_toml_datetime(std::string_view text);

}  // namespace libkelvoran::ipc::json

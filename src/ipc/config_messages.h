// JSON forms of the configuration records carried by the `SyncConfig`
// message (identity `Config` and server settings `Config2`). Records are
// written as objects; readers take objects or arrays of the fields in
// declaration order, and forgive a field whose value cannot be read by
// giving it its default (except `trusted_devices_v2` and `socks`).
//
// A forgiven field or a missing always-written field marks the read as
// incomplete: such a push must not be stored, since it would wipe secrets or
// options that the sender never meant to clear.
#pragma once

#include <utility>

#include "config/config2.h"
#include "config/identity.h"
#include "ipc/json/values.h"

namespace libkelvoran::ipc {

using zqp_common::config::Config;
using zqp_common::config::Config2;
using ConfigPair = std::pair<Config, Config2>;

void write_config_record(json::Writer& w, const Config& config);
// Marks the writer failed when `trusted_devices_v2` cannot travel.
void write_config2_record(json::Writer& w, const Config2& config);

// Read into a default-made record (fields left out keep their defaults).
json::Result<void> read_config_record(json::Reader& r, bool& incomplete, Config& out);
json::Result<void> read_config2_record(json::Reader& r, bool& incomplete, Config2& out);

// `SyncConfig` content: null or [Config, Config2].
void serialize_sync_config(json::Writer& w, const json::Box<ConfigPair>& pair);
json::Result<json::Box<ConfigPair>> deserialize_sync_config(json::Reader& r, bool& incomplete);
// The same as the writer writes it (every field in order, each value of its
// form), in one pass, never incomplete; false for any other text, which
// deserialize_sync_config then reads from the same place.
bool compact_sync_config(json::Reader& r, json::Box<ConfigPair>& out);

}  // namespace libkelvoran::ipc

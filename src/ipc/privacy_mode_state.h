// The report that privacy mode was turned off, and how.
#pragma once

#include <cstdint>
#include <string>

#include "error.h"
#include "ipc/json/reader.h"
#include "ipc/json/writer.h"

namespace libkelvoran::ipc {

enum class PrivacyModeState : std::uint8_t { OffSucceeded, OffByPeer, OffUnknown };

// Content of the PrivacyModeState message: an id, the state and a text.
struct PrivacyModeStateContent {
  std::int32_t id = 0;
  PrivacyModeState state = PrivacyModeState::OffSucceeded;
  std::string text;
  bool operator==(const PrivacyModeStateContent&) const = default;
};


// JSON forms, as the "c" value of their Data variant: write appends one
// value; read reads one value at the reader's position (a nested content
// before its own tag is held and read once the tag has come).
void write_content(json::Writer& w, const PrivacyModeStateContent& v);
zqp_common::Result<void> read_content(json::Reader& r, PrivacyModeStateContent& out);

}  // namespace libkelvoran::ipc

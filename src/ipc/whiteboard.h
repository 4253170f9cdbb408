// Whiteboard events: a cursor with position, colour, buttons and a text, or
// a request to clear or to exit.
#pragma once

#include <cstdint>
#include <string>
#include <variant>

#include "error.h"
#include "ipc/json/reader.h"
#include "ipc/json/writer.h"

namespace libkelvoran::ipc {

struct Cursor {
  float x = 0;
  float y = 0;
  std::uint32_t argb = 0;
  std::int32_t btns = 0;
  std::string text;
  bool operator==(const Cursor&) const = default;
};

// The alternatives of CustomEvent, outside it so that their member
// initializers are complete where the variant needs them.
namespace custom_event_variants {

struct Clear {
  bool operator==(const Clear&) const = default;
};

struct Exit {
  bool operator==(const Exit&) const = default;
};

}  // namespace custom_event_variants

struct CustomEvent {
  using Clear = custom_event_variants::Clear;
  using Exit = custom_event_variants::Exit;
  using Value = std::variant<Cursor, Clear, Exit>;
  Value value;
  bool operator==(const CustomEvent&) const = default;
};

// Content of the Whiteboard message: a text the service does not interpret,
// then the event.
struct WhiteboardContent {
  std::string text;
  CustomEvent event;
  bool operator==(const WhiteboardContent&) const = default;
};


// JSON forms, as the "c" value of their Data variant: write appends one
// value; read reads one value at the reader's position (a nested content
// before its own tag is held and read once the tag has come).
void write_content(json::Writer& w, const WhiteboardContent& v);
zqp_common::Result<void> read_content(json::Reader& r, WhiteboardContent& out);

}  // namespace libkelvoran::ipc

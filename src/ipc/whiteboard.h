// Whiteboard events: a cursor with position, colour, buttons and a text, or
// a request to clear or to exit.
#pragma once

#include <cstdint>
#include <string>
#include <variant>

namespace libkelvoran::ipc {

struct Cursor {
  float x = 0;
  float y = 0;
  std::uint32_t argb = 0;
  std::int32_t btns = 0;
  std::string text;
  bool operator==(const Cursor&) const = default;
};

struct CustomEvent {
  struct Clear {
    bool operator==(const Clear&) const = default;
  };
  struct Exit {
    bool operator==(const Exit&) const = default;
  };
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

}  // namespace libkelvoran::ipc

// Keyboard, pointer and display-control requests exchanged with the main
// program's server process. The service reads and drops them.
#pragma once

#include <cstdint>
#include <string>
#include <variant>

#include "error.h"
#include "ipc/json/reader.h"
#include "ipc/json/writer.h"
#include "key.h"

namespace libkelvoran::ipc {

// The alternatives of DataKeyboard, outside it so that their member
// initializers are complete where the variant needs them.
namespace data_keyboard_variants {

struct Sequence {
  std::string text;
  bool operator==(const Sequence&) const = default;
};

struct KeyDown {
  inputkit::Key key;
  bool operator==(const KeyDown&) const = default;
};

struct KeyUp {
  inputkit::Key key;
  bool operator==(const KeyUp&) const = default;
};

struct KeyClick {
  inputkit::Key key;
  bool operator==(const KeyClick&) const = default;
};

struct GetKeyState {
  inputkit::Key key;
  bool operator==(const GetKeyState&) const = default;
};

}  // namespace data_keyboard_variants

struct DataKeyboard {
  using Sequence = data_keyboard_variants::Sequence;
  using KeyDown = data_keyboard_variants::KeyDown;
  using KeyUp = data_keyboard_variants::KeyUp;
  using KeyClick = data_keyboard_variants::KeyClick;
  using GetKeyState = data_keyboard_variants::GetKeyState;
  using Value = std::variant<Sequence, KeyDown, KeyUp, KeyClick, GetKeyState>;
  Value value;
  bool operator==(const DataKeyboard&) const = default;
};

// The alternatives of DataKeyboardResponse, outside it so that their member
// initializers are complete where the variant needs them.
namespace data_keyboard_response_variants {

struct GetKeyState {
  bool down = false;
  bool operator==(const GetKeyState&) const = default;
};

}  // namespace data_keyboard_response_variants

struct DataKeyboardResponse {
  using GetKeyState = data_keyboard_response_variants::GetKeyState;
  using Value = std::variant<GetKeyState>;
  Value value;
  bool operator==(const DataKeyboardResponse&) const = default;
};

// The alternatives of DataMouse, outside it so that their member
// initializers are complete where the variant needs them.
namespace data_mouse_variants {

struct MoveTo {
  std::int32_t x = 0;
  std::int32_t y = 0;
  bool operator==(const MoveTo&) const = default;
};

struct MoveRelative {
  std::int32_t x = 0;
  std::int32_t y = 0;
  bool operator==(const MoveRelative&) const = default;
};

struct Down {
  inputkit::MouseButton button = inputkit::MouseButton::Left;
  bool operator==(const Down&) const = default;
};

struct Up {
  inputkit::MouseButton button = inputkit::MouseButton::Left;
  bool operator==(const Up&) const = default;
};

struct Click {
  inputkit::MouseButton button = inputkit::MouseButton::Left;
  bool operator==(const Click&) const = default;
};

struct ScrollX {
  std::int32_t amount = 0;
  bool operator==(const ScrollX&) const = default;
};

struct ScrollY {
  std::int32_t amount = 0;
  bool operator==(const ScrollY&) const = default;
};

struct Refresh {
  bool operator==(const Refresh&) const = default;
};

}  // namespace data_mouse_variants

struct DataMouse {
  using MoveTo = data_mouse_variants::MoveTo;
  using MoveRelative = data_mouse_variants::MoveRelative;
  using Down = data_mouse_variants::Down;
  using Up = data_mouse_variants::Up;
  using Click = data_mouse_variants::Click;
  using ScrollX = data_mouse_variants::ScrollX;
  using ScrollY = data_mouse_variants::ScrollY;
  using Refresh = data_mouse_variants::Refresh;
  using Value = std::variant<MoveTo, MoveRelative, Down, Up, Click, ScrollX, ScrollY, Refresh>;
  Value value;
  bool operator==(const DataMouse&) const = default;
};

// The alternatives of DataControl, outside it so that their member
// initializers are complete where the variant needs them.
namespace data_control_variants {

struct Resolution {
  std::int32_t minx = 0;
  std::int32_t maxx = 0;
  std::int32_t miny = 0;
  std::int32_t maxy = 0;
  bool operator==(const Resolution&) const = default;
};

}  // namespace data_control_variants

struct DataControl {
  using Resolution = data_control_variants::Resolution;
  using Value = std::variant<Resolution>;
  Value value;
  bool operator==(const DataControl&) const = default;
};


// JSON forms, as the "c" value of their Data variant: write appends one
// value; read reads one value at the reader's position (a nested content
// before its own tag is held and read once the tag has come).
void write_content(json::Writer& w, const DataKeyboard& v);
zqp_common::Result<void> read_content(json::Reader& r, DataKeyboard& out);
void write_content(json::Writer& w, const DataKeyboardResponse& v);
zqp_common::Result<void> read_content(json::Reader& r, DataKeyboardResponse& out);
void write_content(json::Writer& w, const DataMouse& v);
zqp_common::Result<void> read_content(json::Reader& r, DataMouse& out);
void write_content(json::Writer& w, const DataControl& v);
zqp_common::Result<void> read_content(json::Reader& r, DataControl& out);

}  // namespace libkelvoran::ipc

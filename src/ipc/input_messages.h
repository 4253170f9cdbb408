// Keyboard, pointer and display-control requests exchanged with the main
// program's server process. The service reads and drops them.
#pragma once

#include <cstdint>
#include <string>
#include <variant>

#include "key.h"

namespace libkelvoran::ipc {

struct DataKeyboard {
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
  using Value = std::variant<Sequence, KeyDown, KeyUp, KeyClick, GetKeyState>;
  Value value;
  bool operator==(const DataKeyboard&) const = default;
};

struct DataKeyboardResponse {
  struct GetKeyState {
    bool down = false;
    bool operator==(const GetKeyState&) const = default;
  };
  using Value = std::variant<GetKeyState>;
  Value value;
  bool operator==(const DataKeyboardResponse&) const = default;
};

struct DataMouse {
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
  using Value = std::variant<MoveTo, MoveRelative, Down, Up, Click, ScrollX, ScrollY, Refresh>;
  Value value;
  bool operator==(const DataMouse&) const = default;
};

struct DataControl {
  struct Resolution {
    std::int32_t minx = 0;
    std::int32_t maxx = 0;
    std::int32_t miny = 0;
    std::int32_t maxy = 0;
    bool operator==(const Resolution&) const = default;
  };
  using Value = std::variant<Resolution>;
  Value value;
  bool operator==(const DataControl&) const = default;
};

}  // namespace libkelvoran::ipc

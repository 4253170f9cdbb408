// Items of a session stream (EventToUI, tags 0-3) and cursor images
// (CursorShape), with their decoders from wire values.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "generated_bridge/wire_value.h"

namespace ui::bridge {

struct CursorShape {
  int64_t hotx = 0;
  int64_t hoty = 0;
  int64_t width = 0;
  int64_t height = 0;
  std::vector<uint8_t> colors;  // RGBA, row by row
  friend bool operator==(const CursorShape&, const CursorShape&) = default;
};

class EventToUI {
 public:
  struct Event {  // tag 0: a session event's JSON text, or "close"
    std::string field0;
    friend bool operator==(const Event&, const Event&) = default;
  };
  struct Rgba {  // tag 1: the display's next frame is ready
    int64_t field0 = 0;
    friend bool operator==(const Rgba&, const Rgba&) = default;
  };
  struct Texture {  // tag 2: display field0 renders into a texture; field1: GPU
    int64_t field0 = 0;
    bool field1 = false;
    friend bool operator==(const Texture&, const Texture&) = default;
  };
  struct Cursor {  // tag 3: a cursor image
    std::string id;
    int64_t hotx = 0;
    int64_t hoty = 0;
    int64_t width = 0;
    int64_t height = 0;
    std::vector<uint8_t> colors;
    friend bool operator==(const Cursor&, const Cursor&) = default;
  };
  using Variant = std::variant<Event, Rgba, Texture, Cursor>;

  EventToUI(Variant v) : _v(std::move(v)) {}
  static EventToUI event(std::string text) { return EventToUI(Event{std::move(text)}); }
  static EventToUI rgba(int64_t display) { return EventToUI(Rgba{display}); }
  static EventToUI texture(int64_t display, bool gpu) { return EventToUI(Texture{display, gpu}); }

  const Variant& value() const { return _v; }
  template <class T> const T* as() const { return std::get_if<T>(&_v); }
  size_t tag() const { return _v.index(); }
  std::string toString() const;
  size_t hash() const;
  friend bool operator==(const EventToUI&, const EventToUI&) = default;

 private:
  Variant _v;
};

EventToUI wire2api_event_to_ui(const WireValue& raw);
CursorShape wire2api_cursor_shape(const WireValue& raw);
std::optional<CursorShape> wire2api_opt_box_autoadd_cursor_shape(const WireValue& raw);

}  // namespace ui::bridge

template <>
struct std::hash<ui::bridge::EventToUI> {
  size_t operator()(const ui::bridge::EventToUI& e) const { return e.hash(); }
};

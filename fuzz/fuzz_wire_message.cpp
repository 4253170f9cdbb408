// Native message objects built from arbitrary bytes (any kind, element
// kind, nesting and external data) through the wire conversion and the
// session-item decoders: nothing crashes, and every external buffer is
// released exactly once whether the object was accepted or not.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "generated_bridge/event_to_ui.h"
#include "generated_bridge/wire_value.h"

namespace {

struct Reader {
  const uint8_t* p;
  size_t n;
  uint8_t next() {
    if (n == 0) return 0;
    --n;
    return *p++;
  }
};

int64_t g_made = 0;
int64_t g_released = 0;

void release(void* peer) {
  ++g_released;
  delete[] static_cast<uint8_t*>(peer);
}

WireMessage* build(Reader& r, int depth) {
  auto* m = new WireMessage{};
  m->type = r.next() % 10;  // 9: outside the convention
  switch (m->type) {
    case WireKind_Bool: m->value.as_bool = r.next(); break;
    case WireKind_Int32: m->value.as_int32 = static_cast<int8_t>(r.next()); break;
    case WireKind_Int64: m->value.as_int64 = static_cast<int64_t>(r.next()) << 33; break;
    case WireKind_Double: m->value.as_double = r.next() / 3.0; break;
    case WireKind_String: {
      const size_t len = r.next() % 8;
      auto* s = new char[len + 1];
      for (size_t i = 0; i < len; ++i) s[i] = static_cast<char>(r.next() | 1);
      s[len] = 0;
      m->value.as_string = s;
      break;
    }
    case WireKind_Array: {
      const int64_t count = depth > 5 ? 0 : r.next() % 5;
      m->value.as_array.length = count;
      m->value.as_array.values = new WireMessage*[count > 0 ? count : 1];
      for (int64_t i = 0; i < count; ++i) m->value.as_array.values[i] = build(r, depth + 1);
      break;
    }
    case WireKind_TypedData:
    case WireKind_ExternalTypedData: {
      const int32_t element = r.next() % 8;
      const int64_t length = r.next() % 16;
      const size_t bytes = static_cast<size_t>(length) * 4;
      auto* data = new uint8_t[bytes + 1];
      for (size_t i = 0; i < bytes; ++i) data[i] = r.next();
      if (m->type == WireKind_TypedData) {
        m->value.as_typed_data = {element, length, data};
      } else {
        m->value.as_external_typed_data = {element, length, data, data, &release};
        ++g_made;
      }
      break;
    }
    default: break;
  }
  return m;
}

void destroy(WireMessage* m) {
  if (m->type == WireKind_String) delete[] m->value.as_string;
  if (m->type == WireKind_Array) {
    for (int64_t i = 0; i < m->value.as_array.length; ++i) destroy(m->value.as_array.values[i]);
    delete[] m->value.as_array.values;
  }
  if (m->type == WireKind_TypedData) delete[] m->value.as_typed_data.values;
  delete m;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Reader r{data, size};
  WireMessage* m = build(r, 0);
  try {
    const ui::bridge::WireValue v = ui::bridge::fromWire(m);
    (void)v.toString();
    try {
      (void)ui::bridge::wire2api_event_to_ui(v).toString();
    } catch (const ui::bridge::WireFormatError&) {
    }
    try {
      (void)ui::bridge::wire2api_opt_box_autoadd_cursor_shape(v);
    } catch (const ui::bridge::WireFormatError&) {
    }
  } catch (const ui::bridge::WireFormatError&) {
  }
  destroy(m);
  if (g_made != g_released) std::abort();  // a buffer kept or released twice
  return 0;
}

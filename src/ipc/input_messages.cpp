#include "ipc/input_messages.h"

#include "ipc/input_messages_json.h"
#include "text.h"

namespace libkelvoran::ipc {

void write_content(json::Writer& w, const DataKeyboard& v) { nested::DataKeyboardShape::write(w, v); }

zqp_common::Result<void> read_content(json::Reader& r, DataKeyboard& out) {
  return nested::read_from_text<nested::DataKeyboardShape>(r, out);
}

void write_content(json::Writer& w, const DataKeyboardResponse& v) { nested::DataKeyboardResponseShape::write(w, v); }

zqp_common::Result<void> read_content(json::Reader& r, DataKeyboardResponse& out) {
  return nested::read_from_text<nested::DataKeyboardResponseShape>(r, out);
}

void write_content(json::Writer& w, const DataMouse& v) { nested::DataMouseShape::write(w, v); }

zqp_common::Result<void> read_content(json::Reader& r, DataMouse& out) {
  return nested::read_from_text<nested::DataMouseShape>(r, out);
}

void write_content(json::Writer& w, const DataControl& v) { nested::DataControlShape::write(w, v); }

zqp_common::Result<void> read_content(json::Reader& r, DataControl& out) {
  return nested::read_from_text<nested::DataControlShape>(r, out);
}

}  // namespace libkelvoran::ipc

namespace libkelvoran::ipc::nested {

std::optional<char32_t> KeyCodec::single_scalar(std::string_view s) {
  if (s.empty()) return std::nullopt;
  const auto b0 = static_cast<unsigned char>(s[0]);
  if (s.size() == 1 && b0 < 0x80) return b0;
  std::size_t len = b0 < 0x80 ? 1 : (b0 >> 5) == 0x6 ? 2 : (b0 >> 4) == 0xE ? 3 : (b0 >> 3) == 0x1E ? 4 : 0;
  if (len == 0 || s.size() != len || !zqp_common::text::is_valid_utf8(s)) return std::nullopt;
  char32_t c = len == 1 ? b0 : len == 2 ? (b0 & 0x1F) : len == 3 ? (b0 & 0x0F) : (b0 & 0x07);
  for (std::size_t i = 1; i < len; ++i) c = (c << 6) | (static_cast<unsigned char>(s[i]) & 0x3F);
  return c;
}

std::string KeyCodec::utf8_of(char32_t c) {
  std::string out;
  zqp_common::text::append_utf8(out, c);
  return out;
}

}  // namespace libkelvoran::ipc::nested

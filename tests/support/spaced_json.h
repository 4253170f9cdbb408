// A JSON text with a blank after every "{", "[", ":" and "," outside strings:
// it means the same, but no compact form is left in it, so the frame decoder
// reads every level of it the general way.
#pragma once

#include <string>
#include <string_view>

namespace test_support {

inline std::string spaced_out(std::string_view text) {
  std::string out;
  bool in_string = false, escaped = false;
  for (const char c : text) {
    out += c;
    if (in_string) {
      if (escaped) escaped = false;
      else if (c == '\\') escaped = true;
      else if (c == '"') in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '{' || c == '[' || c == ':' || c == ',') {
      out += ' ';
    }
  }
  return out;
}

}  // namespace test_support

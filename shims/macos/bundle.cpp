#include "bundle.h"

#include <fstream>
#include <sstream>

namespace macos_shims {

std::optional<std::string> bundle_identifier_of(const std::filesystem::path& executable) {
  const auto macos = executable.parent_path();
  const auto contents = macos.parent_path();
  if (macos.filename() != "MacOS" || contents.filename() != "Contents" ||
      contents.parent_path().extension() != ".app") {
    return std::nullopt;
  }
  std::ifstream in(contents / "Info.plist", std::ios::binary);
  if (!in) return std::nullopt;
  std::stringstream buffer;
  buffer << in.rdbuf();
  const std::string text = buffer.str();
  // The XML form: the string that follows the key.
  const auto key = text.find("<key>CFBundleIdentifier</key>");
  if (key == std::string::npos) return std::nullopt;
  const auto open = text.find("<string>", key);
  const auto close = text.find("</string>", open);
  if (open == std::string::npos || close == std::string::npos) return std::nullopt;
  const auto value = text.substr(open + 8, close - open - 8);
  if (value.empty()) return std::nullopt;
  return value;
}

}  // namespace macos_shims

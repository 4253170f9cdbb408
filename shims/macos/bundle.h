// Stand-in for NSBundle's main bundle: the bundle around the running
// executable (".../X.app/Contents/MacOS/program") and its identifier from
// Contents/Info.plist.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace macos_shims {

// The CFBundleIdentifier of the bundle holding `executable`, or nothing
// outside a bundle or without the key.
std::optional<std::string> bundle_identifier_of(const std::filesystem::path& executable);

}  // namespace macos_shims

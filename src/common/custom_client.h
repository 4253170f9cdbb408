// The signed custom-client file "custom.txt" of a branded build: read once
// at start-up from "../Resources" beside the executable, checked against the
// built-in Ed25519 key, and routed into the application name, the option
// layers, the built-in settings and the preset credentials.
#pragma once

#include <array>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include <nlohmann/json.hpp>

#include "build_settings.h"

namespace libkelvoran::common {

// The verifying key (Base64 of 32 bytes), a build setting.
inline constexpr std::string_view CUSTOM_CLIENT_PUBLIC_KEY = zqp_common::build::CUSTOM_CLIENT_PUBLIC_KEY;

// Known keys of each family, under their canonical names.
extern const std::array<std::string_view, 30> DISPLAY_KEYS;
extern const std::array<std::string_view, 49> LOCAL_KEYS;
extern const std::array<std::string_view, 64> SETTINGS_KEYS;
extern const std::array<std::string_view, 48> BUILTIN_KEYS;

// Canonical name by hyphenated form, for one family.
using RoutingTable = std::unordered_map<std::string, std::string>;
struct RoutingTables {
  RoutingTable display, local, settings, builtin;
};
RoutingTables routing_tables();

enum class Layer { Default, Override };

void load_custom_client();
// `text` is the file's content with surrounding white space removed.
void read_custom_client(std::string_view text);
void apply_settings_section(const nlohmann::json& value, const RoutingTables& tables, Layer layer);

// Unicode white space trimmed from both ends of UTF-8 text.
std::string_view trim_unicode_space(std::string_view text);

// Seams for tests: where the executable is, and the verifying key.
using ExecutablePathSource = std::function<std::optional<std::filesystem::path>()>;
void set_executable_path_source(ExecutablePathSource source);  // nullptr: the running program
void set_custom_client_public_key(std::optional<std::string> base64);  // nullopt: the built-in key
std::optional<std::filesystem::path> executable_path();

}  // namespace libkelvoran::common

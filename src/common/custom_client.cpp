#include "common/custom_client.h"

#include <cerrno>
#include <map>
#include <mutex>
#include <vector>

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base64.h"
#include "config/paths.h"
#include "config/settings.h"
#include "log.h"
#include "rw_locked.h"
#include "text.h"

namespace libkelvoran::common {
namespace fs = std::filesystem;
namespace config = zqp_common::config;
namespace log = zqp_common::log;

const std::array<std::string_view, 30> DISPLAY_KEYS = {
    "view_only", "show_monitors_toolbar", "collapse_toolbar", "show_remote_cursor", "follow_remote_cursor",
    "follow_remote_window", "zoom-cursor", "show_quality_monitor", "disable_audio", "enable-file-copy-paste",
    "disable_clipboard", "lock_after_session_end", "privacy_mode", "touch-mode", "i444",
    "reverse_mouse_wheel", "swap-left-right-mouse", "displays_as_individual_windows",
    "use_all_my_displays_for_the_remote_session", "view_style", "terminal-persistent", "keyboard_mode",
    "scroll_style", "edge-scroll-edge-thickness", "image_quality", "custom_image_quality", "custom-fps",
    "codec-preference", "sync-init-clipboard", "trackpad-speed",
};

const std::array<std::string_view, 49> LOCAL_KEYS = {
    "theme", "lang", "enable-confirm-closing-tabs", "enable-open-new-connections-in-tabs",
    "use-texture-render", "allow-d3d-render", "sync-ab-with-recent-sessions", "sync-ab-tags",
    "filter-ab-by-intersection", "remote-menubar-drag-left", "remote-menubar-drag-right", "hideAbTagsPanel",
    "remoteMenubarState", "peer-sorting", "peer-tab-index", "peer-tab-order", "peer-tab-visible",
    "peer-card-ui-type", "current-ab-name", "disable-floating-window", "floating-window-size",
    "floating-window-untouchable", "floating-window-transparency", "floating-window-svg", "keep-screen-on",
    "keep-awake-during-outgoing-sessions", "disable-group-panel", "disable-discovery-panel",
    "pre-elevate-service", "allow-remote-cm-modification", "allow-sync-clipboard-between-sessions",
    "enable-check-update", "printer-incomming-job-action", "allow-printer-auto-print",
    "printer-selected-name", "allow-auto-record-outgoing", "hide-recording-button", "video-save-directory",
    "enable-tcp-punch", "enable-udp-punch", "enable-ipv6-punch", "enable-port-forward-mux", "enable-webrtc",
    "relay-fallback-delay", "touch-mode", "show-virtual-mouse", "show-virtual-joystick",
    "enable-ui-http-on-core", "allow-ask-for-note",
};

const std::array<std::string_view, 64> SETTINGS_KEYS = {
    "access-mode", "enable-keyboard", "enable-clipboard", "enable-file-transfer", "enable-camera",
    "enable-terminal", "enable-remote-printer", "enable-audio", "enable-tunnel", "enable-remote-restart",
    "enable-record-session", "enable-block-input", "enable-privacy-mode", "allow-scope-violation-close",
    "allow-scope-violation-alarm", "allow-remote-config-modification", "allow-numeric-one-time-password",
    "enable-lan-discovery", "direct-server", "direct-access-port", "whitelist", "id-whitelist",
    "allow-auto-disconnect", "auto-disconnect-timeout", "allow-only-conn-window-open",
    "allow-auto-record-incoming", "windows-service-video-save-directory", "enable-abr",
    "allow-remove-wallpaper", "allow-always-software-render", "enable-hwcodec", "approve-mode",
    "verification-method", "temporary-password-length", "proxy-url", "proxy-username", "proxy-password",
    "custom-rendezvous-server", "api-server", "api-idle-heartbeat-interval-seconds", "key", "allow-websocket",
    "websocket-port", "preset-address-book-name", "preset-address-book-tag", "preset-address-book-alias",
    "preset-address-book-password", "preset-address-book-note", "preset-device-username",
    "preset-device-name", "preset-note", "enable-directx-capture",
    "enable-android-software-encoding-half-scale", "enable-trusted-devices", "trusted-device-expiration-days",
    "relay-server", "ice-servers", "disable-udp", "allow-insecure-tls-fallback",
    "keep-awake-during-incoming-sessions", "allow-auto-update", "allow-kcp-congestion-control",
    "allow-webrtc-congestion-control", "allow-drm-capture",
};

const std::array<std::string_view, 48> BUILTIN_KEYS = {
    "display-name", "avatar", "preset-device-group-name", "preset-user-name", "preset-strategy-name",
    "remove-preset-password-warning", "hide-general-settings", "hide-security-settings",
    "hide-network-settings", "hide-server-settings", "hide-proxy-settings", "hide-remote-printer-settings",
    "hide-websocket-settings", "hide-stop-service", "hide-account-password-login", "hide-toolbar-os-password",
    "hide-toolbar-send-clipboard-keystrokes", "hide-toolbar-view-camera", "hide-toolbar-terminal",
    "hide-toolbar-tcp-tunneling", "hide-toolbar-switch-sides", "hide-toolbar-screenshot",
    "hide-toolbar-voice-call", "hide-toolbar-display-settings", "hide-toolbar-keyboard-settings",
    "hide-username-on-card", "hide-help-cards", "default-connect-password", "hide-tray",
    "one-way-clipboard-redirection", "allow-logon-screen-password", "allow-deep-link-password",
    "allow-deep-link-server-settings", "one-way-file-transfer", "allow-https-21114", "allow-hostname-as-id",
    "register-device", "hide-powered-by-me", "main-window-always-on-top", "file-transfer-max-files",
    "disable-change-permanent-password", "disable-change-id", "disable-unlock-pin", "use-raw-tcp-for-api",
    "enable-perm-change-in-accept-window", "hide-elevate-button-in-accept-window",
    "allow-command-line-settings-when-settings-disabled", "quit-button-text",
};

namespace {

constexpr std::string_view TARGET = "libkelvoran::common";

struct Seams {
  std::mutex mutex;
  ExecutablePathSource executable;
  std::optional<std::string> public_key;
};

Seams& seams() {
  static auto* s = new Seams;
  return *s;
}

std::string replace_char(std::string s, char from, char to) {
  for (char& c : s)
    if (c == from) c = to;
  return s;
}

template <size_t N>
RoutingTable table_of(const std::array<std::string_view, N>& keys) {
  RoutingTable table;
  for (std::string_view key : keys) table.emplace(replace_char(std::string(key), '_', '-'), std::string(key));
  return table;
}

// One code point decoded from valid UTF-8 at `pos`; returns its length.
size_t decode_at(std::string_view s, size_t pos, char32_t& cp) {
  const auto b = static_cast<unsigned char>(s[pos]);
  size_t n = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
  if (pos + n > s.size()) n = 1;
  cp = n == 1 ? b : b & (0x7F >> n);
  for (size_t i = 1; i < n; ++i) cp = (cp << 6) | (static_cast<unsigned char>(s[pos + i]) & 0x3F);
  return n;
}

bool is_unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

std::optional<std::string> read_text_file(const fs::path& path) {
  // Non-blocking, so that a FIFO in its place cannot stall the start-up.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  std::string data;
  struct stat st{};
  bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  char buf[65536];
  while (ok) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ok = false;
    if (n <= 0) break;
    data.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  if (!ok || !zqp_common::text::is_valid_utf8(data)) return std::nullopt;
  return data;
}

}  // namespace

RoutingTables routing_tables() {
  return {table_of(DISPLAY_KEYS), table_of(LOCAL_KEYS), table_of(SETTINGS_KEYS), table_of(BUILTIN_KEYS)};
}

std::string_view trim_unicode_space(std::string_view text) {
  size_t begin = 0;
  while (begin < text.size()) {
    char32_t cp = 0;
    const size_t n = decode_at(text, begin, cp);
    if (!is_unicode_space(cp)) break;
    begin += n;
  }
  size_t end = text.size();
  while (end > begin) {
    size_t start = end - 1;
    while (start > begin && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    char32_t cp = 0;
    decode_at(text, start, cp);
    if (!is_unicode_space(cp)) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

void set_executable_path_source(ExecutablePathSource source) {
  std::lock_guard lock(seams().mutex);
  seams().executable = std::move(source);
}

void set_custom_client_public_key(std::optional<std::string> base64) {
  std::lock_guard lock(seams().mutex);
  seams().public_key = std::move(base64);
}

std::optional<fs::path> executable_path() {
  ExecutablePathSource source;
  {
    std::lock_guard lock(seams().mutex);
    source = seams().executable;
  }
  if (source) return source();
  std::error_code ec;
  fs::path p = fs::read_symlink("/proc/self/exe", ec);
  if (ec || p.empty()) return std::nullopt;
  return p;
}

void load_custom_client() {
  const auto exe = executable_path();
  if (!exe) return;
  const fs::path path = exe->parent_path() / "../Resources" / "custom.txt";
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(path, ec)) || ec) return;
  const auto text = read_text_file(path);
  if (!text) {
    log::error(TARGET, "Failed to read custom client config");
    return;
  }
  read_custom_client(trim_unicode_space(*text));
}

void read_custom_client(std::string_view text) {
  const auto signed_message = zqp_common::base64::decode(text);
  if (!signed_message) {
    log::error(TARGET, "Failed to decode custom client config");
    return;
  }
  std::string key_text;
  {
    std::lock_guard lock(seams().mutex);
    key_text = seams().public_key.value_or(std::string(CUSTOM_CLIENT_PUBLIC_KEY));
  }
  const auto key = zqp_common::base64::decode(key_text);
  if (!key || key->size() != crypto_sign_PUBLICKEYBYTES) {
    log::error(TARGET, "Failed to parse public key of custom client");
    return;
  }
  const size_t size = signed_message->size();
  std::vector<unsigned char> message(size >= crypto_sign_BYTES ? size - crypto_sign_BYTES : 0);
  unsigned long long message_len = 0;
  if (size < crypto_sign_BYTES ||
      crypto_sign_open(message.data(), &message_len, signed_message->data(), size, key->data()) != 0) {
    log::error(TARGET, "Failed to dec custom client config");
    return;
  }
  message.resize(message_len);

  // A map of member name to value; a repeated name keeps its last value.
  nlohmann::json doc = nlohmann::json::parse(message.begin(), message.end(), nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) {
    log::error(TARGET, "Failed to parse custom client config");
    return;
  }
  std::map<std::string, nlohmann::json> members;
  for (auto& [name, value] : doc.items()) members[name] = std::move(value);
  doc = nullptr;

  auto take = [&](const std::string& name) -> std::optional<nlohmann::json> {
    auto it = members.find(name);
    if (it == members.end()) return std::nullopt;
    nlohmann::json value = std::move(it->second);
    members.erase(it);
    return value;
  };

  if (auto name = take("app-name"); name && name->is_string()) config::APP_NAME().set(name->get<std::string>());
  const RoutingTables tables = routing_tables();
  if (auto section = take("default-settings")) apply_settings_section(*section, tables, Layer::Default);
  if (auto section = take("override-settings")) apply_settings_section(*section, tables, Layer::Override);
  for (const auto& [name, value] : members) {
    if (!value.is_string()) continue;
    config::PRESET_CREDENTIALS().write([&](config::OptionMap& m) { m[name] = value.get<std::string>(); });
  }
}

void apply_settings_section(const nlohmann::json& value, const RoutingTables& tables, Layer layer) {
  const bool over = layer == Layer::Override;
  config::SettingsMap& display = over ? config::OVERRIDE_DISPLAY_SETTINGS() : config::DEFAULT_DISPLAY_SETTINGS();
  config::SettingsMap& local = over ? config::OVERRIDE_LOCAL_SETTINGS() : config::DEFAULT_LOCAL_SETTINGS();
  config::SettingsMap& settings = over ? config::OVERRIDE_SETTINGS() : config::DEFAULT_SETTINGS();
  config::SettingsMap& builtin = config::BUILTIN_SETTINGS();

  // Always in this order, in both layers.
  std::unique_lock display_lock(display.mutex());
  std::unique_lock local_lock(local.mutex());
  std::unique_lock settings_lock(settings.mutex());
  std::unique_lock builtin_lock(builtin.mutex());
  if (!value.is_object()) return;

  // nlohmann's object keeps its members sorted by name, byte by byte.
  for (const auto& [name, member] : value.items()) {
    if (!member.is_string()) continue;
    const std::string v = member.get<std::string>();
    const std::pair<const RoutingTable*, config::SettingsMap*> routes[] = {
        {&tables.display, &display}, {&tables.local, &local}, {&tables.settings, &settings},
        {&tables.builtin, &builtin}};
    bool routed = false;
    for (const auto& [table, map] : routes) {
      if (auto it = table->find(name); it != table->end()) {
        map->unlocked()[it->second] = v;
        routed = true;
        break;
      }
    }
    if (routed) continue;
    const std::string hyphens = replace_char(name, '_', '-');
    const std::string underscores = replace_char(hyphens, '-', '_');
    for (config::SettingsMap* map : {&display, &local, &settings, &builtin}) {
      map->unlocked()[underscores] = v;
      map->unlocked()[hyphens] = v;
    }
  }
}

}  // namespace libkelvoran::common

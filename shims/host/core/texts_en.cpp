#include "texts_en.h"

#include <algorithm>
#include <array>
#include <utility>

namespace stand_in::core {

namespace {

using Entry = std::pair<std::string_view, std::string_view>;

// English for the keys that are not already English words. Sorted by key.
constexpr auto kTexts = std::to_array<Entry>({
    {"About Kelvoran", "About Qexa Remote Support"},
    {"Continue with {GitHub}", "Continue with GitHub"},
    {"Continue with {Google}", "Continue with Google"},
    {"Downloading {Qexa Remote Support}", "Downloading Qexa Remote Support"},
    {"Install {Qexa Remote Support} Printer", "Install Qexa Remote Support Printer"},
    {"JumpLink", "Open link"},
    {"ScrollAuto", "Scroll automatically"},
    {"ScrollEdge", "Scroll at the edges"},
    {"ab_web_console_tip", "More on the web console"},
    {"accept_and_elevate_btn_tooltip", "Accept the connection and elevate its rights"},
    {"agreement_tip", "By installing you accept the licence agreement."},
    {"allow-insecure-tls-fallback-tip", "Fall back to an unverified TLS connection when the verified one fails"},
    {"allow-only-conn-window-open-tip", "Only allow connections while this window is open"},
    {"allow-remote-toolbar-docking-any-edge", "Allow docking the remote toolbar at any edge"},
    {"api_server_connection_tip", "Cannot reach the API server"},
    {"api_server_empty_tip", "No API server is set"},
    {"auto_disconnect_option_tip", "Close incoming sessions after user inactivity"},
    {"cancel-2fa-confirm-tip", "Are you sure you want to turn off two-factor authentication?"},
    {"cancel-bot-confirm-tip", "Are you sure you want to stop the Telegram bot?"},
    {"clear_Wayland_screen_selection_tip", "Clear the screen selection"},
    {"config_acc", "Grant the Accessibility permission to control this Mac remotely."},
    {"config_input", "Grant the Input Monitoring permission to control remote desktops with the keyboard."},
    {"config_screen", "Grant the Screen Recording permission to share this Mac's screen."},
    {"confirm_clear_Wayland_screen_selection_tip", "Clear the remembered screen selection?"},
    {"connecting_status", "Connecting to the network..."},
    {"default_proxy_tip", "The default protocol and port are Socks5 and 1080"},
    {"desk_tip", "Your desktop can be reached with this ID and password."},
    {"disable-udp-tip", "Use TCP only"},
    {"display_is_plugged_out_msg", "The display was unplugged; switching to the first display."},
    {"doc_mac_permission", "https://qexa.invalid/docs/macos-permissions"},
    {"dont-show-again-tip", "Don't show this again"},
    {"download-new-version-failed-tip", "The download failed. You can try again or download the new version yourself."},
    {"elevation_username_tip", "Enter a username or domain\\username"},
    {"empty_address_book_tip", "There are no peers in this address book yet."},
    {"empty_favorite_tip", "No favourite peers yet?\nFind a peer and add it to your favourites."},
    {"empty_lan_tip", "No peers were discovered on the local network."},
    {"empty_recent_tip", "No recent sessions yet.\nTime to plan a new one."},
    {"enable-2fa-desc", "Set up your authenticator app now. Enter the code it shows to confirm."},
    {"enable-2fa-title", "Turn on two-factor authentication"},
    {"enable-bot-desc", "Talk to the Telegram bot, send it your token, and enter the token here."},
    {"enable-bot-tip", "Get verification codes from a Telegram bot"},
    {"enable-trusted-devices-tip", "Skip two-factor authentication on trusted devices"},
    {"enter-2fa-title", "Two-factor authentication"},
    {"id_change_tip", "Only a-z, A-Z, 0-9, - and _ are allowed. The first letter must be a-z or A-Z. Length 6 to 16."},
    {"id_input_tip", "Enter an ID, a direct IP address or a domain with a port (<domain>:<port>)."},
    {"id_whitelist_caveat_tip", "Peers whose ID is not listed are refused."},
    {"id_whitelist_tip", "Only the listed IDs may reach this device."},
    {"id_whitelist_wildcard_tip", "A * matches any text."},
    {"identical_file_tip", "This file is identical to the one on the peer."},
    {"install-directory-not-empty-tip", "The installation folder is not empty."},
    {"install_daemon_tip", "Install the background service to start at system start-up."},
    {"invalid_bot_token", "The bot token is not valid"},
    {"invalid_http", "must start with http:// or https://"},
    {"keep-awake-during-incoming-sessions-label", "Keep the screen awake during incoming sessions"},
    {"keep-awake-during-outgoing-sessions-label", "Keep the screen awake during outgoing sessions"},
    {"login-network-tip", "Cannot reach the server; check your network."},
    {"logout_tip", "Are you sure you want to log out?"},
    {"network_error_tip", "Check your network connection, then press Retry."},
    {"new-version-of-{Qexa Remote Support}-tip", "A new version of Qexa Remote Support is available"},
    {"no_audio_input_device_tip", "No audio input device was found."},
    {"not_close_tcp_tip", "Keep this window open while you use the tunnel"},
    {"not_ready_status", "Not ready. Please check your connection"},
    {"note-at-conn-end-tip", "Ask for a note at the end of the connection"},
    {"one-way-file-transfer-tip", "One-way file transfer is enabled on the controlled side."},
    {"outgoing_only_desk_tip", "This build can only start outgoing sessions."},
    {"override_file_confirm", "Replace the existing file?"},
    {"password-hidden-tip", "A permanent password is set (hidden)."},
    {"pin_too_short", "The PIN must have at least 4 digits."},
    {"port-forward-mux-tip", "Several connections share one tunnel"},
    {"powered_by_me", "Powered by Qexa Remote Support"},
    {"preset-password-in-use-tip", "The preset password is in use."},
    {"preset_password_warning", "This build comes with a preset password. Anyone who knows it can take control of your device. Change it if you did not expect this."},
    {"print-incoming-job-confirm-tip", "A print job arrived from the controlling side. Print it?"},
    {"privacy_mode_impl_mag_tip", "Privacy mode 1"},
    {"privacy_mode_impl_virtual_display_tip", "Privacy mode 2"},
    {"pull_ab_failed_tip", "Failed to refresh the address book"},
    {"pull_group_failed_tip", "Failed to refresh the group"},
    {"push_ab_failed_tip", "Failed to sync the address book to the server"},
    {"rel-mouse-exit-{Cmd+G}-tip", "Press Cmd+G to leave relative mouse mode"},
    {"rel-mouse-lock-failed-tip", "The pointer could not be locked; relative mouse mode is off."},
    {"rel-mouse-not-ready-tip", "Relative mouse mode is not ready yet; try again in a moment."},
    {"rel-mouse-not-supported-peer-tip", "The peer does not support relative mouse mode."},
    {"rel-mouse-permission-lost-tip", "The input permission was lost; relative mouse mode is off."},
    {"relay-fallback-delay-tip", "Seconds to wait before falling back to the relay"},
    {"relay_hint_tip", "A direct connection may not be possible; you can try connecting through the relay."},
    {"remember-wayland-keyboard-choice-tip", "Remember this choice"},
    {"remove-preset-password-warning", "Remove the preset password?"},
    {"request_elevation_tip", "You can also ask someone at the remote side to accept the elevation."},
    {"resolution_custom_tip", "Custom resolution"},
    {"resolution_fit_local_tip", "Fit the local resolution"},
    {"resolution_original_tip", "Original resolution"},
    {"save-settings-tip", "Save the settings"},
    {"screenshot-action-tip", "Choose what to do with the screenshot."},
    {"screenshot-merged-screen-not-supported-tip", "A screenshot of all displays at once is not supported; switch to one display."},
    {"server-oss-not-support-tip", "This server does not support this feature."},
    {"setup_server_tip", "For a faster connection, set up your own server"},
    {"share_warning_tip", "The fields above are shared with and visible to others."},
    {"shortcut-already-bound-to", "Already bound to"},
    {"shortcut-key-not-supported", "The key {} cannot be bound"},
    {"shortcut-must-include-modifiers", "A shortcut must include at least one of {}"},
    {"shortcut-page-description", "Bind key combinations to actions of a remote session. They work while the pointer is over the remote image."},
    {"shortcut-passthrough-tip", "Send the shortcut to the peer as well"},
    {"shortcut-recording-instruction", "Press the key combination, then save it."},
    {"shortcut-recording-press-keys-tip", "Press the keys of the new shortcut"},
    {"shortcut-reset-confirm-tip", "Reset every shortcut to its default?"},
    {"show_monitors_tip", "Show monitors in the toolbar"},
    {"still_click_uac_tip", "The remote user must still confirm the elevation prompt."},
    {"swap-left-right-mouse", "Swap the left and right mouse buttons"},
    {"sync-clipboard-between-sessions-tip", "Share the clipboard between sessions"},
    {"synced_peer_readded_tip", "Peers in recent sessions are synced back to the address book."},
    {"terminal-admin-login-tip", "Sign in with an administrator account of the peer."},
    {"terminal-clipboard-write-tip", "The terminal wants to write to your clipboard."},
    {"terminal_clipboard_notice", "Text was copied to the clipboard."},
    {"texture_render_tip", "Use texture rendering to make the pictures smoother"},
    {"upgrade_api_server_for_users_tip", "Please upgrade the API server to version 1.1.10 or later to list users."},
    {"use-the-default-printer-tip", "Use the default printer"},
    {"use-the-selected-printer-tip", "Use the selected printer"},
    {"username-login-disabled-oidc-unavailable", "Password sign-in is turned off and no other sign-in is available."},
    {"verification_tip", "A verification code was sent to your e-mail address; enter it to continue."},
    {"verify_kelvoran_password_tip", "Verify the password of the peer"},
    {"wait_accept_uac_tip", "Wait for the remote user to accept the elevation prompt."},
    {"wayland-keyboard-input-consent-tip", "Allow keyboard input on this Wayland session?"},
    {"wayland-keyboard-input-disabled-tip", "Keyboard input is turned off on this Wayland session."},
    {"wayland-keyboard-input-reset-choice-tip", "Ask again about keyboard input"},
    {"websocket_tip", "Only relay connections are supported over WebSocket."},
    {"whitelist_cidr_tip", "Addresses or ranges such as 192.168.1.0/24"},
    {"whitelist_sep", "Separated by comma, semicolon, space or new line"},
    {"whitelist_tip", "Only IP addresses on the list can reach me"},
    {"wrong-2fa-code", "The code is wrong. Check it and the time of your device."},
    {"{Qexa Remote Support} Update", "Qexa Remote Support Update"},
    {"{Qexa Remote Support}-to-update-tip", "The update is downloaded. Qexa Remote Support restarts to install it."},
});

constexpr bool sortedByKey() {
  for (std::size_t i = 1; i < kTexts.size(); ++i)
    if (!(kTexts[i - 1].first < kTexts[i].first)) return false;
  return true;
}
static_assert(sortedByKey(), "keep kTexts sorted by key");

}  // namespace

std::optional<std::string_view> englishText(std::string_view key) {
  const auto it = std::lower_bound(kTexts.begin(), kTexts.end(), key,
                                   [](const Entry& e, std::string_view k) { return e.first < k; });
  if (it == kTexts.end() || it->first != key) return std::nullopt;
  return it->second;
}

}  // namespace stand_in::core

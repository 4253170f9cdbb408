// The option keys the UI passes to the core, store by store, each named once.
// A key belongs to exactly one store; its list (kKeys) is that store's
// vocabulary, which the core's stores and the UI's pages share.
#pragma once

#include <string_view>

namespace ui::option_keys {

// Global options ("wire_main_get_option", "wire_main_set_option").
namespace global {
inline constexpr std::string_view kAccessMode = "access-mode";
inline constexpr std::string_view kAllowRemoteConfigModification = "allow-remote-config-modification";
inline constexpr std::string_view kAudioInput = "audio-input";
inline constexpr std::string_view kVerificationMethod = "verification-method";
inline constexpr std::string_view kTemporaryPasswordLength = "temporary-password-length";
inline constexpr std::string_view kApproveMode = "approve-mode";
inline constexpr std::string_view kAllowNumericOneTimePassword = "allow-numeric-one-time-password";
inline constexpr std::string_view kStopService = "stop-service";
inline constexpr std::string_view kIdWhitelist = "id-whitelist";
inline constexpr std::string_view kWhitelist = "whitelist";
inline constexpr std::string_view kAllowAutoDisconnect = "allow-auto-disconnect";
inline constexpr std::string_view kDirectServer = "direct-server";
inline constexpr std::string_view kEnableTrustedDevices = "enable-trusted-devices";
inline constexpr std::string_view kAutoDisconnectTimeout = "auto-disconnect-timeout";
inline constexpr std::string_view kDirectAccessPort = "direct-access-port";
inline constexpr std::string_view kTrustedDeviceExpirationDays = "trusted-device-expiration-days";
inline constexpr std::string_view k2fa = "2fa";
inline constexpr std::string_view kBot = "bot";
inline constexpr std::string_view kDisableUdp = "disable-udp";
inline constexpr std::string_view kAllowWebsocket = "allow-websocket";
inline constexpr std::string_view kAllowInsecureTlsFallback = "allow-insecure-tls-fallback";
inline constexpr std::string_view kCustomRendezvousServer = "custom-rendezvous-server";
inline constexpr std::string_view kRelayServer = "relay-server";
inline constexpr std::string_view kApiServer = "api-server";
inline constexpr std::string_view kKey = "key";
inline constexpr std::string_view kPrivacyModeImplKey = "privacy-mode-impl-key";
inline constexpr std::string_view kProxyUrl = "proxy-url";
inline constexpr std::string_view kEnableLanDiscovery = "enable-lan-discovery";
inline constexpr std::string_view kKeepAwakeDuringIncomingSessions = "keep-awake-during-incoming-sessions";
inline constexpr std::string_view kAllowOnlyConnWindowOpen = "allow-only-conn-window-open";
inline constexpr std::string_view kEnableKeyboard = "enable-keyboard";
inline constexpr std::string_view kEnableClipboard = "enable-clipboard";
inline constexpr std::string_view kEnableFileTransfer = "enable-file-transfer";
inline constexpr std::string_view kEnableAudio = "enable-audio";
inline constexpr std::string_view kEnableCamera = "enable-camera";
inline constexpr std::string_view kEnableTerminal = "enable-terminal";
inline constexpr std::string_view kEnableTunnel = "enable-tunnel";
inline constexpr std::string_view kEnableRemoteRestart = "enable-remote-restart";
inline constexpr std::string_view kEnableRecordSession = "enable-record-session";
inline constexpr std::string_view kEnablePrivacyMode = "enable-privacy-mode";
inline constexpr std::string_view kEnableAbr = "enable-abr";
inline constexpr std::string_view kAllowAutoUpdate = "allow-auto-update";
inline constexpr std::string_view kAllowRemoveWallpaper = "allow-remove-wallpaper";
inline constexpr std::string_view kAllowAutoRecordIncoming = "allow-auto-record-incoming";
inline constexpr std::string_view kEnableHwcodec = "enable-hwcodec";
inline constexpr std::string_view kKeys[] = {
    kAccessMode, kAllowRemoteConfigModification, kAudioInput, kVerificationMethod, kTemporaryPasswordLength,
    kApproveMode, kAllowNumericOneTimePassword, kStopService, kIdWhitelist, kWhitelist, kAllowAutoDisconnect,
    kDirectServer, kEnableTrustedDevices, kAutoDisconnectTimeout, kDirectAccessPort, kTrustedDeviceExpirationDays,
    k2fa, kBot, kDisableUdp, kAllowWebsocket, kAllowInsecureTlsFallback, kCustomRendezvousServer, kRelayServer,
    kApiServer, kKey, kPrivacyModeImplKey, kProxyUrl, kEnableLanDiscovery, kKeepAwakeDuringIncomingSessions,
    kAllowOnlyConnWindowOpen, kEnableKeyboard, kEnableClipboard, kEnableFileTransfer, kEnableAudio, kEnableCamera,
    kEnableTerminal, kEnableTunnel, kEnableRemoteRestart, kEnableRecordSession, kEnablePrivacyMode, kEnableAbr,
    kAllowAutoUpdate, kAllowRemoveWallpaper, kAllowAutoRecordIncoming, kEnableHwcodec
};
}  // namespace global

// Local options ("wire_main_get_local_option", "wire_main_set_local_option").
namespace local {
inline constexpr std::string_view kAccessToken = "access_token";
inline constexpr std::string_view kUserInfo = "user_info";
inline constexpr std::string_view kTheme = "theme";
inline constexpr std::string_view kLang = "lang";
inline constexpr std::string_view kKeyboardShortcuts = "keyboard-shortcuts";
inline constexpr std::string_view kPrinterIncommingJobAction = "printer-incomming-job-action";
inline constexpr std::string_view kPrinterSelectedName = "printer-selected-name";
inline constexpr std::string_view kAllowPrinterDialogSave = "allow-printer-dialog-save";
inline constexpr std::string_view kAllowPrinterAutoPrint = "allow-printer-auto-print";
inline constexpr std::string_view kAllowRemoteCmModification = "allow-remote-cm-modification";
inline constexpr std::string_view kHideRecordingButton = "hide-recording-button";
inline constexpr std::string_view kDisableDiscoveryPanel = "disable-discovery-panel";
inline constexpr std::string_view kUploadFolderButton = "upload-folder-button";
inline constexpr std::string_view kTouchMode = "touch-mode";
inline constexpr std::string_view kFilterAbByIntersection = "filter-ab-by-intersection";
inline constexpr std::string_view kSyncAbTags = "sync-ab-tags";
inline constexpr std::string_view kSyncAbWithRecentSessions = "sync-ab-with-recent-sessions";
inline constexpr std::string_view kHideAbTagsPanel = "hideAbTagsPanel";
inline constexpr std::string_view kEnableConfirmClosingTabs = "enable-confirm-closing-tabs";
inline constexpr std::string_view kAllowTerminalClipboardWrite = "allow-terminal-clipboard-write";
inline constexpr std::string_view kRelayFallbackDelay = "relay-fallback-delay";
inline constexpr std::string_view kVideoSaveDirectory = "video-save-directory";
inline constexpr std::string_view kRemoteMenubarDragLeft = "remote-menubar-drag-left";
inline constexpr std::string_view kRemoteMenubarDragRight = "remote-menubar-drag-right";
inline constexpr std::string_view kAbTagsPanelWidth = "ab-tags-panel-width";
inline constexpr std::string_view kAccessibleDevicesPanelWidth = "accessible-devices-panel-width";
inline constexpr std::string_view kUseTextureRender = "use-texture-render";
inline constexpr std::string_view kEnableUiHttpOnCore = "enable-ui-http-on-core";
inline constexpr std::string_view kEnableOpenNewConnectionsInTabs = "enable-open-new-connections-in-tabs";
inline constexpr std::string_view kEnablePortForwardMux = "enable-port-forward-mux";
inline constexpr std::string_view kEnableCheckUpdate = "enable-check-update";
inline constexpr std::string_view kEnableTcpPunch = "enable-tcp-punch";
inline constexpr std::string_view kEnableUdpPunch = "enable-udp-punch";
inline constexpr std::string_view kEnableIpv6Punch = "enable-ipv6-punch";
inline constexpr std::string_view kEnableWebrtc = "enable-webrtc";
inline constexpr std::string_view kAllowSyncClipboardBetweenSessions = "allow-sync-clipboard-between-sessions";
inline constexpr std::string_view kKeepAwakeDuringOutgoingSessions = "keep-awake-during-outgoing-sessions";
inline constexpr std::string_view kAllowAskForNote = "allow-ask-for-note";
inline constexpr std::string_view kAllowMonitorSwitchMainToolbar = "allow-monitor-switch-main-toolbar";
inline constexpr std::string_view kAllowMonitorSwitchMinToolbar = "allow-monitor-switch-min-toolbar";
inline constexpr std::string_view kAllowMultiEdgeToolbarDock = "allow-multi-edge-toolbar-dock";
inline constexpr std::string_view kAllowAutoRecordOutgoing = "allow-auto-record-outgoing";
inline constexpr std::string_view kKeys[] = {
    kAccessToken, kUserInfo, kTheme, kLang, kKeyboardShortcuts, kPrinterIncommingJobAction, kPrinterSelectedName,
    kAllowPrinterDialogSave, kAllowPrinterAutoPrint, kAllowRemoteCmModification, kHideRecordingButton,
    kDisableDiscoveryPanel, kUploadFolderButton, kTouchMode, kFilterAbByIntersection, kSyncAbTags,
    kSyncAbWithRecentSessions, kHideAbTagsPanel, kEnableConfirmClosingTabs, kAllowTerminalClipboardWrite,
    kRelayFallbackDelay, kVideoSaveDirectory, kRemoteMenubarDragLeft, kRemoteMenubarDragRight, kAbTagsPanelWidth,
    kAccessibleDevicesPanelWidth, kUseTextureRender, kEnableUiHttpOnCore, kEnableOpenNewConnectionsInTabs,
    kEnablePortForwardMux, kEnableCheckUpdate, kEnableTcpPunch, kEnableUdpPunch, kEnableIpv6Punch, kEnableWebrtc,
    kAllowSyncClipboardBetweenSessions, kKeepAwakeDuringOutgoingSessions, kAllowAskForNote,
    kAllowMonitorSwitchMainToolbar, kAllowMonitorSwitchMinToolbar, kAllowMultiEdgeToolbarDock,
    kAllowAutoRecordOutgoing
};
}  // namespace local

// UI-side local options ("wire_get_local_ui_option", "wire_set_local_ui_option").
namespace local_ui {
inline constexpr std::string_view kPeerTabVisible = "peer-tab-visible";
inline constexpr std::string_view kPeerTabOrder = "peer-tab-order";
inline constexpr std::string_view kPeerTabIndex = "peer-tab-index";
inline constexpr std::string_view kPeerCardUiType = "peer-card-ui-type";
inline constexpr std::string_view kPeerSorting = "peer-sorting";
inline constexpr std::string_view kCurrentAbName = "current-ab-name";
inline constexpr std::string_view kRemoteMenubarState = "remoteMenubarState";
inline constexpr std::string_view kShowMobileActions = "showMobileActions";
inline constexpr std::string_view kDraggablePositionChat = "draggablePositionChat";
inline constexpr std::string_view kDraggablePositionMobile = "draggablePositionMobile";
inline constexpr std::string_view kDraggablePositionIOS = "draggablePositionIOS";
inline constexpr std::string_view kWmPrefix = "wm_";
inline constexpr std::string_view kKeys[] = {
    kPeerTabVisible, kPeerTabOrder, kPeerTabIndex, kPeerCardUiType, kPeerSorting, kCurrentAbName,
    kRemoteMenubarState, kShowMobileActions, kDraggablePositionChat, kDraggablePositionMobile, kDraggablePositionIOS,
    kWmPrefix
};
}  // namespace local_ui

// Defaults of new sessions ("wire_main_get_user_default_option", "wire_main_set_user_default_option").
namespace user_default {
inline constexpr std::string_view kViewStyle = "view_style";
inline constexpr std::string_view kScrollStyle = "scroll_style";
inline constexpr std::string_view kEdgeScrollEdgeThickness = "edge-scroll-edge-thickness";
inline constexpr std::string_view kImageQuality = "image_quality";
inline constexpr std::string_view kCustomImageQuality = "custom_image_quality";
inline constexpr std::string_view kCustomFps = "custom-fps";
inline constexpr std::string_view kCodecPreference = "codec-preference";
inline constexpr std::string_view kKeyboardMode = "keyboard_mode";
inline constexpr std::string_view kTrackpadSpeed = "trackpad-speed";
inline constexpr std::string_view kViewOnly = "view_only";
inline constexpr std::string_view kShowMonitorsToolbar = "show_monitors_toolbar";
inline constexpr std::string_view kCollapseToolbar = "collapse_toolbar";
inline constexpr std::string_view kShowRemoteCursor = "show_remote_cursor";
inline constexpr std::string_view kFollowRemoteCursor = "follow_remote_cursor";
inline constexpr std::string_view kFollowRemoteWindow = "follow_remote_window";
inline constexpr std::string_view kZoomCursor = "zoom-cursor";
inline constexpr std::string_view kShowQualityMonitor = "show_quality_monitor";
inline constexpr std::string_view kDisableAudio = "disable_audio";
inline constexpr std::string_view kEnableFileCopyPaste = "enable-file-copy-paste";
inline constexpr std::string_view kDisableClipboard = "disable_clipboard";
inline constexpr std::string_view kLockAfterSessionEnd = "lock_after_session_end";
inline constexpr std::string_view kPrivacyMode = "privacy_mode";
inline constexpr std::string_view kI444 = "i444";
inline constexpr std::string_view kReverseMouseWheel = "reverse_mouse_wheel";
inline constexpr std::string_view kSwapLeftRightMouse = "swap-left-right-mouse";
inline constexpr std::string_view kDisplaysAsIndividualWindows = "displays_as_individual_windows";
inline constexpr std::string_view kUseAllMyDisplaysForTheRemoteSession = "use_all_my_displays_for_the_remote_session";
inline constexpr std::string_view kTerminalPersistent = "terminal-persistent";
inline constexpr std::string_view kKeys[] = {
    kViewStyle, kScrollStyle, kEdgeScrollEdgeThickness, kImageQuality, kCustomImageQuality, kCustomFps,
    kCodecPreference, kKeyboardMode, kTrackpadSpeed, kViewOnly, kShowMonitorsToolbar, kCollapseToolbar,
    kShowRemoteCursor, kFollowRemoteCursor, kFollowRemoteWindow, kZoomCursor, kShowQualityMonitor, kDisableAudio,
    kEnableFileCopyPaste, kDisableClipboard, kLockAfterSessionEnd, kPrivacyMode, kI444, kReverseMouseWheel,
    kSwapLeftRightMouse, kDisplaysAsIndividualWindows, kUseAllMyDisplaysForTheRemoteSession, kTerminalPersistent
};
}  // namespace user_default

// Built-in options of a custom build, read only ("wire_main_get_buildin_option").
namespace builtin {
inline constexpr std::string_view kHideHelpCards = "hide-help-cards";
inline constexpr std::string_view kHideElevateButtonInAcceptWindow = "hide-elevate-button-in-accept-window";
inline constexpr std::string_view kEnablePermChangeInAcceptWindow = "enable-perm-change-in-accept-window";
inline constexpr std::string_view kHideToolbarOsPassword = "hide-toolbar-os-password";
inline constexpr std::string_view kHideToolbarSendClipboardKeystrokes = "hide-toolbar-send-clipboard-keystrokes";
inline constexpr std::string_view kHideToolbarViewCamera = "hide-toolbar-view-camera";
inline constexpr std::string_view kHideToolbarTerminal = "hide-toolbar-terminal";
inline constexpr std::string_view kHideToolbarTcpTunneling = "hide-toolbar-tcp-tunneling";
inline constexpr std::string_view kHideToolbarSwitchSides = "hide-toolbar-switch-sides";
inline constexpr std::string_view kHideToolbarScreenshot = "hide-toolbar-screenshot";
inline constexpr std::string_view kHideToolbarDisplaySettings = "hide-toolbar-display-settings";
inline constexpr std::string_view kHideToolbarKeyboardSettings = "hide-toolbar-keyboard-settings";
inline constexpr std::string_view kHideToolbarVoiceCall = "hide-toolbar-voice-call";
inline constexpr std::string_view kHideAccountPasswordLogin = "hide-account-password-login";
inline constexpr std::string_view kMainWindowAlwaysOnTop = "main-window-always-on-top";
inline constexpr std::string_view kHideGeneralSettings = "hide-general-settings";
inline constexpr std::string_view kHideSecuritySettings = "hide-security-settings";
inline constexpr std::string_view kHideNetworkSettings = "hide-network-settings";
inline constexpr std::string_view kHideServerSettings = "hide-server-settings";
inline constexpr std::string_view kHideProxySettings = "hide-proxy-settings";
inline constexpr std::string_view kHideWebsocketSettings = "hide-websocket-settings";
inline constexpr std::string_view kHideStopService = "hide-stop-service";
inline constexpr std::string_view kHidePoweredByMe = "hide-powered-by-me";
inline constexpr std::string_view kHideUsernameOnCard = "hide-username-on-card";
inline constexpr std::string_view kDisableUnlockPin = "disable-unlock-pin";
inline constexpr std::string_view kDisableChangeId = "disable-change-id";
inline constexpr std::string_view kDisableChangePermanentPassword = "disable-change-permanent-password";
inline constexpr std::string_view kRemovePresetPasswordWarning = "remove-preset-password-warning";
inline constexpr std::string_view kQuitButtonText = "quit-button-text";
inline constexpr std::string_view kKeys[] = {
    kHideHelpCards, kHideElevateButtonInAcceptWindow, kEnablePermChangeInAcceptWindow, kHideToolbarOsPassword,
    kHideToolbarSendClipboardKeystrokes, kHideToolbarViewCamera, kHideToolbarTerminal, kHideToolbarTcpTunneling,
    kHideToolbarSwitchSides, kHideToolbarScreenshot, kHideToolbarDisplaySettings, kHideToolbarKeyboardSettings,
    kHideToolbarVoiceCall, kHideAccountPasswordLogin, kMainWindowAlwaysOnTop, kHideGeneralSettings,
    kHideSecuritySettings, kHideNetworkSettings, kHideServerSettings, kHideProxySettings, kHideWebsocketSettings,
    kHideStopService, kHidePoweredByMe, kHideUsernameOnCard, kDisableUnlockPin, kDisableChangeId,
    kDisableChangePermanentPassword, kRemovePresetPasswordWarning, kQuitButtonText
};
}  // namespace builtin

// Options of one peer ("wire_main_get_peer_option", "wire_main_set_peer_option").
namespace peer {
inline constexpr std::string_view kAlias = "alias";
inline constexpr std::string_view kForceAlwaysRelay = "force-always-relay";
inline constexpr std::string_view kAllowWaylandKeyboard = "allow-wayland-keyboard";
inline constexpr std::string_view kKeys[] = {
    kAlias, kForceAlwaysRelay, kAllowWaylandKeyboard
};
}  // namespace peer

// UI-side options of one peer ("wire_main_get_peer_ui_option_sync", "wire_main_set_peer_ui_option_sync").
namespace peer_ui {
// Saved window frames per peer, as the UI-side local options name them.
inline constexpr std::string_view kWmPrefix = local_ui::kWmPrefix;
inline constexpr std::string_view kKeys[] = {
    kWmPrefix
};
}  // namespace peer_ui

// Named queries and commands ("wire_main_get_common", "wire_main_set_common"); a name
// ending in "Prefix" is followed by its parameter.
namespace common {
inline constexpr std::string_view kIsRemoteModifyEnabledByControlPermissions = "is-remote-modify-enabled-by-control-permissions";
inline constexpr std::string_view kLocalPermanentPasswordSet = "local-permanent-password-set";
inline constexpr std::string_view kPermanentPasswordSet = "permanent-password-set";
inline constexpr std::string_view kIsPrinterInstalled = "is-printer-installed";
inline constexpr std::string_view kIsSupportPrinterDriver = "is-support-printer-driver";
inline constexpr std::string_view kGnomeMonitorLayoutMode = "gnome-monitor-layout-mode";
inline constexpr std::string_view kTransferJobId = "transfer-job-id";
inline constexpr std::string_view kResolveApiServerPrefix = "resolve-api-server:";
inline constexpr std::string_view kVerifiedDownloadUrlPrefix = "verified-download-url-";
inline constexpr std::string_view kDownloadNewVersion = "download-new-version";
inline constexpr std::string_view kDownloadDataPrefix = "download-data-";
inline constexpr std::string_view kCancelDownloader = "cancel-downloader";
inline constexpr std::string_view kRemoveDownloader = "remove-downloader";
inline constexpr std::string_view kUpdateMe = "update-me";
inline constexpr std::string_view kInstallPrinter = "install-printer";
inline constexpr std::string_view kKeys[] = {
    kIsRemoteModifyEnabledByControlPermissions, kLocalPermanentPasswordSet, kPermanentPasswordSet,
    kIsPrinterInstalled, kIsSupportPrinterDriver, kGnomeMonitorLayoutMode, kTransferJobId, kResolveApiServerPrefix,
    kVerifiedDownloadUrlPrefix, kDownloadNewVersion, kDownloadDataPrefix, kCancelDownloader, kRemoveDownloader,
    kUpdateMe, kInstallPrinter
};
}  // namespace common

// Environment variables read or set through the core ("wire_main_get_env", "wire_main_set_env").
namespace env {
inline constexpr std::string_view kDisableKelvoranRestoreWindowPosition = "DISABLE_KELVORAN_RESTORE_WINDOW_POSITION";
inline constexpr std::string_view kIsTerminalAdmin = "IS_TERMINAL_ADMIN";
inline constexpr std::string_view kKeys[] = {
    kDisableKelvoranRestoreWindowPosition, kIsTerminalAdmin
};
}  // namespace env

}  // namespace ui::option_keys

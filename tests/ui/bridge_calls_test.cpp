// The bridge call table against the calls the app needs (names, kinds,
// argument names in wire order, integer widths, constants the methods
// supply), and every call driven through the stand-in core group by group:
// the journal must show each argument decoded at its width, and the core's
// answer must decode as the call's result.
#include <algorithm>
#include <map>
#include <set>
#include <sstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "bridge_probe.h"
#include "bridge_test_support.h"
#include "generated_bridge/kelvoran_impl.h"
#include "stand_in_core.h"

namespace core = stand_in::core;
using namespace ui::bridge;
using bridge_test::waitUntil;

namespace {

// Every call the app makes, group by group in declaration order:
// "kind method symbol(argument names in wire order)".
const std::vector<std::pair<std::string, std::string>> kExpectedCalls = {
    {"session_lifecycle", R"(
stream startGlobalEventStream wire_start_global_event_stream(appType)
sync peerGetSessionsCount wire_peer_get_sessions_count(id,connType)
sync sessionAddExistedSync wire_session_add_existed_sync(id,sessionId,displays,isViewCamera)
sync sessionAddSync wire_session_add_sync(sessionId,id,isFileTransfer,isViewCamera,isPortForward,isRdp,isTerminal,switchUuid,forceRelay,password,isSharedPassword,connToken,loginMethod)
stream sessionStart wire_session_start(sessionId,id)
stream sessionStartWithDisplays wire_session_start_with_displays(sessionId,id,displays)
async sessionGetCursorShape wire_session_get_cursor_shape(sessionId,id)
async sessionGetRemember wire_session_get_remember(sessionId)
async sessionLogin wire_session_login(sessionId,osUsername,osPassword,password,remember)
async sessionSend2Fa wire_session_send2fa(sessionId,code,trustThisDevice)
sync sessionGetEnableTrustedDevices wire_session_get_enable_trusted_devices(sessionId)
sync willSessionCloseCloseSession wire_will_session_close_close_session(sessionId)
async sessionClose wire_session_close(sessionId)
async sessionRefresh wire_session_refresh(sessionId,display)
sync sessionIsMultiUiSession wire_session_is_multi_ui_session(sessionId)
async sessionReconnect wire_session_reconnect(sessionId,forceRelay)
sync getNextTextureKey wire_get_next_texture_key()
async sessionSwitchDisplay wire_session_switch_display(isDesktop,sessionId,value)
async sessionGetPlatform wire_session_get_platform(sessionId,isRemote)
async sessionChangeResolution wire_session_change_resolution(sessionId,display,width,height)
async sessionSetSize wire_session_set_size(sessionId,display,width,height)
async sessionSendSelectedSessionId wire_session_send_selected_session_id(sessionId,sid)
sync sessionGetConnToken wire_session_get_conn_token(sessionId)
sync sessionGetConnSessionId wire_session_get_conn_session_id(sessionId)
async sessionOnWaitingForImageDialogShow wire_session_on_waiting_for_image_dialog_show(sessionId)
sync sessionGetRgbaSize wire_session_get_rgba_size(sessionId,display)
sync sessionNextRgba wire_session_next_rgba(sessionId,display)
sync sessionRegisterPixelbufferTexture wire_session_register_pixelbuffer_texture(sessionId,display,ptr)
sync sessionRegisterGpuTexture wire_session_register_gpu_texture(sessionId,display,ptr)
async setCurSessionId wire_set_cur_session_id(sessionId)
sync isSupportMultiUiSession wire_is_support_multi_ui_session(version)
async sessionRequestNewDisplayInitMsgs wire_session_request_new_display_init_msgs(sessionId,display)
)"},
    {"session_options", R"(
async sessionGetToggleOption wire_session_get_toggle_option(sessionId,arg)
sync sessionGetToggleOptionSync wire_session_get_toggle_option_sync(sessionId,arg)
async sessionGetOption wire_session_get_option(sessionId,arg)
async sessionToggleOption wire_session_toggle_option(sessionId,value)
async sessionTogglePrivacyMode wire_session_toggle_privacy_mode(sessionId,implKey,on)
async sessionGetUiOption wire_session_get_ui_option(sessionId,k)
async sessionSetUiOption wire_session_set_ui_option(sessionId,k,v)
async sessionGetViewStyle wire_session_get_view_style(sessionId)
async sessionSetViewStyle wire_session_set_view_style(sessionId,value)
async sessionGetScrollStyle wire_session_get_scroll_style(sessionId)
async sessionSetScrollStyle wire_session_set_scroll_style(sessionId,value)
async sessionGetEdgeScrollEdgeThickness wire_session_get_edge_scroll_edge_thickness(sessionId)
async sessionSetEdgeScrollEdgeThickness wire_session_set_edge_scroll_edge_thickness(sessionId,value)
async sessionGetImageQuality wire_session_get_image_quality(sessionId)
async sessionSetImageQuality wire_session_set_image_quality(sessionId,value)
async sessionGetKeyboardMode wire_session_get_keyboard_mode(sessionId)
async sessionSetKeyboardMode wire_session_set_keyboard_mode(sessionId,value)
sync sessionGetReverseMouseWheelSync wire_session_get_reverse_mouse_wheel_sync(sessionId)
async sessionSetReverseMouseWheel wire_session_set_reverse_mouse_wheel(sessionId,value)
sync sessionGetDisplaysAsIndividualWindows wire_session_get_displays_as_individual_windows(sessionId)
async sessionSetDisplaysAsIndividualWindows wire_session_set_displays_as_individual_windows(sessionId,value)
sync sessionGetUseAllMyDisplaysForTheRemoteSession wire_session_get_use_all_my_displays_for_the_remote_session(sessionId)
async sessionSetUseAllMyDisplaysForTheRemoteSession wire_session_set_use_all_my_displays_for_the_remote_session(sessionId,value)
async sessionGetCustomImageQuality wire_session_get_custom_image_quality(sessionId)
sync sessionIsKeyboardModeSupported wire_session_is_keyboard_mode_supported(sessionId,mode)
async sessionSetCustomImageQuality wire_session_set_custom_image_quality(sessionId,value)
async sessionSetCustomFps wire_session_set_custom_fps(sessionId,fps)
async sessionGetTrackpadSpeed wire_session_get_trackpad_speed(sessionId)
async sessionSetTrackpadSpeed wire_session_set_trackpad_speed(sessionId,value)
async sessionPeerOption wire_session_peer_option(sessionId,name,value)
async sessionGetPeerOption wire_session_get_peer_option(sessionId,name)
async sessionAlternativeCodecs wire_session_alternative_codecs(sessionId)
async sessionChangePreferCodec wire_session_change_prefer_codec(sessionId)
async sessionToggleVirtualDisplay wire_session_toggle_virtual_display(sessionId,index,on)
async sessionSetCommon wire_session_set_common(sessionId,key,value)
sync sessionGetCommonSync wire_session_get_common_sync(sessionId,key,param)
)"},
    {"session_actions", R"(
async hostStopSystemKeyPropagate wire_host_stop_system_key_propagate(stopped)
async sessionTakeScreenshot wire_session_take_screenshot(sessionId,display)
async sessionHandleScreenshot wire_session_handle_screenshot(sessionId,action)
async sessionRecordScreen wire_session_record_screen(sessionId,start)
sync sessionGetIsRecording wire_session_get_is_recording(sessionId)
async sessionLockScreen wire_session_lock_screen(sessionId)
async sessionCtrlAltDel wire_session_ctrl_alt_del(sessionId)
async sessionHandleUiKeyEvent wire_session_handle_ui_key_event(sessionId,character,usbHid,lockModes,downOrUp)
async sessionHandleUiRawKeyEvent wire_session_handle_ui_raw_key_event(sessionId,name,platformCode,positionCode,lockModes,downOrUp)
sync sessionEnterOrLeave wire_session_enter_or_leave(sessionId,enter)
async sessionInputKey wire_session_input_key(sessionId,name,down,press,alt,ctrl,shift,command)
async sessionInputString wire_session_input_string(sessionId,value)
async sessionSendChat wire_session_send_chat(sessionId,text)
async sessionInputOsPassword wire_session_input_os_password(sessionId,value)
async sessionElevateDirect wire_session_elevate_direct(sessionId)
async sessionElevateWithLogon wire_session_elevate_with_logon(sessionId,username,password)
async sessionSwitchSides wire_session_switch_sides(sessionId)
async sessionRequestVoiceCall wire_session_request_voice_call(sessionId)
async sessionCloseVoiceCall wire_session_close_voice_call(sessionId)
async sessionSendPointer wire_session_send_pointer(sessionId,msg)
async sessionSendMouse wire_session_send_mouse(sessionId,msg)
async sessionRestartRemoteDevice wire_session_restart_remote_device(sessionId)
sync sessionGetAuditServerSync wire_session_get_audit_server_sync(sessionId,typ)
async sessionSendNote wire_session_send_note(sessionId,note)
sync sessionGetLastAuditNote wire_session_get_last_audit_note(sessionId)
async sessionSetAuditGuid wire_session_set_audit_guid(sessionId,guid)
sync sessionGetAuditGuid wire_session_get_audit_guid(sessionId)
async sessionPrinterResponse wire_session_printer_response(sessionId,id,path,printerName)
)"},
    {"session_files", R"(
async sessionOpenTerminal wire_session_open_terminal(sessionId,terminalId,rows,cols)
async sessionSendTerminalInput wire_session_send_terminal_input(sessionId,terminalId,data)
async sessionResizeTerminal wire_session_resize_terminal(sessionId,terminalId,rows,cols)
async sessionCloseTerminal wire_session_close_terminal(sessionId,terminalId)
async sessionReadRemoteDir wire_session_read_remote_dir(sessionId,path,includeHidden)
async sessionSendFiles wire_session_send_files(sessionId,actId,path,to,fileNum,includeHidden,isRemote,isDir)
async sessionSetConfirmOverrideFile wire_session_set_confirm_override_file(sessionId,actId,fileNum,needOverride,remember,isUpload)
async sessionRemoveFile wire_session_remove_file(sessionId,actId,path,fileNum,isRemote)
async sessionReadDirToRemoveRecursive wire_session_read_dir_to_remove_recursive(sessionId,actId,path,isRemote,showHidden)
async sessionRemoveAllEmptyDirs wire_session_remove_all_empty_dirs(sessionId,actId,path,isRemote)
async sessionCancelJob wire_session_cancel_job(sessionId,actId)
async sessionCreateDir wire_session_create_dir(sessionId,actId,path,isRemote)
async sessionReadLocalDirSync wire_session_read_local_dir_sync(sessionId,path,showHidden)
async sessionReadLocalEmptyDirsRecursiveSync wire_session_read_local_empty_dirs_recursive_sync(sessionId,path,includeHidden)
async sessionReadRemoteEmptyDirsRecursiveSync wire_session_read_remote_empty_dirs_recursive_sync(sessionId,path,includeHidden)
async sessionAddJob wire_session_add_job(sessionId,actId,path,to,fileNum,includeHidden,isRemote)
async sessionResumeJob wire_session_resume_job(sessionId,actId,isRemote)
async sessionRenameFile wire_session_rename_file(sessionId,actId,path,newName,isRemote)
async sessionAddPortForward wire_session_add_port_forward(sessionId,localPort,remoteHost,remotePort)
async sessionRemovePortForward wire_session_remove_port_forward(sessionId,localPort)
async sessionNewRdp wire_session_new_rdp(sessionId)
)"},
    {"connection_manager", R"(
async cmHandleIncomingVoiceCall wire_cm_handle_incoming_voice_call(id,accept)
async cmCloseVoiceCall wire_cm_close_voice_call(id)
async setVoiceCallInputDevice wire_set_voice_call_input_device(isCm,device)
async getVoiceCallInputDevice wire_get_voice_call_input_device(isCm)
async cmGetClientsState wire_cm_get_clients_state()
async cmCheckClientsLength wire_cm_check_clients_length(length)
async cmGetClientsLength wire_cm_get_clients_length()
async cmSendChat wire_cm_send_chat(connId,msg)
async cmLoginRes wire_cm_login_res(connId,res)
async cmCloseConnection wire_cm_close_connection(connId)
async cmCloseConnectionWindow wire_cm_close_connection_window(connId)
async cmRemoveDisconnectedConnection wire_cm_remove_disconnected_connection(connId)
async cmCheckClickTime wire_cm_check_click_time(connId)
async cmGetClickTime wire_cm_get_click_time()
async cmSwitchPermission wire_cm_switch_permission(connId,name,enabled)
sync cmCanElevate wire_cm_can_elevate()
async cmElevatePortable wire_cm_elevate_portable(connId)
async cmSwitchBack wire_cm_switch_back(connId)
async cmGetConfig wire_cm_get_config(name)
async cmInit wire_cm_init()
)"},
    {"options", R"(
sync getLocalUiOption wire_get_local_ui_option(k)
async setLocalUiOption wire_set_local_ui_option(k,v)
sync getLocalKbLayoutType wire_get_local_kb_layout_type()
async setLocalKbLayoutType wire_set_local_kb_layout_type(kbLayoutType)
async mainGetOption wire_main_get_option(key)
sync mainGetOptionSync wire_main_get_option_sync(key)
async mainSetOption wire_main_set_option(key,value)
async mainGetOptions wire_main_get_options()
async mainTestIfValidServer wire_main_test_if_valid_server(server,testWithProxy)
async mainSetSocks wire_main_set_socks(proxy,username,password)
async mainGetProxyStatus wire_main_get_proxy_status()
async mainGetSocks wire_main_get_socks()
async mainIsUsingPublicServer wire_main_is_using_public_server()
async mainGetApiServer wire_main_get_api_server()
sync mainGetLocalOption wire_main_get_local_option(key)
sync mainGetEnv wire_main_get_env(key)
sync mainSetEnv wire_main_set_env(key,value)
async mainSetLocalOption wire_main_set_local_option(key,value)
async mainGetPeerOption wire_main_get_peer_option(id,key)
sync mainGetPeerOptionSync wire_main_get_peer_option_sync(id,key)
sync mainGetPeerUiOptionSync wire_main_get_peer_ui_option_sync(id,k)
sync mainSetPeerUiOptionSync wire_main_set_peer_ui_option_sync(id,k,v)
async mainSetPeerOption wire_main_set_peer_option(id,key,value)
async mainChangeTheme wire_main_change_theme(dark)
async mainChangeLanguage wire_main_change_language(lang)
sync mainVideoSaveDirectory wire_main_video_save_directory(root)
async mainSetUserDefaultOption wire_main_set_user_default_option(key,value)
sync mainGetUserDefaultOption wire_main_get_user_default_option(key)
sync mainIsOptionFixed wire_main_is_option_fixed(key)
async mainGetHomeDir wire_main_get_home_dir()
async mainGetLangs wire_main_get_langs()
async mainSetHomeDir wire_main_set_home_dir(home)
sync translate wire_translate(name,locale)
async optionSynced wire_option_synced()
sync isIncomingOnly wire_is_incoming_only()
sync isOutgoingOnly wire_is_outgoing_only()
sync isCustomClient wire_is_custom_client()
sync isDisableSettings wire_is_disable_settings()
sync isDisableAb wire_is_disable_ab()
sync isDisableAccount wire_is_disable_account()
sync isDisableGroupPanel wire_is_disable_group_panel()
async isPresetPassword wire_is_preset_password()
sync mainGetBuildinOption wire_main_get_buildin_option(key)
async mainGetCommon wire_main_get_common(key)
sync mainGetCommonSync wire_main_get_common_sync(key)
async mainSetCommon wire_main_set_common(key,value)
)"},
    {"peers", R"(
async mainGetFav wire_main_get_fav()
async mainStoreFav wire_main_store_fav(favs)
sync mainGetPeerSync wire_main_get_peer_sync(id)
async mainDiscover wire_main_discover()
async mainSetPeerAlias wire_main_set_peer_alias(id,alias)
async mainGetNewStoredPeers wire_main_get_new_stored_peers()
async mainForgetPassword wire_main_forget_password(id)
async mainPeerHasPassword wire_main_peer_has_password(id)
async mainPeerExists wire_main_peer_exists(id)
async mainLoadRecentPeers wire_main_load_recent_peers()
async mainLoadRecentPeersForAb wire_main_load_recent_peers_for_ab(filter)
async mainLoadFavPeers wire_main_load_fav_peers()
async mainLoadLanPeers wire_main_load_lan_peers()
async mainRemoveDiscovered wire_main_remove_discovered(id)
async mainHandleRelayId wire_main_handle_relay_id(id)
async mainGetLastRemoteId wire_main_get_last_remote_id()
async mainRemovePeer wire_main_remove_peer(id)
async mainSaveAb wire_main_save_ab(json)
async mainClearAb wire_main_clear_ab()
async mainLoadAb wire_main_load_ab()
async mainSaveGroup wire_main_save_group(json)
async mainClearGroup wire_main_clear_group()
async mainLoadGroup wire_main_load_group()
async mainWol wire_main_wol(id)
async queryOnlines wire_query_onlines(ids)
)"},
    {"identity", R"(
sync mainGetLoginDeviceInfo wire_main_get_login_device_info()
async mainChangeId wire_main_change_id(newId)
async mainGetAsyncStatus wire_main_get_async_status()
async mainGetHttpStatus wire_main_get_http_status(url)
async mainGetError wire_main_get_error()
async mainGetConnectStatus wire_main_get_connect_status()
async mainCheckConnectStatus wire_main_check_connect_status()
sync mainResolveAvatarUrl wire_main_resolve_avatar_url(avatar)
async mainHttpRequest wire_main_http_request(url,method,body,header)
async mainGetMyId wire_main_get_my_id()
async mainGetUuid wire_main_get_uuid()
async mainGetTemporaryPassword wire_main_get_temporary_password()
async mainSetPermanentPasswordWithResult wire_main_set_permanent_password_with_result(password)
async mainGetFingerprint wire_main_get_fingerprint()
async mainInit wire_main_init(appDir,customClientConfig)
async mainDeviceId wire_main_device_id(id)
async mainDeviceName wire_main_device_name(name)
async mainStartService wire_main_start_service()
async mainUpdateTemporaryPassword wire_main_update_temporary_password()
async mainCheckSuperUserPermission wire_main_check_super_user_permission()
sync mainGetUnlockPin wire_main_get_unlock_pin()
sync mainSetUnlockPin wire_main_set_unlock_pin(pin)
async mainAccountAuth wire_main_account_auth(op,rememberMe)
async mainAccountAuthCancel wire_main_account_auth_cancel()
async mainAccountAuthResult wire_main_account_auth_result()
async mainStartIpcUrlServer wire_main_start_ipc_url_server()
async sendUrlScheme wire_send_url_scheme(url)
async mainGenerate2Fa wire_main_generate2fa()
async mainVerify2Fa wire_main_verify2fa(code)
sync mainHasValid2FaSync wire_main_has_valid_2fa_sync()
async mainVerifyBot wire_main_verify_bot(token)
sync mainHasValidBotSync wire_main_has_valid_bot_sync()
async mainGetTrustedDevices wire_main_get_trusted_devices()
async mainRemoveTrustedDevices wire_main_remove_trusted_devices(json)
async mainRenewTrustedDevices wire_main_renew_trusted_devices(json)
async mainClearTrustedDevices wire_main_clear_trusted_devices()
sync mainMaxEncryptLen wire_main_max_encrypt_len()
)"},
    {"system", R"(
async mainGetSoundInputs wire_main_get_sound_inputs()
async mainGetAppName wire_main_get_app_name()
sync mainGetAppNameSync wire_main_get_app_name_sync()
sync mainUriPrefixSync wire_main_uri_prefix_sync()
async mainGetVersion wire_main_get_version()
async mainGetLicense wire_main_get_license()
sync mainGetUseTextureRender wire_main_get_use_texture_render()
async mainHandleWaylandScreencastRestoreToken wire_main_handle_wayland_screencast_restore_token(key,value)
sync mainGetInputSource wire_main_get_input_source()
async mainSetInputSource wire_main_set_input_source(sessionId,value)
sync mainSetCursorPosition wire_main_set_cursor_position(x,y)
sync mainGetMainDisplay wire_main_get_main_display()
sync mainGetDisplays wire_main_get_displays()
async mainGetSoftwareUpdateUrl wire_main_get_software_update_url()
sync mainHasHwcodec wire_main_has_hwcodec()
sync mainHasVram wire_main_has_vram()
sync mainSupportedHwdecodings wire_main_supported_hwdecodings()
sync getDoubleClickTime wire_get_double_click_time()
async mainCheckMouseTime wire_main_check_mouse_time()
async mainGetMouseTime wire_main_get_mouse_time()
async mainGetBuildDate wire_main_get_build_date()
sync versionToNumber wire_version_to_number(v)
sync mainIsInstalled wire_main_is_installed()
sync mainInitInputSource wire_main_init_input_source()
sync mainReloadKeyboardShortcuts wire_main_reload_keyboard_shortcuts()
sync mainGetDefaultKeyboardShortcuts wire_main_get_default_keyboard_shortcuts()
sync mainIsInstalledDaemon wire_main_is_installed_daemon(prompt)
sync mainIsProcessTrusted wire_main_is_process_trusted(prompt)
sync mainIsCanScreenRecording wire_main_is_can_screen_recording(prompt)
sync mainIsCanInputMonitoring wire_main_is_can_input_monitoring(prompt)
sync mainIsShareRdp wire_main_is_share_rdp()
async mainSetShareRdp wire_main_set_share_rdp(enable)
sync mainGetNewVersion wire_main_get_new_version()
sync installShowRunWithoutInstall wire_install_show_run_without_install()
async installRunWithoutInstall wire_install_run_without_install()
async installInstallMe wire_install_install_me(options,path)
sync installInstallPath wire_install_install_path()
sync installInstallOptions wire_install_install_options()
async mainOnMainWindowClose wire_main_on_main_window_close()
sync mainCurrentIsWayland wire_main_current_is_wayland()
sync mainHideDock wire_main_hide_dock()
sync mainHasFileClipboard wire_main_has_file_clipboard()
sync mainHasGpuTextureRender wire_main_has_gpu_texture_render()
async mainTestWallpaper wire_main_test_wallpaper(second)
async mainSupportRemoveWallpaper wire_main_support_remove_wallpaper()
sync mainDefaultPrivacyModeImpl wire_main_default_privacy_mode_impl()
sync mainSupportedPrivacyModeImpls wire_main_supported_privacy_mode_impls()
sync mainSupportedInputSource wire_main_supported_input_source()
async mainCheckHwcodec wire_main_check_hwcodec()
sync mainAudioSupportLoopback wire_main_audio_support_loopback()
sync mainGetPrinterNames wire_main_get_printer_names()
)"},
};

struct Expected {
  std::string group, kind, method, symbol, args;
};

std::vector<Expected> expectedCalls() {
  std::vector<Expected> out;
  for (const auto& [group, lines] : kExpectedCalls) {
    std::istringstream in(lines);
    std::string line;
    while (std::getline(in, line)) {
      if (line.empty()) continue;
      std::istringstream words(line);
      Expected e{group, {}, {}, {}, {}};
      std::string call;
      words >> e.kind >> e.method >> call;
      const auto open = call.find('(');
      e.symbol = call.substr(0, open);
      e.args = call.substr(open + 1, call.size() - open - 2);
      out.push_back(e);
    }
  }
  return out;
}

// "Uuid sessionId, usize display = 5" -> "sessionId,display"
std::string argumentNames(std::string_view signature) {
  std::string out;
  std::istringstream in{std::string(signature)};
  std::string part;
  while (std::getline(in, part, ',')) {
    std::istringstream words(part);
    std::string type, name;
    words >> type >> name;
    if (!out.empty()) out += ",";
    out += name;
  }
  return out;
}

TEST(BridgeCallTable, ListsEveryCallOfEveryGroupInDeclarationOrder) {
  const auto calls = bridgeCalls();
  std::map<std::string_view, int> kinds;
  std::set<std::string_view> names, methods;
  for (const auto& c : calls) {
    ++kinds[c.kind];
    EXPECT_TRUE(names.insert(c.name).second) << c.name;
    EXPECT_TRUE(methods.insert(c.method).second) << c.method;
  }
  EXPECT_EQ(calls.size(), 296u);
  EXPECT_EQ(kinds["sync"], 90);
  EXPECT_EQ(kinds["async"], 203);
  EXPECT_EQ(kinds["stream"], 3);

  const auto expected = expectedCalls();
  ASSERT_EQ(expected.size(), calls.size());
  for (size_t i = 0; i < calls.size(); ++i) {
    const auto& c = calls[i];
    const auto& e = expected[i];
    SCOPED_TRACE(e.method);
    EXPECT_EQ("wire_" + std::string(c.name), e.symbol);
    EXPECT_EQ(c.method, e.method);
    EXPECT_EQ(c.kind, e.kind);
    EXPECT_EQ(c.group, e.group);
    EXPECT_EQ(argumentNames(c.signature), e.args);
  }
}

TEST(BridgeCallTable, IntegerWidthsResultsAndSuppliedConstants) {
  struct Case {
    const char* name;
    const char* signature;
    const char* result;
  } cases[] = {
      // Displays, sizes and texture pointers are pointer-sized, resolutions 32-bit.
      {"peer_get_sessions_count", "String id, i32 connType", "i32"},
      {"session_set_size", "Uuid sessionId, usize display, usize width, usize height", "unit"},
      {"session_refresh", "Uuid sessionId, usize display", "unit"},
      {"session_register_gpu_texture", "Uuid sessionId, usize display, usize ptr", "unit"},
      {"session_change_resolution", "Uuid sessionId, i32 display, i32 width, i32 height", "unit"},
      {"session_take_screenshot", "Uuid sessionId, usize display", "unit"},
      {"session_handle_ui_key_event", "Uuid sessionId, String character, i32 usbHid, i32 lockModes, bool downOrUp",
       "unit"},
      {"session_open_terminal", "Uuid sessionId, i32 terminalId, u32 rows, u32 cols", "unit"},
      {"session_add_port_forward", "Uuid sessionId, i32 localPort, String remoteHost, i32 remotePort", "unit"},
      {"cm_check_clients_length", "usize length", "String?"},
      {"cm_send_chat", "i32 connId, String msg", "unit"},
      {"cm_get_click_time", "", "f64"},
      {"main_set_cursor_position", "i32 x, i32 y", "bool"},
      {"main_max_encrypt_len", "", "usize"},
      {"get_double_click_time", "", "i32"},
      {"version_to_number", "String v", "i64"},
      {"session_get_edge_scroll_edge_thickness", "Uuid sessionId", "i32?"},
      {"session_get_custom_image_quality", "Uuid sessionId", "Int32List?"},
      {"session_get_cursor_shape", "Uuid sessionId, String id", "CursorShape?"},
      {"session_start", "Uuid sessionId, String id", "EventToUI"},
      // Arguments the methods supply themselves; the callers' constants stay arguments.
      {"cm_get_config", R"(String name = "hide_cm")", "String"},
      {"main_get_env", R"(String key = "DISABLE_KELVORAN_RESTORE_WINDOW_POSITION")", "String"},
      {"main_set_env", R"(String key = "IS_TERMINAL_ADMIN", String value = "Y")", "unit"},
      {"main_video_save_directory", "bool root = false", "String"},
      {"main_set_home_dir", R"(String home = "")", "unit"},
      {"main_init", R"(String appDir, String customClientConfig = "")", "unit"},
      {"main_account_auth", "String op, bool rememberMe = true", "unit"},
      {"main_handle_wayland_screencast_restore_token", R"(String key = "wayland-restore-token", String value)",
       "String"},
      {"main_test_wallpaper", "u64 second = 5", "unit"},
      {"session_get_ui_option", "Uuid sessionId, String k", "String?"},
      {"session_read_dir_to_remove_recursive", "Uuid sessionId, i32 actId, String path, bool isRemote, bool showHidden",
       "unit"},
  };
  std::map<std::string_view, BridgeCallInfo> byName;
  for (const auto& c : bridgeCalls()) byName[c.name] = c;
  for (const auto& c : cases) {
    ASSERT_TRUE(byName.contains(c.name)) << c.name;
    EXPECT_EQ(byName[c.name].signature, c.signature) << c.name;
    EXPECT_EQ(byName[c.name].result, c.result) << c.name;
  }
}

class CallGroup : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    core::reset();
    context.hub = &hub;
    impl = std::make_unique<KelvoranImpl>(context, ui::bridge::processSymbolLookup());
  }
  void TearDown() override {
    impl.reset();
    core::reset();
  }

  PortHub hub;
  BridgeEngineContext context;
  std::unique_ptr<KelvoranImpl> impl;
};

TEST_P(CallGroup, EveryCallRoundTripsThroughTheCore) {
  int made = 0;
  for (const auto& call : bridge_probe::probeCalls()) {
    if (call.group != GetParam()) continue;
    SCOPED_TRACE(std::string(call.name));
    ++made;
    core::reset();
    const auto poll = call.run(*impl);
    std::optional<std::string> outcome;
    ASSERT_TRUE(waitUntil([&] { return (outcome = poll()).has_value(); })) << "no reply";
    EXPECT_EQ(*outcome, "") << "the core's answer must decode as the call's result";

    const auto journal = core::journal();
    ASSERT_EQ(journal.size(), 1u);
    EXPECT_EQ(journal[0].call, call.name);
    // Wire order and widths: the object compares member by member, in order.
    EXPECT_EQ(journal[0].args, nlohmann::ordered_json::parse(call.expectedArgs)) << journal[0].args.dump();
    EXPECT_EQ(journal[0].port != 0, call.kind != "sync");
    const auto c = core::counters();
    EXPECT_EQ(c.syncReturnsFreed, c.syncReturnsMade);
  }
  EXPECT_GT(made, 0) << "no call in group " << GetParam();
}

// The option reads every window's poll makes: answered from the global
// store, journalled as every call is, still answered by a script when one
// is set; more reads in flight than the core keeps argument records for,
// and a key longer than such a record, each get their own key's value.
TEST_F(CallGroup, OptionReadsAnswerFromTheStoreOrAScriptAndAreJournalled) {
  std::vector<std::string> keys;
  for (int i = 0; i < 40; ++i) keys.push_back("poll-key-" + std::to_string(i) + "-\xc3\xa9");
  keys.push_back(std::string(100, 'k'));
  keys.push_back("never-set");
  for (size_t i = 0; i + 1 < keys.size(); ++i) core::setStoredOption(core::Store::Global, keys[i], "value of " + keys[i]);
  std::vector<BridgeFuture<std::string>> reads;
  for (const auto& k : keys) reads.push_back(impl->mainGetOption(k));
  ASSERT_TRUE(waitUntil([&] { return std::all_of(reads.begin(), reads.end(), [](const auto& r) { return r.isDone(); }); }));
  for (size_t i = 0; i < keys.size(); ++i)
    EXPECT_EQ(reads[i].value(), i + 1 < keys.size() ? "value of " + keys[i] : "") << keys[i];
  const auto journal = core::journalOf("main_get_option");
  ASSERT_EQ(journal.size(), keys.size());
  for (size_t i = 0; i < keys.size(); ++i) {
    EXPECT_EQ(journal[i].args, nlohmann::ordered_json({{"key", keys[i]}}));
    EXPECT_NE(journal[i].port, 0);
  }
  core::scriptAsync("main_get_option", {core::replyOk(core::str("scripted"))});
  auto scripted = impl->mainGetOption(keys[0]);
  ASSERT_TRUE(waitUntil([&] { return scripted.isDone(); }));
  EXPECT_EQ(scripted.value(), "scripted");
  EXPECT_EQ(core::journalOf("main_get_option").size(), keys.size() + 1);
}

INSTANTIATE_TEST_SUITE_P(Bridge, CallGroup,
                         ::testing::Values("session_lifecycle", "session_options", "session_actions", "session_files",
                                           "connection_manager", "options", "peers", "identity", "system"),
                         [](const auto& info) { return info.param; });

}  // namespace

#include "platform/macos/update_script.h"

#include <fmt/format.h>

#include "platform/macos/launchd_plists.h"

namespace libkelvoran::platform::macos {

namespace {

constexpr std::string_view TEMPLATE = R"SCRIPT(#!/bin/sh
# One update of @APP@: stops the daemon and the agents, swaps the bundle
# keeping the old one, lets the new service write the property lists,
# starts everything again and commits only once it verifiably runs. Any exit
# before the commit restores the old bundle and property lists.
PATH=/usr/bin:/bin:/usr/sbin:/sbin
export PATH

DAEMON_PLIST='@DAEMON_PLIST@'
AGENT_PLIST='@AGENT_PLIST@'
DAEMON_LABEL='@DAEMON_LABEL@'
AGENT_LABEL='@AGENT_LABEL@'
APP='@APP@'
INSTALLED='@INSTALLED@'
STAGING='@STAGING@'
EXTRACTED='@EXTRACTED@'
DAEMON_BAK='@DAEMON_BAK@'
AGENT_BAK='@AGENT_BAK@'
GUI_UIDS='@GUI_UIDS@'

LOG="$STAGING/kelvoran_root_update.log"
APP_EXE="/Applications/$APP.app/Contents/MacOS/$APP"
FAILURE_MARKER=/var/root/.kelvoranupdate_failed

rollback_done=0
bundle_swapped=0
gui_uids=""
staged_bundle=""
stopping_loginwindow_asid=""
stopping_agent_pids=""
agent_pids=""
daemon_pid=""
stopping_daemon_pid=""
restore_failed=0
writer=""

log() {
  echo "$1" >> "$LOG"
}

has_server_word() {
  case " $1 " in
    *[[:space:]]--server[[:space:]]*) return 0 ;;
  esac
  return 1
}

app_pids() {
  pgrep -u "$1" -x "$APP" 2>/dev/null
}

process_args() {
  ps -p "$1" -o args= 2>/dev/null
}

bootstrap_agent() {
  if [ "$1" != 0 ]; then
    launchctl bootstrap "gui/$1" "$AGENT_PLIST" 2>/dev/null ||
      launchctl bootstrap "user/$1" "$AGENT_PLIST" 2>/dev/null ||
      launchctl load -w "$AGENT_PLIST" 2>/dev/null
  else
    launchctl load -w -S LoginWindow "$AGENT_PLIST" 2>/dev/null ||
      launchctl load -w "$AGENT_PLIST" 2>/dev/null
  fi
}

bootstrap_agents() {
  for uid in $GUI_UIDS; do
    bootstrap_agent "$uid" || return 1
  done
  return 0
}

loginwindow_asid() {
  asid=$(launchctl print user/0 2>/dev/null | awk '/^[[:space:]]*asid = [0-9]+[[:space:]]*$/ { print $3; exit }')
  case "$asid" in
    '' | *[!0-9]*) return 1 ;;
  esac
  echo "$asid"
}

bootout_agents() {
  stopping_loginwindow_asid=""
  for uid in $GUI_UIDS; do
    if [ "$uid" != 0 ]; then
      launchctl bootout "gui/$uid/$AGENT_LABEL" 2>/dev/null
      launchctl bootout "user/$uid/$AGENT_LABEL" 2>/dev/null
    else
      launchctl unload -w -S LoginWindow "$AGENT_PLIST" 2>/dev/null
      stopping_loginwindow_asid=$(loginwindow_asid) || stopping_loginwindow_asid=""
      if [ -n "$stopping_loginwindow_asid" ]; then
        launchctl bootout "login/$stopping_loginwindow_asid/$AGENT_LABEL" 2>/dev/null
      fi
      launchctl bootout "user/0/$AGENT_LABEL" 2>/dev/null
      launchctl bootout "system/$AGENT_LABEL" 2>/dev/null
      launchctl unload -w "$AGENT_PLIST" 2>/dev/null
    fi
  done
  return 0
}

find_agent_pid() {
  for pid in $(app_pids "$1"); do
    args=$(process_args "$pid")
    case "$args" in
      *"$APP_EXE"*) has_server_word "$args" && { echo "$pid"; return 0; } ;;
    esac
  done
  return 1
}

job_pid() {
  awk '/^[[:space:]]*pid = / { print $3; exit }'
}

job_running() {
  grep -Eq '^[[:space:]]*state = running[[:space:]]*$'
}

launchd_agent_pid() {
  out=$(launchctl print "gui/$1/$AGENT_LABEL" 2>/dev/null) ||
    out=$(launchctl print "user/$1/$AGENT_LABEL" 2>/dev/null) || return 1
  pid=$(printf '%s\n' "$out" | job_pid)
  [ -n "$pid" ] || return 1
  printf '%s\n' "$out" | job_running || return 1
  echo "$pid"
}

agent_pid_for_uid() {
  if [ "$1" = 0 ]; then
    find_agent_pid "$1"
  else
    launchd_agent_pid "$1"
  fi
}

agent_process_matches() {
  owner=$(ps -p "$2" -o uid= 2>/dev/null | tr -d '[:space:]')
  [ "$owner" = "$1" ] || return 1
  args=$(process_args "$2")
  case "$args" in
    *"$APP_EXE"*) has_server_word "$args" ;;
    *) return 1 ;;
  esac
}

capture_stopping_agent_pids() {
  stopping_agent_pids=""
  for uid in $GUI_UIDS; do
    for pid in $(app_pids "$uid"); do
      if agent_process_matches "$uid" "$pid"; then
        stopping_agent_pids="$stopping_agent_pids $pid"
      fi
    done
  done
}

terminate_agent_processes() {
  for pid in $stopping_agent_pids; do
    kill -KILL "$pid" 2>/dev/null
  done
  return 0
}

bundle_pids() {
  for uid in $GUI_UIDS; do
    for pid in $(app_pids "$uid"); do
      case "$(process_args "$pid")" in
        *"/Applications/$APP.app/"*) echo "$pid" ;;
      esac
    done
  done
}

terminate_user_bundle_processes() {
  for pid in $(bundle_pids); do
    kill -KILL "$pid" 2>/dev/null
  done
  return 0
}

user_bundle_processes_absent() {
  [ -z "$(bundle_pids)" ]
}

stop_user_bundle_processes() {
  terminate_user_bundle_processes
  for _ in $(seq 1 30); do
    if user_bundle_processes_absent; then
      sleep 2
      user_bundle_processes_absent && return 0
    else
      terminate_user_bundle_processes
    fi
    sleep 1
  done
  return 1
}

agent_jobs_absent() {
  for uid in $GUI_UIDS; do
    if [ "$uid" != 0 ]; then
      launchctl print "gui/$uid/$AGENT_LABEL" >/dev/null 2>&1 && return 1
      launchctl print "user/$uid/$AGENT_LABEL" >/dev/null 2>&1 && return 1
    else
      launchctl print "system/$AGENT_LABEL" >/dev/null 2>&1 && return 1
      launchctl print "user/0/$AGENT_LABEL" >/dev/null 2>&1 && return 1
      if [ -n "$stopping_loginwindow_asid" ]; then
        launchctl print "login/$stopping_loginwindow_asid/$AGENT_LABEL" >/dev/null 2>&1 && return 1
      fi
    fi
    find_agent_pid "$uid" >/dev/null && return 1
  done
  return 0
}

captured_agent_pids_gone() {
  for pid in $stopping_agent_pids; do
    kill -0 "$pid" 2>/dev/null && return 1
  done
  return 0
}

agents_stopped() {
  captured_agent_pids_gone && agent_jobs_absent
}

stop_agents() {
  bootout_agents
  terminate_agent_processes
  for _ in $(seq 1 30); do
    if agents_stopped; then
      sleep 2
      agents_stopped && return 0
    else
      terminate_agent_processes
    fi
    sleep 1
  done
  return 1
}

capture_agent_snapshot() {
  agent_pids=""
  for uid in $GUI_UIDS; do
    pid=$(agent_pid_for_uid "$uid") || return 1
    [ -S "/tmp/$APP-$uid/ipc" ] || return 1
    kill -0 "$pid" 2>/dev/null || return 1
    agent_process_matches "$uid" "$pid" || return 1
    agent_pids="$agent_pids $uid:$pid"
  done
  return 0
}

agent_snapshot_stable() {
  for entry in $agent_pids; do
    uid=${entry%%:*}
    pid=${entry#*:}
    [ "$(agent_pid_for_uid "$uid")" = "$pid" ] || return 1
    [ -S "/tmp/$APP-$uid/ipc" ] || return 1
    kill -0 "$pid" 2>/dev/null || return 1
    agent_process_matches "$uid" "$pid" || return 1
  done
  return 0
}

agent_ready() {
  for _ in $(seq 1 30); do
    if capture_agent_snapshot; then
      sleep 2
      agent_snapshot_stable && return 0
    fi
    sleep 1
  done
  return 1
}

daemon_job() {
  launchctl print "system/$DAEMON_LABEL" 2>/dev/null
}

daemon_snapshot_stable() {
  [ -n "$daemon_pid" ] || return 1
  out=$(daemon_job) || return 1
  [ "$(printf '%s\n' "$out" | job_pid)" = "$daemon_pid" ] || return 1
  printf '%s\n' "$out" | job_running || return 1
  [ -S "/tmp/$APP-service/ipc_service" ] || return 1
  kill -0 "$daemon_pid" 2>/dev/null
}

daemon_ready() {
  daemon_pid=""
  for _ in $(seq 1 30); do
    out=$(daemon_job)
    daemon_pid=$(printf '%s\n' "$out" | job_pid)
    if [ -n "$daemon_pid" ] && printf '%s\n' "$out" | job_running &&
      [ -S "/tmp/$APP-service/ipc_service" ] && kill -0 "$daemon_pid" 2>/dev/null; then
      sleep 2
      daemon_snapshot_stable && return 0
    fi
    sleep 1
  done
  return 1
}

capture_stopping_daemon_pid() {
  stopping_daemon_pid=$(daemon_job | job_pid)
}

daemon_stopped() {
  if [ -n "$stopping_daemon_pid" ] && kill -0 "$stopping_daemon_pid" 2>/dev/null; then
    return 1
  fi
  ! launchctl print "system/$DAEMON_LABEL" >/dev/null 2>&1
}

stop_daemon() {
  capture_stopping_daemon_pid
  launchctl bootout "system/$DAEMON_LABEL" 2>/dev/null || launchctl unload -w "$DAEMON_PLIST" 2>/dev/null
  for _ in $(seq 1 30); do
    if daemon_stopped; then
      sleep 2
      daemon_stopped && return 0
    fi
    sleep 1
  done
  return 1
}

# Ends the property-list writer if it still runs.
end_writer() {
  [ -n "$writer" ] || return 0
  if kill -0 "$writer" 2>/dev/null; then
    kill -TERM "$writer" 2>/dev/null
    sleep 1
    kill -KILL "$writer" 2>/dev/null
  fi
  wait "$writer" 2>/dev/null
  writer=""
}

write_new_plists() {
  "/Applications/$APP.app/Contents/MacOS/service" --write-plists > "$STAGING/write-plists.log" 2>&1 &
  writer=$!
  for _ in $(seq 1 60); do
    if ! kill -0 "$writer" 2>/dev/null; then
      wait "$writer"
      rc=$?
      writer=""
      return $rc
    fi
    sleep 1
  done
  end_writer
  return 124
}

# A signal says so in the log, ends the writer and leaves through the exit
# handler, never back into the main sequence.
on_signal() {
  log "[root-update] Received SIG$1, rolling back"
  end_writer
  exit 1
}

restore_old_bundle() {
  [ "$bundle_swapped" = 1 ] || return 0
  if [ ! -d "$INSTALLED.bak" ] || [ -L "$INSTALLED.bak" ]; then
    log "[root-update] CRITICAL: valid application backup is unavailable"
    return 1
  fi
  if [ -e "$INSTALLED" ] || [ -L "$INSTALLED" ]; then
    if [ -e "$INSTALLED.failed-update" ] || [ -L "$INSTALLED.failed-update" ] ||
      ! mv "$INSTALLED" "$INSTALLED.failed-update" 2>/dev/null; then
      log "[root-update] CRITICAL: could not vacate failed bundle safely"
      return 1
    fi
  fi
  if ! mv "$INSTALLED.bak" "$INSTALLED" 2>/dev/null; then
    log "[root-update] CRITICAL: failed to restore application bundle"
    if [ ! -e "$INSTALLED" ] && [ ! -L "$INSTALLED" ]; then
      mv "$INSTALLED.failed-update" "$INSTALLED" 2>/dev/null
    fi
    return 1
  fi
  rm -rf "$INSTALLED.failed-update"
  bundle_swapped=0
  return 0
}

rollback_transaction() {
  [ "$rollback_done" = 0 ] || return 0
  rollback_done=1
  restore_failed=0
  stop_daemon || restore_failed=1
  capture_stopping_agent_pids
  stop_agents || restore_failed=1
  restore_old_bundle || restore_failed=1
  cp "$DAEMON_BAK" "$DAEMON_PLIST" || restore_failed=1
  cp "$AGENT_BAK" "$AGENT_PLIST" || restore_failed=1
  touch "$FAILURE_MARKER" || restore_failed=1
  if ! launchctl load -w "$DAEMON_PLIST" 2>/dev/null; then
    launchctl bootstrap system "$DAEMON_PLIST" 2>/dev/null || restore_failed=1
  fi
  daemon_ready || restore_failed=1
  bootstrap_agents || restore_failed=1
  agent_ready || restore_failed=1
  if [ "$restore_failed" = 0 ]; then
    daemon_snapshot_stable || restore_failed=1
    agent_snapshot_stable || restore_failed=1
  fi
  if [ "$restore_failed" = 1 ]; then
    log "[root-update] CRITICAL: rollback restoration failed"
  else
    log "[root-update] Rollback daemon and agents verified healthy"
  fi
}

trap rollback_transaction EXIT
trap 'on_signal HUP' HUP
trap 'on_signal INT' INT
trap 'on_signal TERM' TERM

for uid in $GUI_UIDS; do
  for pid in $(app_pids "$uid"); do
    args=$(process_args "$pid")
    case "$args" in
      *"/Applications/$APP.app/"*) ;;
      *) continue ;;
    esac
    case " $args " in
      *[[:space:]]--server[[:space:]]* | *[[:space:]]--service[[:space:]]* | *[[:space:]]--update[[:space:]]*) continue ;;
    esac
    gui_uids="$gui_uids $uid"
    break
  done
done

if ! capture_agent_snapshot; then
  log "[root-update] old LaunchAgent readiness check failed before shutdown"
  exit 1
fi
capture_stopping_agent_pids
if ! stop_daemon; then
  log "[root-update] daemon did not stop before bundle swap"
  exit 1
fi
if ! stop_agents; then
  log "[root-update] old LaunchAgent did not stop before bundle swap"
  exit 1
fi
if ! stop_user_bundle_processes; then
  log "[root-update] $APP GUI process did not stop before bundle swap"
  exit 1
fi

staged_bundle="$STAGING/staged.app"
if [ -e "$staged_bundle" ] || [ -L "$staged_bundle" ]; then
  log "[root-update] staged bundle path already exists, aborting"
  exit 1
fi
if ! ditto "$EXTRACTED" "$staged_bundle" 2>/dev/null; then
  log "[root-update] ditto failed, aborting update"
  rm -rf "$staged_bundle"
  exit 1
fi
if [ ! -d "$staged_bundle/Contents/MacOS" ] || [ ! -f "$staged_bundle/Contents/MacOS/$APP" ] ||
  [ ! -f "$staged_bundle/Contents/MacOS/service" ] || [ ! -f "$staged_bundle/Contents/Info.plist" ]; then
  log "[root-update] staged bundle validation failed, aborting"
  rm -rf "$staged_bundle"
  exit 1
fi
if ! mv "$INSTALLED" "$INSTALLED.bak" 2>/dev/null; then
  log "[root-update] backup mv failed, aborting"
  rm -rf "$staged_bundle"
  exit 1
fi
bundle_swapped=1
if ! mv "$staged_bundle" "$INSTALLED" 2>/dev/null; then
  log "[root-update] replacement mv failed, restoring backup"
  exit 1
fi
if ! chown -R root:wheel "$INSTALLED" || ! chmod -R go-w "$INSTALLED"; then
  log "[root-update] chown failed, restoring backup"
  exit 1
fi
xattr -r -d com.apple.quarantine "$INSTALLED" 2>/dev/null
for path in "$INSTALLED" "$INSTALLED/Contents" "$INSTALLED/Contents/MacOS" \
  "$INSTALLED/Contents/MacOS/service" "$INSTALLED/Contents/MacOS/$APP"; do
  if ! chown root:wheel "$path" || ! chmod 755 "$path"; then
    log "[root-update] hardening failed, restoring backup"
    exit 1
  fi
done
if ! write_new_plists; then
  log "[root-update] CRITICAL: new binary failed to write plists"
  cat "$STAGING/write-plists.log" >> "$LOG" 2>/dev/null
  exit 1
fi
log "[root-update] Plist definitions written by new binary"
if ! launchctl load -w "$DAEMON_PLIST" 2>/dev/null && ! launchctl bootstrap system "$DAEMON_PLIST" 2>/dev/null; then
  log "[root-update] CRITICAL: daemon reload failed, restoring backup"
  exit 1
fi
if ! daemon_ready; then
  log "[root-update] CRITICAL: daemon failed readiness check, restoring"
  exit 1
fi
if ! bootstrap_agents || ! agent_ready; then
  log "[root-update] CRITICAL: agent bootstrap failed, rolling back"
  exit 1
fi
if ! daemon_snapshot_stable || ! agent_snapshot_stable; then
  log "[root-update] CRITICAL: daemon or agent stopped before commit, restoring"
  exit 1
fi

rollback_done=1
bundle_swapped=0
if ! rm -rf "$INSTALLED.bak"; then
  log "[root-update] WARNING: committed update but could not remove backup"
fi
for uid in $gui_uids; do
  launchctl asuser "$uid" open -a "$INSTALLED" 2>/dev/null
done
log "[root-update] Done!"
rm -rf "$STAGING"
)SCRIPT";

bool path_chars(std::string_view s) {
  if (s.empty() || s.front() != '/') return false;
  for (char c : s) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '/' ||
                    c == '.' || c == '-' || c == '_';
    if (!ok) return false;
  }
  return s.find("/../") == std::string_view::npos && !s.ends_with("/..");
}

bool name_chars(std::string_view s) {
  if (s.empty() || s.front() == '-') return false;
  for (char c : s) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  std::size_t at = 0;
  while ((at = text.find(from, at)) != std::string::npos) {
    text.replace(at, from.size(), to);
    at += to.size();
  }
}

}  // namespace

UpdateScriptParameters update_script_parameters(const std::string& app, const std::string& staging,
                                                std::vector<std::uint32_t> gui_uids) {
  UpdateScriptParameters p;
  p.daemon_plist = daemon_plist_path(app);
  p.agent_plist = agent_plist_path(app);
  p.daemon_label = "com.quendal." + app + "_service";
  p.agent_label = "com.quendal." + app + "_server";
  p.app = app;
  p.installed = "/Applications/" + app + ".app";
  p.staging = staging;
  p.extracted = staging + "/" + app + ".app";
  p.daemon_bak = staging + "/daemon_plist.bak";
  p.agent_bak = staging + "/agent_plist.bak";
  p.gui_uids = std::move(gui_uids);
  return p;
}

zqp_common::Result<std::string> render_update_script(const UpdateScriptParameters& p) {
  if (!name_chars(p.app)) return zqp_common::fail("update script: invalid application name " + p.app);
  for (const auto* label : {&p.daemon_label, &p.agent_label}) {
    for (char c : *label) {
      const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                      c == '_' || c == '.';
      if (!ok) return zqp_common::fail("update script: invalid label " + *label);
    }
  }
  for (const auto* path : {&p.daemon_plist, &p.agent_plist, &p.installed, &p.staging, &p.extracted, &p.daemon_bak,
                           &p.agent_bak}) {
    if (!path_chars(*path)) return zqp_common::fail("update script: invalid path " + *path);
  }
  if (p.gui_uids.empty()) return zqp_common::fail("update script: no GUI uid");
  std::string uids;
  for (auto uid : p.gui_uids) uids += fmt::format("{}{}", uids.empty() ? "" : " ", uid);
  std::string text(TEMPLATE);
  const std::pair<std::string_view, const std::string*> values[] = {
      {"@DAEMON_PLIST@", &p.daemon_plist}, {"@AGENT_PLIST@", &p.agent_plist}, {"@DAEMON_LABEL@", &p.daemon_label},
      {"@AGENT_LABEL@", &p.agent_label},   {"@APP@", &p.app},                 {"@INSTALLED@", &p.installed},
      {"@STAGING@", &p.staging},           {"@EXTRACTED@", &p.extracted},     {"@DAEMON_BAK@", &p.daemon_bak},
      {"@AGENT_BAK@", &p.agent_bak},       {"@GUI_UIDS@", &uids}};
  for (const auto& [placeholder, value] : values) replace_all(text, placeholder, *value);
  return text;
}

}  // namespace libkelvoran::platform::macos

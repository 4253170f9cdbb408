#!/bin/bash
# Runs the whole update road inside a bubblewrap sandbox (started by the
# test): private /Applications, /Library, /tmp and /run, writable overlays
# of /usr, /var and /etc holding the tool stand-ins, root's home in
# /var/root. The installed bundle writes its own property lists and runs
# as the daemon (and uid 0 runs its agent); the daemon's first scheduled
# cycle reaches the test's release host. Waits until that cycle ends in
# the log, or until the update script it started has run to its end and
# the daemon then running has ended a cycle of its own, and prints what is
# left.
# Arguments: SHIMS_DIR INSTALLED_BUNDLE CA_FILE OLD_SERVICE NEW_SERVICE
set -u
shims=$1 source=$2 old_service=$4 new_service=$5
app=Kelvoran
installed=/Applications/$app.app
daemon_label=com.quendal.${app}_service
export SSL_CERT_FILE=$3 SSL_CERT_DIR=/var/empty-certs HOME=/var/root FAKE_LAUNCHD_DIR=/tmp/fake-launchd

for tool in launchctl ditto xattr open hdiutil; do cp "$shims/$tool" /usr/bin/; done
cp "$shims/diskutil" "$shims/hdiutil" /usr/sbin/
mkdir -p /usr/libexec /var/root /var/empty-certs /Library/LaunchDaemons /Library/LaunchAgents
cp "$shims/PlistBuddy" /usr/libexec/
grep -q '^wheel:' /etc/group || echo 'wheel:x:0:' >> /etc/group

service_log() { find /var/root/Library/Logs -type f -exec cat {} + 2>/dev/null; }
daemon_pid() { launchctl print "system/$daemon_label" 2>/dev/null | awk '/^[[:space:]]*pid = / { print $3; exit }'; }
# Waits up to $1 tenths of a second for the command that follows to succeed.
wait_for() {
  local n=$1
  shift
  for _ in $(seq 1 "$n"); do
    "$@" && return 0
    sleep 0.1
  done
  return 1
}
cycle_ended() { service_log | grep -q -e '\[root-update\] Update check failed: ' -e '\[root-update\] No update available\.'; }
script_running() { pgrep -f '/\.kelvoranupdate-root-[^/]*/kelvoran_update\.sh' >/dev/null; }
script_gone() { ! script_running; }
next_cycle_ended() { [ "$(service_log | grep -c '\[root-update\] Running scheduled update check')" -ge 2 ] && cycle_ended; }

cp -a "$source" "$installed"
"$installed/Contents/MacOS/service" --write-plists || echo "setup-failed=write-plists"
launchctl load -w "/Library/LaunchDaemons/$daemon_label.plist"
launchctl bootstrap gui/0 "/Library/LaunchAgents/com.quendal.${app}_server.plist"
wait_for 300 test -S "/tmp/$app-service/ipc_service" || echo "setup-failed=daemon"
wait_for 300 test -S "/tmp/$app-0/ipc" || echo "setup-failed=agent"
old_pid=$(daemon_pid)

road=cycle
wait_for 1200 eval 'cycle_ended || script_running'
if script_running; then
  road=script
  wait_for 2400 script_gone || road=script-hangs
  wait_for 600 next_cycle_ended || road=$road-no-next-cycle
fi
echo "road=$road"

pid=$(daemon_pid)
binary=other
cmp -s "/proc/$pid/exe" "$old_service" && binary=old
cmp -s "/proc/$pid/exe" "$new_service" && binary=new
echo "installed=$(sed -n 's/.*<key>CFBundleShortVersionString<\/key><string>\([^<]*\).*/\1/p' "$installed/Contents/Info.plist")"
echo "daemon-running=$(launchctl print "system/$daemon_label" | grep -c 'state = running')"
echo "daemon-same-process=$([ "$pid" = "$old_pid" ] && echo yes || echo no)"
echo "daemon-binary=$binary"
echo "daemon-exe=$(readlink "/proc/$pid/exe")"
echo "socket=$([ -S "/tmp/$app-service/ipc_service" ] && echo yes || echo no)"
echo "left-in-tmp=$(find /tmp -maxdepth 1 -name '.kelvoran*' | wc -l)"
echo "backup=$([ -e "$installed.bak" ] && echo yes || echo no)"
echo "marker=$([ -e /var/root/.kelvoranupdate_failed ] && echo yes || echo no)"
echo "--- log"
service_log | grep -F '[root-update]'
for f in "$FAKE_LAUNCHD_DIR"/*; do
  kill -KILL -- "-$(head -1 "$f")" 2>/dev/null
done
exit 0

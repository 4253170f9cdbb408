#!/bin/bash
# Runs one update transaction script inside a bubblewrap sandbox (started
# by the test): private /Applications, /Library, /tmp and writable
# overlays of /usr, /var and /etc, the launchd stand-in and the other tool
# stand-ins in /usr/bin, and a "wheel" group. An old bundle (1.5.4) runs as
# daemon and as the agent of uid 501; the staged new bundle (1.5.5) has a
# service that behaves as MODE says: ok, hang (on --write-plists), term
# (hangs there and the script gets SIGTERM) or exit (at once when run as
# the daemon). Prints what the transaction left.
# Arguments: SHIMS_DIR RENDERED_SCRIPT MODE
set -eu
shims=$1 rendered=$2 mode=$3
app=Kelvoran
staging=/tmp/.kelvoranupdate-root-e2e
export FAKE_LAUNCHD_DIR=/tmp/fake-launchd

for tool in launchctl ditto xattr open; do cp "$shims/$tool" /usr/bin/; done
mkdir -p /var/root /Library/LaunchDaemons /Library/LaunchAgents
grep -q '^wheel:' /etc/group || echo 'wheel:x:0:' >> /etc/group

plist() {  # LABEL PROGRAM [ARG]
  printf '<?xml version="1.0" encoding="UTF-8"?>\n<plist version="1.0"><dict>\n<key>Label</key><string>%s</string>\n<key>ProgramArguments</key><array><string>%s</string>%s</array>\n</dict></plist>\n' \
    "$1" "$2" "${3:+<string>$3</string>}"
}

bundle() {  # DIR VERSION MODE
  mkdir -p "$1/Contents/MacOS" "$1/Contents/Resources"
  printf '<plist version="1.0"><dict><key>CFBundleIdentifier</key><string>com.quendal.kelvoran</string><key>CFBundleShortVersionString</key><string>%s</string></dict></plist>\n' "$2" > "$1/Contents/Info.plist"
  plist "com.quendal.${app}_service" "/Applications/$app.app/Contents/MacOS/service" > "$1/Contents/Resources/daemon.plist"
  plist "com.quendal.${app}_server" "/Applications/$app.app/Contents/MacOS/$app" --server > "$1/Contents/Resources/agent.plist"
  echo "<!-- $2 -->" >> "$1/Contents/Resources/daemon.plist"
  cat > "$1/Contents/MacOS/service" <<SERVICE
#!/bin/sh
here=\$(dirname "\$0")
if [ "\${1:-}" = --write-plists ]; then
  case "$3" in hang | term) echo \$\$ > /tmp/writer-pid; exec sleep 1000 ;; esac
  cp "\$here/../Resources/daemon.plist" "/Library/LaunchDaemons/com.quendal.${app}_service.plist" &&
    cp "\$here/../Resources/agent.plist" "/Library/LaunchAgents/com.quendal.${app}_server.plist"
  exit \$?
fi
[ "$3" = exit ] && exit 1
echo "$2" > /tmp/daemon-version
mkdir -p /tmp/$app-service
python3 -c 'import os,socket,time,sys; p=sys.argv[1]; os.path.exists(p) and os.unlink(p); s=socket.socket(socket.AF_UNIX); s.bind(p); s.listen(); time.sleep(100000)' /tmp/$app-service/ipc_service &
wait
SERVICE
  cat > "$1/Contents/MacOS/$app" <<AGENT
#!/bin/sh
mkdir -p /tmp/$app-\$(id -u)
python3 -c 'import os,socket,time,sys; p=sys.argv[1]; os.path.exists(p) and os.unlink(p); s=socket.socket(socket.AF_UNIX); s.bind(p); s.listen(); time.sleep(100000)' /tmp/$app-\$(id -u)/ipc &
wait
AGENT
  chmod 755 "$1/Contents/MacOS/service" "$1/Contents/MacOS/$app"
}

installed=/Applications/$app.app
bundle "$installed" 1.5.4 ok
cp "$installed/Contents/Resources/daemon.plist" "/Library/LaunchDaemons/com.quendal.${app}_service.plist"
cp "$installed/Contents/Resources/agent.plist" "/Library/LaunchAgents/com.quendal.${app}_server.plist"
launchctl load -w "/Library/LaunchDaemons/com.quendal.${app}_service.plist"
launchctl bootstrap gui/501 "/Library/LaunchAgents/com.quendal.${app}_server.plist"
for _ in $(seq 1 50); do
  [ -S /tmp/$app-service/ipc_service ] && [ -S /tmp/$app-501/ipc ] && break
  sleep 0.1
done

mkdir -m 700 "$staging"
bundle "$staging/$app.app" 1.5.5 "$mode"
cp "/Library/LaunchDaemons/com.quendal.${app}_service.plist" "$staging/daemon_plist.bak"
cp "/Library/LaunchAgents/com.quendal.${app}_server.plist" "$staging/agent_plist.bak"
cp "$rendered" "$staging/kelvoran_update.sh"
chmod +x "$staging/kelvoran_update.sh"
set +e
if [ "$mode" = term ]; then
  # Stopped by SIGTERM while the new service hangs on --write-plists.
  /bin/bash "$staging/kelvoran_update.sh" </dev/null >/dev/null 2>&1 &
  script=$!
  for _ in $(seq 1 600); do
    [ -s /tmp/writer-pid ] && break
    sleep 0.1
  done
  kill -TERM "$script"
  wait "$script"
  echo "script-exit=$?"
else
  /bin/bash "$staging/kelvoran_update.sh" </dev/null >/dev/null 2>&1
  echo "script-exit=$?"
fi
echo "writer-running=$([ -s /tmp/writer-pid ] && kill -0 "$(cat /tmp/writer-pid)" 2>/dev/null && echo yes || echo no)"
echo "installed=$(sed -n 's/.*<key>CFBundleShortVersionString<\/key><string>\([^<]*\).*/\1/p' "$installed/Contents/Info.plist")"
echo "daemon-plist=$(grep -o '<!-- [0-9.]* -->' "/Library/LaunchDaemons/com.quendal.${app}_service.plist")"
echo "owner=$(stat -c %U:%G "$installed")"
echo "daemon-running=$(launchctl print system/com.quendal.${app}_service | grep -c 'state = running')"
echo "daemon-version=$(cat /tmp/daemon-version)"
echo "agent-running=$(launchctl print gui/501/com.quendal.${app}_server | grep -c 'state = running')"
echo "backup=$([ -e "$installed.bak" ] && echo yes || echo no)"
echo "failed-bundle=$([ -e "$installed.failed-update" ] && echo yes || echo no)"
echo "marker=$([ -e /var/root/.kelvoranupdate_failed ] && echo yes || echo no)"
echo "staging=$([ -e "$staging" ] && echo yes || echo no)"
echo "--- log"
cat "$staging/kelvoran_root_update.log" 2>/dev/null
for f in "$FAKE_LAUNCHD_DIR"/*; do
  pid=$(head -1 "$f")
  kill -KILL -- "-$pid" 2>/dev/null
done
exit 0

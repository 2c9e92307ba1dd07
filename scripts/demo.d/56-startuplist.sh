#!/usr/bin/env bash
# startuplist against the stand-in session manager: the start-up list editor of the running
# session, and the session chooser with the last session already chosen.
set -euo pipefail
out="$DEMO/startuplist"
mkdir -p "$out"
source "$TOP/scripts/demo-lib.sh"
home=$(mktemp -d)
fifo="$out/.requests"
rm -f "$fifo"
mkfifo "$fifo"
trap 'exec 3>&- || true; kill_pids; rm -rf "$home" "$fifo"' EXIT
HOME="$home" "$BIN/sessionmgr" <"$fifo" >"$out/manager.txt" 2>"$out/manager.err" &
pids+=($!)
exec 3>"$fifo"
wait_for() {   # text in the manager's log
  for _ in $(seq 200); do
    grep -q "$1" "$out/manager.txt" 2>/dev/null && return 0
    sleep 0.05
  done
  echo "timed out waiting for '$1'" >&2; return 1
}
wait_for SESSION_MANAGER=
address=$(sed -n 's/^SESSION_MANAGER=//p' "$out/manager.txt" | head -1)
printf 'member\tclock\t10\t2\tConnected\txclock\t-digital\n' >&3
printf 'member\tterm\t45\t0\tConnected\txterm\t-title\tmy shell\n' >&3
printf 'member\tsaver\t20\t1\tStart\tblankprefs\t--init-session-settings\n' >&3
printf 'saved\tWork\tw1\t10\t2\tInactive\temacs\n' >&3
printf 'saved\tWork\tw2\t30\t0\tInactive\txterm\n' >&3
printf 'saved\tEvening\te1\t50\t0\tInactive\txboard\n' >&3
printf 'last\tWork\n' >&3

run() {   # window title, png, options...
  local title=$1 png=$2
  shift 2
  HOME="$home" SESSION_MANAGER="$address" "$BIN/startuplist" "$@" 2>>"$out/startuplist.err" &
  local pid=$!
  for _ in $(seq 100); do
    "$TOOLS/xshot" -name "$title" "$out/$png" 2>/dev/null && break
    sleep 0.1
  done
  sleep 0.5   # the session's programs have arrived
  "$TOOLS/xshot" -name "$title" "$out/$png"
  echo "die all" >&3
  wait "$pid" || true
}
run "Session Properties" editor.png
run "Session Chooser" chooser.png --init-session-settings

cat >"$DEMO/sections/56-startuplist.html" <<HTML
<h2>startuplist: the session's start-up list</h2>
<p>The editor of the running session, as the stand-in session manager <code>sessionmgr</code>
reports it (three scripted programs and startuplist itself), sorted by start order:</p>
<img src="startuplist/editor.png">
<p>The session chooser shown at log-in, with the last session ("Work") chosen and its programs
read from the manager:</p>
<img src="startuplist/chooser.png">
<p>The manager's log of the command protocol:</p>
<pre>$(grep -v '^property' "$out/manager.txt" | html_escape)</pre>
HTML

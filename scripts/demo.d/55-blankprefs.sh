#!/usr/bin/env bash
# blankprefs in the stand-in control panel with Attraction chosen and previewed, and OK
# restarting the stand-in screen-saver daemon with the command line it built.
set -euo pipefail
out="$DEMO/blankprefs"
mkdir -p "$out"
source "$TOP/scripts/demo-lib.sh"
home=$(mktemp -d)
fifo="$out/.requests"
rm -f "$fifo"
mkfifo "$fifo"
cleanup() {
  exec 3>&- || true
  kill_pids
  NOCTURNE_LOG="$out/nocturne.log" "$BIN/nocturne-command" -exit >/dev/null 2>&1 || true
  rm -rf "$home" "$fifo"
}
trap cleanup EXIT
mkdir -p "$home/.gnome"
printf '[Default]\nmode=Attraction\nwaitmins=5\n' >"$home/.gnome/Screensaver"
export HOME="$home" PATH="$BIN:$PATH" GNOME_DATADIR="$BIN/../share" NOCTURNE_LOG="$out/nocturne.log"
"$BIN/capplethost" "$BIN/blankprefs" <"$fifo" >"$out/session.txt" 2>"$out/stderr.txt" &
pids+=($!)
exec 3>"$fifo"
wait_for() {   # text in a file
  for _ in $(seq 200); do
    grep -q "$1" "$2" 2>/dev/null && return 0
    sleep 0.05
  done
  return 1
}
wait_for embedded "$out/session.txt"
sleep 1.5   # the preview has drawn a few frames
"$TOOLS/xshot" -name "capplethost - blankprefs" "$out/page.png"
echo ok >&3
wait_for "exited" "$out/session.txt"
wait_for "started on" "$out/nocturne.log" || true

cat >"$DEMO/sections/55-blankprefs.html" <<HTML
<h2>blankprefs: screen-saver preferences</h2>
<p>The settings page in <code>capplethost</code>, the stand-in control panel, with Attraction
chosen from the description files and running in the preview area beside the list:</p>
<img src="blankprefs/page.png">
<p>Pressing OK stored the settings and restarted the stand-in daemon with the command line
blankprefs built; the daemon's log:</p>
<pre>$(html_escape "$out/nocturne.log")</pre>
<p>The stored settings:</p>
<pre>$(html_escape "$home/.gnome/Screensaver")</pre>
HTML

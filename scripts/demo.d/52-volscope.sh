#!/usr/bin/env bash
# volscope in the stand-in panel, watching a private soundhost while a tone plays; then its
# stream manager and the wide skin of a vertical panel.
set -euo pipefail
out="$DEMO/volscope"
mkdir -p "$out"
home=$(mktemp -d)
sockets=$(mktemp -d)
fifo="$out/.requests"
rm -f "$fifo"
mkfifo "$fifo"
pid="" server="" player=""
cleanup() {
  exec 3>&- || true
  for p in $player $pid $server; do kill "$p" 2>/dev/null || true; done
  rm -rf "$home" "$sockets" "$fifo"
}
trap cleanup EXIT
export SOUNDHOST_DIR="$sockets/srv"
"$BIN/soundhost" >"$out/soundhost.txt" 2>&1 &
server=$!
wait_for() {   # text in a log
  for _ in $(seq 200); do
    grep -q "$1" "$2" 2>/dev/null && return 0
    sleep 0.05
  done
  return 1
}
wait_for "listening on" "$out/soundhost.txt"
HOME="$home" "$BIN/panelhost" --size 48 "$BIN/volscope" <"$fifo" >"$out/session.txt" 2>"$out/stderr.txt" &
pid=$!
exec 3>"$fifo"
wait_for embedded "$out/session.txt"
sleep 1.5   # the first status poll
"$TOOLS/xshot" -name "panelhost - volscope" "$out/idle.png"
"$BIN/soundcat" --name "demo tone" --tone 16000 30000 8 &
player=$!
sleep 1
"$TOOLS/xshot" -name "panelhost - volscope" "$out/playing.png"
echo "orient left" >&3
sleep 1
"$TOOLS/xshot" -name "panelhost - volscope" "$out/vertical.png"
echo "menu control" >&3
wait_for "invoked.control" "$out/session.txt"
sleep 1.5
"$TOOLS/xshot" -name "panelhost - volscope" "$out/standby.png"
# Last, as its window opens over the panel (there is no window manager to place it).
echo "menu manager" >&3
wait_for "invoked.manager" "$out/session.txt"
sleep 1
"$TOOLS/xshot" -name "Volscope - Manager" "$out/manager.png" || true
echo "save" >&3
wait_for saved "$out/session.txt"
echo "remove" >&3
wait_for "exited" "$out/session.txt"

cat >"$DEMO/sections/52-volscope.html" <<HTML
<h2>volscope: the sound server's level in the panel</h2>
<p>The applet in <code>panelhost</code> with its built-in skin, watching a private
<code>soundhost</code> (the stand-in sound server): idle, while <code>soundcat</code> plays a tone
at about half level on the left and nearly full level on the right, turned to a vertical panel
(the wide skin), and after "Place Esound in standby" from its menu (the status light turns
yellow):</p>
<p><img src="volscope/idle.png" width="36"> <img src="volscope/playing.png" width="36">
<img src="volscope/vertical.png" width="96"> <img src="volscope/standby.png" width="96"></p>
<p>The stream manager, opened with "Manager...":</p>
<img src="volscope/manager.png">
<p>What the panel host reported:</p>
<pre>$(sed 's/&/\&amp;/g; s/</\&lt;/g' "$out/session.txt")</pre>
HTML

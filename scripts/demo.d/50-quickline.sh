#!/usr/bin/env bash
# quickline in the stand-in panel at the three panel sizes, and its settings dialog.
set -euo pipefail
out="$DEMO/quickline"
mkdir -p "$out"
home=$(mktemp -d)
fifo="$out/.requests"
rm -f "$fifo"
mkfifo "$fifo"
pid=""
trap 'exec 3>&- || true; [[ -n $pid ]] && kill "$pid" 2>/dev/null || true; rm -rf "$home" "$fifo"' EXIT
HOME="$home" "$BIN/panelhost" --size 48 "$BIN/quickline" <"$fifo" >"$out/session.txt" 2>"$out/stderr.txt" &
pid=$!
exec 3>"$fifo"
wait_for() {   # text in the session log
  for _ in $(seq 200); do
    grep -q "$1" "$out/session.txt" 2>/dev/null && return 0
    sleep 0.05
  done
  return 1
}
wait_for embedded
for size in 48 30 24; do
  echo "size $size" >&3
  sleep 0.5   # the new layout is drawn
  "$TOOLS/xshot" -name "panelhost - quickline" "$out/panel-$size.png"
done
echo "size 48" >&3
echo "menu properties" >&3
wait_for "invoked.properties"
sleep 0.5
"$TOOLS/xshot" -name "Quickline Properties" "$out/properties.png" || true
echo "save" >&3
wait_for saved
echo "remove" >&3
wait_for "exited"

cat >"$DEMO/sections/50-quickline.html" <<HTML
<h2>quickline: a command line in the panel</h2>
<p>The applet embedded in <code>panelhost</code> (the stand-in panel) at panel sizes 48 (entry
above the status row and its Browser and History buttons), 30 and 24 (entry and buttons side by
side, status texts in a small window above the applet):</p>
<p><img src="quickline/panel-48.png"> <img src="quickline/panel-30.png"> <img src="quickline/panel-24.png"></p>
<p>Its settings dialog, opened through the panel's menu item "Properties...":</p>
<img src="quickline/properties.png">
<p>What the panel host reported:</p>
<pre>$(sed 's/&/\&amp;/g; s/</\&lt;/g' "$out/session.txt")</pre>
HTML

#!/usr/bin/env bash
# The screen-saver framework's test display in a window of its own, and the same program run by
# the stand-in daemon on its virtual root.
set -euo pipefail
export NOCTURNE_LOG="$DEMO/nocturne.log" PATH="$BIN:$PATH"
out="$DEMO/ssfw-window.out"

wait_for() {  # file text
  for _ in $(seq 100); do grep -q "$2" "$1" 2>/dev/null && return 0; sleep 0.1; done
  echo "timed out waiting for '$2' in $1" >&2; return 1
}

"$BIN/ssfw_testdisplay" >"$out" 2>&1 &
pid=$!
wait_for "$out" drawn
window=$(sed -n 's/^window \(0x[0-9a-f]*\) .*/\1/p' "$out")
"$TOOLS/xshot" -id "$window" "$DEMO/ssfw-window.png"
kill "$pid"; wait "$pid" 2>/dev/null || true

"$BIN/nocturne" -no-splash -timeout 20 -nice 10 -xrm "*programs:	ssfw_testdisplay -root" \
  >"$DEMO/nocturne.out" 2>&1 &
daemon=$!
wait_for "$DEMO/nocturne.out" "running on"
"$BIN/nocturne-command" -activate
wait_for "$DEMO/nocturne.out" drawn
"$TOOLS/xshot" -root "$DEMO/ssfw-nocturne.png"
"$BIN/nocturne-command" -exit
wait "$daemon" || true
"$BIN/ssfw_testdisplay" -help 2>"$DEMO/ssfw-usage.txt" || true

cat >"$DEMO/sections/10-screensaver.html" <<HTML
<h2>Screen-saver framework</h2>
<p>The framework's test display in its own 600x480 window (orange fill with a moving band):</p>
<img src="ssfw-window.png" width="300">
<p>The same program started by the stand-in daemon <code>nocturne</code> on activation, drawing on
the daemon's full-screen virtual root:</p>
<img src="ssfw-nocturne.png" width="320">
<p>Its usage text:</p>
<pre>$(sed 's/&/\&amp;/g; s/</\&lt;/g' "$DEMO/ssfw-usage.txt")</pre>
<p>What the daemon was asked:</p>
<pre>$(sed 's/&/\&amp;/g; s/</\&lt;/g' "$NOCTURNE_LOG")</pre>
HTML

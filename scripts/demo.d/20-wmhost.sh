#!/usr/bin/env bash
# The stand-in window manager: two test windows, a few module commands performed on them, what
# wmhost reports, and the pipe benchmark.
set -euo pipefail
out="$DEMO/wmhost"
mkdir -p "$out"

source "$TOP/scripts/demo-lib.sh"
trap kill_pids EXIT
"$BIN/xtestapp" --name "left window" --geometry 300x200+40+40 --background "#4060a0" >"$out/a.out" 2>&1 &
pids+=($!)
"$BIN/xtestapp" --name "right window" --geometry 240x160+420+60 --background "#a06040" >"$out/b.out" 2>&1 &
pids+=($!)
a=$(window_of "$out/a.out")
b=$(window_of "$out/b.out")

# Requests on standard input; the end of input ends wmhost, leaving the windows where it put them.
{
  echo "command window=$a Move 80p 300p"
  echo "command window=$b Raise"
  echo "command window=$b Iconify"
  echo "command window=$b Iconify -1"
  echo "command Desk 0 1"
  echo "command Desk 0 0"
  echo "command window=$a Popup Start"
  echo "windows"
  echo "state"
  echo "frames"
} | "$BIN/wmhost" --stdin --desks 2x2 >"$out/session.txt" 2>&1
"$TOOLS/xshot" -root "$out/root.png"
"$BIN/wmpipe_bench" 200000 100000 >"$out/bench.txt" 2>&1 || true

cat >"$DEMO/sections/20-wmhost.html" <<HTML
<h2>wmhost: the stand-in window manager</h2>
<p>Two <code>xtestapp</code> windows under <code>wmhost</code>; the left one was moved with a
<code>Move 80p 300p</code> command, the right one iconified and restored, the desk switched and
back. The replies of its scripting interface (performed commands P, recorded ones R):</p>
<img src="wmhost/root.png" width="480">
<pre>$(html_escape "$out/session.txt")</pre>
<p>Module library pipe throughput through wmhost (<code>wmpipe_bench</code>):</p>
<pre>$(html_escape "$out/bench.txt")</pre>
HTML

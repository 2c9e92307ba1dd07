#!/usr/bin/env bash
# perfscroll charting the machine's CPU, memory and a sawtooth in a window, and the same
# parameters on a terminal as columns and as a text graph.
set -euo pipefail
source "$TOP/scripts/demo-lib.sh"
out="$DEMO/perfscroll"
mkdir -p "$out"
trap kill_pids EXIT
cat >"$out/perfscroll.conf" <<'CONF'
# What the demonstration charts.
minor_ticks 20
major_ticks 5
status-outline on

identifier CPU
  color #ff4040
  maximum 100
  equation 100 * (~cpu_user + ~cpu_nice + ~cpu_sys) / (~cpu_total + 0.001)
end CPU

identifier Memory
  id_char M
  color #4080ff
  maximum 100
  equation 100 * $mem_used / $mem_total

identifier Saw
  id_char S
  color #30c030
  maximum 10
  equation $c % 10

identifier Busy
  lights #00c000, #e0e000, #e00000
  equation 1 + $load_1m
CONF
"$BIN/perfscroll" -f "$out/perfscroll.conf" -i 0.1 -g 300x80+20+20 >"$out/stderr.txt" 2>&1 &
pids+=($!)
# Two seconds of warm-up, then a few dozen chart ticks.
sleep 6
"$TOOLS/xshot" -name "Perfscroll Viewer" "$out/window.png"
timeout 5 "$BIN/perfscroll" -t text -i 0.5 -f "$out/perfscroll.conf" 2>&1 | tr '\r' '\n' | head -8 >"$out/text.txt" || true
timeout 6 "$BIN/perfscroll" -t graph -i 0.3 -f "$out/perfscroll.conf" 2>&1 | head -12 >"$out/graph.txt" || true

cat >"$DEMO/sections/51-perfscroll.html" <<HTML
<h2>perfscroll: a strip chart of configured parameters</h2>
<p>The window program charting CPU use, memory use and a sawtooth of the tick counter, each an
equation in its configuration file, with tick marks, a status light in the corner and the slider
on the right:</p>
<img src="perfscroll/window.png">
<p>The configuration file:</p>
<pre>$(html_escape "$out/perfscroll.conf")</pre>
<p>The same file on a terminal, as columns (<code>-t text</code>) and as a text graph
(<code>-t graph</code>):</p>
<pre>$(html_escape "$out/text.txt")</pre>
<pre>$(html_escape "$out/graph.txt")</pre>
HTML

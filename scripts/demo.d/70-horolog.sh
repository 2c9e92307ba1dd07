#!/usr/bin/env bash
# The time daemon on a small simulated network: three hosts whose clocks start apart, one master.
set -euo pipefail
out="$DEMO/sections/70-horolog.html"
net="$BIN/horolog-net.sh"
dir="$DEMO/horolog-net"

section() { # title text, body html
  { echo "<h2>horolog: network time daemon</h2>"; echo "$1"; } >"$out"
}

if [[ $(id -u) -ne 0 ]] || ! ip netns add "hz$$xdemo" 2>/dev/null; then
  section "<p>Not shown: the simulated network needs root for network namespaces.</p>"
  exit 0
fi
ip netns del "hz$$xdemo"

rm -rf "$dir"
cleanup() { "$net" "$dir" down >/dev/null 2>&1 || true; }
trap cleanup EXIT
# Virtual clocks run 50 times as fast as real time, so correction passes come every 4.8 s.
"$net" "$dir" init "hz$$x0" 50 50000
"$net" "$dir" net lan 10.77.1
"$net" "$dir" host m 0 lan:1
"$net" "$dir" host a 2.0 lan:2
"$net" "$dir" host b -1.5 lan:3
"$net" "$dir" start a -t
"$net" "$dir" start b -t
for h in a b; do
  for _ in $(seq 100); do
    grep -q "looking for ANY" "$dir/hosts/$h/log/horolog.log" 2>/dev/null && break
    sleep 0.05
  done
done
"$net" "$dir" start m -M -t

spread() {
  "$net" "$dir" clocks | awk '{ split($3, o, "="); v = o[2] + 0;
    if (NR == 1 || v > hi) hi = v; if (NR == 1 || v < lo) lo = v } END { printf "%.1f", hi - lo }'
}
samples=""
for i in $(seq 6); do
  samples+="$(printf '%4d virtual s: clocks %s ms apart' $((i * 50)) "$(spread)")"$'\n'
  sleep 1
done
clocks=$("$net" "$dir" clocks)
trace=$(grep -E "measured delta|local correction|This machine" "$dir/hosts/m/log/horolog.log" | head -12)
logs=$(for h in m a b; do sed "s/^/$h: /" "$dir/hosts/$h/syslog"; done)
esc() { sed 's/&/\&amp;/g; s/</\&lt;/g; s/>/\&gt;/g'; }
section "<p>Three hosts in network namespaces, each with its own virtual clock (m on time, a 2 s
ahead, b 1.5 s behind); m is started with <code>-M</code> and is elected master, measures the
others with ICMP timestamps and slews them to the network's time.</p>
<pre>$(echo "$samples" | esc)</pre>
<p>Clocks at the end:</p><pre>$(echo "$clocks" | esc)</pre>
<p>The master's trace:</p><pre>$(echo "$trace" | esc)</pre>
<p>System log of the three hosts:</p><pre>$(echo "$logs" | esc)</pre>"

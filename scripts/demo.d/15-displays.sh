#!/usr/bin/env bash
# The eight displays, four at a time side by side, each shot from its own window after a couple
# of seconds; tileshift cuts up the picture that glowblots has left on the screen beneath it.
set -euo pipefail
export LIBGL_ALWAYS_SOFTWARE=1
W=400 H=300
pids=()

start() {  # name x y options...
  local name=$1 x=$2 y=$3; shift 3
  "$BIN/$name" -geometry "${W}x${H}+$x+$y" "$@" >"$DEMO/$name.out" 2>&1 &
  pids+=($!)
}

# Lightning flickers and loopcurve wipes between pictures: shoot again until the window shows
# more than an empty frame.
shoot() {  # name
  local out="$DEMO/display-$1.png"
  for _ in $(seq 40); do
    "$TOOLS/xshot" -name "$1" "$out" 2>/dev/null || true
    [ -f "$out" ] && [ "$(stat -c %s "$out")" -gt 1200 ] && return 0
    sleep 0.1
  done
}

stop_all() {
  kill "${pids[@]}" 2>/dev/null || true
  wait "${pids[@]}" 2>/dev/null || true
  pids=()
}

start glowblots 420 340
glowblots=("${pids[@]}")
pids=()
start attraction 0 0 -mode tails
start penetrate 420 0
start superquadrics 840 0
sleep 2.5
for name in attraction penetrate superquadrics glowblots; do shoot "$name"; done
stop_all

start tileshift 420 340 -grid-size 50 -delay 2000 -delay2 100000
start lightning 0 340
start tetrafract 0 680
start loopcurve 840 340 -layers 2
sleep 2.5
for name in tileshift lightning tetrafract loopcurve; do shoot "$name"; done
pids+=("${glowblots[@]}")
stop_all

{
  echo "<h2>Screen-saver displays</h2>"
  echo "<p>Each display in a ${W}x${H} window of its own, a couple of seconds after its start"
  echo "(attraction in its tails mode; tileshift sliding the tiles of the glowblots picture it"
  echo "found on the screen).</p>"
  for name in attraction penetrate superquadrics tetrafract glowblots loopcurve lightning tileshift; do
    if [ -f "$DEMO/display-$name.png" ]; then
      echo "<p><b>$name</b><br><img src=\"display-$name.png\" width=\"$W\"></p>"
    fi
  done
} >"$DEMO/sections/15-displays.html"

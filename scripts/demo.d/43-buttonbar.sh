#!/usr/bin/env bash
# The button bar under wmhost: a diagonal texture, picture buttons, a swallowed client and a
# folder opened with a click.
set -euo pipefail
out="$DEMO/buttonbar"
mkdir -p "$out"
data="$TOP/wmmodules/buttonbar/tests/data"
source "$TOP/scripts/demo-lib.sh"

cat >"$out/rc" <<RC
PixmapPath $data
*BriskLanternRows 1
*BriskLanternGeometry +40+40
*BriskLanternTextureType 1
*BriskLanternTextureColor #203050 #6080c0
*BriskLantern Red red.xpm Nop red
*BriskLantern Tools blue.xpm Folder
*BriskLantern a red.xpm Nop a
*BriskLantern b green.xpm Nop b
*BriskLantern c blue.xpm Nop c
*BriskLantern ~Folder
*BriskLantern - none Swallow "demo client" $BIN/xtestapp --name "demo client" --background "#e0c040"
RC

# wmhost runs as long as its standard input stays open.
fifo="$out/control"
rm -f "$fifo"; mkfifo "$fifo"
"$BIN/wmhost" --stdin --config "$out/rc" -- "$BIN/BriskLantern" <"$fifo" >"$out/wmhost.log" 2>&1 &
host=$!
exec 3>"$fifo"
trap 'exec 3>&-; wait "$host" 2>/dev/null || true' EXIT

wait_for() {  # command...: polls it for up to 10 seconds
  for _ in $(seq 100); do "$@" >/dev/null 2>&1 && return 0; sleep 0.1; done
  echo "timed out: $*" >&2; return 1
}
swallowed() { grep -q '^reparent ' "$out/wmhost.log"; }
wait_for xdotool search --onlyvisible --name '^BriskLantern$'
wait_for swallowed
"$TOOLS/xshot" -root "$out/closed.png"
xdotool mousemove $((40 + 64 + 32)) $((40 + 32)) click 1
folder_open() { [[ $(xdotool search --onlyvisible --name '^BriskLantern$' | wc -l) -ge 2 ]]; }
wait_for folder_open
xdotool mousemove 600 600
sleep 0.3   # let the folder's expose reliefs land before the picture
"$TOOLS/xshot" -root "$out/open.png"
echo frames >&3
echo quit >&3

cat >"$DEMO/sections/43-buttonbar.html" <<HTML
<h2>BriskLantern: the button bar</h2>
<p>A one-row bar at +40+40 under <code>wmhost</code> with a diagonal texture: a picture button, a
folder button and an <code>xtestapp</code> window swallowed into the third cell. A click on the
folder button slides its folder out below it, showing its buttons in the reverse order of their
definition (blue, green, red).</p>
<img src="buttonbar/open.png" width="640">
<pre>$(html_escape "$out/rc")</pre>
HTML

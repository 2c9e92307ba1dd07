#!/usr/bin/env bash
# The configuration editor under wmhost: its dialog filled from the window manager's packets
# (desk size, highlight colours, and a configure report of its own window with sloppy focus and
# the default colours).
set -euo pipefail
out="$DEMO/configeditor"
mkdir -p "$out"
title="Marigold Brisk Configuration Editor"
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
: >"$out/session.txt"

{
  # Wait for the dialog, then report on its window as the window manager does.
  for _ in $(seq 100); do
    echo "windows"
    sleep 0.1
    w=$(awk -v t="$title" 'index($0, t) {print $1; exit}' "$out/session.txt")
    [[ -n "$w" ]] && break
  done
  if [[ -n "${w:-}" ]]; then
    words="$w $w 490 312 300 400 0 0 0x810"
    for _ in $(seq 9 21); do words+=" 0"; done
    echo "packet ConfigureWindow $words 0x102030 0xc0b090"
    sleep 0.5
    "$TOOLS/xshot" -name "$title" "$out/marigold.png" >&2 || true
  fi
  echo "frames"
} | HOME="$home" "$BIN/wmhost" --stdin --desks 4x2 --colors "#102030,#c0b090,#ffffff,#4060a0" \
  -- "$BIN/Marigold" >>"$out/session.txt" 2>"$out/wmhost.log"

frames=$(awk '/^frames|^[0-9]+ [0-9]+ 0x/{print}' "$out/session.txt" | grep -v '^ok' || true)
cat >"$DEMO/sections/45-configeditor.html" <<HTML
<h2>Marigold: the configuration editor</h2>
<p><code>Marigold</code> under <code>wmhost --desks 4x2</code>. It asked for the window list and
filled its dialog from the answer: the desk size 4x2 from the page packet, the highlight colours
from the focus packet, and sloppy focus ("Trails Mouse") with the default colours from a configure
report on its own window. Test sends the settings as window-manager commands, Commit also writes
them to <code>~/.briskrc-config</code>.</p>
<img src="configeditor/marigold.png">
<p>What it sent the window manager:</p>
<pre>$(printf '%s\n' "$frames" | sed 's/&/\&amp;/g; s/</\&lt;/g')</pre>
HTML

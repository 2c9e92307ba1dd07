#!/usr/bin/env bash
# The icon box: four test windows under wmhost, their icons from a rule, the window manager's
# icon file, the default rule and a bitmap; one of them iconified.
set -euo pipefail
out="$DEMO/iconbox"
data="$TOP/wmmodules/iconbox/tests/data"
mkdir -p "$out"

. "$TOP/scripts/demo-lib.sh"
trap kill_pids EXIT
"$BIN/xtestapp" --name "editor" --geometry 300x200+500+300 >"$out/a.out" 2>&1 &
pids+=($!)
"$BIN/xtestapp" --name "terminal" --geometry 300x200+600+400 >"$out/b.out" 2>&1 &
pids+=($!)
"$BIN/xtestapp" --name "mail" --class "mail,Mail" --geometry 300x200+700+500 >"$out/c.out" 2>&1 &
pids+=($!)
"$BIN/xtestapp" --name "notes" --icon-name "meeting notes" --geometry 300x200+800+600 >"$out/d.out" 2>&1 &
pids+=($!)
a=$(window_of "$out/a.out")
window_of "$out/b.out" >/dev/null
window_of "$out/c.out" >/dev/null
window_of "$out/d.out" >/dev/null

cat >"$out/iconbox.rc" <<RC
Style "BriskIconBox" Sticky
Style "terminal" Icon term.xpm
*BriskIconBoxGeometry 5x1+20+20
*BriskIconBoxSortIcons IconName
*BriskIconBoxPlacement Left Top
*BriskIconBoxMouse 1 Click Iconify
*BriskIconBox "*" default.xpm
*BriskIconBox "Mail" box.xbm
RC

# The requests wait on the box: first its window list, then the iconified window's label.
{
  sleep 1
  echo "command window=$a Iconify"
  sleep 0.5
  "$TOOLS/xshot" -name "BriskIconBox" "$out/iconbox.png" >&2 || true
  echo "frames"
  echo "windows"
} | "$BIN/wmhost" --stdin --icon-path "$data" --pixmap-path "$data" --config "$out/iconbox.rc" \
    -- "$BIN/BriskIconBox" >"$out/session.txt" 2>"$out/wmhost.log"

cat >"$DEMO/sections/44-iconbox.html" <<HTML
<h2>BriskIconBox: the icon box</h2>
<p><code>BriskIconBox</code> under <code>wmhost</code> with four <code>xtestapp</code> windows,
sorted by icon name. "terminal" shows the window manager's icon file (a Style line), "mail" the
bitmap of its class rule, the others the default rule's picture; "editor" has been iconified, so
its label is in parentheses.</p>
<img src="iconbox/iconbox.png">
<p>What the box asked of the window manager, and the windows wmhost followed:</p>
<pre>$(html_escape "$out/session.txt")</pre>
HTML

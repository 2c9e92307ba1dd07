#!/usr/bin/env bash
# The desk pager: three test windows, one of them moved to desk 1, shown by BriskPager over
# desks 0 and 1 under wmhost.
set -euo pipefail
out="$DEMO/pager"
mkdir -p "$out"

source "$TOP/scripts/demo-lib.sh"
trap kill_pids EXIT
"$BIN/xtestapp" --name "editor" --geometry 500x400+300+200 --background "#4060a0" >"$out/a.out" 2>&1 &
pids+=($!)
"$BIN/xtestapp" --name "terminal" --geometry 400x300+700+550 --background "#a06040" >"$out/b.out" 2>&1 &
pids+=($!)
"$BIN/xtestapp" --name "mail" --geometry 600x450+1500+300 --background "#40a060" >"$out/c.out" 2>&1 &
pids+=($!)
a=$(window_of "$out/a.out")
b=$(window_of "$out/b.out")
c=$(window_of "$out/c.out")

cat >"$out/pager.rc" <<RC
Style "BriskPager" Sticky
*BriskPagerGeometry +20+20
*BriskPagerDeskTopScale 16
*BriskPagerLabel 0 Work
*BriskPagerLabel 1 Play
*BriskPagerSmallFont fixed
*BriskPagerHilight #d0d0ff
*BriskPagerBack #f0f0e0
RC

# The requests wait on the pager: first its window list, then the moved window's packets.
{
  sleep 1
  echo "command window=$b MoveToDesk 0 1"
  echo "command window=$c Raise"
  sleep 1
  "$TOOLS/xshot" -name "Brisk Pager" "$out/pager.png" >&2 || true
  echo "frames"
  echo "windows"
} | "$BIN/wmhost" --stdin --config "$out/pager.rc" -- "$BIN/BriskPager" 0 1 >"$out/session.txt" 2>"$out/wmhost.log"

cat >"$DEMO/sections/42-pager.html" <<HTML
<h2>BriskPager: the desk pager</h2>
<p><code>BriskPager 0 1</code> under <code>wmhost</code> with three <code>xtestapp</code> windows:
"editor" and "mail" (on the third page across) on desk 0 ("Work"), "terminal" moved to desk 1
("Play") with a <code>MoveToDesk</code> command. Each desk map shows the desk's nine pages, the
current page highlighted, and a miniature per window labelled with its icon name.</p>
<img src="pager/pager.png">
<p>What the pager asked of the window manager, and the windows wmhost followed:</p>
<pre>$(html_escape "$out/session.txt")</pre>
HTML

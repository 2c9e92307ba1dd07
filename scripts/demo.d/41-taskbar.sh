#!/usr/bin/env bash
# The task bar over three test windows under wmhost: one button per window, the focused one
# stippled, the Start button at the left and the clock with the mail indicator at the right.
set -euo pipefail
out="$DEMO/taskbar"
mkdir -p "$out"

source "$TOP/scripts/demo-lib.sh"
ctl_open=0
cleanup() {
  if ((ctl_open)); then exec 3>&- || true; fi
  kill_pids
}
trap cleanup EXIT

# The module logs to /dev/console: give it a file of ours in a private mount namespace.
: >"$out/console.log"
if unshare -m true 2>/dev/null; then
  run_wm=(unshare -m sh -c 'mount --bind "$0" /dev/console && exec "$@"' "$out/console.log")
elif [[ ! -w /dev/console ]]; then
  run_wm=()
else
  cat >"$DEMO/sections/41-taskbar.html" <<HTML
<h2>BriskTaskBar: the task bar</h2>
<p>Not shown: no private mount namespace for its console log, and the machine's console is writable.</p>
HTML
  exit 0
fi

"$BIN/xtestapp" --name "Mail reader" --geometry 360x240+60+120 --background "#4060a0" >"$out/a.out" 2>&1 &
pids+=($!)
"$BIN/xtestapp" --name "Editor with a long title that does not fit its button" \
  --geometry 360x240+460+160 --background "#a06040" >"$out/b.out" 2>&1 &
pids+=($!)
"$BIN/xtestapp" --name "Terminal" --geometry 360x240+860+200 --background "#40a060" >"$out/c.out" 2>&1 &
pids+=($!)
a=$(window_of "$out/a.out")
b=$(window_of "$out/b.out")
window_of "$out/c.out" >/dev/null

# A mailbox with unread mail, so the envelope shows.
printf 'From someone\n\nHello\n' >"$out/mailbox"
touch -a -d '2000-01-01' "$out/mailbox"
cat >"$out/config" <<CONFIG
*BriskTaskBarBack gray75
*BriskTaskBarFont -misc-fixed-medium-r-normal--13-*
*BriskTaskBarSelFont -misc-fixed-bold-r-normal--13-*
*BriskTaskBarMailbox $out/mailbox
*BriskTaskBarClockFormat %H:%M:%S
CONFIG

rm -f "$out/ctl"
mkfifo "$out/ctl"
"${run_wm[@]}" "$BIN/wmhost" --stdin --config "$out/config" -- "$BIN/BriskTaskBar" \
  <"$out/ctl" >"$out/session.txt" 2>&1 &
pids+=($!)
exec 3>"$out/ctl"
ctl_open=1

for _ in $(seq 100); do   # until the bar is among the managed windows
  echo "windows" >&3
  grep -q 'BriskTaskBar$' "$out/session.txt" && break
  sleep 0.1
done
echo "command window=$b Focus" >&3
echo "command window=$a Raise" >&3
sleep 0.5   # let the focus packet reach the bar and be drawn
"$TOOLS/xshot" -root "$out/root.png"
echo "frames" >&3
echo "quit" >&3
exec 3>&-
ctl_open=0
wait "${pids[3]}" 2>/dev/null || true

cat >"$DEMO/sections/41-taskbar.html" <<HTML
<h2>BriskTaskBar: the task bar</h2>
<p>The task bar module under <code>wmhost</code> over three <code>xtestapp</code> windows: the
Start button, one button per window (the focused one stippled, a long title cut with "..."),
and at the right end the clock in its configured format and the envelope of unread mail.</p>
<img src="taskbar/root.png" width="640">
<p>What the module sent (its mask, the requests and the commands of the session) and logged:</p>
<pre>$(grep -v '^ok\|^\.$' "$out/session.txt" | grep -v 'BriskTaskBar$\|^0x' | html_escape)</pre>
<pre>$(html_escape "$out/console.log")</pre>
HTML

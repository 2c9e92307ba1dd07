#!/usr/bin/env bash
# dialknob in the stand-in panel raising a link through the stand-in pppd and a scripted modem on
# a pty: idle, its menu, the knob turning while it dials, the connected picture, and lowered.
set -euo pipefail
source "$TOP/scripts/demo-lib.sh"
out="$DEMO/dialknob"
mkdir -p "$out"
work=$(mktemp -d)
fifo="$out/.requests"
rm -f "$fifo"
mkfifo "$fifo"
trap 'exec 3>&- || true; kill_pids; rm -rf "$work" "$fifo"' EXIT
tests="$BIN/../tests"
wait_for() {   # text in a file
  for _ in $(seq 400); do
    grep -q "$1" "$2" 2>/dev/null && return 0
    sleep 0.05
  done
  return 1
}

"$tests/modem_standin" >"$out/modem.txt" &
pids+=($!)
wait_for '^device ' "$out/modem.txt"
device=$(awk '/^device /{print $2; exit}' "$out/modem.txt")
mkdir -p "$work/home/.gnome" "$work/run" "$work/lock" "$work/sock"
cat >"$work/home/.gnome/dialknob" <<CFG
[0,Account]
name=Demo ISP
0,phone_number=5550199
user=demo
modem_init=ATZ
modem_device=$device
lock_device=false
speed=38400
0,SE_expect=login:
1,SE_send_user=
2,SE_expect=Password:
3,SE_send_password=
0,dns_server=192.0.2.53
CFG
printf 'nameserver 192.0.2.1\n' >"$work/resolv.conf"
export HOME="$work/home" GNOME_DATADIR="$BIN/../share" PATH="$BIN:$PATH" \
  DIALKNOB_PPPD="$tests/pppd_standin" DIALKNOB_RUN_DIR="$work/run" DIALKNOB_LOCK_DIR="$work/lock" \
  DIALKNOB_SOCKET_DIR="$work/sock" DIALKNOB_RESOLV_CONF="$work/resolv.conf" \
  STANDIN_PPPD_LOG="$out/pppd.txt"
"$BIN/panelhost" --orient down "$BIN/dialknob" <"$fifo" >"$out/session.txt" 2>"$out/stderr.txt" &
pids+=($!)
exec 3>"$fifo"
wait_for embedded "$out/session.txt"
echo geometry >&3
wait_for '^geometry ' "$out/session.txt"
read -r x y _ < <(awk '/^geometry /{print $2, $3; exit}' "$out/session.txt")
sleep 0.5
"$TOOLS/xshot" -name "panelhost - dialknob" "$out/idle.png" || "$TOOLS/xshot" -root "$out/idle.png"
xdotool mousemove $((x + 24)) $((y + 24)) click 1
sleep 0.5
"$TOOLS/xshot" -root "$out/menu-root.png"
# Raise PPP Link, the first of the menu's two items below the applet.
xdotool mousemove $((x + 30)) $((y + 48 + 12)) click 1
wait_for 'args' "$out/pppd.txt"
sleep 2
"$TOOLS/xshot" -name "panelhost - dialknob" "$out/dialling.png" || true
wait_for 'link up' "$out/pppd.txt"
sleep 5   # the knob finishes its turn on the connected picture
"$TOOLS/xshot" -name "panelhost - dialknob" "$out/connected.png" || true
cp "$work/resolv.conf" "$out/resolv-while-up.txt"
xdotool mousemove $((x + 24)) $((y + 24)) click 1
sleep 0.5
xdotool mousemove $((x + 30)) $((y + 48 + 36)) click 1
wait_for 'terminated' "$out/pppd.txt"
sleep 1
cp "$work/resolv.conf" "$out/resolv-after.txt"
echo remove >&3
wait_for exited "$out/session.txt"
kill "${pids[0]}" 2>/dev/null || true
sleep 0.5

cat >"$DEMO/sections/53-dialknob.html" <<HTML
<h2>dialknob: a PPP dial-up link from the panel</h2>
<p>The applet in <code>panelhost</code> (a panel at the top of the screen), with one account
whose modem is <code>modem-standin</code>, a scripted Hayes modem on a pty, and
<code>pppd-standin</code> in pppd's place: it runs the real <code>dialknob-chat</code>, which hands
the serial line to the applet for dialling and the login script and takes it back for the link.</p>
<p>Idle, while dialling (the knob turns), and connected:
<img src="dialknob/idle.png"> <img src="dialknob/dialling.png"> <img src="dialknob/connected.png"></p>
<p>The menu that a left click opens below the applet:</p>
<img src="dialknob/menu-root.png">
<p>pppd's arguments and what it saw:</p>
<pre>$(html_escape "$out/pppd.txt")</pre>
<p>The resolver file while the link was up, and after:</p>
<pre>$(html_escape "$out/resolv-while-up.txt")</pre>
<pre>$(html_escape "$out/resolv-after.txt")</pre>
<p>What the modem was sent:</p>
<pre>$(html_escape <(grep '^received' "$out/modem.txt" || true))</pre>
HTML

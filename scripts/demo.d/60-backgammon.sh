#!/usr/bin/env bash
# The backgammon game's screen board, captured from a tmux pane after the opening roll.
set -euo pipefail
sock="demo-bg-$$"
work=$(mktemp -d)
trap 'tmux -L "$sock" kill-server 2>/dev/null || true; rm -rf "$work"' EXIT
tmux -L "$sock" -f /dev/null new-session -d -x 80 -y 24 \
  "cd '$work' && env TERM=screen HOME='$work' '$BIN/backgammon' -n -w; sleep 60"

# Polls the pane for a line matching a pattern, for at most 20 seconds.
wait_for() {
  for _ in $(seq 200); do
    tmux -L "$sock" capture-pane -p | grep -qE -- "$1" && return 0
    sleep 0.1
  done
  echo "backgammon demo: no '$1' on the screen" >&2
  tmux -L "$sock" capture-pane -p >&2
  return 1
}

wait_for "-->"
tmux -L "$sock" send-keys Enter
# Either white opens (its roll and the move prompt) or the computer does and white is asked to
# roll or double.
wait_for "Move:|^White$"
if ! tmux -L "$sock" capture-pane -p | grep -q "Move:"; then
  tmux -L "$sock" send-keys Space
  wait_for "Move:"
fi
tmux -L "$sock" capture-pane -p >"$DEMO/backgammon.txt"
tmux -L "$sock" send-keys C-c

{
  echo '<h2>Backgammon</h2>'
  echo '<p>The game in an 80x24 terminal (tmux, TERM=screen): the screen board after the opening'
  echo 'roll, the computer playing red, the player white at the move prompt.</p>'
  echo '<pre>'
  sed -e 's/&/\&amp;/g' -e 's/</\&lt;/g' -e 's/>/\&gt;/g' "$DEMO/backgammon.txt"
  echo '</pre>'
} >"$DEMO/sections/60-backgammon.html"

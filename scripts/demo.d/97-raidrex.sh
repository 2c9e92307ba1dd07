#!/usr/bin/env bash
# The RAID driver in the user-space kernel: load, a drive killed and rebuilt through /proc.
set -euo pipefail
"$BIN/raidrexsim" >"$DEMO/raidrex.txt"
{
  echo "<h2>Raidrex RAID controller driver</h2>"
  echo "<p>The driver loaded against a modelled controller; drive 0:1 is killed and rebuilt"
  echo "through <code>/proc/rd/c0/user_command</code> while <code>/proc/rd/status</code> goes"
  echo "from OK to ALERT and back (virtual time).</p>"
  echo "<pre>"
  sed -e 's/&/\&amp;/g' -e 's/</\&lt;/g' -e 's/>/\&gt;/g' "$DEMO/raidrex.txt"
  echo "</pre>"
} >"$DEMO/sections/97-raidrex.html"

#!/usr/bin/env bash
# The serial-board driver in the user-space kernel: two boards, firmware loaded, text over
# a null-modem cable, and the port list an administrator reads.
set -euo pipefail
"$BIN/ibravurasim" >"$DEMO/ibravura.txt"
{
  echo "<h2>ibravura multiport serial board driver</h2>"
  echo "<p>The driver loaded against a modelled Lattice-AT board and a modelled Gantry-PCI board;"
  echo "their firmware is loaded through <code>/dev/brvimem</code>, and text goes both ways over a"
  echo "null-modem cable between <code>/dev/ttyE0</code> and <code>/dev/ttyE64</code> (virtual time).</p>"
  echo "<pre>"
  sed -e 's/&/\&amp;/g' -e 's/</\&lt;/g' -e 's/>/\&gt;/g' "$DEMO/ibravura.txt"
  echo "</pre>"
} >"$DEMO/sections/96-ibravura.html"

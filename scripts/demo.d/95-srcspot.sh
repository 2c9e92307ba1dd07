#!/usr/bin/env bash
# srcspot: a small program built with debugging information reports where its labelled
# statements are; srcspot maps those addresses back to file, line and decoded function name.
set -euo pipefail
src="$TOP/tools/srcspot/tests/data/spotted.cpp"
prog="$DEMO/spotted"
g++ -O0 -g -fno-pie -no-pie -o "$prog" "$src"
"$prog" >"$DEMO/spotted.marks"
mapfile -t addresses < <(awk '{print $2}' "$DEMO/spotted.marks")
esc() { sed -e 's/&/\&amp;/g' -e 's/</\&lt;/g' -e 's/>/\&gt;/g'; }
{
  echo "\$ ./spotted        # label, address, line of each labelled statement"
  cat "$DEMO/spotted.marks"
  echo
  echo "\$ srcspot -f -C -s -e spotted ${addresses[*]} 0"
  "$BIN/srcspot" -f -C -s -e "$prog" "${addresses[@]}" 0
  echo
  echo "\$ printf '%s\n' ${addresses[0]} ${addresses[1]} | srcspot -e spotted"
  printf '%s\n' "${addresses[0]}" "${addresses[1]}" | "$BIN/srcspot" -e "$prog"
  echo
  echo "\$ srcspot -e spotted.marks 0"
  "$BIN/srcspot" -e "$DEMO/spotted.marks" 0 2>&1 || echo "(exit status $?)"
} >"$DEMO/srcspot.txt" 2>&1
cat >"$DEMO/sections/95-srcspot.html" <<HTML
<h2>srcspot: addresses to source lines</h2>
<p>A test program prints the addresses of its labelled statements; srcspot maps each back to its
file and line and names the function, decoding the old-style mangled name
<code>foo__3Bari</code> with <code>-C</code>. Address 0 lies in no section and is unknown.</p>
<pre>$(esc <"$DEMO/srcspot.txt")</pre>
HTML

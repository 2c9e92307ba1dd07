#!/usr/bin/env bash
# roffweb: a few of this machine's manual pages turned into HTML pages linked from the index.
set -euo pipefail
out="$DEMO/roffweb"
mkdir -p "$out"
items=""
for page in man1/ls.1 man1/tmux.1 man3/printf.3 man5/ssh_config.5 man7/ascii.7; do
  src=/usr/share/man/$page.gz
  [[ -e $src ]] || continue
  name=$(basename "$page")
  gzip -dc "$src" | "$BIN/roffweb" -n "$name.html" >"$out/$name.html" 2>"$out/$name.err"
  items+="<li><a href=\"roffweb/$name.html\">$name</a> ($(wc -c <"$out/$name.html") bytes of HTML)</li>"
done
bench=""
if [[ -x $BIN/roffweb_bench ]]; then
  bench=$("$BIN/roffweb_bench" /usr/share/man/man1 2000 2>&1 || true)
fi
cat >"$DEMO/sections/90-roffweb.html" <<HTML
<h2>roffweb: manual pages as HTML</h2>
<p>Pages of this machine converted by <code>roffweb -n NAME.html</code>, each with its table of
contents and links to the pages it names:</p>
<ul>$items</ul>
<p>Speed on the first 2,000 pages of section 1:</p>
<pre>$bench</pre>
HTML

#!/usr/bin/env bash
# The X server the demonstration runs on, as the test kit's grabber sees it.
set -euo pipefail
"$TOOLS/xshot" -root "$DEMO/root.png"
cat >"$DEMO/sections/00-testkit.html" <<HTML
<h2>The X server</h2>
<p>Display $DISPLAY, as grabbed by the test kit's <code>xshot</code>:</p>
<img src="root.png" width="320">
HTML

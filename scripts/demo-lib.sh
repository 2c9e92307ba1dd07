# Shell helpers the demonstration steps source (it stays out of scripts/demo.d, whose every *.sh
# runs as a step of its own).

# The background processes a step started; kill_pids ends them when the step does.
pids=()
kill_pids() {
  kill "${pids[@]}" 2>/dev/null || true
}

window_of() {   # log file -> the window id xtestapp printed
  for _ in $(seq 100); do
    grep -q '^window ' "$1" 2>/dev/null && break
    sleep 0.05
  done
  awk '/^window /{print $2; exit}' "$1"
}

html_escape() {   # [file] -> its text (or standard input's) made safe inside <pre>
  sed 's/&/\&amp;/g; s/</\&lt;/g' "$@"
}

#!/usr/bin/env bash
# huewarp inside the real host in batch mode: a picture before and after the mapping, and the
# dialog of an interactive run with its preview (accepted with Return).
set -euo pipefail
gimp=$(command -v gimp-console-2.10 || command -v gimp-console)
libdir=$(pkg-config --variable=gimplibdir gimp-2.0 2>/dev/null || echo /usr/lib/gimp/2.0)
work=$(mktemp -d)
gimp_pid=""
cleanup() {
  [[ -n $gimp_pid ]] && kill -- "-$gimp_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# A settings folder of its own with only the plug-ins this needs: no user settings are touched.
mkdir -p "$work/plug-ins" "$work/gimp" "$work/home"
for p in script-fu file-png; do
  mkdir -p "$work/plug-ins/$p"
  ln -s "$libdir/plug-ins/$p/$p" "$work/plug-ins/$p/$p"
done
mkdir -p "$work/plug-ins/huewarp" "$work/gimp/gradients" "$work/gimp/palettes"
ln -s "$(readlink -f "$BIN/huewarp")" "$work/plug-ins/huewarp/huewarp"
echo "(plug-in-path \"$work/plug-ins\")" >"$work/gimp/gimprc"

cat >"$work/demo.scm" <<SCM
(let* ((w 320) (h 200)
       (img (car (gimp-image-new w h RGB)))
       (across (car (gimp-layer-new img w h RGB-IMAGE "across" 100 LAYER-MODE-NORMAL)))
       (down (car (gimp-layer-new img w h RGB-IMAGE "down" 100 LAYER-MODE-ADDITION))))
  (gimp-image-insert-layer img across 0 0)
  (gimp-image-insert-layer img down 0 0)
  (gimp-context-set-gradient-fg-bg-rgb)
  (gimp-context-set-foreground '(255 0 32))
  (gimp-context-set-background '(0 32 255))
  (gimp-drawable-edit-gradient-fill across GRADIENT-LINEAR 0 FALSE 1 0 TRUE 0 0 w 0)
  (gimp-context-set-foreground '(0 0 0))
  (gimp-context-set-background '(0 255 0))
  (gimp-drawable-edit-gradient-fill down GRADIENT-LINEAR 0 FALSE 1 0 TRUE 0 0 0 h)
  (let ((flat (car (gimp-image-flatten img))))
    (file-png-save2 RUN-NONINTERACTIVE img flat "$DEMO/huewarp-before.png" "" 0 9 0 0 0 0 0 0 0)
    (plug-in-huewarp RUN-INTERACTIVE img flat 0 0 0 0 0 0)
    (file-png-save2 RUN-NONINTERACTIVE img flat "$DEMO/huewarp-after.png" "" 0 9 0 0 0 0 0 0 0)))
SCM

rm -f "$DEMO/huewarp-after.png"
GIMP2_DIRECTORY="$work/gimp" HOME="$work/home" setsid "$gimp" -i -d -f \
  --batch-interpreter plug-in-script-fu-eval -b "(load \"$work/demo.scm\")" -b "(gimp-quit 0)" \
  >"$work/gimp.log" 2>&1 &
gimp_pid=$!

dialog=""
for _ in $(seq 300); do
  dialog=$(xdotool search --name '^HueWarp$' 2>/dev/null | head -n1 || true)
  [[ -n $dialog ]] && break
  sleep 0.1
done
[[ -n $dialog ]] || { cat "$work/gimp.log"; exit 1; }
for _ in $(seq 100); do
  xwininfo -id "$dialog" 2>/dev/null | grep -q IsViewable && break
  sleep 0.1
done
# Keep the pointer off the dialog so that no tooltip covers it.
xdotool mousemove 0 0
for _ in $(seq 50); do
  "$TOOLS/xshot" -id "$dialog" "$DEMO/huewarp-dialog.png" 2>/dev/null && break
  sleep 0.1
done
xdotool windowfocus --sync "$dialog"
xdotool key Return
for _ in $(seq 300); do
  kill -0 "$gimp_pid" 2>/dev/null || break
  sleep 0.1
done
wait "$gimp_pid" || true
gimp_pid=""
[[ -s $DEMO/huewarp-after.png ]] || { cat "$work/gimp.log"; exit 1; }

cat >"$DEMO/sections/99-huewarp.html" <<HTML
<h2>huewarp: colour mapping inside the image program</h2>
<p>The plug-in run interactively by the real host in batch mode: its dialog with the live preview
of the selection (red through the cosine, green and blue through the sine, each stretched to 128),
then the picture before and after OK.</p>
<img src="huewarp-dialog.png">
<p><img src="huewarp-before.png"> &rarr; <img src="huewarp-after.png"></p>
HTML

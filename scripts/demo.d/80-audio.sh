#!/usr/bin/env bash
# tonecast converts a short tone between the four formats and describes each file.
set -euo pipefail
out="$DEMO/audio"
mkdir -p "$out"
cd "$out"
# A half-second two-tone chord, 16-bit stereo at 22050 Hz, made by an independent tool.
if command -v sox >/dev/null; then
  sox -n -r 22050 -c 2 -b 16 chord.wav synth 0.5 sine 440 sine 660
else
  /usr/bin/python3 - <<'PY'
import math, struct, wave
w = wave.open("chord.wav", "wb")
w.setnchannels(2); w.setsampwidth(2); w.setframerate(22050)
w.writeframes(b"".join(struct.pack("<hh", int(12000 * math.sin(2 * math.pi * 440 * i / 22050)),
                                   int(12000 * math.sin(2 * math.pi * 660 * i / 22050)))
                       for i in range(11025)))
w.close()
PY
fi
{
  echo '$ tonecast chord.wav chord.aiff format aiff'
  "$BIN/tonecast" chord.wav chord.aiff format aiff
  echo
  echo '$ tonecast chord.aiff chord.aifc format aifc'
  "$BIN/tonecast" chord.aiff chord.aifc format aifc | tail -n 8
  echo
  echo '$ tonecast chord.aifc chord.au format next'
  "$BIN/tonecast" chord.aifc chord.au format next | tail -n 8
  echo
  echo '$ tonecast chord.au back.wav format wave'
  "$BIN/tonecast" chord.au back.wav format wave | tail -n 8
  echo
  if command -v sox >/dev/null; then
    if cmp -s <(sox chord.wav -t raw -) <(sox back.wav -t raw -); then
      echo 'sox: the samples of back.wav are those of chord.wav'
    else
      echo 'sox: the samples of back.wav DIFFER from chord.wav'
    fi
  fi
  echo '$ tonecast chord.wav x.wav format mp3'
  "$BIN/tonecast" chord.wav x.wav format mp3 2>&1 || echo "(exit status $?)"
} >transcript.txt 2>&1
cat transcript.txt
{
  echo '<h2>Audio: tonecast and the Tonevault library</h2>'
  echo '<p>A chord made by an independent tool goes WAVE &rarr; AIFF &rarr; AIFF-C &rarr; .snd &rarr; WAVE;'
  echo 'tonecast describes each file (files in <code>audio/</code>).</p>'
  echo '<pre>'
  sed 's/&/\&amp;/g; s/</\&lt;/g; s/>/\&gt;/g' transcript.txt
  echo '</pre>'
} >"$DEMO/sections/80-audio.html"

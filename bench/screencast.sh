#!/usr/bin/env bash
# The screencast of (f): a terminal under Xvfb in which commands are typed and
# their output scrolls, captured at 10 fps with ffmpeg's x11grab for 70 s and
# made a GIF of 640 x 421 with ffmpeg's palette pipeline. Sourced by the GIF
# benches; made once into $WORK/screencast.gif.
make_screencast() {
  local out="$1"
  [ -f "$out" ] && return
  need xterm xterm
  need xvfb-run xvfb
  local dir="$WORK/screencast"
  mkdir -p "$dir"
  # The session: typed a character at a time, then output at terminal speed.
  cat >"$dir/session.sh" <<'SESSION'
type_line() { local s="$1" i; for ((i = 0; i < ${#s}; i++)); do printf '%s' "${s:i:1}"; sleep 0.06; done; echo; }
PS1='$ '
for round in 1 2 3; do
  printf '$ '; type_line "ls -l /usr/share/doc | head -60"
  ls -l /usr/share/doc | head -60 | while IFS= read -r l; do echo "$l"; sleep 0.05; done
  printf '$ '; type_line "grep -n include /usr/include/stdio.h | head -40"
  grep -n include /usr/include/stdio.h | head -40 | while IFS= read -r l; do echo "$l"; sleep 0.08; done
  printf '$ '; type_line "seq 1 50 | paste - - - - -"
  seq 1 50 | paste - - - - - | while IFS= read -r l; do echo "$l"; sleep 0.1; done
  printf '$ '; type_line "date -u -d @$((1700000000 + round * 86400))"
  date -u -d "@$((1700000000 + round * 86400))"; sleep 1
done
sleep 60
SESSION
  cat >"$dir/record.sh" <<RECORD
xterm -geometry 80x26+0+0 -fa 'DejaVu Sans Mono' -fs 10 -bg '#1e1e1e' -fg '#d0d0d0' \
  -e bash "$dir/session.sh" &
sleep 1
ffmpeg -v error -y -f x11grab -framerate 10 -video_size 640x421 -i "\$DISPLAY+0,0" -t 70 \
  -c:v ffv1 "$dir/capture.mkv"
kill %1 2>/dev/null || true
RECORD
  xvfb-run -a -s "-screen 0 800x600x24" bash "$dir/record.sh"
  ffmpeg -v error -y -i "$dir/capture.mkv" \
    -vf "split[a][b];[a]palettegen[p];[b][p]paletteuse=dither=none" "$out"
}

#!/bin/bash
# Whether two builds of the command line make the same bytes: every output
# (GIF, from 8- and 16-bit pictures, MP4, GIF import, video import) of a set
# of cases, by md5, side by side. Run before and after a change that must not
# change any file:
#   bench/same_bytes.sh /path/to/old/lumivexgif-cli [new cli]
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
OLD="$1"
NEW="${2:-$ROOT/build/bin/lumivexgif-cli}"
WORK="$(mktemp -d)"
trap 'rm -rf "$WORK"' EXIT
export LUMIVEX_SERVICE_URL=off HOME="$WORK/home" XDG_CONFIG_HOME="$WORK/config"
S="$ROOT/data/samples"
photos=("$S/1-dawn.jpg" "$S/2-meadow.jpg" "$S/3-blossom.jpg" "$S/4-dusk.jpg")

# One line per case: the command and its arguments; OUT is the output.
cases() {
  cat <<CASES
gif -o OUT.gif ${photos[*]}
gif -o OUT.gif --colors 16 --uniformity 50 --loop 3 ${photos[*]}
gif -o OUT.gif --smaller-file on --delay 0.3 ${photos[*]} ${photos[*]}
gif -o OUT.gif --background deghost --size 320x240 $S/icon.png ${photos[*]}
gif -o OUT.gif --transitions 3 --text 你好 --icon $S/icon.png ${photos[*]}
gif -o OUT.gif --background transparent --alpha-dither 90 $S/icon.png $S/icon.png
gif -o OUT.gif $S/1-dawn.jpg
gif -o OUT.gif --colors 16 --uniformity 40 $S/icon.png
gif -o OUT.gif $WORK/deep1.png $WORK/deep2.png
mp4 -o OUT.mp4 ${photos[*]}
mp4 -o OUT.mp4 --transitions 2 --size 640x480 ${photos[*]}
import-gif IN.gif -d OUT.d
import-video IN.mp4 -d OUT.d --ratio 2
CASES
}

# Pictures of 16 bits a channel (PNG48).
convert "$S/1-dawn.jpg" -depth 16 "PNG48:$WORK/deep1.png"
convert "$S/2-meadow.jpg" -depth 16 "PNG48:$WORK/deep2.png"
# A GIF and a video to import, made once by the old build.
"$OLD" gif --quiet -o "$WORK/IN.gif" --size 320x240 "${photos[@]}" "$S/icon.png" >/dev/null
"$OLD" mp4 --quiet -o "$WORK/IN.mp4" --size 320x240 "${photos[@]}" >/dev/null

# A folder by its files' contents in name order (the names carry the time).
digest() {
  if [ -d "$1" ]; then (cd "$1" && find . -type f | sort | xargs cat | md5sum); else md5sum <"$1"; fi
}

differ=0
k=0
while read -r line; do
  k=$((k + 1))
  sums=()
  for cli in "$OLD" "$NEW"; do
    out="$WORK/out.$k.$([ "$cli" = "$OLD" ] && echo old || echo new)"
    args=${line//OUT/$out}
    args=${args//IN./$WORK/IN.}
    # shellcheck disable=SC2086
    "$cli" $args --quiet >/dev/null 2>&1 || { echo "case $k failed with $cli"; differ=1; }
    target=$(ls -d "$out".* 2>/dev/null | head -1)
    sums+=("$(digest "$target" | cut -c1-12)")
  done
  mark="same"
  [ "${sums[0]}" = "${sums[1]}" ] || { mark="DIFFERENT"; differ=1; }
  printf '%-9s %s %s  %s\n' "$mark" "${sums[0]}" "${sums[1]}" "$line" | sed "s#$ROOT/##g"
done < <(cases)
exit $differ

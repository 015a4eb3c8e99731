# Shared by the benchmark scripts: inputs, measuring, ratios. Sourced.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
CLI="$ROOT/build/bin/lumivexgif-cli"
WORK="${BENCH_WORK:-/tmp/lumivex-bench}"
mkdir -p "$WORK"
export LUMIVEX_SERVICE_URL=off
export XDG_CONFIG_HOME="$WORK/config"

need() {
  command -v "$1" >/dev/null 2>&1 && return 0
  if [ "$(id -u)" -eq 0 ]; then apt-get install -y -q "$2" >/dev/null; else
    echo "please install $2" >&2; exit 1; fi
}
need /usr/bin/time time
need convert imagemagick
need ffmpeg ffmpeg
need gifsicle gifsicle
[ -x "$CLI" ] || { echo "build first: scripts/run.sh or scripts/test.sh" >&2; exit 1; }

# N photographic frames of WxH (plasma fractals: noisy, many colours).
make_photos() {
  local dir="$1" n="$2" size="$3"
  [ -f "$dir/done" ] && return
  mkdir -p "$dir"
  for i in $(seq -w 1 "$n"); do
    convert -size "$size" -seed "$((10#$i))" plasma:'#204080'-'#f0c060' "$dir/$i.png"
  done
  touch "$dir/done"
}

# N screen-like frames of 400x400: a window with text and bars, a box that moves
# a little from frame to frame, a counter.
make_screens() {
  local dir="$1" n="$2"
  [ -f "$dir/done" ] && return
  mkdir -p "$dir"
  convert -size 400x400 xc:'#f0f0f0' -fill '#2b579a' -draw 'rectangle 0,0 399,28' \
    -fill white -draw 'rectangle 20,50 380,380' -fill '#cccccc' \
    -draw 'rectangle 40,70 360,80' -draw 'rectangle 40,100 300,110' \
    -draw 'rectangle 40,130 330,140' -draw 'rectangle 40,160 250,170' "$dir/base.png"
  for i in $(seq -w 1 "$n"); do
    local k=$((10#$i)) x=$(( (10#$i * 3) % 300 + 40 ))
    convert "$dir/base.png" -fill '#e07020' -draw "rectangle $x,220 $((x + 30)),250" \
      -fill '#333333' -draw "rectangle 40,300 $((40 + k % 320)),306" "$dir/$i.png"
  done
  rm "$dir/base.png"
  touch "$dir/done"
}

# measure NAME COMMAND...: wall seconds and peak memory (KiB) into globals.
measure() {
  local name="$1"; shift
  local log="$WORK/$name.time"
  /usr/bin/time -f "%e %M" -o "$log" "$@" >/dev/null 2>"$WORK/$name.err" || {
    echo "$name failed:"; cat "$WORK/$name.err"; exit 1; }
  read -r SECONDS_TAKEN PEAK_KIB <"$log"
}

# try_measure NAME COMMAND...: as measure, but a failure (convert under
# Debian's stock policy runs out of pixel cache) is printed and leaves
# SECONDS_TAKEN empty instead of ending the bench.
try_measure() {
  local name="$1"; shift
  if /usr/bin/time -f "%e %M" -o "$WORK/$name.time" "$@" >/dev/null 2>"$WORK/$name.err"; then
    read -r SECONDS_TAKEN PEAK_KIB <"$WORK/$name.time"
  else
    SECONDS_TAKEN="" PEAK_KIB=""
    echo "$name failed: $(grep -o -m 1 -E 'cache resources exhausted|memory allocation failed' "$WORK/$name.err" || head -n 1 "$WORK/$name.err")"
  fi
}

# row LABEL SECONDS KIB BYTES
row() { printf '%-34s %9.2f s %9.0f MiB %11d bytes\n' "$1" "$2" "$(echo "$3/1024" | bc -l)" "$4"; }
ratio() { printf '%-34s time %.2f  memory %.2f  size %.2f\n' "$1" \
  "$(echo "$2/$5" | bc -l)" "$(echo "$3/$6" | bc -l)" "$(echo "$4/$7" | bc -l)"; }
# ssim GIF FPS FRAME...: SSIM ("All") of the GIF's frames against the source
# frames, with ffmpeg's ssim filter; the GIF is resampled to FPS first (a
# repeated picture may be one frame with the delays of both).
ssim() {
  local gif="$1" fps="$2"; shift 2
  local list="$WORK/ssim.list" f
  : >"$list"
  local seconds; seconds=$(LC_ALL=C printf '%.6f' "$(echo "1/$fps" | bc -l)")
  for f in "$@"; do printf "file '%s'\nduration %s\n" "$f" "$seconds" >>"$list"; done
  ffmpeg -v info -i "$gif" -f concat -safe 0 -i "$list" \
    -lavfi "[0:v]fps=$fps,setpts=N/($fps*TB)[a];[1:v]setpts=N/($fps*TB)[b];[a][b]ssim" -f null - 2>&1 |
    grep -o 'All:[0-9.]*' | tail -n 1 | cut -d: -f2
}

source "$ROOT/bench/screencast.sh"

# Shared by the Xvfb runs of the real program (sourced inside xvfb-run):
# finding windows by title, giving them the keyboard, reading pixels. They use
# $pid (the program) and $work (the run's folder).

fail() {
  echo "FAIL: $*" >&2
  kill -9 "${pid:-0}" 2>/dev/null || true
  exit 1
}

# Qt takes keys only in its active window, which it learns of a moment after
# the X focus moves.
focus() {
  xdotool windowfocus --sync "$1"
  sleep 0.5
}

# The first visible window whose title matches, within tries x 0.2 s.
find_window() {
  local w="" i
  for i in $(seq 1 "${2:-100}"); do
    w="$(xdotool search --onlyvisible --name "$1" 2>/dev/null | head -n1 || true)"
    [ -n "$w" ] && { echo "$w"; return 0; }
    kill -0 "${pid:-0}" 2>/dev/null || return 1
    sleep 0.2
  done
  return 1
}

# No visible window with that title (within tries x 0.2 s, 10 s unless said).
gone() {
  local i
  for i in $(seq 1 "${2:-50}"); do
    [ -z "$(xdotool search --onlyvisible --name "$1" 2>/dev/null || true)" ] && return 0
    sleep 0.2
  done
  return 1
}

# Runs the action given until a window with the title shows, and prints its
# id: the program may still be busy with the last action (adding pictures on a
# worker) and pass over the first tries. Within 15 x 2 s.
act_until_window() {
  local title="$1" w i
  shift
  for i in $(seq 1 15); do
    "$@"
    w="$(find_window "$title" 10)" && { echo "$w"; return 0; }
    kill -0 "${pid:-0}" 2>/dev/null || return 1
  done
  return 1
}

# The same until no window with the title shows.
act_until_gone() {
  local title="$1" i
  shift
  for i in $(seq 1 15); do
    "$@"
    gone "$title" 10 && return 0
  done
  return 1
}

# The colours ("#rrggbb") the main window's thumbnail strip shows now, one
# histogram line each.
strip_colours() {
  local strip
  eval "$(xdotool getwindowgeometry --shell "$1")"
  strip="972x128+$((X + 1))+$((Y + 62))"
  import -window root -crop "$strip" "$work/strip.png" 2>/dev/null || true
  convert "$work/strip.png" -format %c histogram:info:- 2>/dev/null | tr 'A-F' 'a-f'
}

# Waits up to 30 s until the main window's thumbnail strip shows every colour
# given ("#rrggbb"); says what it saw when it gives up.
wait_thumbnails() {
  local win="$1" colors c missing i
  shift
  for i in $(seq 1 150); do
    colors="$(strip_colours "$win")"
    missing=""
    for c in "$@"; do grep -q "$c" <<<"$colors" || missing="$missing $c"; done
    [ -z "$missing" ] && return 0
    sleep 0.2
  done
  echo "thumbnails missing:$missing" >&2
  return 1
}

# Three solid pictures of SIZE (WxH) in $work: red.png, green.png and blue.png.
solid_pictures() {
  convert -size "$1" xc:'#ff0000' "$work/red.png"
  convert -size "$1" xc:'#00ff00' "$work/green.png"
  convert -size "$1" xc:'#0000ff' "$work/blue.png"
}
solid_colours=('#ff0000' '#00ff00' '#0000ff')

# Starts the program on the three solid pictures, its output in LOG and its
# pid in $pid, and waits for its main window ($win) to show their thumbnails.
start_with_solids() {
  "$BIN/lumivexgif" "$work/red.png" "$work/green.png" "$work/blue.png" >"$1" 2>&1 &
  pid=$!
  win="$(find_window '^Lumivexgif动态图制作工具\(V6\.9\)$')" ||
    fail "no window titled Lumivexgif动态图制作工具(V6.9): $(cat "$1")"
  wait_thumbnails "$win" "${solid_colours[@]}" || fail "not every picture shows as a thumbnail"
}

# "#RRGGBB" of one pixel of a picture file.
pixel() {
  convert "$1" -crop "1x1+$2+$3" -depth 8 txt:- | tail -n1 | grep -o '#[0-9A-F]\{6\}' | head -n1
}

# The program's work subfolder: the one whose lock file it holds open.
work_subfolder() {
  local lock
  lock="$(readlink /proc/"$pid"/fd/* 2>/dev/null | grep '/run-[^/]*/[^/]*$' | head -n1 || true)"
  dirname "${lock:-/none/x}"
}

# Waits up to 5 s until the window's "X,Y,WIDTH,HEIGHT" matches the pattern;
# X, Y, WIDTH and HEIGHT are left set to what it last was.
wait_geometry() {
  local i
  for i in $(seq 1 50); do
    eval "$(xdotool getwindowgeometry --shell "$1")"
    # shellcheck disable=SC2053
    [[ "$X,$Y,$WIDTH,$HEIGHT" == $2 ]] && return 0
    sleep 0.1
  done
  return 1
}

# Waits up to 5 s until the window's size hints fix its size (the recorder
# fixes it while it records).
wait_fixed_size() {
  local i hints min max
  for i in $(seq 1 50); do
    hints="$(xprop -id "$1" WM_NORMAL_HINTS 2>/dev/null || true)"
    min="$(grep -o 'minimum size: [0-9]* by [0-9]*' <<<"$hints" || true)"
    max="$(grep -o 'maximum size: [0-9]* by [0-9]*' <<<"$hints" || true)"
    [ -n "$min" ] && [ "${min#minimum}" = "${max#maximum}" ] && return 0
    sleep 0.1
  done
  return 1
}

# Waits up to 5 s for the program ($pid) to end, which it must do with status
# 0; $1 says after what, $2 is its log.
ends_cleanly() {
  local i status=0
  for i in $(seq 1 50); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  kill -0 "$pid" 2>/dev/null && fail "still running 5 s $1"
  wait "$pid" || status=$?
  [ "$status" -eq 0 ] || fail "ended with status $status $1: $(tail -n 30 "$2")"
}

# For the script that starts xvfb-run: a folder for the run ($work, removed at
# the end) inside the desktop of its own that tests/hermetic.sh made (home,
# settings, HTML handler, session bus), with Qt left to find the X server.
new_run_folder() {
  [ -n "${LUMIVEX_TEST_OPENED:-}" ] || { echo "run this through tests/hermetic.sh" >&2; exit 2; }
  work="$(mktemp -d)"
  trap 'rm -rf "$work"' EXIT
  unset QT_QPA_PLATFORM
}

# The recorder's settings for a run: frames as PNG, so they can be compared
# pixel for pixel. Before the program starts.
recorder_frames_as_png() {
  mkdir -p "$XDG_CONFIG_HOME/lumivexgif"
  printf '[LumivexGIF]\nscreen_record_file_format=dword:1\n' >"$XDG_CONFIG_HOME/lumivexgif/LumivexGIF.conf"
}

# A known picture, W x H, for the recorder to record: a gradient from
# #203050 with a white box at (BX, BY) and a green circle at (CX, CY).
# Usage: known_picture FILE WxH BX,BY,BX2,BY2 CX,CY,CX2,CY2
known_picture() {
  convert -size "$2" gradient:'#203050'-'#f0a030' -fill white -draw "rectangle ${3//,/ }" \
    -fill '#30c040' -draw "circle ${4//,/ }" -depth 8 "$1"
}

# Shows the picture in a window of its own over the whole screen (its pid in
# $shown) and waits until the root shows its corner colour.
show_picture() {
  display -geometry +0+0 -borderwidth 0 "$1" &
  shown=$!
  local corner
  corner="$(pixel "$1" 0 0)"
  for _ in $(seq 1 50); do
    import -window root "$work/root.png" 2>/dev/null || true
    [ "$(pixel "$work/root.png" 0 0)" = "$corner" ] && return 0
    sleep 0.1
  done
  return 1
}

# Waits up to 30 s until none of the colours given shows in the main window's
# thumbnail strip.
wait_no_thumbnails() {
  local win="$1" colors c shown i
  shift
  for i in $(seq 1 150); do
    colors="$(strip_colours "$win")"
    shown=""
    for c in "$@"; do grep -q "$c" <<<"$colors" && shown="$shown $c"; done
    [ -z "$shown" ] && return 0
    sleep 0.2
  done
  echo "thumbnails still shown:$shown" >&2
  return 1
}

#!/usr/bin/env bash
# Undo and redo in the real program on a real X server: three pictures given
# as arguments, Ctrl+D removes them, Ctrl+Z brings their thumbnails back,
# Ctrl+Shift+Z removes them again and Ctrl+Z brings them back once more.
# Usage: undo_xvfb.sh BIN_DIR
set -euo pipefail
BIN="$(cd "$1" && pwd)"
for tool in xvfb-run xdotool import convert; do
  command -v "$tool" >/dev/null || { echo "missing: $tool" >&2; exit 1; }
done
LIB="$(cd "$(dirname "$0")" && pwd)/xvfb_lib.sh"
source "$LIB"
new_run_folder
solid_pictures 60x60

cat >"$work/inner.sh" <<'INNER'
set -euo pipefail
source "$LIB"
start_with_solids "$work/out.log"
colours=("${solid_colours[@]}")
echo "three thumbnails"
step() {  # KEY WHAT: presses KEY in the window, then waits for WHAT
  xdotool windowfocus --sync "$win" 2>/dev/null || true
  xdotool key --window "$win" "$1"
  case "$2" in
    gone) wait_no_thumbnails "$win" "${colours[@]}" || fail "$1 left thumbnails" ;;
    back) wait_thumbnails "$win" "${colours[@]}" || fail "$1 did not bring the thumbnails back" ;;
  esac
  echo "$1: thumbnails $2"
}
step ctrl+d gone
step ctrl+z back
step ctrl+shift+z gone
step ctrl+z back
# The arguments are where the history starts: one more undo changes nothing.
step ctrl+z back
kill -TERM "$pid"
ends_cleanly "after SIGTERM" "$work/out.log"
echo "undo: passed"
INNER
export BIN work LIB
xvfb-run -a -s '-screen 0 1280x800x24' bash "$work/inner.sh"

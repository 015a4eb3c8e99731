#!/usr/bin/env bash
# scripts/package.sh [BUILD_DIR [OUT_DIR]]: the Debian package of the program,
# OUT_DIR/lumivexgif_<version>_amd64.deb (default dist/). Builds into BUILD_DIR
# (default build-release, a Release build) unless it holds a build already,
# which is then reused as it is; installs what is missing first, as the
# README's commands do.
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
source "$ROOT/scripts/common.sh"
BUILD="${1:-$ROOT/build-release}"
OUT="${2:-$ROOT/dist}"
case "$BUILD" in /*) ;; *) BUILD="$PWD/$BUILD" ;; esac
case "$OUT" in /*) ;; *) OUT="$PWD/$OUT" ;; esac
install_missing
if [ ! -f "$BUILD/CMakeCache.txt" ]; then
  cmake -S "$ROOT" -B "$BUILD" -DCMAKE_BUILD_TYPE=Release -DLUMIVEX_TESTS=OFF
fi
cmake --build "$BUILD" -j"$JOBS" --target lumivexgif lumivexgif-cli magick_config man_pages
mkdir -p "$OUT"
# CPack's own folder for its work; only the package goes to OUT.
work="$BUILD/_package"
rm -rf "$work"
(cd "$BUILD" && cpack -G DEB -B "$work" >/dev/null)
deb=("$work"/lumivexgif_*.deb)
[ -f "${deb[0]}" ] || { echo "no package was made" >&2; exit 1; }
rm -f "$OUT"/lumivexgif_*.deb
mv "${deb[0]}" "$OUT/"
echo "$OUT/$(basename "${deb[0]}")"

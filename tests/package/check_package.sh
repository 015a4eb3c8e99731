#!/usr/bin/env bash
# The Debian package as a distribution would take it: scripts/package.sh over
# this build makes one .deb; its dependencies name ImageMagick, Qt and FFmpeg;
# it holds both programs, their man pages (which render) and the completion;
# the desktop entry and the AppStream file pass their validators; unpacked
# into a folder of its own, the programs find their data there and work.
# Usage: check_package.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
SRC="$1"
BUILD="$2"
fail() { echo "FAIL: $*" >&2; exit 1; }
out="$(mktemp -d)"
trap 'rm -rf "$out"' EXIT

"$SRC/scripts/package.sh" "$BUILD" "$out/dist" >"$out/package.log" 2>&1 ||
  fail "scripts/package.sh: $(tail -n 20 "$out/package.log")"
debs=("$out"/dist/*.deb)
[ "${#debs[@]}" -eq 1 ] && [ -f "${debs[0]}" ] || fail "not one package: ${debs[*]}"
deb="${debs[0]}"
[ "$(basename "$deb")" = "lumivexgif_6.9_amd64.deb" ] || fail "named $(basename "$deb")"
echo "package: $(basename "$deb"), $(stat -c %s "$deb") bytes"

depends="$(dpkg-deb -f "$deb" Depends)"
for lib in libmagickwand- libqt6widgets6 libavcodec libqt6svg6 qt6-translations-l10n fonts-wqy; do
  grep -q "$lib" <<<"$depends" || fail "Depends lacks $lib: $depends"
done
[ "$(dpkg-deb -f "$deb" Section)" = "graphics" ] || fail "section: $(dpkg-deb -f "$deb" Section)"
echo "depends: $(tr ',' '\n' <<<"$depends" | wc -l) packages, MagickWand, Qt 6 Widgets and libavcodec among them"

contents="$(dpkg-deb -c "$deb" | awk '{print $6}')"
for f in ./usr/bin/lumivexgif ./usr/bin/lumivexgif-cli ./usr/share/man/man1/lumivexgif.1.gz \
  ./usr/share/man/man1/lumivexgif-cli.1.gz ./usr/share/bash-completion/completions/lumivexgif-cli \
  ./usr/share/applications/com.lumivexgif.LumivexGif.desktop \
  ./usr/share/metainfo/com.lumivexgif.LumivexGif.metainfo.xml ./usr/share/mime/packages/lumivexgif.xml \
  ./usr/share/icons/hicolor/scalable/apps/lumivexgif.svg ./usr/share/lumivexgif/magick/policy.xml \
  ./usr/share/lumivexgif/magick/thresholds.xml; do
  grep -qx -- "$f" <<<"$contents" || fail "the package lacks $f"
done
# Nothing beside the programs in bin.
[ "$(grep -c '^\./usr/bin/.' <<<"$contents")" -eq 2 ] || fail "more in usr/bin: $(grep '^\./usr/bin/' <<<"$contents")"

root="$out/root"
dpkg-deb -x "$deb" "$root"
desktop-file-validate "$root/usr/share/applications/com.lumivexgif.LumivexGif.desktop" ||
  fail "desktop-file-validate"
appstreamcli validate --no-net "$root/usr/share/metainfo/com.lumivexgif.LumivexGif.metainfo.xml" \
  >"$out/appstream.log" 2>&1 || fail "appstreamcli: $(cat "$out/appstream.log")"
for page in lumivexgif lumivexgif-cli; do
  text="$(MANWIDTH=80 man -l "$root/usr/share/man/man1/$page.1.gz" 2>"$out/man.err")"
  grep -q "^NAME" <<<"$text" && grep -q "EXIT STATUS\|OPTIONS" <<<"$text" ||
    fail "man -l $page: $(cat "$out/man.err")"
  [ ! -s "$out/man.err" ] || fail "man -l $page warns: $(cat "$out/man.err")"
done
echo "desktop entry, AppStream file and both man pages pass"

# The completion: commands, and the options of the command given.
complete_words() {
  bash -c 'source /usr/share/bash-completion/bash_completion
           source "$1"; shift
           COMP_WORDS=("$@"); COMP_CWORD=$(( $# - 1 )); COMP_LINE="$*"; COMP_POINT=${#COMP_LINE}
           _lumivexgif_cli; printf "%s\n" "${COMPREPLY[@]}"' _ \
    "$root/usr/share/bash-completion/completions/lumivexgif-cli" "$@"
}
[ "$(complete_words lumivexgif-cli we)" = "webp" ] || fail "completion of 'we': $(complete_words lumivexgif-cli we)"
complete_words lumivexgif-cli gif --max | grep -qx -- --max-size || fail "completion of gif --max"
complete_words lumivexgif-cli apng --max | grep -q . && fail "apng offers --max-size"
complete_words lumivexgif-cli gif --background "" | grep -qx deghost || fail "completion of --background"
echo "completion: commands and each command's options"

# Unpacked anywhere, the programs find their data beside them and run.
home="$out/home"
mkdir -p "$home"
# A clean environment, but for a sanitizer build's own settings. The packaged
# programs are stripped, so the leak suppressions cannot name their frames:
# leaks are the test binaries' to find, not this check's.
keep=()
for v in ASAN_OPTIONS LSAN_OPTIONS UBSAN_OPTIONS TSAN_OPTIONS; do
  [ -n "${!v:-}" ] && keep+=("$v=${!v}")
done
keep+=("ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0")
run() { env -i HOME="$home" PATH=/usr/bin:/bin TMPDIR="$out" LUMIVEX_SERVICE_URL=off "${keep[@]}" "$@"; }
report="$(run "$root/usr/bin/lumivexgif-cli" env)" || fail "lumivexgif-cli env: $report"
grep -qx "magick_config=$root/usr/share/lumivexgif/magick" <<<"$report" ||
  fail "env: $(grep magick_config <<<"$report")"
grep -qx "self_test=ok" <<<"$report" || fail "env: $(grep self_test <<<"$report")"
run "$root/usr/bin/lumivexgif-cli" gif --quiet -o "$out/samples.gif" "$SRC"/data/samples/*.jpg >/dev/null ||
  fail "lumivexgif-cli gif on the samples"
[ "$(identify -format '.' "$out/samples.gif" | wc -c)" -eq 4 ] || fail "the samples' GIF"
[ "$(run "$root/usr/bin/lumivexgif" --version)" = "lumivexgif 6.9" ] || fail "lumivexgif --version"
[ "$(run "$root/usr/bin/lumivexgif-cli" --version | head -n 1 | grep -c 6.9)" -eq 1 ] ||
  fail "lumivexgif-cli --version"
# Nothing written under the unpacked tree.
[ -z "$(find "$root" -newer "$deb" -type f | head -n 1)" ] ||
  fail "written under the program's tree: $(find "$root" -newer "$deb" -type f)"
echo "unpacked: env, gif and --version work, nothing written beside the programs"
echo "package: passed"

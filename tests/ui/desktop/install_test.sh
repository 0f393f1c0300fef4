#!/usr/bin/env bash
# Installs the build into a scratch prefix and checks that the desktop finds
# the program there: the launcher runs the installed program with the
# desktop window for the file it is given, opens the input file type, and
# names an icon that is installed; the file type covers *.kvx and *.kvx04.
set -euo pipefail
build="$1"
prefix="$(mktemp -d)"
trap 'rm -rf "$prefix"' EXIT
DESTDIR= cmake --install "$build" --prefix "$prefix" >/dev/null
fail() { echo "install_test: $*" >&2; exit 1; }
launcher="$prefix/share/applications/korvex06.desktop"
mime="$prefix/share/mime/packages/korvex06.xml"
icon="$prefix/share/icons/hicolor/scalable/apps/korvex06.svg"
[ -x "$prefix/bin/korvex06" ] || fail "no program in bin/"
for f in "$launcher" "$mime" "$icon"; do [ -s "$f" ] || fail "missing $f"; done
grep -qx 'Exec=korvex06 --gui %f' "$launcher" || fail "launcher does not start the window"
grep -qx 'Icon=korvex06' "$launcher" || fail "launcher icon"
type="$(sed -n 's/.*<mime-type type="\([^"]*\)".*/\1/p' "$mime")"
grep -qx "MimeType=$type;" "$launcher" || fail "launcher does not open $type"
grep -q '<glob pattern="\*.kvx"/>' "$mime" || fail "no *.kvx glob"
grep -q '<glob pattern="\*.kvx04"/>' "$mime" || fail "no *.kvx04 glob"
grep -q '<svg' "$icon" || fail "icon is not SVG"
"$prefix/bin/korvex06" --version >/dev/null || fail "installed program does not run"

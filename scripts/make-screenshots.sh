#!/usr/bin/env bash
# Takes the pictures in docs/ of what a Windows user sees: the usage box and
# a warning box, shown by the cross-built programs under Wine on a virtual
# X display. Needs the Windows build (cmake --workflow --preset windows) and
# the packages xvfb, xdotool and imagemagick.
#
#   scripts/make-screenshots.sh [OUTPUT_DIRECTORY]     (default: docs)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
output=$(realpath "${1:-$root/docs}")
bin="$root/build/windows/bin"
[ -x "$bin/Brelko.exe" ] || { echo "build the Windows programs first" >&2; exit 1; }
if [ -z "${DISPLAY:-}" ]; then
    exec xvfb-run -a -s '-screen 0 1024x768x24 -nolisten tcp' "$0" "$output"
fi

work=$(mktemp -d)
export WINEPREFIX="$work/prefix" TMPDIR="$work/tmp" WINEDLLOVERRIDES="mscoree,mshtml=" \
    WINEDEBUG=-all LANG=C.UTF-8
mkdir -p "$WINEPREFIX" "$TMPDIR"
cleanup() {
    wineserver -k </dev/null >/dev/null 2>&1 || true
    wineserver -w </dev/null >/dev/null 2>&1 || true
    rm -rf "$work"
}
trap cleanup EXIT
quietly() { "$@" </dev/null >/dev/null 2>&1; }

quietly wineserver -p30
quietly wineboot -i

# Shows one box: runs the program on a virtual desktop (which gives the box
# a title bar without a window manager), waits for the box, photographs the
# desktop cropped to the box, then presses Return on it.
shoot() {
    local picture=$1
    shift
    (cd "$work" && quietly wine explorer /desktop=shot,640x400 "$@") &
    local program=$!
    local desktop
    desktop=$(xdotool search --sync --name '^shot - Wine desktop$' | head -n 1)
    xdotool search --sync --name '^Tarnwick ' >/dev/null
    sleep 1  # until the box has been drawn
    import -window "$desktop" "$work/desktop.png"
    # The desktop is one colour around the box: trim it away.
    convert "$work/desktop.png" -trim +repage "$output/$picture"
    # With no window manager the keyboard follows the pointer.
    xdotool mousemove --window "$desktop" 1 1
    xdotool key Return
    wait "$program"
    echo "wrote $output/$picture"
}

mkdir -p "$output"
shoot brelko-usage.png "$bin/Brelko.exe"
mkdir -p "$work/My Movies"
printf 'FWS\x05\x10\x00\x00\x00an old movie' >"$work/My Movies/intro.swf"
shoot brelko-warning.png "$bin/Brelko.exe" 'My Movies\intro.swf'

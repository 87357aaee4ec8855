#!/usr/bin/env bash
# Makes (setup) or removes (cleanup) the Wine prefix that the tests of the
# Windows programs run in, with a persistent wineserver so that each program
# run starts warm.
#
#   wine_prefix.sh setup|cleanup HOME
#
# HOME receives prefix/ (the prefix) and tmp/ (Debian's Wine keeps the
# server's socket under TMPDIR).
set -euo pipefail

action=$1
home=$2
export WINEPREFIX="$home/prefix"
export TMPDIR="$home/tmp"
export WINEDLLOVERRIDES="mscoree,mshtml="
export WINEDEBUG=-all
export LANG=C.UTF-8
unset DISPLAY WAYLAND_DISPLAY LC_ALL

# Wine's background processes inherit the standard streams; pointed at a
# pipe of the test driver they would keep it open for ever.
quietly() {
    "$@" </dev/null >/dev/null 2>&1
}

stop_server() {
    if [ -d "$WINEPREFIX" ]; then
        quietly wineserver -k || true
        quietly wineserver -w || true
    fi
}

case "$action" in
setup)
    stop_server
    rm -rf "$home"
    mkdir -p "$WINEPREFIX" "$TMPDIR"
    # The server outlives the runs by a minute, so a run that ends without
    # cleanup leaves nothing behind for long.
    quietly wineserver -p60
    quietly wineboot -i
    # No crash dialog: a crash ends the program at once.
    quietly wine reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\AeDebug' \
        /v Debugger /t REG_SZ /d '' /f
    # Trace every message box entry point, and nothing else.
    boxes="MessageBoxA;MessageBoxW;MessageBoxExA;MessageBoxExW;MessageBoxIndirectA"
    boxes+=";MessageBoxIndirectW;MessageBoxTimeoutA;MessageBoxTimeoutW"
    quietly wine reg add 'HKCU\Software\Wine\Debug' /v RelayInclude /t REG_SZ \
        /d "user32.${boxes//;/;user32.}" /f
    echo "Wine prefix ready in $WINEPREFIX"
    ;;
cleanup)
    stop_server
    rm -rf "$home"
    echo "Wine prefix removed"
    ;;
*)
    echo "usage: $0 setup|cleanup HOME" >&2
    exit 2
    ;;
esac

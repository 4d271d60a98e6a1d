#!/usr/bin/env bash
# Runs a Windows program under Wine in the build tree's own prefix ($WINEPREFIX), through
# tests/tools/wine-bounded.sh (its output relayed, its run bounded, a crash named). Creates the
# prefix on first use and gives it the settings of tests/tools/wine-settings.reg (null graphics
# driver, no crash debugger), again whenever they change; Wine's own logging off.
set -euo pipefail
: "${WINEPREFIX:?WINEPREFIX must name the Wine prefix of the build tree}"
export WINEPREFIX WINEDEBUG=${WINEDEBUG:--all} WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}
here=$(cd "$(dirname "$0")" && pwd)
settings=$here/wine-settings.reg
ready=$(sha256sum <"$settings" | cut -d' ' -f1)
mkdir -p "$(dirname "$WINEPREFIX")"
prepare_prefix() {
    [ -f "$WINEPREFIX/system.reg" ] || wineboot -i >/dev/null 2>&1 || true
    wine reg import "$settings" >/dev/null 2>&1
    # The graphics driver is read when the server starts.
    wineserver -k >/dev/null 2>&1 || true
    wineserver -w >/dev/null 2>&1 || true
    echo "$ready" >"$WINEPREFIX/.wren-ready"
}
if [ "$(cat "$WINEPREFIX/.wren-ready" 2>/dev/null)" != "$ready" ]; then
    exec 9>"$WINEPREFIX.lock"
    flock 9
    # The lock's descriptor is not passed on: the server and the programs that wineboot starts
    # outlive this script.
    if [ "$(cat "$WINEPREFIX/.wren-ready" 2>/dev/null)" != "$ready" ]; then
        prepare_prefix 9>&-
    fi
    # Closing it releases the lock; the program below does not get it either.
    exec 9>&-
fi
# Start the prefix's server here, detached from our output: a server started by the program
# would inherit the caller's stdout and stderr and keep them open as long as any program of the
# prefix runs. It exits at once when one is running already.
wineserver </dev/null >/dev/null 2>&1 || true
exec "$here/wine-bounded.sh" "$@"

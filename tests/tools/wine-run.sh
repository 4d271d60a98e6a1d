#!/usr/bin/env bash
# Runs a Windows program under Wine in the build tree's own prefix ($WINEPREFIX), creating the
# prefix on first use: null graphics driver (so message boxes are real windows without a
# display), Wine's own logging off.
set -euo pipefail
: "${WINEPREFIX:?WINEPREFIX must name the Wine prefix of the build tree}"
export WINEPREFIX WINEDEBUG=${WINEDEBUG:--all} WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}
mkdir -p "$(dirname "$WINEPREFIX")"
if [ ! -f "$WINEPREFIX/.wren-ready" ]; then
    exec 9>"$WINEPREFIX.lock"
    flock 9
    if [ ! -f "$WINEPREFIX/.wren-ready" ]; then
        wineboot -i >/dev/null 2>&1 || true
        wine reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f >/dev/null 2>&1
        wineserver -k >/dev/null 2>&1 || true
        wineserver -w >/dev/null 2>&1 || true
        touch "$WINEPREFIX/.wren-ready"
    fi
    flock -u 9
fi
# Start the prefix's server here, detached from our output: a server started by the program
# would inherit the caller's stdout and stderr and keep them open (a test runner would wait for
# it) as long as any program of the prefix runs. It exits at once when one is running already.
wineserver </dev/null >/dev/null 2>&1 || true
exec wine "$@" 2> >(grep -v -e 'wine32 is missing' -e 'multiarch needs' -e 'dpkg --add-arch' -e 'apt-get install wine32' -e '^it looks like' >&2)

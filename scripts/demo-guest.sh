#!/usr/bin/env bash
# The shipped 32-bit launcher for real, in the emulated 32-bit machine (tests/guest/): the signed
# 32-bit sample client installed in the per-user layout with an install config, the log viewer
# running, then `Wrenstart.exe DIAG "some argument"`. Runs only when the guest image is already
# built (tests/guest/image.sh builds it, several minutes); otherwise says so in one line.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
if ! "$root/tests/guest/image.sh" --check >/dev/null; then
    echo "== 32-bit launcher demo skipped: the emulated 32-bit machine is not built yet" \
        "(tests/guest/image.sh builds it in several minutes; ./scripts/test.sh does too)"
    exit 0
fi
bin=$root/build/win32/bin
client=$root/build/win32/fixtures/launcher/Wrenmail32.exe
for file in "$bin/Wrenstart.exe" "$bin/Wrenlog.exe" "$client"; do
    [ -f "$file" ] || { echo "demo: $file is missing; run scripts/build.sh first" >&2; exit 1; }
done
out=$root/build/demo/guest
rm -rf "$out"
mkdir -p "$out"
cat >"$out/job.sh" <<JOB
#!/bin/sh
. '$root/tests/guest/session.sh'
export WREN_SAMPLE_CLIENT_RECORD='C:\\client.txt'
local=\$WINEPREFIX/drive_c/users/root/AppData/Local/Wrenmail
mkdir -p "\$local/Main/1.0.0/32"
cp '$client' "\$local/Main/1.0.0/32/Wrenmail32.exe"
printf '<?xml version="1.0" encoding="UTF-8"?>\r\n<Main>\r\n  <Current version="1.0.0" bitness="32"/>\r\n</Main>\r\n' \
    >"\$local/Install_config32.xml"
# Waits until a file holds a text, at most 300 s (the emulated machine can be slow).
wait_for() { i=0; while ! grep -qs "\$2" "\$1" && [ \$i -lt 300 ]; do sleep 1; i=\$((i + 1)); done; }
wine '$bin/Wrenlog.exe' -o 'C:\\log.txt' >/dev/null 2>"\$WINEPREFIX/drive_c/viewer.txt" &
wait_for "\$WINEPREFIX/drive_c/viewer.txt" 'listening on'
cd '$bin'
echo '\$ Wrenstart.exe DIAG "some argument"   (32-bit, in the guest)'
wine Wrenstart.exe DIAG "some argument"
echo "launcher exit code: \$?"
# The client runs on after the launcher has ended: its record, and the last line at the viewer.
wait_for "\$WINEPREFIX/drive_c/client.txt" 'some argument'
wait_for "\$WINEPREFIX/drive_c/log.txt" 'Starting Wrenmail at'
echo "-- log lines (Wrenlog):"
sed 's/^/   /' "\$WINEPREFIX/drive_c/log.txt"
echo "-- command line the 32-bit client received:"
sed 's/^/   /' "\$WINEPREFIX/drive_c/client.txt"
echo "-- launcher config (config32.xml):"
sed 's/^/   /' "\$local/config32.xml"
JOB
echo "== 32-bit launcher demo in the emulated 32-bit machine (about a minute on a quiet machine)"
# A busy machine slows the emulated one many times over: the bound leaves room for that.
"$root/tests/guest/run.sh" --timeout 900 --share "$root" --out "$out" "$out/job.sh"

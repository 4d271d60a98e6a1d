#!/usr/bin/env bash
# Shows the launcher working for real under Wine, in a Wine prefix of its own: a sample client
# signed by the throw-away test publisher, installed in the per-user layout with an install
# config as the installer leaves it; the diagnostic log viewer running; then
#   Wrenstart.exe DIAG -waitfinish "some argument"
# A second run simulates an upgrade while the first client still runs. Expects a finished
# build (scripts/build.sh); leaves nothing running.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bin=$root/build/win64/bin
signed_client=$root/build/win64/fixtures/launcher/Wrenmail64.exe
demo=$root/build/demo
export WINEPREFIX=$demo/wineprefix
run() { "$root/tests/tools/wine-run.sh" "$@"; }

for file in "$bin/Wrenstart.exe" "$bin/Wrenlog.exe" "$signed_client"; do
    [ -f "$file" ] || { echo "demo: $file is missing; run scripts/build.sh first" >&2; exit 1; }
done

stop_wine() { wineserver -k >/dev/null 2>&1 || true; wineserver -w >/dev/null 2>&1 || true; }
trap stop_wine EXIT

echo "== Launcher demo (Wine prefix $WINEPREFIX)"
run cmd /c exit >/dev/null 2>&1 || true # makes the prefix on first use
user=${USER:-$(id -un)}
[ -d "$WINEPREFIX/drive_c/users/$user" ] ||
    user=$(ls "$WINEPREFIX/drive_c/users" | grep -v -x -e Public -e Default | head -1)
local_app_data=$WINEPREFIX/drive_c/users/$user/AppData/Local
install_dir=$local_app_data/Wrenmail
rm -rf "$install_dir" "$demo/out"
mkdir -p "$demo/out"

install_version() { # the installer's part: the client's files, then the install config
    mkdir -p "$install_dir/Main/$1/64"
    cp "$signed_client" "$install_dir/Main/$1/64/Wrenmail64.exe"
    printf '<?xml version="1.0" encoding="UTF-8"?>\r\n<Main>\r\n  <Current version="%s" bitness="64"/>\r\n</Main>\r\n' \
        "$1" >"$install_dir/Install_config64.xml"
}

wait_for_lines() { # file count: waits (up to 20 s) until the file has that many lines
    for _ in $(seq 200); do
        [ -f "$1" ] && [ "$(wc -l <"$1")" -ge "$2" ] && return 0
        sleep 0.1
    done
    echo "demo: timed out waiting for $1" >&2
    return 1
}

# The client records its command line here (the launcher passes its environment on).
export WREN_SAMPLE_CLIENT_RECORD='C:\wren-demo-client.txt'
client_record=$WINEPREFIX/drive_c/wren-demo-client.txt
log_file=$WINEPREFIX/drive_c/wren-demo-log.txt
rm -f "$client_record" "$log_file"

# The viewer's notice goes to stderr; run it without the runner's stderr filter (which buffers).
WINEDEBUG=-all wine "$bin/Wrenlog.exe" -o 'C:\wren-demo-log.txt' >"$demo/out/wrenlog.txt" \
    2>"$demo/out/wrenlog-notice.txt" &
for _ in $(seq 200); do
    grep -q 'Wrenlog: listening' "$demo/out/wrenlog-notice.txt" 2>/dev/null && break
    sleep 0.1
done

launch() {
    echo
    echo "\$ Wrenstart.exe DIAG -waitfinish \"some argument\"   ($1)"
    local before
    before=$( [ -f "$log_file" ] && wc -l <"$log_file" || echo 0)
    local code=0
    (cd "$bin" && run Wrenstart.exe DIAG -waitfinish "some argument") || code=$?
    echo "launcher exit code: $code"
    echo "-- log lines (Wrenlog: number, time of arrival, launcher process id, text):"
    tail -n +"$((before + 1))" "$log_file" | sed 's/^/   /'
}

install_version 1.0.0
echo "-- installed version 1.0.0; install config as the installer leaves it:"
sed 's/^/   /' "$install_dir/Install_config64.xml"
# The first client keeps running for 4 s, so the second run has a client to wait for.
WREN_SAMPLE_CLIENT_STAY_MS=4000 launch "first start after the install"
wait_for_lines "$client_record" 1
echo "-- command line the client received:"
sed -n 1p "$client_record" | sed 's/^/   /'

install_version 2.0.0
echo
echo "-- upgrade: version 2.0.0 installed while version 1.0.0 still runs"
launch "start after the upgrade"
wait_for_lines "$client_record" 2
echo "-- command line the client received:"
sed -n 2p "$client_record" | sed 's/^/   /'
echo "-- launcher config with its history ($install_dir/config64.xml):"
sed 's/^/   /' "$install_dir/config64.xml"
echo
[ -f "$install_dir/Install_config64.xml" ] && echo "install config still present" ||
    echo "-- the install config was taken over and deleted"

#!/usr/bin/env bash
# The main job: sets up the machine, builds both targets and shows the launcher and the host
# working for real under Wine (and the host's wheel script in headless Chromium), and the shipped
# 32-bit launcher in the emulated 32-bit machine when its image is built.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"
"$root/scripts/build.sh"
for part in demo-launcher.sh demo-host.sh demo-guest.sh; do
    if [ -x "$root/scripts/$part" ]; then
        "$root/scripts/$part"
    fi
done

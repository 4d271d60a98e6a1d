#!/usr/bin/env bash
# Installs what building and testing need on a fresh Debian machine; does nothing for what is
# already there.
set -euo pipefail
packages=(mingw-w64 wine wine64 osslsigncode cmake ninja-build openssl googletest chromium
          clang libclang-rt-14-dev python3)
missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
# Node.js may come with its own npm (not Debian's packages): only ask apt for what is absent.
command -v node >/dev/null || missing+=(nodejs)
command -v npm >/dev/null || missing+=(npm)
if [ ${#missing[@]} -gt 0 ]; then
    echo "setup: installing ${missing[*]}"
    SUDO=; [ "$(id -u)" -eq 0 ] || SUDO=sudo
    $SUDO apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "${missing[@]}" >/dev/null
fi
# Browser-test packages (playwright-core drives Debian's chromium; no browser download).
root=$(cd "$(dirname "$0")/.." && pwd)
if [ -f "$root/tests/browser/package.json" ] && [ ! -d "$root/tests/browser/node_modules" ]; then
    echo "setup: installing the browser tests' npm packages"
    (cd "$root/tests/browser" && PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm ci --no-audit --no-fund --loglevel=error)
fi

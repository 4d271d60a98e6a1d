#!/usr/bin/env bash
# Tests of scripts/release.sh on two fresh clones of the current commit (what is committed, not
# the working tree's changes):
#   - reproducible: the clones, in folders of different path lengths and built a few seconds
#     apart, give the same SHA256SUMS (of the 64-bit programs, which both clones build), and
#     every release folder's sdk/wrenmail-page.d.ts is the committed page typings;
#   - what a release carries: programs that pass the binary check, and in each target folder the
#     third-party notices and the SPDX bill of materials, whole and the same from both clones;
#   - one version: a changed VERSION file names the release folders and fills both programs'
#     version resources; a dirty tree is refused, and built with --allow-dirty only when asked;
#   - signing with the build's kind of throw-away PKI: a PEM key and chain, a PKCS#12 file with
#     a password file and an RFC 3161 time stamp from a local server, and every failure case
#     (exit 1, a clear message, dist/ left as it was).
# Every case prints PASS, FAIL or SKIP (with its reason); the script fails when any case fails.
#
#   test-release.sh [WORKDIR]    (default: a new temporary folder, removed at the end)
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
export JOBS=${JOBS:-4}
keep=no
if [ $# -ge 1 ]; then tmp=$1; keep=yes; rm -rf "$tmp"; mkdir -p "$tmp"; else tmp=$(mktemp -d); fi
tmp=$(cd "$tmp" && pwd)
failures=0
pass() { echo "PASS $1"; }
failed() { echo "FAIL $1: $2"; failures=$((failures + 1)); }
skip() { echo "SKIP $1: $2"; }
tsa_pid=
cleanup() {
    [ -z "$tsa_pid" ] || kill "$tsa_pid" 2>/dev/null
    for clone in "$tmp"/a "$tmp"/clone-in-a-folder-with-a-much-longer-path/b; do
        [ ! -d "$clone/build/release-win64/wineprefix" ] ||
            WINEPREFIX=$clone/build/release-win64/wineprefix wineserver -k >/dev/null 2>&1
    done
    [ $keep = yes ] || rm -rf "$tmp"
}
trap cleanup EXIT

commit=$(git -C "$root" rev-parse HEAD)
a=$tmp/a
b=$tmp/clone-in-a-folder-with-a-much-longer-path/b
for clone in "$a" "$b"; do
    git clone -q --no-checkout "$root" "$clone" && git -C "$clone" checkout -q --detach "$commit" ||
        { echo "FAIL setup: cannot clone $root at $commit"; exit 1; }
done
version=$(head -n 1 "$root/VERSION")

# Runs release.sh in clone $1 with the remaining arguments; output in $tmp/out, exit in $rc.
release() {
    local clone=$1
    shift
    rc=0
    "$clone/scripts/release.sh" "$@" >"$tmp/out" 2>&1 || rc=$?
}
show() { sed 's/^/    | /' "$tmp/out" | tail -n 25; }

# The FileVersion and ProductVersion texts and the fixed numbers of a PE's version resource.
version_resource() {
    python3 - "$1" <<'PY'
import struct, sys
data = open(sys.argv[1], "rb").read()
def text(name):
    key = (name + "\0").encode("utf-16-le")
    i = data.find(key)
    if i < 0:
        return "?"
    i += len(key)
    i += -i % 4  # the value starts on a 32-bit boundary
    return data[i:data.find(b"\0\0", i) + 1].decode("utf-16-le").rstrip("\0")
i = data.find(struct.pack("<I", 0xFEEF04BD))
fv = struct.unpack_from("<IIII", data, i + 8)
numbers = lambda ms, ls: f"{ms >> 16}.{ms & 0xFFFF}.{ls >> 16}.{ls & 0xFFFF}"
print(text("FileVersion"), text("ProductVersion"), numbers(fv[0], fv[1]), numbers(fv[2], fv[3]))
PY
}

# Clone a builds both targets (the whole release), clone b the 64-bit one a few seconds later:
# that halves the second build's time and still compares every 64-bit program.
echo "== release builds of $commit in two clones (${SECONDS}s)"
("$a/scripts/release.sh" >"$tmp/a.log" 2>&1; echo $? >"$tmp/a.rc") &
sleep 5
release "$b" --targets win64
wait
cp "$tmp/out" "$tmp/b.log"
if [ "$(cat "$tmp/a.rc")" != 0 ] || [ $rc != 0 ]; then
    failed "release builds" "release.sh failed"; tail -n 20 "$tmp/a.log" "$tmp/b.log"
    echo "release tests: $failures FAILED"; exit 1
fi
pass "release builds (unsigned; clone a both targets, clone b win64)"

# Same commit, different folders and times: the same bytes.
if [ "$(grep -- -win64/ "$a/dist/SHA256SUMS")" = "$(cat "$b/dist/SHA256SUMS")" ]; then
    pass "reproducible: identical SHA256SUMS of the 64-bit programs from $a and $b"
else
    failed "reproducible" "the clones' SHA256SUMS differ"
    diff <(grep -- -win64/ "$a/dist/SHA256SUMS") "$b/dist/SHA256SUMS"
    while read -r _ file; do
        echo "    $file: $(cmp -l "$a/dist/$file" "$b/dist/$file" 2>&1 | wc -l) bytes differ"
    done <"$b/dist/SHA256SUMS"
fi
expected=(Wrenstart.exe Wrenhost.exe tools/Wrenlog.exe sdk/wrenmail-page.d.ts)
missing=
for t in win32 win64; do
    for f in "${expected[@]}"; do
        grep -q " Wrenmail-$version-$t/$f\$" "$a/dist/SHA256SUMS" || missing+=" Wrenmail-$version-$t/$f"
    done
done
(cd "$a/dist" && sha256sum --quiet -c SHA256SUMS) >/dev/null 2>&1 || missing+=" (SHA256SUMS does not match the files)"
if [ -z "$missing" ]; then pass "dist/ holds the programs of both targets, SHA256SUMS matches"; else
    failed "dist contents" "missing:$missing"; fi
# The page typings: in each target's sdk/ of both clones, byte for byte the committed file.
typings_bad=
for release in "$a/dist/Wrenmail-$version-win32" "$a/dist/Wrenmail-$version-win64" "$b/dist/Wrenmail-$version-win64"; do
    cmp -s "$release/sdk/wrenmail-page.d.ts" "$a/host/wrenmail-page.d.ts" || typings_bad+=" $release/sdk/wrenmail-page.d.ts"
done
if [ -z "$typings_bad" ]; then pass "sdk/wrenmail-page.d.ts in every release folder of both clones, identical to the commit's"; else
    failed "sdk typings" "missing or different:$typings_bad"; fi
bad=
for f in "$a/dist/Wrenmail-$version"-win*/*.exe; do
    got=$(version_resource "$f")
    [ "$got" = "$version.0 $version.0 $version.0 $version.0" ] || bad+=" $(basename "$f"):[$got]"
done
if [ -z "$bad" ]; then pass "version resources say $version.0"; else failed "version resources" "$bad"; fi
if grep -q -a -e "$a" -e "$b" -e "$tmp" "$a"/dist/Wrenmail-*/*.exe "$a"/dist/Wrenmail-*/*.txt \
    "$a"/dist/Wrenmail-*/*.json; then
    failed "no build paths" "a build folder's path is in a binary"
else
    pass "no build paths in the binaries"
fi

# Every program of the release carries the mitigations the test builds are checked for.
unchecked=
for t in win32 win64; do
    case $t in win32) objdump=i686-w64-mingw32-objdump bits=32 ;; *) objdump=x86_64-w64-mingw32-objdump bits=64 ;; esac
    folder=$a/dist/Wrenmail-$version-$t
    "$root/tests/tools/check-binaries.sh" "$objdump" "$bits" --known-dlls-only "$folder"/Wrenstart.exe \
        "$folder"/Wrenhost.exe --tool "$folder"/tools/*.exe >"$tmp/check" 2>&1 ||
        unchecked+=" $t: $(grep '^FAIL' "$tmp/check" | tr '\n' ';')"
done
if [ -z "$unchecked" ]; then
    pass "release binaries: ASLR, DEP, relocations, stack cookies, a large-address-aware host, KnownDLL imports"
else
    failed "release binaries" "$unchecked"
fi

# The third-party notices and the bill of materials: in each target folder, whole, naming our
# programs (with the SHA-256 of the files beside them) and every runtime component with the
# version of the package it came from; the 64-bit ones byte for byte the same from both clones.
commit_time=$(git -C "$root" show -s --format=%ct "$commit")
about_problems=
for t in win32 win64; do
    folder=$a/dist/Wrenmail-$version-$t
    case $t in win32) arch=i686 ;; *) arch=x86-64 ;; esac
    about_problems+=$(python3 - "$folder" "$commit_time" "$arch" <<'PY'
import datetime, hashlib, json, os, subprocess, sys
folder, commit_time, arch = sys.argv[1], int(sys.argv[2]), sys.argv[3]
problems = []
def version(package):
    return subprocess.run(["dpkg-query", "-W", "-f=${Version}", package], capture_output=True,
                          text=True).stdout
components = {  # name in the documents: the package it comes from
    "libstdc++": f"g++-mingw-w64-{arch}-posix", "libgcc": f"gcc-mingw-w64-{arch}-posix",
    "libssp": f"gcc-mingw-w64-{arch}-posix", "winpthreads": f"mingw-w64-{arch}-dev",
    "mingw-w64 runtime": f"mingw-w64-{arch}-dev"}
programs = ["Wrenstart.exe", "Wrenhost.exe", "tools/Wrenlog.exe", "tools/Wrencheck.exe",
            "tools/wrendebug.exe"]
try:
    sbom = json.load(open(os.path.join(folder, "sbom.spdx.json"), encoding="utf-8"))
    notices = open(os.path.join(folder, "THIRD-PARTY-NOTICES.txt"), encoding="utf-8").read()
except (OSError, ValueError) as e:
    print(f" {os.path.basename(folder)}: {e};")
    sys.exit()
if sbom.get("spdxVersion") != "SPDX-2.3" or sbom.get("dataLicense") != "CC0-1.0":
    problems.append("not an SPDX 2.3 document")
for field in ("SPDXID", "name", "documentNamespace", "creationInfo", "packages"):
    if field not in sbom:
        problems.append(f"no {field}")
created = datetime.datetime.fromtimestamp(commit_time, datetime.timezone.utc)
if sbom.get("creationInfo", {}).get("created") != created.strftime("%Y-%m-%dT%H:%M:%SZ"):
    problems.append("its creation time is not the commit's")
packages = {p.get("packageFileName") or p.get("name"): p for p in sbom.get("packages", [])}
for program in programs:
    digest = hashlib.sha256(open(os.path.join(folder, program), "rb").read()).hexdigest()
    sums = [c["checksumValue"] for c in packages.get(program, {}).get("checksums", [])
            if c.get("algorithm") == "SHA256"]
    if sums != [digest]:
        problems.append(f"{program} is not named with its SHA-256")
for name, package in components.items():
    if packages.get(name, {}).get("versionInfo") != version(package):
        problems.append(f"{name} is not named with the version of {package}")
    if name not in notices:
        problems.append(f"the notices do not name {name}")
for text in ("GCC RUNTIME LIBRARY EXCEPTION", "GNU GENERAL PUBLIC LICENSE",
             "Files: mingw-w64-libraries/winpthreads/*", "License: ZPL-2.1"):
    if text not in notices:
        problems.append(f"the notices lack \"{text}\"")
if problems:
    print(f" {os.path.basename(folder)}: {'; '.join(problems)};")
PY
)
done
for f in THIRD-PARTY-NOTICES.txt sbom.spdx.json; do
    cmp -s "$a/dist/Wrenmail-$version-win64/$f" "$b/dist/Wrenmail-$version-win64/$f" ||
        about_problems+=" $f differs between the clones;"
    grep -q " Wrenmail-$version-win32/$f\$" "$a/dist/SHA256SUMS" && grep -q " Wrenmail-$version-win64/$f\$" "$a/dist/SHA256SUMS" ||
        about_problems+=" SHA256SUMS does not cover $f;"
done
if [ -z "$about_problems" ]; then
    pass "third-party notices and SPDX bill of materials in both folders, whole, covered by SHA256SUMS, the same from both clones"
else
    failed "third-party notices and bill of materials" "$about_problems"
fi

echo "== version and uncommitted changes (${SECONDS}s)"
before=$(cat "$b/dist/SHA256SUMS")
echo "7.3.12" >"$b/VERSION"
release "$b" --targets win64
if [ $rc = 1 ] && grep -q 'uncommitted changes' "$tmp/out" && [ "$(cat "$b/dist/SHA256SUMS")" = "$before" ]; then
    pass "a dirty tree is refused, dist/ untouched"
else
    failed "dirty tree refused" "exit $rc"; show
fi
release "$b" --targets win64 --allow-dirty
got=$(version_resource "$b/dist/Wrenmail-7.3.12-win64/Wrenstart.exe" 2>/dev/null)
got_host=$(version_resource "$b/dist/Wrenmail-7.3.12-win64/Wrenhost.exe" 2>/dev/null)
if [ $rc = 0 ] && [ "$got" = "7.3.12.0 7.3.12.0 7.3.12.0 7.3.12.0" ] && [ "$got_host" = "$got" ] &&
    grep -q 'with uncommitted changes' "$b/dist/SOURCE" && grep -q WARNING "$tmp/out"; then
    pass "--allow-dirty builds, names it; VERSION 7.3.12 names the folder and both version resources"
else
    failed "VERSION change" "exit $rc, Wrenstart [$got], Wrenhost [$got_host]"; show
fi
git -C "$b" checkout -q VERSION

echo "== signing (${SECONDS}s)"
pki=$tmp/pki
"$root/tests/tools/testpki/make-pki.sh" "$pki" "Norrow Software"
leaf() { # leaf NAME SUBJECT EXTENSIONS...: a leaf of the test root with the given extensions
    local name=$1 subject=$2
    shift 2
    printf '%s\n' basicConstraints=critical,CA:FALSE keyUsage=critical,digitalSignature "$@" >"$pki/$name.ext"
    openssl genrsa -out "$pki/$name.key" 2048 2>/dev/null
    openssl req -new -key "$pki/$name.key" -subj "$subject" -out "$pki/$name.csr"
    openssl x509 -req -in "$pki/$name.csr" -CA "$pki/ca.pem" -CAkey "$pki/ca.key" -set_serial "0x$(openssl rand -hex 8)" \
        -sha256 -days 30 -extfile "$pki/$name.ext" -out "$pki/$name.pem" 2>/dev/null
    cat "$pki/$name.pem" "$pki/ca.pem" >"$pki/$name.chain.pem"
}
leaf tls "/CN=Norrow Software Ltd" extendedKeyUsage=serverAuth
leaf tsa "/CN=Wrenmail Test TSA" extendedKeyUsage=critical,timeStamping
openssl req -new -x509 -newkey rsa:2048 -nodes -keyout "$pki/other-ca.key" -subj "/CN=Some Other Root" \
    -days 30 -out "$pki/other-ca.pem" 2>/dev/null
printf 'correct horse battery\n' >"$pki/password"
printf 'wrong\n' >"$pki/wrong-password"
openssl pkcs12 -export -inkey "$pki/good.key" -in "$pki/good.pem" -certfile "$pki/ca.pem" \
    -passout "file:$pki/password" -out "$pki/good.p12"
openssl pkey -in "$pki/good.key" -aes256 -passout "file:$pki/password" -out "$pki/good.enc.key"
printf 'this is not a key\n' >"$pki/garbage.key"
cp "$pki/good.key" "$pki/locked.key"
chmod 000 "$pki/locked.key"
mkdir -p "$tmp/tsa"
cp "$pki/tsa.key" "$pki/tsa.pem" "$pki/ca.pem" "$tmp/tsa/"
python3 "$here/tsa-server.py" "$tmp/tsa" "$tmp/tsa/port" &
tsa_pid=$!
for _ in $(seq 100); do [ -s "$tmp/tsa/port" ] && break; sleep 0.1; done
tsa_url=http://127.0.0.1:$(cat "$tmp/tsa/port")/
# A loopback port with no server behind it: the TSA server's port after a bind-and-close.
dead_url=http://127.0.0.1:$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')/
unsigned_sums=$(cat "$a/dist/SHA256SUMS")
have_checker=no
[ -f "$a/build/release-win64/bin/Wrencheck.exe" ] && have_checker=yes

# Every signature in dist/ verifies, SHA256SUMS matches, and removing the signatures gives back
# exactly the unsigned release (the rebuild check of the README).
check_signed_dist() {
    local why="" f
    while read -r _ f; do
        [[ $f == *.exe ]] || continue # the notices and the bill of materials are not signed
        osslsigncode verify -CAfile "$pki/ca.pem" -TSA-CAfile "$pki/ca.pem" -in "$a/dist/$f" >"$tmp/verify" 2>&1 ||
            why+=" $f does not verify;"
        [ -z "${1:-}" ] || grep -q '^Timestamp Server Signature verification: ok' "$tmp/verify" || why+=" $f has no time stamp;"
        rm -f "$tmp/unsigned.exe"
        osslsigncode remove-signature -in "$a/dist/$f" -out "$tmp/unsigned.exe" >/dev/null 2>&1
        grep -q "^$(sha256sum <"$tmp/unsigned.exe" | cut -d' ' -f1)  $f\$" <<<"$unsigned_sums" ||
            why+=" $f without its signature is not the unsigned release file;"
    done <"$a/dist/SHA256SUMS"
    (cd "$a/dist" && sha256sum --quiet -c SHA256SUMS) >/dev/null 2>&1 || why+=" SHA256SUMS does not match;"
    if [ $have_checker = yes ]; then
        [ "$(grep -c '(launcher check' "$tmp/out")" = "$(grep -c ' Wrenmail-[^/]*-win64/.*\.exe$' "$a/dist/SHA256SUMS")" ] ||
            why+=" not every 64-bit program passed the launcher check;"
    fi
    echo "$why"
}

# name | arguments (environment in front of release.sh where given; run in $pki, so relative
# names are the caller's) | time stamp expected
signed_cases=(
    "PEM key and chain as options, relative names|--key good.key --chain good.chain.pem --ca ./ca.pem|"
    "encrypted PEM key with a password file|--key good.enc.key --chain good.chain.pem --password-file password --ca ca.pem|"
    "PKCS#12 with a password file and a time stamp, from the environment|env WREN_SIGN_PKCS12=$pki/good.p12 WREN_SIGN_PASSWORD_FILE=$pki/password WREN_SIGN_TIMESTAMP_URL=$tsa_url WREN_SIGN_CA=$pki/ca.pem|ts"
)
# openssl and osslsigncode, recording their arguments for the password check below.
mkdir -p "$tmp/shim"
for tool in openssl osslsigncode; do
    printf '#!/bin/sh\necho "%s $*" >>"%s"\nexec %s "$@"\n' "$tool" "$tmp/argv.log" "$(command -v $tool)" >"$tmp/shim/$tool"
    chmod +x "$tmp/shim/$tool"
done
for row in "${signed_cases[@]}"; do
    IFS='|' read -r name args ts <<<"$row"
    read -r -a words <<<"$args"
    rc=0
    if [ "${words[0]}" = env ]; then
        (cd "$pki" && PATH=$tmp/shim:$PATH env "${words[@]:1}" "$a/scripts/release.sh") >"$tmp/out" 2>&1 || rc=$?
    else
        (cd "$pki" && PATH=$tmp/shim:$PATH "$a/scripts/release.sh" "${words[@]}") >"$tmp/out" 2>&1 || rc=$?
    fi
    why=$(check_signed_dist "$ts")
    if [ $rc = 0 ] && [ -z "$why" ]; then pass "signed: $name"; else failed "signed: $name" "exit $rc;$why"; show; fi
done
if [ $have_checker = yes ]; then
    pass "the launcher's own check (Wrencheck.exe under Wine) accepted every signed 64-bit program"
else
    skip "launcher check" "this commit builds no Wrencheck.exe; release.sh said: $(grep -o 'launcher check.*' "$tmp/out" | head -n 1)"
fi

# The password never goes on a command line: every openssl and osslsigncode the signed cases
# started recorded its arguments.
if [ ! -s "$tmp/argv.log" ] || ! grep -q -- '-readpass' "$tmp/argv.log"; then
    failed "password only in files" "no osslsigncode call with -readpass was recorded"
elif grep -q -F -e "$(head -n 1 "$pki/password")" "$tmp/argv.log"; then
    failed "password only in files" "the password was on a command line: $(grep -F -e "$(head -n 1 "$pki/password")" "$tmp/argv.log" | head -n 1)"
else
    pass "the password is read from its file, never passed on a command line ($(wc -l <"$tmp/argv.log") calls recorded)"
fi

# name | arguments | message expected on stderr
failure_cases=(
    "missing key|--key $pki/nothing.key --chain $pki/good.chain.pem|key .*nothing.key is missing or unreadable"
    "unreadable key (not a key)|--key $pki/garbage.key --chain $pki/good.chain.pem|cannot read the key"
    "wrong password for an encrypted PEM key|--key $pki/good.enc.key --chain $pki/good.chain.pem --password-file $pki/wrong-password|cannot read the key"
    "key of another certificate|--key $pki/case.key --chain $pki/good.chain.pem|does not belong to"
    "missing PKCS#12 file|--pkcs12 $pki/nothing.p12 --password-file $pki/password|PKCS#12 file .* is missing or unreadable"
    "missing password file|--pkcs12 $pki/good.p12 --password-file $pki/nothing|password file .* is missing or unreadable"
    "wrong password|--pkcs12 $pki/good.p12 --password-file $pki/wrong-password|wrong password"
    "PKCS#12 without its password file|--pkcs12 $pki/good.p12|wrong password"
    "certificate not for code signing|--key $pki/tls.key --chain $pki/tls.chain.pem --ca $pki/ca.pem|not valid for code signing"
    "verification against another root fails|--key $pki/good.key --chain $pki/good.chain.pem --ca $pki/other-ca.pem|does not verify"
    "time-stamp server unreachable|--key $pki/good.key --chain $pki/good.chain.pem --ca $pki/ca.pem --timestamp-url $dead_url|signing .* failed"
    "password file without a key|--password-file $pki/password|no key"
)
if [ "$(id -u)" != 0 ]; then
    failure_cases+=("key without read permission|--key $pki/locked.key --chain $pki/good.chain.pem|missing or unreadable")
else
    skip "key without read permission" "running as root, which reads any file"
fi
if [ $have_checker = yes ]; then
    # osslsigncode accepts this signer; the launcher does not (no name holding the publisher).
    failure_cases+=("the launcher's check rejects the signer|--key $pki/noname.key --chain $pki/noname.chain.pem --ca $pki/ca.pem|launcher's check rejects")
else
    skip "launcher check rejects a signer without the publisher's name" "this commit builds no Wrencheck.exe"
fi
before=$(cd "$a/dist" && find . -type f -exec sha256sum {} + | LC_ALL=C sort)
for row in "${failure_cases[@]}"; do
    IFS='|' read -r name args message <<<"$row"
    read -r -a words <<<"$args"
    release "$a" --targets win64 "${words[@]}"
    after=$(cd "$a/dist" && find . -type f -exec sha256sum {} + | LC_ALL=C sort)
    leftovers=$(find "$a" -maxdepth 1 -name '.release-staging.*')
    if [ $rc = 1 ] && grep -q "release: error: .*$message" "$tmp/out" && [ "$after" = "$before" ] && [ -z "$leftovers" ]; then
        pass "refused: $name ($(grep 'release: error:' "$tmp/out" | head -n 1))"
    else
        failed "refused: $name" "exit $rc (want 1), message /$message/, dist unchanged: $([ "$after" = "$before" ] && echo yes || echo NO), staging left: ${leftovers:-none}"
        show
    fi
done

echo "== done (${SECONDS}s)"
if [ $failures -eq 0 ]; then echo "release tests: all passed"; else echo "release tests: $failures FAILED"; fi
[ $failures -eq 0 ]

#!/usr/bin/env bash
# Builds the shipped programs of both targets in release form (no tests) into dist/, one folder
# per target named after the version, signs them when given a code-signing key, verifies every
# signature, writes each folder's third-party notices and SPDX bill of materials
# (scripts/third-party.py) and dist/SHA256SUMS. The binaries are reproducible: the same commit
# gives the same unsigned files in any folder at any time (README: "Releases").
#
#   release.sh [options]
#     --targets LIST          win32,win64 (default: both)
#     --dist DIR              where the release goes (default: dist/ in the repository)
#     --allow-dirty           build even with uncommitted changes (named in the output and in
#                             dist/SOURCE); without it a dirty tree is refused
#   Signing (each option also comes from the environment variable named after it):
#     --pkcs12 FILE           WREN_SIGN_PKCS12         key and certificate chain, PKCS#12
#     --key FILE              WREN_SIGN_KEY            or a PEM private key ...
#     --chain FILE            WREN_SIGN_CHAIN          ... and its PEM chain, signer first
#     --password-file FILE    WREN_SIGN_PASSWORD_FILE  password of the PKCS#12 file or the key
#     --timestamp-url URL     WREN_SIGN_TIMESTAMP_URL  RFC 3161 time-stamp server
#     --ca FILE               WREN_SIGN_CA             roots trusted when verifying the
#                                                      signatures and time stamps (default:
#                                                      the system's roots)
#     --launcher-check MODE   WREN_SIGN_LAUNCHER_CHECK auto|on|off: run the launcher's own
#                             check (Wrencheck.exe, under Wine) on the signed 64-bit programs;
#                             auto runs it when the build has Wrencheck.exe
#
# Exit codes: 0 done, 1 failed (dist/ is left as it was), 2 usage error.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
jobs=${JOBS:-$(nproc)}
osslsigncode=${OSSLSIGNCODE:-osslsigncode}

fail() { echo "release: error: $*" >&2; exit 1; }
usage() { echo "release: $*" >&2; sed -n '2,/^# Exit codes/p' "$0" | sed 's/^# \{0,1\}//' >&2; exit 2; }

targets=win32,win64
dist=$root/dist
allow_dirty=no
pkcs12=${WREN_SIGN_PKCS12:-}
key=${WREN_SIGN_KEY:-}
chain=${WREN_SIGN_CHAIN:-}
password_file=${WREN_SIGN_PASSWORD_FILE:-}
timestamp_url=${WREN_SIGN_TIMESTAMP_URL:-}
ca=${WREN_SIGN_CA:-}
launcher_check=${WREN_SIGN_LAUNCHER_CHECK:-auto}
while [ $# -gt 0 ]; do
    case $1 in
    --targets | --dist | --pkcs12 | --key | --chain | --password-file | --timestamp-url | --ca | \
        --launcher-check)
        [ $# -ge 2 ] || usage "$1 needs a value"
        case $1 in
        --targets) targets=$2 ;;
        --dist) dist=$2 ;;
        --pkcs12) pkcs12=$2 ;;
        --key) key=$2 ;;
        --chain) chain=$2 ;;
        --password-file) password_file=$2 ;;
        --timestamp-url) timestamp_url=$2 ;;
        --ca) ca=$2 ;;
        --launcher-check) launcher_check=$2 ;;
        esac
        shift 2
        ;;
    --allow-dirty) allow_dirty=yes; shift ;;
    -h | --help) usage "usage:" ;;
    *) usage "unknown argument: $1" ;;
    esac
done
IFS=, read -r -a target_list <<<"$targets"
[ ${#target_list[@]} -gt 0 ] || usage "--targets names no target"
for t in "${target_list[@]}"; do
    case $t in win32 | win64) ;; *) usage "unknown target: $t (win32 or win64)" ;; esac
done
case $launcher_check in auto | on | off) ;; *) usage "--launcher-check takes auto, on or off" ;; esac
# Files are named relative to where the caller stands; the script works from the repository.
absolute() { [ -z "$1" ] || realpath -m -- "$1"; }
pkcs12=$(absolute "$pkcs12")
key=$(absolute "$key")
chain=$(absolute "$chain")
password_file=$(absolute "$password_file")
ca=$(absolute "$ca")
dist=$(absolute "$dist")
cd "$root" # the presets are read from here

# --- Source: a release is built from a commit; uncommitted changes are refused or named.
commit=$(git -C "$root" rev-parse --verify HEAD 2>/dev/null) || fail "$root is not a git checkout"
changes=$(git -C "$root" status --porcelain)
source_line="commit $commit"
if [ -n "$changes" ]; then
    if [ $allow_dirty = no ]; then
        printf '%s\n' "$changes" >&2
        fail "the tree has uncommitted changes (above): commit them, or pass --allow-dirty"
    fi
    source_line="commit $commit with uncommitted changes (not reproducible from the commit)"
    echo "release: WARNING: building with uncommitted changes:" >&2
    printf '%s\n' "$changes" >&2
fi

work=$(mktemp -d)
stage=
cleanup() {
    rm -rf "$work"
    [ -z "$stage" ] || rm -rf "$stage"
}
trap cleanup EXIT

# --- Signing inputs are checked before anything is built, with errors that say what is wrong.
sign=no
readable() { [ -f "$2" ] && [ -r "$2" ] || fail "$1 $2 is missing or unreadable"; }
if [ -n "$pkcs12$key$chain" ]; then
    sign=yes
    [ -z "$pkcs12" ] || [ -z "$key$chain" ] || fail "give either a PKCS#12 file or a PEM key and chain, not both"
    [ -n "$pkcs12" ] || { [ -n "$key" ] && [ -n "$chain" ]; } ||
        fail "a PEM key needs its chain and a chain its key (--key and --chain)"
    passin=(-passin pass:) # no password file: an empty password, never a prompt
    if [ -n "$password_file" ]; then
        readable "password file" "$password_file"
        passin=(-passin "file:$password_file")
    fi
    leaf=$work/leaf.pem
    if [ -n "$pkcs12" ]; then
        readable "PKCS#12 file" "$pkcs12"
        if ! openssl pkcs12 -in "$pkcs12" "${passin[@]}" -nokeys -clcerts -out "$leaf" 2>"$work/err"; then
            grep -qi 'mac verify' "$work/err" && fail "wrong password for the PKCS#12 file $pkcs12"
            fail "cannot read the PKCS#12 file $pkcs12: $(head -n 1 "$work/err")"
        fi
        [ -s "$leaf" ] || fail "the PKCS#12 file $pkcs12 holds no certificate for its key"
        sign_args=(-pkcs12 "$pkcs12")
    else
        readable "key" "$key"
        readable "certificate chain" "$chain"
        openssl pkey -in "$key" "${passin[@]}" -noout 2>/dev/null </dev/null ||
            fail "cannot read the key $key: wrong password, or not a PEM private key"
        openssl x509 -in "$chain" -out "$leaf" 2>/dev/null ||
            fail "the chain $chain holds no PEM certificate"
        [ "$(openssl pkey -in "$key" "${passin[@]}" -pubout 2>/dev/null </dev/null)" = \
            "$(openssl x509 -in "$leaf" -noout -pubkey)" ] ||
            fail "the key $key does not belong to the first certificate of $chain"
        sign_args=(-certs "$chain" -key "$key")
    fi
    [ -z "$password_file" ] || sign_args+=(-readpass "$password_file")
    subject=$(openssl x509 -in "$leaf" -noout -subject -nameopt oneline)
    openssl x509 -in "$leaf" -noout -ext extendedKeyUsage 2>/dev/null | grep -q 'Code Signing' ||
        fail "the certificate ($subject) is not valid for code signing: it has no code-signing extended key usage"
    openssl x509 -in "$leaf" -noout -checkend 0 >/dev/null ||
        fail "the certificate ($subject) has expired"
    [ -z "$timestamp_url" ] || sign_args+=(-ts "$timestamp_url")
    verify_args=()
    [ -z "$ca" ] || { readable "root file" "$ca"; verify_args=(-CAfile "$ca" -TSA-CAfile "$ca"); }
    echo "release: signing as $subject${timestamp_url:+, time stamps from $timestamp_url}"
elif [ -n "$password_file$timestamp_url$ca" ]; then
    fail "a password file, time-stamp URL or roots file was given but no key (--pkcs12, or --key and --chain)"
fi

# --- Build each target in release form and install its programs into the staging folder.
mkdir -p "$(dirname "$dist")"
stage=$(mktemp -d "$(dirname "$dist")/.release-staging.XXXXXX")
version=
declare -A compilers publishers
for t in "${target_list[@]}"; do
    echo "== release build of $t"
    cmake --preset "release-$t" >/dev/null
    cmake --build --preset "release-$t" -j "$jobs"
    cache=$root/build/release-$t/CMakeCache.txt
    version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$cache")
    [ -n "$version" ] || fail "no version in $cache"
    folder=$stage/Wrenmail-$version-$t
    cmake --install "$root/build/release-$t" --prefix "$folder" >/dev/null
    # The toolchain file sets the compiler; CMake records what it found here.
    compilers[$t]=$(sed -n 's/^set(CMAKE_CXX_COMPILER "\(.*\)")$/\1/p' \
        "$root/build/release-$t"/CMakeFiles/*/CMakeCXXCompiler.cmake | head -n 1)
    [ -n "${compilers[$t]}" ] || fail "no C++ compiler recorded in build/release-$t"
    publishers[$t]=$(sed -n 's/^WRENSTART_PUBLISHER:[A-Z]*=//p' "$cache")
done
mapfile -t exes < <(cd "$stage" && find . -name '*.exe' -type f | LC_ALL=C sort)
[ ${#exes[@]} -gt 0 ] || fail "the release builds installed no program"
# The signer's form (padded length, PE checksum): removing the signature from a signed release
# file gives back exactly this file.
(cd "$stage" && python3 "$root/scripts/pe-checksum.py" "${exes[@]}")

# --- Sign, then verify every signature made.
if [ $sign = yes ]; then
    for exe in "${exes[@]}"; do
        "$osslsigncode" sign "${sign_args[@]}" -h sha256 -in "$stage/$exe" -out "$stage/$exe.signed" \
            >"$work/sign.log" 2>&1 || { cat "$work/sign.log" >&2; fail "signing $exe failed"; }
        mv "$stage/$exe.signed" "$stage/$exe"
    done
    for exe in "${exes[@]}"; do
        "$osslsigncode" verify "${verify_args[@]}" -in "$stage/$exe" >"$work/verify.log" 2>&1 ||
            { cat "$work/verify.log" >&2; fail "the signature of $exe does not verify"; }
        if [ -n "$timestamp_url" ] && ! grep -q '^Timestamp Server Signature verification: ok' "$work/verify.log"; then
            cat "$work/verify.log" >&2
            fail "the time stamp of $exe does not verify"
        fi
        echo "verified: $exe (osslsigncode)"
    done
    checker=$root/build/release-win64/bin/Wrencheck.exe
    if [ "$launcher_check" = off ]; then
        echo "release: launcher check: off"
    elif [[ " ${target_list[*]} " != *" win64 "* ]] || [ ! -f "$checker" ]; then
        [ "$launcher_check" = auto ] || fail "the launcher check needs the 64-bit build's Wrencheck.exe"
        echo "release: launcher check SKIPPED: no 64-bit Wrencheck.exe in this build"
    else
        publisher=$(sed -n 's/^WRENSTART_PUBLISHER:STRING=//p' "$root/build/release-win64/CMakeCache.txt")
        export WINEPREFIX=$root/build/release-win64/wineprefix
        for exe in "${exes[@]}"; do
            [[ $exe == ./Wrenmail-*-win64/* ]] || continue
            status=0
            "$root/tests/tools/wine-run.sh" "$checker" "Z:$(tr / '\\' <<<"$stage/${exe#./}")" "$publisher" \
                >"$work/check.log" 2>&1 || status=$?
            [ $status -eq 0 ] || { cat "$work/check.log" >&2; fail "the launcher's check rejects $exe (exit $status)"; }
            echo "verified: $exe (launcher check, publisher \"$publisher\")"
        done
        wineserver -k >/dev/null 2>&1 || true
    fi
fi

# --- What each target folder carries about the software in it: the licence texts of the
# toolchain's runtime linked into every program, and a bill of materials of the final (signed)
# programs. Its time is the commit's, so the same commit gives the same files.
created=$(git -C "$root" show -s --format=%ct HEAD)
about=()
for t in "${target_list[@]}"; do
    python3 "$root/scripts/third-party.py" "$stage/Wrenmail-$version-$t" \
        --compiler "${compilers[$t]}" --version "$version" --target "$t" \
        --publisher "${publishers[$t]}" --created "$created" ||
        fail "cannot write the third-party notices and bill of materials of $t"
    about+=("./Wrenmail-$version-$t/THIRD-PARTY-NOTICES.txt" "./Wrenmail-$version-$t/sbom.spdx.json"
            "./Wrenmail-$version-$t/sdk/wrenmail-page.d.ts")
done

# --- Checksums, then the finished release replaces dist/ in one step.
(cd "$stage" && sha256sum "${exes[@]#./}" "${about[@]#./}" >SHA256SUMS)
echo "$source_line" >"$stage/SOURCE"
if [ -e "$dist" ]; then
    mv "$dist" "$stage.old"
    mv "$stage" "$dist" || { mv "$stage.old" "$dist"; fail "cannot move the release into $dist"; }
    rm -rf "$stage.old"
else
    mv "$stage" "$dist"
fi
stage=
signed=unsigned; [ $sign = no ] || signed=signed
echo "release: $version, $signed, from $source_line, in $dist"
cat "$dist/SHA256SUMS"

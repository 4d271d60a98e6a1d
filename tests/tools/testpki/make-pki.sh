#!/usr/bin/env bash
# Makes a throw-away code-signing PKI for the signature-check fixtures. The build runs it
# (cmake/TestPki.cmake); its keys live only in the build tree and are never committed.
#
#   make-pki.sh OUTDIR PUBLISHER
#
# Writes into OUTDIR:
#   ca.key ca.pem ca.cer   root CA ("Wrenmail Test Root CA"); ca.cer is DER, for a Windows
#                          test machine that checks roots: certutil -user -addstore Root ca.cer
#   <leaf>.key <leaf>.pem  code-signing leaves, issued by the root unless said otherwise:
#     good        subject CN "PUBLISHER Ltd" (contains the publisher with further words)
#     case        subject CN = PUBLISHER in other letter case only
#     noname      empty subject and no alternative names (no displayable name)
#     selfsigned  self-signed, subject CN "PUBLISHER Ltd" (chains to no trusted root)
#   <leaf>.chain.pem       the certificates osslsigncode embeds for that leaf (leaf, then CA)
#   ready                  written last: the PKI is complete
set -euo pipefail
[ $# -eq 2 ] && [ -n "$2" ] || { echo "usage: $0 OUTDIR PUBLISHER" >&2; exit 2; }
out=$1
publisher=$2
mkdir -p "$out"
cd "$out"
rm -f ready

days=3650
ext=leaf.ext
cat >"$ext" <<'CONF'
basicConstraints = critical, CA:FALSE
keyUsage = critical, digitalSignature
extendedKeyUsage = codeSigning
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
CONF

newkey() { openssl genrsa -out "$1" 2048 2>/dev/null; }

# Subject names are given in OpenSSL's "/CN=..." form; escape the characters it treats
# specially so any publisher text works.
subject_cn() { printf '/CN=%s' "$(printf '%s' "$1" | sed -e 's/[\\/,+=]/\\&/g')"; }

# The other-case name: lower case, or upper case when the publisher is all lower case already.
other_case=$(printf '%s' "$publisher" | tr '[:upper:]' '[:lower:]')
[ "$other_case" != "$publisher" ] || other_case=$(printf '%s' "$publisher" | tr '[:lower:]' '[:upper:]')

newkey ca.key
openssl req -new -x509 -key ca.key -sha256 -days "$days" -subj "/CN=Wrenmail Test Root CA" \
    -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" \
    -out ca.pem 2>/dev/null
openssl x509 -in ca.pem -outform DER -out ca.cer

issue() { # issue NAME SUBJECT
    newkey "$1.key"
    openssl req -new -key "$1.key" -subj "$2" -out "$1.csr" 2>/dev/null
    openssl x509 -req -in "$1.csr" -CA ca.pem -CAkey ca.key -set_serial "0x$(openssl rand -hex 8)" \
        -sha256 -days "$days" -extfile "$ext" -out "$1.pem" 2>/dev/null
    cat "$1.pem" ca.pem >"$1.chain.pem"
    rm -f "$1.csr"
}

issue good "$(subject_cn "$publisher Ltd")"
issue case "$(subject_cn "$other_case")"
# An empty subject ("/" has no name fields) and no alternative names.
newkey noname.key
openssl req -new -key noname.key -subj "/" -out noname.csr 2>/dev/null
openssl x509 -req -in noname.csr -CA ca.pem -CAkey ca.key -set_serial "0x$(openssl rand -hex 8)" \
    -sha256 -days "$days" -extfile "$ext" -out noname.pem 2>/dev/null
cat noname.pem ca.pem >noname.chain.pem
rm -f noname.csr

newkey selfsigned.key
openssl req -new -x509 -key selfsigned.key -sha256 -days "$days" \
    -subj "$(subject_cn "$publisher Ltd")" \
    -addext "basicConstraints=critical,CA:FALSE" -addext "keyUsage=critical,digitalSignature" \
    -addext "extendedKeyUsage=codeSigning" -out selfsigned.pem 2>/dev/null
cp selfsigned.pem selfsigned.chain.pem

rm -f "$ext"
touch ready

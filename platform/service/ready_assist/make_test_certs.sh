#!/bin/sh
# Makes a throw-away certificate authority, a loopback server certificate signed by it, and an
# unrelated self-signed certificate (for the refused-handshake case). Test use only.
set -eu
out="$1"
mkdir -p "$out"
cd "$out"
ext=$(mktemp)
trap 'rm -f "$ext" server.csr' EXIT
openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem \
  -days 3650 -subj "/CN=ZantorRemote Test Authority" \
  -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null
openssl req -newkey rsa:2048 -nodes -keyout server.key -out server.csr \
  -subj "/CN=127.0.0.1" 2>/dev/null
printf 'subjectAltName=IP:127.0.0.1,DNS:localhost,DNS:127.0.0.1\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n' > "$ext"
openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out server.pem -days 3650 \
  -extfile "$ext" 2>/dev/null
openssl req -x509 -newkey rsa:2048 -nodes -keyout untrusted.key \
  -out untrusted.pem -days 3650 -subj "/CN=127.0.0.1" -addext "subjectAltName=IP:127.0.0.1" 2>/dev/null

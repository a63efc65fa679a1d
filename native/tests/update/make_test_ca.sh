#!/bin/bash
# make_test_ca.sh DIR: a throw-away CA (DIR/ca.pem) and a certificate for 127.0.0.1 that it signed
# (DIR/server.pem, followed by the CA's, and DIR/server.key).
set -euo pipefail
d=$1
mkdir -p "$d"
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=Qelvory test CA" \
    -keyout "$d/ca.key" -out "$d/ca.pem" 2>/dev/null
openssl req -newkey rsa:2048 -nodes -subj "/CN=127.0.0.1" -keyout "$d/server.key" -out "$d/server.csr" 2>/dev/null
# The address is named as a DNS name too: Wine's certificate checks match the host against DNS
# names only (Windows and OpenSSL take the IP entry).
printf 'subjectAltName=IP:127.0.0.1,DNS:127.0.0.1\nbasicConstraints=CA:FALSE\n' > "$d/ext.cnf"
openssl x509 -req -in "$d/server.csr" -CA "$d/ca.pem" -CAkey "$d/ca.key" -CAcreateserial -days 2 \
    -extfile "$d/ext.cnf" -out "$d/server.pem" 2>/dev/null
# The server sends its whole chain, the CA included, as real servers send their intermediates: a
# client must trust the CA it was given, not a root because the server sent one.
cat "$d/ca.pem" >> "$d/server.pem"

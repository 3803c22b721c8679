#!/bin/sh
# Regenerates the key and certificate fixtures of the crypto unit tests.
# The certificate's validity is fixed: 2024-01-01T00:00:00Z (UTCTime) to
# 2050-01-01T00:00:00Z (GeneralizedTime), both ends included.
set -eu
cd "$(dirname "$0")"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

openssl genrsa -traditional -out rsa_pkcs1.pem 2048
openssl pkcs8 -topk8 -nocrypt -in rsa_pkcs1.pem -out rsa_pkcs8.pem
openssl rsa -in rsa_pkcs1.pem -traditional -aes128 -passout pass:secret -out rsa_pkcs1_encrypted.pem

cat >"$work/ca.cnf" <<CNF
[ca]
default_ca = test
[test]
database = $work/index.txt
new_certs_dir = $work
serial = $work/serial
default_md = sha256
policy = anything
copy_extensions = none
[anything]
commonName = supplied
CNF
: >"$work/index.txt"
echo 01 >"$work/serial"
openssl req -new -key rsa_pkcs1.pem -subj /CN=ostrane-saml-test -out "$work/req.csr"
openssl ca -batch -notext -config "$work/ca.cnf" -selfsign -keyfile rsa_pkcs1.pem \
  -startdate 20240101000000Z -enddate 20500101000000Z -in "$work/req.csr" -out cert.pem
openssl x509 -in cert.pem -outform DER -out cert.der

#!/usr/bin/env bash
# HTTP load on loopback: starts the built binary on a free port with the IdP described by options,
# then drives each route with wrk for a few seconds. Run by hand after ./test.sh (or a build):
#   bench/http_load.sh [build-dir] [seconds]
set -euo pipefail
build=${1:-build}
seconds=${2:-5}
bin="$build/ostrane-saml"
port=$(/usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
secret=load-secret
KV_SERVER_SAML_SECRET=$secret "$bin" --listen-port "$port" \
  --idp-entity-id https://idp.test --idp-sso-url https://idp.test/sso >/dev/null 2>&1 &
pid=$!
trap 'kill $pid 2>/dev/null || true' EXIT
for _ in $(seq 50); do
  (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break
  sleep 0.1
done
for path in "/saml/metadata" "/saml?state=abc" "/other"; do
  echo "== GET $path"
  wrk -t2 -c16 -d"${seconds}s" -H "X-Saml-Secret: $secret" "http://127.0.0.1:$port$path" |
    grep -E 'Requests/sec|Latency|Non-2xx'
done

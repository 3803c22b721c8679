#!/usr/bin/env bash
# Installs what is missing, builds a Release binary and runs it with the given options.
set -euo pipefail
cd "$(dirname "$0")"
deps/install.sh run >&2
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >&2
cmake --build build --target ostrane-saml -j"$(nproc)" >&2
exec build/ostrane-saml "$@"

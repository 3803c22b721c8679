#!/usr/bin/env bash
# Installs the Debian packages of deps/debian-packages.txt that are missing.
# Usage: deps/install.sh run|test   ("test" installs the run packages too)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
want=$1
pkgs=()
while read -r kind name; do
  case "$kind" in
    run:) pkgs+=("$name") ;;
    test:) [ "$want" = test ] && pkgs+=("$name") ;;
  esac
done < <(grep -v '^#' "$here/debian-packages.txt")
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

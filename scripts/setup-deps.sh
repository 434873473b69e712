#!/usr/bin/env bash
# Installs the Debian packages that are not installed yet, from the lists in .ci/packages/:
# "setup-deps.sh base" takes base.txt only (what a build needs); with no argument every list
# (what the tests, their peers and the benchmarks need as well).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
if [ "${1:-}" = base ]; then
  lists=("$root/.ci/packages/base.txt")
else
  lists=("$root"/.ci/packages/*.txt)
fi
mapfile -t wanted < <(cat "${lists[@]}" | sed 's/#.*//' | tr -s ' \t' '\n' | sed '/^$/d' | sort -u)
missing=()
for p in "${wanted[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "installing: ${missing[*]}"
  SUDO=""; [ "$(id -u)" = 0 ] || SUDO=sudo
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

#!/usr/bin/env bash
# Installs what is missing, builds, registers the viewer libraries into a fresh registry
# folder and opens a sample file through the host. Pass a file to open that one instead.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bash "$root/scripts/setup-deps.sh"
build="${QZ_BUILD_DIR:-$root/build/release}"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQZ_TESTS=ON >/dev/null
cmake --build "$build" -j "${QZ_JOBS:-$(nproc)}"

export QZ_REGISTRY_DIR="$build/registry"
rm -rf "$QZ_REGISTRY_DIR"
shopt -s nullglob
for lib in "$build"/plugins/*.so; do
  "$build/host/qzregsvr" "$lib"
done
"$build/host/qzhost" viewers

sample="${1:-}"
if [ -z "$sample" ]; then
  for candidate in "$root/testdata/images/gif/"*.gif; do sample="$candidate"; break; done
fi
if [ -z "$sample" ]; then
  echo "no sample picture found; pass a file to open" >&2
  exit 1
fi
"$build/host/qzhost" view "$sample" --snapshot "$build/snapshot.png"
echo "snapshot of the viewer: $build/snapshot.png"

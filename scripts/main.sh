#!/usr/bin/env bash
# The main job: installs what a build needs, builds the host programs and the viewer
# libraries (Release, no tests), registers the viewers into a fresh registry folder and
# opens, through the host, one sample of every registered viewer, writing a snapshot PNG of
# each into one folder. "main.sh FILE" opens FILE instead.
#   QZ_BUILD_DIR     build folder (default build/release)
#   QZ_SNAPSHOT_DIR  where the snapshots go (default <build>/snapshots)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bash "$root/scripts/setup-deps.sh" base
build="${QZ_BUILD_DIR:-$root/build/release}"
out="${QZ_SNAPSHOT_DIR:-$build/snapshots}"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQZ_TESTS=OFF -DQZ_BENCH=OFF -DQZ_FUZZ=OFF >/dev/null
cmake --build "$build" --target qz_main -j "${QZ_JOBS:-$(nproc)}"

export QZ_REGISTRY_DIR="$build/registry"
rm -rf "$QZ_REGISTRY_DIR"
shopt -s nullglob
converters=" "
for lib in "$build"/plugins/*.so; do
  nm -D --defined-only "$lib" | grep -w DllRegisterServer >/dev/null || continue
  if nm -D --defined-only "$lib" | grep -w ForeignToRtf32 >/dev/null; then
    # A text converter lists itself where the document viewer looks, when what it needs
    # (LibreOffice for Word and Excel files) is installed; otherwise it is left out.
    if "$build/host/qzregsvr" "$lib" 2>&1; then
      converters+="$(basename "$lib" .so) "
    else
      echo "not registered: $(basename "$lib")"
    fi
  else
    "$build/host/qzregsvr" "$lib"
  fi
done
registered="$("$build/host/qzhost" viewers)"
echo "$registered"
mkdir -p "$out"

# One sample per line: viewer name as registered | file in the repository | moment of the
# snapshot in milliseconds (empty: at once) | the text converter it needs, if any. Each new
# viewer adds its samples here.
samples=(
  "Graphic Viewer|testdata/images/gif/imagemagick-logo.gif|"
  "Graphic Viewer|testdata/images/gif/rotating_earth.gif|0"
  "Graphic Viewer|testdata/images/gif/rotating_earth.gif|1000"
  "Graphic Viewer|testdata/images/bmp/windows_rgba_v5.bmp|"
  "Graphic Viewer|testdata/images/ico/basn2c08.ico|"
  "DBase Viewer|testdata/xbase/dbase_83.dbf|"
  "Archive Viewer|testdata/zip/legacy/PKZ80B1.ZIP|"
  "Syntax Viewer|testdata/source/demo.pas|"
  "Syntax Viewer|testdata/source/demo.java|"
  "Syntax Viewer|testdata/source/demo.awk|"
  "Syntax Viewer|testdata/sql/library.sql|"
  "Syntax Viewer|testdata/dfm/kinds.dfm|"
  "Multimedia Viewer|testdata/media/tone-11k-mono.wav|"
  "Microsoft Converter Viewer|testdata/documents/letter.wri||QZWriteConverter"
  "Microsoft Converter Viewer|testdata/documents/report.doc||QZWordConverter"
)

status=0
# Opens one file; prints viewer, file, Load's result and the snapshot; keeps the host's
# full report beside the snapshot.
view() {
  local viewer="$1" file="$2" at="$3" name snap report rc=0 result
  name="$(basename "$file")"
  name="${name%.*}-${name##*.}${at:+-at-${at}ms}"
  snap="$out/$name.png"
  report="$out/$name.txt"
  rm -f "$snap"
  "$build/host/qzhost" view "$file" --snapshot "$snap" ${at:+--at "$at"} >"$report" 2>&1 || rc=$?
  result="$(sed -n 's/^Load: //p' "$report")"
  if [ -z "$result" ]; then
    result="not loaded (qzhost exit $rc, see $report)"
    status=1
  elif (( 0x${result##*0x} & 0x80000000 )); then
    # a failure code: the viewer did not load the file
    result="not loaded: $result"
    status=1
  fi
  [ "$rc" = 0 ] && [ -f "$snap" ] || { status=1; snap="no snapshot (see $report)"; }
  printf '%-16s %-45s %-22s %s\n' "$viewer" "${file#"$root"/}" "$result" "$snap"
}

printf '%-16s %-45s %-22s %s\n' viewer file result snapshot
if [ $# -gt 0 ]; then
  for file in "$@"; do
    ext="$(printf '%s' "${file##*.}" | tr '[:lower:]' '[:upper:]')"
    viewer="$(awk -v e=".$ext" '$1 == e { $1 = ""; $2 = ""; sub(/^ +/, ""); print }' <<<"$registered")"
    view "${viewer:-(none)}" "$(cd "$(dirname "$file")" && pwd)/$(basename "$file")" ""
  done
else
  for s in "${samples[@]}"; do
    IFS='|' read -r viewer file at converter <<<"$s"
    grep -qF "  $viewer {" <<<"$registered" || continue
    # without its converter the viewer would show an empty page
    if [ -n "$converter" ] && [[ "$converters" != *" $converter "* ]]; then
      printf '%-16s %-45s %s\n' "$viewer" "$file" "skipped: its converter $converter is not registered here (why: above)"
      continue
    fi
    view "$viewer" "$root/$file" "$at"
  done
fi
echo "snapshots and the host's reports: $out"
exit $status

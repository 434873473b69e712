#!/bin/sh
# Remakes the binary forms from the text forms with Free Pascal's class library (fp-compiler):
# NAME.dfm is the resource form of NAME.txt (ObjectTextToResource), NAME.fpc.txt what Free
# Pascal's ObjectResourceToText makes of it again.
set -e
cd "$(dirname "$0")"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fpc -O1 -FE"$work" dfmgen.pas >/dev/null
for t in simple kinds; do
  "$work/dfmgen" res "$t.txt" "$t.dfm" "$t.fpc.txt"
done

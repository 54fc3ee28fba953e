#!/usr/bin/env bash
# Builds qorv (Release) into build-release, compresses a file, decompresses
# it again and compares the result with the original, printing the sizes
# and times. Without FILE a sample of about 8 MB is made from the
# headers, programs and settings on this machine.
#   bash scripts/roundtrip.sh [FILE [qorv options...]]
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
cmake --build build-release --target qorv >/dev/null
qorv=$PWD/build-release/compressor/qorv

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
if [ $# -gt 0 ]; then
  cp -- "$1" "$work/sample"
  shift
else
  for source in /usr/include /usr/bin /etc; do
    if [ -d "$source" ]; then tar -cf - -C / "${source#/}" 2>/dev/null || true; fi
  done | head -c 8000000 >"$work/sample"
fi

seconds() { date +%s.%N; }
start=$(seconds)
"$qorv" -k "$@" "$work/sample"
middle=$(seconds)
"$qorv" -d -c "$work/sample.qv" >"$work/sample.out"
end=$(seconds)
cmp "$work/sample" "$work/sample.out"

original=$(stat -c %s "$work/sample")
compressed=$(stat -c %s "$work/sample.qv")
awk -v o="$original" -v c="$compressed" -v s="$start" -v m="$middle" -v e="$end" 'BEGIN {
  printf "original     %12d bytes\n", o
  printf "compressed   %12d bytes (%.2f%% of the original) in %.2f s\n", c,
    o ? 100 * c / o : 0, m - s
  printf "decompressed %12d bytes, identical, in %.2f s\n", o, e - m
}'

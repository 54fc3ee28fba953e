#!/usr/bin/env bash
# Level 0 against `xz -0 -T1` on the benchmark set, both in the same run:
#   bench/level0.sh [BUILD_DIR] [DATA_DIR]
# Compresses with BUILD_DIR/compressor/qorv -0 -c, or, while that cannot
# compress yet, with BUILD_DIR/bench/fast_encoder_bench (the same encoder and
# member framing). Each timing is the best of three runs. Ratios below 1
# mean qorv is smaller or faster.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
data=${2:-$root/bench/data}
bash "$root/bench/make_set.sh" "$data" >/dev/null

if [ -x "$build/compressor/qorv" ] &&
  [ "$(echo probe | "$build/compressor/qorv" -0 -c 2>/dev/null | head -c 4)" = QORV ]; then
  qorv=("$build/compressor/qorv" -0 -c)
else
  qorv=("$build/bench/fast_encoder_bench")
fi
xz=(xz -0 -T1 -c)
out=$(mktemp)
trap 'rm -f "$out"' EXIT

# Prints "SIZE SECONDS" for the best of three runs of the command on FILE.
measure() {
  local file=$1 best="" size
  shift
  for _ in 1 2 3; do
    local start end
    start=$(date +%s.%N)
    "$@" "$file" >"$out" 2>/dev/null
    end=$(date +%s.%N)
    best=$(echo "$start $end ${best:-inf}" | awk '{t = $2 - $1; print ($3 == "inf" || t < $3) ? t : $3}')
  done
  size=$(stat -c %s "$out")
  echo "$size $best"
}

echo "compressor: ${qorv[*]}"
printf '%-14s %11s %11s %11s %8s %8s %8s %7s\n' file input qorv xz size qorv_s xz_s time
for name in text.txt include.tar binaries.tar; do
  file=$data/$name
  read -r qsize qtime < <(measure "$file" "${qorv[@]}")
  read -r xsize xtime < <(measure "$file" "${xz[@]}")
  awk -v n="$name" -v i="$(stat -c %s "$file")" -v qs="$qsize" -v xs="$xsize" -v qt="$qtime" -v xt="$xtime" \
    'BEGIN { printf "%-14s %11d %11d %11d %8.3f %8.3f %8.3f %7.3f\n", n, i, qs, xs, qs / xs, qt, xt, qt / xt }'
done

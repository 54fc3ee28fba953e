#!/usr/bin/env bash
# qorv against xz at the same levels on the benchmark set, both in the same
# run:
#   bench/levels.sh [BUILD_DIR] [DATA_DIR]
# The levels compared are "0 6 9", or those in $LEVELS. Compresses with
# BUILD_DIR/compressor/qorv -N -c, or, while that cannot compress yet, with
# BUILD_DIR/bench/encoder_bench (the same encoders and member framing). Each
# timing is the best of three runs. Ratios below 1 mean qorv is smaller or
# faster.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
data=${2:-$root/bench/data}
bash "$root/bench/make_set.sh" "$data" >/dev/null

# Dictionary size and match length limit of each level from 1 to 9.
level_sizes=("" "1048576 5" "1572864 6" "2097152 8" "3145728 12" "4194304 20"
  "8388608 36" "16777216 68" "25165824 132" "33554432 273")
qorv_compresses() {
  [ -x "$build/compressor/qorv" ] &&
    [ "$(echo probe | "$build/compressor/qorv" -0 -c 2>/dev/null | head -c 4)" = QORV ]
}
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

for level in ${LEVELS:-0 6 9}; do
  if qorv_compresses; then
    qorv=("$build/compressor/qorv" "-$level" -c)
  else
    # shellcheck disable=SC2206
    qorv=("$build/bench/encoder_bench" ${level_sizes[$level]})
  fi
  xz=(xz "-$level" -T1 -c)
  echo "level $level: ${qorv[*]} against ${xz[*]}"
  printf '%-14s %11s %11s %11s %8s %8s %8s %7s\n' file input qorv xz size qorv_s xz_s time
  for name in text.txt include.tar binaries.tar; do
    file=$data/$name
    read -r qsize qtime < <(measure "$file" "${qorv[@]}")
    read -r xsize xtime < <(measure "$file" "${xz[@]}")
    awk -v n="$name" -v i="$(stat -c %s "$file")" -v qs="$qsize" -v xs="$xsize" -v qt="$qtime" -v xt="$xtime" \
      'BEGIN { printf "%-14s %11d %11d %11d %8.3f %8.3f %8.3f %7.3f\n", n, i, qs, xs, qs / xs, qt, xt, qt / xt }'
  done
done

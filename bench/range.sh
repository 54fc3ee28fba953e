#!/usr/bin/env bash
# Range decompression decodes only the members its range touches: -D of the
# last member's range of a file of many members against qorv -d of the whole
# file. Prints the median of RUNS paired time ratios (qorvfix -D / qorv -d)
# and the ratio of the last member's data to the whole file's.
#   bench/range.sh [DATA_FILE] [RUNS]
# DATA_FILE defaults to text.txt of the benchmark set (bench/make_set.sh).
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build-release
data=${1:-$root/bench/data/text.txt}
runs=${2:-9}
[ -s "$data" ] || bash "$root/bench/make_set.sh" "$root/bench/data" >/dev/null
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
cmake --build "$build" --target qorv qorvfix >/dev/null
qorv=$build/compressor/qorv
qorvfix=$build/recovery/qorvfix
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Members of at most 100 kB at the default level.
"$qorv" -c -b 100kB "$data" >"$work/many.qv"
# The last row of the member table: number, data_pos, data_size, ...
read -r members last_pos last_size _ < <("$qorvfix" -lvv "$work/many.qv" | tail -n 1)
total=$(stat -c %s "$data")

seconds() {  # the wall time of a command, output to /dev/null
  local start end
  start=$(date +%s.%N)
  "$@" >/dev/null
  end=$(date +%s.%N)
  echo "$end - $start" | bc -l
}
ratios=()
for ((i = 0; i < runs; ++i)); do
  range=$(seconds "$qorvfix" -D "$last_pos,$last_size" "$work/many.qv")
  whole=$(seconds "$qorv" -dc "$work/many.qv")
  ratios+=("$(echo "$range / $whole" | bc -l)")
done
median=$(printf '%s\n' "${ratios[@]}" | sort -g | sed -n "$(((runs + 1) / 2))p")
printf '%s: %d members; -D of the last (%d of %d bytes) / -d of the whole: time %.4f, data %.4f\n' \
  "$(basename "$data")" "$members" "$last_size" "$total" "$median" \
  "$(echo "$last_size / $total" | bc -l)"

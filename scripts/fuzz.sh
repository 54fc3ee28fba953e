#!/usr/bin/env bash
# Builds the libFuzzer targets (clang++, AddressSanitizer and
# UndefinedBehaviorSanitizer) into the given directory (default build-fuzz)
# and fuzzes every target at once for QORV_FUZZ_SECONDS (default 60)
# seconds, starting from its seed corpus and the cases found before. Any
# finding (crash, failed check, leak, hang, memory over the limit) fails the
# run; the input that caused it is left in DIR/fuzzing/TARGET/findings/.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build-fuzz}
seconds=${QORV_FUZZ_SECONDS:-60}
targets=()
for source in fuzz/*_fuzzer.cc; do
  name=${source##*/}
  targets+=("${name%_fuzzer.cc}")
done

cmake -S . -B "$dir" -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DQORV_WERROR=ON -DQORV_FUZZ=ON \
  -DQORV_SANITIZE=address,undefined -DBUILD_TESTING=OFF >/dev/null
cmake --build "$dir"

pids=()
for target in "${targets[@]}"; do
  work="$dir/fuzzing/$target"
  rm -rf "$work"
  mkdir -p "$work/corpus" "$work/findings"
  seeds=()
  [ -d fuzz/corpus/"$target" ] && seeds+=(fuzz/corpus/"$target")
  [ -d fuzz/found/"$target" ] && seeds+=(fuzz/found/"$target")
  # New inputs go to the first directory. The decompress target refuses
  # headers asking for more than 16 MiB, so no input needs more than the
  # default memory limit of 2 GiB.
  "$dir/fuzz/${target}_fuzzer" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2048 \
    -close_fd_mask=3 -print_final_stats=1 -artifact_prefix="$work/findings/" \
    "$work/corpus" "${seeds[@]}" >"$work/log" 2>&1 &
  pids+=($!)
done

passed=0 failed=0
for i in "${!targets[@]}"; do
  target=${targets[$i]}
  work="$dir/fuzzing/$target"
  if wait "${pids[$i]}" && [ -z "$(ls -A "$work/findings")" ]; then
    passed=$((passed + 1))
    echo "ok   fuzz $target: $(grep -o 'Done [0-9]* runs' "$work/log")"
  else
    failed=$((failed + 1))
    echo "FAIL fuzz $target: finding in $work/findings, log $work/log"
    sed -n '/check failed\|^==[0-9]*==/,/^SUMMARY/p' "$work/log" | head -n 40
  fi
done
echo "fuzz: $passed passed, $failed failed"
[ "$failed" -eq 0 ]

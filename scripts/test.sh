#!/usr/bin/env bash
# Builds into the given directory (default: build) with warnings as errors
# and runs every test. QORV_SANITIZE=address,undefined builds with sanitizers;
# QORV_TEST_LABEL runs only the tests with that label.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build}
cmake -S . -B "$dir" -G Ninja -DQORV_WERROR=ON -DQORV_SANITIZE="${QORV_SANITIZE:-}" >/dev/null
cmake --build "$dir"
ctest --test-dir "$dir" --output-on-failure -j "$(nproc)" ${QORV_TEST_LABEL:+-L "$QORV_TEST_LABEL"}

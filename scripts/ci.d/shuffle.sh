#!/usr/bin/env bash
# Runs every test executable whole, in shuffled order, with a few fixed
# seeds: a test that depends on another's leftovers (a global changed and
# not restored) fails here, though CTest's one-process-per-test runs pass.
set -euo pipefail
cd "$(dirname "$0")/../.."
dir="${ZV_CI_BUILD:-build/ci-plain}/tests"
seeds="${SHUFFLE_SEEDS:-1 2 3}"
jobs="${SHUFFLE_JOBS:-$(nproc 2>/dev/null || echo 2)}"
runs=()
for exe in "$dir"/test_*; do
  [ -f "$exe" ] && [ -x "$exe" ] || continue
  for seed in $seeds; do runs+=("$exe $seed"); done
done
[ ${#runs[@]} -gt 0 ] || { echo "shuffle: no test executables under $dir"; exit 1; }
logs=$(mktemp -d)
trap 'rm -rf "$logs"' EXIT
# Every run finishes; each failing one prints its own log.
status=0
printf '%s\n' "${runs[@]}" | xargs -P "$jobs" -L 1 sh -c '
  exe="$0"; seed="$1"; log="'"$logs"'/$(basename "$exe").$seed"
  "$exe" --gtest_shuffle --gtest_random_seed="$seed" --gtest_brief=1 >"$log" 2>&1 ||
    { echo "FAILED: $exe seed $seed"; cat "$log"; exit 1; }' || status=1
[ "$status" -eq 0 ] || { echo "shuffle: some shuffled runs failed"; exit 1; }
echo "shuffle: ${#runs[@]} shuffled runs passed (seeds $seeds)"

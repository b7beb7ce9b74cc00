#!/usr/bin/env bash
# Builds the folders with vector kernels once more without vector extensions
# (ZV_NO_SIMD: every kernel takes its one-value loop) and runs their tests:
# the references and digests the vector tiers are held to must hold for the
# plain loops too, which no other build compiles.
set -euo pipefail
cd "$(dirname "$0")/../.."
dir=build/ci-scalar
targets=(test_core test_toolkit test_quality test_nn test_enhance test_templates)
# At -O1, which builds quicker: these runs check results, not speed, and the
# arithmetic does not depend on the level (no contraction, no fast-math).
cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=Release -DZV_BUILD_BENCH=OFF -DZV_TEST_CODE_O0=ON \
  -DCMAKE_C_FLAGS=-DZV_NO_SIMD -DCMAKE_CXX_FLAGS=-DZV_NO_SIMD \
  "-DCMAKE_C_FLAGS_RELEASE=-O1 -DNDEBUG" "-DCMAKE_CXX_FLAGS_RELEASE=-O1 -DNDEBUG" >/dev/null
cmake --build "$dir" -j"$(nproc 2>/dev/null || echo 2)" --target "${targets[@]}"
status=0
for t in "${targets[@]}"; do
  "$dir/tests/$t" --gtest_brief=1 || { echo "scalar: $t FAILED"; status=1; }
done
[ "$status" -eq 0 ] || exit 1
echo "scalar: ${#targets[@]} test programs passed without vector extensions"

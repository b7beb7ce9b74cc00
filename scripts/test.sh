#!/usr/bin/env bash
# Builds and runs every test twice: a plain build and one under
# AddressSanitizer + UndefinedBehaviorSanitizer. Installs what is missing.
set -euo pipefail
cd "$(dirname "$0")/.."

need=()
command -v cmake >/dev/null || need+=(cmake)
command -v g++ >/dev/null || need+=(g++)
[ -f /usr/include/gtest/gtest.h ] || need+=(libgtest-dev)
[ -f /usr/include/benchmark/benchmark.h ] || need+=(libbenchmark-dev)
[ -f /usr/include/sqlite3.h ] || need+=(libsqlite3-dev)
# The side-by-side comparison with OpenCV (a benchmark, not a test) is built
# only where libopencv-dev is installed; the tests do not need it, so it is
# not installed here (it is large and would slow every fresh CI machine).
if [ ${#need[@]} -gt 0 ]; then
  SUDO=""; [ "$(id -u)" -ne 0 ] && SUDO=sudo
  $SUDO apt-get update -qq && $SUDO apt-get install -y -qq "${need[@]}"
fi

jobs=$(nproc 2>/dev/null || echo 2)
for variant in plain asan; do
  dir=build/ci-$variant
  flags=(-DCMAKE_BUILD_TYPE=Release)
  [ "$variant" = asan ] && flags+=(-DZV_SANITIZE=ON -DZV_BUILD_BENCH=OFF)
  cmake -S . -B "$dir" "${flags[@]}" >/dev/null
  cmake --build "$dir" -j"$jobs"
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    ctest --test-dir "$dir" --output-on-failure -j"$jobs"
done
# Extra checks (fuzzers, tool tests) hook in here.
for extra in scripts/ci.d/*.sh; do
  [ -e "$extra" ] && bash "$extra"
done
echo "all tests passed"

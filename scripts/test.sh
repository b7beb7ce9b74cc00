#!/usr/bin/env bash
# Builds and runs every test twice: a plain build (the tests and the tools)
# and a clang build under AddressSanitizer +
# UndefinedBehaviorSanitizer (the test programs, their own code unoptimised
# and the library as released, and the fuzz targets, which share its
# library), then the extra checks of scripts/ci.d/ on the plain build
# (exported names, layers, shuffled runs), a build without vector extensions
# of the folders with vector kernels and the fuzzers (20 s each, side by
# side, on the sanitizer build). Installs what is missing. Each step's time
# is printed at the end; a run cut short (Ctrl-C, a timeout's TERM) stops
# the running step's commands and ends with the step it was in (exit 130 or
# 143).
set -euo pipefail
cd "$(dirname "$0")/.."

need=()
command -v cmake >/dev/null || need+=(cmake)
command -v g++ >/dev/null || need+=(g++)
[ -f /usr/include/gtest/gtest.h ] || need+=(libgtest-dev)
[ -f /usr/include/benchmark/benchmark.h ] || need+=(libbenchmark-dev)
[ -f /usr/include/sqlite3.h ] || need+=(libsqlite3-dev)
# The sanitizer build is clang's, with libFuzzer's runtime for the fuzzers.
command -v clang++ >/dev/null || need+=(clang)
ls /usr/lib/llvm-*/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a >/dev/null 2>&1 || need+=(libclang-rt-dev)
# The side-by-side comparison with OpenCV (a benchmark, not a test) is built
# only where libopencv-dev is installed; the tests do not need it, so it is
# not installed here (it is large and would slow every fresh CI machine).
if [ ${#need[@]} -gt 0 ]; then
  SUDO=""; [ "$(id -u)" -ne 0 ] && SUDO=sudo
  $SUDO apt-get update -qq && $SUDO apt-get install -y -qq "${need[@]}"
fi

jobs=$(nproc 2>/dev/null || echo 2)
# step NAME COMMAND...: each step's time is printed at the end, also when
# one fails or the run is cut short.
source scripts/ci.d/steps

# Runs one build's tests, then says how many were skipped and why (the first
# line of each skip's message, else ctest's reason, from its JUnit report):
# "100% tests passed" counts a skipped test as passed.
run_tests() {  # build folder
  local report=$PWD/$1/ctest-junit.xml rc=0
  rm -f "$report"
  env ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    ctest --test-dir "$1" --output-on-failure -j"$jobs" --output-junit "$report" || rc=$?
  [ -f "$report" ] && awk '
    /<testcase / { match($0, /name="[^"]*"/); name = substr($0, RSTART + 6, RLENGTH - 7); skipped = grab = 0; why = "" }
    /<skipped/ { skipped = 1; match($0, /message="[^"]*"/); said = substr($0, RSTART + 9, RLENGTH - 10)
                 if (said == "SKIP_REGULAR_EXPRESSION_MATCHED") said = "(no message)" }
    skipped && grab { if ($0 !~ /^\[  SKIPPED \]/) why = $0; grab = 0 }
    skipped && why == "" && /: Skipped$/ { grab = 1 }
    /<\/testcase>/ && skipped { lines[++n] = "  " name ": " (why != "" ? why : said); skipped = 0 }
    END {
      print n + 0 (n == 1 ? " test" : " tests") " skipped" (n > 0 ? ":" : "")
      for (i = 1; i <= n; ++i) print lines[i]
    }' "$report" | sed 's/&lt;/</g; s/&gt;/>/g; s/&quot;/"/g; s/&apos;/'"'"'/g; s/&amp;/\&/g'
  return $rc
}

source scripts/ci.d/asan_flags
for variant in plain asan; do
  dir=build/ci-$variant
  # The tests' own code unoptimised (four times quicker to build; the library
  # keeps its release flags); the benchmarks are built by whoever times them.
  flags=(-DCMAKE_BUILD_TYPE=Release -DZV_TEST_CODE_O0=ON -DZV_BUILD_BENCH=OFF)
  targets=(all)
  # The sanitizer build needs only the test programs (and what they run) and
  # the fuzz targets: one clang build of the library serves both.
  if [ "$variant" = asan ]; then
    flags=("${ZV_ASAN_FLAGS[@]}")
    targets=(zv_tests "${ZV_FUZZ_TARGETS[@]}")
  fi
  current="configure $variant"
  run_child cmake -S . -B "$dir" "${flags[@]}" >/dev/null
  current=""
  step "build $variant" cmake --build "$dir" -j"$jobs" --target "${targets[@]}"
  step "tests $variant" run_tests "$dir"
done
# Extra checks (fuzzers, tool tests) hook in here.
for extra in scripts/ci.d/*.sh; do
  [ -e "$extra" ] && step "$(basename "$extra" .sh)" bash "$extra"
done
echo "all tests passed"

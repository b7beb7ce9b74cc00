#!/usr/bin/env bash
# Fuzzes the stored-template reader for a bounded time (FUZZ_SECONDS,
# default 60) with clang's libFuzzer under ASan + UBSan. Any crash, leak,
# sanitizer report or broken round trip fails the run.
set -euo pipefail
cd "$(dirname "$0")/../.."

if ! command -v clang++ >/dev/null || ! ls /usr/lib/llvm-*/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a >/dev/null 2>&1; then
  SUDO=""; [ "$(id -u)" -ne 0 ] && SUDO=sudo
  $SUDO apt-get update -qq && $SUDO apt-get install -y -qq clang libclang-rt-dev
fi

dir=build/fuzz
cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=Release -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DZV_BUILD_FUZZ=ON -DZV_BUILD_TESTS=OFF -DZV_BUILD_BENCH=OFF >/dev/null
cmake --build "$dir" -j"$(nproc 2>/dev/null || echo 2)" --target fuzz_tpl_reader fuzz_tpl_seeds

corpus=$(mktemp -d)
trap 'rm -rf "$corpus"' EXIT
"$dir"/tests/fuzz/fuzz_tpl_seeds "$corpus"
"$dir"/tests/fuzz/fuzz_tpl_reader -max_total_time="${FUZZ_SECONDS:-60}" -max_len=140000 \
  -rss_limit_mb=2048 -print_final_stats=1 "$corpus" 2>&1 | tail -n 25
echo "fuzz_tpl_reader: no findings"

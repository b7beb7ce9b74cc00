#!/usr/bin/env bash
# Fuzzes for a bounded time each (FUZZ_SECONDS, default 20; the targets run
# side by side, one a core, so the step stays short on any machine) with clang's
# libFuzzer under ASan + UBSan, on the sanitizer build of scripts/test.sh: the stored-template reader, the image
# operations, the storages and sequences, and the sensor frames a host hands
# over (FUZZ_FRAMES_SECONDS, default 20). Any crash, leak, sanitizer
# report, broken round trip or failed check fails the run.
set -euo pipefail
cd "$(dirname "$0")/../.."

if ! command -v clang++ >/dev/null || ! ls /usr/lib/llvm-*/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a >/dev/null 2>&1; then
  SUDO=""; [ "$(id -u)" -ne 0 ] && SUDO=sudo
  $SUDO apt-get update -qq && $SUDO apt-get install -y -qq clang libclang-rt-dev
fi

# The sanitizer build of scripts/test.sh carries the fuzz targets: run alone,
# this configures and builds it (only the targets) itself.
source scripts/ci.d/asan_flags
dir=$ZV_ASAN_DIR
cmake -S . -B "$dir" "${ZV_ASAN_FLAGS[@]}" >/dev/null
cmake --build "$dir" -j"$(nproc 2>/dev/null || echo 2)" --target "${ZV_FUZZ_TARGETS[@]}"

seconds="${FUZZ_SECONDS:-20}"
cores="$(nproc 2>/dev/null || echo 2)"
started=0
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
run() {  # name corpus extra-options...: in the background, at most one a core
  local name=$1 corpus=$2
  shift 2
  while [ "$(jobs -rp | wc -l)" -ge "$cores" ]; do sleep 1; done
  started=$((started + 1))
  # libFuzzer's own chatter (progress, dictionaries) goes to a log that is
  # shown only when the target finds something.
  ( set +e
    "$dir"/tests/fuzz/"$name" -max_total_time="$seconds" -rss_limit_mb=2048 -timeout=20 -print_final_stats=1 \
      "$@" "$corpus" >"$work/$name.log" 2>&1
    rc=$?
    if [ "$rc" -eq 0 ]; then
      echo "$name: no findings ($(grep -m1 -o 'stat::number_of_executed_units: *[0-9]*' "$work/$name.log" | grep -o '[0-9]*$') runs)"
    else
      tail -n 60 "$work/$name.log"
      echo "$name: FAILED (exit $rc)"
    fi
    echo "$rc" >"$work/$name.rc" ) &
}

mkdir -p "$work/tpl" "$work/img" "$work/seq" "$work/frames"
"$dir"/tests/fuzz/fuzz_tpl_seeds "$work/tpl"
run fuzz_tpl_reader "$work/tpl" -max_len=140000

# One seed per operation: 24 x 24, small parameters, grey pixels.
for op in $(seq 0 127); do
  { printf "\\x$(printf %02x "$op")\\x00\\x18\\x00\\x18\\x00\\x00"
    printf '\x00\x03\x00\x05\x00\x01\x00\x02\x00\x10\x00\x20\x00\x08\x07\x00\x00\x00\x00'
    head -c 600 /dev/urandom; } >"$work/img/seed$op"
done
run fuzz_image_ops "$work/img" -max_len=4096

printf '\x01\x10\x00\x01\x00\x02\x01\x03\x09\x00\x06\x81\x07\x42\x08\x33\x0a\x05' >"$work/seq/seed"
run fuzz_seq "$work/seq" -max_len=2048

# Sensor frames: one seed per path, small frames (8 x 8; 64 x 64 in two
# parts for the ZW4180), base bytes with tuning bytes, a short stream.
for what in 0 1 2 3 4 5; do
  { printf "\\x0$what\\x08\\x08\\x00\\x00\\x40\\x00\\x80\\x03\\x00\\x90\\x01\\x01\\x02\\x01\\x20"
    head -c 144 /dev/urandom; head -c 300 /dev/urandom; } >"$work/frames/seed$what"
done
{ printf '\x02\x40\x40\x00\x03\xf6\x20\x00\x03\x20\x0b\x01\x01\x02\x01\x20'
  head -c 8192 /dev/zero | tr '\0' '\165'; printf '\x00\x00\x00\x01\x01\x00\x01\x01\x00\x00\x02'
  head -c 2000 /dev/urandom; } >"$work/frames/seed-parts"
seconds="${FUZZ_FRAMES_SECONDS:-20}" run fuzz_raw_frames "$work/frames" -max_len=20000

wait
status=0
[ "$(ls "$work"/*.rc 2>/dev/null | wc -l)" -eq "$started" ] || status=1
for rc in "$work"/*.rc; do [ "$(cat "$rc")" = 0 ] || status=1; done
[ "$status" -eq 0 ] || { echo "fuzz: a target failed"; exit 1; }

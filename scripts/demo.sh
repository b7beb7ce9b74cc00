#!/usr/bin/env bash
# The main job on a fresh machine: installs what is missing, builds the
# engine adapter and the command-line host, then enrols the sample captures
# of three fingers and identifies the remaining ones and a stranger's, at
# 96 x 96 and at 40 x 196, ending with the total of answers as expected
# (54 of 54).
set -euo pipefail
cd "$(dirname "$0")/.."

need=()
command -v cmake >/dev/null || need+=(cmake)
command -v g++ >/dev/null || need+=(g++)
[ -f /usr/include/sqlite3.h ] || need+=(libsqlite3-dev)
if [ ${#need[@]} -gt 0 ]; then
  SUDO=""; [ "$(id -u)" -ne 0 ] && SUDO=sudo
  $SUDO apt-get update -qq && $SUDO apt-get install -y -qq "${need[@]}"
fi

dir=build/demo
cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=Release -DZV_BUILD_TESTS=OFF -DZV_BUILD_BENCH=OFF >/dev/null
# The first build takes a minute or two: its progress is shown on one line,
# and the compiler's messages only when it fails.
log=$(mktemp)
trap 'rm -f "$log"' EXIT
echo "building the engine adapter and the host in $dir ..."
# Read line by line in the shell: an awk or sed in the pipe may hold its
# input back until the build ends (Debian's mawk does).
progress() {
  local line last=""
  while IFS= read -r line; do
    [[ $line =~ ^\[\ *([0-9]+)%\] ]] || continue
    [ "${BASH_REMATCH[1]}" = "$last" ] && continue
    last=${BASH_REMATCH[1]}
    printf '\r  %3d %%' "$last"
  done
}
if ! cmake --build "$dir" -j"$(nproc 2>/dev/null || echo 2)" --target zvhost 2>&1 | tee "$log" | progress; then
  echo
  tail -n 40 "$log"
  echo "demo: the build failed" >&2
  exit 1
fi
echo
"$dir"/tools/zvhost/zvhost demo "$@"

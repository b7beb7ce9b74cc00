#!/usr/bin/env bash
# Regenerates the demo's sample captures under samples/ from fixed seeds:
# three enrolled fingers and one stranger, 18 impressions each (16 offered
# to an enrolment that asks for 12, some refused as too close to an earlier one;
# the last 2 identified), at 96 x 96
# and 40 x 196 (synthetic prints of tools/synthprint), placed near the
# finger's centre as a user aiming at the sensor would.
set -euo pipefail
cd "$(dirname "$0")/../.."
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
# name_finger and the synthprint seed of its master print
count=18
fingers=("alice_1 4101" "bob_2 4102" "carol_3 4103" "stranger_1 4104")
for size in "96 96" "40 196"; do
  set -- $size
  cols=$1 rows=$2
  out=samples/${cols}x${rows}
  rm -rf "$out"
  for entry in "${fingers[@]}"; do
    set -- $entry
    name=$1 seed=$2
    /usr/bin/python3 tools/synthprint/synthprint.py --out "$tmp/$name-$cols" --fingers 1 --impressions "$count" \
      --rows "$rows" --cols "$cols" --seed "$seed" --spread 10 --distortion skin >/dev/null
    mkdir -p "$out/$name"
    for i in $(seq 1 "$count"); do
      mv "$tmp/$name-$cols/${seed}_$i.bmp" "$out/$name/$i.bmp"
    done
  done
done
echo "samples written"

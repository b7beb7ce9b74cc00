#!/bin/sh
# The measurement behind the derived reject rows (figures in RESULTS.md).
#
#   tools/rejectrules/measure_fvc.sh <zv_rejectrules> <fvc-dir> <out-dir>
#
# Runs the configurations below one after another, one thread each (start
# several copies with a subset of lines to use more cores), then derives the
# tables and the leave-one-set-out figures. All six sets, five windows per
# impression, every ordered pair of windows of different impressions within
# a set. Far levels: the adapter's own (15 for the 96 x 96 settings, 14 for
# the 40 x 196 ones) and the looser 11 and 8, at which impostor matches
# reach the rows at all. Rows grow by 0 (see reject_derive.h): the
# leave-one-set-out figures show wider rows losing unseen genuine matches.
set -e
tool=$1
fvc=$2
out=$3
sets="$fvc/fvc2002_db1b $fvc/fvc2002_db2b $fvc/fvc2002_db4b $fvc/fvc2004_db1b $fvc/fvc2004_db2b $fvc/fvc2004_db4b"
mkdir -p "$out"
# name            chip mode window  far level
while read -r name chip mode window level; do
  "$tool" measure "$out/$name.csv" "$chip" "$mode" "$window" "$level" 5 $sets > "$out/$name.txt"
done <<EOF
chip9_mode4_40x196_l14 9 4 40x196 14
chip8_mode2_96x96_l15  8 2 96x96  15
chip8_mode1_96x96_l15  8 1 96x96  15
chip9_mode4_40x196_l11 9 4 40x196 11
chip8_mode2_96x96_l11  8 2 96x96  11
chip8_mode1_96x96_l11  8 1 96x96  11
chip9_mode4_40x196_l8  9 4 40x196 8
chip8_mode2_96x96_l8   8 2 96x96  8
chip8_mode1_96x96_l8   8 1 96x96  8
EOF
"$tool" derive 0 "$out/zv_reject_tables.cpp" "$out"/*.csv > "$out/derive.txt"
"$tool" crossval "$out"/*.csv > "$out/crossval.txt"

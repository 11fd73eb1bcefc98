#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# instruction-ratio.sh - instructions of one sensor read on the virtual board
# against its floor, counted by callgrind: the exact companion of
# BM_SensorRead's host_floor_ratio, which is host time and moves with the
# processor's state.
#
# usage: instruction-ratio.sh ORVKIT_BENCH
#
#   ORVKIT_BENCH  the benchmark executable (make bench: build/release/bench/orvkit_bench)
#
# Runs BM_SensorRead briefly under callgrind and prints, per call made from
# its timed loop, the instructions of i2c_SensorRead and of the floor's read
# (orvbench::floor_read), and their ratio:
#   instructions per read: 4063841 board, 1262985 floor, ratio 3.22
# exit status: 0 ok, 1 no such counts in the profile, 2 usage, 127 no valgrind
set -euo pipefail

if [ $# -ne 1 ] || [ "$1" = "-h" ] || [ "$1" = "--help" ]; then
  sed -n '3,16p' "$0" | sed 's/^# \{0,1\}//'
  [ $# -eq 1 ] && exit 0 || exit 2
fi
bench=$1
command -v valgrind > /dev/null && command -v callgrind_annotate > /dev/null || {
  echo "instruction-ratio.sh: valgrind not found (apt-get install valgrind)" >&2
  exit 127
}

tmp=$(mktemp -d "${TMPDIR:-/tmp}/instruction-ratio.XXXXXX")
trap 'rm -rf "$tmp"' EXIT

valgrind --tool=callgrind --callgrind-out-file="$tmp/profile" "$bench" \
  --benchmark_filter='BM_SensorRead$' --benchmark_min_time=0.05 > "$tmp/log" 2>&1 || {
  cat "$tmp/log" >&2
  exit 1
}
# In the caller tree each function's callers come first ("<" lines, with the
# calls made), then the function itself ("*"); the calls from BM_SensorRead's
# loop are the ones timed (floor_of_sensor_read reads once more, untimed).
callgrind_annotate --inclusive=yes --tree=caller "$tmp/profile" 2> /dev/null | awk '
  /^ *[0-9,]+ .*< .*BM_SensorRead\(benchmark::State&\) \([0-9]+x\)/ {
    ir = $1; gsub(",", "", ir)
    match($0, /\(([0-9]+)x\)/); n = substr($0, RSTART + 1, RLENGTH - 3)
    pending = ir / n
    next
  }
  /\* .*:i2c_SensorRead / { if (pending) board = pending }
  /\* .*:orvbench::floor_read\(/ { if (pending) floor = pending }
  /^ *$/ { pending = 0 }
  END {
    if (!board || !floor) { print "instruction-ratio.sh: no counts for the reads in the profile" > "/dev/stderr"; exit 1 }
    printf "instructions per read: %d board, %d floor, ratio %.2f\n", board, floor, board / floor
  }'

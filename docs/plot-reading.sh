#!/bin/sh
# SPDX-License-Identifier: MIT
# plot-reading.sh - draw I2C0's SCL and SDA from a VCD trace of the virtual
# board, with sigrok's decode of the bytes written above the lines.
#
# usage: docs/plot-reading.sh TRACE.vcd OUT.png [DECODER]
#   DECODER  the i2c-decode.sh script (default: scripts/i2c-decode.sh of this
#            checkout)
# needs gnuplot (apt-get install gnuplot-nox) and sigrok-cli. A picture
# without its labels is no picture of the reading: when the decode fails or
# finds nothing, the script stops with status 1 and writes no picture.
set -eu
[ $# -ge 2 ] || { sed -n '3,11p' "$0" | sed 's/^# \{0,1\}//' >&2; exit 2; }
vcd=$1 png=$2 decode=${3:-$(dirname "$0")/../scripts/i2c-decode.sh}
die() { echo "plot-reading: $*" >&2; exit 1; }
command -v gnuplot >/dev/null 2>&1 || die "gnuplot is not installed (apt-get install gnuplot-nox)"
[ -x "$decode" ] || die "no decoder at $decode (the i2c-decode.sh script)"
[ -r "$vcd" ] || die "cannot read $vcd"
tmp=$(mktemp -d "${TMPDIR:-/tmp}/plot-reading.XXXXXX")
trap 'rm -rf "$tmp"' EXIT

# The two lines as steps: one "time_ms scl sda" row per change.
awk '
  $1 == "$var" && $5 == "i2c0_scl" { scl = $4 }
  $1 == "$var" && $5 == "i2c0_sda" { sda = $4 }
  /^#/ { if (have) printf "%.6f %d %d\n", t / 1e6, s, d; t = substr($0, 2); have = 1; next }
  { v = substr($0, 1, 1); id = substr($0, 2); if (id == scl) s = v; else if (id == sda) d = v }
  END { printf "%.6f %d %d\n", t / 1e6, s, d }
' "$vcd" >"$tmp/lines"
[ "$(wc -l <"$tmp/lines")" -ge 2 ] || die "$vcd has no changes of i2c0_scl and i2c0_sda"

# Labels from the decoder: byte values and conditions at their start times.
"$decode" -t "$vcd" i2c0_scl i2c0_sda >"$tmp/events" ||
  die "the decoder failed on $vcd (status $?); no picture without labels"
[ -s "$tmp/events" ] || die "the decoder found no I2C traffic in $vcd; no picture without labels"
awk '
  { t = $1 / 1e6; $1 = ""; sub(/^ /, "")
    y = ($0 ~ /^(ACK|NACK)$/) ? 3.5 : ($0 ~ /^(START|RESTART|STOP)$/) ? 3.05 : 3.95
    printf "set label \"%s\" at %.6f,%.2f font \",9\"\n", $0, t, y }
' "$tmp/events" >"$tmp/labels"

first=$(awk 'NR == 2 { print $1 }' "$tmp/lines")
last=$(tail -n 1 "$tmp/lines" | awk '{ print $1 }')
gnuplot <<PLOT || die "gnuplot failed"
set terminal pngcairo size 1400,380 font ",10"
set output "$png.tmp"
set title "One sensor reading on I2C0 (virtual board, software bus at 100 us per half bit)"
set xlabel "time (ms)"
set xrange [$first - 0.2:$last + 0.5]
set yrange [-0.3:4.3]
set ytics ("SDA" 0.5, "SCL" 2.0)
set grid xtics
unset key
load "$tmp/labels"
plot "$tmp/lines" using 1:(\$3 * 0.9 + 0.05) with steps lw 1.5 lc rgb "#c03030", \
     "$tmp/lines" using 1:(\$2 * 0.9 + 1.55) with steps lw 1.5 lc rgb "#2040b0"
PLOT
mv "$png.tmp" "$png"

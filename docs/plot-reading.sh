#!/bin/sh
# plot-reading.sh - draw I2C0's SCL and SDA from a VCD trace of the virtual
# board, with sigrok's decode of the bytes written above the lines.
#
# usage: docs/plot-reading.sh TRACE.vcd OUT.png [DECODER]
#   DECODER  the i2c-decode.sh script (default: shared/tools/i2c-decode.sh beside
#            the checkout)
# needs gnuplot (apt-get install gnuplot-nox) and sigrok-cli.
set -eu
[ $# -ge 2 ] || { sed -n '2,9p' "$0" | sed 's/^# \{0,1\}//' >&2; exit 2; }
vcd=$1 png=$2 decode=${3:-$(dirname "$0")/../../shared/tools/i2c-decode.sh}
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

# Labels from the decoder: byte values and conditions at their start times.
"$decode" -t "$vcd" i2c0_scl i2c0_sda | awk '
  { t = $1 / 1e6; $1 = ""; sub(/^ /, "")
    y = ($0 ~ /^(ACK|NACK)$/) ? 3.5 : ($0 ~ /^(START|RESTART|STOP)$/) ? 3.05 : 3.95
    printf "set label \"%s\" at %.6f,%.2f font \",9\"\n", $0, t, y }
' >"$tmp/labels"

first=$(awk 'NR == 2 { print $1 }' "$tmp/lines")
last=$(tail -n 1 "$tmp/lines" | awk '{ print $1 }')
gnuplot <<PLOT
set terminal pngcairo size 1400,380 font ",10"
set output "$png"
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

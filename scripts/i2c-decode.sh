#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# i2c-decode.sh - decode I2C traffic in a VCD with sigrok-cli's i2c decoder
# and print one normalised line per bus event.
#
# usage: i2c-decode.sh [-t] [-z] [-r] [-v] [-d N] VCD SCL_NAME SDA_NAME
#
#   VCD        VCD file ("-" reads stdin)
#   SCL_NAME   VCD signal names: the leaf name ("scl") if it is unique,
#   SDA_NAME   or the dotted scope path ("board.i2c0.scl")
#   -t         prefix each line with the event's start time in ns
#   -d N       downsample by N (sigrok -I vcd:downsample=N); -t times then
#              step by N ticks. Default: 1, or, for captures over 1M ticks,
#              the largest power of 10 keeping >= 4 samples between edges
#   -z         read 'z' on SCL/SDA as 1 (released, pulled up). Without -z,
#              x/z is an error, because sigrok reads x and z as 0
#   -r         print sigrok-cli's annotation lines unchanged (for debugging)
#   -v         say which downsampling factor was chosen
#
# output, one event per line (hex in lower case, 7-bit addresses):
#   START  RESTART  STOP  ACK  NACK
#   ADDR W 0x01    ADDR R 0x01
#   DATA 0x42      (direction is the one of the last ADDR)
#   UNKNOWN <text> (any other annotation, e.g. a decoder warning)
# exit status: 0 ok, 1 bad input or decode problem, 2 usage, 127 no sigrok-cli
#
# The VCD is first rewritten into a 2-channel VCD (scl, sda) so that these
# pitfalls of sigrok's VCD input (libsigrok 0.5.2) cannot bite:
#  - $scope is ignored: a duplicate leaf name resolves to the first one declared
#  - only 1-bit 'wire'/'reg' vars are imported; 'logic' etc. vanish silently
#  - an unknown channel name in -P is only a warning: sigrok then maps channels
#    by declaration order and still exits 0
#  - a last line without '\n', and changes after the last #timestamp, never
#    become samples (the final STOP goes missing)
#  - x and z read as 0
#  - a multi-bit vector value (b1010 id), $comment or $dumpall in the value
#    section makes it silently drop the rest of the 4 MiB read chunk
#  - one sample per timescale tick (1 ns => 1 GS/s, about 55 ns of CPU per tick)
# Not fixed here: sigrok's i2c decoder looks for START/STOP only between
# bytes; one inside an address byte or an ACK bit is missed and the bits run
# on into the next transfer (an aborted transfer garbles the following one).
set -euo pipefail

die() { echo "i2c-decode: error: $1" >&2; exit "${2:-1}"; }
usage() { sed -n '3,25p' "$0" | sed 's/^# \{0,1\}//' >&2; exit 2; }

ts_flag=0 zflag=0 raw=0 verbose=0 ds=""
while getopts ":tzrvd:h" o; do
  case $o in
    t) ts_flag=1 ;;
    z) zflag=1 ;;
    r) raw=1 ;;
    v) verbose=1 ;;
    d) [[ $OPTARG =~ ^[1-9][0-9]*$ ]] || die "-d needs a positive integer" 2; ds=$OPTARG ;;
    *) usage ;;
  esac
done
shift $((OPTIND - 1))
[[ $# -eq 3 ]] || usage
vcd=$1 scl=$2 sda=$3

command -v sigrok-cli >/dev/null 2>&1 || die "sigrok-cli not found in PATH.
  Install it on Debian/Ubuntu with: sudo apt-get install sigrok-cli
  (needs sigrok-cli with libsigrokdecode's i2c decoder; tested with 0.7.2)" 127
[[ $vcd == - || -r $vcd ]] || die "cannot read VCD file '$vcd'"

tmp=$(mktemp -d "${TMPDIR:-/tmp}/i2c-decode.XXXXXX")
trap 'rm -rf "$tmp"' EXIT

# ---- pass 1: parse the VCD, write $tmp/in.vcd with only SCL (!) and SDA (").
# Timestamps are kept as digit strings (mawk prints big numbers as 8.6e+09).
# shellcheck disable=SC2016
filter='
function fail(m) { print m > err; bad = 1; exit 1 }
function flushts() { if (pend != "") { print "#" pend > out; lastout = pend; pend = "" } }
function setval(v, id,   ch) {
  if (id == idscl) ch = "!"; else if (id == idsda) ch = "\""; else return
  if (v ~ /[xXzZ]/) {
    if (zflag && v ~ /[zZ]/) v = "1"
    else fail((ch == "!" ? "SCL" : "SDA") " is \"" v "\" at #" (cur == "" ? "0" : cur) \
              ": sigrok reads x/z as 0; write resolved 0/1 values (or use -z if z means released)")
  }
  if (!(ch in seen)) { seen[ch] = 1; firstval[ch] = (cur == "" ? "init" : cur) }
  flushts(); print v ch > out
}
function pick(want, what,   k, hit, nhit, nid, id, list) {
  nhit = 0
  for (k = 1; k <= nvar; k++) if (vfull[k] == want) { hit = k; nhit = 1 }
  if (!nhit) {
    nid = 0; id = ""
    for (k = 1; k <= nvar; k++) if (vnm[k] == want) {
      nhit++; list = list " " vfull[k]; if (!nid || vid[k] != id) { nid++; id = vid[k]; hit = k }
    }
    if (nid > 1) fail(what " signal \"" want "\" is ambiguous; give the dotted path, one of:" list)
  }
  if (!nhit) {
    for (k = 1; k <= nvar; k++) list = list " " vfull[k]
    fail(what " signal \"" want "\" not found in the VCD; it declares:" list)
  }
  if (vsize[hit] != 1) fail(what " signal \"" want "\" is " vsize[hit] " bits wide, need 1")
  if (vtype[hit] != "wire" && vtype[hit] != "reg")
    note = note what " is a \"" vtype[hit] "\" var (sigrok would drop it; passed on as wire). "
  return vid[hit]
}
function header_section(   m, p, nm) {
  if (sect == "timescale") timescale = sc
  else if (sect == "scope") { m = split(sc, p, " "); scope = scope (scope == "" ? "" : ".") p[m] }
  else if (sect == "upscope") sub(/\.?[^.]*$/, "", scope)
  else if (sect == "var") {
    m = split(sc, p, " ")
    if (m == 4 || m == 5) {
      nm = p[4] (m == 5 ? p[5] : "")
      nvar++; vtype[nvar] = p[1]; vsize[nvar] = p[2]; vid[nvar] = p[3]
      vnm[nvar] = nm; vfull[nvar] = (scope == "" ? nm : scope "." nm)
    }
  } else if (sect == "enddefinitions") {
    body = 1
    idscl = pick(want_scl, "SCL"); idsda = pick(want_sda, "SDA")
    if (idscl == idsda) fail("SCL and SDA name the same VCD signal (id " idscl ")")
    print "$timescale " (timescale == "" ? "1 ns" : timescale) " $end" > out
    print "$scope module i2c $end\n$var wire 1 ! scl $end\n$var wire 1 \" sda $end" > out
    print "$upscope $end\n$enddefinitions $end" > out
  }
}
{
  n = split($0, tok, /[ \t\r]+/)
  for (i = 1; i <= n; i++) {
    t = tok[i]; if (t == "") continue
    if (!body) {
      if (sect == "") { if (t ~ /^\$/ && t != "$end") { sect = substr(t, 2); sc = "" } }
      else if (t != "$end") sc = sc (sc == "" ? "" : " ") t
      else { header_section(); sect = "" }
      continue
    }
    if (skipsect) { if (t == "$end") skipsect = 0; continue }
    if (t ~ /^#[0-9]+$/) {
      ts = substr(t, 2); sub(/^0+/, "", ts); if (ts == "") ts = "0"
      if (cur != "" && ts + 0 < cur + 0) fail("timestamp #" ts " goes backwards (after #" cur ")")
      if (cur == "") { first = ts; cur = ts; pend = ts; flushts() }   # keep the first one
      else { cur = ts; pend = ts }
      continue
    }
    if (t ~ /^\$(dumpvars|dumpall|dumpon|dumpoff|end)$/) continue
    if (t ~ /^\$/) { skipsect = 1; continue }              # $comment ... $end
    c = substr(t, 1, 1)
    if (c ~ /[bBrR]/) { i++; continue }                     # vector/real value + id
    if (c ~ /[01xXzZ]/) {
      if (length(t) > 1) setval(c, substr(t, 2)); else { i++; setval(c, tok[i]) }
    }
  }
}
END {
  if (bad) exit 1
  if (!body) { print "no \"$enddefinitions $end\": not a complete VCD header" > err; exit 1 }
  flushts()
  printf "%s\n%s\n%s\n%s\n%s\n%s\n", (first == "" ? "0" : first), (lastout == "" ? "0" : lastout), timescale, \
    ("!" in seen ? firstval["!"] : "none"), ("\"" in seen ? firstval["\""] : "none"), note > info
}'
awk -v want_scl="$scl" -v want_sda="$sda" -v zflag="$zflag" \
    -v out="$tmp/in.vcd" -v info="$tmp/info" -v err="$tmp/err" "$filter" "$vcd" ||
  { [[ -s $tmp/err ]] && die "$(cat "$tmp/err")"; die "failed to read '$vcd'"; }

{ read -r first; read -r last; read -r timescale; read -r firstscl; read -r firstsda; read -r note; } <"$tmp/info"
[[ -n $note ]] && echo "i2c-decode: note: $note" >&2
[[ -z $timescale ]] && echo "i2c-decode: note: no \$timescale in the VCD, assuming 1 ns" >&2
check_first() {  # name first-value-timestamp
  if [[ $2 == none ]]; then echo "i2c-decode: warning: $1 never gets a value in the VCD" >&2
  elif [[ $2 != init && $2 != "$first" ]]; then
    echo "i2c-decode: warning: $1 has no value at the first timestamp #$first (first at #$2); sigrok reads it as 0 until then" >&2
  fi
}
check_first SCL "$firstscl"; check_first SDA "$firstsda"

# Timescale -> ns per tick.
tick_ns=$(awk -v ts="${timescale:-1 ns}" 'BEGIN {
  gsub(/[ \t]/, "", ts); f["s"] = 1e9; f["ms"] = 1e6; f["us"] = 1e3; f["ns"] = 1; f["ps"] = 1e-3; f["fs"] = 1e-6
  if (!match(ts, /^[0-9]+/) || !(substr(ts, RLENGTH + 1) in f)) { print "bad"; exit }
  printf "%.9g\n", substr(ts, 1, RLENGTH) * f[substr(ts, RLENGTH + 1)] }')
[[ $tick_ns == bad ]] && die "cannot parse \$timescale \"$timescale\""

# Long capture (> 1M ticks): pick a power-of-ten downsampling that keeps >= 4 samples
# between the two closest SCL/SDA edges.
if [[ -z $ds ]]; then
  ds=1
  span=$(( last - first ))
  if (( span > 1000000 )); then
    mingap=$(awk '/^#/ { t = substr($0, 2) + 0; if (p != "" && (g == "" || t - p < g)) g = t - p; p = t }
                  END { printf "%.0f\n", (g == "" ? 1 : g) }' "$tmp/in.vcd")
    while (( ds * 40 <= mingap && span / ds > 1000000 )); do ds=$(( ds * 10 )); done
    (( verbose )) && echo "i2c-decode: note: $span ticks long, downsampling x$ds (closest edges $mingap ticks apart)" >&2
  fi
fi

# A final timestamp one (downsampled) sample after the last edge: without it
# sigrok never turns the last edge into a sample.
echo "#$(( last + ds ))" >>"$tmp/in.vcd"

# ---- pass 2: sigrok. Keep the default log level: -l 3 and up change stdout.
if ! sigrok-cli -i "$tmp/in.vcd" -I "vcd:downsample=$ds" \
       -P i2c:scl=scl:sda=sda -A i2c=addr-data:warnings \
       --protocol-decoder-samplenum >"$tmp/out" 2>"$tmp/serr"; then
  cat "$tmp/serr" >&2; die "sigrok-cli failed"
fi
if grep -q -i -E "no channel with name|required channel|invalid timestamp|timescale failed|error" "$tmp/serr"; then
  cat "$tmp/serr" >&2; die "sigrok-cli reported a problem (see above)"
fi
[[ -s $tmp/serr ]] && sed 's/^/i2c-decode: sigrok: /' "$tmp/serr" >&2
if (( raw )); then cat "$tmp/out"; exit 0; fi

# ---- pass 3: normalise "ss-es i2c-1: <text>" lines.
awk -v tflag="$ts_flag" -v off="$(( first / ds ))" -v ds="$ds" -v tick="$tick_ns" '
function emit(s,   t) {
  if (!tflag) { print s; return }
  t = (off + ss) * ds * tick
  if (ds * tick >= 1) printf "%.0f %s\n", t, s; else printf "%.3f %s\n", t, s
}
{
  split($1, r, "-"); ss = r[1]
  sub(/^[^ ]+ [^ ]+: /, "")
  if ($0 == "Start") emit("START")
  else if ($0 == "Start repeat") emit("RESTART")
  else if ($0 == "Stop") emit("STOP")
  else if ($0 == "ACK" || $0 == "NACK") emit($0)
  else if ($0 == "Write" || $0 == "Read") next            # R/W bit, already in ADDR
  else if ($0 ~ /^Address (write|read): [0-9A-F][0-9A-F]$/)
    emit("ADDR " ($2 == "write:" ? "W" : "R") " 0x" tolower($3))
  else if ($0 ~ /^Data (write|read): [0-9A-F][0-9A-F]$/)
    emit("DATA 0x" tolower($3))
  else if ($0 != "") emit("UNKNOWN " $0)
}' "$tmp/out"

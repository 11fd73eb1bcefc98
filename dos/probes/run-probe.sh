#!/bin/sh
# SPDX-License-Identifier: MIT
# The extender's own check by hand: makes PROGRAM (a static i586 ELF) a DOS
# program with STUB and runs it once in DOSBox, headless, printing its
# standard output, its standard error (through ORVKIT_STDERR) and the
# errorlevel. usage: run-probe.sh STUB PROGRAM [STDIN-FILE] [ARGS...]
# Environment: DOSENV ("NAME=value NAME2=value", set in DOS first), MEMSIZE
# (MiB), CPUTYPE (DOSBox's, pentium_slow), DOSCONF (more configuration
# lines), TIMEOUT (s), KEEP=1 keeps the scratch folder and prints its name.
set -eu
stub=$1 prog=$2
shift 2
input=${1:-}
[ $# -gt 0 ] && shift
d=$(mktemp -d "${TMPDIR:-/tmp}/orvstub-probe.XXXXXX")
[ -n "${KEEP:-}" ] || trap 'rm -rf "$d"' EXIT
cat "$stub" "$prog" > "$d/PROG.EXE"
redir=""
if [ -n "$input" ]; then sed 's/$/\r/' "$input" > "$d/IN.TXT"; redir=" < IN.TXT"; fi
{
  printf '@ECHO OFF\r\n'
  for v in ${DOSENV:-}; do printf 'SET %s\r\n' "$v"; done
  printf 'SET ORVKIT_STDERR=ERR.TXT\r\n'
  printf 'PROG.EXE %s%s > OUT.TXT\r\n' "$*" "$redir"
  for n in $(seq 255 -1 0); do printf 'IF ERRORLEVEL %d GOTO L%d\r\n' "$n" "$n"; done
  for n in $(seq 0 255); do printf ':L%d\r\nECHO %d> EL.TXT\r\nGOTO END\r\n' "$n" "$n"; done
  printf ':END\r\n'
} > "$d/RUN.BAT"
printf "${DOSCONF:-}"'\n[dosbox]\nmemsize=%s\n[cpu]\ncore=normal\ncputype=%s\ncycles=max\n[autoexec]\nmount c %s\nc:\ncall RUN.BAT\nexit\n' \
  "${MEMSIZE:-16}" "${CPUTYPE:-pentium_slow}" "$d" > "$d/dosbox.conf"
SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy timeout -k 5 ${TIMEOUT:-30} dosbox -conf "$d/dosbox.conf" -noconsole > "$d/dosbox.log" 2>&1 || true
echo "--- stdout"; cat "$d/OUT.TXT" 2>/dev/null || true
echo "--- stderr"; cat "$d/ERR.TXT" 2>/dev/null || true
echo "--- errorlevel: $(cat "$d/EL.TXT" 2>/dev/null | tr -d '\r\n ')"
grep -iE 'exit to error|illegal|error' "$d/dosbox.log" || true
[ -z "${KEEP:-}" ] || echo "kept $d"

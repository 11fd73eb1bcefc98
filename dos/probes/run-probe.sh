#!/bin/sh
# SPDX-License-Identifier: MIT
# The extender's own check: makes PROGRAM (a static i586 ELF) a DOS program
# with STUB (a plain concatenation) and runs it in DOSBox, headless, then
# prints its standard output, its standard error (through ORVKIT_STDERR) and
# the errorlevel. usage: run-probe.sh STUB PROGRAM [STDIN-FILE] [ARGS...]
# (STDIN-FILE "" for the console; its LFs become CR LF unless RAW_INPUT=1).
# Environment: DOSENV ("NAME=value NAME2=value", SET in DOS first), MEMSIZE
# (MiB, 16), CPUTYPE (DOSBox's, pentium_slow), DOSCONF (more configuration
# lines), AGAIN=1 (the same command once more in the same DOS session, then
# a DOS command, as "DOS still answers"), TIMEOUT (s, 30), RESULT_DIR (copy
# OUT.TXT, ERR.TXT, EL.TXT and with AGAIN OUT2.TXT, ERR2.TXT, EL2.TXT,
# AFTER.TXT there), BEFORE_PROG and BEFORE_ARGS (another static i586
# program, made PRE.EXE, run with those arguments just before), KEEP=1 (keep
# the scratch folder and print its name), MACHINE_COM (a real-mode .COM run
# as MACHINE.COM just before the program and once more at the end, its
# output to MACHINE1.TXT and MACHINE2.TXT: what the extender left behind).
# The scratch folder is made under TMPDIR.
set -eu
stub=$1 prog=$2
shift 2
input=${1:-}
[ $# -gt 0 ] && shift
d=$(mktemp -d "${TMPDIR:-/tmp}/orvstub-probe.XXXXXX")
[ -n "${KEEP:-}" ] || trap 'rm -rf "$d"' EXIT
cat "$stub" "$prog" > "$d/PROG.EXE"
[ -z "${BEFORE_PROG:-}" ] || cat "$stub" "$BEFORE_PROG" > "$d/PRE.EXE"
[ -z "${MACHINE_COM:-}" ] || cp "$MACHINE_COM" "$d/MACHINE.COM"
redir=""
if [ -n "$input" ]; then
  if [ -n "${RAW_INPUT:-}" ]; then cp "$input" "$d/IN.TXT"; else sed 's/$/\r/' "$input" > "$d/IN.TXT"; fi
  redir=" < IN.TXT"
fi
level_chain() { # $1: file, $2: label prefix
  for n in $(seq 255 -1 0); do printf 'IF ERRORLEVEL %d GOTO %s%d\r\n' "$n" "$2" "$n"; done
  for n in $(seq 0 255); do printf ':%s%d\r\nECHO %d> %s\r\nGOTO %sEND\r\n' "$2" "$n" "$n" "$1" "$2"; done
  printf ':%sEND\r\n' "$2"
}
{
  printf '@ECHO OFF\r\n'
  for v in ${DOSENV:-}; do printf 'SET %s\r\n' "$v"; done
  printf 'SET ORVKIT_STDERR=ERR.TXT\r\n'
  [ -z "${BEFORE_PROG:-}" ] || printf 'PRE.EXE %s\r\n' "${BEFORE_ARGS:-}"
  [ -z "${MACHINE_COM:-}" ] || printf 'MACHINE.COM > MACHINE1.TXT\r\n'
  printf 'PROG.EXE %s%s > OUT.TXT\r\n' "$*" "$redir"
  level_chain EL.TXT A
  if [ -n "${AGAIN:-}" ]; then
    printf 'SET ORVKIT_STDERR=ERR2.TXT\r\n'
    printf 'PROG.EXE %s%s > OUT2.TXT\r\n' "$*" "$redir"
    level_chain EL2.TXT B
    printf 'ECHO DOS answers> AFTER.TXT\r\n'
  fi
  [ -z "${MACHINE_COM:-}" ] || printf 'MACHINE.COM > MACHINE2.TXT\r\n'
} > "$d/RUN.BAT"
printf "${DOSCONF:-}"'\n[dosbox]\nmemsize=%s\n[cpu]\ncore=normal\ncputype=%s\ncycles=max\n[autoexec]\nmount c %s\nc:\ncall RUN.BAT\nexit\n' \
  "${MEMSIZE:-16}" "${CPUTYPE:-pentium_slow}" "$d" > "$d/dosbox.conf"
SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy timeout -k 5 "${TIMEOUT:-30}" dosbox -conf "$d/dosbox.conf" -noconsole \
  > "$d/dosbox.log" 2>&1 || true
if [ -n "${RESULT_DIR:-}" ]; then
  for f in OUT ERR EL OUT2 ERR2 EL2 AFTER MACHINE1 MACHINE2; do [ ! -f "$d/$f.TXT" ] || cp "$d/$f.TXT" "$RESULT_DIR/"; done
fi
echo "--- stdout"; cat "$d/OUT.TXT" 2>/dev/null || true
echo "--- stderr"; cat "$d/ERR.TXT" 2>/dev/null || true
echo "--- errorlevel: $(cat "$d/EL.TXT" 2>/dev/null | tr -d '\r\n ')"
[ -z "${KEEP:-}" ] || echo "kept $d"

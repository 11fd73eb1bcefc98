#!/bin/sh
# SPDX-License-Identifier: MIT
# dos-run.sh - run a DOS program in DOSBox, headless, and give back its
# standard output, its standard error and its errorlevel.
#
#   scripts/dos-run.sh [OPTIONS] PROGRAM.EXE [ARGS...]
#
# PROGRAM.EXE (a host file) is copied into a scratch folder, which DOSBox
# mounts as C:; a batch file there sets the environment, runs PROGRAM ARGS
# with standard output (and standard input) redirected to files and reads
# the errorlevel with a descending IF ERRORLEVEL chain. DOSBox's shell
# cannot redirect standard error, so the program's goes to the file that
# ORVKIT_STDERR names, which the DOS extender opens for it. The scratch
# folder is removed on every way out.
#
# Options:
#   --env NAME=VALUE   SET NAME=VALUE before the program (repeatable)
#   --stdin FILE       the program's standard input, from FILE
#   --stdout FILE      write the program's standard output to FILE (default: ours)
#   --stderr FILE      write its standard error to FILE (default: ours)
#   --status FILE      write its errorlevel to FILE (a number and a newline)
#   --crlf             text mode: FILE's line ends made CRLF for the program,
#                      the CRLFs of its output and error made LF
#   --copy FILE        copy FILE onto C: too, under its own name (repeatable)
#   --after LINE       a DOS command line run after the program (repeatable),
#                      its output to --after-output's FILE, else after ours
#   --after-output FILE
#   --memsize MB       DOSBox's memory (default 16)
#   --timeout SECONDS  stop DOSBox after this long (default 60), by SIGKILL
#                      5 s later when it ignores SIGTERM, as it does
#   --keep DIR         copy the scratch folder to DIR before removing it
#
# DOS names are 8.3: PROGRAM.EXE and the --copy files must have such names
# (upper case is used on C:). ARGS, NAME=VALUE and LINE must not hold the
# characters the DOS shell takes for itself (< > | and CR or LF).
#
# Exit status: the program's errorlevel (0-255); 124 when DOSBox timed out,
# 125 when this script or DOSBox failed (a line on standard error says
# which). A program can end with 124 or 125 too: --status tells the two
# apart, as its file is written only when the program ran to its end.
# Environment: DOSBOX (default dosbox), TMPDIR for the scratch folder.
set -eu

me=dos-run.sh
die() {
  printf '%s: %s\n' "$me" "$*" >&2
  exit 125
}
usage() { die "$* (usage: $me [--env NAME=VALUE] [--stdin FILE] [--stdout FILE] [--stderr FILE] [--status FILE] [--crlf] [--copy FILE] [--after LINE] [--after-output FILE] [--memsize MB] [--timeout S] [--keep DIR] PROGRAM.EXE [ARGS...])"; }

envs=""
stdin_file=""
stdout_file=""
stderr_file=""
status_file=""
after_output=""
crlf=0
copies=""
afters=""
memsize=16
limit=60
keep=""
nl='
'
while [ $# -gt 0 ]; do
  case $1 in
    --env | --stdin | --stdout | --stderr | --status | --copy | --after | --after-output | --memsize | --timeout | --keep)
      [ $# -ge 2 ] || usage "$1 needs a value"
      case $1 in
        --env)
          case $2 in *=*) ;; *) usage "--env wants NAME=VALUE, not '$2'" ;; esac
          envs="$envs$2$nl"
          ;;
        --stdin) stdin_file=$2 ;;
        --stdout) stdout_file=$2 ;;
        --stderr) stderr_file=$2 ;;
        --status) status_file=$2 ;;
        --copy) copies="$copies$2$nl" ;;
        --after) afters="$afters$2$nl" ;;
        --after-output) after_output=$2 ;;
        --memsize) memsize=$2 ;;
        --timeout) limit=$2 ;;
        --keep) keep=$2 ;;
      esac
      shift 2
      ;;
    --crlf) crlf=1; shift ;;
    -h | --help) sed -n '3,/^set -eu/p' "$0" | sed '$d; s/^# \{0,1\}//'; exit 0 ;;
    --) shift; break ;;
    -*) usage "unknown option '$1'" ;;
    *) break ;;
  esac
done
[ $# -ge 1 ] || usage "no PROGRAM.EXE given"
program=$1
shift
case $memsize in '' | *[!0-9]*) usage "--memsize wants a number of MB, not '$memsize'" ;; esac
case $limit in '' | *[!0-9]*) usage "--timeout wants whole seconds, not '$limit'" ;; esac
[ -f "$program" ] || die "$program: no such file"
[ -z "$stdin_file" ] || [ -f "$stdin_file" ] || die "$stdin_file: no such file"
dosbox=${DOSBOX:-dosbox}
command -v "$dosbox" >/dev/null 2>&1 || die "$dosbox not found (apt-get install dosbox)"

# Everything that goes into the batch file is checked for what the DOS
# shell would take as its own.
check_word() {
  case $1 in *'<'* | *'>'* | *'|'* | *"$nl"* | *"$(printf '\r')"*)
    usage "'$1' holds a character the DOS shell takes for itself" ;;
  esac
}
for word in "$@"; do check_word "$word"; done
old_ifs=$IFS
IFS=$nl
set -f
for word in $envs $afters; do check_word "$word"; done
set +f
IFS=$old_ifs

# An 8.3 name on C:, upper case, for a host file.
dos_name() {
  n=$(basename "$1" | tr '[:lower:]' '[:upper:]')
  base=${n%%.*}
  ext=${n#"$base"}
  if [ ${#base} -lt 1 ] || [ ${#base} -gt 8 ] || [ ${#ext} -gt 4 ] ||
    printf '%s' "$n" | grep -q '[^A-Z0-9._~!#$%&()@^{}-]' ||
    [ "$(printf '%s' "$ext" | tr -cd . | wc -c)" -gt 1 ]; then
    die "$1: '$n' is not an 8.3 DOS name"
  fi
  printf '%s' "$n"
}

scratch=$(mktemp -d "${TMPDIR:-/tmp}/dos-run.XXXXXX") || die "no scratch folder in ${TMPDIR:-/tmp}"
finish() {
  if [ -n "$keep" ]; then mkdir -p "$keep" && cp -R "$scratch"/. "$keep"/ || true; fi
  rm -rf "$scratch"
}
trap finish EXIT
trap 'exit 125' HUP INT TERM
drive=$scratch/c
mkdir "$drive"

exe=$(dos_name "$program")
cp "$program" "$drive/$exe"
printf '%s' "$copies" | while IFS= read -r f; do
  [ -f "$f" ] || die "$f: no such file"
  cp "$f" "$drive/$(dos_name "$f")"
done

# The batch file's own names, which no copied file may take.
for own in RUN.BAT IN.TXT OUT.TXT ERR.TXT EL.TXT AFTER.TXT; do
  [ "$exe" != "$own" ] || die "$program: $own is a name this script uses on C:"
done

redirect_in=""
if [ -n "$stdin_file" ]; then
  if [ $crlf = 1 ]; then
    # A CR is added to every line that has none; a last line without a line
    # end stays without one.
    sed 's/\r*$/\r/' "$stdin_file" >"$drive/IN.TXT"
    if [ -s "$stdin_file" ] && [ "$(tail -c 1 "$stdin_file" | od -An -c | tr -d ' ')" != '\n' ]; then
      head -c -1 "$drive/IN.TXT" >"$drive/IN.TMP" && mv "$drive/IN.TMP" "$drive/IN.TXT"
    fi
  else
    cp "$stdin_file" "$drive/IN.TXT"
  fi
  redirect_in=" < IN.TXT"
fi

{
  printf '@ECHO OFF\r\n'
  printf 'SET ORVKIT_STDERR=C:\\ERR.TXT\r\n'
  printf '%s' "$envs" | while IFS= read -r e; do printf 'SET %s\r\n' "$e"; done
  printf '%s' "$exe"
  for word in "$@"; do printf ' %s' "$word"; done
  printf '%s > OUT.TXT\r\n' "$redirect_in"
  n=255
  while [ $n -ge 1 ]; do
    printf 'IF ERRORLEVEL %d GOTO L%d\r\n' $n $n
    n=$((n - 1))
  done
  n=0
  while [ $n -le 255 ]; do
    printf ':L%d\r\nECHO %d> EL.TXT\r\nGOTO AFTER\r\n' $n $n
    n=$((n + 1))
  done
  printf ':AFTER\r\n'
  # The environment the program saw is no business of what follows.
  printf 'SET ORVKIT_STDERR=\r\n'
  printf '%s' "$afters" | while IFS= read -r line; do printf '%s >> AFTER.TXT\r\n' "$line"; done
} >"$drive/RUN.BAT"

{
  printf '[sdl]\nfullscreen=false\n'
  printf '[dosbox]\nmemsize=%s\n' "$memsize"
  printf '[cpu]\ncore=normal\ncputype=pentium_slow\ncycles=max\n'
  printf '[mixer]\nnosound=true\n[speaker]\npcspeaker=false\n'
  printf '[autoexec]\nmount c "%s"\nc:\ncall RUN.BAT\nexit\n' "$drive"
} >"$scratch/dosbox.conf"

rc=0
(cd "$scratch" && SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy \
  timeout -k 5 "$limit" "$dosbox" -conf "$scratch/dosbox.conf" -noconsole \
  >"$scratch/dosbox.log" 2>&1) || rc=$?
if [ $rc = 124 ] || [ $rc = 137 ]; then
  printf '%s: DOSBox stopped after %s s (program still running?)\n' "$me" "$limit" >&2
  exit 124
fi
[ $rc = 0 ] || die "DOSBox failed (status $rc): $(tail -n 3 "$scratch/dosbox.log" | tr '\n' ' ')"

# DOSBox may store the files under the case it was given; look for both.
find_file() {
  for f in "$drive/$1" "$drive/$(printf '%s' "$1" | tr '[:upper:]' '[:lower:]')"; do
    [ -f "$f" ] && { printf '%s' "$f"; return 0; }
  done
  return 1
}

give() { # give NAME DEST: the file NAME on C: to DEST (a file, or - for our stdout, 2 for stderr)
  src=$(find_file "$1") || return 0
  if [ $crlf = 1 ]; then conv() { sed 's/\r$//' "$src"; }; else conv() { cat "$src"; }; fi
  case $2 in
    -) conv ;;
    2) conv >&2 ;;
    *) conv >"$2" ;;
  esac
}

give OUT.TXT "${stdout_file:--}"
give ERR.TXT "${stderr_file:-2}"
if [ -n "$afters" ]; then give AFTER.TXT "${after_output:--}"; fi
if [ -n "$stdout_file" ] && ! find_file OUT.TXT >/dev/null; then : >"$stdout_file"; fi
if [ -n "$stderr_file" ] && ! find_file ERR.TXT >/dev/null; then : >"$stderr_file"; fi
if [ -n "$after_output" ] && ! find_file AFTER.TXT >/dev/null; then : >"$after_output"; fi

el_file=$(find_file EL.TXT) || die "the program did not run to its end: no errorlevel (DOSBox said: $(tail -n 3 "$scratch/dosbox.log" | tr '\n' ' '))"
level=$(tr -cd '0-9' <"$el_file")
[ -n "$level" ] || die "unreadable errorlevel file"
if [ -n "$status_file" ]; then printf '%s\n' "$level" >"$status_file"; fi
exit "$level"

#!/bin/bash
# SPDX-License-Identifier: MIT
# qemu-run.sh - run Linux x86 binaries (normally static ones) as the only
# userland of a throw-away QEMU PC (i440FX, TCG, no KVM needed), so that raw
# port I/O (inb/outb/inl/outl, ioperm/iopl, PCI conf #1 at 0xCF8/0xCFC) runs
# against real emulated hardware.
#
#   qemu-run.sh [OPTIONS] BINARY [ARGS...]   run BINARY ARGS..., exit with its status
#   qemu-run.sh [OPTIONS] --each PATH...     run every binary given (a directory
#                                            means its executable files), no args
#   (a directory as the first operand implies --each)
#
# Options (must come before BINARY; "--" ends them):
#   --timeout S     wall-clock limit for the whole VM in seconds (default 120)
#   --stdin FILE    stdin for the binary (default /dev/null)
#   --with PATH     extra file or directory copied into the guest's /opt/run,
#                   the binary's working directory (repeatable)
#   --each          see above
#   --raw           binary's stdout -> our stdout, its stderr -> our stderr,
#                   no markers (single binary only)
#   --kernel FILE   kernel image (default $QEMU_RUN_KERNEL, else the newest
#                   /boot/vmlinuz-*-cloud-amd64, else the newest /boot/vmlinuz-*)
#   --mem MB        guest RAM (default 256)
#   --append STR    extra kernel command-line words
#   --qemu-arg ARG  extra qemu argument, repeatable (e.g. --qemu-arg -nic --qemu-arg none)
#   --console FILE  save the guest's serial console (kernel log) to FILE
#   -v, --verbose   also copy the console live to stderr
#   --keep          keep the temp dir (printed on stderr)
#   --acpi          let the guest kernel read the PC's ACPI tables; by default
#                   it goes without them (acpi=off), which boots some tenths
#                   of a second sooner under TCG: the ports, the PCI bus and
#                   its configuration space are the same either way
#
# Exit status: the binary's (128+N if killed by signal N); with --each, 0 if
# all exited 0, else the status of the first that failed. 124 = timeout,
# 125 = qemu-run or VM failure (missing tools, kernel panic, no result).
#
# How output is kept apart from kernel noise: ttyS0 is the kernel console;
# three more 16550 UARTs (0x2F8, 0x3E8, 0x2E8) carry the binary's stdout,
# its stderr and a control channel (begin/end/exit status, byte counts), each
# to its own host file, in raw mode, so stdout/stderr are byte-exact.
# The binary itself sees pipes as stdout/stderr.
#
# It installs nothing. Needed: qemu-system-x86_64, a Linux kernel image,
# busybox (static), cpio, gzip. See scripts/qemu-setup.sh.
set -u

me='qemu-run'
die() { echo "$me: error: $*" >&2; exit 125; }
usage() { sed -n '3,/^set -u/{/^set -u/d;s/^# \{0,1\}//;p}' "$0"; }

timeout_s=120 stdin_file='' each=0 raw=0 kernel=${QEMU_RUN_KERNEL:-} mem=256
append_extra='' console_out='' verbose=0 keep=0 acpi=0
withs=() qemu_extra=()
while [ $# -gt 0 ]; do
    case $1 in
        --timeout) [ $# -ge 2 ] || die "--timeout needs a value"; timeout_s=$2; shift 2 ;;
        --timeout=*) timeout_s=${1#*=}; shift ;;
        --stdin) [ $# -ge 2 ] || die "--stdin needs a file"; stdin_file=$2; shift 2 ;;
        --stdin=*) stdin_file=${1#*=}; shift ;;
        --with) [ $# -ge 2 ] || die "--with needs a path"; withs+=("$2"); shift 2 ;;
        --with=*) withs+=("${1#*=}"); shift ;;
        --each) each=1; shift ;;
        --raw) raw=1; shift ;;
        --kernel) [ $# -ge 2 ] || die "--kernel needs a file"; kernel=$2; shift 2 ;;
        --kernel=*) kernel=${1#*=}; shift ;;
        --mem) [ $# -ge 2 ] || die "--mem needs a value"; mem=$2; shift 2 ;;
        --append) [ $# -ge 2 ] || die "--append needs a value"; append_extra=$2; shift 2 ;;
        --qemu-arg) [ $# -ge 2 ] || die "--qemu-arg needs a value"; qemu_extra+=("$2"); shift 2 ;;
        --console) [ $# -ge 2 ] || die "--console needs a file"; console_out=$2; shift 2 ;;
        -v|--verbose) verbose=1; shift ;;
        --keep) keep=1; shift ;;
        --acpi) acpi=1; shift ;;
        -h|--help) usage; exit 0 ;;
        --) shift; break ;;
        -*) die "unknown option: $1 (see --help)" ;;
        *) break ;;
    esac
done
[ $# -ge 1 ] || { usage >&2; exit 125; }
case $timeout_s in ''|*[!0-9]*) die "--timeout must be a whole number of seconds" ;; esac
case $mem in ''|*[!0-9]*) die "--mem must be a number of MiB" ;; esac
[ -d "$1" ] && each=1
[ $raw = 1 ] && [ $each = 1 ] && die "--raw works with a single binary only"
[ -z "$stdin_file" ] || [ -f "$stdin_file" ] || die "--stdin file not found: $stdin_file"

# ---- host tools ----------------------------------------------------------
qemu=$(command -v qemu-system-x86_64) ||
    die "qemu-system-x86_64 not found; install it: apt-get install --no-install-recommends qemu-system-x86 (or run scripts/qemu-setup.sh)"
for t in cpio gzip ldd; do
    command -v $t >/dev/null || die "$t not found (run scripts/qemu-setup.sh)"
done
busybox=
for b in ${QEMU_RUN_BUSYBOX:-} /bin/busybox /usr/bin/busybox; do
    [ -x "$b" ] && ldd "$b" 2>&1 | grep -q 'not a dynamic executable\|statically linked' &&
        { busybox=$b; break; }
done
[ -n "$busybox" ] || die "no statically linked busybox found; install busybox-static (run scripts/qemu-setup.sh)"
if [ -z "$kernel" ]; then
    # prefer Debian's cloud flavour: LZ4-compressed, boots ~2x faster under TCG than the XZ generic one
    kernel=$(ls -1 /boot/vmlinuz-*-cloud-amd64 2>/dev/null | sort -V | tail -n 1)
    [ -n "$kernel" ] || kernel=$(ls -1 /boot/vmlinuz-* 2>/dev/null | sort -V | tail -n 1)
    [ -n "$kernel" ] || die "no kernel image in /boot; install one: apt-get install --no-install-recommends linux-image-cloud-amd64 (or run scripts/qemu-setup.sh), or pass --kernel FILE"
fi
[ -r "$kernel" ] || die "kernel image not readable: $kernel"

# ---- stage the initramfs ---------------------------------------------------
tmp=$(mktemp -d "${TMPDIR:-/tmp}/qemu-run.XXXXXX") || die "mktemp failed"
qpid='' tpid=''
cleanup() {
    [ -n "$qpid" ] && kill "$qpid" 2>/dev/null    # the timeout(1) wrapper passes it on to qemu
    [ -n "$tpid" ] && kill "$tpid" 2>/dev/null
    if [ $keep = 1 ]; then echo "$me: kept $tmp" >&2; else rm -rf "$tmp"; fi
}
trap cleanup EXIT
trap 'exit 130' INT TERM
root=$tmp/root
mkdir -p "$root"/{bin,dev,proc,sys,tmp,opt/run,qemu-run} || die "cannot create $root"
cp "$busybox" "$root/bin/busybox" || die "cannot copy busybox"
# Its applets as hard links to it, made by busybox itself in one go (a ln a
# link is a few hundred processes); the archive holds the binary once. A
# busybox built without --install gets the links one by one.
if ! "$root/bin/busybox" --install "$root/bin" 2>/dev/null || [ ! -e "$root/bin/sh" ]; then
    for a in $("$busybox" --list); do
        [ "$a" = busybox ] || [ -e "$root/bin/$a" ] || ln -s busybox "$root/bin/$a"
    done
fi

# copy the shared libraries a dynamically linked ELF needs (static ones need none)
copy_libs() {
    local f=$1 l
    ldd "$f" 2>&1 | grep -q 'not a dynamic executable\|statically linked' && return 0
    head -c 4 "$f" 2>/dev/null | grep -q 'ELF' || return 0
    echo "$me: note: $f is dynamically linked; copying its libraries" >&2
    for l in $(ldd "$f" 2>/dev/null | grep -o '/[^ ]*'); do
        [ -e "$root$l" ] || cp -L --parents "$l" "$root" 2>/dev/null ||
            echo "$me: warning: could not copy $l" >&2
    done
}
# put_file SRC -> /opt/run/basename
put_file() {
    local src=$1 dst
    dst=$root/opt/run/$(basename "$1")
    [ -e "$dst" ] && die "two inputs named $(basename "$src")"
    cp -L "$src" "$dst" || die "cannot copy $src"
    copy_libs "$src"
}
put_dir() {
    local f
    cp -rL "$1/." "$root/opt/run/" || die "cannot copy directory $1"
    while IFS= read -r f; do copy_libs "$f"; done < <(find "$1" -type f -perm -u+x)
}

runs=()   # guest-side names of the binaries to run, in order
sq() { printf "'%s'" "$(printf '%s' "$1" | sed "s/'/'\\\\''/g")"; }   # shell-quote
if [ $each = 1 ]; then
    for p in "$@"; do
        if [ -d "$p" ]; then
            put_dir "$p"
            while IFS= read -r f; do runs+=("$(basename "$f")"); done < <(
                find "$p" -maxdepth 1 -type f -perm -u+x | sort)
        elif [ -f "$p" ]; then
            put_file "$p"; runs+=("$(basename "$p")")
        else
            die "not found: $p"
        fi
    done
    [ ${#runs[@]} -gt 0 ] || die "no executable files found in: $*"
    set --
else
    [ -f "$1" ] || die "binary not found: $1"
    put_file "$1"; runs=("$(basename "$1")"); shift
fi
for w in "${withs[@]}"; do
    if [ -d "$w" ]; then put_dir "$w"; elif [ -f "$w" ]; then put_file "$w"; else die "--with: not found: $w"; fi
done
[ -n "$stdin_file" ] && { cp "$stdin_file" "$root/qemu-run/stdin" || die "cannot copy $stdin_file"; }

{   # the run list, sourced by /init: one qr_run line per binary
    if [ -n "$stdin_file" ]; then echo 'QR_STDIN=/qemu-run/stdin'; else echo 'QR_STDIN=/dev/null'; fi
    i=0
    for r in "${runs[@]}"; do
        i=$((i + 1))
        printf 'qr_run %d %s' $i "$(sq "$r")"
        for a in "$@"; do printf ' %s' "$(sq "$a")"; done
        printf '\n'
    done
} > "$root/qemu-run/runs.sh"

cat > "$root/init" <<'EOF'
#!/bin/sh
export PATH=/opt/run:/bin HOME=/opt/run
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev 2>/dev/null
mount -t tmpfs tmpfs /tmp
for n in 1 2 3; do stty -F /dev/ttyS$n raw -echo 2>/dev/null; done
# hold the channels open so they stay raw; the final close waits for the drain
exec 7>/dev/ttyS1 8>/dev/ttyS2 9>/dev/ttyS3
echo "HELLO" >&9
qr_run() {
    i=$1; name=$2; shift 2
    echo "BEGIN $i $name" >&9
    echo "@@QEMU-RUN@@ begin $i $name"
    mkfifo /tmp/o.$i /tmp/e.$i
    tee /dev/ttyS1 < /tmp/o.$i | wc -c > /tmp/no.$i &
    tee /dev/ttyS2 < /tmp/e.$i | wc -c > /tmp/ne.$i &
    (cd /opt/run && exec "./$name" "$@") < "$QR_STDIN" > /tmp/o.$i 2> /tmp/e.$i
    rc=$?
    wait
    # the counts read by the shell itself: a process less each
    read -r no < /tmp/no.$i; read -r ne < /tmp/ne.$i
    echo "END $i $rc $no $ne" >&9
    echo "@@QEMU-RUN@@ end $i $name status=$rc"
}
. /qemu-run/runs.sh
echo "DONE" >&9
exec 7>&- 8>&- 9>&-
# a reset ends QEMU (-no-reboot), with or without ACPI
reboot -f
echo b > /proc/sysrq-trigger
EOF
chmod 755 "$root/init"

# A tiny uncompressed newc archive with /dev/console goes first (the kernel
# needs it to give /init its stdio; distro kernels also have it built in).
{
    printf '070701%08X%08X%08X%08X%08X%08X%08X%08X%08X%08X%08X%08X%08X' 1 $((040755)) 0 0 2 0 0 0 0 0 0 4 0
    printf 'dev\0'                               # 110+4 = 114 -> pad 2
    head -c 2 /dev/zero
    printf '070701%08X%08X%08X%08X%08X%08X%08X%08X%08X%08X%08X%08X%08X' 2 $((020600)) 0 0 1 0 0 0 0 5 1 12 0
    printf 'dev/console\0'                       # 110+12 = 122 -> pad 2
    head -c 2 /dev/zero
    printf '070701%08X%08X%08X%08X%08X%08X%08X%08X%08X%08X%08X%08X%08X' 0 0 0 0 1 0 0 0 0 0 0 11 0
    printf 'TRAILER!!!\0'                        # 110+11 = 121 -> pad 3
    head -c 3 /dev/zero
} > "$tmp/initrd"
(cd "$root" && find . -mindepth 1 | LC_ALL=C sort | cpio -o -H newc -R 0:0 --quiet | gzip -1) \
    >> "$tmp/initrd" || die "building the initramfs failed"

# ---- boot ------------------------------------------------------------------
for f in console out err ctl; do : > "$tmp/$f"; done
# cryptomgr.notests skips the kernel's crypto self-tests (~1 s under TCG);
# init_on_alloc=0 leaves the zeroing of the kernel's own allocations, a
# hardening default of distribution kernels, out of a throw-away guest
# (about 0.1 s of a boot under TCG; what a process gets is zeroed all the same)
cmdline="console=ttyS0 quiet panic=-1 cryptomgr.notests init_on_alloc=0"
# Without ACPI the kernel scans the PCI bus itself (through configuration
# mechanism #1, as it does with ACPI on this PC) and skips the tables'
# interpreter, about 0.4 s of a boot under TCG; the PC is then stopped by a
# reset instead of ACPI's S5.
[ $acpi = 1 ] || cmdline="$cmdline acpi=off"
cmdline="$cmdline $append_extra"
[ $verbose = 1 ] && { tail -n +1 -f "$tmp/console" >&2 & tpid=$!; }
timeout -k 5 "$timeout_s" "$qemu" -machine pc -m "$mem" -display none -monitor none \
    -parallel none -no-reboot \
    -serial "file:$tmp/console" -serial "file:$tmp/out" -serial "file:$tmp/err" \
    -serial "file:$tmp/ctl" \
    -kernel "$kernel" -initrd "$tmp/initrd" -append "$cmdline" \
    "${qemu_extra[@]}" < /dev/null > "$tmp/qemu.log" 2>&1 &
qpid=$!
wait $qpid
qrc=$?
qpid=
if [ -n "$tpid" ]; then sleep 0.2; kill "$tpid" 2>/dev/null; wait "$tpid" 2>/dev/null; tpid=; fi
[ -n "$console_out" ] && cp "$tmp/console" "$console_out"

# ---- results ---------------------------------------------------------------
tr -d '\r' < "$tmp/ctl" > "$tmp/ctl.txt"
slice() {  # file offset count
    tail -c +$(($2 + 1)) "$1" | head -c "$3"
}
show() {   # label file offset count
    echo "===== $me: $1 ====="
    if [ "$4" -gt 0 ]; then
        slice "$2" "$3" "$4"
        [ "$(slice "$2" "$3" "$4" | tail -c 1 | wc -l)" -eq 1 ] || echo
    fi
}
sig_name() { [ "$1" -gt 128 ] && [ "$1" -lt 160 ] && printf ' (signal %s)' "$(kill -l $(($1 - 128)) 2>/dev/null)"; }

oo=0 eo=0 first_fail='' passed=0 failed=0 done=0 cur='' last=125
while read -r kind a b c d; do
    case $kind in
        BEGIN) cur=$b ;;
        END)
            # a=index b=status c=stdout bytes d=stderr bytes
            if [ $raw = 1 ]; then
                slice "$tmp/out" $oo "$c"; slice "$tmp/err" $eo "$d" >&2
            else
                show "stdout of $cur" "$tmp/out" $oo "$c"
                show "stderr of $cur" "$tmp/err" $eo "$d"
                echo "===== $me: exit status of $cur: $b$(sig_name "$b") ====="
            fi
            oo=$((oo + c)); eo=$((eo + d)); cur=
            if [ "$b" = 0 ]; then passed=$((passed + 1)); else
                failed=$((failed + 1)); [ -n "$first_fail" ] || first_fail=$b; fi
            last=$b ;;
        DONE) done=1 ;;
    esac
done < "$tmp/ctl.txt"

if [ $done = 1 ]; then
    [ $each = 1 ] && echo "$me: $passed passed, $failed failed"
    [ $each = 1 ] && exit "${first_fail:-0}"
    exit "$last"
fi

# the VM stopped (or was stopped) before the run list finished
if [ -n "$cur" ]; then   # partial output of the binary that was running
    os=$(stat -c %s "$tmp/out"); es=$(stat -c %s "$tmp/err")
    if [ $raw = 1 ]; then
        slice "$tmp/out" $oo $((os - oo)); slice "$tmp/err" $eo $((es - eo)) >&2
    else
        show "stdout of $cur (partial)" "$tmp/out" $oo $((os - oo))
        show "stderr of $cur (partial)" "$tmp/err" $eo $((es - eo))
    fi
fi
if [ $qrc = 124 ] || [ $qrc = 137 ]; then
    echo "$me: timed out after ${timeout_s}s${cur:+ while running $cur}" >&2; rc=124
elif [ ! -s "$tmp/ctl.txt" ]; then
    echo "$me: error: the guest never reached /init (qemu exit status $qrc)" >&2; rc=125
else
    echo "$me: error: the VM stopped before the run finished${cur:+ (while running $cur)}; qemu exit status $qrc" >&2; rc=125
fi
[ -s "$tmp/qemu.log" ] && { echo "--- qemu said:"; cat "$tmp/qemu.log"; } >&2
if [ $verbose = 0 ]; then
    echo "--- last lines of the guest console (use -v or --console FILE for all):" >&2
    tr -d '\r' < "$tmp/console" | tail -n 25 >&2
fi
exit $rc

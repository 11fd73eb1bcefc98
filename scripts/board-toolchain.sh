#!/bin/bash
# SPDX-License-Identifier: MIT
# board-toolchain.sh - build the board's own compiler: a static-only
# i586-linux-musl GCC (C and C++) whose whole runtime (musl's libc.a, libgcc.a,
# libgcc_eh.a, libstdc++.a, crt*.o) is compiled for -march=i586, so that a board
# executable holds no instruction the board's Pentium-class processor lacks
# (cmov, fcmov, fcomi, long nop, MMX, SSE).
#
#   scripts/board-toolchain.sh [--print-dir]
#     --print-dir   print the folder the toolchain goes to and stop
#
# Environment:
#   ORVKIT_TOOLCHAIN_DIR  where the toolchain is installed (default
#                         /var/cache/orvkit/i586-linux-musl, outside any clone,
#                         so that every clone and build on the machine shares it)
#   JOBS                  parallel jobs (default: nproc)
#   WORK                  scratch folder, about 1.5 GB (default: a fresh folder
#                         under ${TMPDIR:-/var/tmp}, removed afterwards)
#
# Everything comes from Debian packages: gcc-12-source (GCC 12.2), musl 1.2.3
# through `apt-get source` (deb-src entries for the archive the system already
# uses, in a private apt configuration: the system's own apt setup is left as it
# is), the host's binutils behind two wrappers (as --32, ld -m elf_i386), and the
# host's gcc to build it all. Missing packages are installed when run as root.
#
# Idempotent: the folder carries a stamp of what it was built from; when the
# stamp matches, the script says so and returns at once. A folder without a
# matching stamp (an older recipe, an interrupted build) is built afresh.
set -euo pipefail

TARGET=i586-linux-musl
GCC_VERSION=12.2.0
MUSL_VERSION=1.2.3
# Raise when the recipe below changes in a way that changes the toolchain.
RECIPE=1
DIR=${ORVKIT_TOOLCHAIN_DIR:-/var/cache/orvkit/i586-linux-musl}
JOBS=${JOBS:-$(nproc)}

if [ "${1:-}" = --print-dir ]; then
    echo "$DIR"
    exit 0
elif [ "${1:-}" = -h ] || [ "${1:-}" = --help ]; then
    sed -n '3,29s/^# \{0,1\}//p' "$0"
    exit 0
elif [ $# -gt 0 ]; then
    echo "board-toolchain: unknown option $1 (see --help)" >&2
    exit 2
fi

say() { echo "board-toolchain: $*"; }
die() {
    echo "board-toolchain: $*" >&2
    exit 1
}

pkgs=(gcc-12-source libgmp-dev libmpfr-dev libmpc-dev binutils gcc g++ make dpkg-dev xz-utils
      libcli11-dev)
installed() { dpkg-query -W -f='${Status}\n' "$1" 2>/dev/null | grep -q '^install ok installed$'; }
pkg_version() { dpkg-query -W -f='${Version}' "$1" 2>/dev/null; }

# What the toolchain is made of; a change in any of these means a rebuild.
want_stamp() {
    echo "target $TARGET"
    echo "recipe $RECIPE"
    echo "gcc $GCC_VERSION (gcc-12-source $(pkg_version gcc-12-source))"
    echo "musl $MUSL_VERSION"
    echo "binutils $(pkg_version binutils)"
}
STAMP=$DIR/orvkit-toolchain.stamp

missing=()
for p in "${pkgs[@]}"; do installed "$p" || missing+=("$p"); done
if [ ${#missing[@]} -eq 0 ] && [ -f "$STAMP" ] && [ "$(cat "$STAMP")" = "$(want_stamp)" ] &&
    [ -x "$DIR/bin/$TARGET-g++" ]; then
    say "ready in $DIR ($(sed -n 3p "$STAMP"), musl $MUSL_VERSION)"
    exit 0
fi

start=$(date +%s)
step() { say "$* (at $(($(date +%s) - start)) s)"; }

if [ ${#missing[@]} -gt 0 ]; then
    [ "$(id -u)" = 0 ] || die "needs the Debian packages: ${missing[*]} (apt-get install them, or run as root)"
    step "installing ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    apt-get install -y -q --no-install-recommends "${missing[@]}" </dev/null ||
        { apt-get update -q </dev/null && apt-get install -y -q --no-install-recommends "${missing[@]}" </dev/null; }
fi
GCC_TARBALL=/usr/src/gcc-12/gcc-$GCC_VERSION-dfsg.tar.xz
[ -f "$GCC_TARBALL" ] || die "$GCC_TARBALL missing: gcc-12-source $(pkg_version gcc-12-source) carries another GCC"

# One build at a time per folder (a CI run and a developer may start together).
if ! mkdir -p "$(dirname "$DIR")" 2>/dev/null || [ ! -w "$(dirname "$DIR")" ]; then
    die "cannot write $(dirname "$DIR"): run as root, or set ORVKIT_TOOLCHAIN_DIR to a folder of yours"
fi
exec 9>"$DIR.lock"
if ! flock -n 9; then
    say "another build into $DIR is running; waiting for it"
    flock 9
    if [ -f "$STAMP" ] && [ "$(cat "$STAMP")" = "$(want_stamp)" ]; then
        say "ready in $DIR (built by the other run)"
        exit 0
    fi
fi

say "building the i586 toolchain into $DIR with $JOBS jobs (about 7 min with 8 jobs, 15 to 25 min on 2 cores)"
if [ -z "${WORK:-}" ]; then
    WORK=$(mktemp -d "${TMPDIR:-/var/tmp}/orvkit-toolchain.XXXXXX")
    trap 'rm -rf "$WORK"' EXIT
fi
mkdir -p "$WORK"
WORK=$(cd "$WORK" && pwd)
# A folder without a matching stamp is what is left of an older recipe or of an
# interrupted build: start from nothing. Only a folder this script made is
# emptied (ORVKIT_TOOLCHAIN_DIR might name some other folder by mistake).
MARK=$DIR/.orvkit-toolchain
if [ -d "$DIR" ] && [ -n "$(ls -A "$DIR")" ] && [ ! -f "$MARK" ] && [ ! -f "$STAMP" ]; then
    die "$DIR is not empty and was not made by this script: not touching it (choose another ORVKIT_TOOLCHAIN_DIR)"
fi
rm -rf "$DIR"
SYSROOT=$DIR/$TARGET
B=$DIR/bin
mkdir -p "$B" "$SYSROOT"
: >"$MARK"
# What a WORK folder given again may hold from an earlier run.
rm -rf "$WORK/gcc-$GCC_VERSION" "$WORK/musl-$MUSL_VERSION" "$WORK/apt" "$WORK/build-musl" "$WORK/build-gcc"

# --- sources -------------------------------------------------------------------
step "unpacking GCC $GCC_VERSION from $GCC_TARBALL"
tar -C "$WORK" -xf "$GCC_TARBALL"

step "fetching musl $MUSL_VERSION with apt-get source"
A=$WORK/apt
mkdir -p "$A/lists/partial" "$A/cache/archives/partial" "$A/parts.d"
: >"$A/sources.list"
# The same archives the system's apt uses, as source archives.
for f in /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] && sed 's/^Types:.*/Types: deb-src/' "$f" >"$A/parts.d/$(basename "$f")"
done
for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [ -f "$f" ] && sed -n 's/^[[:space:]]*deb[[:space:]]/deb-src /p' "$f" >>"$A/sources.list"
done
apt_private=(-q -o "Dir::Etc::SourceList=$A/sources.list" -o "Dir::Etc::SourceParts=$A/parts.d"
             -o "Dir::State::Lists=$A/lists" -o "Dir::Cache=$A/cache")
# apt's download user cannot write into a private folder; download as ourselves.
[ "$(id -u)" = 0 ] && apt_private+=(-o APT::Sandbox::User=root)
apt-get "${apt_private[@]}" update </dev/null
# apt checks the files against the archive's signed Sources index.
(cd "$WORK" && apt-get "${apt_private[@]}" source musl </dev/null)
if [ ! -f "$WORK/musl-$MUSL_VERSION/VERSION" ] ||
    [ "$(cat "$WORK/musl-$MUSL_VERSION/VERSION")" != "$MUSL_VERSION" ]; then
    die "apt-get source did not give musl $MUSL_VERSION (the archive has another version?)"
fi

# --- binutils: the host's, under the target's names --------------------------------
step "binutils wrappers (host as --32, ld -m elf_i386)"
printf '#!/bin/sh\nexec /usr/bin/as --32 "$@"\n' >"$B/$TARGET-as"
printf '#!/bin/sh\nexec /usr/bin/ld -m elf_i386 "$@"\n' >"$B/$TARGET-ld"
chmod +x "$B/$TARGET-as" "$B/$TARGET-ld"
for t in ar ranlib nm objdump objcopy strip readelf strings size addr2line; do
    ln -sf "/usr/bin/$t" "$B/$TARGET-$t"
done
mkdir -p "$SYSROOT/bin"
for t in as ld ar ranlib nm objdump objcopy strip readelf; do
    ln -sf "../../bin/$TARGET-$t" "$SYSROOT/bin/$t"
done
export PATH="$B:$PATH"

# --- musl, static only, compiled by the host's gcc for i586 ------------------------
step "musl $MUSL_VERSION (static, -march=i586)"
mkdir "$WORK/build-musl"
(
    cd "$WORK/build-musl"
    "$WORK/musl-$MUSL_VERSION/configure" --target=$TARGET --prefix=/usr --disable-shared \
        CC="gcc -m32 -march=i586 -mtune=pentium" CROSS_COMPILE=$TARGET- CFLAGS="-O2" >configure.log
    make -j"$JOBS" >make.log
    make DESTDIR="$SYSROOT" install >install.log
) || die "musl failed: see the logs in $WORK/build-musl (set WORK to keep them)"

# --- GCC: driver, cc1, cc1plus, libgcc, libstdc++ ----------------------------------
step "GCC $GCC_VERSION configure"
mkdir "$WORK/build-gcc"
cd "$WORK/build-gcc"
# AS_FOR_TARGET/LD_FOR_TARGET instead of --with-as/--with-ld: the driver finds
# them in $TARGET/bin next to itself, so the folder can be moved as a whole.
"$WORK/gcc-$GCC_VERSION/configure" --target=$TARGET --prefix="$DIR" \
    --with-sysroot="$SYSROOT" --with-build-sysroot="$SYSROOT" \
    --with-arch=i586 --with-tune=pentium \
    --enable-languages=c,c++ --disable-multilib --disable-shared --enable-static \
    --enable-threads=posix --enable-tls --enable-initfini-array \
    --disable-nls --disable-werror --disable-bootstrap \
    --disable-libsanitizer --disable-libssp --disable-libquadmath --disable-libgomp \
    --disable-libitm --disable-libvtv --disable-libstdcxx-pch --disable-gcov \
    --enable-libstdcxx-time=rt \
    AS_FOR_TARGET="$B/$TARGET-as" LD_FOR_TARGET="$B/$TARGET-ld" \
    AR_FOR_TARGET="$B/$TARGET-ar" RANLIB_FOR_TARGET="$B/$TARGET-ranlib" \
    NM_FOR_TARGET="$B/$TARGET-nm" STRIP_FOR_TARGET="$B/$TARGET-strip" \
    OBJDUMP_FOR_TARGET="$B/$TARGET-objdump" READELF_FOR_TARGET="$B/$TARGET-readelf" \
    CFLAGS="-O2" CXXFLAGS="-O2" CFLAGS_FOR_TARGET="-O2" CXXFLAGS_FOR_TARGET="-O2" >configure.log ||
    die "GCC configure failed: see $WORK/build-gcc/configure.log (set WORK to keep it)"
# libstdc++'s random_device would carry rdrand/rdseed code, and GCC expands the
# rdrand builtin with a cmov; reached only after cpuid says so, but the archive
# is to hold nothing beyond i586 at all, so it is left out (random_device reads
# /dev/urandom instead).
export ac_cv_x86_rdrand=no ac_cv_x86_rdseed=no
gcc_make() {
    local what=$1
    step "GCC $what"
    make -j"$JOBS" "$what" >"$what.log" 2>&1 ||
        { tail -30 "$what.log" >&2; die "GCC $what failed: see $WORK/build-gcc/$what.log (set WORK to keep it)"; }
}
gcc_make all-gcc
gcc_make all-target-libgcc
gcc_make all-target-libstdc++-v3
# Debian's dfsg tarball has no GFDL manuals: the manual check (s-tm-texi) stops
# the install otherwise; the compiler needs none of it.
touch gcc/s-tm-texi
step "GCC install"
make install-strip-gcc install-target-libgcc install-target-libstdc++-v3 >install.log 2>&1 ||
    { tail -30 install.log >&2; die "GCC install failed"; }
cd /

# libgcc's _Float16 helpers (*hf*, *hc3) are compiled with -msse2 by GCC itself
# (GCC 12 has _Float16 on x86 only with SSE2). Dropping them makes a program that
# would need them fail to link instead of faulting on the board.
step "dropping libgcc's SSE2 _Float16 helpers"
LIBGCC=$("$B/$TARGET-gcc" -print-libgcc-file-name)
while m=$("$B/$TARGET-ar" t "$LIBGCC" | grep -E 'hf|hc3'); [ -n "$m" ]; do
    # shellcheck disable=SC2086 # one member name a word
    "$B/$TARGET-ar" d "$LIBGCC" $m
done
"$B/$TARGET-ranlib" "$LIBGCC"

# CLI11 (header only) into the sysroot: find_package(CLI11) then finds it there,
# and no -isystem /usr/include (glibc's headers) reaches the cross compiler.
step "CLI11 headers into the sysroot"
mkdir -p "$SYSROOT/usr/share/cmake"
cp -r /usr/include/CLI "$SYSROOT/usr/include/"
cp -r /usr/share/cmake/CLI11 "$SYSROOT/usr/share/cmake/"

# Last: the stamp says the folder is complete.
want_stamp >"$STAMP"
end=$(date +%s)
secs=$((end - start))
say "ready in $DIR: $(du -sh "$DIR" | cut -f1) installed, built in $((secs / 60)) min $((secs % 60)) s with $JOBS jobs"

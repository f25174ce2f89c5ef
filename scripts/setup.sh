#!/usr/bin/env bash
# Prepares a Debian 12 machine (as root) to build and test tarnivelle:
#   - Debian packages: the i686 mingw-w64 (posix) compilers, Wine, CMake, autotools, ccache
#   - a way to run 32-bit x86 code (natively, or through qemu-user where the
#     kernel cannot run 32-bit programs)
#   - the cross-built dependencies, in a cache outside the source tree
#   - a 32-bit Wine prefix with the null graphics driver
# A second run finds everything in place and returns quickly.
#
# Prints one line per step; what the package manager and the builds print
# goes to a log file in the cache, whose last lines are shown on failure.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# shellcheck source=env.sh
source "$here/env.sh"

mkdir -p "$TARNIVELLE_CACHE"
log="$TARNIVELLE_CACHE/setup.log"
# The console keeps descriptor 3; everything else goes to the log.
exec 3>&2 >"$log" 2>&1
echo "setup.sh, $(date)"

say() { echo "setup: $*" >&3; echo "== $*"; }
die() {
  say "$*"
  if [ -s "$log" ]; then
    echo "setup: the last lines of $log:" >&3
    tail -n 30 "$log" | sed 's/^/  | /' >&3
  fi
  exit 1
}
# A command that fails outside a "|| die" still shows why.
trap 'die "failed at line $LINENO of setup.sh: $BASH_COMMAND"' ERR
logged=""
# Starts a step: one line on the console, and once where the details go.
step() {
  if [ -z "$logged" ]; then logged=1; say "$* (details in $log)"; else say "$*"; fi
}

[ "$(id -u)" = 0 ] || die "must run as root (it installs Debian packages)"
command -v apt-get >/dev/null || die "apt-get is missing: this script needs a Debian 12 machine"

# ---------------------------------------------------------------- packages
packages=(
  wine wine32:i386
  g++-mingw-w64-i686-posix gcc-mingw-w64-i686-posix binutils-mingw-w64-i686 mingw-w64-i686-dev
  autoconf automake libtool make cmake git dpkg-dev xz-utils perl pkg-config ca-certificates
  libspdlog-dev libfmt-dev nlohmann-json3-dev libtsl-ordered-map-dev googletest wine64 python3
  # the compiler cache that scripts/build.sh uses when it is there
  ccache
  # the native build of the portable core: clang with its sanitizer and fuzzer runtimes,
  # and the reference decoder the instruction decoder is fuzzed against
  clang libclang-rt-14-dev libsodium-dev libgtest-dev libgmock-dev libbenchmark-dev libzydis-dev
)

missing_packages() {
  local p
  for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}\n' "$p" 2>/dev/null | grep -q '^install ok installed' || echo "$p"
  done
}

if [ -n "$(missing_packages)" ]; then
  step "installing Debian packages"
  dpkg --print-foreign-architectures | grep -qx i386 || dpkg --add-architecture i386
  apt-get update -qq || die "apt-get update failed"
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${packages[@]}" \
    || die "could not install: $(missing_packages | tr '\n' ' ')"
fi
left=$(missing_packages | tr '\n' ' ')
[ -z "$left" ] || die "packages still missing: $left"

# ------------------------------------------------------ private apt setup
# Source packages and the newer suites come through an apt configuration of
# our own, so the machine's sources stay as they are.
aptdir="$TARNIVELLE_CACHE/apt"
aptopts=(-o "Dir::Etc::SourceList=$aptdir/sources.list" -o "Dir::Etc::SourceParts=$aptdir/parts"
         -o "Dir::State=$aptdir/state" -o "Dir::Cache=$aptdir/cache" -o "APT::Get::List-Cleanup=0"
         -o "APT::Sandbox::User=root")
private_apt_update() {
  [ -z "${apt_updated:-}" ] || return 0
  apt_updated=1
  mkdir -p "$aptdir/parts" "$aptdir/state/lists/partial" "$aptdir/cache/archives/partial"
  local key=/usr/share/keyrings/debian-archive-keyring.gpg
  cat > "$aptdir/sources.list" <<EOF
deb-src [signed-by=$key] http://deb.debian.org/debian bookworm main
deb-src [signed-by=$key] http://deb.debian.org/debian bookworm-updates main
deb-src [signed-by=$key] http://deb.debian.org/debian-security bookworm-security main
deb-src [signed-by=$key] http://deb.debian.org/debian trixie main
deb [arch=amd64 signed-by=$key] http://deb.debian.org/debian trixie main
deb [arch=amd64 signed-by=$key] http://deb.debian.org/debian unstable main
EOF
  apt-get "${aptopts[@]}" update -qq || die "private apt update failed (deb-src bookworm/trixie, unstable)"
}

# ------------------------------------------------- running 32-bit x86 code
# Some kernels (paravirtualised guests among them) cannot execute 32-bit
# programs at all. Wine's 32-bit loader then runs under qemu-user, registered
# for i386 ELF files through binfmt_misc. Bookworm's qemu 7.2 deadlocks while
# Wine starts its services; trixie's static qemu-i386 does not, so that binary
# is unpacked from its package into the cache. Wine's server runs natively
# (wine64 provides it), which is also much faster.
can_run_i386() { /usr/lib/wine/wine --version >/dev/null 2>&1; }
qemu="$TARNIVELLE_CACHE/qemu/qemu-i386"
if ! can_run_i386 || [ -e /proc/sys/fs/binfmt_misc/qemu-i386 ] || [ -e /proc/sys/fs/binfmt_misc/tarnivelle-i386 ]; then
  if ! [ -x "$qemu" ]; then
    step "this kernel does not run 32-bit programs: fetching qemu-user (trixie) to run them"
    private_apt_update
    rm -rf "$TARNIVELLE_CACHE/qemu" && mkdir -p "$TARNIVELLE_CACHE/qemu/pkg"
    ( cd "$TARNIVELLE_CACHE/qemu/pkg" && apt-get "${aptopts[@]}" download -qq qemu-user/trixie \
      && dpkg-deb --fsys-tarfile qemu-user_*.deb | tar -x ./usr/bin/qemu-i386 \
      && mv usr/bin/qemu-i386 "$qemu" ) || die "could not unpack qemu-i386 from qemu-user (trixie)"
    rm -rf "$TARNIVELLE_CACHE/qemu/pkg"
  fi
  [ -e /proc/sys/fs/binfmt_misc/register ] \
    || mount -t binfmt_misc binfmt_misc /proc/sys/fs/binfmt_misc \
    || die "binfmt_misc cannot be mounted: no way to run 32-bit programs"
  for old in qemu-i386 tarnivelle-i386; do
    if [ -e "/proc/sys/fs/binfmt_misc/$old" ]; then echo -1 > "/proc/sys/fs/binfmt_misc/$old"; fi
  done
  printf '%s' ":tarnivelle-i386:M::\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00:\xff\xff\xff\xff\xff\xfe\xfe\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff:$qemu:F" \
    > /proc/sys/fs/binfmt_misc/register || die "could not register qemu-i386 with binfmt_misc"
  can_run_i386 || die "32-bit programs still do not run (wine32 through qemu-i386)"
fi

# ---------------------------------------------------- cross-built dependencies
deps="$TARNIVELLE_DEPS"
if ! [ -f "$deps/.complete" ]; then
  step "building dependencies into $deps (a few minutes)"
  private_apt_update
  mkdir -p "$deps/src" "$deps/include" "$deps/lib"
  jobs=$(nproc)
  host=i686-w64-mingw32
  cc=$host-gcc-posix
  cxx=$host-g++-posix
  cd "$deps/src"

  toolchain="$TARNIVELLE_ROOT/cmake/toolchain-i686-mingw.cmake"
  # built NAME TITLE: true when done before; else starts the step.
  built() { current=$1; [ -f "$deps/.done-$1" ] || { step "building $2"; return 1; }; }
  done_step() { touch "$deps/.done-$1"; }
  fetch_source() { # package/suite
    rm -rf "${1%%/*}"-[0-9]*
    apt-get "${aptopts[@]}" source -qq "$1" || die "could not fetch source package $1"
  }

  built openssl "OpenSSL 3.0" || {
  # OpenSSL 3.0 (bookworm)
  fetch_source openssl/bookworm
  # Debian's "pic" patch makes the x86 assembly position-independent the ELF
  # way (GOT relocations), which PE objects cannot represent: take it out.
  ( cd openssl-3.*/ && patch -R -p1 -s < debian/patches/pic.patch && ./Configure mingw no-shared no-tests --prefix="$deps" --libdir=lib \
      --cross-compile-prefix=$host- CC=gcc-posix CXX=g++-posix \
    && make -j"$jobs" build_libs && make install_dev ) || die "OpenSSL build failed"
  done_step "$current"; }

  built sodium "libsodium 1.0.18" || {
  # libsodium 1.0.18 (bookworm)
  fetch_source libsodium/bookworm
  ( cd libsodium-1.0.18/ && ./autogen.sh -s \
    && ./configure --host=$host --disable-shared --enable-static --prefix="$deps" CC=$cc \
    && make -j"$jobs" && make install ) || die "libsodium build failed"
  done_step "$current"; }

  built lua "Lua 5.4" || {
  # Lua 5.4 (bookworm): the library only
  fetch_source lua5.4/bookworm
  ( cd lua5.4-5.4.*/src && mkdir -p obj \
    && for f in *.c; do case $f in lua.c|luac.c) continue;; esac; \
         $cc -O2 -std=gnu99 -DLUA_COMPAT_5_3 -c "$f" -o "obj/${f%.c}.o" || exit 1; done \
    && $host-ar rcs "$deps/lib/liblua.a" obj/*.o \
    && mkdir -p "$deps/include/lua" && cp lua.h luaconf.h lualib.h lauxlib.h lua.hpp "$deps/include/lua/" ) \
    || die "Lua build failed"
  done_step "$current"; }

  built httplib "cpp-httplib 0.18.7" || {
  # cpp-httplib 0.18.7 (trixie): the single header
  fetch_source cpp-httplib/trixie
  cp cpp-httplib-0.18.*/httplib.h "$deps/include/" || die "httplib.h not found in the cpp-httplib source"
  done_step "$current"; }

  built sol2 "sol2 3.5" || {
  # sol2 3.5 (unstable, header only): unpacked, not installed
  ( mkdir -p sol2 && cd sol2 && apt-get "${aptopts[@]}" download sol2-dev \
    && dpkg-deb -x sol2-dev_*.deb root && cp -r root/usr/include/sol "$deps/include/" ) \
    || die "sol2 (sol2-dev from unstable) could not be unpacked"
  done_step "$current"; }

  built gtest "GoogleTest 1.12" || {
  # GoogleTest 1.12 (the googletest package's sources)
  rm -rf gtest-build
  cmake -S /usr/src/googletest -B gtest-build -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
      -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$deps" -Dgtest_disable_pthreads=OFF \
    && cmake --build gtest-build -j"$jobs" && cmake --install gtest-build \
    || die "GoogleTest build failed"
  done_step "$current"; }

  built benchmark "Google Benchmark 1.7" || {
  # Google Benchmark 1.7 (bookworm)
  fetch_source benchmark/bookworm
  rm -rf bench-build
  cmake -S benchmark-1.7.*/ -B bench-build -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release \
      -DCMAKE_INSTALL_PREFIX="$deps" -DBENCHMARK_ENABLE_TESTING=OFF -DBENCHMARK_ENABLE_GTEST_TESTS=OFF \
      -DGIT_VERSION=1.7.1 -DBENCHMARK_ENABLE_WERROR=OFF -DBENCHMARK_ENABLE_INSTALL=ON \
    && cmake --build bench-build -j"$jobs" && cmake --install bench-build \
    || die "Google Benchmark build failed"
  done_step "$current"; }

  cd "$deps" && rm -rf src
  touch "$deps/.complete"
fi

# Lua's sources compiled as C++ (liblua++.a, the one the library links): an
# error raised inside a binding then unwinds as an exception, running the
# destructors of the C++ frames it crosses (locks, strings), where the C
# build's longjmp skips them. Built with our patch scripts/patches/lua-work.patch
# (the virtual machine and the compiler report work that grows with their
# input), into a folder named after the patch's content: a cache made before
# the patch, or with another version of it, gains its own on the next run.
# CMake finds the folder by the same name (cmake/deps.cmake).
lua_patch="$TARNIVELLE_ROOT/scripts/patches/lua-work.patch"
lua_dir="$TARNIVELLE_DEPS/lua-work-$(sha256sum <"$lua_patch" | cut -c1-16)"
if ! [ -f "$lua_dir/lib/liblua++.a" ]; then
  step "building Lua 5.4 as C++, with its work call-out"
  private_apt_update
  luasrc=$(mktemp -d)
  rm -rf "$lua_dir.part"
  ( cd "$luasrc" && apt-get "${aptopts[@]}" source -qq lua5.4/bookworm && cd lua5.4-5.4.*/ \
    && patch -p1 -s --no-backup-if-mismatch <"$lua_patch" && cd src && mkdir -p obj \
    && for f in *.c; do case $f in lua.c|luac.c) continue;; esac; \
         i686-w64-mingw32-g++-posix -O2 -x c++ -std=c++17 -DLUA_COMPAT_5_3 -c "$f" -o "obj/${f%.c}.o" || exit 1; done \
    && mkdir -p "$lua_dir.part/lib" "$lua_dir.part/include/lua" \
    && i686-w64-mingw32-ar rcs "$lua_dir.part/lib/liblua++.a" obj/*.o \
    && cp lua.h luaconf.h lualib.h lauxlib.h lua.hpp "$lua_dir.part/include/lua/" \
    && rm -rf "$lua_dir" && mv "$lua_dir.part" "$lua_dir" ) \
    || die "Lua (as C++, with scripts/patches/lua-work.patch) build failed"
  rm -rf "$luasrc"
fi

# cpp-httplib's header with our patch scripts/patches/httplib-server-input.patch
# (what a server sends reaches no regular expression, whose matcher recurses
# once per byte), applied to a copy of the header the step above took from
# Debian's source, in a folder named after the patch's content, as Lua's:
# an older cache gains it on the next run. CMake puts that folder first
# (cmake/deps.cmake).
httplib_patch="$TARNIVELLE_ROOT/scripts/patches/httplib-server-input.patch"
httplib_dir="$TARNIVELLE_DEPS/httplib-$(sha256sum <"$httplib_patch" | cut -c1-16)"
if ! [ -f "$httplib_dir/include/httplib.h" ]; then
  step "patching cpp-httplib 0.18.7's header"
  rm -rf "$httplib_dir.part"
  ( mkdir -p "$httplib_dir.part/include" && cd "$httplib_dir.part/include" \
    && cp "$TARNIVELLE_DEPS/include/httplib.h" . \
    && patch -p1 -s --no-backup-if-mismatch <"$httplib_patch" \
    && rm -rf "$httplib_dir" && mv "$httplib_dir.part" "$httplib_dir" ) \
    || die "cpp-httplib's header could not be patched with scripts/patches/httplib-server-input.patch"
fi

# Header-only libraries from Debian's packages, linked into the dependency
# include folder: adding /usr/include itself would put glibc's headers in
# front of mingw's.
for h in spdlog fmt nlohmann tsl; do
  [ -d "/usr/include/$h" ] || die "/usr/include/$h is missing"
  ln -sfn "/usr/include/$h" "$deps/include/$h"
done

# fmt and spdlog compiled once into libraries (libfmt.a, libspdlog.a), from
# the source packages of the same release as the headers above: used as
# header-only libraries, every object that logs compiled their whole
# implementation again at full optimisation, seconds of processor time each.
# Built with the definitions the project compiles with (cmake/deps.cmake),
# wide file names above all, which change spdlog's interface. A step of its
# own outside the stamped set, so a cache made before it gains them.
log_libs_flags=(-O3 -std=c++20 -march=i686 -msse2 -mfpmath=sse
  -D_WIN32_WINNT=0x0A00 -DWINVER=0x0A00 -DNOMINMAX -DUNICODE -D_UNICODE
  -DSPDLOG_COMPILED_LIB -DSPDLOG_FMT_EXTERNAL -DSPDLOG_WCHAR_FILENAMES -isystem "$deps/include")
if ! [ -f "$deps/lib/libfmt.a" ] || ! [ -f "$deps/lib/libspdlog.a" ]; then
  step "building fmt 9.1 and spdlog 1.10 as libraries"
  private_apt_update
  logsrc=$(mktemp -d)
  # compile_into LIBRARY SOURCE...: the sources' objects, archived.
  compile_into() {
    local library=$1 f; shift
    mkdir -p "obj-$library" || return 1
    for f in "$@"; do
      i686-w64-mingw32-g++-posix "${log_libs_flags[@]}" -c "$f" -o "obj-$library/$(basename "${f%.*}").o" || return 1
    done
    i686-w64-mingw32-ar rcs "$deps/lib/$library.a.part" "obj-$library"/*.o \
      && mv "$deps/lib/$library.a.part" "$deps/lib/$library.a"
  }
  # The sources compile against the headers in $deps/include (Debian's
  # installed ones), never the copies in the source packages.
  ( cd "$logsrc" && apt-get "${aptopts[@]}" source -qq fmtlib/bookworm spdlog/bookworm \
    && diff -rq fmtlib-9.1.*/include/fmt /usr/include/fmt && diff -rq spdlog-1.10.*/include/spdlog /usr/include/spdlog \
    && compile_into libfmt fmtlib-9.1.*/src/format.cc fmtlib-9.1.*/src/os.cc \
    && compile_into libspdlog spdlog-1.10.*/src/*.cpp ) \
    || die "fmt and spdlog (as libraries) build failed; their sources must match /usr/include's headers"
  rm -rf "$logsrc"
fi

# --------------------------------------------------------------- Wine prefix
if ! [ -f "$WINEPREFIX/.tarnivelle-ready" ]; then
  step "creating the 32-bit Wine prefix $WINEPREFIX (slow the first time)"
  rm -rf "$WINEPREFIX"
  mkdir -p "$(dirname "$WINEPREFIX")"
  WINEARCH=win32 wineboot -i || true
  wineserver -w
  wine reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f >/dev/null 2>&1 \
    || die "could not set Wine's graphics driver to null"
  # Crash dialogs would wait for a click; a crash should end the process.
  wine reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f >/dev/null 2>&1 || true
  wineserver -w
  [ -f "$WINEPREFIX/system.reg" ] || die "Wine prefix creation failed"
  touch "$WINEPREFIX/.tarnivelle-ready"
fi
say "ready"

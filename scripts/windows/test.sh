#!/usr/bin/env bash
# The Windows build and its tests under Wine, on this Debian machine:
#   1. the dependencies, cross-built from Debian's source packages (build-deps.sh; skipped when
#      their stamps are there),
#   2. the project, cross-built with warnings as errors (cmake/mingw-w64-x86_64.cmake),
#   3. every Windows test under Wine through ctest, against the machine's Firebird server
#      (scripts/start-firebird.sh) and loopback HTTP and HTTPS servers,
#      among them tests/windows, the Windows programs against the Linux build's: the same
#      FB_ZUL.xml, signatures verified across builds, the same testacon.ini (check-crossbuild.sh);
#      an --auto run from script 5 to 8 from a loopback server with the Linux run's log and
#      result, --plan and --history, busy, killed and run again (check-auto.sh),
#   4. the ZIP and the installer, the installer run silently (/S) under Wine and the installed
#      programs started (check-installer.sh).
# BUILD_WIN_DIR (default build-win) holds the prefix, the project's build and the Wine prefix;
# ZUL_WIN_PREFIX and WINEPREFIX move those two. It first installs what it needs with
# scripts/install-deps.sh.
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$PWD
BUILD=${BUILD_WIN_DIR:-build-win}
mkdir -p "$BUILD"
BUILD=$(cd "$BUILD" && pwd)
export ZUL_WIN_PREFIX=${ZUL_WIN_PREFIX:-$BUILD/prefix}
jobs=${ZUL_WIN_JOBS:-4}
step() { printf '== %s (%s)\n' "$1" "$(date +%T)"; }
t0=$(date +%s)

# Everything it needs from Debian, as the README's test command installs it (.ci/run, which has just
# run that command, says so with ZUL_SKIP_INSTALL=1).
if [ -z "${ZUL_SKIP_INSTALL:-}" ]; then
  step "the Debian packages"
  bash scripts/install-deps.sh
fi

step "dependencies into $ZUL_WIN_PREFIX"
ZUL_WIN_JOBS=$jobs bash scripts/windows/build-deps.sh
t_deps=$(($(date +%s) - t0))

# The Windows programs are held to the Linux build's (tests/windows: check-crossbuild.sh,
# check-auto.sh); the Linux programs come from ZUL_LINUX_BUILD_DIR (.ci/run passes scripts/test.sh's
# build), or are built in build/ here.
linux=${ZUL_LINUX_BUILD_DIR:-$root/build}
if [ ! -x "$linux/zulpack/zulpack" ] || [ ! -x "$linux/tester/fbcheck_console" ] ||
  [ ! -x "$linux/updater/console/zulweb_scripts_console" ]; then
  step "the Linux zulpack and fbcheck in $linux"
  [ -f "$linux/build.ninja" ] ||
    cmake -S . -B "$linux" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZUL_WERROR=ON >/dev/null
  cmake --build "$linux" -j "$jobs" --target zulpack fbcheck_console zulweb_scripts_console
fi

step "the project"
t1=$(date +%s)
cmake -S . -B "$BUILD/project" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
  -DZUL_WIN_PREFIX="$ZUL_WIN_PREFIX" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZUL_WERROR=ON \
  -DZUL_LINUX_BUILD_DIR="$linux" >/dev/null
cmake --build "$BUILD/project" -j "$jobs"
t_build=$(($(date +%s) - t1))

# A Wine prefix of this run's own, so the tests never share a Wine server with anything else; no
# Mono or Gecko installer is offered on its first start.
export WINEPREFIX=${WINEPREFIX:-$BUILD/wine} WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  step "the Wine prefix $WINEPREFIX"
  wineboot --init >/dev/null 2>&1
fi
wineserver -w 2>/dev/null || true

as_root() { if [ "$(id -u)" = 0 ]; then "$@"; else sudo "$@"; fi; }
fb_env=$(as_root bash scripts/start-firebird.sh) ||
  { echo "$0: the Firebird server could not be set up (see above)" >&2; exit 1; }
eval "$fb_env"

step "the tests under Wine"
t2=$(date +%s)
ctest --test-dir "$BUILD/project" -j "$jobs" --output-on-failure
t_tests=$(($(date +%s) - t2))

step "the ZIP and the installer"
cmake --build "$BUILD/project" --target windows_package
bash scripts/windows/check-installer.sh "$BUILD/project/package"

echo "windows: dependencies ${t_deps} s, project ${t_build} s, tests ${t_tests} s, all $(($(date +%s) - t0)) s"

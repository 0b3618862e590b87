#!/usr/bin/env bash
# Cross-builds the Windows dependencies of the project into a prefix, from
# Debian's own source packages:
#   fbclient.dll (firebird3.0, with libtommath), libsodium, libzip (zlib from
#   libz-mingw-w64-dev, AES through Windows CNG), libcurl (Schannel),
#   GoogleTest, pugixml and nlohmann-json.
#
#   ZUL_WIN_PREFIX  where they go (default: build-win/prefix in the worktree)
#   ZUL_WIN_CACHE   source packages and build trees (default: $ZUL_WIN_PREFIX/.cache)
#   ZUL_WIN_JOBS    parallel jobs (default: 4)
#
# Each package leaves a stamp with its source version in $ZUL_WIN_PREFIX/.stamps;
# a package whose stamp is there is skipped, so a second run costs nothing and
# asks no mirror. ZUL_WIN_REBUILD="pkg ..." (or "all") builds those again.
# When all of them are in, the prefix gets a .ready file. Arguments name the
# packages to build (default: all of them).
#
# Needs: g++-mingw-w64-x86-64-posix, libz-mingw-w64-dev, dpkg-dev, cmake,
# ninja-build, make, autoconf, automake, libtool, libicu-dev (scripts/install-deps.sh installs them).
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
here="$root/scripts/windows"
prefix=${ZUL_WIN_PREFIX:-$root/build-win/prefix}
mkdir -p "$prefix"
prefix=$(cd "$prefix" && pwd)
cache=${ZUL_WIN_CACHE:-$prefix/.cache}
mkdir -p "$cache"
cache=$(cd "$cache" && pwd)
jobs=${ZUL_WIN_JOBS:-4}
toolchain="$root/cmake/mingw-w64-x86_64.cmake"
host=x86_64-w64-mingw32
stamps="$prefix/.stamps"
mkdir -p "$stamps" "$cache/src" "$cache/build"

log() { printf 'build-deps: %s\n' "$*" >&2; }
die() { log "$*"; exit 1; }

for tool in "$host-gcc-posix" "$host-g++-posix" cmake ninja make dpkg-source autoreconf libtoolize patch; do
  command -v "$tool" >/dev/null || die "$tool is missing (see scripts/install-deps.sh)"
done
[ -f "/usr/$host/lib/libz.a" ] || die "libz-mingw-w64-dev is missing"

# --- Debian source packages ------------------------------------------------
# A private deb-src list, so the machine's own apt set-up is left as it is.
apt_opts=(-o "Dir::Etc::SourceList=$cache/deb-src.sources" -o Dir::Etc::SourceParts=/dev/null
  -o "Dir::State::Lists=$cache/lists" -o "Dir::Cache=$cache/apt-cache" -o APT::Sandbox::User=root)
apt_ready=0
apt_prepare() {
  [ "$apt_ready" = 1 ] && return
  cat >"$cache/deb-src.sources" <<'EOF'
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: bookworm bookworm-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg

Types: deb-src
URIs: http://deb.debian.org/debian-security
Suites: bookworm-security
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
EOF
  mkdir -p "$cache/lists/partial" "$cache/apt-cache/archives/partial"
  log "reading the deb-src lists"
  apt-get -qq "${apt_opts[@]}" update >&2
  apt_ready=1
}

# fetch_source PKG -> sets $src (the unpacked tree) and $ver (its version)
fetch_source() {
  local pkg=$1 dsc
  dsc=$(ls "$cache/src/${pkg}_"*.dsc 2>/dev/null | tail -n1 || true)
  if [ -z "$dsc" ]; then
    apt_prepare
    log "apt-get source $pkg"
    (cd "$cache/src" && apt-get -qq "${apt_opts[@]}" source "$pkg" >"$cache/src/$pkg.fetch.log" 2>&1) ||
      { tail -n 20 "$cache/src/$pkg.fetch.log" >&2; die "apt-get source $pkg failed"; }
    dsc=$(ls "$cache/src/${pkg}_"*.dsc | tail -n1)
  fi
  ver=$(sed -n 's/^Version: //p' "$dsc")
  local upstream=${ver#*:}
  upstream=${upstream%-*}
  src=$(ls -d "$cache/src/$pkg-$upstream" 2>/dev/null || true)
  if [ -z "$src" ]; then
    (cd "$cache/src" && dpkg-source -x "$dsc" >/dev/null)
    src=$(ls -d "$cache/src/$pkg-$upstream")
  fi
}

wanted() { # wanted NAME -> true when NAME must be built
  local name=$1
  case " ${ZUL_WIN_REBUILD:-} " in *" $name "* | *" all "*) return 0 ;; esac
  [ ! -f "$stamps/$name" ]
}
stamp() { printf '%s\n' "$2" >"$stamps/$1"; log "$1 $2 built"; }

cmake_cross() { # cmake_cross SRC BUILD ARGS... : configure, build, install into the prefix
  local s=$1 b=$2
  shift 2
  rm -rf "$b"
  cmake -S "$s" -B "$b" -G Ninja -Wno-dev -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DZUL_WIN_PREFIX="$prefix" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" \
    -DCMAKE_PREFIX_PATH="$prefix" -DBUILD_SHARED_LIBS=OFF "$@" >"$b.log" 2>&1 ||
    { tail -n 30 "$b.log" >&2; die "configure failed: $s"; }
  ninja -C "$b" -j "$jobs" install >>"$b.log" 2>&1 || { tail -n 40 "$b.log" >&2; die "build failed: $s"; }
}

# --- libsodium --------------------------------------------------------------
build_libsodium() {
  fetch_source libsodium
  local b="$cache/build/libsodium"
  rm -rf "$b" && mkdir -p "$b"
  # Debian's tarball comes without a generated configure (dh_autoreconf makes it).
  [ -x "$src/configure" ] || (cd "$src" && autoreconf -fi >"$b.autoreconf.log" 2>&1) ||
    { tail -n 20 "$b.autoreconf.log" >&2; die "libsodium autoreconf failed"; }
  (cd "$b" && "$src/configure" --host=$host --prefix="$prefix" --disable-shared --enable-static \
    --with-pic=no CC=$host-gcc-posix >"$b.log" 2>&1 &&
    make -j "$jobs" install >>"$b.log" 2>&1) || { tail -n 30 "$b.log" >&2; die "libsodium failed"; }
  stamp libsodium "$ver"
}

# --- libzip ------------------------------------------------------------------
build_libzip() {
  fetch_source libzip
  cmake_cross "$src" "$cache/build/libzip" -DENABLE_WINDOWS_CRYPTO=ON -DENABLE_OPENSSL=OFF \
    -DENABLE_GNUTLS=OFF -DENABLE_MBEDTLS=OFF -DENABLE_COMMONCRYPTO=OFF -DENABLE_BZIP2=OFF \
    -DENABLE_LZMA=OFF -DBUILD_TOOLS=OFF -DBUILD_REGRESS=OFF -DBUILD_EXAMPLES=OFF -DBUILD_DOC=OFF \
    -DZLIB_LIBRARY="/usr/$host/lib/libz.a" -DZLIB_INCLUDE_DIR="/usr/$host/include"
  stamp libzip "$ver"
}

# --- libcurl (Schannel; no CA bundle or path of the build host baked in) -----
build_curl() {
  fetch_source curl
  cmake_cross "$src" "$cache/build/curl" -DCURL_USE_SCHANNEL=ON -DCURL_USE_OPENSSL=OFF \
    -DCURL_CA_BUNDLE=none -DCURL_CA_PATH=none -DBUILD_CURL_EXE=OFF -DBUILD_TESTING=OFF \
    -DCURL_USE_LIBSSH2=OFF -DUSE_LIBIDN2=OFF -DUSE_NGHTTP2=OFF -DCURL_ZLIB=OFF \
    -DCURL_BROTLI=OFF -DCURL_ZSTD=OFF -DENABLE_MANUAL=OFF -DCURL_DISABLE_LDAP=ON \
    -DENABLE_UNIX_SOCKETS=OFF
  stamp curl "$ver"
}

# --- GoogleTest, pugixml, nlohmann-json --------------------------------------
build_googletest() {
  fetch_source googletest
  cmake_cross "$src" "$cache/build/googletest" -DBUILD_GMOCK=ON -DINSTALL_GTEST=ON
  stamp googletest "$ver"
}
build_pugixml() {
  fetch_source pugixml
  cmake_cross "$src" "$cache/build/pugixml" -DPUGIXML_BUILD_TESTS=OFF
  stamp pugixml "$ver"
}
build_nlohmann_json() {
  fetch_source nlohmann-json3
  cmake_cross "$src" "$cache/build/nlohmann-json" -DJSON_BuildTests=OFF -DJSON_Install=ON
  stamp nlohmann-json "$ver"
}

# --- fbclient.dll --------------------------------------------------------------
# Firebird's own CMake build: a native build of its build-time tools (cloop,
# btyacc, gpre_boot), then the cross build of the client library alone.
fb_flags="-O2 -DNDEBUG -DUCHAR_TYPE=uint16_t -fno-lifetime-dse -fno-strict-aliasing"

fb_prepare_tree() { # fb_prepare_tree FBSRC TOMMATHSRC -> a patched copy in $fb
  fb="$cache/build/firebird-src"
  rm -rf "$fb"
  cp -a "$1" "$fb"
  # Debian's patches are applied; the one that makes fbserver signal fbguard
  # brings POSIX-only calls into the client's inet.cpp, so it is taken out.
  (cd "$fb" && patch -s -R -p1 <debian/patches/out/fbserver-startup.patch)
  # Debian's repacked tarball leaves out the bundled libtommath and the
  # configuration header template.
  mkdir -p "$fb/extern/libtommath"
  cp -a "$2"/*.c "$2"/*.h "$fb/extern/libtommath/"
  cp "$here/firebird/autoconfig.h.in" "$fb/src/include/gen/autoconfig.h.in"
  # The client needs none of the utilities, and the tarball lacks a header of their
  # Windows installer tools that CMake would look for.
  sed -i '/add_subdirectory("utilities")/d' "$fb/src/CMakeLists.txt"
  # mingw-w64's math.h has its own isinf; Firebird's Windows one would clash.
  sed -i 's|^#ifdef WIN_NT$|#if defined(WIN_NT) \&\& !defined(__MINGW32__)|' "$fb/src/common/classes/FpeControl.h"
  grep -q '__MINGW32__' "$fb/src/common/classes/FpeControl.h" || die "FpeControl.h guard not applied"
}

# Firebird's sources name Windows headers and libraries in MSVC's case
# (Windows.h, WinSock2.h, Ws2_32); mingw-w64's files are lower case.
fb_case_aliases() {
  local inc="$cache/build/firebird-case/include" lib="$cache/build/firebird-case/lib" h lower
  rm -rf "$cache/build/firebird-case"
  mkdir -p "$inc" "$lib"
  grep -rhoE '#[[:space:]]*include[[:space:]]*<[A-Za-z0-9_]+\.h>' "$fb/src" "$fb/extern" |
    sed -E 's/.*<(.*)>/\1/' | sort -u | while read -r h; do
      lower=$(printf '%s' "$h" | tr 'A-Z' 'a-z')
      if [ "$h" != "$lower" ] && [ ! -e "/usr/$host/include/$h" ] && [ -e "/usr/$host/include/$lower" ]; then
        ln -s "/usr/$host/include/$lower" "$inc/$h"
      fi
    done
  ln -s "/usr/$host/lib/libws2_32.a" "$lib/libWs2_32.a"
  fb_case_inc=$inc
  fb_case_lib=$lib
}

build_firebird() {
  fetch_source libtommath
  local tommath=$src
  fetch_source firebird3.0
  local fbver=$ver
  fb_prepare_tree "$src" "$tommath"
  fb_case_aliases
  local native="$cache/build/firebird-native" cross="$cache/build/firebird-cross"

  rm -rf "$native"
  log "firebird: native build-time tools"
  cmake -S "$fb" -B "$native" -G Ninja -Wno-dev -DCMAKE_BUILD_TYPE=Release \
    -DFB_ALIGNMENT=8 -DFB_DOUBLE_ALIGN=8 \
    -DCMAKE_C_FLAGS_RELEASE="$fb_flags" -DCMAKE_CXX_FLAGS_RELEASE="$fb_flags -std=gnu++03" \
    >"$native.log" 2>&1 || { tail -n 30 "$native.log" >&2; die "firebird native configure failed"; }
  ninja -C "$native" -j "$jobs" parse UpdateCloopInterfaces gpre_boot >>"$native.log" 2>&1 ||
    { tail -n 40 "$native.log" >&2; die "firebird native tools failed"; }
  # The client's two embedded-SQL sources need no database: gpre_boot makes
  # them where the cross build looks for the generated files.
  local f
  for f in array blob; do
    mkdir -p "$native/src/yvalve"
    FIREBIRD="$native/src" "$native/src/bin/gpre_boot" -n -m "$fb/src/yvalve/$f.epp" \
      "$native/src/yvalve/$f.epp.master.cpp" >>"$native.log" 2>&1 ||
      { tail -n 20 "$native.log" >&2; die "gpre_boot failed on $f.epp"; }
  done

  rm -rf "$cross"
  mkdir -p "$cross/unicode"
  log "firebird: cross build of fbclient.dll"
  # ICU's headers only (the client needs no ICU library to talk to a server).
  cp -a /usr/include/unicode/. "$cross/unicode/"
  local cflags="$fb_flags -I$fb_case_inc -I$cross"
  cmake -S "$fb" -B "$cross" -G Ninja -Wno-dev -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DZUL_WIN_PREFIX="$prefix" -DCMAKE_BUILD_TYPE=Release -DNATIVE_BUILD_DIR="$native" \
    -DFB_ALIGNMENT=8 -DFB_DOUBLE_ALIGN=8 -DICU_EXTRACT=true -DZLIB_EXTRACT=true \
    -DCMAKE_C_FLAGS_RELEASE="$cflags" -DCMAKE_CXX_FLAGS_RELEASE="$cflags -std=gnu++03" \
    -DCMAKE_SHARED_LINKER_FLAGS="-static -L$fb_case_lib -Wl,$fb/builds/win32/defs/firebird.def" \
    >"$cross.log" 2>&1 || { tail -n 30 "$cross.log" >&2; die "firebird cross configure failed"; }
  ninja -C "$cross" -j "$jobs" yvalve >>"$cross.log" 2>&1 ||
    { tail -n 40 "$cross.log" >&2; die "fbclient.dll failed"; }

  mkdir -p "$prefix/bin" "$prefix/include/firebird" "$prefix/share/doc/firebird"
  local dll
  dll=$(find "$cross" -name fbclient.dll | head -n1)
  [ -n "$dll" ] || die "fbclient.dll not found in $cross"
  "$host-strip" -o "$prefix/bin/fbclient.dll" "$dll"
  # The public ibase.h is Firebird's pieces joined by its own makeHeader tool, as its
  # install step makes it.
  local hdr="$cache/build/firebird-header"
  rm -rf "$hdr" && mkdir -p "$hdr"
  g++ -O1 -o "$hdr/makeHeader" "$fb/src/misc/makeHeader.cpp"
  (cd "$fb/src" && cp include/types_pub.h include/consts_pub.h dsql/sqlda_pub.h common/dsc_pub.h \
    jrd/ibase.h jrd/inf_pub.h jrd/blr.h include/gen/iberror.h "$hdr/")
  (cd "$hdr" && ./makeHeader <ibase.h >"$prefix/include/firebird/ibase.h")
  cp "$fb/src/include/gen/iberror.h" "$prefix/include/firebird/iberror.h"
  cp "$fb/builds/install/misc/IPLicense.txt" "$fb/builds/install/misc/IDPLicense.txt" \
    "$prefix/share/doc/firebird/" 2>/dev/null || true
  stamp firebird "$fbver"
}

all=(libsodium libzip curl googletest pugixml nlohmann-json firebird)
t0=$(date +%s)
for pkg in "${@:-${all[@]}}"; do
  case " ${all[*]} " in *" $pkg "*) ;; *) die "unknown package $pkg (known: ${all[*]})" ;; esac
  if wanted "$pkg"; then
    s=$(date +%s)
    "build_${pkg//-/_}"
    log "$pkg: $(($(date +%s) - s)) s"
  fi
done
for pkg in "${all[@]}"; do
  [ -f "$stamps/$pkg" ] || { log "$pkg is not built yet"; exit 0; }
done
touch "$prefix/.ready"
log "prefix $prefix ready ($(($(date +%s) - t0)) s this run)"

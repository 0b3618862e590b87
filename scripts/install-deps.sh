#!/usr/bin/env bash
# Installs every Debian 12 package that building, testing, packaging and the demo need
# (dpkg-dev and file for the package's Depends, lintian, systemd for systemd-analyze, man-db;
# openssl, nginx-light and tinyproxy for the tests of https:// servers and the proxy's CONNECT;
# faketime for the test of a release built on a machine whose clock is wrong; zlib1g-dev for the
# gzipped access logs zulpack frota reads, chromium for the test that opens its page headless;
# the Windows build: mingw-w64, Wine, NSIS, mingw's zlib, and what scripts/windows/build-deps.sh
# needs to build the dependencies from Debian's source packages).
set -euo pipefail
SUDO=; [ "$(id -u)" = 0 ] || SUDO=sudo
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends \
  build-essential cmake pkg-config ninja-build \
  qt6-base-dev libgl-dev \
  libcurl4-openssl-dev libzip-dev libpugixml-dev libsodium-dev nlohmann-json3-dev \
  firebird-dev firebird3.0-server firebird3.0-utils firebird3.0-examples \
  libgtest-dev libbenchmark-dev \
  clang libclang-rt-14-dev clang-tidy clang-format \
  curl unzip zip python3 xvfb xauth openbox libxcb1-dev imagemagick \
  ca-certificates openssl nginx-light tinyproxy faketime zlib1g-dev chromium \
  dpkg-dev file lintian systemd man-db \
  g++-mingw-w64-x86-64-posix wine64 nsis libz-mingw-w64-dev autoconf automake libtool patch \
  libicu-dev >/dev/null

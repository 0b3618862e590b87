#!/usr/bin/env bash
# Installs everything, starts Firebird, builds with warnings as errors and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
as_root() { if [ "$(id -u)" = 0 ]; then "$@"; else sudo "$@"; fi; }
# A server that did not come up, or a login that could not be set, stops here: never a run against a
# half-set-up server.
fb_env=$(as_root bash scripts/start-firebird.sh) ||
  { echo "$0: the Firebird server could not be set up (see above)" >&2; exit 1; }
eval "$fb_env"

BUILD=${BUILD_DIR:-build}
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZUL_WERROR=ON
cmake --build "$BUILD"

# The benchmarks must stand without the tests: configuring them alone fails if one links a library
# of the tests (bench/CMakeLists.txt).
cmake -S . -B "$BUILD-bench" -G Ninja -DZUL_BUILD_TESTS=OFF -DZUL_BUILD_BENCH=ON >/dev/null

# The product sources pass the checks of .clang-tidy (a finding fails the run).
bash scripts/clang-tidy.sh "$BUILD"

# Every C++ source is formatted as .clang-format says.
bash scripts/check-format.sh

# The relative links of README.md and docs/ name files and headings that exist.
bash scripts/check-doc-links.sh

# The catalog's fuzz target must keep building and survive a short run on its seed corpus
# (long runs are done by hand, see docs/developers.md).
CC=clang CXX=clang++ cmake -S . -B "$BUILD-fuzz" -G Ninja -DZUL_BUILD_FUZZ=ON -DZUL_BUILD_TESTS=OFF \
  -DZUL_BUILD_BENCH=OFF >/dev/null
cmake --build "$BUILD-fuzz" --target fuzz_catalog
corpus=$(mktemp -d)
cp fuzz/catalog/corpus/* "$corpus/"
"$BUILD-fuzz/fuzz/catalog/fuzz_catalog" -max_total_time=30 "$corpus" 2>&1 | tail -n 2
rm -rf "$corpus"

ctest --test-dir "$BUILD" --output-on-failure

# The Debian package, made by CPack from the build above, checked as a site admin meets it:
# lintian, systemd-analyze verify on the units, the manual pages, the unpacked programs serving a
# product folder through --pasta and the service's own command applying a catalog. With
# ZUL_UPDATE_PUBLIC_KEYS set (the maker's public keys), the package comes from a build of its own
# with those keys built in: the tests above need a build without any.
PACKAGE_BUILD=$BUILD
if [ -n "${ZUL_UPDATE_PUBLIC_KEYS:-}" ]; then
  PACKAGE_BUILD=$BUILD-package
  cmake -S . -B "$PACKAGE_BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZUL_WERROR=ON -DZUL_BUILD_TESTS=OFF \
    -DZUL_BUILD_BENCH=OFF "-DZUL_UPDATE_PUBLIC_KEYS=$ZUL_UPDATE_PUBLIC_KEYS" >/dev/null
  cmake --build "$PACKAGE_BUILD"
fi
rm -f "$PACKAGE_BUILD"/zul-tools_*.deb
(cd "$PACKAGE_BUILD" && cpack -G DEB)
bash scripts/check-package.sh "$PACKAGE_BUILD"

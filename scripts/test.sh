#!/usr/bin/env bash
# Installs everything, starts Firebird, builds with warnings as errors and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
eval "$(sudo_or_root() { if [ "$(id -u)" = 0 ]; then "$@"; else sudo "$@"; fi; }; sudo_or_root bash scripts/start-firebird.sh)"
BUILD=${BUILD_DIR:-build}
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZUL_WERROR=ON -DZUL_AREAS=all
cmake --build "$BUILD"
ctest --test-dir "$BUILD" --output-on-failure

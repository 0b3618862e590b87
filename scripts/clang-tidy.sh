#!/usr/bin/env bash
# clang-tidy with the checks of .clang-tidy on the product sources (common, updater, tester,
# zulpack) and the headers they include, with the build's compile_commands.json. Any finding fails.
#   scripts/clang-tidy.sh [BUILD_DIR]     (default: $BUILD_DIR or build; TIDY_JOBS=2 parallel runs)
# The build must have run first: the window sources include files that Qt's moc generates.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${1:-${BUILD_DIR:-build}}
if [ ! -f "$BUILD/compile_commands.json" ]; then
  echo "$0: $BUILD/compile_commands.json is missing: configure and build first" >&2
  exit 2
fi
run-clang-tidy -j "${TIDY_JOBS:-2}" -quiet -p "$BUILD" "$PWD/(common|updater|tester|zulpack)/.*\\.cpp\$"

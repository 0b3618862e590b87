#!/usr/bin/env bash
# Checks that every C++ source of the repository is formatted as .clang-format says. Prints the
# files that differ and how to fix them; exit 1 when there is one. Apply with:
#   git ls-files '*.cpp' '*.h' | xargs clang-format -i
set -euo pipefail
cd "$(dirname "$0")/.."
format=${CLANG_FORMAT:-clang-format}
command -v "$format" >/dev/null || { echo "check-format: $format not found" >&2; exit 1; }
differ=()
while IFS= read -r file; do
    "$format" --dry-run -Werror "$file" >/dev/null 2>&1 || differ+=("$file")
done < <(git ls-files '*.cpp' '*.h')
if ((${#differ[@]})); then
    printf 'check-format: not formatted as .clang-format says: %s\n' "${differ[@]}" >&2
    echo "check-format: fix with: git ls-files '*.cpp' '*.h' | xargs $format -i" >&2
    exit 1
fi
echo "check-format: every C++ source is formatted"

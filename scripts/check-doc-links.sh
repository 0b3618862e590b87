#!/usr/bin/env bash
# Checks the relative links of the documentation (README.md and docs/*.md): each must name a file
# of the repository and, with a #anchor, a heading of that file (GitHub's anchor rule: lower case,
# punctuation dropped, blanks to hyphens). Prints every broken link; exit 1 when there is one.
set -euo pipefail
cd "$(dirname "$0")/.."
exec python3 - README.md docs/*.md <<'PY'
import os, re, sys

def anchors(path):
    found, seen = set(), {}
    in_code = False
    for line in open(path, encoding="utf-8"):
        if line.startswith("```"):
            in_code = not in_code
        if in_code or not line.startswith("#"):
            continue
        text = line.lstrip("#").strip().lower()
        slug = re.sub(r"[^\w\- ]", "", text).replace(" ", "-")
        n = seen.get(slug, 0)
        seen[slug] = n + 1
        found.add(slug if n == 0 else f"{slug}-{n}")
    return found

broken = 0
for doc in sys.argv[1:]:
    text = open(doc, encoding="utf-8").read()
    text = re.sub(r"`[^`\n]*`", "", text)  # code spans hold no links
    for target in re.findall(r"\]\(([^)\s]+)\)", text):
        if re.match(r"[a-z]+:", target):
            continue  # http:, https:, mailto: are not checked here
        path, _, anchor = target.partition("#")
        file = os.path.normpath(os.path.join(os.path.dirname(doc), path)) if path else doc
        if not os.path.exists(file):
            print(f"{doc}: {target}: no file {file}")
            broken += 1
        elif anchor and file.endswith(".md") and anchor not in anchors(file):
            print(f"{doc}: {target}: no heading #{anchor} in {file}")
            broken += 1
sys.exit(1 if broken else 0)
PY

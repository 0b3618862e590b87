#!/usr/bin/env bash
# The Windows programs against the Linux build's, over the same inputs:
#   scripts/windows/check-crossbuild.sh LINUX_BUILD WINDOWS_BIN
# - zulpack.exe build of demo/scripts writes the FB_ZUL.xml zulpack writes, byte for byte, and each
#   build's FB_ZUL.ZIP.sig verifies with the other build's verify (a key of one, the archive of the
#   other), also from and into folders whose names the narrow code page cannot hold; a changed
#   archive is refused by both;
# - fbcheck.exe writes, for a database it opens (OK) and one the server refuses (ERRO), the
#   testacon.ini fbcheck writes, byte for byte, and ends with the same status.
# WINEPREFIX names the Wine prefix of the run (scripts/windows/test.sh sets it); the Firebird server
# is ZUL_FB_HOST/ZUL_FB_PORT (default 127.0.0.1/3050), with start-firebird.sh's logins; isql-fb
# makes the database fbcheck opens.
set -euo pipefail
linux=${1:?usage: check-crossbuild.sh LINUX_BUILD WINDOWS_BIN}
win=${2:?usage: check-crossbuild.sh LINUX_BUILD WINDOWS_BIN}
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
: "${WINEPREFIX:?WINEPREFIX must name the Wine prefix of this run}"
export WINEPREFIX WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
zulpack=$linux/zulpack/zulpack
fbcheck=$linux/tester/fbcheck_console
for f in "$zulpack" "$fbcheck" "$win/zulpack.exe" "$win/fbcheck.exe"; do
  [ -x "$f" ] || { echo "check-crossbuild: $f is missing" >&2; exit 1; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
passes=0
check() { # check NAME COMMAND...: one case
  local name=$1
  shift
  if "$@"; then
    passes=$((passes + 1))
  else
    failures=$((failures + 1))
    echo "FAILED: $name" >&2
  fi
}
# A Windows path for a file of this machine, as Wine's Z: drive shows it.
winpath() { printf 'Z:%s' "${1//\//\\}"; }

# --- zulpack: the same catalog, signatures that verify across builds -------------------------
mkdir -p "$work/linux" "$work/windows"
"$zulpack" keygen "$work/key" >"$work/key.pub"
public=$(tr -d '\r\n' <"$work/key.pub")
"$zulpack" build "$root/demo/scripts" "$work/linux" --key "$work/key" >/dev/null
check "zulpack.exe build ends with 0" wine "$win/zulpack.exe" build "$(winpath "$root/demo/scripts")" \
  "$(winpath "$work/windows")" --key "$(winpath "$work/key")" >/dev/null
check "zulpack.exe build writes zulpack's FB_ZUL.xml" cmp -s "$work/linux/FB_ZUL.xml" "$work/windows/FB_ZUL.xml"
check "the Linux verify takes the Windows signature" \
  "$zulpack" verify "$work/windows/FB_ZUL.ZIP" --key "$public" >/dev/null
check "the Windows verify takes the Linux signature" \
  wine "$win/zulpack.exe" verify "$(winpath "$work/linux/FB_ZUL.ZIP")" --key "$public" >/dev/null
# Folders named with letters the narrow code page lacks ("€" is one byte there, "ő" none): the
# arguments, the scripts and the output reach the system under their own names.
accented="$work/versão € ő"
mkdir -p "$accented/saída"
cp "$root/demo/scripts/"*.sql "$accented/"
check "zulpack.exe build from and into accented folders ends with 0" wine "$win/zulpack.exe" build \
  "$(winpath "$accented")" "$(winpath "$accented/saída")" --key "$(winpath "$work/key")" >/dev/null
check "zulpack.exe build in accented folders writes zulpack's FB_ZUL.xml" \
  cmp -s "$work/linux/FB_ZUL.xml" "$accented/saída/FB_ZUL.xml"
check "the Windows verify takes a signature in an accented folder" \
  wine "$win/zulpack.exe" verify "$(winpath "$accented/saída/FB_ZUL.ZIP")" --key "$public" >/dev/null
# An archive changed after it was signed: its signature is refused by both.
cp "$work/linux/FB_ZUL.ZIP" "$work/other.ZIP"
printf 'x' >>"$work/other.ZIP"
cp "$work/linux/FB_ZUL.ZIP.sig" "$work/other.ZIP.sig"
refused() { ! "$@" >/dev/null 2>&1; }
check "the Linux verify refuses a changed archive" refused "$zulpack" verify "$work/other.ZIP" --key "$public"
check "the Windows verify refuses a changed archive" \
  refused wine "$win/zulpack.exe" verify "$(winpath "$work/other.ZIP")" --key "$public"

# --- fbcheck: the same testacon.ini for a database it opens and one the server refuses -----------
fb="${ZUL_FB_HOST:-127.0.0.1}/${ZUL_FB_PORT:-3050}"
as_root() { if [ "$(id -u)" = 0 ]; then "$@"; else sudo "$@"; fi; }
# A GUX database: fbcheck.ini's rule for GUX.FDB logs in as DGJXSDT9 (start-firebird.sh's login).
dbdir=/WINCHECK$$/ZUL/DADOS
as_root mkdir -p "$dbdir"
as_root chown -R firebird:firebird "/WINCHECK$$"
trap 'rm -rf "$work"; as_root rm -rf "/WINCHECK$$"' EXIT
printf "CREATE DATABASE '%s:%s/GUX.FDB' USER 'DGJXSDT9' PASSWORD 'wudo';\nCOMMIT;\n" "$fb" "$dbdir" >"$work/create.sql"
isql-fb -q -i "$work/create.sql"
for case in OK:"$fb:$dbdir/GUX.FDB" ERRO:"$fb:/nenhum/ZUL/DADOS/WEQ.FDB"; do
  expected=${case%%:*}
  locator=${case#*:}
  for side in linux windows; do
    rm -rf "$work/fb-$side"
    mkdir -p "$work/fb-$side"
    cp "$root/tester/fbcheck.ini" "$work/fb-$side/"
  done
  set +e
  "$fbcheck" --pasta "$work/fb-linux" "$locator" >/dev/null 2>&1
  linux_status=$?
  wine "$win/fbcheck.exe" --pasta "$(winpath "$work/fb-windows")" "$locator" >/dev/null 2>&1
  windows_status=$?
  set -e
  check "$expected: fbcheck.exe ends as fbcheck does ($windows_status, $linux_status)" \
    test "$windows_status" = "$linux_status"
  check "$expected: fbcheck.exe writes fbcheck's testacon.ini" \
    cmp -s "$work/fb-linux/testacon.ini" "$work/fb-windows/testacon.ini"
  check "$expected: the result says $expected" grep -q "^$expected=" "$work/fb-linux/testacon.ini"
done

echo "check-crossbuild: $passes passed, $failures failed"
[ "$failures" = 0 ]

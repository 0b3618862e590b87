#!/usr/bin/env bash
# zulweb_scripts.exe --auto under Wine against the Linux program, as a site runs it:
#   scripts/windows/check-auto.sh LINUX_BUILD WINDOWS_BIN
# Two product folders and two databases at script 5 on the machine's Firebird server, one catalog of
# demo/scripts signed by the Linux zulpack on a loopback download server. The Windows program takes
# its database to script 8 as the Linux one does: the same exit status, VERSAO 8, and
# zulweb_scripts.log and logscript.ini byte for byte the Linux program's once times and folder
# names are set aside; --plan and --history then print what the Linux program prints. Then, in a
# third folder, a Windows run held mid-script by a row another transaction holds: a second run at
# once ends with status 5, the first is killed, and the next run sends the undone script again and
# reaches script 8.
# Needs isql-fb, python3, the server's ZUL_FB_HOST/ZUL_FB_PORT (start-firebird.sh) and WINEPREFIX.
set -euo pipefail
linux=${1:?usage: check-auto.sh LINUX_BUILD WINDOWS_BIN}
win=${2:?usage: check-auto.sh LINUX_BUILD WINDOWS_BIN}
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
: "${WINEPREFIX:?WINEPREFIX must name the Wine prefix of this run}"
export WINEPREFIX WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
fb="${ZUL_FB_HOST:-127.0.0.1}/${ZUL_FB_PORT:-3050}"
updater=$linux/updater/console/zulweb_scripts_console
zulpack=$linux/zulpack/zulpack
as_root() { if [ "$(id -u)" = 0 ]; then "$@"; else sudo "$@"; fi; }

work=$(mktemp -d /tmp/zul-win-auto.XXXXXX)
dbroot=/WINAUTO$$
server=
holder=
cleanup() {
  [ -n "$server" ] && kill "$server" 2>/dev/null
  [ -n "$holder" ] && kill "$holder" 2>/dev/null
  as_root rm -rf "$dbroot"
  [ -n "${ZUL_KEEP_CHECK:-}" ] || rm -rf "$work"
}
trap cleanup EXIT
passes=0
failures=0
check() {
  local name=$1
  shift
  if "$@"; then passes=$((passes + 1)); else failures=$((failures + 1)); echo "FAILED: $name" >&2; fi
}

# The download server: the catalog signed by a key made for this check.
mkdir -p "$work/web/web/ZUL"
head -c 2048 /dev/zero | tr '\0' ' ' >"$work/web/web/ZUL/ZUL.xml"
head -c 4096 /dev/urandom >"$work/web/web/ZUL/UNZDLL.DLL"
"$zulpack" keygen "$work/maker.key" >"$work/maker.pub"
"$zulpack" build "$root/demo/scripts" "$work/web/web/ZUL" --key "$work/maker.key" >/dev/null
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
python3 -m http.server "$port" --bind 127.0.0.1 --directory "$work/web" >/dev/null 2>&1 &
server=$!
for _ in $(seq 1 50); do (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break; sleep 0.1; done

# One product folder and one database at script 5 for each program.
for side in linux windows resume; do
  # Upper case: the updater upper-cases the database path.
  dbdir=$dbroot/${side^^}/ZUL/DADOS
  as_root mkdir -p "$dbdir"
  as_root chown -R firebird:firebird "$dbroot"
  cat >"$work/create-$side.sql" <<SQL
CREATE DATABASE '$fb:$dbdir/WEQ.FDB' USER 'DGJXSDT9' PASSWORD 'wudo' DEFAULT CHARACTER SET WIN1252;
CREATE TABLE VERSAO (NROSCRIPT INTEGER, DATA DATE);
INSERT INTO VERSAO VALUES (5, '2024-01-15');
CREATE TABLE CLIENTE (ID INTEGER NOT NULL PRIMARY KEY, NOME VARCHAR(60));
COMMIT;
SQL
  isql-fb -q -i "$work/create-$side.sql"
  product=$work/$side/product
  mkdir -p "$product/Files"
  printf '[Conexao]\r\nDataBase=%s:%s/WEQ.FDB\r\nSO_Servidor=LINUX\r\n' "$fb" "$dbdir" >"$product/Files/Config.ini"
  printf '[Servidores]\r\nServidor0=http://127.0.0.1:%s/\r\nServidor1=http://127.0.0.1:%s/\r\n[Assinatura]\r\nChave1=%s\r\n' \
    "$port" "$port" "$(cat "$work/maker.pub")" >"$product/Files/Update.ini"
done
cp "$updater" "$work/linux/product/zulweb_scripts"
cp "$win/zulweb_scripts.exe" "$win/fbclient.dll" "$work/windows/product/"
cp "$win/zulweb_scripts.exe" "$win/fbclient.dll" "$work/resume/product/"

run_linux() { (cd "$work/linux/product" && ./zulweb_scripts "$@"); }
run_windows() { (cd "$work/windows/product" && wine ./zulweb_scripts.exe "$@"); }
versao() {
  printf 'SELECT NROSCRIPT FROM VERSAO;\n' >"$work/versao.sql"
  isql-fb -q -user DGJXSDT9 -password wudo -i "$work/versao.sql" "$fb:$dbroot/${1^^}/ZUL/DADOS/WEQ.FDB" |
    awk 'NF == 1 && $1 ~ /^[0-9]+$/ { print $1 }'
}
# Text of a run with what differs between any two runs set aside: dates, times and durations, the
# run's id (time and process), the folder's installation id, the two folders' and databases' names.
unvarying() {
  sed -E -e 's#[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9:]{8}-[0-9]+#RUN#g' \
    -e 's#[0-9]{4}-[0-9]{2}-[0-9]{2}( |T)[0-9:]{8}#DATA#g' \
    -e 's#[0-9]{2}/[0-9]{2}/[0-9]{4}#DD/MM/AAAA#g' -e 's#[0-9]{2}:[0-9]{2}:[0-9]{2}(\.[0-9]+)?#HH:MM:SS#g' \
    -e 's#[0-9]+([.,][0-9]+)? ?(ms|s|min|h)\b#N s#g' -e 's#\b[0-9a-f]{32}\b#ID#g' \
    -e "s#$dbroot/(LINUX|WINDOWS)#DBROOT#g" -e 's#Z:\\[^ ]*product|/[^ ]*product#PRODUCT#g'
}
plain() { iconv -f WINDOWS-1252 -t UTF-8 "$1" | unvarying; }
same() { # same FILE: the two runs' FILE are equal once set aside as plain() does
  diff <(plain "$work/linux/product/$1") <(plain "$work/windows/product/$1") >&2
}
output_same() { # output_same ARGS...: both programs print the same, statuses included
  local l w ls=0 ws=0
  l=$(run_linux "$@" 2>&1) || ls=$?
  w=$(run_windows "$@" 2>&1 | tr -d '\r') || ws=$?
  l=$(unvarying <<<"$l")
  w=$(unvarying <<<"$w")
  diff <(echo "$ls"; echo "$l") <(echo "$ws"; echo "$w") >&2
}

check "--plan before the runs prints the same" output_same --plan
set +e
run_linux --auto >/dev/null 2>&1
linux_status=$?
run_windows --auto >/dev/null 2>&1
windows_status=$?
set -e
check "the Linux run ends with 0 ($linux_status)" test "$linux_status" = 0
check "the Windows run ends as the Linux one ($windows_status)" test "$windows_status" = "$linux_status"
check "the Windows run takes VERSAO to 8" test "$(versao windows)" = 8
check "zulweb_scripts.log is the Linux one" same zulweb_scripts.log
check "logscript.ini is the Linux one" same logscript.ini
check "--plan after the runs prints the same" output_same --plan
check "--history prints the same" output_same --history 5

# A run held in script 6: another transaction has inserted, and holds, the row its second
# statement inserts (the lock wait is the server's, up to [Limites]' 600 s).
run_resume() { (cd "$work/resume/product" && wine ./zulweb_scripts.exe "$@"); }
history=$work/resume/product/zulweb_scripts.history.jsonl
mkfifo "$work/holder"
isql-fb -q -user DGJXSDT9 -password wudo "$fb:$dbroot/RESUME/ZUL/DADOS/WEQ.FDB" <"$work/holder" >/dev/null 2>&1 &
holder=$!
exec 7>"$work/holder"
printf "SET AUTODDL OFF;\nINSERT INTO CLIENTE (ID, NOME) VALUES (2, 'ocupado');\n" >&7
sleep 2
# exec: the background job's process is the Windows program itself, so it can be killed.
(cd "$work/resume/product" && exec wine ./zulweb_scripts.exe --auto >/dev/null 2>&1) &
first=$!
held=0
for _ in $(seq 1 300); do
  if grep -q '"comando":2,"evento":"comando"' "$history" 2>/dev/null; then held=1; break; fi
  sleep 0.2
done
check "the first run reaches the held statement" test "$held" = 1
set +e
run_resume --auto >/dev/null 2>&1
busy=$?
set -e
check "a second run at once ends with 5 ($busy)" test "$busy" = 5
kill -9 "$first" 2>/dev/null || true
wait "$first" 2>/dev/null || true
# (only this program: other tests may run Wine programs in the same prefix meanwhile)
# The other transaction lets its row go.
printf 'ROLLBACK;\nQUIT;\n' >&7
exec 7>&-
wait "$holder" 2>/dev/null || true
holder=
set +e
run_resume --auto >/dev/null 2>&1
resumed=$?
set -e
check "the run after the killed one ends with 0 ($resumed)" test "$resumed" = 0
check "it takes VERSAO to 8" test "$(versao resume)" = 8
# Script 6's work was one transaction, undone with the killed run: the next run sends it again.
clients() {
  printf 'SELECT COUNT(*) FROM CLIENTE;\n' >"$work/clients.sql"
  isql-fb -q -user DGJXSDT9 -password wudo -i "$work/clients.sql" "$fb:$dbroot/RESUME/ZUL/DADOS/WEQ.FDB" |
    awk 'NF == 1 && $1 ~ /^[0-9]+$/ { print $1 }'
}
check "CLIENTE holds script 6's two rows, once each" test "$(clients)" = 2
check "the killed run's script 6 was sent again" \
  test "$(grep -c '"evento":"script_inicio".*"numero":"6"' "$history")" = 2

echo "check-auto: $passes passed, $failures failed"
[ "$failures" = 0 ]

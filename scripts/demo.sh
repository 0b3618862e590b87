#!/usr/bin/env bash
# A local demonstration of the updater: a sample product folder whose database is at script 5,
# a loopback download server with a catalog of scripts 5 to 8, and `zulweb_scripts --auto`
# bringing the database to script 8. Prints the run's log and VERSAO at the end.
#
#   bash scripts/demo.sh               builds the programs and runs a copy in the product folder
#   bash scripts/demo.sh --installed   runs the installed package's programs (/usr/bin) instead,
#                                      serving the product folder through --pasta
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$(pwd)
INSTALLED=0
case "${1:-}" in
  --installed) INSTALLED=1 ;;
  "") ;;
  *) echo "usage: $0 [--installed]" >&2; exit 64 ;;
esac

bash scripts/install-deps.sh
as_root() { if [ "$(id -u)" = 0 ]; then "$@"; else sudo "$@"; fi; }
# A server that did not come up, or a login that could not be set, stops here: never a run against a
# half-set-up server.
fb_env=$(as_root bash scripts/start-firebird.sh) ||
  { echo "$0: the Firebird server could not be set up (see above)" >&2; exit 1; }
eval "$fb_env"
FB="$ZUL_FB_HOST/$ZUL_FB_PORT"   # the server's numeric address, as start-firebird.sh told it

if [ "$INSTALLED" = 1 ]; then
  ZULWEB_SCRIPTS=/usr/bin/zulweb_scripts
  ZULPACK=/usr/bin/zulpack
  [ -x "$ZULWEB_SCRIPTS" ] && [ -x "$ZULPACK" ] ||
    { echo "$0: the package zul-tools is not installed (apt install ./build/zul-tools_*.deb)" >&2; exit 1; }
else
  BUILD=${BUILD_DIR:-build}
  cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build "$BUILD" --target zulweb_scripts zulpack
  ZULWEB_SCRIPTS=$BUILD/updater/gui/zulweb_scripts
  ZULPACK=$BUILD/zulpack/zulpack
fi

DEMO=$(mktemp -d /tmp/zul-demo.XXXXXX)
PRODUCT="$DEMO/product"          # the product's program folder
WEB="$DEMO/web-root"             # what the download server serves
DBDIR=/DEMO$$/ZUL/DADOS          # upper case: the updater upper-cases the database path
mkdir -p "$PRODUCT/Files" "$WEB/web/ZUL"
as_root mkdir -p "$DBDIR"
as_root chown -R firebird:firebird "/DEMO$$"
cleanup() { [ -n "${SERVER_PID:-}" ] && kill "$SERVER_PID" 2>/dev/null; as_root rm -rf "/DEMO$$"; }
trap cleanup EXIT

# The product database, at script 5.
cat > "$DEMO/create.sql" <<SQL
CREATE DATABASE '$FB:$DBDIR/WEQ.FDB' USER 'DGJXSDT9' PASSWORD 'wudo' DEFAULT CHARACTER SET WIN1252;
CREATE TABLE VERSAO (NROSCRIPT INTEGER, DATA DATE);
INSERT INTO VERSAO VALUES (5, '2024-01-15');
CREATE TABLE CLIENTE (ID INTEGER NOT NULL PRIMARY KEY, NOME VARCHAR(60));
COMMIT;
SQL
isql-fb -q -i "$DEMO/create.sql"

# The product's connection file and the updater's settings pointing at the loopback server.
PORT=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
printf '[Conexao]\r\nDataBase=%s:%s/WEQ.FDB\r\nSO_Servidor=LINUX\r\n' "$FB" "$DBDIR" > "$PRODUCT/Files/Config.ini"
printf '[Servidores]\r\nServidor0=http://127.0.0.1:%s/\r\nServidor1=http://127.0.0.1:%s/\r\n' "$PORT" "$PORT" > "$PRODUCT/Files/Update.ini"
[ "$INSTALLED" = 1 ] || cp "$ZULWEB_SCRIPTS" "$PRODUCT/"

# The download server's files: ZUL.xml (reachability), UNZDLL.DLL, and FB_ZUL.ZIP with its signature
# FB_ZUL.ZIP.sig, built from demo/scripts by the maker's tool with a key made for this run; the
# updater trusts that key only.
head -c 2048 /dev/zero | tr '\0' ' ' > "$WEB/web/ZUL/ZUL.xml"
head -c 4096 /dev/urandom > "$WEB/web/ZUL/UNZDLL.DLL"
"$ZULPACK" keygen "$DEMO/maker.key" > "$DEMO/maker.pub"
"$ZULPACK" build "$ROOT/demo/scripts" "$WEB/web/ZUL" --key "$DEMO/maker.key"
printf '[Assinatura]\r\nChave1=%s\r\n' "$(cat "$DEMO/maker.pub")" >> "$PRODUCT/Files/Update.ini"
python3 -m http.server "$PORT" --bind 127.0.0.1 --directory "$WEB" >/dev/null 2>&1 &
SERVER_PID=$!
for _ in $(seq 1 50); do (exec 3<>"/dev/tcp/127.0.0.1/$PORT") 2>/dev/null && break; sleep 0.1; done

if [ -z "${DISPLAY:-}" ]; then export QT_QPA_PLATFORM=offscreen; fi
status=0
if [ "$INSTALLED" = 1 ]; then
  "$ZULWEB_SCRIPTS" --auto --pasta "$PRODUCT" || status=$?
else
  (cd "$PRODUCT" && ./zulweb_scripts --auto) || status=$?
fi

echo "== zulweb_scripts.log (exit status $status)"
iconv -f WINDOWS-1252 -t UTF-8 "$PRODUCT/zulweb_scripts.log" | tr -d '\r'; echo
echo "== logscript.ini"
iconv -f WINDOWS-1252 -t UTF-8 "$PRODUCT/logscript.ini" 2>/dev/null | tr -d '\r' || echo "(none)"
echo "== VERSAO and CLIENTE"
printf 'SELECT NROSCRIPT, DATA FROM VERSAO;\nSELECT ID, NOME FROM CLIENTE;\nSELECT TOTAL FROM TOTAL_CLIENTES;\n' > "$DEMO/show.sql"
isql-fb -q -user DGJXSDT9 -password wudo -ch UTF8 -i "$DEMO/show.sql" "$FB:$DBDIR/WEQ.FDB"
exit "$status"

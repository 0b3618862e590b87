#!/usr/bin/env bash
# Checks the Debian package zul-tools that the build made (cpack), as a site admin would meet it:
#
#   bash scripts/check-package.sh [BUILD_DIR]          (default build; the test command runs it)
#
#  1. lintian: no error (warnings are printed).
#  2. Depends names the Firebird client and ca-certificates besides the computed libraries.
#  3. The package's files unpacked (dpkg -x) into a fresh root; the programs run from there with
#     this machine's libraries, which are the Debian 12 packages Depends names.
#  4. systemd-analyze verify on the timer and the service of a product folder, in that root
#     (the machine's own units copied beside the package's, so that the targets they name exist),
#     with the drop-in that sets the user; the timer's schedule and delay are printed.
#  5. man -l renders each page without a warning.
#  6. A product folder with a database at script 5, a loopback download server with a signed
#     catalog of scripts 5 to 8 built by the packaged zulpack: zulweb_scripts --plan --pasta lists
#     6 to 8 (status 10) and fbcheck --pasta opens the database; then the service's ExecStart, taken
#     from the unit with its specifiers resolved, runs as the unit runs it: as the unit's user
#     (a user of its own made for the check when run as root, otherwise the current user), with the
#     environment systemd gives a service (HOME, USER, LOGNAME, SHELL, PATH and the unit's
#     Environment= only), in its WorkingDirectory, standard input from /dev/null. It must exit 0
#     with VERSAO at 8. The namespaces of the unit's hardening are systemd's own and not made here.
#
# Needs the Firebird server (ZUL_FB_HOST, ZUL_FB_PORT from scripts/start-firebird.sh), isql-fb,
# python3, lintian, systemd (systemd-analyze) and man-db. Exit 0 when every check passed.
set -euo pipefail
cd "$(dirname "$0")/.."
SOURCE=$(pwd)
BUILD=$(realpath "${1:-build}")
FB="${ZUL_FB_HOST:-127.0.0.1}/${ZUL_FB_PORT:-3050}"

say() { echo "check-package: $*" >&2; }
fail() { say "FAILED: $*"; exit 1; }
as_root() { if [ "$(id -u)" = 0 ]; then "$@"; else sudo "$@"; fi; }

shopt -s nullglob
debs=("$BUILD"/zul-tools_*.deb)
shopt -u nullglob
[ ${#debs[@]} = 1 ] || fail "expected one zul-tools_*.deb in $BUILD, found ${#debs[@]} (build it with: cd $BUILD && cpack -G DEB)"
DEB=${debs[0]}
say "package $(basename "$DEB")"

WORK=$(mktemp -d /tmp/zul-package-check.XXXXXX)
chmod 0755 "$WORK"
SITE_USER=
SERVER_PID=
DBTOP=
cleanup() {
  [ -n "$SERVER_PID" ] && kill "$SERVER_PID" 2>/dev/null
  [ -n "$DBTOP" ] && as_root rm -rf "$DBTOP"
  [ -n "$SITE_USER" ] && userdel -r "$SITE_USER" 2>/dev/null
  rm -rf "$WORK"
}
trap cleanup EXIT

# --- 1. lintian --------------------------------------------------------------------------------
lintian_out=$(lintian --fail-on error "$DEB" 2>&1 | grep -v '^running with root privileges' || true)
[ -z "$lintian_out" ] || echo "$lintian_out" >&2
lintian --fail-on error "$DEB" >/dev/null 2>&1 || fail "lintian reports errors"
say "lintian: no error"

# --- 2. Depends --------------------------------------------------------------------------------
depends=$(dpkg-deb -f "$DEB" Depends)
for needed in libfbclient2 ca-certificates libc6 libqt6widgets6 libcurl4 libsodium23 libzip4; do
  [[ ", $depends," == *", $needed"[\ ,]* ]] || fail "Depends lacks $needed: $depends"
done
say "Depends: $depends"

# --- 3. The fresh root -------------------------------------------------------------------------
ROOT="$WORK/root"
mkdir -p "$ROOT"
dpkg -x "$DEB" "$ROOT"
[ -z "$(find "$ROOT" -path "$ROOT/usr" -prune -o -mindepth 1 -print -quit)" ] || fail "files outside /usr"
for program in zulweb_scripts fbcheck zulpack; do
  "$ROOT/usr/bin/$program" --version | grep -qx "$program $(dpkg-deb -f "$DEB" Version)" ||
    fail "$program --version does not give the package's version"
done

# --- 4. The units ------------------------------------------------------------------------------
UNITS="$ROOT/usr/lib/systemd/system"
PRODUCT="$WORK/Produto ZUL"          # a blank in the name: the instance must escape it
INSTANCE=$(systemd-escape --path "$PRODUCT")
SERVICE="zulweb-scripts@$INSTANCE.service"
TIMER="zulweb-scripts@$INSTANCE.timer"
if [ "$(id -u)" = 0 ]; then
  SITE_USER="zulchk$$"
  useradd --system --create-home --home-dir "$WORK/home-$SITE_USER" --shell /usr/sbin/nologin "$SITE_USER"
  chmod 0755 "$WORK/home-$SITE_USER"
  RUN_USER=$SITE_USER
else
  RUN_USER=$(id -un)
fi
# The admin's drop-in: the user who saved the settings.
mkdir -p "$ROOT/etc/systemd/system/$SERVICE.d"
printf '[Service]\nUser=%s\n' "$RUN_USER" > "$ROOT/etc/systemd/system/$SERVICE.d/user.conf"
cp -an /usr/lib/systemd/system/. "$UNITS/"
verify_out=$(MANPATH="$ROOT/usr/share/man" systemd-analyze --root="$ROOT" verify "$TIMER" "$SERVICE" 2>&1) ||
  { echo "$verify_out" >&2; fail "systemd-analyze verify"; }
[ -z "$verify_out" ] || { echo "$verify_out" >&2; fail "systemd-analyze verify warns"; }
say "systemd-analyze verify $TIMER $SERVICE: clean"
unit_value() { sed -n "s/^$2=//p" "$UNITS/$1" | tail -n 1; }
on_calendar=$(unit_value zulweb-scripts@.timer OnCalendar)
systemd-analyze calendar --iterations=2 "$on_calendar" >&2
say "timer: OnCalendar=$on_calendar, RandomizedDelaySec=$(unit_value zulweb-scripts@.timer RandomizedDelaySec)," \
  "FixedRandomDelay=$(unit_value zulweb-scripts@.timer FixedRandomDelay), Persistent=$(unit_value zulweb-scripts@.timer Persistent)"

# --- 5. The manual pages -----------------------------------------------------------------------
for program in zulweb_scripts fbcheck zulpack; do
  page="$ROOT/usr/share/man/man1/$program.1.gz"
  rendered=$(LC_ALL=C.UTF-8 MANWIDTH=100 man --warnings -E UTF-8 -l "$page" 2>"$WORK/man.err")
  [ ! -s "$WORK/man.err" ] || { cat "$WORK/man.err" >&2; fail "man -l $program.1.gz warns"; }
  for section in NOME SINOPSE "CÓDIGOS DE SAÍDA" "--help" "--version"; do
    grep -qF -- "$section" <<<"$rendered" || fail "$program.1.gz renders without $section"
  done
done
say "man -l: the three pages render"

# --- 6. A product folder served through --pasta, and the service's own command ----------------
# Upper case, DADOS under the product's folder: the updater finds its database that way.
DBTOP=/ACCTEST/PACKAGE$$
DBDIR=$DBTOP/ZUL/DADOS
as_root mkdir -p "$DBDIR"
as_root chown -R firebird:firebird "$DBTOP"
cat > "$WORK/create.sql" <<SQL
CREATE DATABASE '$FB:$DBDIR/WEQ.FDB' USER 'DGJXSDT9' PASSWORD 'wudo' DEFAULT CHARACTER SET WIN1252;
CREATE TABLE VERSAO (NROSCRIPT INTEGER, DATA DATE);
INSERT INTO VERSAO VALUES (5, '2024-01-15');
CREATE TABLE CLIENTE (ID INTEGER NOT NULL PRIMARY KEY, NOME VARCHAR(60));
COMMIT;
SQL
isql-fb -q -i "$WORK/create.sql"
versao() {
  printf 'SELECT NROSCRIPT FROM VERSAO;\n' > "$WORK/versao.sql"
  isql-fb -q -user DGJXSDT9 -password wudo -i "$WORK/versao.sql" "$FB:$DBDIR/WEQ.FDB" | awk 'NF == 1 && $1 ~ /^[0-9]+$/ { print $1 }'
}

WEB="$WORK/web-root"
mkdir -p "$WEB/web/ZUL" "$PRODUCT/Files"
head -c 2048 /dev/zero | tr '\0' ' ' > "$WEB/web/ZUL/ZUL.xml"
head -c 4096 /dev/urandom > "$WEB/web/ZUL/UNZDLL.DLL"
"$ROOT/usr/bin/zulpack" keygen "$WORK/maker.key" > "$WORK/maker.pub"
"$ROOT/usr/bin/zulpack" build "$SOURCE/demo/scripts" "$WEB/web/ZUL" --key "$WORK/maker.key" >/dev/null
PORT=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
python3 -m http.server "$PORT" --bind 127.0.0.1 --directory "$WEB" >/dev/null 2>&1 &
SERVER_PID=$!
for _ in $(seq 1 50); do (exec 3<>"/dev/tcp/127.0.0.1/$PORT") 2>/dev/null && break; sleep 0.1; done
printf '[Conexao]\r\nDataBase=%s:%s/WEQ.FDB\r\nSO_Servidor=LINUX\r\n' "$FB" "$DBDIR" > "$PRODUCT/Files/Config.ini"
printf '[Servidores]\r\nServidor0=http://127.0.0.1:%s/\r\nServidor1=http://127.0.0.1:%s/\r\n[Assinatura]\r\nChave1=%s\r\n' \
  "$PORT" "$PORT" "$(cat "$WORK/maker.pub")" > "$PRODUCT/Files/Update.ini"

# The plan, started from another folder: every file, downloads included, is the product folder's.
mkdir "$WORK/elsewhere"
status=0
(cd "$WORK/elsewhere" && "$ROOT/usr/bin/zulweb_scripts" --plan --pasta "$PRODUCT") > "$WORK/plan.out" 2> "$WORK/plan.err" ||
  status=$?
[ "$status" = 10 ] || { cat "$WORK/plan.err" >&2; fail "zulweb_scripts --plan --pasta: exit $status, expected 10"; }
[ "$(awk '$1 ~ /^[0-9]+$/ && length($3) == 64 { print $1 }' "$WORK/plan.out" | tr '\n' ' ')" = "6 7 8 " ] ||
  { cat "$WORK/plan.out" >&2; fail "--plan did not list scripts 6, 7 and 8"; }
[ -f "$PRODUCT/FB_ZUL.ZIP" ] && [ -z "$(ls -A "$WORK/elsewhere")" ] ||
  fail "--plan --pasta downloaded somewhere else than the product folder"
say "zulweb_scripts --plan --pasta: scripts 6 7 8 pending (exit 10)"

fbstatus=0
(cd "$WORK/elsewhere" && QT_QPA_PLATFORM=offscreen "$ROOT/usr/bin/fbcheck" --pasta "$PRODUCT" "$FB:$DBDIR/WEQ.FDB") \
  >/dev/null 2>&1 || fbstatus=$?
[ "$fbstatus" = 0 ] && grep -q '^OK=' "$PRODUCT/testacon.ini" ||
  { cat "$PRODUCT/testacon.ini" >&2 || true; fail "fbcheck --pasta did not open the database"; }
say "fbcheck --pasta: OK in $PRODUCT/testacon.ini"

# The service's command as the unit runs it. The user who saved the settings owns the folder.
rm -f "$PRODUCT/FB_ZUL.ZIP" "$PRODUCT/FB_ZUL.ZIP.sig" "$PRODUCT/ZUL.xml" "$PRODUCT/testacon.ini"
[ -z "$SITE_USER" ] || chown -R "$SITE_USER:" "$PRODUCT"
unescaped=$(systemd-escape --unescape --path "$INSTANCE")
[ "$unescaped" = "$PRODUCT" ] || fail "the instance name does not give the folder back: $unescaped"
resolve() { local v=$1; v=${v//%f/$unescaped}; v=${v//%I/$unescaped}; v=${v//%i/$INSTANCE}; printf '%s' "$v"; }
exec_start=$(resolve "$(unit_value zulweb-scripts@.service ExecStart)")
workdir=$(resolve "$(unit_value zulweb-scripts@.service WorkingDirectory)")
user=$(sed -n 's/^User=//p' "$UNITS/zulweb-scripts@.service" "$ROOT/etc/systemd/system/$SERVICE.d/user.conf" | tail -n 1)
[ "$user" = "$RUN_USER" ] || fail "the unit's user is $user"
# ExecStart's words: the program, then the arguments; %f holds blanks, so it is one word as systemd
# makes it (a specifier is expanded after the line is split).
read -r -a words <<<"$(unit_value zulweb-scripts@.service ExecStart)"
command=()
for word in "${words[@]}"; do command+=("$(resolve "$word")"); done
[[ "${command[0]}" == /usr/bin/zulweb_scripts ]] || fail "ExecStart runs ${command[0]}"
command[0]="$ROOT${command[0]}"
IFS=: read -r _ _ uid gid _ home shell < <(getent passwd "$user")
service_env=(HOME="$home" USER="$user" LOGNAME="$user" SHELL="$shell" PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin)
while IFS= read -r assignment; do service_env+=("$assignment"); done < <(sed -n 's/^Environment=//p' "$UNITS/zulweb-scripts@.service")
say "running as $user in $workdir: $exec_start"
as_user=()
[ "$(id -u)" != 0 ] || as_user=(setpriv --reuid="$uid" --regid="$gid" --init-groups)
status=0
(cd "$workdir" && exec "${as_user[@]}" env -i "${service_env[@]}" "${command[@]}") < /dev/null > "$WORK/service.out" 2>&1 ||
  status=$?
[ "$status" = 0 ] || { cat "$WORK/service.out" >&2; iconv -f WINDOWS-1252 -t UTF-8 "$PRODUCT/zulweb_scripts.log" >&2 || true
  fail "the service's command exited $status"; }
[ "$(versao)" = 8 ] || fail "VERSAO is $(versao) after the service's run, expected 8"
grep -qE $'^Erro=\r?$' "$PRODUCT/logscript.ini" || fail "logscript.ini: $(cat "$PRODUCT/logscript.ini")"
[ "$(stat -c %U "$PRODUCT/zulweb_scripts.log")" = "$user" ] || fail "the log does not belong to $user"
say "the service's command applied the catalog: VERSAO 5 -> 8, exit 0, as $user"
say "all checks passed"

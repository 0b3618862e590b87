#!/usr/bin/env bash
# Starts the local Firebird 3 server on a numeric loopback address (there is no service manager
# here) and makes sure the logins the tests and the demo use exist:
#   SYSDBA   password $ZUL_FB_SYSDBA_PASSWORD (default zul-sysdba)
#   DGJXSDT9 password wudo (the product's login), allowed to create databases.
# Prints the export lines of those settings (ZUL_FB_SYSDBA_PASSWORD, ZUL_FB_HOST, ZUL_FB_PORT) on
# stdout, for
#   env_lines=$(scripts/start-firebird.sh) && eval "$env_lines"
# It exits non-zero, with the reason on stderr, when the server does not answer or a login cannot be
# set: nothing may go on against a half-set-up server.
#
# The address. The server listens where RemoteBindAddress in firebird.conf says, and the clients must
# use that very address: a name such as "localhost" is resolved by the server and by each client on
# its own, and on Debian's /etc/hosts the server gets ::1 while the clients try 127.0.0.1 first.
#  - no setting: "RemoteBindAddress = 127.0.0.1" is added, under a comment naming this script;
#  - "RemoteBindAddress = localhost", the line earlier versions of this script added: rewritten to
#    127.0.0.1 in place (it meant the loopback; the number says which one);
#  - any other numeric address set by the admin is kept, checked and handed to the clients (all
#    interfaces, 0.0.0.0 or ::, means 127.0.0.1 for them); a host name is refused.
# A guardian that this script started earlier is found by its pid file and not started again; any
# other fbguard whose server does not answer on the address is reported, never doubled.
#
# Test aids (the defaults are the machine's own): ZUL_FB_CONF (firebird.conf), ZUL_FB_PASSWORD_FILE
# (SYSDBA.password), ZUL_FB_RUN_DIR (where the guardian's pid file goes), ZUL_FB_ADMIN_DB (the
# database used for user management), ZUL_FB_WAIT_SECONDS (how long to wait for the server).
set -euo pipefail

SYSDBA_PASSWORD=${ZUL_FB_SYSDBA_PASSWORD:-zul-sysdba}
FB_CONF=${ZUL_FB_CONF:-/etc/firebird/3.0/firebird.conf}
PW_FILE=${ZUL_FB_PASSWORD_FILE:-/etc/firebird/3.0/SYSDBA.password}
RUN_DIR=${ZUL_FB_RUN_DIR:-/run/firebird3.0}
ADMIN_DB=${ZUL_FB_ADMIN_DB:-/var/lib/firebird/3.0/data/zul-admin.fdb}
WAIT_SECONDS=${ZUL_FB_WAIT_SECONDS:-20}
PID_FILE=$RUN_DIR/zul-fbguard.pid
SERVER_LOG=/var/log/firebird/firebird3.0.log

log() { echo "start-firebird: $*" >&2; }
fail() { log "$*"; exit 1; }

[ "$(id -u)" = 0 ] || fail "run me as root (the server runs as user firebird)"
[ -f "$FB_CONF" ] || fail "$FB_CONF not found: is firebird3.0-server installed?"

install -d -o firebird -g firebird -m 0770 "$RUN_DIR" "${FIREBIRD_LOCK:-/tmp/firebird}"

# --- The address -------------------------------------------------------------------------------

# Active (uncommented) settings of a key, one value a line, blanks and trailing comments cut.
conf_values() {
  sed -n "s/^[[:space:]]*$1[[:space:]]*=\\([^#]*\\).*$/\\1/p" "$FB_CONF" |
    sed 's/^[[:space:]]*//; s/[[:space:]]*$//'
}

OUR_BIND=127.0.0.1
mapfile -t binds < <(conf_values RemoteBindAddress)
if [ "${#binds[@]}" -eq 0 ]; then
  printf '\n# Added by the ZUL tools'"'"' scripts/start-firebird.sh: clients and server on one address.\nRemoteBindAddress = %s\n' \
    "$OUR_BIND" >> "$FB_CONF"
  log "RemoteBindAddress = $OUR_BIND added to $FB_CONF"
  BIND=$OUR_BIND
elif [ "${#binds[@]}" -gt 1 ]; then
  fail "$FB_CONF sets RemoteBindAddress ${#binds[@]} times (${binds[*]}): keep one"
elif grep -q '^RemoteBindAddress *= *localhost *$' "$FB_CONF"; then
  sed -i "s/^RemoteBindAddress *= *localhost *$/RemoteBindAddress = $OUR_BIND/" "$FB_CONF"
  log "RemoteBindAddress = localhost (added by an earlier version of this script) is now $OUR_BIND in $FB_CONF"
  BIND=$OUR_BIND
else
  BIND=${binds[0]}
fi

case "$BIND" in
  "" | 0.0.0.0 | "::" | "[::]") CLIENT_ADDRESS=127.0.0.1 ;;
  *[!0-9.]*) # not IPv4; IPv6 when it holds only hex digits, colons and dots
    case "$BIND" in
      *:* ) [[ "$BIND" =~ ^\[?[0-9A-Fa-f:.]+\]?$ ]] || fail "RemoteBindAddress = $BIND in $FB_CONF is a host name: set a numeric address"
            CLIENT_ADDRESS=${BIND#[}; CLIENT_ADDRESS=${CLIENT_ADDRESS%]} ;;
      * ) fail "RemoteBindAddress = $BIND in $FB_CONF is a host name, which the server and the clients may resolve differently: set a numeric address (127.0.0.1)" ;;
    esac ;;
  *) CLIENT_ADDRESS=$BIND ;;
esac
# The host part of a Firebird locator: an IPv6 address goes in brackets.
case "$CLIENT_ADDRESS" in *:*) CLIENT_HOST="[$CLIENT_ADDRESS]" ;; *) CLIENT_HOST=$CLIENT_ADDRESS ;; esac

mapfile -t ports < <(conf_values RemoteServicePort)
PORT=${ports[0]:-3050}
[[ "$PORT" =~ ^[0-9]+$ ]] || fail "RemoteServicePort = $PORT in $FB_CONF is not a number"

# --- The server --------------------------------------------------------------------------------

answers() { timeout 2 bash -c "exec 3<>/dev/tcp/$CLIENT_ADDRESS/$PORT" 2>/dev/null; }

# The server that the guardian started by this script earlier runs (the guardian writes its
# server's pid to the pid file).
our_guardian() {
  local pid
  pid=$(cat "$PID_FILE" 2>/dev/null) || return 1
  [[ "$pid" =~ ^[0-9]+$ ]] || return 1
  case "$(cat "/proc/$pid/comm" 2>/dev/null)" in firebird | fbguard) echo "$pid" ;; *) return 1 ;; esac
}

# Guardians of this same installation (same root directory, same FIREBIRD setting) that another
# hand started: the server a second guardian would start could not bind the port they hold.
other_guardians() {
  local pid theirs
  for pid in $(pgrep -x fbguard); do
    [ "/proc/$pid/root/" -ef / ] || continue
    theirs=$(tr '\0' '\n' < "/proc/$pid/environ" 2>/dev/null | sed -n 's/^FIREBIRD=//p')
    [ "$theirs" = "${FIREBIRD:-}" ] && printf '%s ' "$pid"
  done
  return 0
}

wait_for_server() {
  local deadline=$((SECONDS + WAIT_SECONDS))
  until answers; do
    [ "$SECONDS" -lt "$deadline" ] || return 1
    sleep 0.2
  done
}

if answers; then
  log "a server already answers on $CLIENT_ADDRESS:$PORT; starting none"
elif pid=$(our_guardian); then
  log "the server started earlier (pid $pid) runs; waiting for it"
  wait_for_server ||
    fail "the server started earlier (pid $pid) runs, but no server answers on $CLIENT_ADDRESS:$PORT (see $SERVER_LOG): it was started with another address; stop its fbguard and run me again"
elif others=$(other_guardians) && [ -n "$others" ]; then
  fail "fbguard runs (pid ${others% }) but no server answers on $CLIENT_ADDRESS:$PORT: it was started with another address or by someone else; stop it, then run me again"
else
  log "starting fbguard"
  # The server turns the UTF-8 file names that clients send into names of the file system through
  # its own locale: started in the "C" locale (a bare machine, a service with no LANG) it refuses
  # every accented path with "Cannot transliterate character between character sets".
  runuser -u firebird -- env LANG=C.UTF-8 LC_ALL=C.UTF-8 /usr/sbin/fbguard -daemon -forever -pidfile "$PID_FILE"
  wait_for_server ||
    fail "the server did not answer on $CLIENT_ADDRESS:$PORT within $WAIT_SECONDS s (see $SERVER_LOG)"
fi

# --- The logins --------------------------------------------------------------------------------

# User management needs a database to connect to; the security database refuses remote access.
sql=$(mktemp)
trap 'rm -f "$sql" "$sql.create"' EXIT

isql_admin() { # isql_admin PASSWORD: runs $sql as SYSDBA, creating the admin database when missing
  if [ ! -f "$ADMIN_DB" ]; then
    echo "CREATE DATABASE '$CLIENT_HOST/$PORT:$ADMIN_DB';" > "$sql.create"
    isql-fb -q -user SYSDBA -password "$1" -i "$sql.create" >/dev/null 2>&1 || return 1
  fi
  isql-fb -q -user SYSDBA -password "$1" -i "$sql" "$CLIENT_HOST/$PORT:$ADMIN_DB"
}

sysdba_login_works() { # sysdba_login_works PASSWORD
  echo "SELECT 1 FROM RDB\$DATABASE;" > "$sql"
  isql_admin "$1" >/dev/null 2>&1
}

# Give SYSDBA the known password, starting from the one the package generated.
if ! sysdba_login_works "$SYSDBA_PASSWORD"; then
  current=$(sed -n 's/^ISC_PASSWORD="\{0,1\}\([^"]*\)"\{0,1\}$/\1/p' "$PW_FILE" 2>/dev/null || true)
  [ -n "$current" ] && sysdba_login_works "$current" ||
    fail "SYSDBA logs in neither with \$ZUL_FB_SYSDBA_PASSWORD nor with the password in $PW_FILE: set ZUL_FB_SYSDBA_PASSWORD to SYSDBA's password"
  echo "ALTER USER SYSDBA PASSWORD '${SYSDBA_PASSWORD//\'/\'\'}'; COMMIT;" > "$sql"
  isql_admin "$current" >/dev/null 2>&1 && sysdba_login_works "$SYSDBA_PASSWORD" ||
    fail "SYSDBA's password could not be set"
  { grep -v '^ISC_PASSWORD=' "$PW_FILE" 2>/dev/null || true
    printf 'ISC_PASSWORD="%s"\n' "$SYSDBA_PASSWORD"; } > "$PW_FILE.new"
  chmod 0600 "$PW_FILE.new" && mv "$PW_FILE.new" "$PW_FILE"
  log "SYSDBA password set"
fi

cat > "$sql" <<SQL
SET TERM ^ ;
EXECUTE BLOCK AS
BEGIN
  IF (NOT EXISTS (SELECT 1 FROM SEC\$USERS WHERE SEC\$USER_NAME = 'DGJXSDT9')) THEN
    EXECUTE STATEMENT 'CREATE USER DGJXSDT9 PASSWORD ''wudo''';
END^
SET TERM ; ^
COMMIT;
GRANT CREATE DATABASE TO USER DGJXSDT9;
COMMIT;
SQL
isql_admin "$SYSDBA_PASSWORD" >&2 || fail "could not create the product login DGJXSDT9"

echo "export ZUL_FB_SYSDBA_PASSWORD='${SYSDBA_PASSWORD//\'/\'\\\'\'}'"
echo "export ZUL_FB_HOST='$CLIENT_HOST'"
echo "export ZUL_FB_PORT=$PORT"
log "Firebird is up on $CLIENT_ADDRESS:$PORT"

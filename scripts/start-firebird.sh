#!/usr/bin/env bash
# Starts the local Firebird 3 server on loopback (there is no service manager here) and
# makes sure the logins the tests and the demo use exist:
#   SYSDBA   password $ZUL_FB_SYSDBA_PASSWORD (default zul-sysdba)
#   DGJXSDT9 password wudo (the product's login), allowed to create databases.
# Prints the export lines of those settings on stdout, so `eval "$(scripts/start-firebird.sh)"` works.
set -euo pipefail

SYSDBA_PASSWORD=${ZUL_FB_SYSDBA_PASSWORD:-zul-sysdba}
PW_FILE=/etc/firebird/3.0/SYSDBA.password

log() { echo "start-firebird: $*" >&2; }

if [ "$(id -u)" != 0 ]; then
  log "run me as root (the server runs as user firebird)"; exit 1
fi

install -d -o firebird -g firebird -m 0770 /run/firebird3.0 /tmp/firebird
grep -q '^RemoteBindAddress *= *localhost' /etc/firebird/3.0/firebird.conf ||
  echo 'RemoteBindAddress = localhost' >> /etc/firebird/3.0/firebird.conf

port_open() { (exec 3<>/dev/tcp/127.0.0.1/3050) 2>/dev/null; }

if ! port_open; then
  log "starting fbguard"
  runuser -u firebird -- /usr/sbin/fbguard -daemon -forever
  for _ in $(seq 1 100); do port_open && break; sleep 0.1; done
  port_open || { log "the server did not open port 3050"; exit 1; }
fi

# User management needs a database to connect to; the security database refuses remote access.
ADMIN_DB=/var/lib/firebird/3.0/data/zul-admin.fdb
sql=$(mktemp)
trap 'rm -f "$sql"' EXIT

isql_admin() { # isql_admin PASSWORD: runs $sql as SYSDBA, creating the admin database when missing
  if [ ! -f "$ADMIN_DB" ]; then
    echo "CREATE DATABASE 'localhost:$ADMIN_DB';" > "$sql.create"
    isql-fb -q -user SYSDBA -password "$1" -i "$sql.create" >/dev/null 2>&1 || { rm -f "$sql.create"; return 1; }
    rm -f "$sql.create"
  fi
  isql-fb -q -user SYSDBA -password "$1" -i "$sql" "localhost:$ADMIN_DB"
}

# Give SYSDBA the known password, starting from the one the package generated.
current=$(sed -n 's/^ISC_PASSWORD="\{0,1\}\([^"]*\)"\{0,1\}$/\1/p' "$PW_FILE" 2>/dev/null || true)
echo "ALTER USER SYSDBA PASSWORD '$SYSDBA_PASSWORD';" > "$sql"
if [ "$current" != "$SYSDBA_PASSWORD" ]; then
  if isql_admin "$current" >/dev/null 2>&1; then
    sed -i "s/^ISC_PASSWORD=.*/ISC_PASSWORD=\"$SYSDBA_PASSWORD\"/" "$PW_FILE"
    log "SYSDBA password set"
  fi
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
isql_admin "$SYSDBA_PASSWORD" >&2 ||
  { log "could not create the product login"; exit 1; }

echo "export ZUL_FB_SYSDBA_PASSWORD='$SYSDBA_PASSWORD'"
echo "export ZUL_FB_HOST=localhost"
log "Firebird is up on 127.0.0.1:3050"

#!/usr/bin/env bash
# A private Firebird server beside the machine's own, for tests that must kill a server or try
# scripts/start-firebird.sh: a copy of the machine's firebird.conf on a spare port, its own security
# database, lock folder, pid file and admin database under one work folder. Run as root.
#
#   private-firebird.sh start DIR   makes DIR, starts the server under fbguard (which restarts it
#                                   when it dies) and prints the export lines the tests read
#                                   (ZUL_FB_HOST, ZUL_FB_PORT, ZUL_FB_SYSDBA_PASSWORD, ZUL_FB_ADMIN_DB)
#   private-firebird.sh kill DIR    SIGKILL to the server process, as a crash would; fbguard starts
#                                   a new one, and this waits until it answers
#   private-firebird.sh stop DIR    stops the guardian and its server and removes DIR
#
# Sourced (by scripts/check-start-firebird.sh) it only defines the functions and variables below.

FB_LIB=/usr/lib/x86_64-linux-gnu/firebird/3.0
START_FIREBIRD=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/start-firebird.sh

# The layout of a private server in $1, exported for start-firebird.sh and the server itself.
private_layout() {
  WORK=$1
  ROOT=$WORK/root
  export FIREBIRD=$ROOT FIREBIRD_LOCK=$WORK/lock FIREBIRD_TMP=$WORK/tmp
  export ZUL_FB_CONF=$ROOT/firebird.conf ZUL_FB_PASSWORD_FILE=$WORK/SYSDBA.password \
    ZUL_FB_RUN_DIR=$WORK/run ZUL_FB_ADMIN_DB=$WORK/data/zul-admin.fdb ZUL_FB_WAIT_SECONDS=${ZUL_FB_WAIT_SECONDS:-15}
}

# Makes the folders and the root of a private server in $WORK, on a spare port ($PORT). The intl
# folder is copied, not linked: through a link the server refuses every WIN1252 column.
private_root() {
  install -d -m 0755 "$WORK"
  install -d -o firebird -g firebird -m 0770 "$WORK/lock" "$WORK/run" "$WORK/data" "$WORK/tmp"
  mkdir -p "$ROOT"
  for f in firebird.msg plugins lib UDF; do ln -s "$FB_LIB/$f" "$ROOT/$f"; done
  cp -r "$FB_LIB/intl" "$ROOT/intl"
  cp /etc/firebird/3.0/plugins.conf /etc/firebird/3.0/fbtrace.conf "$ROOT/"
  printf 'security.db = %s/data/security3.fdb\n{\n\tRemoteAccess = false\n}\n' "$WORK" > "$ROOT/databases.conf"
  PORT=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
  echo "$PORT" > "$WORK/port"
}

# The machine's firebird.conf without its address lines, on the private port, plus $1. The security
# database must be named here: the default is the machine's own, which the embedded engine and the
# private server would otherwise open (and change) beside the machine's server.
conf_with() {
  grep -v '^[[:space:]]*\(Remote\(BindAddress\|ServicePort\)\|SecurityDatabase\)' \
    /etc/firebird/3.0/firebird.conf > "$ZUL_FB_CONF"
  printf 'SecurityDatabase = %s\nRemoteServicePort = %s\n%s' "$WORK/data/security3.fdb" "$PORT" "$1" >> "$ZUL_FB_CONF"
}

# A fresh security database as the package makes it (SYSDBA with a generated password), made by
# the embedded engine under the private root.
fresh_security_db() {
  rm -f "$WORK/data/security3.fdb" "$ZUL_FB_ADMIN_DB"
  echo "create database '$WORK/data/security3.fdb';" | isql-fb -q >/dev/null &&
    isql-fb -q -user SYSDBA -i /usr/share/firebird/3.0/security.sql "$WORK/data/security3.fdb" >/dev/null &&
    echo "CREATE OR ALTER USER SYSDBA PASSWORD 'generated' USING PLUGIN Srp; COMMIT;" |
    isql-fb -q -user SYSDBA "$WORK/data/security3.fdb" >/dev/null &&
    chown firebird:firebird "$WORK/data/security3.fdb" &&
    printf 'ISC_USER=SYSDBA\nISC_PASSWORD="generated"\n' > "$ZUL_FB_PASSWORD_FILE"
}

# The pid file holds the server's pid; its parent is the guardian.
guardian() {
  local server parent
  server=$(cat "$WORK/run/zul-fbguard.pid" 2>/dev/null) || return 1
  parent=$(awk '/^PPid:/ { print $2 }' "/proc/$server/status" 2>/dev/null) || return 1
  [ "$(cat "/proc/$parent/comm" 2>/dev/null)" = fbguard ] && echo "$parent"
}

stop_server() {
  local pid; pid=$(guardian) || return 0
  kill "$pid"
  for _ in $(seq 1 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  rm -f "$WORK/run/zul-fbguard.pid"
}

# The server process under the guardian (the pid file keeps the first one's number only).
server_pid() {
  local parent; parent=$(guardian) || return 1
  pgrep -P "$parent" -x firebird | head -n 1
}

answers() {
  echo "SELECT 1 FROM RDB\$DATABASE;" |
    isql-fb -q -user SYSDBA -password "$ZUL_FB_SYSDBA_PASSWORD" "127.0.0.1/$PORT:$ZUL_FB_ADMIN_DB" >/dev/null 2>&1
}

if [ "${BASH_SOURCE[0]}" = "$0" ]; then
  set -uo pipefail
  [ "$(id -u)" = 0 ] || { echo "run me as root" >&2; exit 2; }
  [ $# = 2 ] || { echo "usage: $0 start|kill|stop DIR" >&2; exit 64; }
  private_layout "$2"
  export ZUL_FB_SYSDBA_PASSWORD=${ZUL_FB_SYSDBA_PASSWORD:-private-pw}
  case $1 in
    start)
      private_root && conf_with "" && fresh_security_db || { echo "$0: could not set up $WORK" >&2; exit 2; }
      bash "$START_FIREBIRD" > "$WORK/env" 2> "$WORK/start.log" || { cat "$WORK/start.log" >&2; exit 1; }
      echo "export ZUL_FB_ADMIN_DB='$ZUL_FB_ADMIN_DB'" >> "$WORK/env"
      cat "$WORK/env"
      ;;
    kill)
      PORT=$(cat "$WORK/port")
      old=$(server_pid) || { echo "$0: no server runs under $WORK" >&2; exit 1; }
      kill -KILL "$old"
      for _ in $(seq 1 200); do
        now=$(server_pid) && [ "$now" != "$old" ] && answers && exit 0
        sleep 0.1
      done
      echo "$0: the guardian started no new server" >&2
      exit 1
      ;;
    stop)
      stop_server
      rm -rf "$WORK"
      ;;
    *) echo "usage: $0 start|kill|stop DIR" >&2; exit 64 ;;
  esac
fi

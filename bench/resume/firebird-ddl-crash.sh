#!/usr/bin/env bash
# Firebird 3 on its own, without the updater: isql creates tables under AUTODDL OFF and commits
# them, a private server (scripts/private-firebird.sh) is killed with SIGKILL at a random moment
# and started again by its guardian, then isql creates each table again where it is missing and
# inserts into it. A round is "bad" when that fails ("Column unknown": the server's crash in the
# middle of a DDL commit left a table without its columns). Run as root:
#   bash bench/resume/firebird-ddl-crash.sh [ROUNDS=10]
set -uo pipefail
[ "$(id -u)" = 0 ] || { echo "run me as root" >&2; exit 2; }
HERE=$(cd "$(dirname "$0")/../.." && pwd)
WORKDIR=$(mktemp -d /tmp/zul-ddl-crash.XXXXXX)
chmod 0755 "$WORKDIR"
cd "$WORKDIR" || exit 2
D=$WORKDIR/pfb
bash $HERE/scripts/private-firebird.sh start $D > env.txt || exit 1
source env.txt
P=$ZUL_FB_PORT
bad=0
for round in $(seq 1 ${1:-10}); do
  rm -rf "$WORKDIR/db"; mkdir -p "$WORKDIR/db"; chown firebird:firebird "$WORKDIR/db"
  DB=127.0.0.1/$P:$WORKDIR/db/t.fdb
  echo "CREATE DATABASE '$DB' USER 'SYSDBA' PASSWORD '$ZUL_FB_SYSDBA_PASSWORD';" > mk.sql
  isql-fb -q -i mk.sql
  : > s.sql
  for k in $(seq 1 60); do printf 'SET AUTODDL OFF;\nCREATE TABLE M%d (N INTEGER);\nCREATE DOMAIN D%d AS INTEGER;\nCOMMIT;\nSET AUTODDL ON;\nINSERT INTO M%d (N) VALUES (3);\nCOMMIT;\n' $k $k $k >> s.sql; done
  isql-fb -q -user SYSDBA -password "$ZUL_FB_SYSDBA_PASSWORD" -i s.sql "$DB" > out.txt 2>&1 &
  ip=$!
  sleep 0.$((RANDOM % 9 + 1))
  bash $HERE/scripts/private-firebird.sh kill $D
  wait $ip
  # Again, as a person would: every table created if missing, then used.
  : > r.sql
  for k in $(seq 1 60); do printf "SET TERM ^ ;\nEXECUTE BLOCK AS BEGIN IF (NOT EXISTS(SELECT 1 FROM RDB\$RELATIONS WHERE RDB\$RELATION_NAME = 'M%d')) THEN EXECUTE STATEMENT 'CREATE TABLE M%d (N INTEGER)'; END^\nSET TERM ; ^\nCOMMIT;\nINSERT INTO M%d (N) VALUES (4);\nCOMMIT;\n" $k $k $k >> r.sql; done
  isql-fb -q -user SYSDBA -password "$ZUL_FB_SYSDBA_PASSWORD" -i r.sql "$DB" > again.txt 2>&1
  if grep -q "Column unknown\|cannot create\|unsuccessful" again.txt; then bad=$((bad+1)); echo "round $round:"; grep -B2 -A4 "Column unknown\|cannot create\|unsuccessful" again.txt | head -12; fi
done
echo "bad rounds: $bad of ${1:-10}"
bash $HERE/scripts/private-firebird.sh stop $D
rm -rf "$WORKDIR"

#!/usr/bin/env bash
# The restore point's cost on a database of its own (MB megabytes, at least 500), on a private
# Firebird server (scripts/private-firebird.sh): in each round, in turn, the run's copy step
# (bench_restore_point: the checks, the server's nbackup level 0, the retention of the newest
# copy, which removes the last round's), the same by hand (rm of the last copy, nbackup -B 0 on
# the same database: the anchor), and cp of the database file (the disk's limit), in an order
# that turns round. The database file is in the page cache for all three. Prints each
# round, the medians and the ratios. Run as root:
#   bash bench/run/restore-point.sh BUILD_DIR [ROUNDS=5] [MB=600]
set -uo pipefail
[ "$(id -u)" = 0 ] || { echo "run me as root" >&2; exit 2; }
HERE=$(cd "$(dirname "$0")/../.." && pwd)
BUILD=$(cd "${1:?usage: $0 BUILD_DIR [ROUNDS] [MB]}" && pwd)
ROUNDS=${2:-5}
MB=${3:-600}
BENCH=$BUILD/bench/run/bench_restore_point
[ -x "$BENCH" ] || { echo "$BENCH is missing: build it first" >&2; exit 2; }
WORKDIR=$(mktemp -d /tmp/zul-restore-point.XXXXXX)
chmod 0755 "$WORKDIR"
D=$WORKDIR/pfb
trap 'bash "$HERE/scripts/private-firebird.sh" stop "$D" >/dev/null 2>&1; rm -rf "$WORKDIR"' EXIT
bash "$HERE/scripts/private-firebird.sh" start "$D" > "$WORKDIR/env.txt" || exit 1
source "$WORKDIR/env.txt"
PW=$ZUL_FB_SYSDBA_PASSWORD
install -d -o firebird -g firebird "$WORKDIR/db" "$WORKDIR/copies" "$WORKDIR/hand"
FILE=$WORKDIR/db/BENCH.FDB
DB=127.0.0.1/$ZUL_FB_PORT:$FILE
LOCAL_DB=localhost/$ZUL_FB_PORT:$FILE # nbackup by hand reads the file itself: it wants "localhost"

# The database: rows of 1 KB of text until the file holds MB megabytes.
ROWS=$((MB * 1024 * 9 / 10))
cat > "$WORKDIR/mk.sql" <<SQL
CREATE DATABASE '$DB' USER 'SYSDBA' PASSWORD '$PW' PAGE_SIZE 16384;
CREATE TABLE R (ID INTEGER, V VARCHAR(1000));
COMMIT;
SET TERM ^ ;
EXECUTE BLOCK AS DECLARE I INTEGER = 0; BEGIN
  WHILE (I < $ROWS) DO BEGIN INSERT INTO R VALUES (:I, LPAD('', 1000, 'x' || MOD(:I, 10))); I = I + 1; END
END^
SET TERM ; ^
COMMIT;
SQL
isql-fb -q -i "$WORKDIR/mk.sql" || exit 1
echo "database: $(( $(stat -c %s "$FILE") / 1048576 )) MB, $ROWS rows"

ms() { echo $(( $(date +%s%N) / 1000000 )); }
run=() made=() hand=() copy=()
# Each measurement starts with the page cache's dirty pages written out (sync, not timed), so none
# pays for the writes of the one before; the order of the three turns round from round to round.
measure_run() {
  sync
  local r; r=$("$BENCH" "$DB" SYSDBA "$PW" nbackup "$WORKDIR/copies") || exit 1
  read -r total copied _ <<< "$r"
  run+=("$total") made+=("$copied")
}
# By hand as the run does it: the older copy removed (the run's retention), then the new one.
measure_hand() {
  sync
  local t0; t0=$(ms)
  rm -f "$WORKDIR/hand/BENCH.nbk"
  nbackup -U SYSDBA -P "$PW" -B 0 "$LOCAL_DB" "$WORKDIR/hand/BENCH.nbk" > /dev/null || exit 1
  hand+=($(( $(ms) - t0 )))
}
measure_copy() {
  rm -f "$WORKDIR/hand/BENCH.copy"; sync
  local t0; t0=$(ms)
  cp "$FILE" "$WORKDIR/hand/BENCH.copy"
  copy+=($(( $(ms) - t0 )))
}
for round in $(seq 1 "$ROUNDS"); do
  case $((round % 3)) in
    1) measure_run; measure_hand; measure_copy ;;
    2) measure_hand; measure_copy; measure_run ;;
    0) measure_copy; measure_run; measure_hand ;;
  esac
  echo "round $round: run's step ${run[-1]} ms (its copy ${made[-1]} ms), rm and nbackup -B 0 ${hand[-1]} ms, cp ${copy[-1]} ms"
done
median() { printf '%s\n' "$@" | sort -n | awk '{ a[NR] = $1 } END { print (NR % 2) ? a[(NR + 1) / 2] : int((a[NR / 2] + a[NR / 2 + 1]) / 2) }'; }
mr=$(median "${run[@]}") mm=$(median "${made[@]}") mh=$(median "${hand[@]}") mc=$(median "${copy[@]}")
echo "median: run's step $mr ms (its copy $mm ms), rm and nbackup -B 0 $mh ms, cp $mc ms"
awk -v r="$mr" -v h="$mh" -v c="$mc" 'BEGIN { printf "the run\047s step / (rm and nbackup -B 0): %.2f; the run\047s step / cp: %.2f\n", r / h, r / c }'

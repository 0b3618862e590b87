#!/usr/bin/env bash
# Tries scripts/start-firebird.sh on a private Firebird server of its own, beside whatever server
# the machine runs and without touching it: a copy of the machine's firebird.conf on a spare port,
# its own security database (fresh, as the package makes it), lock folder, pid file and admin
# database. Cases: no address set, the line of earlier versions ("localhost"), an admin's own
# address, a host name, a second run, a wrong SYSDBA password.
# Run as root: bash scripts/check-start-firebird.sh   (exit 0 when every case held)
set -uo pipefail
cd "$(dirname "$0")/.." || exit 2
START=$(pwd)/scripts/start-firebird.sh

[ "$(id -u)" = 0 ] || { echo "run me as root" >&2; exit 2; }

# shellcheck source=scripts/private-firebird.sh
source "$(pwd)/scripts/private-firebird.sh"
private_layout "$(mktemp -d /tmp/zul-fbcheck.XXXXXX)"
private_root
export ZUL_FB_SYSDBA_PASSWORD=check-pw

cleanup() { stop_server; rm -rf "$WORK"; }
trap cleanup EXIT

failures=0
check() { # check NAME CONDITION...
  local name=$1; shift
  if "$@"; then echo "ok   $name"; return; fi
  echo "FAIL $name"
  sed 's/^/     | /' "$WORK/err" | tail -n 5
  failures=$((failures + 1))
}
run_start() { bash "$START" > "$WORK/out" 2> "$WORK/err"; echo $? > "$WORK/rc"; }
rc() { [ "$(cat "$WORK/rc")" = "$1" ]; }
out_has() { grep -q -- "$1" "$WORK/out"; }
err_has() { grep -q -- "$1" "$WORK/err"; }
conf_has() { grep -q -x -- "$1" "$ZUL_FB_CONF"; }
listens_on() { ss -ltn | grep -q -- "$1:$PORT "; }
guardians() { local n=0 pid; for pid in $(pgrep -x fbguard); do
  tr '\0' '\n' < "/proc/$pid/environ" | grep -q -x "FIREBIRD=$ROOT" && n=$((n + 1)); done; echo "$n"; }

# 1. Nothing set, the package's generated password in SYSDBA.password: the address is added, the
#    server comes up on it, SYSDBA gets the known password.
conf_with ""
fresh_security_db || { echo "could not make a security database" >&2; exit 2; }
run_start
check "fresh: exits 0" rc 0
check "fresh: address added" conf_has "RemoteBindAddress = 127.0.0.1"
check "fresh: listens on 127.0.0.1 only" listens_on 127.0.0.1
check "fresh: clients told 127.0.0.1" out_has "export ZUL_FB_HOST='127.0.0.1'"
check "fresh: port handed on" out_has "export ZUL_FB_PORT=$PORT"
check "fresh: password file updated" grep -q 'ISC_PASSWORD="check-pw"' "$ZUL_FB_PASSWORD_FILE"
first=$(guardian)

# 2. A second run finds that server and starts no second guardian; the address is not added twice.
run_start
check "second run: exits 0" rc 0
check "second run: same guardian" [ "$(guardian)" = "$first" ]
check "second run: one guardian" [ "$(guardians)" = 1 ]
check "second run: one address line" [ "$(grep -c '^RemoteBindAddress' "$ZUL_FB_CONF")" = 1 ]

# 3. The guardian started earlier runs but its server does not answer on the address (it was
#    started with another one): reported, no second guardian.
stop_server
conf_with "RemoteBindAddress = 127.0.0.2"$'\n'
run_start
check "other address: exits 0 on 127.0.0.2" rc 0
check "other address: clients told 127.0.0.2" out_has "export ZUL_FB_HOST='127.0.0.2'"
conf_with "RemoteBindAddress = 127.0.0.1"$'\n'
ZUL_FB_WAIT_SECONDS=2 run_start
check "stale guardian: fails" rc 1
check "stale guardian: says so" err_has "no server answers on 127.0.0.1"
check "stale guardian: still one" [ "$(guardians)" = 1 ]
stop_server

# 4. The line earlier versions of this script wrote is rewritten where it stands.
conf_with "RemoteBindAddress = localhost"$'\n'
run_start
check "old line: exits 0" rc 0
check "old line: rewritten" conf_has "RemoteBindAddress = 127.0.0.1"
check "old line: gone" bash -c "! grep -q localhost <(grep '^RemoteBindAddress' '$ZUL_FB_CONF')"
check "old line: listens on 127.0.0.1" listens_on 127.0.0.1
stop_server

# 5. An admin's all-interfaces address is kept; the clients use 127.0.0.1.
conf_with "RemoteBindAddress = 0.0.0.0"$'\n'
run_start
check "all interfaces: exits 0" rc 0
check "all interfaces: kept" conf_has "RemoteBindAddress = 0.0.0.0"
check "all interfaces: clients told 127.0.0.1" out_has "export ZUL_FB_HOST='127.0.0.1'"
stop_server

# 6. A host name is refused before anything starts.
conf_with "RemoteBindAddress = myserver"$'\n'
run_start
check "host name: fails" rc 1
check "host name: says so" err_has "host name"
check "host name: nothing started" [ "$(guardians)" = 0 ]

# 7. SYSDBA's password is neither the wanted one nor the file's: fails loudly, prints no exports.
conf_with ""
fresh_security_db
printf 'ISC_PASSWORD="not-it"\n' > "$ZUL_FB_PASSWORD_FILE"
run_start
check "wrong password: fails" rc 1
check "wrong password: says so" err_has "SYSDBA logs in neither"
check "wrong password: no exports" [ ! -s "$WORK/out" ]
stop_server

echo "$failures failed"
[ "$failures" = 0 ]

#!/usr/bin/env bash
# The newcomer check: the README's two commands as a new user runs them on a bare Debian 12, then
# the package as a site admin installs it. A clean root made with debootstrap (minbase plus git,
# Debian's own /etc/hosts, services not started by package installs, as in a container), a clone
# of this repository's HEAD, then
#   bash scripts/demo.sh      and      bash scripts/test.sh      (which builds the package)
# and the package installed with apt into that root and the demo run through its programs:
#   apt-get install ./build/zul-tools_*.deb, man -w for each page, bash scripts/demo.sh --installed
# in it through chroot, each with its exit status and time. Run by hand, as root:
#
#   bash scripts/newcomer-check.sh [--root DIR] [--command CMD]...
#
#   --root DIR     keep the root in DIR: made there when DIR does not exist, reused (a fresh clone in
#                  it all the same) when an earlier check made it; without it a temporary root is
#                  made and removed at the end.
#   --command CMD  run CMD (in the clone, in the chroot) instead of the two commands; repeatable.
#
# The chroot shares the host's network: its Firebird server needs port 3050, so the check refuses to
# run (exit 2) while anything listens there. At its end it stops every process left in the root
# (the chroot's own fbguard and server) and unmounts /proc, /sys and /dev, so that the host's server
# can be started again. Exit 0 when every command exited 0, 1 otherwise.
set -euo pipefail
cd "$(dirname "$0")/.."
REPO=$(pwd)
MIRROR=${ZUL_DEBIAN_MIRROR:-http://deb.debian.org/debian}
MARKER=.zul-newcomer-root

log() { echo "newcomer-check: $*" >&2; }

ROOT=
KEEP=0
COMMANDS=()
while [ $# -gt 0 ]; do
  case "$1" in
    --root) ROOT=$(realpath -m "$2"); KEEP=1; shift 2 ;;
    --command) COMMANDS+=("$2"); shift 2 ;;
    *) log "unknown option $1"; exit 2 ;;
  esac
done
[ "$(id -u)" = 0 ] || { log "run me as root (debootstrap, chroot, mount)"; exit 2; }

if [ ${#COMMANDS[@]} -eq 0 ]; then
  COMMANDS=("bash scripts/demo.sh" "bash scripts/test.sh"
    "apt-get install -y -qq ./build/zul-tools_*.deb && man -w zulweb_scripts fbcheck zulpack && bash scripts/demo.sh --installed")
  # The commands start a Firebird server in the chroot, on the host's network.
  if ss -Hltn 'sport = :3050' | grep -q . || (exec 3<>/dev/tcp/127.0.0.1/3050) 2>/dev/null; then
    log "port 3050 is taken on this machine: stop its Firebird server first (the check's own server needs the port)"
    exit 2
  fi
fi

command -v debootstrap >/dev/null || { apt-get update -qq && apt-get install -y -qq debootstrap >/dev/null; }

if [ -z "$ROOT" ]; then
  ROOT=$(mktemp -d /var/tmp/zul-newcomer.XXXXXX)/root
fi

# The commands' output stays after the root is gone.
LOGS=$(mktemp -d /var/tmp/zul-newcomer-logs.XXXXXX)

MOUNTS=(proc sys dev dev/pts)
mounted() { mountpoint -q "$ROOT/$1"; }

# Every process whose root directory is this root: what the commands left running.
processes_in_root() {
  local dir pid
  for dir in /proc/[0-9]*; do
    pid=${dir#/proc/}
    [ "$pid" = $$ ] && continue
    [ "$dir/root/" -ef "$ROOT/" ] 2>/dev/null && echo "$pid"
  done
  return 0
}

cleanup() {
  local status=$? pids
  pids=$(processes_in_root)
  if [ -n "$pids" ]; then
    log "stopping what is left in the root: $(echo $pids)"
    # The guardian first, so that it does not start its server again.
    for pid in $(pgrep -x fbguard); do echo "$pids" | grep -qx "$pid" && kill "$pid" 2>/dev/null; done
    kill $pids 2>/dev/null || true
    for _ in $(seq 1 50); do pids=$(processes_in_root); [ -z "$pids" ] && break; sleep 0.2; done
    [ -z "$pids" ] || kill -KILL $pids 2>/dev/null || true
    sleep 0.5
  fi
  local i
  for ((i = ${#MOUNTS[@]} - 1; i >= 0; i--)); do
    mounted "${MOUNTS[i]}" && { umount "$ROOT/${MOUNTS[i]}" || umount -l "$ROOT/${MOUNTS[i]}"; }
  done
  for m in "${MOUNTS[@]}"; do
    if mounted "$m"; then log "$ROOT/$m is still mounted: remove the root by hand after unmounting"; KEEP=1; fi
  done
  if [ "$KEEP" = 0 ]; then
    rm -rf --one-file-system "$(dirname "$ROOT")"
  else
    log "the root stays in $ROOT"
  fi
  exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# --- The root ----------------------------------------------------------------------------------
if [ -f "$ROOT/$MARKER" ]; then
  log "reusing the root in $ROOT"
else
  [ ! -e "$ROOT" ] || [ -z "$(ls -A "$ROOT")" ] || { log "$ROOT exists and was not made by this check"; exit 2; }
  log "debootstrap bookworm (minbase, git) into $ROOT"
  t0=$SECONDS
  mkdir -p "$ROOT"
  debootstrap --variant=minbase --include=git bookworm "$ROOT" "$MIRROR" > "$LOGS/debootstrap.log" 2>&1 ||
    { log "debootstrap failed, see $LOGS/debootstrap.log"; exit 1; }
  log "root made in $((SECONDS - t0)) s"
  # Debian's own /etc/hosts: localhost is 127.0.0.1 and ::1.
  cat > "$ROOT/etc/hosts" <<'HOSTS'
127.0.0.1	localhost
::1		localhost ip6-localhost ip6-loopback
ff02::1		ip6-allnodes
ff02::2		ip6-allrouters
HOSTS
  # As in a container: installing a package starts no service.
  printf '#!/bin/sh\nexit 101\n' > "$ROOT/usr/sbin/policy-rc.d"
  chmod 0755 "$ROOT/usr/sbin/policy-rc.d"
  touch "$ROOT/$MARKER"
fi
cp /etc/resolv.conf "$ROOT/etc/resolv.conf"

# A fresh clone of this repository's HEAD (committed work only).
rm -rf "$ROOT/root/zul"
git clone -q --no-hardlinks "$REPO" "$ROOT/root/zul"
log "cloned $(git -C "$ROOT/root/zul" log -1 --format='%h %s')"

mount -t proc proc "$ROOT/proc"
mount -t sysfs sysfs "$ROOT/sys"
mount --bind /dev "$ROOT/dev"
mount --bind /dev/pts "$ROOT/dev/pts"

# --- The commands ------------------------------------------------------------------------------
results=()
failed=0
n=0
for cmd in "${COMMANDS[@]}"; do
  n=$((n + 1))
  out="$LOGS/command-$n.log"
  log "running: $cmd (output in $out)"
  t0=$EPOCHREALTIME
  status=0
  chroot "$ROOT" /usr/bin/env -i HOME=/root TERM="${TERM:-dumb}" \
    PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
    bash -c "cd /root/zul && $cmd" > "$out" 2>&1 < /dev/null || status=$?
  results+=("$(awk -v c="$cmd" -v s="$status" -v t0="$t0" -v t1="$EPOCHREALTIME" \
    'BEGIN { printf "%-24s exit %3d  %8.1f s", substr(c, 1, 60), s, t1 - t0 }')")
  if [ "$status" != 0 ]; then
    failed=1
    echo "---- last lines of: $cmd" >&2
    tail -n 30 "$out" >&2
  fi
done

echo "== newcomer check ($(git -C "$REPO" rev-parse --short HEAD), root $ROOT, output in $LOGS)"
printf '%s\n' "${results[@]}"
[ "$failed" = 0 ]

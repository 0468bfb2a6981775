#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The project on a machine nobody has set up: a minimal Debian 12 root made
# with mmdebstrap from this machine's apt sources (nothing in it but apt), the
# checkout cloned into it, and the README's two commands run in it exactly as
# the README writes them, as root, in a private mount namespace. Prints the
# time of each command and, when one fails, its last lines. Every package the
# commands need must come from scripts/install-packages.sh: a tool that is only
# on a developer's machine shows here as a failure. Takes about half an hour;
# not part of the test command. Run it as root (mmdebstrap, chroot and mounts).
#   scripts/fresh-machine.sh [--keep] [--only demo|tests]
#   FRESH_DIR=/var/tmp (where the root is made)
set -Eeuo pipefail
trap 'echo "fresh-machine: failed at line $LINENO: $BASH_COMMAND" >&2' ERR
cd "$(dirname "$0")/.."
checkout=$(pwd)

keep=""
only=""
while [ $# -gt 0 ]; do
  case $1 in
    --keep) keep=1 ;;
    --only) only=${2:-}; shift; [ "$only" = demo ] || [ "$only" = tests ] || set -- --bad ;;
    *) echo "usage: scripts/fresh-machine.sh [--keep] [--only demo|tests]" >&2; exit 2 ;;
  esac
  shift
done

[ "$(id -u)" -eq 0 ] || { echo "fresh-machine: run as root (mmdebstrap, chroot and mounts need it)" >&2; exit 1; }
scripts/install-packages.sh fresh

# The README's two set-up commands, as written at its top (comments aside).
mapfile -t commands < <(sed -n '/^```sh$/,/^```$/{/^```/d;s/ *#.*$//;p}' README.md | head -n 2)
[ ${#commands[@]} -eq 2 ] || { echo "fresh-machine: the README's top block does not hold two commands" >&2; exit 1; }

root=$(mktemp -d "${FRESH_DIR:-/var/tmp}/qx-fresh.XXXXXX")
logs=$root.logs
mkdir -p "$logs"
cleanup() {
  if [ -n "$keep" ]; then echo "fresh-machine: kept the root $root and the logs $logs"; else rm -rf "$root"; fi
}
trap cleanup EXIT

# This machine's Debian sources and the apt options it needs to read them (a
# mirror whose lists may be older than their validity, say).
sources=/etc/apt/sources.list.d/debian.sources
[ -f "$sources" ] || sources=/etc/apt/sources.list
begun=$(date +%s)
echo "== a new Debian 12 root in $root"
mmdebstrap --variant=apt --quiet --aptopt='Acquire::Check-Valid-Until "false"' \
  --aptopt='Acquire::Check-Date "false"' bookworm "$root" "$sources" >"$logs/mmdebstrap.log" 2>&1 ||
  { tail -n 40 "$logs/mmdebstrap.log"; exit 1; }
cp /etc/resolv.conf "$root/etc/resolv.conf"
# A root without an init starts no services: a daemon a package starts (the
# Prometheus server, say) would outlive the check and hold its port here.
printf '#!/bin/sh\nexit 101\n' >"$root/usr/sbin/policy-rc.d"
chmod 755 "$root/usr/sbin/policy-rc.d"
git clone --quiet "$checkout" "$root/root/qx_epp"
echo "== root made and checkout cloned: $(($(date +%s) - begun)) s"

# run_in_root NAME COMMAND: the command in the root's project folder, in a
# mount namespace of its own with the root bound on itself, /proc, /dev, /sys
# and an empty /tmp.
run_in_root() {
  local name=$1 command=$2 begun status=0
  echo "== $name: $command"
  begun=$(date +%s)
  unshare --mount --propagation private -- bash -c '
    set -e
    root=$1
    # The root a mount point of its own, as / is on a machine: a private
    # mount namespace inside it (tests make them) needs one.
    mount --bind "$root" "$root"
    mount -t proc proc "$root/proc"
    mount --rbind /dev "$root/dev"
    mount --rbind /sys "$root/sys"
    mount -t tmpfs -o mode=1777 tmpfs "$root/tmp"
    exec chroot "$root" /usr/bin/env -i HOME=/root LANG=C.UTF-8 TERM=dumb \
      PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
      /bin/bash -c "cd /root/qx_epp && $2"' fresh "$root" "$command" >"$logs/$name.log" 2>&1 || status=$?
  local took=$(($(date +%s) - begun))
  results+=$(printf '  %-8s %-24s %5d s (%d min %02d s)  %s' "$name" "$command" "$took" $((took / 60)) $((took % 60)) \
    "$([ $status -eq 0 ] && echo passed || echo "FAILED (exit $status)")")$'\n'
  if [ $status -ne 0 ]; then
    echo "== $name FAILED (exit $status); its last lines:"
    tail -n 40 "$logs/$name.log" | sed 's/^/  | /'
    failed=1
  fi
}

results=""
failed=0
[ "$only" = tests ] || run_in_root demo "${commands[0]}"
[ "$only" = demo ] || run_in_root tests "${commands[1]}"

grep -h -A 20 '^== time taken' "$logs/tests.log" 2>/dev/null | sed 's/^/  tests | /' || true
echo "== fresh machine"
printf '%s' "$results"
exit $failed

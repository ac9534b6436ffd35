#!/usr/bin/env bash
# Runs one test process in a home of its own, so tests never see the
# developer's files or each other's.
set -u
# Memory-backed when the machine has it: the keychain and the stores sync
# every write, which on a disk makes the suite wait on the device. Under
# CTest, in the run's folders (TestRun.Setup makes them), which the run
# watches and removes at its end.
base=${TMPDIR:-}
run=${QUORVEL_TEST_RUN:-}
if [ -n "$run" ] && [ -d "/dev/shm/${run##*/}" ] && [ -w "/dev/shm/${run##*/}" ]; then
  base=/dev/shm/${run##*/}
elif [ -n "$run" ] && [ -d "$run" ] && [ -w "$run" ]; then
  base=$run
elif [ -z "$base" ] && [ -d /dev/shm ] && [ -w /dev/shm ] && [ -k /dev/shm ]; then
  base=/dev/shm
fi
root=$(mktemp -d "${base:-/tmp}/quorvel-test.XXXXXX") || exit 1
chmod 0700 "$root"
trap 'rm -rf "$root"' EXIT
mkdir -p "$root/home" "$root/data" "$root/config" "$root/cache" "$root/state" "$root/runtime" "$root/tmp"
chmod 0700 "$root/runtime"
export HOME="$root/home"
export XDG_DATA_HOME="$root/data"
export XDG_CONFIG_HOME="$root/config"
export XDG_CACHE_HOME="$root/cache"
export XDG_STATE_HOME="$root/state"
export XDG_RUNTIME_DIR="$root/runtime"
export XDG_DOCUMENTS_DIR="$root/home/Documents"
export TMPDIR="$root/tmp"
export LANG=C.UTF-8
export LC_ALL=C.UTF-8
export TZ=UTC
export QT_QPA_PLATFORM=offscreen
export QUORVEL_TEST_HOST=1
unset DBUS_SESSION_BUS_ADDRESS DISPLAY WAYLAND_DISPLAY
"$@"

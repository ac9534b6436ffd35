#!/usr/bin/env bash
# A list request through the browser's native host beside the same
# `quorvel chrome-autofill matches` command run directly, paired in one run
# (bench/programs/BenchNativeHost.cpp says what is timed). The target: the
# host's median at most 1.2 times the command's.
#
#   bench/native-host-list.sh BUILD_DIR [RUNS]
#
# BUILD_DIR is the benchmark build (make bench); it is installed into a
# prefix of this run's own, which needs root: only root's install gives the
# host the code identity it checks before it runs the tool. Exits 3 when the
# target is missed, 1 when a road could not be timed.
set -eu
build=$(cd "$1" && pwd)
runs=${2:-100}
if [ "$(id -u)" != 0 ]; then
  echo "native-host-list: needs root: only root's install gives the host its code identity" >&2
  exit 1
fi
root=$(mktemp -d "${TMPDIR:-/tmp}/quorvel-native-host-bench.XXXXXX")
group=quorvel-bench-nh-$$
cleanup() {
  status=$?
  set +e
  getent group "$group" >/dev/null && /usr/sbin/groupdel "$group"
  rm -rf "$root"
  exit "$status"
}
trap cleanup EXIT
QUORVEL_BOUNDARY_GROUP=$group QUORVEL_PROTECTED_FOLDER=$root/protected QUORVEL_SOCKET_FOLDER= \
  cmake --install "$build" --prefix "$root/prefix" >/dev/null
TMPDIR=$root "$build/bench/quorvel-bench-native-host" "$root/prefix" "$runs"

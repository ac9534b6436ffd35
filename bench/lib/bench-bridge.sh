# The steps the benchmark scripts share to serve an install of the
# benchmark build by the benchmarks' own bridge (quorvel-bench-bridge), in
# a folder ROOT of the run's own. Sourced by scripts that run under set -eu,
# so a step that fails ends the run.

# Their figures' rows for `make bench`'s table: bench_row here, and in their
# Python the module bench_results of this folder.
export PYTHONPATH="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)${PYTHONPATH:+:$PYTHONPATH}"

# Adds a row: PROGRAM FIGURE VALUE FLOOR RATIO TARGET VERDICT. A figure
# taken on the user's own install says so (bench_results.row does the same).
bench_row() {
  [ -n "${QUORVEL_BENCH_RESULTS:-}" ] || return 0
  local IFS=$'\t' program=$1 figure=$2
  shift 2
  [ -z "${QUORVEL_BENCH_OWN_INSTALL:-}" ] || figure="$figure (user's own install)"
  [ -z "${QUORVEL_BENCH_USER_NAMESPACE:-}" ] || figure="$figure (root install in a user namespace)"
  printf '%s\n' "$program"$'\t'"$figure"$'\t'"$*" >>"$QUORVEL_BENCH_RESULTS"
}

# Makes a home in ROOT and the current one: the vault, the grants and the
# audit log start empty, and no run sees another's.
bench_home() {
  local root=$1
  mkdir -p "$root/home" "$root/data" "$root/config" "$root/cache" "$root/state" "$root/runtime"
  chmod 0700 "$root/runtime"
  export HOME="$root/home" XDG_DATA_HOME="$root/data" XDG_CONFIG_HOME="$root/config" \
    XDG_CACHE_HOME="$root/cache" XDG_STATE_HOME="$root/state" XDG_RUNTIME_DIR="$root/runtime"
}

# Runs a command as root: itself as root, otherwise through sudo without a
# question (bench/run-all.sh asks sudo once before the run); fails saying
# why where neither is possible. Only the install and its removal are
# root's: the benchmarks themselves run as whoever started them, as a
# person uses a root install.
bench_as_root() {
  if [ "$(id -u)" = 0 ]; then
    # Root's own tools (groupdel) lie in the sbin folders, which a
    # caller's PATH may lack.
    PATH="$PATH:/usr/local/sbin:/usr/sbin:/sbin" "$@"
  elif bench_root_available; then
    sudo -n "$@"
  else
    echo "the install the bridge trusts is root's: run as root, or as a user that sudo lets run it" >&2
    return 1
  fi
}

# Whether this run can act as root: it is root, or sudo lets it without a
# question.
bench_root_available() {
  [ "$(id -u)" = 0 ] || { command -v sudo >/dev/null && sudo -n true 2>/dev/null; }
}

# Whether this run is root only inside a user namespace of its own
# (bench_user_namespace): what it owns there is the user's outside, and no
# system group can be made, so the boundary takes the namespace's own group.
bench_in_user_namespace() {
  [ "$(id -u)" = 0 ] && ! grep -qE '^[[:space:]]*0[[:space:]]+0[[:space:]]+4294967295[[:space:]]*$' /proc/self/uid_map
}

# Where this run can act as root neither itself nor through sudo, runs the
# calling script again (with ARGUMENTs) as root of a user namespace of its
# own, where the user's own files count as root's: for a figure only a
# root install can give, as the native host's, which trusts only a tool
# root owns. Returns only where that cannot be done (or is done already).
bench_user_namespace() {
  if bench_root_available || [ -n "${QUORVEL_BENCH_USER_NAMESPACE:-}" ] ||
    ! command -v unshare >/dev/null || ! unshare --user --map-root-user true 2>/dev/null; then
    return 0
  fi
  exec unshare --user --map-root-user env QUORVEL_BENCH_USER_NAMESPACE=1 bash "$0" "$@"
}

# Installs BUILD into ROOT/prefix behind a boundary of the run's own: the
# group GROUP and a protected folder in ROOT, so that the run neither
# touches the machine's install nor meets another run's. No socket folder:
# the bridge binds in the home's runtime folder. As root: only root's
# install gives the programs the code identities the bridge checks.
# Where the run can act as root neither itself nor through sudo, the
# install is the user's own, as `make run` makes one in ~/.local: no
# boundary, the programs in development mode and known by their installed
# paths. QUORVEL_BENCH_OWN_INSTALL then says so, and every row the run adds
# names it.
bench_install() {
  local build=$1 root=$2 group=$3
  if ! bench_root_available; then
    export QUORVEL_BENCH_OWN_INSTALL=1
    env -u QUORVEL_BOUNDARY_GROUP -u QUORVEL_PROTECTED_FOLDER QUORVEL_SOCKET_FOLDER='' \
      cmake --install "$build" --prefix "$root/prefix" >/dev/null
    return
  fi
  if bench_in_user_namespace; then
    group=$(id -gn)
  fi
  bench_as_root env QUORVEL_BOUNDARY_GROUP="$group" QUORVEL_PROTECTED_FOLDER="$root/protected" \
    QUORVEL_SOCKET_FOLDER='' cmake --install "$build" --prefix "$root/prefix" >/dev/null
  # The list of what was installed, which the install writes into the
  # build folder, stays the build's owner's: another install of theirs
  # writes it again.
  if [ "$(id -u)" != 0 ]; then
    bench_as_root chown "$(id -u):$(id -g)" "$build/install_manifest.txt"
  fi
}

# Removes what bench_install made in ROOT, and the group GROUP.
bench_uninstall() {
  local root=$1 group=$2
  if ! bench_root_available; then
    rm -rf "$root/prefix" "$root/protected"
    return
  fi
  if [ -e "$root/prefix" ] || [ -e "$root/protected" ]; then
    bench_as_root rm -rf "$root/prefix" "$root/protected"
  fi
  if ! bench_in_user_namespace && getent group "$group" >/dev/null; then
    bench_as_root groupdel "$group" || echo "the group $group is left behind" >&2
  fi
}

# Starts the benchmarks' bridge of BUILD over ROOT/prefix in the
# background, with ARGUMENTs after the terminal it takes for a person's
# (`script`), and its log in ROOT/bridge.log. On return $! names it.
bench_bridge_start() {
  local build=$1 root=$2
  shift 2
  "$build/bench/quorvel-bench-bridge" "$root/prefix" "$(command -v script)" "$@" >"$root/bridge.log" 2>&1 &
}

# Looks TRIES times, a tenth of a second apart, for a bridge's LOG to say it
# serves; when it never does, ends the run (status 1) with the log shown,
# NOTE before it where given. Given the bridge's PID, stops looking once
# that process has ended.
bench_bridge_await() {
  local log=$1 tries=$2 pid=${3:-} note=${4:-}
  for _ in $(seq "$tries"); do
    grep -qs "The bridge serves" "$log" && return 0
    [ -z "$pid" ] || kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  grep -qs "The bridge serves" "$log" && return 0
  [ -z "$note" ] || echo "$note" >&2
  cat "$log" >&2
  exit 1
}

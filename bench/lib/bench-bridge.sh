# The steps the benchmark scripts share to serve an install of the
# benchmark build by the benchmarks' own bridge (quorvel-bench-bridge), in
# a folder ROOT of the run's own. Sourced by scripts that run under set -eu,
# so a step that fails ends the run.

# Makes a home in ROOT and the current one: the vault, the grants and the
# audit log start empty, and no run sees another's.
bench_home() {
  local root=$1
  mkdir -p "$root/home" "$root/data" "$root/config" "$root/cache" "$root/state" "$root/runtime"
  chmod 0700 "$root/runtime"
  export HOME="$root/home" XDG_DATA_HOME="$root/data" XDG_CONFIG_HOME="$root/config" \
    XDG_CACHE_HOME="$root/cache" XDG_STATE_HOME="$root/state" XDG_RUNTIME_DIR="$root/runtime"
}

# Installs BUILD into ROOT/prefix behind a boundary of the run's own: the
# group GROUP and a protected folder in ROOT, so that the run neither
# touches the machine's install nor meets another run's. No socket folder:
# the bridge binds in the home's runtime folder.
bench_install() {
  local build=$1 root=$2 group=$3
  QUORVEL_BOUNDARY_GROUP=$group QUORVEL_PROTECTED_FOLDER=$root/protected QUORVEL_SOCKET_FOLDER='' \
    cmake --install "$build" --prefix "$root/prefix" >/dev/null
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

#!/usr/bin/env bash
# Runs every benchmark of the benchmark build as the user who runs this,
# each in a home of its own (a new one for each program, removed after it)
# and, where it draws, on an X server of its own (xvfb-run), whatever an
# earlier one did; then prints one table of every figure taken: its value,
# its floor, the ratio, the target and the verdict. Exits 1 naming the
# figures that missed their targets and the benchmarks that did not finish,
# when there are any.
#
#   bench/run-all.sh BENCH_DIR
#
# Every *Benchmarks.cpp is a program of its own (bench/CMakeLists.txt globs
# them the same way); the scripts beside them come after. The installs the
# scripts make are root's where they can be (bench/lib/bench-bridge.sh):
# another user is asked for sudo's password once, here, where sudo wants
# one; without root or sudo each script installs the build as the user's
# own, and its figures say so.
set -u
build=$(cd "$1" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
. "$here/lib/bench-bridge.sh"

results=$(mktemp "${TMPDIR:-/tmp}/quorvel-bench-results.XXXXXX")
trap 'rm -f "$results"' EXIT
export QUORVEL_BENCH_RESULTS=$results

if [ "$(id -u)" != 0 ] && command -v sudo >/dev/null; then
  sudo -v || echo "Without sudo the benchmarks that install the build take the user's own install." >&2
fi
# The approval panels check a login password with pam_unix, which checks
# only the caller's own for a user other than root: given in
# QUORVEL_BENCH_PASSWORD, or asked for here, and handed to that benchmark
# alone, on its standard input.
password=${QUORVEL_BENCH_PASSWORD:-}
unset QUORVEL_BENCH_PASSWORD
if [ "$(id -u)" != 0 ] && [ -z "$password" ] && [ -t 0 ]; then
  read -rsp "Your login password, for the approval panels' benchmark: " password
  echo
fi

# A home of its own under BASE for COMMAND, as bench_home makes one, with
# nothing of the caller's display, session bus or temporary folder. Its
# names are short: the scripts make folders in its temporary folder and
# bind sockets deep inside them, whose paths have at most 107 bytes.
in_own_home() {
  local base=$1 root status
  shift
  root=$(mktemp -d "$base/qb.XXXXXX") || return 1
  (
    bench_home "$root"
    mkdir -p "$root/t"
    export TMPDIR="$root/t" LANG=C.UTF-8 LC_ALL=C.UTF-8
    unset DISPLAY WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS XAUTHORITY
    "$@"
  )
  status=$?
  rm -rf "$root"
  return "$status"
}

# Runs NAME's COMMAND and records how it ended.
run() {
  local name=$1 status
  shift
  echo "== $name"
  "$@"
  status=$?
  printf '%s\t#status\t%s\n' "$name" "$status" >>"$results"
}

# The programs read and write their stores where a person's would be, on
# disk; the scripts keep theirs in memory where the machine has it, as the
# tests do.
disk=${TMPDIR:-/tmp}
memory=$disk
if [ -d /dev/shm ] && [ -w /dev/shm ] && [ -k /dev/shm ]; then
  memory=/dev/shm
fi

screen() { echo "-screen 0 $1 -nolisten tcp"; }
for source in "$here"/*Benchmarks.cpp; do
  program=$(basename "$source" .cpp)
  case $program in
    ApprovalPanelBenchmarks)
      # Root makes a user of its own to check; anyone else checks their own
      # password, and without one the panels' figures are not taken.
      if [ "$(id -u)" != 0 ] && [ -z "$password" ]; then
        echo "== $program: not taken, no login password given (QUORVEL_BENCH_PASSWORD, or a terminal to ask on)"
        printf '%s\t-\t-\t-\t-\t-\tnot taken: no login password given\n' "$program" >>"$results"
        continue
      fi
      printf '%s\n' "$password" |
        run "$program" in_own_home "$disk" xvfb-run -a -s "$(screen 1280x800x24)" "$build/bench/$program" ;;
    ClipboardImportHotKeyBenchmarks)
      run "$program" in_own_home "$disk" xvfb-run -a -s "$(screen 1280x800x24)" "$build/bench/$program" ;;
    AgentActivityPaneBenchmarks)
      run "$program" in_own_home "$disk" xvfb-run -a -s "$(screen 1280x900x24)" "$build/bench/$program" ;;
    *)
      run "$program" in_own_home "$disk" "$build/bench/$program" ;;
  esac
done
# The scripts time an install of the build: root's where this run can act
# as root (itself, or through sudo that lets this user), otherwise the
# user's own, whose rows say so (bench/lib/bench-bridge.sh).
for script in agent-exec mcp-stdio-proxy native-host-list bridge-memory agent-load-stop mcp-proxy-latency app-window-start; do
  run "$script" in_own_home "$memory" "$here/$script.sh" "$build" </dev/null
done

python3 "$here/lib/bench_results.py" table "$results"

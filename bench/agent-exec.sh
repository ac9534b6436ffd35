#!/usr/bin/env bash
# What `quorvel exec` costs an agent whose grant already covers the request,
# as the whole process: its start, the preflight answered from the grant,
# the reads through the grant and the start of the command. Beside it, in
# alternating pairs of the same run, the command (`env`) run directly, and
# the whole `quorvel ping` process: the bridge's round trip. The vault holds
# 100 items, then 10,000 (each with its secret, and the command line's
# snapshot of them), each size in a home and bridge of its own. The targets:
# exec's median at most 1.5 times env's plus ping's at 100 items, and at
# 10,000 at most 1.2 times that budget of the same run.
#
#   scripts/test-env.sh bench/agent-exec.sh BUILD_DIR [RUNS]
#
# BUILD_DIR is the benchmark build (make bench); it is installed into a
# prefix of this run's own, which needs root, and served by the benchmarks'
# bridge, which approves at once; the run fails unless the timed execs asked
# nothing. Exits 3 when a target was missed, 1 when a run could not be made.
set -eu
build=$(cd "$1" && pwd)
runs=${2:-200}
if [ "$(id -u)" != 0 ]; then
  echo "agent-exec: needs root: only root's install gives the tool the code identity the bridge checks" >&2
  exit 1
fi
for tool in python3 script cmake; do
  command -v "$tool" >/dev/null || { echo "agent-exec: $tool is not installed" >&2; exit 1; }
done
root=
group=quorvel-bench-$$
bridge=
stop_bridge() {
  if [ -n "$bridge" ]; then
    kill "$bridge" 2>/dev/null || true
    wait "$bridge" 2>/dev/null || true
    bridge=
  fi
}
cleanup() {
  status=$?
  set +e
  stop_bridge
  getent group "$group" >/dev/null && /usr/sbin/groupdel "$group"
  [ -n "$root" ] && rm -rf "$root"
  exit "$status"
}
trap cleanup EXIT

base_path=$PATH
missed=0
for items in 100 10000; do
  stop_bridge
  [ -n "$root" ] && rm -rf "$root"
  root=$(mktemp -d "${TMPDIR:-/tmp}/quorvel-agent-exec.XXXXXX")
  # A home of this size's own: the vault, the grants and the sessions start
  # empty.
  mkdir -p "$root/home" "$root/data" "$root/config" "$root/cache" "$root/state" "$root/runtime"
  chmod 0700 "$root/runtime"
  export HOME="$root/home" XDG_DATA_HOME="$root/data" XDG_CONFIG_HOME="$root/config" \
    XDG_CACHE_HOME="$root/cache" XDG_STATE_HOME="$root/state" XDG_RUNTIME_DIR="$root/runtime"
  getent group "$group" >/dev/null && /usr/sbin/groupdel "$group"
  QUORVEL_BOUNDARY_GROUP=$group QUORVEL_PROTECTED_FOLDER=$root/protected QUORVEL_SOCKET_FOLDER= \
    cmake --install "$build" --prefix "$root/prefix" >/dev/null
  export PATH="$root/prefix/bin:$base_path"
  # Two of the items are added below as a person would.
  "$build/bench/quorvel-bench-fill-vault" $((items - 2))
  "$build/bench/quorvel-bench-bridge" "$root/prefix" "$(command -v script)" >"$root/bridge.log" 2>&1 &
  bridge=$!
  for _ in $(seq 300); do
    grep -q "The bridge serves" "$root/bridge.log" && break
    sleep 0.1
  done
  grep -q "The bridge serves" "$root/bridge.log" || { cat "$root/bridge.log" >&2; exit 1; }

  # As a person at a terminal would.
  for add in "printf %s hunter2 | quorvel add password db --folder team" \
             "printf %s sk_live_1 | quorvel add api-key stripe --folder billing"; do
    script -qec "$add" /dev/null >/dev/null || { echo "agent-exec: \"$add\" failed" >&2; cat "$root/bridge.log" >&2; exit 1; }
  done

  # The agent: a python3 process without a terminal. Its first exec is
  # approved and leaves the grant the timed ones reuse.
  status=0
  python3 - "$runs" "$items" <<'PY' || status=$?
import os, statistics, subprocess, sys, time

runs = int(sys.argv[1])
items = int(sys.argv[2])
exec_ = ["quorvel", "exec", "password:db", "api-key:stripe", "--", "env"]
first = subprocess.run(exec_, capture_output=True, text=True)
if first.returncode != 0 or "\nDB=hunter2\n" not in first.stdout:
    sys.exit("agent-exec: the first exec did not run env with the secrets: " + first.stderr)

def timed(command):
    started = time.perf_counter_ns()
    done = subprocess.run(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    elapsed = (time.perf_counter_ns() - started) / 1e6
    if done.returncode != 0:
        sys.exit("agent-exec: " + " ".join(command) + " failed")
    return elapsed

figures = {"exec": [], "env": [], "ping": []}
for _ in range(runs):
    figures["exec"].append(timed(exec_))
    figures["env"].append(timed(["env"]))
    figures["ping"].append(timed(["quorvel", "ping"]))

def p(values, fraction):
    ordered = sorted(values)
    return ordered[min(int(fraction * len(ordered)), len(ordered) - 1)]

print(f"{items} items, load {os.getloadavg()[0]:.2f}")
for name, values in figures.items():
    print(f"  {name:5} p50 {p(values, 0.5):8.2f} ms   p99 {p(values, 0.99):8.2f} ms   mean {statistics.mean(values):8.2f} ms")
budget = 1.5 * p(figures["env"], 0.5) + p(figures["ping"], 0.5)
# At 10,000 items the budget is 1.2 times the one measured in this run.
factor = 1.0 if items <= 100 else 1.2
exec_p50 = p(figures["exec"], 0.5)
limit = factor * budget
print(f"  exec p50 {exec_p50:.2f} ms against {factor} x (1.5 x env + ping) = {limit:.2f} ms, "
      f"ratio {exec_p50 / budget:.2f} (target {factor}): " + ("within" if exec_p50 <= limit else "over"))
sys.exit(0 if exec_p50 <= limit else 3)
PY
  if [ "$status" = 3 ]; then
    missed=1
  elif [ "$status" != 0 ]; then
    exit "$status"
  fi
  asked=$(grep -c "Approval given for agentJITPreflight" "$root/bridge.log" || true)
  if [ "$asked" != 1 ]; then
    echo "agent-exec: the agent's preflight was approved $asked times; the timed runs were not covered by one grant" >&2
    exit 1
  fi
done
[ "$missed" = 0 ] || exit 3

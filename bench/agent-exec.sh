#!/usr/bin/env bash
# What `quorvel exec` costs an agent whose grant already covers the request,
# as the whole process: its start, the preflight answered from the grant,
# the reads through the grant and the start of the command. Beside it, in
# alternating pairs of the same run, the command (`env`) run directly, and
# the whole `quorvel ping` process: the bridge's round trip. The target is
# exec's median at most 1.5 times env's plus ping's.
#
#   scripts/test-env.sh bench/agent-exec.sh BUILD_DIR [RUNS]
#
# BUILD_DIR is the benchmark build (make bench); it is installed into a
# prefix of this run's own, which needs root, and served by the benchmarks'
# bridge, which approves at once; the run fails unless the timed execs asked
# nothing.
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
root=$(mktemp -d "${TMPDIR:-/tmp}/quorvel-agent-exec.XXXXXX")
group=quorvel-bench-$$
bridge=
cleanup() {
  status=$?
  set +e
  if [ -n "$bridge" ]; then
    kill "$bridge" 2>/dev/null
    wait "$bridge" 2>/dev/null
  fi
  getent group "$group" >/dev/null && /usr/sbin/groupdel "$group"
  rm -rf "$root"
  exit "$status"
}
trap cleanup EXIT

QUORVEL_BOUNDARY_GROUP=$group QUORVEL_PROTECTED_FOLDER=$root/protected QUORVEL_SOCKET_FOLDER= \
  cmake --install "$build" --prefix "$root/prefix" >/dev/null
export PATH="$root/prefix/bin:/usr/bin:/bin"
"$build/bench/quorvel-bench-bridge" "$root/prefix" "$(command -v script)" >"$root/bridge.log" 2>&1 &
bridge=$!
for _ in $(seq 100); do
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
python3 - "$runs" <<'PY'
import statistics, subprocess, sys, time

runs = int(sys.argv[1])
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

for name, values in figures.items():
    print(f"{name:5} p50 {p(values, 0.5):8.2f} ms   p99 {p(values, 0.99):8.2f} ms   mean {statistics.mean(values):8.2f} ms")
budget = 1.5 * p(figures["env"], 0.5) + p(figures["ping"], 0.5)
exec_p50 = p(figures["exec"], 0.5)
print(f"exec p50 {exec_p50:.2f} ms against 1.5 x env + ping = {budget:.2f} ms: "
      + ("within" if exec_p50 <= budget else "over"))
PY
asked=$(grep -c "Approval given for agentJITPreflight" "$root/bridge.log" || true)
if [ "$asked" != 1 ]; then
  echo "agent-exec: the agent's preflight was approved $asked times; the timed runs were not covered by one grant" >&2
  exit 1
fi

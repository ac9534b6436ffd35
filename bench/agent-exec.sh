#!/usr/bin/env bash
# What `quorvel exec` costs an agent whose grant already covers the request,
# as the whole process: its start, the preflight answered from the grant,
# the reads through the grant and the start of the command. Beside it, in
# the same run, the command (`env`) run directly, and the whole `quorvel
# ping` process: the bridge's round trip. The vault holds 100 items in one
# home and bridge, and 10,000 in another (each item with its secret, and the
# command line's snapshot of them). Both are set up first and then timed
# together: after the same untimed warm-up, each round times both sizes, in
# turns (the size that goes first alternates, and so does the order of the
# three commands within a size), so that neither size runs on a machine
# more or less settled than the other's. The targets: exec's median at most
# 1.5 times env's plus ping's at 100 items, and at 10,000 at most 1.2 times
# that budget of the same size. Beside them, in the same turns, the floor:
# the same requests (the preflight, the reads, the run's report) with the
# command started plainly, from a client that does nothing else
# (quorvel-bench-exec-floor, which the bridge counts as the tool). Where the
# floor itself lies above the target, exec is held to at most 1.2 times the
# floor instead, and both are printed. Then, at 100 items, exec in a folder
# where another program appends to a 3 MB log every 2 ms beside exec in a
# quiet copy of that folder, in turns (target: at most 1.1 times).
#
#   scripts/test-env.sh bench/agent-exec.sh BUILD_DIR [RUNS]
#
# BUILD_DIR is the benchmark build (make bench); it is installed into a
# prefix of each size's own as root (through sudo for another user; without
# either, as the user's own install, each figure saying so), and
# served by the benchmarks' bridge, which approves at once; the run fails
# unless the timed execs asked nothing. Exits 3 when a target was missed, 1
# when a run could not be made.
set -eu
build=$(cd "$1" && pwd)
runs=${2:-200}
. "$(dirname "$0")/lib/bench-bridge.sh"
for tool in python3 script cmake; do
  command -v "$tool" >/dev/null || { echo "agent-exec: $tool is not installed" >&2; exit 1; }
done
sizes="100 10000"
group_base=quorvel-bench-$$
roots=()
labels=()
bridges=()
groups=()
cleanup() {
  status=$?
  set +e
  for pid in "${bridges[@]}"; do
    kill "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
  done
  for i in "${!roots[@]}"; do
    bench_uninstall "${roots[$i]}" "${groups[$i]}"
    rm -rf "${roots[$i]}"
  done
  exit "$status"
}
trap cleanup EXIT

base_path=$PATH
for items in $sizes; do
  root=$(mktemp -d "${TMPDIR:-/tmp}/quorvel-agent-exec-$items.XXXXXX")
  roots+=("$root")
  labels+=("$items")
  # A home of this size's own: the vault, the grants and the sessions start
  # empty.
  bench_home "$root"
  group=$group_base-$items
  groups+=("$group")
  bench_uninstall "$root" "$group"
  bench_install "$build" "$root" "$group"
  export PATH="$root/prefix/bin:$base_path"
  # Two of the items are added below as a person would.
  "$build/bench/quorvel-bench-fill-vault" $((items - 2))
  bench_bridge_start "$build" "$root" cli "$build/bench/quorvel-bench-exec-floor"
  bridges+=($!)
  bench_bridge_await "$root/bridge.log" 300

  # As a person at a terminal would.
  for add in "printf %s hunter2 | quorvel add password db --folder team" \
             "printf %s sk_live_1 | quorvel add api-key stripe --folder billing"; do
    script -qec "$add" /dev/null >/dev/null || { echo "agent-exec: \"$add\" failed" >&2; cat "$root/bridge.log" >&2; exit 1; }
  done
done

# The agent: a python3 process without a terminal, given each size's home
# in turn. Its first exec of each size, and the floor's client's first, are
# approved (each leaves a grant of its own) and their grants cover the timed runs.
status=0
sized=()
for i in "${!roots[@]}"; do
  sized+=("${labels[$i]}" "${roots[$i]}")
done
python3 - "$runs" "$base_path" "$build/bench/quorvel-bench-exec-floor" "${sized[@]}" <<'PY' || status=$?
import os, statistics, subprocess, sys, time
from bench_results import held, row

runs = int(sys.argv[1])
base_path = sys.argv[2]
floor_program = sys.argv[3]
pairs = sys.argv[4:]
sizes = [(int(pairs[i]), pairs[i + 1]) for i in range(0, len(pairs), 2)]
references = ["password:db", "api-key:stripe", "--", "env"]
exec_ = ["quorvel", "exec"] + references
floor = [floor_program] + references

def home(root):
    env = dict(os.environ)
    for name, folder in (("HOME", "home"), ("XDG_DATA_HOME", "data"), ("XDG_CONFIG_HOME", "config"),
                         ("XDG_CACHE_HOME", "cache"), ("XDG_STATE_HOME", "state"),
                         ("XDG_RUNTIME_DIR", "runtime")):
        env[name] = os.path.join(root, folder)
    env["PATH"] = os.path.join(root, "prefix", "bin") + os.pathsep + base_path
    return env

envs = {items: home(root) for items, root in sizes}
for items, _ in sizes:
    first = subprocess.run(exec_, capture_output=True, text=True, env=envs[items])
    if first.returncode != 0 or "\nDB=hunter2\n" not in first.stdout:
        sys.exit(f"agent-exec: the first exec at {items} items did not run env with the secrets: " + first.stderr)
    first = subprocess.run(floor, capture_output=True, text=True, env=envs[items])
    if first.returncode != 0 or "\nDB=hunter2\n" not in first.stdout:
        sys.exit(f"agent-exec: the floor's client at {items} items did not run env with the secrets: " + first.stderr)

def timed(command, env):
    started = time.perf_counter_ns()
    done = subprocess.run(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=env)
    elapsed = (time.perf_counter_ns() - started) / 1e6
    if done.returncode != 0:
        sys.exit("agent-exec: " + " ".join(command) + " failed")
    return elapsed

commands = (("exec", exec_), ("floor", floor), ("env", ["env"]), ("ping", ["quorvel", "ping"]))
figures = {items: {name: [] for name, _ in commands} for items, _ in sizes}
warm_up = 10
for round_ in range(warm_up + runs):
    order = sizes if round_ % 2 == 0 else list(reversed(sizes))
    for items, _ in order:
        shift = round_ % len(commands)
        for name, command in commands[shift:] + commands[:shift]:
            elapsed = timed(command, envs[items])
            if round_ >= warm_up:
                figures[items][name].append(elapsed)

def p(values, fraction):
    ordered = sorted(values)
    return ordered[min(int(fraction * len(ordered)), len(ordered) - 1)]

missed = False
for items, _ in sizes:
    print(f"{items} items, load {os.getloadavg()[0]:.2f}")
    for name, values in figures[items].items():
        print(f"  {name:5} p50 {p(values, 0.5):8.2f} ms   p99 {p(values, 0.99):8.2f} ms   mean {statistics.mean(values):8.2f} ms")
    budget = 1.5 * p(figures[items]["env"], 0.5) + p(figures[items]["ping"], 0.5)
    # At 10,000 items the budget is 1.2 times the one measured for that size.
    factor = 1.0 if items <= 100 else 1.2
    exec_p50 = p(figures[items]["exec"], 0.5)
    floor_p50 = p(figures[items]["floor"], 0.5)
    limit = factor * budget
    print(f"  exec p50 {exec_p50:.2f} ms against {factor} x (1.5 x env + ping) = {limit:.2f} ms, "
          f"ratio {exec_p50 / budget:.2f} (target {factor}): " + ("within" if exec_p50 <= limit else "over"))
    print(f"  floor p50 {floor_p50:.2f} ms: ratio {floor_p50 / budget:.2f} beside the budget; "
          f"exec {exec_p50 / floor_p50:.2f} x the floor")
    figure = f"exec p50 at {items} items"
    if floor_p50 <= limit:
        met = held("agent-exec", figure + " beside 1.5 x env + ping", f"{exec_p50:.2f} ms", f"{budget:.2f} ms",
                   exec_p50 / budget, factor)
    else:
        # The requests alone, from a client that does nothing else, already
        # cost more than the budget: exec is held to its floor instead.
        row("agent-exec", figure + " beside 1.5 x env + ping (the floor lies above it)", f"{exec_p50:.2f} ms",
            f"{budget:.2f} ms", f"{exec_p50 / budget:.2f}x")
        row("agent-exec", f"floor p50 at {items} items (its requests from a minimal client) beside 1.5 x env + ping",
            f"{floor_p50:.2f} ms", f"{budget:.2f} ms", f"{floor_p50 / budget:.2f}x")
        met = held("agent-exec", figure + " beside its floor", f"{exec_p50:.2f} ms", f"{floor_p50:.2f} ms",
                   exec_p50 / floor_p50, 1.2)
    missed = missed or not met

# What exec looks at after its command is what the command wrote: another
# program's busy log beside it costs it nothing.
import tempfile
items, _ = sizes[0]
folders = tempfile.mkdtemp(prefix="quorvel-agent-exec-folders-")
quiet, busy = os.path.join(folders, "quiet"), os.path.join(folders, "busy")
for folder in (quiet, busy):
    os.mkdir(folder)
    with open(os.path.join(folder, "app.log"), "wb") as log:
        log.write((b"x" * 99 + b"\n") * 30000)
appender = subprocess.Popen([sys.executable, "-c", """
import sys, time
with open(sys.argv[1], "ab", buffering=0) as log:
    while True:
        log.write(b"a line of the busy log\\n")
        time.sleep(0.002)
""", os.path.join(busy, "app.log")])
def approvals():
    with open(os.path.join(sizes[0][1], "bridge.log"), errors="replace") as log:
        return log.read().count("Approval given for agentJITPreflight")

try:
    # A folder the first grant does not cover is approved once, untimed.
    for name, folder in (("quiet", quiet), ("busy", busy)):
        first = subprocess.run(exec_, capture_output=True, text=True, env=envs[items], cwd=folder)
        if first.returncode != 0 or "\nDB=hunter2\n" not in first.stdout:
            sys.exit(f"agent-exec: the first exec in the {name} folder did not run env with the secrets: "
                     + first.stderr)
    approved = approvals()
    beside = {"quiet": [], "busy": []}
    for round_ in range(warm_up + runs):
        turns = (("quiet", quiet), ("busy", busy)) if round_ % 2 == 0 else (("busy", busy), ("quiet", quiet))
        for name, folder in turns:
            started = time.perf_counter_ns()
            done = subprocess.run(exec_, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=envs[items],
                                  cwd=folder)
            elapsed = (time.perf_counter_ns() - started) / 1e6
            if done.returncode != 0:
                sys.exit("agent-exec: exec in the " + name + " folder failed")
            if round_ >= warm_up:
                beside[name].append(elapsed)
    if approvals() != approved:
        sys.exit("agent-exec: the execs in the quiet and busy folders were not covered by their grants")
finally:
    appender.kill()
    appender.wait()
    subprocess.run(["rm", "-rf", folders])
quiet_p50, busy_p50 = p(beside["quiet"], 0.5), p(beside["busy"], 0.5)
print(f"{items} items: exec p50 {busy_p50:.2f} ms in a folder with a busy log, {quiet_p50:.2f} ms in a quiet copy")
met = held("agent-exec", f"exec p50 at {items} items in a folder with a busy 3 MB log beside a quiet copy",
           f"{busy_p50:.2f} ms", f"{quiet_p50:.2f} ms", busy_p50 / quiet_p50, 1.1)
missed = missed or not met
sys.exit(3 if missed else 0)
PY
if [ "$status" != 0 ] && [ "$status" != 3 ]; then
  exit "$status"
fi
for i in "${!roots[@]}"; do
  root=${roots[$i]}
  # One for the tool's first exec, one for the floor's client's; at the
  # first size, up to one more for each of the quiet and busy folders.
  asked=$(grep -c "Approval given for agentJITPreflight" "$root/bridge.log" || true)
  most=2
  [ "$i" = 0 ] && most=4
  if [ "$asked" -lt 2 ] || [ "$asked" -gt "$most" ]; then
    echo "agent-exec: the agent's preflight was approved $asked times in $root; the timed runs were not covered by one grant" >&2
    exit 1
  fi
done
exit "$status"

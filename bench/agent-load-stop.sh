#!/usr/bin/env bash
# Agents under load, then a stop of the bridge: AGENTS agents (16), each a
# python3 process of its own without a terminal, run `quorvel exec` with a
# value one after another for SECONDS (120), every run's command named by a
# tag of its own; then the bridge is sent SIGTERM as a service manager's
# stop sends it, started again over the same journals, and the runs in the
# command journal counted: every run whose tool exited 0 must be there,
# ended with its status. Prints the runs made, the runs recorded, the rate
# the agents ran them at and the bridge's memory after the load and at its
# most. The target: none lost.
#
#   scripts/test-env.sh bench/agent-load-stop.sh BUILD_DIR [AGENTS] [SECONDS]
#
# BUILD_DIR is the benchmark build (make bench); it is installed into a
# prefix of this run's own as root (through sudo for another user; without
# either, as the user's own install, each figure saying so), and
# served by the benchmarks' bridge, which approves at once. Exits 3 when a
# run was lost, 1 when the run could not be made.
set -eu
build=$(cd "$1" && pwd)
agents=${2:-16}
seconds=${3:-120}
. "$(dirname "$0")/lib/bench-bridge.sh"
for tool in python3 script cmake; do
  command -v "$tool" >/dev/null || { echo "agent-load-stop: $tool is not installed" >&2; exit 1; }
done
root=
group=quorvel-bench-$$
bridge=
cleanup() {
  status=$?
  set +e
  if [ -n "$bridge" ]; then
    kill "$bridge" 2>/dev/null
    wait "$bridge" 2>/dev/null
  fi
  if [ -n "$root" ]; then
    bench_uninstall "$root" "$group"
    rm -rf "$root"
  fi
  exit "$status"
}
trap cleanup EXIT

root=$(mktemp -d "${TMPDIR:-/tmp}/quorvel-agent-load.XXXXXX")
bench_home "$root"
unset DISPLAY WAYLAND_DISPLAY
bench_install "$build" "$root" "$group"
export PATH="$root/prefix/bin:$PATH"
"$build/bench/quorvel-bench-fill-vault" 100
bench_bridge_start "$build" "$root"
bridge=$!
bench_bridge_await "$root/bridge.log" 300 "$bridge"

# The agents' runs; each agent's first exec is approved and its grant
# covers the rest.
made=$root/made.txt
python3 - "$agents" "$seconds" "$made" <<'PY'
import os, subprocess, sys, time

agents, seconds, made = int(sys.argv[1]), float(sys.argv[2]), sys.argv[3]
agent = r'''
import subprocess, sys, time
index, seconds = int(sys.argv[1]), float(sys.argv[2])
end = time.monotonic() + seconds
n = 0
while time.monotonic() < end:
    n += 1
    tag = f"run-{index}-{n}"
    done = subprocess.run(["quorvel", "exec", f"password:filler {index % 10 + 1}", "--", "sh", "-c",
                           "test -n \"$1\"", "sh", tag], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE)
    print(tag, done.returncode, flush=True)
    if done.returncode != 0:
        print(done.stderr.decode(errors="replace"), file=sys.stderr, flush=True)
'''
started = time.monotonic()
children = [subprocess.Popen([sys.executable, "-c", agent, str(index), str(seconds)], stdout=subprocess.PIPE,
                             text=True) for index in range(agents)]
lines = []
for child in children:
    out, _ = child.communicate()
    lines.extend(out.splitlines())
with open(made, "w") as file:
    file.write("\n".join(lines) + "\n")
ok = sum(1 for line in lines if line.endswith(" 0"))
print(f"agents: {agents} x {seconds:.0f} s, {len(lines)} runs, {ok} exited 0, "
      f"{len(lines) / (time.monotonic() - started):.0f} runs a second")
PY

# What the load left the bridge holding, and the most it held.
awk '$1 == "VmRSS:" || $1 == "VmHWM:" { printf "bridge %s %.1f MB\n", $1, $2/1024 }' "/proc/$bridge/status"

# The stop a service manager sends, and a start again over the same
# journals.
kill -TERM "$bridge"
wait "$bridge" 2>/dev/null || true
bridge=
grep -h "stops on\|agent activity the bridge took" "$root/bridge.log" || true
mv "$root/bridge.log" "$root/bridge-first.log"
bench_bridge_start "$build" "$root"
bridge=$!
bench_bridge_await "$root/bridge.log" 300 "$bridge"
quorvel ping >/dev/null 2>&1 || true

journal=$(find "$root/protected" "$root/data" -name agent-command-history.jsonl 2>/dev/null | head -1)
[ -n "$journal" ] || { echo "agent-load-stop: no command journal was written" >&2; exit 1; }
python3 - "$made" "$journal" <<'PY'
import json, re, sys
from bench_results import row

made_file, journal = sys.argv[1], sys.argv[2]
made = set()
for line in open(made_file):
    parts = line.split()
    if len(parts) == 2 and parts[1] == "0":
        made.add(parts[0])
recorded = set()
for line in open(journal, encoding="utf-8", errors="replace"):
    try:
        event = json.loads(line)
    except ValueError:
        continue
    found = re.search(r"run-\d+-\d+", event.get("command") or "")
    if found and event.get("exitStatus") == 0:
        recorded.add(found.group(0))
lost = made - recorded
print(f"runs made (exited 0): {len(made)}")
print(f"runs recorded, ended with their status: {len(made & recorded)}")
print(f"runs lost: {len(lost)}" + (f" (e.g. {sorted(lost)[:5]})" if lost else ""))
row("agent-load-stop", "runs lost at a stop", str(len(lost)), "-", "-", "0", "met" if not lost else "MISSED")
sys.exit(3 if lost else 0)
PY

#!/usr/bin/env bash
# The stdio MCP proxy under load, as AI clients drive it: CLIENTS proxies of
# the installed `quorvel mcp proxy`, each in front of a server that answers
# at once, each making one tools/call after another for SECONDS. Each round
# runs twice, in alternation: with the bridge writing every report to the
# audit log, and beside it (the baseline) with the bridge answering the
# reports unwritten. Targets of the recorded runs: once the proxies have
# ended, the audit log holds two records (started, succeeded) for every
# call answered; the proxies' memory at the end is within 10% of what it was
# after the first 5 s; the calls' p50 is at most 1.2 times the baseline's.
#
#   scripts/test-env.sh bench/mcp-stdio-proxy.sh BUILD_DIR [CLIENTS] [SECONDS] [ROUNDS]
#
# BUILD_DIR is the benchmark build (make bench); it is installed into a
# prefix of this run's own as root, through sudo for another user (only
# root's install gives the tool the code identity the bridge checks;
# without either, the user's own install, where the benchmarks' bridge
# plants it, each figure saying so), and
# served by the benchmarks' bridge, which approves at once. Exits 3 when
# every run finished and a target was missed, 1 when a run could not be
# made.
set -eu
build=$(cd "$1" && pwd)
clients=${2:-50}
seconds=${3:-30}
rounds=${4:-1}
here=$(cd "$(dirname "$0")" && pwd)
. "$here/lib/bench-bridge.sh"
for tool in python3 script cmake; do
  command -v "$tool" >/dev/null || { echo "mcp-stdio-proxy: $tool is not installed" >&2; exit 1; }
done
root=$(mktemp -d "${TMPDIR:-/tmp}/quorvel-mcp-stdio-proxy.XXXXXX")
group=quorvel-bench-$$
bridge=
stop_bridge() {
  if [ -n "$bridge" ]; then
    kill "$bridge" 2>/dev/null
    wait "$bridge" 2>/dev/null || true
    bridge=
  fi
}
cleanup() {
  status=$?
  set +e
  stop_bridge
  bench_uninstall "$root" "$group"
  rm -rf "$root"
  exit "$status"
}
trap cleanup EXIT

bench_install "$build" "$root" "$group"
# A workspace names its servers' programs as its clients find them on PATH
# (absolute paths are refused).
export PATH="$root/prefix/bin:$build/bench:/usr/bin:/bin"
load="$build/bench/quorvel-bench-stdio-proxy"
mkdir -p "$root/work/.quorvel"
cat >"$root/work/.quorvel/workspace.json" <<JSON
{"schemaVersion": 1, "workspace": {"name": "bench", "quorvelFolder": "bench"},
 "mcpUpstreams": [{"name": "bench", "command": "quorvel-bench-stdio-proxy", "args": ["upstream"],
                   "tools": {"allow": ["echo"]}}]}
JSON
audit_log="${XDG_DATA_HOME:-$HOME/.local/share}/Quorvel/bridge_audit.log"

# The bridge of one run, its audit log begun afresh.
start_bridge() {
  rm -f "$audit_log"
  bench_bridge_start "$build" "$root" "$@"
  bridge=$!
  bench_bridge_await "$root/bridge.log" 100
}

# One run: its figures as JSON, with the audit records of its calls.
run() {
  local kind=$1 result
  if [ "$kind" = recorded ]; then start_bridge; else start_bridge unrecorded-proxy-calls; fi
  result=$("$load" load "$root/prefix/bin/quorvel" "$clients" "$seconds" "$root/work") ||
    { echo "mcp-stdio-proxy: the $kind run failed: $result" >&2; cat "$root/bridge.log" >&2; exit 1; }
  stop_bridge
  local records=0
  [ -f "$audit_log" ] && records=$(grep -c '"fullCommand":"mcp-tool echo ' "$audit_log" || true)
  echo "$kind ${result%\}},\"records\":$records}"
}

for round in $(seq "$rounds"); do
  run recorded
  run unrecorded
done >"$root/runs"

python3 - "$root/runs" "$clients" "$seconds" <<'PY'
import json, sys
from bench_results import held, row

runs = {"recorded": [], "unrecorded": []}
for line in open(sys.argv[1]):
    kind, figures = line.split(" ", 1)
    runs[kind].append(json.loads(figures))
clients, seconds = sys.argv[2], sys.argv[3]
missed = []
for kind, figures in runs.items():
    for number, run in enumerate(figures, 1):
        growth = (run["lastKiB"] - run["warmKiB"]) / run["warmKiB"] * 100 if run["warmKiB"] else 0.0
        print(f"{kind:10} run {number}: {clients} clients x {seconds} s: {run['answered']:,} calls answered "
              f"({run['answered'] / float(seconds):,.0f}/s), p50 {run['p50us']} us, p99 {run['p99us']} us, "
              f"audit records {run['records']:,}, proxies' memory {run['warmKiB'] / 1024:.1f} MiB after 5 s, "
              f"{run['peakKiB'] / 1024:.1f} MiB at most, {run['lastKiB'] / 1024:.1f} MiB at the end "
              f"({growth:+.1f}%), ending took {run['flushSeconds']:.2f} s")
        if kind == "recorded":
            complete = run["records"] == 2 * run["answered"]
            row("mcp-stdio-proxy", f"audit records of run {number}", f"{run['records']:,}",
                f"{run['answered']:,} calls", "-", "two a call", "met" if complete else "MISSED")
            if not complete:
                missed.append(f"run {number}: {run['records']:,} audit records for {run['answered']:,} calls "
                              f"(owed {2 * run['answered']:,})")
            steady = not run["warmKiB"] or abs(growth) <= 10
            row("mcp-stdio-proxy", f"the proxies' memory of run {number} from 5 s to the end",
                f"{run['lastKiB'] / 1024:.1f} MiB", f"{run['warmKiB'] / 1024:.1f} MiB", f"{growth:+.1f}%",
                "within 10%", "met" if steady else "MISSED")
            if not steady:
                missed.append(f"run {number}: the proxies' memory moved {growth:+.1f}%")
recorded = sorted(run["p50us"] for run in runs["recorded"])
unrecorded = sorted(run["p50us"] for run in runs["unrecorded"])
median = lambda values: values[len(values) // 2]
ratio = median(recorded) / median(unrecorded) if median(unrecorded) else float("inf")
print(f"p50 recorded {median(recorded)} us against unrecorded {median(unrecorded)} us: {ratio:.2f}x "
      f"(target at most 1.2x)")
if not held("mcp-stdio-proxy", "a call's p50 recorded beside unrecorded", f"{median(recorded)} us",
            f"{median(unrecorded)} us", ratio, 1.2):
    missed.append(f"p50 {ratio:.2f}x the unrecorded run's")
for line in missed:
    print("missed: " + line)
sys.exit(3 if missed else 0)
PY

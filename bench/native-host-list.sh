#!/usr/bin/env bash
# What the browser's native host adds to a list: one "listCredentials"
# request through the installed host (its start, its check of its own and
# the tool's code identity, the installed tool it runs, the bridge's round
# trip and the reply frame), started as the browser starts it for each
# message: with the extension's origin, which the host checks against the
# manifest the install's script wrote; beside the very same
# `quorvel chrome-autofill matches … --chrome-native-host` command run
# directly, in alternating pairs of one run, against the bridge role's own
# runtime over a vault of 100 passwords (or ITEMS), each with its own site, one of
# which fits the page, so both roads carry a real match. The
# benchmarks' bridge takes the process that runs the command directly (this
# script's python3) for the native host, so both roads get the same answer
# from the same work. Beside them, in the same alternation, an empty static
# program's start and reaping: the floor of what the host adds, as it starts
# the command and waits for it. The target: the host's added median (its
# median less the command's) at most 2.5 times the empty program's; the
# host's median over the command's is printed beside it.
#
#   scripts/test-env.sh bench/native-host-list.sh BUILD_DIR [RUNS] [ITEMS]
#
# BUILD_DIR is the benchmark build (make bench); it is installed into a
# prefix of this run's own as root (through sudo for another user): only
# root's install gives the host and the tool the code identities they check;
# without either, the user's own install, where the benchmarks' bridge
# plants them, each figure saying so.
# Exits 3 when the target is missed, 1 when a road could not be timed.
set -eu
build=$(cd "$1" && pwd)
runs=${2:-100}
items=${3:-100}
. "$(dirname "$0")/lib/bench-bridge.sh"
# Without root or sudo, as root of a user namespace of the run's own.
bench_user_namespace "$@"
for tool in python3 script cmake; do
  command -v "$tool" >/dev/null || { echo "native-host-list: $tool is not installed" >&2; exit 1; }
done
# Debian's own, which the dependency script installs; the program itself,
# not a wrapper, since the bridge knows it by the executable that runs.
python=$(readlink -f "$( [ -x /usr/bin/python3 ] && echo /usr/bin/python3 || command -v python3)")
root=$(mktemp -d "${TMPDIR:-/tmp}/quorvel-native-host-bench.XXXXXX")
group=quorvel-bench-nh-$$
bridge=
cleanup() {
  status=$?
  set +e
  if [ -n "$bridge" ]; then
    kill "$bridge" 2>/dev/null
    wait "$bridge" 2>/dev/null
  fi
  bench_uninstall "$root" "$group"
  rm -rf "$root"
  exit "$status"
}
trap cleanup EXIT

bench_install "$build" "$root" "$group"
export PATH="$root/prefix/bin:/usr/bin:/bin"
# The browser's manifests, in a folder of this run's own.
export XDG_CONFIG_HOME="$root/config"
origin=chrome-extension://abcdefghijklmnopabcdefghijklmnop/
"$root/prefix/libexec/quorvel/quorvel-install-native-host-manifests" --origin "$origin" >/dev/null
unset QUORVEL_DEBUG
"$build/bench/quorvel-bench-fill-vault" "$items"
bench_bridge_start "$build" "$root" "$python"
bridge=$!
bench_bridge_await "$root/bridge.log" 300

"$python" - "$root/prefix" "$runs" "$origin" "$build/bench/quorvel-bench-empty" <<'PY'
import json, os, statistics, struct, subprocess, sys, time
from bench_results import held, row

prefix, runs, origin, empty = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4]
host = [prefix + "/libexec/quorvel/QuorvelNativeHost", origin]
request = json.dumps({"type": "listCredentials", "host": "filler1.example",
                      "currentURL": "https://filler1.example/login"}).encode()
frame = struct.pack("<I", len(request)) + request
direct = [prefix + "/bin/quorvel", "chrome-autofill", "matches", "--host", "filler1.example",
          "--url", "https://filler1.example/login", "--chrome-native-host"]

def through_host():
    done = subprocess.run(host, input=frame, capture_output=True)
    reply = json.loads(done.stdout[4:]) if len(done.stdout) > 4 else {}
    if not reply.get("ok"):
        # The host starts only a signed tool, which a root install alone
        # gives: on the user's own install its road cannot be timed.
        if os.environ.get("QUORVEL_BENCH_OWN_INSTALL") and "signed Quorvel CLI" in reply.get("detail", ""):
            print("native-host-list: not taken, the host starts only a signed tool and the user's own install is "
                  "unsigned")
            row("native-host-list", "the host's added p50 beside an empty program's start", "-",
                verdict="not taken: the host starts only a signed tool, which only a root install gives")
            sys.exit(0)
        sys.exit("native-host-list: the host answered " + json.dumps(reply))
    return [match["id"] for match in reply["credentials"]]

def run_direct():
    done = subprocess.run(direct, capture_output=True, stdin=subprocess.DEVNULL)
    if done.returncode != 0:
        sys.exit("native-host-list: the command failed: " + done.stderr.decode(errors="replace"))
    return [match["id"].upper() for match in json.loads(done.stdout)]

answered = through_host()
if len(answered) != 1:
    sys.exit(f"native-host-list: the host found {len(answered)} matches, not the page's one password")
if answered != run_direct():
    sys.exit("native-host-list: the host and the command answered differently")

def run_empty():
    if subprocess.run([empty], stdin=subprocess.DEVNULL, capture_output=True).returncode != 0:
        sys.exit("native-host-list: the empty program failed")

def timed(road, into):
    started = time.perf_counter_ns()
    road()
    into.append((time.perf_counter_ns() - started) / 1e6)

figures = {"list through the native host": [], "the same command direct": [],
           "an empty static program": []}
host_ms, direct_ms, empty_ms = figures.values()
roads = [(through_host, host_ms), (run_direct, direct_ms), (run_empty, empty_ms)]
for run in range(runs):
    # Each run starts with another road, so none always follows another.
    for road, into in roads[run % 3:] + roads[:run % 3]:
        timed(road, into)

def p(values, fraction):
    ordered = sorted(values)
    return ordered[min(int(fraction * len(ordered)), len(ordered) - 1)]

for name, values in figures.items():
    print(f"{name:29} p50 {p(values, 0.5):8.2f} ms   p99 {p(values, 0.99):8.2f} ms   "
          f"mean {statistics.mean(values):8.2f} ms")
ratio = p(host_ms, 0.5) / p(direct_ms, 0.5)
print(f"host p50 / direct p50 = {ratio:.3f} (information, {runs} runs)")
added = p(host_ms, 0.5) - p(direct_ms, 0.5)
floor = p(empty_ms, 0.5)
added_ratio = added / floor if floor > 0 else float("inf")
print(f"floor (empty static program) {floor:.3f} ms, host added {added:.3f} ms, ratio {added_ratio:.3f} "
      "against a target of 2.5: " + ("within" if added_ratio <= 2.5 else "over"))
met = held("native-host-list", "the host's added p50 beside an empty program's start", f"{added:.3f} ms",
           f"{floor:.3f} ms", added_ratio, 2.5)
sys.exit(0 if met else 3)
PY

#!/usr/bin/env bash
# What the loopback MCP proxy adds to one tools/call, as a stock SDK client
# on streamable HTTP sees it: the same call to the same SDK server direct,
# through a plain reverse proxy (nginx with one injected header and
# proxy_buffering off; once more as "nginx-close", closing every client
# connection after its reply as the proxy must), through the stock gateway
# (supergateway on streamable HTTP, the same SDK server as its stdio child)
# and through the proxy on two roads, in alternating rounds of one run, at 1
# and 8 concurrent clients; p50 and p99 of each. The proxy's roads:
# "proxy-app", the proxy as the app runs it, over what the app's MCP manager
# supplies it, so that every step of the HTTP authority and every activity
# record of a call is a round trip to the bridge running in another process
# (the benchmarks' bridge over an install of this build, approving at once
# and writing each record to its audit log), over the bridge's socket and
# protocol; and "proxy, authority in process", the same server over the
# HTTP authority in its own process with the records dropped, shown for
# information. Beside them "direct-close", the same SDK server answering
# the same bytes but closing each connection after its reply: its added p50
# over the direct call is the floor that the close every reply of the proxy
# must make (one request per connection, "Connection: close") sets. Then
# the added latency of every relayed event of a reply stream (target: at
# most 1 ms at p99, on both roads), and the proxy program's peak memory
# under 16 simultaneous requests of 4 MiB on the road with the authority in
# process.
# At each concurrency the app's road's added p50 may be at most its budget:
# the gateway's added p50, plus the close's floor measured bare in the same
# run, plus 1.2 times the floor of the bridge round trips left on a call's
# reply path (its token's authentication, its admission under the
# session's grant and two grant validations), each timed bare by the proxy
# program as one request on a kept connection to the running bridge, in
# turn with the targets in every round (and beside it, for information, the
# same from eight callers at once); its added p99 at most 3 times its added
# p50; and every call of the app's road leaves its two activity records in
# the bridge's audit log (counted once the proxy program has stopped, which
# sends its last records first).
#
#   bench/mcp-proxy-latency.sh BUILD_DIR [ROUNDS]
#
# BUILD_DIR is the benchmark build (make bench); it is installed into a
# prefix of this run's own as root (through sudo for another user): only
# root's install gives the bridge the code identities by which it takes the
# proxy program for the install's app (without root or sudo, the user's own
# install, where the benchmarks' bridge plants that identity, each figure
# saying so). The bridge and the proxy program run
# in a home of this run's own; nginx with a config and prefix of this run's
# own; every server of the run, both of the proxy's roads included, on a
# port of the system's choice (QUORVEL_BENCH_PROXY_PORT gives the road with
# the authority in process one), so that no port of the machine need be
# free. A road that made no calls is reported as not taken, saying why.
# Exits 3 when every path was timed and a target was missed, 1 when a path
# could not be timed; the figures that were taken are printed first.
set -eu
build=$(cd "$1" && pwd)
rounds=${2:-10}
here=$(cd "$(dirname "$0")" && pwd)
. "$here/lib/bench-bridge.sh"
modules=${QUORVEL_NPM_PEERS:-$here/../scripts/npm-peers/node_modules}
proxy_port=${QUORVEL_BENCH_PROXY_PORT:-0}
# Debian keeps nginx in /usr/sbin, outside a normal user's PATH; it runs as
# the user with a config of this run's own.
PATH=$PATH:/usr/sbin:/sbin
for tool in node nginx python3 script cmake; do
  command -v "$tool" >/dev/null || { echo "mcp-proxy-latency: $tool is not installed" >&2; exit 1; }
done
[ -d "$modules/@modelcontextprotocol/sdk" ] ||
  { echo "mcp-proxy-latency: the MCP SDK is not installed (scripts/install-deps.sh)" >&2; exit 1; }
[ -f "$modules/supergateway/dist/index.js" ] ||
  { echo "mcp-proxy-latency: supergateway is not installed (scripts/install-deps.sh)" >&2; exit 1; }

# Short names: the proxy program binds a bridge's socket four folders down
# from here, and a socket's path has at most 107 bytes.
root=$(mktemp -d "${TMPDIR:-/tmp}/qmcp.XXXXXX")
group=quorvel-bench-mcp-$$
pids=()
cleanup() {
  status=$?
  set +e
  exec 3>&- 4>&- 5>&-
  for pid in "${pids[@]}"; do
    kill "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
  done
  bench_uninstall "$root" "$group"
  rm -rf "$root"
  exit "$status"
}
trap cleanup EXIT

# Waits for the first line a program writes, or fails with what it said.
first_line() {
  local file=$1 pid=$2 name=$3
  for _ in $(seq 300); do
    [ -s "$file" ] && { head -n 1 "$file"; return 0; }
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.05
  done
  echo "mcp-proxy-latency: $name did not start" >&2
  cat "$root/$name.err" >&2 2>/dev/null
  exit 1
}

mkfifo "$root/upstream.in" "$root/upstream-close.in" "$root/proxy.in" "$root/floor.out"
node "$here/programs/mcp-bench-upstream.mjs" "$modules" <"$root/upstream.in" >"$root/upstream.out" \
  2>"$root/upstream.err" &
pids+=($!)
exec 3>"$root/upstream.in"
upstream_port=$(first_line "$root/upstream.out" "${pids[-1]}" upstream)
node "$here/programs/mcp-bench-upstream.mjs" "$modules" close <"$root/upstream-close.in" \
  >"$root/upstream-close.out" 2>"$root/upstream-close.err" &
pids+=($!)
exec 5>"$root/upstream-close.in"
upstream_close_port=$(first_line "$root/upstream-close.out" "${pids[-1]}" upstream-close)

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }
nginx_port=$(free_port)
# The proxy answers one request per connection and closes it; the same
# nginx, closing each client connection too, shows what that alone costs.
nginx_close_port=$(free_port)
mkdir -p "$root/nginx/temp"
location='    location / {
      proxy_pass http://bench;
      proxy_http_version 1.1;
      proxy_set_header Connection "";
      proxy_set_header X-Bench-Injected "1";
      proxy_buffering off;
    }'
cat >"$root/nginx/nginx.conf" <<EOF
daemon off;
master_process off;
worker_processes 1;
pid $root/nginx/nginx.pid;
error_log $root/nginx/error.log warn;
events { worker_connections 256; }
http {
  access_log off;
  client_max_body_size 8m;
  client_body_temp_path $root/nginx/temp/body;
  proxy_temp_path $root/nginx/temp/proxy;
  fastcgi_temp_path $root/nginx/temp/fastcgi;
  uwsgi_temp_path $root/nginx/temp/uwsgi;
  scgi_temp_path $root/nginx/temp/scgi;
  upstream bench { server 127.0.0.1:$upstream_port; keepalive 16; }
  server {
    listen 127.0.0.1:$nginx_port;
$location
  }
  server {
    listen 127.0.0.1:$nginx_close_port;
    keepalive_timeout 0;
$location
  }
}
EOF
# Waits until a port takes connections, or fails with what its program said.
await_port() {
  local port=$1 pid=$2
  shift 2
  for _ in $(seq 200); do
    python3 -c "import socket,sys; socket.create_connection(('127.0.0.1', $port), 0.2)" 2>/dev/null && return 0
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.05
  done
  echo "mcp-proxy-latency: $1 did not start" >&2
  shift
  cat "$@" >&2 2>/dev/null
  exit 1
}

nginx -p "$root/nginx" -c "$root/nginx/nginx.conf" -e "$root/nginx/error.log" 2>"$root/nginx.err" &
pids+=($!)
await_port "$nginx_port" "${pids[-1]}" nginx "$root/nginx.err" "$root/nginx/error.log"

# The stock gateway keeps one stdio child per session, as the proxy keeps
# one upstream session per client session.
gateway_port=$(free_port)
node "$modules/supergateway/dist/index.js" \
  --stdio "node '$here/programs/mcp-bench-upstream.mjs' '$modules' stdio" \
  --outputTransport streamableHttp --stateful --port "$gateway_port" --streamableHttpPath /mcp \
  --logLevel none >"$root/gateway.out" 2>"$root/gateway.err" &
pids+=($!)
await_port "$gateway_port" "${pids[-1]}" supergateway "$root/gateway.err"

# The install the app's road runs against, and its bridge, in a home of
# their own: the vault, the grants and the audit log start empty.
bench_home "$root"
unset QUORVEL_DEBUG
bench_install "$build" "$root" "$group"
proxy_program="$build/bench/quorvel-bench-mcp-proxy"
bench_bridge_start "$build" "$root" app "$proxy_program"
pids+=($!)
bench_bridge_await "$root/bridge.log" 300 "${pids[-1]}" "mcp-proxy-latency: the bridge did not start"

# Its scratch folder (keychain, workspace, journal) goes in the run's own
# folder: the cleanup's kill may end it before it removes that folder itself.
mkdir -p "$root/pt"
TMPDIR="$root/pt" QUORVEL_BENCH_FLOOR_FIFO="$root/floor.out" "$proxy_program" "http://127.0.0.1:$upstream_port/mcp" "$proxy_port" "$root/prefix" \
  <"$root/proxy.in" >"$root/proxy.out" 2>"$root/proxy.err" &
pids+=($!)
proxy_pid=${pids[-1]}
exec 4>"$root/proxy.in"
proxy=$(first_line "$root/proxy.out" "$proxy_pid" proxy)

plan=$(python3 - "$upstream_port" "$nginx_port" "$proxy" "$rounds" "$nginx_close_port" "$gateway_port" "$root" \
  "$upstream_close_port" <<'PY'
import json, sys
upstream, nginx, proxy, rounds, nginx_close = sys.argv[1], sys.argv[2], json.loads(sys.argv[3]), int(sys.argv[4]), sys.argv[5]
gateway, root, upstream_close = sys.argv[6], sys.argv[7], sys.argv[8]
floor = {} if "app" not in proxy or "error" in proxy else {"floor": {"in": f"{root}/proxy.in", "out": f"{root}/floor.out"}}
print(json.dumps({**floor,
    "targets": [
        {"name": "direct", "url": f"http://127.0.0.1:{upstream}/mcp"},
        {"name": "direct-close", "url": f"http://127.0.0.1:{upstream_close}/mcp"},
        {"name": "nginx", "url": f"http://127.0.0.1:{nginx}/mcp"},
        {"name": "nginx-close", "url": f"http://127.0.0.1:{nginx_close}/mcp"},
        {"name": "supergateway", "url": f"http://127.0.0.1:{gateway}/mcp"},
    ] + ([] if "error" in proxy else [
        {"name": "proxy", "url": proxy["url"], "headers": {"Authorization": proxy["authorizations"][0]},
         "authorizations": proxy["authorizations"]},
    ]) + ([] if "app" not in proxy or "error" in proxy else [
        {"name": "proxy-app", "url": proxy["app"]["url"],
         "headers": {"Authorization": proxy["app"]["authorizations"][0]},
         "authorizations": proxy["app"]["authorizations"]},
    ]),
    "concurrency": [1, 8], "calls": 100, "rounds": rounds, "warmup": 20,
    "eventCalls": 20, "events": 50,
}))
PY
)
node "$here/programs/mcp-bench-client.mjs" "$modules" "$plan" >"$root/latency.json"

# The proxy's peak resident memory from here on: the kernel's high-water
# mark, reset first.
rss_before=0
peak=0
echo '{"failures": {}, "big": null}' >"$root/big.json"
if kill -0 "$proxy_pid" 2>/dev/null; then
  big_plan=$(python3 -c 'import json,sys; p=json.loads(sys.argv[1]); p.pop("floor", None); p.update(concurrency=[], eventCalls=0, targets=[t for t in p["targets"] if t["name"]=="proxy"], big={"target":"proxy","clients":16,"bytes":4*1024*1024-512}); print(json.dumps(p))' "$plan")
  rss_before=$(awk '/^VmRSS/ {print $2}' "/proc/$proxy_pid/status")
  echo 5 >"/proc/$proxy_pid/clear_refs"
  node "$here/programs/mcp-bench-client.mjs" "$modules" "$big_plan" >"$root/big.json"
  peak=$(awk '/^VmHWM/ {print $2}' "/proc/$proxy_pid/status")
fi

# The proxy program stops once its input ends, its last records sent: then
# its floor's figures follow its first line, and the audit log holds every
# record of the app's road (the other road drops its own).
exec 4>&-
wait "$proxy_pid" 2>/dev/null || true
pids=("${pids[@]/$proxy_pid}")
ended=$(sed -n 2p "$root/proxy.out")
[ -n "$ended" ] || ended='{}'
audit_log="$XDG_DATA_HOME/Quorvel/bridge_audit.log"
records=-1
[ -f "$audit_log" ] && records=$(grep -c '"mcpHTTPEvent"' "$audit_log" || true)

python3 - "$root/latency.json" "$root/big.json" "$proxy" "$rss_before" "$peak" "$ended" "$records" <<'PY'
import json, math, sys
from bench_results import held, limited, row
latency = json.load(open(sys.argv[1]))
big = json.load(open(sys.argv[2]))
proxy = json.loads(sys.argv[3])
rss_before, peak = int(sys.argv[4]), int(sys.argv[5])
ended = json.loads(sys.argv[6] or "{}")
records = int(sys.argv[7])

def pct(values, p):
    ordered = sorted(values)
    return ordered[max(0, math.ceil(p / 100 * len(ordered)) - 1)] if ordered else None

def ms(value):
    return "    n/a" if value is None else f"{value:7.3f}"

# The proxy's roads: the app's, which the targets judge, and the one with
# the authority in process, for information.
roads = {"proxy-app": "proxy-app", "proxy": "proxy, authority in process"}
names = ("direct", "direct-close", "nginx", "nginx-close", "supergateway", "proxy-app", "proxy")

def label(name):
    return roads.get(name, name)

# A road that made no calls is not taken, and why: what stopped the proxy
# program or the client, or that it was never set up.
not_taken = {}
for name in roads:
    if not any(latency["latency"].get(name, {}).values()):
        not_taken[name] = (latency["failures"].get(name) or big["failures"].get(name)
                           or (proxy.get("appError") if name == "proxy-app" else None) or proxy.get("error")
                           or "it made no calls")

missed = []
broken = []
print(f"{'tools/call, ms':<40}{'p50':>9}{'p99':>9}{'+p50':>9}{'+p99':>9}  calls")
for concurrency in ("1", "8"):
    direct = latency["latency"].get("direct", {}).get(concurrency, [])
    base50, base99 = pct(direct, 50), pct(direct, 99)
    for name in names:
        values = latency["latency"].get(name, {}).get(concurrency, [])
        p50, p99 = pct(values, 50), pct(values, 99)
        add50 = None if p50 is None or base50 is None else p50 - base50
        add99 = None if p99 is None or base99 is None else p99 - base99
        line = label(name) + " x" + concurrency
        print(f"{line:<40}{ms(p50):>9}{ms(p99):>9}{ms(add50):>9}{ms(add99):>9}  {len(values)}")

print()
print(f"{'event delay, ms':<40}{'p50':>9}{'p99':>9}{'+p99':>9}  events")
events = latency["events"]
base99 = pct(events.get("direct", []), 99)
for name in names:
    values = events.get(name, [])
    p99 = pct(values, 99)
    add99 = None if p99 is None or base99 is None else p99 - base99
    print(f"{label(name):<40}{ms(pct(values, 50)):>9}{ms(p99):>9}{ms(add99):>9}  {len(values)}")
    if name in roads and name not in not_taken:
        if add99 is None:
            broken.append(f"the relayed events of {label(name)} were not timed")
        elif not limited("mcp-proxy-latency", f"an event's added p99 through {label(name)}", add99, 1, "ms"):
            missed.append(f"an event through {label(name)} adds {add99:.3f} ms at p99 (target 1 ms)")

ping, sync = proxy["pingP50Microseconds"] / 1000, proxy["fsyncP50Microseconds"] / 1000
print()
print(f"bridge ping p50 {ping:.3f} ms, fsync p50 {sync:.3f} ms (information)")
if "app" in proxy:
    print(f"the running bridge's ping p50 {proxy['app']['bridgePingP50Microseconds'] / 1000:.3f} ms, over one "
          "kept connection (information)")
floor = ended.get("floor")
if floor:
    medians = floor["medianMicroseconds"]
    print("reply-path round trips, bare on a kept connection, p50 ms: " +
          ", ".join(f"{name} {value / 1000:.3f}" for name, value in medians.items()) +
          f" ({floor['samples']} each); floor (authenticate + authorizeExisting + 2 x validate) "
          f"{floor['floorMicroseconds'] / 1000:.3f} ms")
    together = floor.get("concurrent")
    if together:
        print(f"the same from {together['callers']} callers at once, each on a kept connection of its own, p50 ms: " +
              ", ".join(f"{name} {value / 1000:.3f}" for name, value in together["medianMicroseconds"].items()) +
              f" ({together['samples']} each); floor {together['floorMicroseconds'] / 1000:.3f} ms (information)")
elif "app" in proxy and "proxy-app" not in not_taken:
    broken.append("the floor of the app's road was not timed: " + ended.get("floorError", "no figures"))
print(f"{'added p50, ms':<40}{'proxy':>9}{'gateway':>9}{'close':>9}{'floor':>9}{'budget':>9}{'ratio':>8}"
      f"{'p99/p50':>9}")
one = latency["latency"]

def added(name, concurrency, p):
    values, direct = one.get(name, {}).get(concurrency, []), one.get("direct", {}).get(concurrency, [])
    if not values or not direct:
        return None
    return pct(values, p) - pct(direct, p)

for name in (road for road in roads if road not in not_taken):
    judged = name == "proxy-app"
    for concurrency in ("1", "8"):
        proxy50, proxy99 = added(name, concurrency, 50), added(name, concurrency, 99)
        gateway50 = added("supergateway", concurrency, 50)
        close50 = added("direct-close", concurrency, 50)
        if gateway50 is None or close50 is None or (judged and not floor):
            if judged:
                broken.append(f"the baselines at x{concurrency} were not timed")
            continue
        if proxy50 is None:
            broken.append(f"the calls of {label(name)} at x{concurrency} were not timed")
            continue
        floor_ms = floor["floorMicroseconds"] / 1000 if floor else 0.0
        # A baseline that comes out faster than the direct call is noise, not a
        # discount.
        budget = max(0.0, gateway50) + max(0.0, close50) + 1.2 * floor_ms
        ratio = proxy50 / budget if budget > 0 else math.inf
        spread = proxy99 / proxy50 if proxy50 > 0 else math.inf
        line = label(name) + " x" + concurrency + ("" if judged else " (info)")
        print(f"{line:<40}{proxy50:9.3f}{gateway50:9.3f}{close50:9.3f}{floor_ms:9.3f}{budget:9.3f}{ratio:8.2f}"
              f"{spread:9.2f}")
        if not judged:
            continue
        if not held("mcp-proxy-latency", f"proxy-app's added p50 x{concurrency} beside its budget",
                    f"{proxy50:.3f} ms", f"{budget:.3f} ms", ratio, 1.0):
            missed.append(f"x{concurrency}: the proxy as the app runs it adds {proxy50:.3f} ms at p50, above "
                          f"supergateway's {gateway50:.3f} ms + the close's {close50:.3f} ms + 1.2 x the "
                          f"floor's {floor_ms:.3f} ms")
        if not held("mcp-proxy-latency", f"proxy-app's added p99 x{concurrency} beside its added p50",
                    f"{proxy99:.3f} ms", f"{proxy50:.3f} ms", spread, 3.0):
            missed.append(f"x{concurrency}: the proxy as the app runs it adds {proxy99:.3f} ms at p99, above "
                          f"3 x its p50 ({proxy50:.3f} ms)")
# Where the tail comes from: each session's first call (its grant taken
# and its upstream session opened) apart from the calls after it, each set
# against the direct calls of the same kind.
heading = "without sessions' first calls, ms"
print(f"{heading:<40}{'+p50':>9}{'+p99':>9}{'p99/p50':>9}{'first p50':>11}"
      f"{'first +p50':>12}  first calls")
for name in ("supergateway", "proxy-app", "proxy"):
    for concurrency in ("1", "8"):
        later = latency.get("later", {}).get(name, {}).get(concurrency, [])
        direct_later = latency.get("later", {}).get("direct", {}).get(concurrency, [])
        first = latency.get("first", {}).get(name, {}).get(concurrency, [])
        direct_first = latency.get("first", {}).get("direct", {}).get(concurrency, [])
        if not later or not direct_later:
            continue
        add50 = pct(later, 50) - pct(direct_later, 50)
        add99 = pct(later, 99) - pct(direct_later, 99)
        spread = add99 / add50 if add50 > 0 else math.inf
        first50 = pct(first, 50)
        first_added = None if first50 is None or not direct_first else first50 - pct(direct_first, 50)
        print(f"{label(name) + ' x' + concurrency:<40}{add50:9.3f}{add99:9.3f}{spread:9.2f}{ms(first50):>11}"
              f"{ms(first_added):>12}  {len(first)}")
print("close: direct-close's added p50, what closing each connection after its reply costs alone;")
print("budget: supergateway's added p50 + the close + 1.2 x the floor of the round trips left on the reply's "
      "path")
print("the targets judge proxy-app, the proxy as the app runs it")

if "app" in proxy and "proxy-app" not in not_taken:
    calls = latency.get("calls", {}).get("proxy-app", 0) + big.get("calls", {}).get("proxy-app", 0)
    print(f"activity records of proxy-app in the audit log: {records} for {calls} calls "
          f"(target: two a call, {2 * calls})")
    if records < 0:
        broken.append("the bridge's audit log was not found")
    else:
        row("mcp-proxy-latency", "proxy-app's activity records in the audit log", records, f"{calls} calls", "-",
            "two a call", "met" if records == 2 * calls else "MISSED")
        if records != 2 * calls:
            missed.append(f"proxy-app's {calls} calls left {records} activity records, not {2 * calls}")

print()
for key in ("error", "appError"):
    if key in proxy:
        broken.append(proxy[key])
outcome = big.get("big") or {}
if peak:
    print(f"proxy RSS: {rss_before / 1024:.1f} MiB before, peak {peak / 1024:.1f} MiB under 16 simultaneous "
          f"4 MiB requests ({outcome.get('succeeded', 0)} answered in {outcome.get('seconds', 0):.2f} s)")
elif "proxy" not in not_taken:
    broken.append("the proxy's memory was not measured")
if outcome.get("error"):
    print("  first refusal:", outcome["error"])

for name, error in {**latency["failures"], **big["failures"]}.items():
    if name in not_taken:
        continue
    print(f"{label(name)}: not timed: {error}")
    broken.append(f"{label(name)} was not timed")
for name, why in not_taken.items():
    print(f"{label(name)}: not taken: {why}")
    row("mcp-proxy-latency", f"the calls through {label(name)}", "-", verdict=f"not taken: {why}")
for line in broken:
    print("NOT MEASURED:", line)
    row("mcp-proxy-latency", line, "-", verdict="ERROR: not measured")
for line in missed:
    print("MISSED:", line)
# 3: everything was measured and a target was missed; 1: something could
# not be measured.
sys.exit(1 if broken or not_taken else 3 if missed else 0)
PY

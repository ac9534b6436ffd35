#!/usr/bin/env bash
# The bridge's resident memory: idle, with no display, as the installed
# helper starts in the bridge role, and after a vault of 10,000 items (each
# with its secret, and the command line's snapshot of them) was listed and
# read from a terminal through the benchmarks' bridge, which approves at
# once, then in use: an agent's execs (no terminal) among the person's lists
# and reads; each figure is read once the bridge has been idle for a few
# seconds, with its peak beside it. Then an agent's day: DAY_EXECS (20,000)
# more execs of the one agent, one after another, each recorded in the
# agent activity journals, the bridge's memory read again once it has
# settled. Beside them, in the same run, a stock ssh-agent
# idle, and (without a target) the helper idle where a display answers,
# which starts its panels' toolkit. The targets: idle at most 20 MB, after the 10,000 items at most
# 60 MB, and after the agent's day at most 60 MB.
#
#   scripts/test-env.sh bench/bridge-memory.sh BUILD_DIR [READS] [EXECS] [DAY_EXECS]
#
# BUILD_DIR is the benchmark build (make bench); it is installed into a
# prefix of this run's own as root (through sudo for another user; without
# either, as the user's own install, each figure saying so). Exits 3
# when a target was missed, 1 when a run could not be made.
set -eu
build=$(cd "$1" && pwd)
reads=${2:-100}
execs=${3:-200}
day_execs=${4:-20000}
. "$(dirname "$0")/lib/bench-bridge.sh"
items=10000
idle_target_kb=$((20 * 1024))
items_target_kb=$((60 * 1024))
for tool in script cmake ssh-agent; do
  command -v "$tool" >/dev/null || { echo "bridge-memory: $tool is not installed" >&2; exit 1; }
done
root=
group=quorvel-bench-$$
started=()
cleanup() {
  status=$?
  set +e
  for pid in "${started[@]}"; do
    kill "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
  done
  if [ -n "$root" ]; then
    bench_uninstall "$root" "$group"
    rm -rf "$root"
  fi
  exit "$status"
}
trap cleanup EXIT

# A field of a process's status in kB.
field() { awk -v name="$2:" '$1 == name {print $2}' "/proc/$1/status"; }

root=$(mktemp -d "${TMPDIR:-/tmp}/quorvel-bridge-memory.XXXXXX")
bench_home "$root"
unset DISPLAY WAYLAND_DISPLAY
bench_install "$build" "$root" "$group"
export PATH="$root/prefix/bin:$PATH"

# The baseline: a stock ssh-agent, idle.
ssh-agent -D -a "$root/ssh-agent.sock" >/dev/null 2>&1 &
started+=($!)
agent=$!
for _ in $(seq 100); do [ -S "$root/ssh-agent.sock" ] && break; sleep 0.1; done

# The installed helper in the bridge role, as the service manager starts
# it, over an empty vault.
QUORVEL_ROLE=bridge "$root/prefix/libexec/quorvel/quorvel-foreground" \
  "$root/prefix/libexec/quorvel/quorvel-headless" >"$root/helper.log" 2>&1 &
started+=($!)
bench_bridge_await "$root/helper.log" 300
sleep 2
helper=$(pgrep -n -f "^$root/prefix/libexec/quorvel/quorvel-headless" || true)
[ -n "$helper" ] || { echo "bridge-memory: the helper's process is not found" >&2; cat "$root/helper.log" >&2; exit 1; }
idle_kb=$(field "$helper" VmRSS)
idle_anon_kb=$(field "$helper" RssAnon)
agent_kb=$(field "$agent" VmRSS)
kill "${started[1]}" 2>/dev/null; wait "${started[1]}" 2>/dev/null || true
unset 'started[1]'

# The same helper where a display answers, for what its panels' toolkit
# adds at start (no target of its own): skipped without xvfb-run.
display_kb=
if command -v xvfb-run >/dev/null; then
  display_kb=$(QUORVEL_ROLE=bridge xvfb-run -a -s "-screen 0 1280x800x24 -nolisten tcp" bash -c '
    "$1/prefix/libexec/quorvel/quorvel-foreground" "$1/prefix/libexec/quorvel/quorvel-headless" \
      >"$1/display.log" 2>&1 &
    runner=$!
    for _ in $(seq 300); do grep -q "The bridge serves" "$1/display.log" && break; sleep 0.1; done
    sleep 2
    helper=$(pgrep -n -f "^$1/prefix/libexec/quorvel/quorvel-headless")
    [ -n "$helper" ] && awk "\$1 == \"VmRSS:\" {print \$2}" "/proc/$helper/status"
    kill "$helper" "$runner" 2>/dev/null; wait "$runner" 2>/dev/null' _ "$root") || display_kb=
fi

# The benchmarks' bridge over 10,000 items: every item listed five times
# and READS of them read, as a person at a terminal would.
"$build/bench/quorvel-bench-fill-vault" "$items"
bench_bridge_start "$build" "$root"
started+=($!)
bridge=$!
bench_bridge_await "$root/bridge.log" 300
for _ in 1 2 3 4 5; do
  script -qec "quorvel list" /dev/null | grep -q "filler $((items - 1))" ||
    { echo "bridge-memory: the list did not show every item" >&2; exit 1; }
done
for n in $(seq 1 "$reads"); do
  script -qec "quorvel get password 'filler $n'" /dev/null | grep -qw "secret of filler $n" ||
    { echo "bridge-memory: reading filler $n failed" >&2; cat "$root/bridge.log" >&2; exit 1; }
done
sleep 3
items_kb=$(field "$bridge" VmRSS)
items_peak_kb=$(field "$bridge" VmHWM)

# Then in use as a developer's machine uses it: an agent (no terminal,
# pipes only) runs EXECS commands with a value each under its grants,
# mixed with the person's lists and reads at the terminal.
for n in $(seq 1 "$execs"); do
  quorvel exec "password:filler $n" -- sh -c 'test -n "$FILLER_'"$n"'"' </dev/null >"$root/exec.out" 2>&1 ||
    { echo "bridge-memory: the agent's exec $n failed" >&2; cat "$root/exec.out" >&2; exit 1; }
  if [ $((n % 20)) = 0 ]; then
    script -qec "quorvel list" /dev/null | grep -q "filler $((items - 1))" ||
      { echo "bridge-memory: the list did not show every item" >&2; exit 1; }
    script -qec "quorvel get password 'filler $n'" /dev/null | grep -qw "secret of filler $n" ||
      { echo "bridge-memory: reading filler $n failed" >&2; exit 1; }
  fi
done
sleep 3
used_kb=$(field "$bridge" VmRSS)
used_peak_kb=$(field "$bridge" VmHWM)

# An agent's day: its execs one after another, nothing else, each a run in
# the journals, with the ten values its work needs. Read once the bridge has been idle long enough to have
# given back what a batch's writing took.
# An exec refused as its grant ends under it is asked again once, as the
# agent would; the refusals are counted.
day_start=$(date +%s)
day_refused=0
for n in $(seq 1 "$day_execs"); do
  item=$((n % 10 + 1))
  day_exec() { quorvel exec "password:filler $item" -- sh -c 'test -n "$FILLER_'"$item"'"' </dev/null >"$root/exec.out" 2>&1; }
  if ! day_exec; then
    day_refused=$((day_refused + 1))
    day_exec || { echo "bridge-memory: the agent's exec $n of its day failed" >&2; cat "$root/exec.out" >&2; exit 1; }
  fi
done
day_seconds=$(($(date +%s) - day_start))
sleep 5
day_kb=$(field "$bridge" VmRSS)
day_peak_kb=$(field "$bridge" VmHWM)

missed=0
report() {
  local name=$1 kb=$2 target=$3
  local verdict=within
  [ "$kb" -le "$target" ] || { verdict=over; missed=1; }
  bench_row bridge-memory "$name" "$(awk -v k="$kb" 'BEGIN { printf "%.1f MB", k/1024 }')" - - \
    "$(awk -v t="$target" 'BEGIN { printf "<= %.0f MB", t/1024 }')" "$([ "$verdict" = within ] && echo met || echo MISSED)"
  awk -v n="$name" -v k="$kb" -v t="$target" -v a="$agent_kb" -v v="$verdict" 'BEGIN {
    printf "  %-36s %7.1f MB  target %5.1f MB  (%.1fx ssh-agent): %s\n", n, k/1024, t/1024, k/a, v }'
}
echo "load $(cut -d' ' -f1 /proc/loadavg)"
awk -v a="$agent_kb" 'BEGIN { printf "  %-36s %7.1f MB\n", "ssh-agent idle", a/1024 }'
report "bridge idle, no display" "$idle_kb" "$idle_target_kb"
awk -v a="$idle_anon_kb" 'BEGIN { printf "  %-36s %7.1f MB\n", "  of it its own data, the rest code", a/1024 }'
[ -z "$display_kb" ] || awk -v d="$display_kb" 'BEGIN { printf "  %-36s %7.1f MB\n", "bridge idle, with a display", d/1024 }'
report "bridge after $items items, $reads reads" "$items_kb" "$items_target_kb"
awk -v p="$items_peak_kb" 'BEGIN { printf "  %-36s %7.1f MB\n", "  its peak", p/1024 }'
report "bridge in use: then $execs agent execs" "$used_kb" "$items_target_kb"
awk -v p="$used_peak_kb" 'BEGIN { printf "  %-36s %7.1f MB\n", "  its peak", p/1024 }'
report "then an agent's day: $day_execs execs" "$day_kb" "$items_target_kb"
awk -v p="$day_peak_kb" 'BEGIN { printf "  %-36s %7.1f MB\n", "  its peak", p/1024 }'
awk -v d="$day_kb" -v u="$used_kb" -v n="$day_execs" -v s="$day_seconds" 'BEGIN {
  printf "  %-36s %7.2f KB an exec, %d s for them\n", "  grown over the day", (d-u)/n, s }'
echo "  $day_refused of the day's execs refused once and asked again"
[ "$missed" = 0 ] || exit 3

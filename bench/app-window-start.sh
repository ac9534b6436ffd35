#!/usr/bin/env bash
# From the start of the installed app to its main window "Quorvel" mapped
# on an X server, and its resident memory with an empty vault once it has
# settled; beside it, in alternating turns of the same run on the same
# display, Debian's keepassxc started on an empty database to its main
# window, and its resident memory; and the floor under both, an empty Qt
# main window alone (quorvel-bench-bare-window), in the same turns. The
# targets: the app's median start and memory at most half keepassxc's;
# where the floor itself lies above that half, the app is held to at most
# 1.5 times the floor instead, and both are printed.
#
#   bench/app-window-start.sh BUILD_DIR [RUNS]
#
# BUILD_DIR is the benchmark build (make bench), installed here into a
# prefix of this run's own as a root install draws it (as root, through
# sudo for another user, with a group of the run's own; without either, as
# the user's own install, each figure saying so); both programs
# start as the user who runs this, as a person starts them. Xvfb is started
# here. Exits 3 when a target was missed.
set -eu
build=$(cd "$1" && pwd)
runs=${2:-20}
. "$(dirname "$0")/lib/bench-bridge.sh"
for tool in Xvfb keepassxc keepassxc-cli python3 cmake; do
  command -v "$tool" >/dev/null || { echo "app-window-start: $tool is not installed (scripts/install-deps.sh --bench)" >&2; exit 1; }
done
root=$(mktemp -d "${TMPDIR:-/tmp}/quorvel-app-start.XXXXXX")
group=quorvel-bench-$$
server=
cleanup() {
  status=$?
  set +e
  if [ -n "$server" ]; then
    kill "$server" 2>/dev/null
    wait "$server" 2>/dev/null
  fi
  bench_uninstall "$root" "$group"
  rm -rf "$root"
  exit "$status"
}
trap cleanup EXIT

bench_install "$build" "$root" "$group"

# A display of the run's own: Xvfb names a free one.
exec 3>"$root/display"
Xvfb -displayfd 3 -nolisten tcp -noreset -screen 0 1920x1080x24 >/dev/null 2>&1 &
server=$!
exec 3>&-
for _ in $(seq 100); do
  [ -s "$root/display" ] && break
  sleep 0.1
done
export DISPLAY=":$(head -n1 "$root/display")"
export QT_QPA_PLATFORM=xcb LANG=C.UTF-8
export DBUS_SESSION_BUS_ADDRESS="unix:path=$root/no-session-bus"

mkdir -p "$root/quorvel-home" "$root/keepassxc-home"
printf 'bench-password\nbench-password\n' |
  HOME="$root/keepassxc-home" keepassxc-cli db-create --set-password "$root/keepassxc-home/empty.kdbx" >/dev/null 2>&1

timer="$build/bench/quorvel-window-map-timer"
# The app's whole start: with no bridge service answering it serves the
# bridge, the MCP manager and the approvals itself, as on a first start.
quorvel() {
  HOME="$root/quorvel-home" XDG_CONFIG_HOME="$root/quorvel-home/.config" XDG_DATA_HOME="$root/quorvel-home/.local/share" \
    "$timer" Quorvel 2000 -- "$root/prefix/bin/quorvel-app" </dev/null 2>>"$root/quorvel.log"
}
bare() {
  HOME="$root/quorvel-home" XDG_CONFIG_HOME="$root/quorvel-home/.config" \
    "$timer" Quorvel 2000 -- "$build/bench/quorvel-bench-bare-window" </dev/null 2>>"$root/bare.log"
}
keepassxc_run() {
  printf 'bench-password\n' |
    HOME="$root/keepassxc-home" XDG_CONFIG_HOME="$root/keepassxc-home/.config" \
      "$timer" '*KeePassXC' 2000 -- keepassxc --pw-stdin "$root/keepassxc-home/empty.kdbx" 2>>"$root/keepassxc.log"
}

# One start of each before the timed ones: both find their files made.
quorvel >/dev/null || { cat "$root/quorvel.log" >&2; exit 1; }
keepassxc_run >/dev/null || { cat "$root/keepassxc.log" >&2; exit 1; }
: >"$root/results"
for run in $(seq "$runs"); do
  if [ $((run % 2)) -eq 0 ]; then
    echo "quorvel $(quorvel)" >>"$root/results"
    echo "keepassxc $(keepassxc_run)" >>"$root/results"
    echo "bare $(bare)" >>"$root/results"
  else
    echo "bare $(bare)" >>"$root/results"
    echo "keepassxc $(keepassxc_run)" >>"$root/results"
    echo "quorvel $(quorvel)" >>"$root/results"
  fi
done

# Then the app as a user starts it with data: a vault of 100 and of 10,000
# passwords with their secrets, beside keepassxc opening a database of as
# many entries (title, user name, website, password), in turns; each one's
# resident memory once settled. The vault is filled where the app keeps it
# in development mode, which is where the user's own install keeps it; a
# root install keeps it behind its boundary, where the filler cannot write.
data_sizes="100 10000"
data_runs=${QUORVEL_BENCH_DATA_RUNS:-5}
if [ -n "${QUORVEL_BENCH_OWN_INSTALL:-}" ]; then
  for items in $data_sizes; do
    home="$root/quorvel-home-$items"
    mkdir -p "$home" "$root/keepassxc-home-$items"
    HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_DATA_HOME="$home/.local/share" \
      "$build/bench/quorvel-bench-fill-vault" "$items"
    python3 - "$items" "$root/keepassxc-home-$items/entries.xml" <<'PY'
import sys, uuid, base64
count, path = int(sys.argv[1]), sys.argv[2]
with open(path, "w", encoding="utf-8") as out:
    out.write('<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n<KeePassFile><Meta>'
              '<Generator>app-window-start</Generator></Meta><Root><Group><UUID>'
              + base64.b64encode(uuid.uuid4().bytes).decode() + '</UUID><Name>Root</Name>')
    for n in range(count):
        out.write('<Entry><UUID>' + base64.b64encode(uuid.uuid4().bytes).decode() + '</UUID>'
                  f'<String><Key>Title</Key><Value>filler {n}</Value></String>'
                  f'<String><Key>UserName</Key><Value>user{n}@example.com</Value></String>'
                  f'<String><Key>URL</Key><Value>https://filler{n}.example</Value></String>'
                  f'<String><Key>Password</Key><Value ProtectInMemory="True">secret of filler {n}</Value>'
                  '</String></Entry>')
    out.write('</Group></Root></KeePassFile>\n')
PY
    printf 'bench-password\nbench-password\n' |
      HOME="$root/keepassxc-home-$items" keepassxc-cli import -q -p "$root/keepassxc-home-$items/entries.xml" \
        "$root/keepassxc-home-$items/vault.kdbx" >/dev/null 2>&1 ||
      { echo "app-window-start: keepassxc-cli could not import $items entries" >&2; exit 1; }
  done
  quorvel_with() {
    local home="$root/quorvel-home-$1"
    HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_DATA_HOME="$home/.local/share" \
      "$timer" Quorvel 3000 -- "$root/prefix/bin/quorvel-app" </dev/null 2>>"$root/quorvel.log"
  }
  keepassxc_with() {
    printf 'bench-password\n' |
      HOME="$root/keepassxc-home-$1" XDG_CONFIG_HOME="$root/keepassxc-home-$1/.config" \
        "$timer" '*KeePassXC' 3000 -- keepassxc --pw-stdin "$root/keepassxc-home-$1/vault.kdbx" 2>>"$root/keepassxc.log"
  }
  for items in $data_sizes; do
    quorvel_with "$items" >/dev/null || { cat "$root/quorvel.log" >&2; exit 1; }
    keepassxc_with "$items" >/dev/null || { cat "$root/keepassxc.log" >&2; exit 1; }
  done
  for run in $(seq "$data_runs"); do
    for items in $data_sizes; do
      if [ $((run % 2)) -eq 0 ]; then
        echo "quorvel$items $(quorvel_with "$items")" >>"$root/results"
        echo "keepassxc$items $(keepassxc_with "$items")" >>"$root/results"
      else
        echo "keepassxc$items $(keepassxc_with "$items")" >>"$root/results"
        echo "quorvel$items $(quorvel_with "$items")" >>"$root/results"
      fi
    done
  done
fi

python3 - "$root/results" "$data_sizes" <<'PY'
import os, re, statistics, sys
from bench_results import held, row
sizes = [int(size) for size in sys.argv[2].split()]
runs = {"quorvel": [], "keepassxc": [], "bare": []}
for size in sizes:
    runs[f"quorvel{size}"] = []
    runs[f"keepassxc{size}"] = []
for line in open(sys.argv[1]):
    # keepassxc's password prompt comes on the same line, before the figure.
    found = re.match(r"(\w+) .*?map_ms=([\d.]+) rss_kb=(-?\d+)", line)
    if not found:
        print("app-window-start: a run gave no figure: " + line.strip(), file=sys.stderr)
        sys.exit(1)
    runs[found.group(1)].append((float(found.group(2)), int(found.group(3))))
def figures(name):
    maps = [m for m, _ in runs[name]]
    rss = [r for _, r in runs[name]]
    return statistics.median(maps), statistics.median(rss), min(maps), max(maps)
q_map, q_rss, q_min, q_max = figures("quorvel")
k_map, k_rss, k_min, k_max = figures("keepassxc")
b_map, b_rss, b_min, b_max = figures("bare")
print("start to main window mapped, %d starts each (median, min-max):" % len(runs["quorvel"]))
print("  quorvel-app   %7.1f ms  (%.1f-%.1f)" % (q_map, q_min, q_max))
print("  keepassxc     %7.1f ms  (%.1f-%.1f)" % (k_map, k_min, k_max))
print("  Qt window     %7.1f ms  (%.1f-%.1f)  the floor" % (b_map, b_min, b_max))
print("  ratio         %7.2f  beside keepassxc (target <= 0.50), %.2f beside the floor" % (q_map / k_map, q_map / b_map))
print("resident memory once settled (median):")
print("  quorvel-app   %7.1f MiB (empty vault, locked)" % (q_rss / 1024))
print("  keepassxc     %7.1f MiB (empty database, open)" % (k_rss / 1024))
print("  Qt window     %7.1f MiB (the floor)" % (b_rss / 1024))
print("  ratio         %7.2f  beside keepassxc (target <= 0.50), %.2f beside the floor" % (q_rss / k_rss, q_rss / b_rss))
def hold(figure, unit, value, baseline, floor, shown):
    # Half the baseline, unless the toolkit's own window already costs more.
    if floor <= 0.5 * baseline:
        return held("app-window-start", figure + " beside keepassxc's", shown(value), shown(baseline),
                    value / baseline, 0.5)
    row("app-window-start", figure + " beside keepassxc's (the floor lies above half of it)", shown(value),
        shown(baseline), f"{value / baseline:.2f}x")
    row("app-window-start", "an empty Qt window's " + unit + " beside keepassxc's", shown(floor),
        shown(baseline), f"{floor / baseline:.2f}x")
    return held("app-window-start", figure + " beside an empty Qt window's", shown(value), shown(floor),
                value / floor, 1.5)
started = hold("quorvel-app's start to its window mapped", "start", q_map, k_map, b_map, lambda v: f"{v:.1f} ms")
resident = hold("quorvel-app's resident memory settled", "memory", q_rss, k_rss, b_rss,
                lambda v: f"{v / 1024:.1f} MiB")
with_data = True
for size in sizes:
    figure = f"quorvel-app's resident memory settled with {size:,} items beside keepassxc's with as many"
    if not runs[f"quorvel{size}"]:
        row("app-window-start", figure, "-",
            verdict="not taken: a root install keeps the vault behind its boundary, where the filler cannot write")
        continue
    q = statistics.median(r for _, r in runs[f"quorvel{size}"])
    k = statistics.median(r for _, r in runs[f"keepassxc{size}"])
    print("resident memory once settled with %d items (median): quorvel-app %.1f MiB, keepassxc %.1f MiB, "
          "ratio %.2f (target <= 0.50)" % (size, q / 1024, k / 1024, q / k))
    with_data = held("app-window-start", figure, f"{q / 1024:.1f} MiB", f"{k / 1024:.1f} MiB", q / k,
                     0.5) and with_data
sys.exit(0 if started and resident and with_data else 3)
PY

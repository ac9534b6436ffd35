#!/usr/bin/env bash
# Runs every libFuzzer program of BUILD_DIR (built by `make fuzz`) for
# SECONDS each, JOBS at a time, on a copy of its corpus from fuzz/corpus, and
# prints each one's executions. New inputs stay in BUILD_DIR/fuzz-runs/;
# a finding is kept in BUILD_DIR/findings/ and fails the run.
#   scripts/run-fuzzers.sh BUILD_DIR [SECONDS] [JOBS]
set -eu
build=$(cd "$1" && pwd)
seconds=${2:-60}
jobs=${3:-4}
source=$(cd "$(dirname "$0")/.." && pwd)
runs=$build/fuzz-runs
findings=$build/findings
rm -rf "$runs"
mkdir -p "$runs" "$findings"

one() {
  local program=$1 name
  name=$(basename "$program")
  mkdir -p "$runs/$name/corpus"
  cp -r "$source/fuzz/corpus/$name/." "$runs/$name/corpus/" 2>/dev/null || true
  if "$program" -max_total_time="$seconds" -print_final_stats=1 -timeout=25 -rss_limit_mb=4096 \
       -artifact_prefix="$findings/$name-" "$runs/$name/corpus" >"$runs/$name/log" 2>&1; then
    echo ok >"$runs/$name/status"
  else
    echo failed >"$runs/$name/status"
  fi
}
export -f one
export runs findings seconds source

programs=$(find "$build/fuzz" -maxdepth 1 -type f -name '*Fuzz' -perm -u+x | sort)
[ -n "$programs" ] || { echo "run-fuzzers: no fuzzers in $build/fuzz (make fuzz builds them)" >&2; exit 1; }
printf '%s\n' $programs | xargs -P "$jobs" -I{} bash -c 'one "$@"' _ {}

failed=""
printf '%-34s %14s %10s  %s\n' fuzzer executions "per second" result
for program in $programs; do
  name=$(basename "$program")
  executions=$(sed -n 's/^stat::number_of_executed_units: *//p' "$runs/$name/log" | tail -n 1)
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$runs/$name/log" | tail -n 1)
  status=$(cat "$runs/$name/status")
  printf '%-34s %14s %10s  %s\n' "$name" "${executions:-?}" "${rate:-?}" "$status"
  if [ "$status" != ok ]; then
    failed="$failed $name"
    tail -n 30 "$runs/$name/log" >&2
  fi
done
if [ -n "$failed" ]; then
  echo "Fuzzers with a finding or a failure:$failed (inputs in $findings)" >&2
  exit 1
fi

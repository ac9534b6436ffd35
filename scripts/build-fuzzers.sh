#!/usr/bin/env bash
# Builds every libFuzzer program with clang in BUILD_DIR (configured there
# once), as `make fuzz` does, without running any:
#   scripts/build-fuzzers.sh BUILD_DIR [JOBS]
# Exits 77 (skipped) when clang or its libFuzzer runtime is not installed.
set -eu
build=$1
jobs=${2:-4}
source=$(cd "$(dirname "$0")/.." && pwd)
for tool in clang clang++; do
  command -v "$tool" >/dev/null || { echo "build-fuzzers: $tool is not installed" >&2; exit 77; }
done
probe=$(mktemp -d "${TMPDIR:-/tmp}/quorvel-fuzz-probe.XXXXXX")
trap 'rm -rf "$probe"' EXIT
printf 'extern "C" int LLVMFuzzerTestOneInput(const unsigned char*, unsigned long) { return 0; }\n' \
  >"$probe/probe.cpp"
if ! clang++ -fsanitize=fuzzer "$probe/probe.cpp" -o "$probe/probe" 2>/dev/null; then
  echo "build-fuzzers: clang cannot link libFuzzer: its runtime (libclang-rt-dev) is not installed" >&2
  exit 77
fi
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$source" -B "$build" -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DQUORVEL_TEST_BUILD=OFF -DQUORVEL_FUZZ=ON >/dev/null
fi
cmake --build "$build" -j "$jobs" --target quorvel_fuzzers

#!/usr/bin/env bash
# A compiler launcher that checks a file with the compiler's front end
# alone (-fsyntax-only: every error and front-end warning, no code) and
# leaves an empty object where the build expects one, for sources that only
# need to keep compiling in this build.
#   compile-only.sh COMPILER ARGUMENT...
set -eu
"$@" -fsyntax-only
output=
previous=
for argument in "$@"; do
  [ "$previous" = -o ] && output=$argument
  previous=$argument
done
[ -z "$output" ] || : >"$output"

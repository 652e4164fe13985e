#!/usr/bin/env bash
# Builds korvel and bench_start and runs it: the korvel binary on a
# pseudo-terminal, from its start to the main menu drawn, over a directory of
# 1,000,000 entries (made once in the work folder), median over the runs.
#   bench/bench_start.sh [--count N] [--runs R] [WORK_FOLDER]
#   (default: build-bench-start/work; the folder of bench_browse.sh can be
#   given to use its directory)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$root/build-bench-start"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DKORVEL_TESTS=OFF -DKORVEL_BENCH=ON >/dev/null
cmake --build "$build" --target bench_start korvel >/dev/null
args=()
work="$build/work"
while [ $# -gt 0 ]; do
  case "$1" in
    --count | --runs) args+=("$1" "$2"); shift 2 ;;
    *) work="$1"; shift ;;
  esac
done
exec "$build/bench/bench_start" "${args[@]}" "$build/src/korvel" "$work"

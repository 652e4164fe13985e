#!/usr/bin/env bash
# Builds and runs bench_browse: the browse by name over a directory of
# 1,000,000 entries (made once in the work folder), from a key (PgDn, Down,
# Ctrl-PgDn, Ctrl-PgUp) to the frame that shows it, median per key.
#   bench/bench_browse.sh [--count N] [WORK_FOLDER]   (default: build-bench-browse/work)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$root/build-bench-browse"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DKORVEL_TESTS=OFF -DKORVEL_BENCH=ON >/dev/null
cmake --build "$build" --target bench_browse >/dev/null
args=()
work="$build/work"
while [ $# -gt 0 ]; do
  case "$1" in
    --count) args+=(--count "$2"); shift 2 ;;
    *) work="$1"; shift ;;
  esac
done
exec "$build/bench/bench_browse" "${args[@]}" "$work"

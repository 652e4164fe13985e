#!/usr/bin/env bash
# Builds and runs bench_build: BUILD of the directory file's four keys
# against SQLite's four CREATE INDEX over the same rows, with peak memory.
#   bench/bench_build.sh [--count N] [WORK_FOLDER]   (default: build-bench-files/build-work)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bash "$root/tools/deps" libsqlite3-dev
build="$root/build-bench-files"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DKORVEL_TESTS=OFF -DKORVEL_BENCH=ON >/dev/null
cmake --build "$build" --target bench_build >/dev/null
args=()
work="$build/build-work"
while [ $# -gt 0 ]; do
  case "$1" in
    --count) args+=(--count "$2"); shift 2 ;;
    *) work="$1"; shift ;;
  esac
done
exec "$build/bench/bench_build" "${args[@]}" "$work"

#!/usr/bin/env bash
# Builds and runs bench_files: the record and key file engine against SQLite
# in the same run (durable ADD, scan in key order, pages of 19, GET by key).
# Installs the SQLite development package when it is missing.
#   bench/bench_files.sh [--quick] [WORK_FOLDER]   (default: build-bench-files/work)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bash "$root/tools/deps" libsqlite3-dev
build="$root/build-bench-files"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DKORVEL_TESTS=OFF -DKORVEL_BENCH=ON >/dev/null
cmake --build "$build" --target bench_files >/dev/null
quick=()
work="$build/work"
for a in "$@"; do
  if [ "$a" = "--quick" ]; then quick=(--quick); else work="$a"; fi
done
exec "$build/bench/bench_files" "${quick[@]}" "$work"

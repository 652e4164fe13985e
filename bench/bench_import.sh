#!/usr/bin/env bash
# Builds korvel-data and bench_import and runs it: korvel-data import of
# 100,000 and 1,000,000 rows into an empty directory, and of 1,000,000 rows
# into a directory of 1,000,000 entries, against the sqlite3 shell's
# .import of the same CSV into a table with the four indexes, turns
# interleaved, with peak memory.
#   bench/bench_import.sh [--rounds R] [--quick] [WORK_FOLDER]
#   (default: build-bench-import/work)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bash "$root/tools/deps" sqlite3
build="$root/build-bench-import"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DKORVEL_TESTS=OFF -DKORVEL_BENCH=ON >/dev/null
cmake --build "$build" --target bench_import korvel-data >/dev/null
args=()
work="$build/work"
while [ $# -gt 0 ]; do
  case "$1" in
    --rounds) args+=(--rounds "$2"); shift 2 ;;
    --quick) args+=(--quick); shift ;;
    *) work="$1"; shift ;;
  esac
done
exec "$build/bench/bench_import" "$build/src/korvel-data" "$(command -v sqlite3)" \
  "$work" "${args[@]}"

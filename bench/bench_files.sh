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
  -DKORVEL_TESTS=OFF >/dev/null
cmake --build "$build" --target korvel_files >/dev/null
g++ -std=c++20 -O2 -Wall -Wextra -I"$root/src" "$root/bench/bench_files.cpp" \
  "$build/src/libkorvel_files.a" "$build/src/libkorvel_core.a" \
  "$build/src/libkorvel_values.a" "$build/src/libkorvel_platform.a" \
  -lsqlite3 -pthread -o "$build/bench_files"
quick=()
work="$build/work"
for a in "$@"; do
  if [ "$a" = "--quick" ]; then quick=(--quick); else work="$a"; fi
done
exec "$build/bench_files" "${quick[@]}" "$work"

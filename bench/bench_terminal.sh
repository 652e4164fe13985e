#!/usr/bin/env bash
# Builds and runs bench_terminal: the bytes this terminal layer writes for
# the frames of a session of the program, against ncurses drawing them.
# Installs the ncurses development package when it is missing.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bash "$root/tools/deps" libncurses-dev
cmake -S "$root" -B "$root/build-bench" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DKORVEL_BENCH=ON -DKORVEL_TESTS=OFF >/dev/null
cmake --build "$root/build-bench" --target bench_terminal
exec "$root/build-bench/bench/bench_terminal" "$@"

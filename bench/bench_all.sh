#!/usr/bin/env bash
# Runs every benchmark in one go and prints the table of figures: each
# engine figure over its peer's from the same run, the target ratio and
# whether it is met (a target of 0 is a figure reported without a target).
#   bench/bench_all.sh [--quick] [WORK_FOLDER]   (default: build-bench-files/all)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bash "$root/tools/deps" libsqlite3-dev libncurses-dev sqlite3
build="$root/build-bench-files"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DKORVEL_TESTS=OFF -DKORVEL_BENCH=ON >/dev/null
cmake --build "$build" --target bench_files bench_build bench_terminal bench_import \
  korvel-data >/dev/null
quick=()
count=1000000
work="$build/all"
for a in "$@"; do
  if [ "$a" = "--quick" ]; then quick=(--quick); count=100000; else work="$a"; fi
done
mkdir -p "$work"
log="$work/figures.log"
: >"$log"
"$build/bench/bench_files" "${quick[@]}" "$work/files" | tee -a "$log"
"$build/bench/bench_build" --count "$count" "$work/build" | tee -a "$log"
"$build/bench/bench_terminal" | tee -a "$log"
"$build/bench/bench_import" "$build/src/korvel-data" "$(command -v sqlite3)" \
  "$work/import" "${quick[@]}" | tee -a "$log"
echo
printf '%-48s %-12s %-26s %-12s %7s %7s %s\n' figure engine peer peer ratio target met?
grep '^FIGURE|' "$log" | while IFS='|' read -r _ what ev peer pv ratio target; do
  met="-"
  if [ "$target" != "0.00" ] && [ "$target" != "0" ]; then
    met=$(awk -v r="$ratio" -v t="$target" 'BEGIN { print (r <= t) ? "yes" : "NO" }')
  fi
  printf '%-48s %-12s %-26s %-12s %7s %7s %s\n' "$what" "$ev" "$peer" "$pv" \
    "$ratio" "$target" "$met"
done

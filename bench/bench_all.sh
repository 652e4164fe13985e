#!/usr/bin/env bash
# Runs every benchmark in one go and prints one table of their figures:
# each engine figure (median of its turns, with the range) over its peer's
# from the same run, the turn-by-turn ratio with its range, the target ratio
# and whether the median ratio meets it (a target of 0 is a figure reported
# without a target).
#   bench/bench_all.sh [--quick] [WORK_FOLDER]   (default: build-bench-files/all)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bash "$root/tools/deps" libsqlite3-dev libncurses-dev sqlite3
build="$root/build-bench-files"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DKORVEL_TESTS=OFF -DKORVEL_BENCH=ON >/dev/null
cmake --build "$build" --target bench_files bench_build bench_terminal \
  bench_import bench_pty bench_pty_answer korvel korvel-data >/dev/null
quick=()
count=1000000
work="$build/all"
for a in "$@"; do
  if [ "$a" = "--quick" ]; then quick=(--quick); count=100000; else work="$a"; fi
done
mkdir -p "$work"
work="$(cd "$work" && pwd)"
log="$work/figures.log"
: >"$log"
"$build/bench/bench_files" "${quick[@]}" "$work/files" | tee -a "$log"
"$build/bench/bench_build" --count "$count" "$work/build" | tee -a "$log"
"$build/bench/bench_pty" --count "$count" "$build/src/korvel" \
  "$build/bench/bench_pty_answer" "$work/pty" | tee -a "$log"
bash "$root/bench/bench_print.sh" "$build/src/korvel-data" "$work/pty" | tee -a "$log"
"$build/bench/bench_terminal" "$work/terminal" | tee -a "$log"
"$build/bench/bench_import" "$build/src/korvel-data" "$(command -v sqlite3)" \
  "$work/import" "${quick[@]}" | tee -a "$log"
echo
printf '%-62s %-30s %-26s %-30s %6s %-11s %6s %s\n' figure engine peer peer \
  ratio range target met?
grep '^FIGURE|' "$log" | while IFS='|' read -r _ what ev peer pv ratio target range; do
  met="-"
  if [ "$target" != "0.00" ] && [ "$target" != "0" ]; then
    met=$(awk -v r="$ratio" -v t="$target" 'BEGIN { print (r <= t) ? "yes" : "NO" }')
  fi
  printf '%-62s %-30s %-26s %-30s %6.2f %-11s %6s %s\n' "$what" "$ev" "$peer" \
    "$pv" "$ratio" "${range:--}" "$target" "$met"
done

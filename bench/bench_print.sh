#!/usr/bin/env bash
# Printing against exporting the same records: korvel-data print --by desc
# to /dev/null and korvel-data export --by desc to /dev/null over the
# directory in FOLDER, in five turns taken in alternation; prints the
# figure with its range (the FIGURE line of bench_stats.h).
#   bench/bench_print.sh KORVEL_DATA FOLDER
set -euo pipefail
kd="$(cd "$(dirname "$1")" && pwd)/$(basename "$1")"
cd "$2"
now() { date +%s.%N; }
p=(); e=()
for t in 1 2 3 4 5; do
  for side in print export; do
    if [ $(( t % 2 )) -eq 0 ]; then side=$([ "$side" = print ] && echo export || echo print); fi
    t0=$(now)
    if [ "$side" = print ]; then "$kd" print --by desc --to /dev/null; else "$kd" export --by desc >/dev/null; fi
    t1=$(now)
    s=$(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.3f", b - a }')
    if [ "$side" = print ]; then p+=("$s"); else e+=("$s"); fi
  done
done
awk -v p="${p[*]}" -v e="${e[*]}" '
function sort(a, n,   i, j, x) {
  for (i = 2; i <= n; i++) { x = a[i]; for (j = i - 1; j > 0 && a[j] > x; j--) a[j + 1] = a[j]; a[j + 1] = x }
}
BEGIN {
  n = split(p, ps, " "); split(e, es, " ")
  for (i = 1; i <= n; i++) { r[i] = ps[i] / es[i] }
  sort(ps, n); sort(es, n); sort(r, n)
  printf "  print --by desc against export --by desc: %.3f (%.3f-%.3f) s against %.3f (%.3f-%.3f) s, ratio %.2f (%.2f-%.2f)\n", ps[3], ps[1], ps[5], es[3], es[1], es[5], r[3], r[1], r[5]
  printf "FIGURE|print --by desc to /dev/null|%.3f (%.3f-%.3f) s|export --by desc|%.3f (%.3f-%.3f) s|%.3f|2.00|%.2f-%.2f\n", ps[3], ps[1], ps[5], es[3], es[1], es[5], r[3], r[1], r[5]
}'

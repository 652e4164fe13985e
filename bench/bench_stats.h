// Figures over turns: each contender is timed in several turns, taken in
// alternation with its peers, and a figure is printed as the median of its
// turns with their range (lowest-highest). A ratio is taken turn by turn
// (the engine's turn over the peer's turn of the same round) and printed the
// same way. Every figure is also printed as a line
//   FIGURE|what|engine median (range)|peer|peer median
//   (range)|ratio|target|ratio range
// for bench/bench_all.sh; `ratio` is the median, which is checked against
// `target` (0: a figure reported without a target).
#ifndef KORVEL_BENCH_BENCH_STATS_H_
#define KORVEL_BENCH_BENCH_STATS_H_

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace korvel::bench {

struct Spread {
  double median = 0, low = 0, high = 0;
};

inline Spread SpreadOf(std::vector<double> v) {
  Spread s;
  if (v.empty()) return s;
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  s.median = n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
  s.low = v.front();
  s.high = v.back();
  return s;
}

inline std::string Shown(const Spread& s, const char* unit) {
  char buf[96];
  const char* f = s.median >= 100 ? "%.0f (%.0f-%.0f) %s"
                  : s.median >= 1 ? "%.2f (%.2f-%.2f) %s"
                                  : "%.3f (%.3f-%.3f) %s";
  std::snprintf(buf, sizeof buf, f, s.median, s.low, s.high, unit);
  return buf;
}

// Prints one figure: the engine's turns against the peer's turns.
inline void Figure(const std::string& what, const char* unit,
                   const std::vector<double>& engine, const std::string& peer,
                   const std::vector<double>& theirs, double target) {
  std::vector<double> ratios;
  for (size_t i = 0; i < engine.size() && i < theirs.size(); ++i) {
    if (theirs[i] > 0) ratios.push_back(engine[i] / theirs[i]);
  }
  const Spread e = SpreadOf(engine), p = SpreadOf(theirs), r = SpreadOf(ratios);
  std::printf("  %-44s engine %-28s %-26s %-28s ratio %.2f (%.2f-%.2f)\n",
              what.c_str(), Shown(e, unit).c_str(), peer.c_str(),
              Shown(p, unit).c_str(), r.median, r.low, r.high);
  std::printf("FIGURE|%s|%s|%s|%s|%.3f|%.2f|%.2f-%.2f\n", what.c_str(),
              Shown(e, unit).c_str(), peer.c_str(), Shown(p, unit).c_str(),
              r.median, target, r.low, r.high);
}

}  // namespace korvel::bench

#endif  // KORVEL_BENCH_BENCH_STATS_H_

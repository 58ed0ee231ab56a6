// The timings a comparing bench prints as one row: our work and the plain work (and, where a
// bench shows it, our work with its earlier settings), run in turns, each round starting one
// side further so that no side always finds the caches warm or follows the same neighbour,
// each as its median over the rounds, with the one-minute load average of the machine beside
// them (the figures of a shared machine mean little without it).
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <span>
#include <vector>

namespace tess::bench {

inline double median_of(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// The median seconds of each side, in the order given.
inline std::vector<double> interleaved_medians(int rounds,
                                               std::span<const std::function<void()>> sides) {
  std::vector<std::vector<double>> times(sides.size());
  for (int r = 0; r < rounds; ++r) {
    for (size_t k = 0; k < sides.size(); ++k) {
      const size_t side = (k + static_cast<size_t>(r)) % sides.size();
      const auto start = std::chrono::steady_clock::now();
      sides[side]();
      times[side].push_back(
          std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
  }
  std::vector<double> medians;
  for (std::vector<double>& t : times) medians.push_back(median_of(std::move(t)));
  return medians;
}

inline double load_average() {
  std::ifstream in("/proc/loadavg");
  double one = 0;
  in >> one;
  return one;
}

// The row's counters: both medians, their ratio and the load average as the row ends.
inline void report_pair(benchmark::State& state, double ours_s, double plain_s) {
  state.counters["ours_s"] = ours_s;
  state.counters["plain_s"] = plain_s;
  state.counters["ratio"] = plain_s > 0 ? ours_s / plain_s : 0;
  state.counters["load1"] = load_average();
}

}  // namespace tess::bench

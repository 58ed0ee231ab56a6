// The timings a comparing bench prints as one row: our work and the plain work (and, where a
// bench shows it, our work with its earlier settings), run in turns, each round in an order
// of its own drawn at random (a fixed seed, so reruns draw the same), so that no side always
// finds the caches warm or follows the same neighbour, each as its median over the rounds, with the
// one-minute load average of the machine beside them (the figures of a shared machine mean little
// without it).
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <fstream>
#include <functional>
#include <numeric>
#include <random>
#include <span>
#include <vector>

namespace tess::bench {

inline double median_of(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// The processor time of the whole process (every thread), in seconds.
inline double process_cpu_seconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// One side's medians: by the wall clock, and by the processor time of the whole process,
// which other programs on a busy machine disturb less (but which counts spinning threads).
struct SideTimes {
  double wall_s = 0;
  double cpu_s = 0;
};

// The medians of each side, in the order given.
inline std::vector<SideTimes> interleaved_medians(int rounds,
                                                  std::span<const std::function<void()>> sides) {
  std::vector<std::vector<double>> wall(sides.size()), cpu(sides.size());
  std::vector<size_t> order(sides.size());
  std::iota(order.begin(), order.end(), size_t{0});
  std::mt19937 draw(20261218);
  for (int r = 0; r < rounds; ++r) {
    std::shuffle(order.begin(), order.end(), draw);
    for (const size_t side : order) {
      const double cpu_start = process_cpu_seconds();
      const auto start = std::chrono::steady_clock::now();
      sides[side]();
      wall[side].push_back(
          std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
      cpu[side].push_back(process_cpu_seconds() - cpu_start);
    }
  }
  std::vector<SideTimes> medians;
  for (size_t side = 0; side < sides.size(); ++side) {
    medians.push_back({median_of(std::move(wall[side])), median_of(std::move(cpu[side]))});
  }
  return medians;
}

inline double load_average() {
  std::ifstream in("/proc/loadavg");
  double one = 0;
  in >> one;
  return one;
}

// The row's counters: both wall-clock medians and their ratio, the ratio of the processor
// times, and the load average as the row ends.
inline void report_pair(benchmark::State& state, const SideTimes& ours, const SideTimes& plain) {
  state.counters["ours_s"] = ours.wall_s;
  state.counters["plain_s"] = plain.wall_s;
  state.counters["ratio"] = plain.wall_s > 0 ? ours.wall_s / plain.wall_s : 0;
  state.counters["cpu_ratio"] = plain.cpu_s > 0 ? ours.cpu_s / plain.cpu_s : 0;
  state.counters["load1"] = load_average();
}

}  // namespace tess::bench

#pragma once
// Timing helpers the benchmarks share.

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <vector>

// Seconds since start.
inline double Seconds(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The median of the values (the mean of the middle two for an even count).
inline double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// The machine's load (one-minute average of runnable processes), -1 when unknown.
inline double MachineLoad() {
  double load = -1;
  return getloadavg(&load, 1) == 1 ? load : -1;
}

// The spread of the rounds: (slowest - quickest) / median.
inline double Spread(const std::vector<double>& values) {
  if (values.empty()) return 0;
  const auto [low, high] = std::minmax_element(values.begin(), values.end());
  const double median = Median(values);
  return median > 0 ? (*high - *low) / median : 0;
}

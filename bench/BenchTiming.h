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

#include <cstdio>
#include <cstring>
#include <string>

// Benchmarks run by ctest (label bench) are given --check: they run once at
// a small size as a test of their checks. Takes the flag out of the
// arguments and tells whether it was there.
inline bool TakeCheckFlag(int& argc, char** argv) {
  bool found = false;
  int kept = 1;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--check") == 0)
      found = true;
    else
      argv[kept++] = argv[i];
  }
  argc = kept;
  argv[argc] = nullptr;
  return found;
}

// A side's seconds per round: median and range.
inline void PrintRounds(const char* what, const std::vector<double>& seconds) {
  if (seconds.empty()) return;
  const auto [low, high] = std::minmax_element(seconds.begin(), seconds.end());
  std::printf("%-34s median %9.4f s  range %.4f-%.4f s  (%zu rounds)\n", what, Median(seconds), *low, *high,
              seconds.size());
}

// One line of the rounds' ratios: their median, range and spread and the
// machine's load, then tail.
inline void PrintRatios(const char* what, const std::vector<double>& ratios, const std::string& tail) {
  const auto [low, high] = std::minmax_element(ratios.begin(), ratios.end());
  std::printf("%-34s ratio median %.2f  range %.2f-%.2f  spread %.0f%%  load %.2f  %s\n", what,
              Median(ratios), *low, *high, 100 * Spread(ratios), MachineLoad(), tail.c_str());
}

// The ratios printed as ReportGoal prints them, for a size the goal is not
// set for: note says why.
inline void ReportRatio(const char* what, const std::vector<double>& ratios, const char* note) {
  if (!ratios.empty()) PrintRatios(what, ratios, std::string("(") + note + ")");
}

// Prints the median of the rounds' ratios with their range, spread and the
// machine's load beside the goal, and whether the median meets it (at most
// goal). With checkOnly the goal is printed but not held: the answer is true.
inline bool ReportGoal(const char* what, const std::vector<double>& ratios, double goal, bool checkOnly) {
  if (ratios.empty()) return checkOnly;
  const bool met = Median(ratios) <= goal;
  char tail[80];
  std::snprintf(tail, sizeof tail, "goal <= %.2f: %s", goal,
                checkOnly ? (met ? "met (check run)" : "missed (check run, not held)")
                          : (met ? "met" : "MISSED"));
  PrintRatios(what, ratios, tail);
  return met || checkOnly;
}

#pragma once
// Growth of a cost with its input: the time of a step at 1x, 4x and 16x the
// input, rounds interleaved, each size's median and spread printed with the
// machine's load, then the ratios of the medians (4 for each step of 4 when
// the cost grows linearly, 16 when it grows with the square).

#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "bench/BenchSession.h"
#include "bench/BenchTiming.h"

// A throw-away session for a growth benchmark: a folder in the temporary
// folder with an SQLite host of one table T (A INTEGER), so that values are
// written as an SQLite host has them. The folder goes with the object.
class TGrowthSession {
public:
  TGrowthSession() : FFolder((std::filesystem::temp_directory_path() / "quorin-growth-bench").string()) {
    std::filesystem::create_directories(FFolder);
    sqlite3* db = nullptr;
    sqlite3_open((FFolder + "/bench.db").c_str(), &db);
    sqlite3_exec(db, "CREATE TABLE IF NOT EXISTS T (A INTEGER)", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    OpenBenchSession(FSession, FFolder, FFolder + "/bench.db");
  }
  ~TGrowthSession() {
    CloseBenchSession(FSession);
    std::error_code ignored;
    std::filesystem::remove_all(FFolder, ignored);
  }
  TGrowthSession(const TGrowthSession&) = delete;
  TGrowthSession& operator=(const TGrowthSession&) = delete;

private:
  std::string FFolder;
  TBenchSession FSession;
};

// run(size) does the work once for an input of the size and returns its
// seconds (what it prepares is not timed by the caller's choice). Returns
// the larger of the two ratios.
inline double ReportGrowth(const char* what, const char* unit, long base, int rounds,
                           const std::function<double(long)>& run) {
  const long sizes[] = {base, 4 * base, 16 * base};
  // Untimed: the first run pays for what is made once (allocations, caches).
  run(base);
  std::vector<double> times[3];
  for (int round = 0; round < rounds; ++round)
    for (int i = 0; i < 3; ++i)
      times[i].push_back(run(sizes[i]));
  std::printf("%s\n", what);
  double medians[3];
  for (int i = 0; i < 3; ++i) {
    medians[i] = Median(times[i]);
    std::printf("  %10ld %s: median %9.4f s  spread %5.1f%%  (%d rounds)\n", sizes[i], unit, medians[i],
                100 * Spread(times[i]), rounds);
  }
  const double first = medians[0] > 0 ? medians[1] / medians[0] : 0;
  const double second = medians[1] > 0 ? medians[2] / medians[1] : 0;
  std::printf("  ratio 4x/1x %.2f, 16x/4x %.2f (linear: 4, quadratic: 16)  [load %.2f]\n", first, second,
              MachineLoad());
  return first > second ? first : second;
}

// Whether the larger ratio of a step of 4 (ReportGrowth) is within goal,
// printed beside it with the machine's load. With checkOnly the goal is
// printed but not held: the answer is true.
inline bool HoldGrowth(double ratio, double goal, bool checkOnly) {
  const bool met = ratio <= goal;
  std::printf("  largest ratio %.2f, goal <= %.2f per x4: %s  [load %.2f]\n", ratio, goal,
              checkOnly ? (met ? "met (check run)" : "missed (check run, not held)")
                        : (met ? "met" : "MISSED"),
              MachineLoad());
  return met || checkOnly;
}

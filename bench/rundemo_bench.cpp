// A warm run of the README's demo command (scripts/run-demo.sh: everything
// installed, built and made already) against the report's own run
// (quorin-run alone, started from a shell as the script starts it),
// interleaved in one run. Goal: the script takes at most 1.5 times the
// report's own run. The build is this benchmark's own build folder; the demo
// setup is made once in a temporary folder before the rounds.
//   rundemo_bench [runs]

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <unistd.h>
#include <vector>

#include "bench/BenchTiming.h"

namespace fs = std::filesystem;

namespace {

std::string Quote(const std::string& text) {
  return "'" + text + "'";
}

// Seconds the shell command line takes; throws when it fails.
double TimeCommand(const std::string& commandLine) {
  const auto start = std::chrono::steady_clock::now();
  const int status = std::system(commandLine.c_str());
  const double seconds = Seconds(start);
  if (status != 0) throw std::runtime_error("failed: " + commandLine);
  return seconds;
}

} // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
  char pattern[] = "/tmp/quorin-rundemo-bench-XXXXXX";
  if (!mkdtemp(pattern)) {
    std::perror("rundemo_bench: mkdtemp");
    return 1;
  }
  const fs::path folder = pattern;
  const std::string dest = (folder / "demo").string();
  const std::string script = "BUILD_DIR=" + Quote(QUORIN_BUILD_DIR) + " bash " +
                             Quote(std::string(QUORIN_SOURCE_DIR) + "/scripts/run-demo.sh");
  const std::string demo = script + " " + Quote(dest) + " > /dev/null";
  const std::string alone = ". " + Quote(dest + "/demo-env.sh") + " && QUORIN_PASSWORD='DemoGP-1' " +
                            Quote(QUORIN_RUN_EXE) + " DemoPractice drdemo 'Diabetes register' > /dev/null";
  int result = 0;
  try {
    // The cold run: the demo setup is made.
    TimeCommand(demo);
    std::vector<double> warm, report;
    for (int i = 0; i < runs; ++i) {
      report.push_back(TimeCommand(alone));
      warm.push_back(TimeCommand(demo));
    }
    const double base = Median(report);
    std::printf("Median of %d interleaved rounds at load %.1f (goal: run-demo.sh at most 1.5 x quorin-run)\n",
                runs, MachineLoad());
    std::printf("  quorin-run alone (baseline):  %.3f s  (spread %.0f%%)\n", base, 100 * Spread(report));
    std::printf("  scripts/run-demo.sh, warm:    %.3f s  (spread %.0f%%)  %.2f x baseline\n", Median(warm),
                100 * Spread(warm), Median(warm) / base);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "rundemo_bench: %s\n", e.what());
    result = 1;
  }
  std::error_code ignored;
  fs::remove_all(folder, ignored);
  return result;
}

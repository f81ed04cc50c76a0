// Throughput of several users on one Firebird server: 1, 2, 4 and 8
// quorin-run processes at once, each running the large demo's reports one
// after another on the Firebird data name whose program database and host are
// on a private server (scripts/fb-test-server.sh), against one process on the
// same setup with the embedded engine. Every process runs each report once per
// cycle, starting at its own place in the list, so every level runs the same
// mix of reports and the levels compare: the reports differ in cost by more
// than ten times. Prints runs per minute at each level and the runs that
// failed; the levels are measured in rounds, interleaved.
// Beside each level: the processor time one run took in the runs' processes
// and in the server, the cores the level kept busy on average, and the
// machine's load, so that a level that waits (locks, the server) tells
// itself apart from one that the machine's free cores limit.
// The summary gives each level's median over the rounds (at least five).
//   fbserver_bench [cycles] [rounds]

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <unistd.h>

#include "bench/BenchShell.h"
#include "bench/BenchTiming.h"
#include "foundation/ksFileUtilities.h"
#include "foundation/ksIniFiles.h"
#include "foundation/ksSysUtils.h"
#include "tools/common/uToolMain.h"
#include "tools/demogen/uDemoReports.h"
#include "tools/demogen/uDemoSetup.h"
#include "tools/runner/uToolSession.h"

// The embedded Firebird engine and LeakSanitizer do not go together.
extern "C" const char* __asan_default_options() {
  return "detect_leaks=0";
}

namespace fs = std::filesystem;

namespace {

std::string FileText(const std::string& path) {
  std::string text;
  ReadFileBytes(path, text);
  return text;
}

std::string Script(const std::string& name) {
  return ShellQuote(std::string(QUORIN_SOURCE_DIR) + "/scripts/" + name);
}

// The large demo setup in the layout's folder, with one administrator and the
// demo reports registered.
void MakeSetup(const TDemoLayout& layout, const TDemoData& data, const std::string& login,
               const std::string& password) {
  WriteDemoSetup(layout, data);
  if (std::system(("bash " + Script("create-program-db.sh") + " " + ShellQuote(layout.ProgramDatabaseFile))
                      .c_str()) != 0)
    throw Exception("create-program-db.sh failed");
  WriteDemoAdministrator(layout, login, "Bench", password);
}

void UseSetup(const TDemoLayout& layout) {
  setenv("QUORIN_PROGRAM_DIR", layout.ProgramDir.c_str(), 1);
  setenv("QUORIN_CONFIG_DIR", layout.ConfigDir.c_str(), 1);
}

void RegisterReports(const TDemoLayout& layout, const std::string& login, const std::string& password) {
  UseSetup(layout);
  TToolSession session;
  session.Login(DemoFirebirdDataName, login, password);
  RegisterDemoReports(std::string(QUORIN_SOURCE_DIR) + "/data/demo/reports");
}

struct TLevel {
  double RunsPerMinute = 0;
  int Failed = 0;
  // Processor seconds per run: the runs' own processes, and the server.
  double ClientCPUPerRun = 0;
  double ServerCPUPerRun = 0;
  // Processor seconds of the level per second of its wall time.
  double CoresBusy = 0;
  double Load = 0;
};

double ChildrenCPUSeconds() {
  rusage usage{};
  getrusage(RUSAGE_CHILDREN, &usage);
  return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
         (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// User and system time of a process, from /proc; 0 when it cannot be read.
double ProcessCPUSeconds(int pid) {
  if (pid <= 0) return 0;
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::size_t close = text.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream fields(text.substr(close + 2));
  std::string field;
  double ticks = 0;
  // Fields 3 onwards follow the name; utime and stime are fields 14 and 15.
  for (int number = 3; number <= 15 && fields >> field; ++number)
    if (number >= 14) ticks += std::atof(field.c_str());
  return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// Processes at once, each running every report of the list once per cycle
// (each process starting at its own place in the list).
TLevel RunLevel(const TDemoLayout& layout, const std::vector<std::string>& reports, const std::string& login,
                int processes, int cycles, const fs::path& folder, int serverPid = 0) {
  const int runsEach = cycles * static_cast<int>(reports.size());
  UseSetup(layout);
  const std::string failures = (folder / "failures").string();
  fs::remove(failures);
  std::string command;
  for (int p = 0; p < processes; ++p) {
    command += "(";
    for (int r = 0; r < runsEach; ++r) {
      const std::string& report = reports[(p + r) % reports.size()];
      const std::string out = ShellQuote((folder / ("run-" + std::to_string(p) + ".out")).string());
      command += ShellQuote(QUORIN_RUN_EXE) + " " + DemoFirebirdDataName + " " + login + " " +
                 ShellQuote(report) + " < /dev/null > " + out + " 2>&1 || { echo " + ShellQuote(report) +
                 " >> " + ShellQuote(failures) + "; cat " + out + " >> " +
                 ShellQuote((folder / "failed-runs.log").string()) + "; }; ";
    }
    command += ") & ";
  }
  command += "wait";
  const double clientBefore = ChildrenCPUSeconds(), serverBefore = ProcessCPUSeconds(serverPid);
  const auto start = std::chrono::steady_clock::now();
  std::system(command.c_str());
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const double runs = processes * runsEach;
  TLevel level;
  level.RunsPerMinute = runs * 60.0 / seconds;
  level.ClientCPUPerRun = (ChildrenCPUSeconds() - clientBefore) / runs;
  level.ServerCPUPerRun = (ProcessCPUSeconds(serverPid) - serverBefore) / runs;
  level.CoresBusy = (level.ClientCPUPerRun + level.ServerCPUPerRun) * runs / seconds;
  double loads[1] = {0};
  if (getloadavg(loads, 1) == 1) level.Load = loads[0];
  const std::string failed = FileText(failures);
  level.Failed = static_cast<int>(std::count(failed.begin(), failed.end(), '\n'));
  return level;
}

} // namespace

int main(int argc, char** argv) {
  const int cycles = argc > 1 ? std::max(1, std::atoi(argv[1])) : 1;
  const int rounds = std::max(argc > 2 ? std::atoi(argv[2]) : 5, 5);
  char pattern[] = "/tmp/quorin-fbserver-bench-XXXXXX";
  if (!mkdtemp(pattern)) {
    std::perror("fbserver_bench: mkdtemp");
    return 1;
  }
  const fs::path folder = pattern;
  const std::string serverFolder = (folder / "server").string();
  int result = 0;
  try {
    fs::create_directories(folder / "locks");
    setenv("FIREBIRD_LOCK", (folder / "locks").c_str(), 1);
    const std::string login = "bench", password = RandomPassword();
    // The runs read the user's password from the environment, never a command line.
    setenv("QUORIN_PASSWORD", password.c_str(), 1);

    std::printf("Making the large demo setup twice (embedded, server) in %s ...\n", folder.c_str());
    const TDemoData data = GenerateDemoData(DemoOptions(TDemoSize::Large, 1));
    const TDemoLayout embedded((folder / "embedded").string());
    MakeSetup(embedded, data, login, password);

    FILE* started =
        popen(("bash " + Script("fb-test-server.sh") + " start " + ShellQuote(serverFolder)).c_str(), "r");
    char line[256] = {0};
    const bool read = started && fgets(line, sizeof line, started);
    if (!started || pclose(started) != 0 || !read) throw Exception("The Firebird server did not start");
    TDemoLayout server((folder / "server-setup").string());
    server.Server = Trim(line);
    server.ServerLogin = "SYSDBA";
    const int serverPid = std::atoi(FileText(serverFolder + "/firebird.pid").c_str());
    MakeSetup(server, data, login, password);
    TIniFile(server.ProgramDir + "/Installation.ini")
        .WriteString("Installation", "IBPassword", FileText(serverFolder + "/sysdba.password"));

    RegisterReports(embedded, login, password);
    RegisterReports(server, login, password);
    std::vector<std::string> reports;
    for (const auto& entry : fs::directory_iterator(std::string(QUORIN_SOURCE_DIR) + "/data/demo/reports"))
      if (entry.path().extension() == ".kql") reports.push_back(entry.path().stem().string());
    std::sort(reports.begin(), reports.end());
    // "Indicator prevalence" reads the population that "Practice indicators"
    // stores: one run of the latter on each setup first.
    for (const TDemoLayout* layout : {&embedded, static_cast<const TDemoLayout*>(&server)})
      RunLevel(*layout, {"Practice indicators"}, login, 1, 1, folder);

    std::printf("Each process runs the %zu demo reports %d time%s, %d rounds; server %s\n", reports.size(),
                cycles, cycles == 1 ? "" : "s", rounds, server.Server.c_str());
    const std::vector<int> levels = {1, 2, 4, 8};
    std::map<int, std::vector<TLevel>> byLevel;
    std::vector<TLevel> baseline;
    for (int round = 1; round <= rounds; ++round) {
      auto print = [round](const char* where, int processes, const TLevel& level) {
        std::printf("round %d: %s, %d process%s: %.1f runs/min (%d failed); per run %.2f s in the runs, "
                    "%.2f s in the server; %.2f cores busy; load %.1f\n",
                    round, where, processes, processes == 1 ? "" : "es", level.RunsPerMinute, level.Failed,
                    level.ClientCPUPerRun, level.ServerCPUPerRun, level.CoresBusy, level.Load);
      };
      baseline.push_back(RunLevel(embedded, reports, login, 1, cycles, folder));
      print("embedded", 1, baseline.back());
      for (int processes : levels) {
        byLevel[processes].push_back(RunLevel(server, reports, login, processes, cycles, folder, serverPid));
        print("server", processes, byLevel[processes].back());
      }
      std::fflush(stdout);
    }
    // Medians of the rounds, with their spread; each level's ratio to the
    // embedded process is the median of the rounds' own ratios.
    struct TSummary {
      double Median = 0, Spread = 0;
      int Failed = 0;
    };
    auto summary = [](const std::vector<TLevel>& values) {
      std::vector<double> rates;
      TSummary result;
      for (const TLevel& v : values) {
        rates.push_back(v.RunsPerMinute);
        result.Failed += v.Failed;
      }
      result.Median = Median(rates);
      result.Spread = Spread(rates);
      return result;
    };
    const TSummary base = summary(baseline);
    std::printf("\nMedian of %d rounds (runs per minute, spread; failed runs in all rounds); load %.1f\n",
                rounds, MachineLoad());
    std::printf("  embedded, 1 process   %8.1f  spread %.2f   failed %d\n", base.Median, base.Spread,
                base.Failed);
    for (int processes : levels) {
      const TSummary level = summary(byLevel[processes]);
      std::vector<double> ratios;
      for (int round = 0; round < rounds; ++round)
        ratios.push_back(byLevel[processes][round].RunsPerMinute / baseline[round].RunsPerMinute);
      std::printf(
          "  server, %d process%s   %8.1f  spread %.2f   failed %d   (x%.2f of embedded, spread %.2f)\n",
          processes, processes == 1 ? " " : "es", level.Median, level.Spread, level.Failed, Median(ratios),
          Spread(ratios));
    }
    // What the failed runs printed.
    const std::string failedRuns = FileText((folder / "failed-runs.log").string());
    if (!failedRuns.empty())
      std::printf("\nThe failed runs printed:\n%s\n", failedRuns.substr(0, 6000).c_str());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "fbserver_bench: %s\n", TerminalText(e.what()).c_str());
    result = 1;
  }
  std::system(("bash " + Script("fb-test-server.sh") + " stop " + ShellQuote(serverFolder)).c_str());
  std::error_code ignored;
  fs::remove_all(folder, ignored);
  return result;
}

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
// Each process works as a workstation of its own: its own program-data and
// configuration folders, whose host-system INI files send its workbooks and
// result files to an output folder of its own, so that two processes running
// one report at once measure throughput rather than collide on one workbook.
// The databases, the local host system's users and the reports are shared.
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

// The folders of one process of a level.
struct TWorkstation {
  std::string ProgramDir, ConfigDir;
};

void CopyFolder(const fs::path& from, const fs::path& to) {
  fs::create_directories(to);
  fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
}

// A workstation of the setup: copies of its program-data, configuration and
// INI folders, the INI folder named by the program data and each host INI
// writing to the workstation's own output folder; the local host system's
// database stays the setup's own.
TWorkstation MakeWorkstation(const TDemoLayout& layout, const fs::path& root) {
  TWorkstation station{(root / "program").string(), (root / "config").string()};
  const fs::path ini = root / "ini";
  CopyFolder(layout.ProgramDir, station.ProgramDir);
  CopyFolder(layout.ConfigDir, station.ConfigDir);
  fs::create_directories(ini);
  for (const auto& entry : fs::directory_iterator(layout.IniDir)) {
    if (!entry.is_regular_file() || entry.path().extension() != ".INI") continue;
    const fs::path copy = ini / entry.path().filename();
    fs::copy_file(entry.path(), copy, fs::copy_options::overwrite_existing);
    const std::string dataName = entry.path().stem().string();
    const fs::path output = root / "output" / dataName;
    fs::create_directories(output);
    TIniFile host(copy.string());
    host.WriteString("Paths", "DefaultOutputPath", output.string());
    host.WriteString("Interface", "Database", layout.LocalHostDatabaseFile);
  }
  TIniFile(station.ProgramDir + "/Inifilepath.INI").WriteString("MappedINIFile", "Path", ini.string() + "/");
  return station;
}

std::vector<TWorkstation> MakeWorkstations(const TDemoLayout& layout, int count, const fs::path& root) {
  std::vector<TWorkstation> stations;
  for (int i = 0; i < count; ++i)
    stations.push_back(MakeWorkstation(layout, root / ("station-" + std::to_string(i + 1))));
  return stations;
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

// Processes at once, each on a workstation of its own and running every
// report of the list once per cycle (each process starting at its own place
// in the list).
TLevel RunLevel(const std::vector<TWorkstation>& stations, const std::vector<std::string>& reports,
                const std::string& login, int processes, int cycles, const fs::path& folder,
                int serverPid = 0) {
  if (processes > static_cast<int>(stations.size())) throw Exception("Fewer workstations than processes");
  const int runsEach = cycles * static_cast<int>(reports.size());
  const std::string failures = (folder / "failures").string();
  fs::remove(failures);
  std::string command;
  for (int p = 0; p < processes; ++p) {
    command += "(export QUORIN_PROGRAM_DIR=" + ShellQuote(stations[p].ProgramDir) +
               " QUORIN_CONFIG_DIR=" + ShellQuote(stations[p].ConfigDir) + "; ";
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
    // stores: one run of the latter on each setup first, which also makes
    // the installation's own files that the workstations then copy.
    const std::vector<int> levels = {1, 2, 4, 8};
    const int most = *std::max_element(levels.begin(), levels.end());
    for (const TDemoLayout* layout : {&embedded, static_cast<const TDemoLayout*>(&server)}) {
      UseSetup(*layout);
      RunLevel({{layout->ProgramDir, layout->ConfigDir}}, {"Practice indicators"}, login, 1, 1, folder);
    }
    const std::vector<TWorkstation> embeddedStations =
        MakeWorkstations(embedded, 1, folder / "embedded-stations");
    const std::vector<TWorkstation> serverStations =
        MakeWorkstations(server, most, folder / "server-stations");

    std::printf("Each process runs the %zu demo reports %d time%s, %d rounds; server %s\n", reports.size(),
                cycles, cycles == 1 ? "" : "s", rounds, server.Server.c_str());
    std::map<int, std::vector<TLevel>> byLevel;
    std::vector<TLevel> baseline;
    for (int round = 1; round <= rounds; ++round) {
      auto print = [round](const char* where, int processes, const TLevel& level) {
        std::printf("round %d: %s, %d process%s: %.1f runs/min (%d failed); per run %.2f s in the runs, "
                    "%.2f s in the server; %.2f cores busy; load %.1f\n",
                    round, where, processes, processes == 1 ? "" : "es", level.RunsPerMinute, level.Failed,
                    level.ClientCPUPerRun, level.ServerCPUPerRun, level.CoresBusy, level.Load);
      };
      baseline.push_back(RunLevel(embeddedStations, reports, login, 1, cycles, folder));
      print("embedded", 1, baseline.back());
      for (int processes : levels) {
        byLevel[processes].push_back(
            RunLevel(serverStations, reports, login, processes, cycles, folder, serverPid));
        print("server", processes, byLevel[processes].back());
      }
      std::fflush(stdout);
    }
    // Medians of the rounds, with their spread; each level's ratio to the
    // embedded process is the median of the rounds' own ratios.
    struct TSummary {
      double Median = 0, Spread = 0;
      int Failed = 0;
      // Medians of the rounds' processor seconds per run in the server and
      // of the cores the level kept busy.
      double ServerCPUPerRun = 0, CoresBusy = 0;
    };
    auto summary = [](const std::vector<TLevel>& values) {
      std::vector<double> rates, server, cores;
      TSummary result;
      for (const TLevel& v : values) {
        rates.push_back(v.RunsPerMinute);
        server.push_back(v.ServerCPUPerRun);
        cores.push_back(v.CoresBusy);
        result.Failed += v.Failed;
      }
      result.Median = Median(rates);
      result.Spread = Spread(rates);
      result.ServerCPUPerRun = Median(server);
      result.CoresBusy = Median(cores);
      return result;
    };
    const TSummary base = summary(baseline);
    std::printf("\nMedian of %d rounds (runs per minute, spread; failed runs in all rounds); load %.1f\n",
                rounds, MachineLoad());
    std::printf("  embedded, 1 process   %8.1f  spread %.2f   failed %d   %.2f cores busy\n", base.Median,
                base.Spread, base.Failed, base.CoresBusy);
    for (int processes : levels) {
      const TSummary level = summary(byLevel[processes]);
      std::vector<double> ratios;
      for (int round = 0; round < rounds; ++round)
        ratios.push_back(byLevel[processes][round].RunsPerMinute / baseline[round].RunsPerMinute);
      std::printf(
          "  server, %d process%s   %8.1f  spread %.2f   failed %d   (x%.2f of embedded, spread %.2f)   "
          "%.2f cores busy, %.2f s per run in the server\n",
          processes, processes == 1 ? " " : "es", level.Median, level.Spread, level.Failed, Median(ratios),
          Spread(ratios), level.CoresBusy, level.ServerCPUPerRun);
    }
    // What the failed runs printed.
    const std::string failedRuns = FileText((folder / "failed-runs.log").string());
    if (!failedRuns.empty()) {
      std::printf("\nThe failed runs printed:\n%s\n", failedRuns.substr(0, 6000).c_str());
      // The server's own account of the failures: the end of its log.
      const std::string serverLog = FileText(serverFolder + "/firebird.log");
      const std::size_t shown = std::min<std::size_t>(serverLog.size(), 6000);
      std::printf("\nThe end of the server's log:\n%s\n", serverLog.substr(serverLog.size() - shown).c_str());
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "fbserver_bench: %s\n", TerminalText(e.what()).c_str());
    result = 1;
  }
  std::system(("bash " + Script("fb-test-server.sh") + " stop " + ShellQuote(serverFolder)).c_str());
  std::error_code ignored;
  fs::remove_all(folder, ignored);
  return result;
}

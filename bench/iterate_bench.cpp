// What iterating a report costs beyond its own runs: the demo report
// "Condition register" (two workbook outputs) on the large demo database,
// run once per item of a help of N items (the demo help's codes, repeated
// under new names) by the iterating runner gathering every run's two sheets
// into one target workbook, interleaved with the same N runs made one after
// the other without the runner. Prints, for N = 10, 25 and 50, the median
// (of the rounds) time of a plain run per item, the runner's time per item
// beyond it, and their ratio (goal: under 5%, flat as N grows).
//   iterate_bench [rounds]

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/BenchSession.h"
#include "engine/uQueryParams.h"
#include "engine/uQueryRunner.h"
#include "engine/uSQLHelp.h"
#include "engine/uVexaQuery.h"
#include "foundation/ksStringFuncs.h"
#include "platform/xlsx/ksXlsxWorkbook.h"
#include "platform/xlsx/ksXlsxWriter.h"
#include "tools/demogen/uDemoData.h"
#include "tools/demogen/uDemoDatabase.h"

namespace fs = std::filesystem;

namespace {

double Seconds(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// The items of the demo help built on the host, repeated under new names
// until there are count of them (the All item left out: every item is one
// code, so every run does the same kind of work).
void FillItems(TSQLHelp& help, const TSQLHelp& demo, int count) {
  help.GetItems().Clear();
  std::vector<const TSQLHelpItem*> codes;
  for (const TSQLHelpItem& item : demo.GetItems())
    if (item.GetComparator() != "IN") codes.push_back(&item);
  for (int i = 0; i < count; ++i) {
    TSQLHelpItem& item = help.GetItems().AddNew();
    item.Assign(*codes[static_cast<std::size_t>(i) % codes.size()]);
    item.Description = "Round " + IntToStr(i / static_cast<int>(codes.size()) + 1) + " " + item.Description;
    item.SetParamName(item.Description);
  }
}

// The same runs without the runner: the parameter takes each item in turn.
// The time of the runs' workbook outputs goes to outputs.
double PlainRuns(TVexaQueryRunner& runner, double& outputs) {
  TVexaQuery& query = runner.GetQuery();
  TQueryParameter& parameter = *runner.GetParameter();
  std::chrono::steady_clock::time_point outputsStart;
  outputs = 0;
  query.OnBeforeOutputs = [&](TVexaQuery&) { outputsStart = std::chrono::steady_clock::now(); };
  query.OnAfterOutputs = [&](TVexaQuery&) { outputs += Seconds(outputsStart); };
  const auto start = std::chrono::steady_clock::now();
  for (const TSQLHelpItem& item : runner.GetHelp().GetItems()) {
    parameter.CopyValues(item);
    parameter.SetComparator("=");
    if (!query.Run(false)) throw Exception("A plain run failed");
  }
  const double seconds = Seconds(start);
  query.OnBeforeOutputs = nullptr;
  query.OnAfterOutputs = nullptr;
  return seconds;
}

// Where the time beyond the runs goes: the plain runs again, each followed by
// copying its sheets into a workbook in memory (timed), which is written once
// at the end (timed). Prints the copy and the write per item.
void Breakdown(TVexaQueryRunner& runner, const std::string& target) {
  TVexaQuery& query = runner.GetQuery();
  TQueryParameter& parameter = *runner.GetParameter();
  TXlsxWorkbook workbook;
  double copy = 0;
  int n = 0;
  for (const TSQLHelpItem& item : runner.GetHelp().GetItems()) {
    parameter.CopyValues(item);
    parameter.SetComparator("=");
    if (!query.Run(false)) throw Exception("A plain run failed");
    query.ConnectExcel();
    TXlsxWorkbook& source = query.GetWorkbook();
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < source.SheetCount(); ++i) {
      char name[16];
      std::snprintf(name, sizeof name, "S%d", n++);
      workbook.CopySheet(source.Sheet(i), name);
    }
    copy += Seconds(start);
    query.DisconnectExcel();
  }
  const auto start = std::chrono::steady_clock::now();
  SaveXlsxWorkbook(workbook, target);
  const double save = Seconds(start);
  const int count = runner.GetHelp().GetItems().GetCount();
  std::printf("       breakdown: copying the sheets %.2f ms/item, writing the target %.2f ms/item\n",
              copy / count * 1000, save / count * 1000);
}

double RunnerRuns(TVexaQueryRunner& runner, const std::string& target) {
  runner.TargetWorkbook = target;
  const auto start = std::chrono::steady_clock::now();
  if (!runner.Run()) throw Exception("The iteration failed");
  const double seconds = Seconds(start);
  if (runner.SheetIndex != 2 * runner.GetHelp().GetItems().GetCount())
    throw Exception("The target has " + IntToStr(runner.SheetIndex) + " sheets");
  return seconds;
}

} // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  try {
    const fs::path folder = fs::temp_directory_path() / ("iterate_bench_" + std::to_string(getpid()));
    fs::create_directories(folder);
    const std::string database = (folder / "demo.db").string();
    std::printf("making the large demo database...\n");
    CreateDemoSQLiteDatabase(database, GenerateDemoData(DemoOptions(TDemoSize::Large, 1)));

    TBenchSession session;
    OpenBenchSession(session, folder.string(), database);
    // The demo's host-system code, which the report's statements name.
    HostDB(*session.Params).DBStorageName = "999DEMO";

    const std::string reports = std::string(QUORIN_SOURCE_DIR) + "/data/demo/reports";
    TSQLHelp demo;
    if (!demo.LoadFromFile(reports + "/Chronic conditions.kqh")) throw Exception("Cannot read the demo help");
    demo.LoadDynamicItems();

    TVexaQueryRunner runner;
    TVexaQuery& query = runner.GetQuery();
    if (!query.LoadFromFile(reports + "/Condition register.kql")) throw Exception("Cannot read the report");
    runner.ParamIndex = 0;

    std::printf("%-6s %-8s %14s %14s %14s %10s\n", "items", "round", "plain ms/item", "runner ms/item",
                "beyond ms/item", "beyond %");
    for (const int count : {10, 25, 50}) {
      FillItems(runner.GetHelp(), demo, count);
      std::vector<double> plain, beyond, ratio, outputs;
      for (int round = 1; round <= rounds; ++round) {
        const std::string target = (folder / ("target" + std::to_string(count) + ".xlsx")).string();
        double outputSeconds = 0;
        const double plainSeconds = PlainRuns(runner, outputSeconds) / count;
        outputs.push_back(outputSeconds / count);
        const double runnerSeconds = RunnerRuns(runner, target) / count;
        plain.push_back(plainSeconds);
        beyond.push_back(runnerSeconds - plainSeconds);
        ratio.push_back((runnerSeconds - plainSeconds) / plainSeconds);
        std::printf("%-6d %-8d %14.2f %14.2f %14.2f %9.1f%%\n", count, round, plainSeconds * 1000,
                    runnerSeconds * 1000, (runnerSeconds - plainSeconds) * 1000, ratio.back() * 100);
      }
      std::printf("%-6d %-8s %14.2f %14s %14.2f %9.1f%%   (goal under 5%%)\n", count, "median",
                  Median(plain) * 1000, "", Median(beyond) * 1000, Median(ratio) * 100);
      std::printf("       of a plain run, its workbook outputs %.2f ms/item (median)\n",
                  Median(outputs) * 1000);
      Breakdown(runner, (folder / "breakdown.xlsx").string());
    }
    CloseBenchSession(session);
    fs::remove_all(folder);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "iterate_bench: %s\n", e.what());
    return 1;
  }
  return 0;
}

// What iterating a report costs beyond its own runs: the demo report
// "Condition register" (two workbook outputs) on the large demo database,
// run once per item of a help of N items (the demo help's codes, repeated
// under new names). Each run is timed whole (and its workbook outputs apart),
// then what the iterating runner does after a run: taking the run's two
// sheets for the target (TXlsxSheetGatherer::Add) and, once at the end,
// writing the target; "beyond %" is that per item over the run (goal: under
// 5%, flat as N grows). The runner's whole iteration is timed too (runs
// included), and for comparison the cost of gathering through the workbook
// model (reading each sheet back and writing it again).
//   iterate_bench [rounds]

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "bench/BenchSession.h"
#include "bench/BenchTiming.h"
#include "engine/uQueryParams.h"
#include "engine/uQueryRunner.h"
#include "engine/uSQLHelp.h"
#include "engine/uVexaQuery.h"
#include "foundation/ksStringFuncs.h"
#include "platform/xlsx/ksXlsxGather.h"
#include "platform/xlsx/ksXlsxWorkbook.h"
#include "platform/xlsx/ksXlsxWriter.h"
#include "tools/demogen/uDemoData.h"
#include "tools/demogen/uDemoDatabase.h"

namespace fs = std::filesystem;

namespace {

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

// The runs without the runner, each followed by what the runner does after a
// run: its sheets taken for the target under their new names (timed apart),
// and the target written once at the end (timed apart). The time of the runs'
// workbook outputs goes to outputs.
struct TRunTimes {
  double Runs = 0, Outputs = 0, Taking = 0, Writing = 0;
};

TRunTimes RunsAndGathering(TVexaQueryRunner& runner, const std::string& target) {
  TVexaQuery& query = runner.GetQuery();
  TQueryParameter& parameter = *runner.GetParameter();
  TRunTimes times;
  std::chrono::steady_clock::time_point outputsStart;
  query.OnBeforeOutputs = [&](TVexaQuery&) { outputsStart = std::chrono::steady_clock::now(); };
  query.OnAfterOutputs = [&](TVexaQuery&) { times.Outputs += Seconds(outputsStart); };
  TXlsxSheetGatherer gatherer;
  std::set<std::string> used;
  for (const TSQLHelpItem& item : runner.GetHelp().GetItems()) {
    parameter.CopyValues(item);
    parameter.SetComparator("=");
    auto start = std::chrono::steady_clock::now();
    if (!query.Run(false)) throw Exception("A plain run failed");
    times.Runs += Seconds(start);
    start = std::chrono::steady_clock::now();
    TXlsxWorkbook& workbook = query.GetWorkbook();
    std::vector<std::string> names;
    for (int i = 0; i < workbook.SheetCount(); ++i) {
      names.push_back(UniqueSheetName(workbook.Sheet(i).Name() + " for " + item.Description, used));
      used.insert(UpperCase(names.back()));
    }
    if (!gatherer.Add(workbook, names)) throw Exception("The sheets could not be taken part for part");
    times.Taking += Seconds(start);
  }
  const auto start = std::chrono::steady_clock::now();
  gatherer.Save(target);
  times.Writing = Seconds(start);
  query.OnBeforeOutputs = nullptr;
  query.OnAfterOutputs = nullptr;
  return times;
}

// The whole iteration by the runner, with its target.
double RunnerRuns(TVexaQueryRunner& runner, const std::string& target) {
  runner.TargetWorkbook = target;
  const auto start = std::chrono::steady_clock::now();
  if (!runner.Run()) throw Exception("The iteration failed");
  const double seconds = Seconds(start);
  if (runner.SheetIndex != 2 * runner.GetHelp().GetItems().GetCount())
    throw Exception("The target has " + IntToStr(runner.SheetIndex) + " sheets");
  return seconds;
}

// For comparison, gathering through the workbook model: the runs again, each
// followed by copying its sheets into a workbook in memory (read back from
// the report's saved workbook; timed), which is written once at the end
// (timed). Prints the copy and the write per item.
void ThroughTheModel(TVexaQueryRunner& runner, const std::string& target) {
  TVexaQuery& query = runner.GetQuery();
  TQueryParameter& parameter = *runner.GetParameter();
  TXlsxWorkbook workbook;
  double copy = 0;
  int n = 0;
  for (const TSQLHelpItem& item : runner.GetHelp().GetItems()) {
    parameter.CopyValues(item);
    parameter.SetComparator("=");
    if (!query.Run(false)) throw Exception("A plain run failed");
    TXlsxWorkbook& source = query.GetWorkbook();
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < source.SheetCount(); ++i) {
      char name[16];
      std::snprintf(name, sizeof name, "S%d", n++);
      workbook.CopySheet(source.Sheet(i), name);
    }
    copy += Seconds(start);
  }
  const auto start = std::chrono::steady_clock::now();
  SaveXlsxWorkbook(workbook, target);
  const double save = Seconds(start);
  const int count = runner.GetHelp().GetItems().GetCount();
  std::printf(
      "       through the workbook model instead: copying the sheets %.2f ms/item, writing the target "
      "%.2f ms/item\n",
      copy / count * 1000, save / count * 1000);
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

    std::printf("%-6s %-6s %12s %12s %12s %12s %10s %14s\n", "items", "round", "run ms", "outputs ms",
                "taking ms", "writing ms", "beyond %", "runner ms/item");
    for (const int count : {10, 25, 50}) {
      FillItems(runner.GetHelp(), demo, count);
      std::vector<double> run, outputs, taking, writing, ratio, whole;
      for (int round = 1; round <= rounds; ++round) {
        const std::string target = (folder / ("target" + std::to_string(count) + ".xlsx")).string();
        const TRunTimes times = RunsAndGathering(runner, target);
        run.push_back(times.Runs / count);
        outputs.push_back(times.Outputs / count);
        taking.push_back(times.Taking / count);
        writing.push_back(times.Writing / count);
        ratio.push_back((taking.back() + writing.back()) / run.back());
        whole.push_back(RunnerRuns(runner, target) / count);
        std::printf("%-6d %-6d %12.2f %12.2f %12.3f %12.3f %9.1f%% %14.2f\n", count, round, run.back() * 1000,
                    outputs.back() * 1000, taking.back() * 1000, writing.back() * 1000, ratio.back() * 100,
                    whole.back() * 1000);
      }
      std::printf("%-6d %-6s %12.2f %12.2f %12.3f %12.3f %9.1f%% %14.2f   (goal: beyond under 5%%)\n", count,
                  "median", Median(run) * 1000, Median(outputs) * 1000, Median(taking) * 1000,
                  Median(writing) * 1000, Median(ratio) * 100, Median(whole) * 1000);
      ThroughTheModel(runner, (folder / "model.xlsx").string());
    }
    CloseBenchSession(session);
    fs::remove_all(folder);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "iterate_bench: %s\n", e.what());
    return 1;
  }
  return 0;
}

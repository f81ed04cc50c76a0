// The SQL help windows on a small demo setup with 2,000 registered helps in
// 50 categories and a dynamic help of 20,000 rows, on Qt's offscreen
// platform, rounds interleaved:
//  - the help list dialog from its creation to its window shown and
//    answering (it reads the registrations as a job; goal: under 200 ms),
//    and to its tree built, against the baseline of reading the same
//    registrations alone (itself against the rows sorted by the database);
//  - the item selection from its creation to its first rows shown (the items
//    are built as a job), against the baseline of building the items alone
//    (goal: first rows under 100 ms), and the slowest keystroke of a filter
//    typed and erased again on the shown rows.
// Prints the machine's load, each round, and the median and spread.
//   sqlhelplist_bench [rounds]

#include <QApplication>
#include <QListView>
#include <QTreeWidget>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "bench/BenchDemo.h"
#include "bench/BenchShell.h"
#include "bench/BenchTiming.h"
#include "designer/uSQLHelpListDlg.h"
#include "engine/uSQLHelp.h"
#include "hostdb/ksErrorSink.h"
#include "hostdb/uHostObjects.h"
#include "hostdb/uKsQuery.h"
#include "hostdb/uSQLDM.h"
#include "shell/uShellServices.h"
#include "tools/demogen/uDemoSetup.h"
#include "tools/runner/uToolSession.h"
#include "ui/uSessionWork.h"
#include "ui/uShellWindow.h"

// The embedded Firebird engine and LeakSanitizer do not go together.
extern "C" const char* __asan_default_options() {
  return "detect_leaks=0";
}

namespace fs = std::filesystem;
using TClock = std::chrono::steady_clock;

namespace {

std::string Load() {
  std::ifstream in("/proc/loadavg");
  std::string one, five, fifteen;
  in >> one >> five >> fifteen;
  return one + " " + five + " " + fifteen;
}

void Report(const char* what, const std::vector<double>& measured, const std::vector<double>& baseline,
            double goalMs) {
  const auto [low, high] = std::minmax_element(measured.begin(), measured.end());
  std::printf("%s: median %.1f ms (rounds %.1f to %.1f ms; goal under %.0f ms), baseline median %.1f ms, "
              "ratio %.2f\n",
              what, Median(measured) * 1000, *low * 1000, *high * 1000, goalMs, Median(baseline) * 1000,
              Median(measured) / Median(baseline));
}

void WaitWhile(const std::function<bool()>& busy) {
  while (busy())
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
}

} // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  const fs::path folder = fs::temp_directory_path() / ("sqlhelplist_bench_" + std::to_string(getpid()));
  int result = 0;
  try {
    fs::create_directories(folder / "locks");
    setenv("FIREBIRD_LOCK", (folder / "locks").c_str(), 1);
    const TDemoLayout layout((folder / "demo").string());
    const std::string login = "bench", password = RandomPassword();
    MakeBenchDemo(layout, GenerateDemoData(DemoOptions(TDemoSize::Small, 1)), login, password);
    int qtArgc = 1;
    QApplication application(qtArgc, argv);
    TToolSession session;
    session.Login(DemoSQLiteDataName, login, password);
    THooksToken shell = InstallShellServices(session.Params());
    InstallShellMessagePump();
    TRecordingPrompter prompter;
    TShellContext context{session.Params(), session.DataModule(), prompter,
                          [] { return SessionWork().Busy(); }};

    std::printf("load before setting up: %s\n", Load().c_str());
    for (int i = 0; i < 2000; ++i) {
      TSQLHelp help;
      help.SetHelpName("Bench help " + std::to_string(i));
      help.Category = "Category " + std::to_string(i % 50);
      help.Description = "A help of the benchmark";
      help.ParamType = ptText;
      help.EditDate = Now();
      TSQLHelpItem& item = help.GetItems().AddNew();
      item.SetParamName("Item");
      item.SetParamType(ptText);
      item.SetValue1(Variant("A"));
      help.NewGUID();
      help.Loaded = true;
      if (!help.SaveToDB() || !help.SaveXML()) throw Exception("A help could not be registered");
    }
    THostDataBase& host = HostDB(session.Params());
    // The bench's table is set-up work, made with the metadata guard lifted.
    host.SetMetadataGuarded(false);
    host.HostExecSQL(
        "CREATE TABLE BENCHCODES AS WITH RECURSIVE N(I) AS (SELECT 0 UNION ALL SELECT I + 1 FROM N "
        "WHERE I < 19999) SELECT printf('X%05d', I) AS CODE, 'Clinical term number ' || I AS TERM "
        "FROM N");
    host.SetMetadataGuarded(true);
    TSQLHelp codes;
    codes.SetHelpName("Bench codes");
    codes.SQLHelpType = shtDynamic;
    codes.Description = "20,000 codes";
    codes.SQLSelectString = "CODE, TERM FROM BENCHCODES ORDER BY CODE";
    codes.FormatString = "1 + ' ' + 2";
    codes.SQLParameter = 1;
    codes.Loaded = true;

    // As the program's command: the session's list, read by the dialog's job.
    TSQLHelpList& list = *SessionSQLHelpList();
    std::vector<double> listShown, listOpen, treeBuilt, listRead, sortedRead, itemsShown, itemsBuilt, filter;
    std::printf("load at the start of the rounds: %s\n", Load().c_str());
    for (int round = 1; round <= rounds; ++round) {
      auto start = TClock::now();
      {
        TSQLHelpList alone;
        alone.LoadFromDB();
        alone.Sort();
      }
      listRead.push_back(Seconds(start));

      start = TClock::now();
      int nodes = 0;
      {
        TSQLHelpListDlg dialog(context, list, ptNone, false);
        dialog.show();
        QCoreApplication::processEvents();
        listShown.push_back(Seconds(start));
        WaitWhile([&] { return dialog.Loading(); });
        listOpen.push_back(Seconds(start));
        start = TClock::now();
        dialog.BuildTree();
        treeBuilt.push_back(Seconds(start));
        nodes = dialog.TreeSQLHelp->topLevelItem(0)->childCount();
        WaitWhile([] { return SessionWork().Busy(); });
      }

      codes.ItemsLoaded = false;
      start = TClock::now();
      codes.LoadDynamicItems();
      itemsBuilt.push_back(Seconds(start));

      codes.ItemsLoaded = false;
      start = TClock::now();
      int rows = 0, filtered = 0;
      {
        TSelSQLHelpItemDlg dialog(context, codes, true);
        dialog.show();
        WaitWhile([&] { return dialog.Loading(); });
        QCoreApplication::processEvents();
        itemsShown.push_back(Seconds(start));
        rows = dialog.ListSQLHelpItems->model()->rowCount();
        // Typed into the filter a key at a time, then erased again: the
        // slowest keystroke (erasing the last key shows every row again).
        double slowest = 0;
        const QString typed = "1999";
        for (int keys = 1; keys <= 2 * typed.size(); ++keys) {
          const int length = keys <= typed.size() ? keys : 2 * typed.size() - keys;
          start = TClock::now();
          dialog.EditFilter->setText(typed.left(length));
          QCoreApplication::processEvents();
          slowest = std::max(slowest, Seconds(start));
          if (length == typed.size()) filtered = dialog.ListSQLHelpItems->model()->rowCount();
        }
        filter.push_back(slowest);
        WaitWhile([] { return SessionWork().Busy(); });
      }
      // The same rows as the program database returns them sorted itself
      // (whole rows sorted), for comparison with the read alone; last in
      // the round, as its memory churn would slow what follows it.
      start = TClock::now();
      {
        auto read =
            RequiredDataModuleSQL().NewQuery({"select * from KSSQLHELP", "order by CATEGORY, HELPNAME"}, {});
        read->Open();
        int sortedRows = 0;
        for (; !read->Eof(); read->Next())
          ++sortedRows;
        read->Close();
        if (sortedRows != 2000)
          throw Exception("The sorted read gave " + std::to_string(sortedRows) + " rows");
      }
      sortedRead.push_back(Seconds(start));
      std::printf(
          "round %d: list shown %.1f ms, filled %.1f ms (%d categories; read alone %.1f ms, tree alone %.1f "
          "ms), items shown %.1f ms (%d rows; built alone %.1f ms), slowest filter key %.1f ms (%d rows)\n",
          round, listShown.back() * 1000, listOpen.back() * 1000, nodes, listRead.back() * 1000,
          treeBuilt.back() * 1000, itemsShown.back() * 1000, rows, itemsBuilt.back() * 1000,
          filter.back() * 1000, filtered);
    }
    std::printf("load at the end: %s\n", Load().c_str());
    Report("help list read, sorted in memory", listRead, sortedRead, 200);
    Report("help list shown", listShown, listRead, 200);
    Report("help list filled", listOpen, listRead, 200);
    Report("items shown", itemsShown, itemsBuilt, 100);
    Report("slowest filter keystroke", filter, itemsBuilt, 100);
    shell.Remove();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "sqlhelplist_bench: %s\n", e.what());
    result = 1;
  }
  std::error_code ignored;
  fs::remove_all(folder, ignored);
  return result;
}

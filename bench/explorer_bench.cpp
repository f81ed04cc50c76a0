// The explorer and the table viewer on a large setup: 5,000 reports in 200
// categories, a host of 5,000 tables and one table of 1,000,000 rows, on
// Qt's offscreen platform. Each round, interleaved, times:
//  - opening the explorer until its Queries tree is shown, against the
//    baseline of the engine reading the same categories and reports with no
//    window (goal: under 500 ms);
//  - the Database page's tree of the 5,000 tables (part of the goal too);
//  - the refresh of one report's node after a save (goal: under 100 ms),
//    against the baseline of reading that report's row;
//  - a table viewer's Data page until its first rows show (goal: under
//    200 ms), against the baseline of reading the first batch straight from
//    the host's connection.
// It prints the machine's load and each measure's median, spread and ratio.
//   explorer_bench [rounds]

#include <QApplication>
#include <QTabWidget>
#include <QTreeWidget>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/BenchDemo.h"
#include "bench/BenchShell.h"
#include "bench/BenchTiming.h"
#include "designer/uTableForm.h"
#include "engine/uEngineStart.h"
#include "engine/uQueryCats.h"
#include "engine/uVexaQuery.h"
#include "foundation/uQuorinParams.h"
#include "hostdb/ksErrorSink.h"
#include "hostdb/uDataDictionary.h"
#include "hostdb/uHostObjects.h"
#include "hostdb/uKsQuery.h"
#include "hostdb/uSQLDM.h"
#include "hostdb/uTableCats.h"
#include "platform/db/ksDBConnection.h"
#include "shell/uExplorer.h"
#include "shell/uMAIN.h"
#include "shell/uShellServices.h"
#include "tools/demogen/uDemoSetup.h"
#include "ui/uRvnClientDM.h"
#include "ui/uSessionWork.h"

// The embedded Firebird engine and LeakSanitizer do not go together.
extern "C" const char* __asan_default_options() {
  return "detect_leaks=0";
}

namespace fs = std::filesystem;
using TClock = std::chrono::steady_clock;

namespace {

std::string LoadAverage() {
  // The file starts with the averages over 1, 5 and 15 minutes; the fields after them are not
  // read.
  std::ifstream in("/proc/loadavg");
  std::string one, five, fifteen;
  in >> one >> five >> fifteen;
  return one + " " + five + " " + fifteen;
}

// Runs the event loop until the session's work is done. WaitForMoreEvents sleeps between events
// instead of spinning. When nothing is busy it returns without handling a single event, which is
// why callers add a processEvents of their own where the window must catch up.
void WaitIdle() {
  while (SessionWork().Busy())
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
}

// One measure with a time per round in each vector, all in seconds; Print turns them into
// milliseconds. Both vectors need at least one value before Print is called, which the minimum of
// one round ensures.
struct TMeasure {
  const char* Name;
  double GoalSeconds;
  std::vector<double> Window, Baseline;
  void Print() const {
    const double window = Median(Window), base = Median(Baseline);
    const auto [low, high] = std::minmax_element(Window.begin(), Window.end());
    std::printf("  %-34s %8.1f ms (spread %.1f-%.1f ms; goal %.0f ms)  baseline %8.1f ms  ratio %.1f\n", Name,
                window * 1000, *low * 1000, *high * 1000, GoalSeconds * 1000, base * 1000,
                base > 0 ? window / base : 0.0);
  }
};

// Fills the demo with the bench's load: reports in the program database, tables on the host, and
// the KSTABLES rows that tie the two together. The lists in memory are read again at the end,
// since most of the rows go in by plain SQL.
void Populate(TDataModuleSQL& dataModule, THostDataBase& host) {
  for (int c = 0; c < 200; ++c) {
    TVexaQueryCat category;
    category.SetNameAndImage("Category " + std::to_string(c), c % 4);
    // The category is stored before its reports, because their rows carry its CategoryID.
    if (!category.SaveToDB()) throw Exception("A category could not be stored");
    THostDataBase& program = dataModule.ProgramDatabase();
    // One transaction for the 25 reports of a category, so 200 commits instead of 5,000. The GUID
    // is c * 100 + r, unique because r stays below 100: category 3, report 7 gives {307}.
    program.HostBeginTransaction();
    for (int r = 0; r < 25; ++r)
      dataModule
          .NewQuery(
              {"insert into KSSQLFILES (SQLNAME, GUID, QUERYPUBLISHED, CATEGORYID, QUERYVERSION, ISTEMPLATE)",
               "values (:N, :G, 'Y', :C, 1, 'N')"},
              {Variant("Report " + std::to_string(c) + "-" + std::to_string(r)),
               Variant("{" + std::to_string(c * 100 + r) + "}"), Variant(category.CategoryID)})
          ->ExecSQL();
    program.HostCommitTransaction();
  }
  // The bench's own tables are set-up work, not a user's statements: the
  // guard on statements that alter the host's schema is lifted while they are made.
  host.SetMetadataGuarded(false);
  TDBConnection& connection = host.GetConnection();
  // All 5,000 tables are made in one transaction on the bare connection, which saves a commit for
  // each.
  connection.StartTransaction();
  for (int t = 0; t < 5000; ++t)
    connection.ExecSQL("create table BENCH" + std::to_string(t) + " (ID integer, NAME varchar(20))");
  connection.Commit();
  host.HostExecSQL("create table BIGROWS (ID integer, NAME varchar(20), VALUE real)");
  // The recursion starts at 0 and adds a row while i is below 999999, so it yields 0 to 999999,
  // exactly 1,000,000 rows. The last is 'row 999999' with the value 499999.5.
  host.HostExecSQL("with recursive n(i) as (select 0 union all select i + 1 from n where i < 999999) "
                   "insert into BIGROWS select i, 'row ' || i, i * 0.5 from n");
  // Put back before the measurements, so the windows work with a guarded host.
  host.SetMetadataGuarded(true);
  // Every table in one shown category.
  dataModule
      .NewQuery({"insert into KSTABLECATEGORIES (CATEGORYNAME, IMAGEINDEX) values ('Bench tables', 0)"}, {})
      ->ExecSQL();
  // Takes the highest id for that of the category just inserted, which holds as long as ids are
  // given out in rising order.
  const int64_t categoryID = dataModule.GetIntegerFromSQL("select max(CATEGORYID) from KSTABLECATEGORIES");
  THostDataBase& program = dataModule.ProgramDatabase();
  program.HostBeginTransaction();
  // Only the BENCH tables are put in the category; BIGROWS gets no row here and is opened by name
  // later.
  for (int t = 0; t < 5000; ++t)
    dataModule
        .NewQuery({"insert into KSTABLES (TABLENAME, TABDESCRIPTION, CATEGORYID) values (:T, '', :C)"},
                  {Variant("BENCH" + std::to_string(t)), Variant(categoryID)})
        ->ExecSQL();
  program.HostCommitTransaction();
  // The categories and relations held in memory were read before these rows and tables existed, so
  // both are loaded again.
  dataModule.GetTableCategories().LoadFromDB();
  host.RefreshDBRelationList();
}

} // namespace

int main(int argc, char** argv) {
  // At least one round, as the medians and the minimum and maximum need a value.
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  // mkdtemp writes the final name over the X characters, so this must be a writable array and not
  // a pointer to a literal.
  char pattern[] = "/tmp/explorer-bench-XXXXXX";
  if (!mkdtemp(pattern)) return 1;
  const fs::path folder = pattern;
  // Must come before the QApplication, which picks its platform when it is constructed.
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  fs::create_directories(folder / "locks");
  setenv("FIREBIRD_LOCK", (folder / "locks").c_str(), 1);
  // Qt sees only the program name, not the rounds argument. QApplication keeps a reference to this
  // variable, so it must live as long as the application.
  int qtArgc = 1;
  QApplication application(qtArgc, argv);
  int result = 0;
  try {
    const TDemoLayout layout((folder / "demo").string());
    // The same pair is used to make the demo and, through the command line below, to log in to it.
    const std::string login = "bench", password = RandomPassword();
    MakeBenchDemo(layout, GenerateDemoData(DemoOptions(TDemoSize::Small, 1)), login, password);

    TQuorinParams params;
    TRecordingPrompter prompter;
    TDataModuleSQL dataModule(std::make_shared<TPrompterErrorSink>(prompter));
    THooksToken hooks = InstallEngineServices(params, dataModule);
    // Joined into one token, so that the single Remove at the end takes out both sets of services.
    hooks.Join(InstallShellServices(params));
    TRvnClientDM clientDM(prompter);
    TShellContext context{params, dataModule, prompter, [] { return SessionWork().Busy(); }};
    {
      // The form lives in a block of its own, so it is destroyed before the session's work and the
      // hooks are taken down.
      TMainForm form(context, ReadCommandLine({DemoSQLiteDataName, login, password}));
      bool started = false, done = false;
      // The callback writes to locals of this block, so the loop below must not be left before
      // done is set. The result is kept apart from done, as a failed login also ends the wait.
      form.InitialiseInterfaces([&](bool ok) {
        started = ok;
        done = true;
      });
      while (!done)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
      // Lets work that goes on after the login finish, so that it does not run into the
      // measurements.
      WaitIdle();
      if (!started) throw Exception("The bench user could not log in");
      THostDataBase& host = HostDB(params);
      std::printf("Making 5,000 reports in 200 categories, 5,000 tables and 1,000,000 rows...\n");
      Populate(dataModule, host);

      TMeasure open{"explorer opened (Queries tree)", 0.5, {}, {}},
          database{"Database page (5,000 tables)", 0.5, {}, {}},
          refresh{"refresh of a report after a save", 0.1, {}, {}},
          data{"Data page, first rows of 1M", 0.2, {}, {}};
      for (int round = 0; round < rounds; ++round) {
        auto start = TClock::now();
        {
          // The list is local to this block, so its release counts in the baseline too, and the
          // explorer below has to load its own.
          TVexaQueryCatList list;
          list.LoadFromDB(true);
          for (TVexaQueryCat& category : list)
            category.LoadQueries();
        }
        open.Baseline.push_back(Seconds(start));
        // The clock starts before the constructor, so building the window, loading the categories
        // and showing the tree all count.
        start = TClock::now();
        TExplorerForm explorer(context);
        explorer.show();
        WaitIdle();
        // Handles what the finished work left in the event queue, so that it falls inside the
        // measured time.
        QCoreApplication::processEvents();
        open.Window.push_back(Seconds(start));
        // The checks stand after the clock has been read: they make sure a fast time was not that
        // of a half-filled tree, without adding to it.
        if (explorer.TreeSQL->topLevelItemCount() != 200) throw Exception("The Queries tree is incomplete");

        start = TClock::now();
        explorer.PagesExplorer->setCurrentIndex(1);
        WaitIdle();
        QCoreApplication::processEvents();
        database.Window.push_back(Seconds(start));
        int relations = 0;
        // Counts the items without children, which are the tables when the categories are filled.
        // An empty category counts as well, so the test is for at least 5,000.
        for (QTreeWidgetItemIterator it(explorer.TreeDB); *it; ++it)
          relations += (*it)->childCount() == 0 ? 1 : 0;
        if (relations < 5000) throw Exception("The Database tree is incomplete");
        // This page has no baseline of its own: it takes the round's reading of categories and
        // reports, so its ratio compares the tree of tables with that.
        database.Baseline.push_back(open.Baseline.back());

        // Each round takes the first report of another category, so no node is refreshed twice.
        // The number of rounds must not exceed the number of categories.
        TVexaQuery* report = explorer.QueryCategories()->GetItem(round)->GetQueries().GetItem(0);
        start = TClock::now();
        TVexaQuery again;
        again.SQLID = report->SQLID;
        again.ReadFromDB();
        refresh.Baseline.push_back(Seconds(start));
        // The switch back to the Queries page happens before the clock starts, so only the refresh
        // of the node is timed.
        explorer.PagesExplorer->setCurrentIndex(0);
        start = TClock::now();
        explorer.RefreshQueryNode(report->SQLID);
        WaitIdle();
        refresh.Window.push_back(Seconds(start));

        start = TClock::now();
        {
          // Reads as many rows as the viewer's first batch, and turns each value into text.
          // Preparing and releasing the statement are part of the time.
          auto statement = host.GetConnection().Prepare("select * from BIGROWS", false);
          statement->Open();
          for (int i = 0; i < TRelationDataModel::BatchRows && !statement->Eof(); ++i) {
            for (int f = 0; f < statement->FieldCount(); ++f)
              (void)VarToStr(statement->FieldValue(f));
            statement->Next();
          }
        }
        data.Baseline.push_back(Seconds(start));
        TShellWindow* shell = CreateTableWindow(context, host.DBName, "BIGROWS");
        if (!shell) throw Exception("No table window for BIGROWS");
        // The cast is unchecked and relies on CreateTableWindow making a TTableForm; another kind
        // of window here would be undefined behaviour.
        auto* window = static_cast<TTableForm*>(&shell->Window());
        window->show();
        // The window is shown and idle before the clock starts, so the time covers the Data page
        // alone and not the opening of the viewer.
        WaitIdle();
        start = TClock::now();
        window->RzPageControl1->setCurrentWidget(window->TabData);
        // The model may not exist yet just after the page change, so it is tested before its rows.
        // The loop ends only when a row arrives, so the table must not be empty.
        while (!window->DataModel() || window->DataModel()->rowCount() == 0)
          QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
        QCoreApplication::processEvents();
        data.Window.push_back(Seconds(start));
        // The window is deleted here in each round, and the wait lets any work still running end
        // before the next round is timed.
        delete window;
        WaitIdle();
      }
      std::printf("Median of %d interleaved rounds; load average %s\n", rounds, LoadAverage().c_str());
      for (const TMeasure* measure : {&open, &database, &refresh, &data})
        measure->Print();
      form.close();
      WaitIdle();
    }
    FreeSessionWork();
    hooks.Remove();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "explorer_bench: %s\n", e.what());
    result = 1;
  }
  // The overload with an error code does not throw, so a file that cannot be removed changes
  // neither the exit code nor the end of the run. By now the objects of the try block are gone.
  std::error_code ignored;
  fs::remove_all(folder, ignored);
  return result;
}

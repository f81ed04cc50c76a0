// The iterating runner: a query run once per help item on an SQLite host
// (with the catalogue in an embedded Firebird program database), the
// comparator rule, step counts, cancelling, and the sheets of every run
// gathered into a target workbook read back from its file.

#include "engine/uQueryRunner.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "engine/outputs/uOutputGrid.h"
#include "engine/outputs/uQueryOutput.h"
#include "engine/uEngineStart.h"
#include "engine/uStatements.h"
#include "engine/uVexaQuery.h"
#include "foundation/ksStringFuncs.h"
#include "hostdb/uHostDBUtils.h"
#include "hostdb/uHostObjects.h"
#include "platform/xlsx/ksXlsxReader.h"
#include "platform/xlsx/ksXlsxWorkbook.h"
#include "tests/hostdb/DataModuleTestSupport.h"
#include "tests/platform/FirebirdTestProcess.h"
#include "tests/support/FixedClock.h"
#include "tests/support/XlsxTestSupport.h"

namespace {

// Fixture for runs against a host table PATIENT with three rows: 1 Ann, 2 Bob, 3 Cy. The runner's
// query carries one integer parameter, Pick, as the parameter to iterate. A test adds statements,
// help items and outputs, calls Run, and sees what happens inside it through OnProgress, since
// most per-run state has been overwritten by the time Run returns.
class QueryRunnerTest : public DataModuleTest {
protected:
  void SetUp() override {
    DataModuleTest::SetUp();
    // A skip raised in the base SetUp only returns from that function, so it has to be checked
    // here before Params and DM are used.
    if (IsSkipped()) return;
    Hooks.Remove();
    Hooks = InstallEngineHooks(*Params, *DM);
    Params->SQLScriptPath = (Tmp.Path() / "sql").string();
    Params->DefaultOutputPath = (Tmp.Path() / "out").string();
    std::filesystem::create_directories(Params->SQLScriptPath);
    std::filesystem::create_directories(Params->DefaultOutputPath);
    // A failed ASSERT leaves SetUp at once with Runner still null. The test body is then not run,
    // and TearDown copes because resetting an empty pointer does nothing.
    ASSERT_TRUE(ConnectProgramDBCopy(DM->ProgramDatabase(), Tmp));
    ASSERT_TRUE(ConnectSQLiteHost());
    THostDataBase& host = HostDB(*Params);
    ASSERT_TRUE(host.HostExecSQL("CREATE TABLE PATIENT (ID INTEGER, NAME VARCHAR(20))"));
    ASSERT_TRUE(host.HostExecSQL("INSERT INTO PATIENT VALUES (1, 'Ann'), (2, 'Bob'), (3, 'Cy')"));
    Runner = std::make_unique<TVexaQueryRunner>();
    Query().SetSQLName("Iterated");
    Query().NewGUID();
    TQueryParameter& pick = Query().GetParameters().AddNew();
    pick.SetParamName("Pick");
    pick.SetParamType(ptInteger);
    pick.SetComparator("IN");
    // The starting value is text although the parameter is an integer; the help items pass their
    // values as text in the same way.
    pick.SetValue1(Variant(std::string("1")));
    // Index 0 is the Pick parameter just added. An index of -1 means no iteration, so the query
    // runs once.
    Runner->ParamIndex = 0;
  }

  void TearDown() override {
    // The runner and its query must go before the base fixture takes down what they were built on.
    // Left to the member's destructor, they would outlive that TearDown.
    Runner.reset();
    DataModuleTest::TearDown();
  }
  TVexaQuery& Query() { return Runner->GetQuery(); }
  void AddStatement(const std::string& sql) { Query().GetStatements().AddNew().SetSQL(sql); }
  // Returns the stored item so that a test can turn it into a list item afterwards, with another
  // type and several values.
  TSQLHelpItem& AddItem(const std::string& name, const std::string& value,
                        const std::string& comparator = "=") {
    TSQLHelpItem& item = Runner->GetHelp().GetItems().AddNew();
    item.SetParamName(name);
    item.Description = name;
    item.SetParamType(ptInteger);
    item.SetValue1(Variant(value));
    item.SetComparator(comparator);
    return item;
  }
  void AddOutput(const std::string& name) {
    TQueryOutput* output = Query().GetOutputs().AddNew(otOutputGrid);
    output->SetOutputName(name);
  }
  // Each run leaves one sheet per output in the query's workbook, holding
  // the item it ran for, as the outputs' workbook writer does.
  void WriteSheetsOnEachRun() {
    Runner->OnProgress = [this](TVexaQuery& query, int) {
      // Progress is reported for each statement, so the check for statement 0 makes this happen
      // once per run. It also does nothing while the query has no workbook open.
      if (query.CurrentStatementIndex != 0 || !query.ExcelConnected()) return;
      TXlsxWorkbook& workbook = query.GetWorkbook();
      // Sheets are deleted from the last down, so the workbook holds only this run's sheets and
      // the names added below cannot meet those of the run before.
      while (workbook.SheetCount() > 0)
        workbook.DeleteSheet(workbook.SheetCount() - 1);
      for (int i = 0; i < query.GetOutputs().GetCount(); ++i) {
        TXlsxSheet& sheet = workbook.AddSheet(query.GetOutputs().GetItem(i)->GetOutputName());
        sheet.SetString(1, 1, Runner->GetCurrentValueText());
        sheet.SetNumber(2, 1, i);
      }
    };
  }
  std::vector<std::string> SheetNames(const std::string& path) {
    std::vector<std::string> names;
    auto workbook = LoadXlsxWorkbook(path);
    for (int i = 0; i < workbook->SheetCount(); ++i)
      names.push_back(workbook->Sheet(i).Name());
    return names;
  }

  // The date gives the whole days and the time the fraction of a day, so their sum is 1 March
  // 2024, 09:05.
  TFixedClock Clock{TDateTime(EncodeDate(2024, 3, 1).Val + EncodeTime(9, 5, 0, 0).Val)};
  std::unique_ptr<TVexaQueryRunner> Runner;
};

TEST_F(QueryRunnerTest, EachItemRunsWithTheComparatorRule) {
  AddStatement("SELECT ID FROM PATIENT WHERE ID $VPick$");
  // This statement is there for its progress call: when it is reported, WorkingSQL still holds the
  // expanded text of the statement before it, which is what the test wants to read.
  AddStatement("SELECT 1 FROM PATIENT");
  TSQLHelpItem& all = AddItem("All", "", "IN");
  all.SetParamType(ptSQLStatement);
  // The SELECT yields IDs 1 and 2, which the marker $VPick$ turns into IN (1,2).
  all.SetValues({"Select ID FROM PATIENT WHERE ID < 3"});
  AddItem("A", "1");
  AddItem("B", "2");
  std::vector<std::string> runs;
  std::vector<std::string> comparators;
  Runner->OnProgress = [&](TVexaQuery& query, int) {
    if (query.CurrentStatementIndex == 0) comparators.push_back(Runner->GetParameter()->GetComparator());
    if (query.CurrentStatementIndex == 1) runs.push_back(ReplaceAll(JoinLines(query.WorkingSQL), "\r\n", ""));
  };
  ASSERT_TRUE(Runner->Run());
  EXPECT_TRUE(Runner->HasRun);
  // Pick starts with IN. The All item keeps IN for its list, while the single values need =
  // instead.
  EXPECT_EQ((std::vector<std::string>{"IN", "=", "="}), comparators);
  ASSERT_EQ(3u, runs.size());
  // The All item's SELECT gives the list.
  EXPECT_NE(std::string::npos, runs[0].find("WHERE ID IN (1,2)")) << runs[0];
  EXPECT_NE(std::string::npos, runs[1].find("WHERE ID = 1")) << runs[1];
  EXPECT_NE(std::string::npos, runs[2].find("WHERE ID = 2")) << runs[2];
  // The parameter keeps the last item.
  EXPECT_EQ("B", Runner->GetCurrentValueText());
  EXPECT_EQ("=", Runner->GetParameter()->GetComparator());

  // Only the exact text IN gives way: a lower-case in stays for the items.
  Query().GetStatements().GetItem(0)->SetSQL("SELECT ID FROM PATIENT");
  // The first run left = on the parameter, so it is set again here. The expected list shows that
  // the items' own = is not used this time, and that after All has run with IN the parameter's in
  // comes back for A and B.
  Runner->GetParameter()->SetComparator("in");
  comparators.clear();
  ASSERT_TRUE(Runner->Run());
  EXPECT_EQ((std::vector<std::string>{"IN", "in", "in"}), comparators);
}

TEST_F(QueryRunnerTest, StepCountsAndStatusTexts) {
  for (int i = 0; i < 4; ++i)
    AddStatement("SELECT ID FROM PATIENT");
  // An empty item list still counts as one run of the four statements.
  EXPECT_EQ(4, Runner->GetStepCount());
  for (int i = 0; i < 10; ++i)
    AddItem("Item " + IntToStr(i), IntToStr(i));
  EXPECT_EQ(40, Runner->GetStepCount());

  // A dynamic help builds its items for the count.
  TSQLHelp& help = Runner->GetHelp();
  help.GetItems().Clear();
  help.SQLHelpType = shtDynamic;
  // The select string is given without the SELECT keyword. It finds three patients, so the count
  // is 3 items times 4 statements, 12.
  help.SQLSelectString = "ID, NAME FROM PATIENT";
  help.FormatString = "2";
  help.SQLParameter = 1;
  EXPECT_EQ(12, Runner->GetStepCount());
  EXPECT_TRUE(help.ItemsLoaded);

  std::vector<int> steps;
  std::vector<std::string> texts;
  Runner->OnProgress = [&](TVexaQuery&, int step) {
    steps.push_back(step);
    texts.push_back(Runner->GetStatusText());
  };
  ASSERT_TRUE(Runner->Run());
  ASSERT_EQ(12u, steps.size());
  // Steps start at 1 and go on across the items instead of starting again for each: Cy, the third
  // item, ends at step 12.
  EXPECT_EQ(1, steps.front());
  EXPECT_EQ(12, steps.back());
  EXPECT_NE(std::string::npos, texts.back().find("\r\nFor Cy")) << texts.back();

  // No parameter: one run, and no For line.
  Runner->ParamIndex = -1;
  steps.clear();
  texts.clear();
  ASSERT_TRUE(Runner->Run());
  EXPECT_EQ(4u, steps.size());
  EXPECT_EQ(std::string::npos, texts.back().find("For")) << texts.back();
}

TEST_F(QueryRunnerTest, SheetsOfEveryRunAreGatheredUnderTheirItems) {
  AddStatement("SELECT ID FROM PATIENT WHERE ID $VPick$");
  AddOutput("Totals");
  AddItem("Alpha", "1");
  AddItem("Beta", "2");
  WriteSheetsOnEachRun();
  // The folder "gathered" is not created by the test, so the run has to make it.
  Runner->TargetWorkbook = (Tmp.Path() / "gathered" / "all.xlsx").string();
  ASSERT_TRUE(Runner->Run());
  EXPECT_FALSE(Query().ExcelConnected());
  // With a single output the sheet is named after the item alone; with two, as below, the name is
  // the output, " for " and the item.
  EXPECT_EQ((std::vector<std::string>{"Alpha", "Beta"}), SheetNames(Runner->TargetWorkbook));
  auto workbook = LoadXlsxWorkbook(Runner->TargetWorkbook);
  // Sheets are counted from 0 and cells from 1, so this is the first cell of Beta's sheet.
  const TXlsxCell* cell = workbook->Sheet(1).FindCell(1, 1);
  ASSERT_NE(nullptr, cell);
  EXPECT_EQ("Beta", cell->Text);

  // Two outputs; item texts with refused characters, a long one cut, and
  // names that meet in their first 31 characters.
  AddOutput("Detail");
  Runner->GetHelp().GetItems().Clear();
  AddItem("'01/02/2024: start'", "1");
  AddItem("A rather long description of the item one", "2");
  AddItem("A rather long description of the item two", "3");
  ASSERT_TRUE(Runner->Run());
  // Slashes and the colon become dashes. The item's leading quote may stay inside the name, but
  // the closing one would end it and is dropped. "Totals for A rather long descri" is exactly 31
  // characters; for the second long item the base is cut to 27 to make room for " (2)".
  EXPECT_EQ((std::vector<std::string>{"Totals for '01-02-2024- start", "Detail for '01-02-2024- start",
                                      "Totals for A rather long descri", "Detail for A rather long descri",
                                      "Totals for A rather long de (2)", "Detail for A rather long de (2)"}),
            SheetNames(Runner->TargetWorkbook));
  // Three items times two outputs. The count starts afresh with each Run, or the two sheets of the
  // first run would make it 8.
  EXPECT_EQ(6, Runner->SheetIndex);
}

TEST(QueryRunnerSheetNamesTest, RefusedCharactersCutsAndRepeats) {
  // Names in use are held in upper case, so "alpha" meets both entries and moves on to (3). The
  // set is not added to between cases, which is why "Sheet" can be expected twice.
  const std::set<std::string> used = {"ALPHA", "ALPHA (2)"};
  const std::pair<std::string, std::string> cases[] = {
      {"alpha", "alpha (3)"},
      {"a/b\\c?d*e[f]g:h", "a-b-c-d-e-f-g-h"},
      {"''quoted''", "quoted"},
      {"", "Sheet"},
      {"'", "Sheet"},
      {std::string(40, 'x'), std::string(31, 'x')},
      {std::string(30, 'y') + "\xC3\xA9", std::string(30, 'y')},
  };
  // The last case is 32 bytes long, as the accented letter takes two in UTF-8. A cut at 31 bytes
  // would split it, so the whole letter goes and 30 remain.
  for (const auto& [text, expected] : cases) {
    const std::string name = UniqueSheetName(text, used);
    EXPECT_EQ(expected, name) << text;
    EXPECT_TRUE(IsValidSheetName(name)) << name;
  }
}

TEST_F(QueryRunnerTest, CancelStopsTheIterationAndLeavesNoTarget) {
  AddStatement("SELECT ID FROM PATIENT");
  AddStatement("SELECT NAME FROM PATIENT");
  AddOutput("Totals");
  AddItem("Alpha", "1");
  AddItem("Beta", "2");
  AddItem("Gamma", "3");
  Runner->TargetWorkbook = (Tmp.Path() / "target.xlsx").string();
  std::vector<int> steps;
  Runner->OnProgress = [&](TVexaQuery&, int step) {
    steps.push_back(step);
    // With two statements per item, step 3 is Beta's first statement: Alpha has finished and Gamma
    // has not begun.
    if (step == 3) Runner->Cancel();
  };
  EXPECT_FALSE(Runner->Run());
  EXPECT_FALSE(Runner->HasRun);
  EXPECT_EQ((std::vector<int>{1, 2, 3}), steps);
  // Alpha's completed run leaves no partial target behind.
  EXPECT_FALSE(std::filesystem::exists(Runner->TargetWorkbook));
  // The parameter is left on the item that was cancelled, not put back.
  EXPECT_EQ("Beta", Runner->GetCurrentValueText());
}

TEST_F(QueryRunnerTest, TheQuerysOwnWorkbookIsRefusedAsTarget) {
  AddStatement("SELECT ID FROM PATIENT");
  // The refusal comes as an exception from Run, not as a false result, and leaves no workbook
  // open.
  Runner->TargetWorkbook = Query().GetWorkbookPath();
  try {
    Runner->Run();
    ADD_FAILURE() << "no error";
  } catch (const Exception& e) {
    EXPECT_NE(std::string::npos, e.Message().find("is the report's own workbook")) << e.Message();
  }
  EXPECT_FALSE(Query().ExcelConnected());
}

} // namespace

namespace {

// The run's own workbook writer fills the sheets that are gathered: one grid
// output of the patients picked by each item, read back from the target file.
TEST_F(QueryRunnerTest, RealGridOutputsOfEachRunReachTheTarget) {
  AddStatement("SELECT ID, NAME FROM PATIENT WHERE ID $VPick$ ORDER BY ID");
  // The cast holds because AddNew was asked for an otOutputGrid.
  auto& grid = static_cast<TQueryOutputGrid&>(*Query().GetOutputs().AddNew(otOutputGrid));
  grid.SetOutputName("Patients");
  grid.ExportToExcel = gekCOM;
  grid.AutoClearCells = true;
  TOutputObject& object = grid.OutputObjects.AddObject(odtDataSet, 1, 1, Query().GetStatements().GetItem(0));
  // The statement also selects ID, but only NAME is listed for the sheet, so the cells read back
  // are names alone.
  object.FieldList.AddFieldNames({"NAME"});
  TSQLHelpItem& all = AddItem("All", "", "IN");
  all.SetParamType(ptSQLStatement);
  all.SetValues({"Select ID FROM PATIENT WHERE ID < 3"});
  AddItem("Bob 01/02", "2");
  AddItem("Cy", "3");
  // A run without rows writes fewer styles: from there the sheets go through
  // the workbook model, those taken before them too.
  AddItem("Nobody", "99");
  // Ann follows the run without rows, so that a filled sheet is also gathered after the change of
  // method.
  AddItem("Ann", "1");
  Runner->TargetWorkbook = (Tmp.Path() / "gathered.xlsx").string();
  ASSERT_TRUE(Runner->Run()) << (Sink->Entries.empty() ? "" : Sink->Entries[0].Message);
  auto workbook = LoadXlsxWorkbook(Runner->TargetWorkbook);
  std::vector<std::string> names, firstCells;
  for (int i = 0; i < workbook->SheetCount(); ++i) {
    names.push_back(workbook->Sheet(i).Name());
    std::string cells;
    workbook->Sheet(i).ForEachRow([&cells](const TXlsxRowData& row) {
      for (const TXlsxCell& cell : row.Cells)
        cells += cell.Text + ";";
    });
    firstCells.push_back(cells);
  }
  EXPECT_EQ((std::vector<std::string>{"All", "Bob 01-02", "Cy", "Nobody", "Ann"}), names);
  EXPECT_EQ((std::vector<std::string>{"Ann;Bob;", "Bob;", "Cy;", "", "Ann;"}), firstCells);
  // The empty sheet of Nobody counts too.
  EXPECT_EQ(5, Runner->SheetIndex);

  // Without the run that changes the styles, every sheet is taken part for
  // part from the report's saved workbook (no longer marked selected, the
  // first sheet alone is).
  Runner->GetHelp().GetItems().Delete(3);
  // Items count from 0, so index 3 was Nobody; Ann is now the fourth and last run.
  ASSERT_TRUE(Runner->Run());
  // The report's own workbook still holds the last run, so its single sheet is the source of the
  // target's sheet4.xml.
  std::string last = ReadZipPart(Query().GetWorkbookPath(), "xl/worksheets/sheet1.xml");
  ASSERT_NE(std::string::npos, last.find(" tabSelected=\"1\""));
  // The attribute with its leading space is 16 characters long; once it is removed the two parts
  // must match byte for byte.
  last.erase(last.find(" tabSelected=\"1\""), 16);
  EXPECT_EQ(last, ReadZipPart(Runner->TargetWorkbook, "xl/worksheets/sheet4.xml"));
  EXPECT_EQ(
      "sheet All\nA1 s Ann\nA2 s Bob\nsheet Bob 01-02\nA1 s Bob\nsheet Cy\nA1 s Cy\nsheet Ann\nA1 s Ann\n",
      OpenpyxlDump(Runner->TargetWorkbook));
}

} // namespace

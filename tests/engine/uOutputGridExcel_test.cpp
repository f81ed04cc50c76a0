// Grid outputs written into the query's workbook, checked in the written
// zip's XML parts and by an independent reader (openpyxl): sheets taken,
// added and replaced in place, sizes, values as values (only marked labels
// become formulas), borders, conditional formats, sheet settings, charts,
// the workbook operations of the query and the run's write-all.

#include <charconv>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/outputs/uOutputGrid.h"
#include "engine/outputs/uOutputGridExcel.h"
#include "engine/uQueryParams.h"
#include "engine/uStatements.h"
#include "engine/uVexaQuery.h"
#include "foundation/ksFormatUtils.h"
#include "foundation/uQuorinParams.h"
#include "platform/db/ksClientDataSet.h"
#include "platform/xlsx/ksXlsxReader.h"
#include "platform/xlsx/ksXlsxWorkbook.h"
#include "platform/xlsx/ksXlsxWriter.h"
#include "tests/hostdb/DataModuleTestSupport.h"
#include "tests/support/XlsxTestSupport.h"

namespace {

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// Doubles of every magnitude and sign with 15, 16 or 17 significant digits,
// half of them ratios between -1 and 1.
std::vector<double> RandomDoubles(int count, unsigned seed) {
  // A fixed seed and plain remainders, not a standard distribution, give the same numbers with any
  // standard library, so a failure can be repeated.
  std::mt19937_64 random(seed);
  std::vector<double> values;
  for (int i = 0; i < count; ++i) {
    const int digits = 15 + static_cast<int>(random() % 3);
    std::string text = random() % 2 ? "-" : "";
    // The leading digit is 1 to 9, so the count of digits is the count of significant digits: 15 +
    // 0, 1 or 2.
    text += static_cast<char>('1' + random() % 9);
    text += '.';
    for (int d = 1; d < digits; ++d)
      text += static_cast<char>('0' + random() % 10);
    // Odd i takes an exponent from -6 to -1, so 4.2e-1 gives the ratio 0.42; even i takes -300 to
    // 300. With one digit before the point the largest text stays under 1e301 and the smallest is
    // 1e-300, both inside a double's normal range, so the parse below neither overflows nor loses
    // digits.
    const int exponent = i % 2 ? -1 - static_cast<int>(random() % 6) : static_cast<int>(random() % 601) - 300;
    text += "e" + std::to_string(exponent);
    double value = 0;
    std::from_chars(text.data(), text.data() + text.size(), value);
    values.push_back(value);
  }
  return values;
}

// What openpyxl finds: the snippet runs with the workbook loaded as wb.
std::string Openpyxl(const std::string& file, const std::string& snippet) {
  // The directory is declared before the pipe, so the pipe is closed first: pclose waits for
  // Python to end while the script's directory still exists.
  TTempDir dir;
  const std::string script = dir.File("snippet.py");
  WriteFileBytes(script, "import sys, openpyxl\nwb = openpyxl.load_workbook(sys.argv[1])\n" + snippet + "\n");
  std::string output;
  // Error output joins standard output, so a Python traceback shows up in the compared text
  // instead of being lost. The paths stand in single quotes for the shell and must not contain one
  // themselves.
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(
      popen(("/usr/bin/python3 '" + script + "' '" + file + "' 2>&1").c_str(), "r"), pclose);
  char buffer[4096];
  // A line longer than the buffer arrives in several pieces and is joined again here. If popen
  // gave no pipe, the loop is skipped and the result is empty.
  while (pipe && fgets(buffer, sizeof buffer, pipe.get()))
    output += buffer;
  return output;
}

// Fixture for the workbook tests: a host table P of ten rows, an output folder in the temp
// directory and an empty query. A test runs statements, places objects on grids, exports, and then
// reads the file back from disk. Object positions count from 1, row before column, so row 2,
// column 1 is A2.
class OutputGridExcelTest : public DataModuleTest {
protected:
  void SetUp() override {
    DataModuleTest::SetUp();
    // A skip in the base SetUp only returns from that function, so without this check the set-up
    // would go on without what the base prepares.
    if (IsSkipped()) return;
    ASSERT_TRUE(ConnectSQLiteProgramDB());
    DM->ExecSQL("CREATE TABLE KSSQLTEMPTABLES (TABLENAME VARCHAR(255), GUID VARCHAR(38), CREATEDATE DATE, "
                "HOSTDATABASE VARCHAR(50), OWNERSESSION VARCHAR(38))");
    ASSERT_TRUE(ConnectSQLiteHost());
    ASSERT_TRUE(HostDB(*Params).HostExecSQL(
        "create table P (ID integer, CODE varchar(10), NAME varchar(20), AGE integer, SEEN date)"));
    // Row i has code "00" + i, age 20 + i and the i-th of January 2024. Row 3 is the trap for the
    // writers: its name is "=1+13", a text that looks like a formula, and codes such as "001" look
    // like numbers.
    for (int i = 1; i <= 10; ++i)
      ASSERT_TRUE(HostDB(*Params).HostExecSQL(
          "insert into P values (" + std::to_string(i) + ", '00" + std::to_string(i) + "', '" +
          (i == 3 ? "=1+1" : "Name") + std::to_string(i) + "', " + std::to_string(20 + i) + ", '2024-01-" +
          (i < 10 ? "0" : "") + std::to_string(i) + "')"));
    Params->DefaultOutputPath = Tmp.File("out");
    std::filesystem::create_directories(Params->DefaultOutputPath);
    Query = std::make_unique<TVexaQuery>();
    Query->SetSQLName("Audit");
  }
  void TearDown() override {
    // The query goes first, because its statements were run on the databases that the base fixture
    // set up and now takes down.
    Query.reset();
    DataModuleTest::TearDown();
  }

  TStatement& RunStatement(const std::string& sql) {
    TStatement& statement = Query->GetStatements().AddNew();
    statement.SetSQL(sql);
    // The new statement is the last one, so Count - 1 is its index. The check is an EXPECT because
    // an ASSERT cannot stand in a function that returns a value. Tests keep the returned reference
    // while they add further statements.
    EXPECT_TRUE(Query->RunToStatement(Query->GetStatements().GetCount() - 1));
    return statement;
  }
  TQueryOutputGrid& AddGrid(const std::string& name, TGridExportKind kind) {
    // The cast is unchecked and rests on the kind asked for, otOutputGrid.
    auto& grid = static_cast<TQueryOutputGrid&>(*Query->GetOutputs().AddNew(otOutputGrid));
    grid.SetOutputName(name);
    grid.ExportToExcel = kind;
    return grid;
  }
  TOutputObject& AddDataSet(TQueryOutputGrid& grid, TStatement& statement, int row, int col,
                            const std::vector<std::string>& fields, TOutputDirection direction = odDown) {
    TOutputObject& object = grid.OutputObjects.AddObject(odtDataSet, row, col, &statement);
    object.Direction = direction;
    object.FieldList.AddFieldNames(fields);
    return object;
  }
  TOutputObject& AddLabel(TQueryOutputGrid& grid, int row, int col, const std::string& text) {
    TOutputObject& object = grid.OutputObjects.AddObject(odtText, row, col, nullptr);
    object.Text = text;
    return object;
  }
  // Writes the grid as the run's write-all does: current output first.
  void Export(TQueryOutputGrid& grid) {
    Query->SetCurrentOutput(Query->GetOutputs().IndexOf(&grid));
    grid.Export(grid.ExportToExcel);
  }
  std::string Workbook() const { return Query->GetWorkbookPath(); }
  // Sheet parts are numbered from 1 in the order in which the sheets were added.
  std::string SheetXml(int n) const {
    return ReadZipPart(Workbook(), "xl/worksheets/sheet" + std::to_string(n) + ".xml");
  }

  std::unique_ptr<TVexaQuery> Query;
};

TEST_F(OutputGridExcelTest, TheFirstOutputTakesSheetOneTheNextAddsOneAndAutoClearKeepsThePlace) {
  TStatement& all = RunStatement("SELECT * FROM P ORDER BY ID");
  // An output written elsewhere before them does not count.
  AddGrid("Files", gekNotSet);
  TQueryOutputGrid& first = AddGrid("First", gekCOM);
  TQueryOutputGrid& second = AddGrid("Second", gekCOM);
  TQueryOutputGrid& third = AddGrid("Third", gekSpeedCOM);
  AddDataSet(first, all, 1, 1, {"ID"});
  AddDataSet(second, all, 2, 2, {"NAME", "AGE"});
  AddLabel(third, 1, 1, "third");
  // Exporting one grid at a time shows the growth of the file: after the first write the sheet
  // list begins with "First", so no default sheet stands before it.
  Export(first);
  EXPECT_TRUE(
      Contains(ReadZipPart(Workbook(), "xl/workbook.xml"), "<sheets><sheet name=\"First\" sheetId=\"1\""));
  Export(second);
  Export(third);
  // The writes mark the workbook as changed, yet leave the query without a held workbook.
  EXPECT_TRUE(Query->WorkbookChanged);
  EXPECT_FALSE(Query->ExcelConnected());
  EXPECT_TRUE(
      Contains(ReadZipPart(Workbook(), "xl/workbook.xml"),
               "<sheets><sheet name=\"First\" sheetId=\"1\" r:id=\"rId1\"/><sheet name=\"Second\" "
               "sheetId=\"2\" r:id=\"rId2\"/><sheet name=\"Third\" sheetId=\"3\" r:id=\"rId3\"/></sheets>"));

  // Without AutoClearCells the output writes over the sheet: a stale cell
  // beyond the new data stays.
  TStatement& three = RunStatement("SELECT * FROM P WHERE ID <= 3 ORDER BY ID");
  // The object keeps its anchor B2 but now has three rows, so B2:C4 is written anew and B5:C11 is
  // left from the ten-row write. Name10 was the tenth row: 2 + 10 - 1 = 11, hence B11.
  second.OutputObjects.GetItem(0)->Statement = &three;
  Export(second);
  EXPECT_TRUE(Contains(SheetXml(2), "<c r=\"B11\" s=\"1\" t=\"inlineStr\"><is><t>Name10</t></is></c>"))
      << SheetXml(2);
  // With it the sheet is replaced in its old place.
  second.AutoClearCells = true;
  Export(second);
  EXPECT_FALSE(Contains(SheetXml(2), "Name10")) << SheetXml(2);
  EXPECT_TRUE(Contains(ReadZipPart(Workbook(), "xl/workbook.xml"),
                       "<sheet name=\"First\" sheetId=\"1\" r:id=\"rId1\"/><sheet name=\"Second\""));
  // The dump has one line per cell: address, kind (n number, s text) and value. Sheet Second now
  // ends at row 4, and the neighbours First and Third are untouched by its replacement.
  EXPECT_EQ("sheet First\nA1 n 1.0\nA2 n 2.0\nA3 n 3.0\nA4 n 4.0\nA5 n 5.0\nA6 n 6.0\nA7 n 7.0\nA8 n 8.0\n"
            "A9 n 9.0\nA10 n 10.0\n"
            "sheet Second\nB2 s Name1\nC2 n 21.0\nB3 s Name2\nC3 n 22.0\nB4 s =1+13\nC4 n 23.0\n"
            "sheet Third\nA1 s third\n",
            OpenpyxlDump(Workbook()));
}

TEST_F(OutputGridExcelTest, SizesValuesAndMarkedFormulasInBothKinds) {
  // Rows 1 and 3 are the two telling ones: the code "001" must keep its zeros and the name "=1+13"
  // must not turn into a formula.
  TStatement& all = RunStatement("SELECT * FROM P WHERE ID IN (1, 3) ORDER BY ID");
  TQueryOutputGrid& com = AddGrid("Com", gekCOM);
  // The matrix needs room before sizes are set. Index 0 lies before the worksheet's first column
  // and row, so index 1 is column A or row 1.
  com.Cells.SetSize(5, 5);
  com.SetColWidth(1, 0);   // hidden
  com.SetColWidth(2, 68);  // width 10
  com.SetRowHeight(1, 26); // height 20
  // 20 is the default row height, so row 2 must come out without a height of its own.
  com.SetRowHeight(2, 20); // not written
  AddDataSet(com, all, 2, 1, {"ID", "CODE", "NAME", "SEEN"});
  // Only the marker makes a formula, and only in a gekCOM grid: A1 becomes the formula A2*2, B1
  // stays the text "=A2*2", and the same marked label in the gekSpeedCOM grid below is written
  // with the marker as plain text.
  AddLabel(com, 1, 1, "$EXCELFUNC=A2*2");
  AddLabel(com, 1, 2, "=A2*2");
  TQueryOutputGrid& speed = AddGrid("Speed", gekSpeedCOM);
  AddDataSet(speed, all, 2, 1, {"ID", "CODE", "NAME", "SEEN"});
  AddLabel(speed, 1, 1, "$EXCELFUNC=A2*2");
  Export(com);
  Export(speed);

  const std::string sheet = SheetXml(1);
  EXPECT_TRUE(Contains(sheet, "<col min=\"1\" max=\"1\" width=\"0\" hidden=\"1\" customWidth=\"1\"/>"))
      << sheet;
  // The format stores a width with the cell's padding. For 10 characters of 7 pixels plus 5 pixels
  // of padding, 75 / 7 * 256 is cut to 2742, and 2742 / 256 = 10.7109375.
  EXPECT_TRUE(Contains(sheet, "<col min=\"2\" max=\"2\" width=\"10.7109375\" customWidth=\"1\"/>")) << sheet;
  EXPECT_TRUE(Contains(sheet, "<row r=\"1\" ht=\"20\" customHeight=\"1\">")) << sheet;
  // The tag closes right after the row number, which proves that no height attribute was written.
  EXPECT_TRUE(Contains(sheet, "<row r=\"2\">")) << sheet;
  EXPECT_TRUE(Contains(sheet, "<f>A2*2</f>")) << sheet;
  // Data texts are values: leading zeros stay text, "=" stays text.
  EXPECT_TRUE(Contains(sheet, "<is><t>001</t></is>")) << sheet;
  EXPECT_TRUE(Contains(sheet, "<is><t>=1+13</t></is>")) << sheet;
  EXPECT_TRUE(Contains(SheetXml(2), "<is><t>$EXCELFUNC=A2*2</t></is>")) << SheetXml(2);
  EXPECT_FALSE(Contains(SheetXml(2), "<f>")) << SheetXml(2);
  // Besides n and s, the dump shows f for a formula and d for a date: the SEEN column arrives as
  // real dates, in both kinds of writing.
  EXPECT_EQ("sheet Com\nA1 f =A2*2\nB1 s =A2*2\nA2 n 1.0\nB2 s 001\nC2 s Name1\nD2 d 2024-01-01\n"
            "A3 n 3.0\nB3 s 003\nC3 s =1+13\nD3 d 2024-01-03\n"
            "sheet Speed\nA1 s $EXCELFUNC=A2*2\nA2 n 1.0\nB2 s 001\nC2 s Name1\nD2 d 2024-01-01\n"
            "A3 n 3.0\nB3 s 003\nC3 s =1+13\nD3 d 2024-01-03\n",
            OpenpyxlDump(Workbook()));
}

TEST_F(OutputGridExcelTest, FormatsBordersConditionsAndSheetSettings) {
  TStatement& all = RunStatement("SELECT * FROM P ORDER BY ID");
  // A statement of one row gives the block whose top and bottom edges belong to the same cells.
  TStatement& one = RunStatement("SELECT * FROM P WHERE ID = 1");
  TQueryParameter& practice = Query->GetParameters().AddNew();
  practice.SetParamName("Practice");
  practice.SetParamType(ptText);
  practice.SetValue1(Variant("A81001"));
  // The printed texts, not the stored ones: parameter tokens and system
  // values are substituted.
  Query->SetPrintHeader("Practice report $VPractice$");
  Query->SetPrintFooter("Printed $TODAY");
  TQueryOutputGrid& grid = AddGrid("Totals", gekCOM);
  // Two fields and ten rows from row 2, column 2 cover B2:C11, the range the conditional format
  // must report below. The single-row block further down covers B14:C14.
  TOutputObject& block = AddDataSet(grid, all, 2, 2, {"NAME", "AGE"});
  block.SetBorderType(4);
  block.Font.Bold = true;
  block.Alignment = 2;
  block.Colour = 0x0000FF; // red as BGR
  TksSSConditionalFormat& format = block.GetConditionalFormats().AddFormat();
  format.Comparator = ccGreater;
  // The formula is a text and goes into the rule as it stands. The rule covers the whole block,
  // the names as well as the ages.
  format.Formula1 = "25";
  format.Colour = 0x00FF00;
  format.Font.Bold = true;
  TOutputObject& single = AddDataSet(grid, one, 14, 2, {"NAME", "AGE"});
  single.SetBorderType(4);
  grid.ShowGrid = false;
  grid.ShowHeaders = false;
  // One row and two columns are frozen, so the first cell that scrolls is column 3, row 2: C2, the
  // topLeftCell expected below.
  grid.SplitAtRow = 1;
  grid.SplitAtCol = 2;
  Export(grid);

  const std::string sheet = SheetXml(1);
  EXPECT_TRUE(Contains(sheet, "showRowColHeaders=\"0\"")) << sheet;
  EXPECT_TRUE(Contains(sheet, "showGridLines=\"0\"")) << sheet;
  EXPECT_TRUE(Contains(sheet, "<pane xSplit=\"2\" ySplit=\"1\" topLeftCell=\"C2\" activePane=\"bottomRight\" "
                              "state=\"frozen\"/>"))
      << sheet;
  // In a header, &C starts the centred section; the ampersand is escaped in XML. The expected text
  // is taken from the parameter itself, so the check is that the token was replaced by it.
  EXPECT_TRUE(
      Contains(sheet, "<oddHeader>&amp;CPractice report " + practice.ConditionText() + "</oddHeader>"))
      << sheet;
  EXPECT_TRUE(Contains(sheet, "<oddFooter>&amp;CPrinted " + DateToStr(Date()) + "</oddFooter>")) << sheet;
  EXPECT_TRUE(Contains(sheet, "<conditionalFormatting sqref=\"B2:C11\"><cfRule type=\"cellIs\" dxfId=\"0\" "
                              "priority=\"1\" operator=\"greaterThan\"><formula>25</formula></cfRule>"))
      << sheet;
  const std::string styles = ReadZipPart(Workbook(), "xl/styles.xml");
  // In a differential style the fill's colour stands in bgColor. Colours are written as alpha,
  // red, green, blue, so the model's green 0x00FF00 becomes FF00FF00.
  EXPECT_TRUE(Contains(
      styles,
      "<dxf><font><b/><color rgb=\"FF000000\"/></font><fill><patternFill><bgColor rgb=\"FF00FF00\"/>"))
      << styles;
  // Preset 4: every edge thin, inside lines included; a one-row block has
  // no inside horizontal line.
  EXPECT_EQ("thin thin thin thin True center FFFF0000\n"
            "thin thin thin thin\n"
            "thin thin thin thin\n",
            Openpyxl(Workbook(), "ws = wb['Totals']\n"
                                 "def b(c): return ' '.join(str(x) for x in (c.border.left.style, "
                                 "c.border.top.style, c.border.right.style, c.border.bottom.style))\n"
                                 "c = ws['B2']\n"
                                 "print(b(c), c.font.b, c.alignment.horizontal, c.fill.fgColor.rgb)\n"
                                 "print(b(ws['C5']))\n"
                                 "print(b(ws['B14']))"));
}

TEST_F(OutputGridExcelTest, ChartsFollowTheRowsAndFlatTypesStandInFor3D) {
  TQueryOutputGrid& grid = AddGrid("Totals", gekCOM);
  // Builds the grid's objects anew for a query, writes the grid and returns the chart. The call
  // clears the objects of the call before, so a chart pointer must not be used after the next
  // call.
  auto drawChart = [&](const std::string& sql) {
    TStatement& statement = RunStatement(sql);
    grid.OutputObjects.Clear();
    TOutputObject& names = AddDataSet(grid, statement, 2, 1, {"NAME"});
    TOutputObject& ages = AddDataSet(grid, statement, 2, 2, {"AGE"});
    auto& chart = static_cast<TOutputChart&>(grid.OutputObjects.AddNew(odtChart));
    chart.Chart.Index = 0;
    chart.Chart.ChartType = 4;
    chart.Chart.Title = "Ages";
    chart.Chart.AxisTitle = "Years";
    chart.Chart.CategoryTitle = "Patient";
    chart.Chart.HasLegend = 1;
    chart.Chart.LegendPosition = LegendBottom;
    TksSSChartSeries& series = chart.Chart.Series.Add();
    series.SeriesName = "Age";
    // The series names its values and categories by object id, not by cell range. The ranges are
    // worked out from the objects' extents when the grid is exported.
    series.ValueObjectId = ages.GetObjectId();
    series.CatNamesObjectId = names.GetObjectId();
    Export(grid);
    return &chart;
  };
  drawChart("SELECT * FROM P ORDER BY ID");
  std::string chart = ReadZipPart(Workbook(), "xl/charts/chart1.xml");
  EXPECT_TRUE(Contains(chart, "<c:lineChart>")) << chart;
  // Ten rows from row 2 end at row 11: values in column B, category names in column A.
  EXPECT_TRUE(Contains(chart, "<c:f>'Totals'!$B$2:$B$11</c:f>")) << chart;
  EXPECT_TRUE(Contains(chart, "<c:f>'Totals'!$A$2:$A$11</c:f>")) << chart;
  EXPECT_TRUE(Contains(chart, "<a:t>Ages</a:t>")) << chart;
  EXPECT_TRUE(Contains(chart, "<a:t>Years</a:t>")) << chart;
  EXPECT_TRUE(Contains(chart, "<a:t>Patient</a:t>")) << chart;
  EXPECT_TRUE(Contains(chart, "<c:legendPos val=\"b\"/>")) << chart;
  EXPECT_TRUE(Contains(chart, "<c:v>Age</c:v>")) << chart;

  // Four rows: the ranges follow; a 3-D column chart is drawn flat and logged.
  KestrinLog().SetLevel(2);
  // Only log text written after this mark is searched, so earlier entries cannot satisfy the
  // check.
  const std::size_t mark = Log().size();
  TOutputChart* second = drawChart("SELECT * FROM P WHERE ID <= 4 ORDER BY ID");
  // The export stored the resolved range in the model's series: four rows from row 2 end at row 5.
  EXPECT_EQ("'Totals'!$B$2:$B$5", second->Chart.Series.GetItem(0)->ValueRange);
  second->Chart.ChartType = -4100;
  // The same chart object is written again with only its type changed. The result is again read
  // from chart1.xml, so the new drawing took the place of the old one.
  Export(grid);
  chart = ReadZipPart(Workbook(), "xl/charts/chart1.xml");
  EXPECT_TRUE(Contains(chart, "<c:barDir val=\"col\"/>")) << chart;
  EXPECT_TRUE(Contains(chart, "<c:f>'Totals'!$B$2:$B$5</c:f>")) << chart;
  EXPECT_TRUE(Contains(Log().substr(mark), "Chart type not drawn, a flat chart stands in"))
      << Log().substr(mark);

  // Charts are left out when the setting says so.
  Params->ExcelDrawCharts = false;
  // Replacing the sheet takes away the chart from the earlier write; merely writing over the sheet
  // would not test that. ReadZipPart gives an empty text for a part the file does not hold.
  grid.AutoClearCells = true;
  Export(grid);
  EXPECT_EQ("", ReadZipPart(Workbook(), "xl/charts/chart1.xml"));
}

TEST_F(OutputGridExcelTest, AFailureLeavesTheOldWorkbookInPlace) {
  TStatement& all = RunStatement("SELECT * FROM P ORDER BY ID");
  TQueryOutputGrid& grid = AddGrid("Totals", gekCOM);
  AddDataSet(grid, all, 1, 1, {"ID"});
  Export(grid);
  const std::string before = ReadFileBytes(Workbook());
  // The function sits in row 2, column 3, which is C2, and its range A1:D4 contains that cell. Its
  // value therefore cannot be computed, and the export fails after a good workbook already exists.
  auto& function = static_cast<TOutputCellFunc&>(grid.OutputObjects.AddObject(odtFunction, 2, 3, nullptr));
  function.RangeLeft = 1;
  function.RangeTop = 1;
  function.RangeRight = 4;
  function.RangeBottom = 4;
  try {
    Export(grid);
    FAIL() << "no error";
  } catch (const std::exception& e) {
    // The writer puts its own line before the model's message, so the user sees both what failed
    // and why.
    EXPECT_EQ("Error saving file to Excel\r\nA cell output function cannot refer to itself",
              std::string(e.what()));
  }
  // Comparing bytes, not contents, shows that the failed export did not rewrite the file at all.
  EXPECT_EQ(before, ReadFileBytes(Workbook()));
}

// A statement whose rows feed a workbook's data set stops fetching one row
// past what the worksheet holds from the data set's anchor. The rows come
// from a recursive CTE whose row after that one fails on the engine
// ("integer overflow"): the run ends with the worksheet's limit, so that row
// was never fetched. A grid written only to files has no such limit.
TEST_F(OutputGridExcelTest, AFetchForAWorkbookStopsWhereTheWorksheetEnds) {
  struct TCase {
    TGridExportKind Kind;
    TOutputDirection Direction;
    int Row, Col;
    int Fits; // records the worksheet holds from the anchor; 0 without a limit
    const char* Message;
  };
  const TCase cases[] = {
      {gekCOM, odDown, MaxGridRows - 76, 1, 77, "would need more than 1048576 rows"},
      {gekSpeedCOM, odRight, 2, MaxGridCols - 40, 41, "would need more than 16384 columns"},
      {gekNotSet, odDown, MaxGridRows - 76, 1, 0, nullptr},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Row);
    // A fresh query per case keeps the statements and outputs of the case before out of the run.
    Query = std::make_unique<TVexaQuery>();
    Query->SetSQLName("Audit");
    // RunStatement would not do here: it runs the statement before any grid uses it. The grid must
    // be attached first, because the fetch limit comes from the outputs that the statement feeds.
    TStatement& statement = Query->GetStatements().AddNew();
    statement.StatementName = "Numbers";
    // Rows past Fits + 1 fail when they are fetched; without a limit none fails.
    const int poisoned = c.Fits > 0 ? c.Fits + 2 : 1000000;
    // From the poisoned row on, the expression is ABS of the smallest 64-bit integer, which has no
    // positive counterpart, so SQLite raises an error. X - X is 0 but ties the expression to the
    // row.
    statement.SetSQL("WITH RECURSIVE N(X) AS (SELECT 1 UNION ALL SELECT X + 1 FROM N WHERE X < 2000) "
                     "SELECT CASE WHEN X >= " +
                     std::to_string(poisoned) +
                     " THEN ABS(X - X - 9223372036854775807 - 1) ELSE X END AS ID FROM N");
    TQueryOutputGrid& grid = AddGrid("Numbers", c.Kind);
    AddDataSet(grid, statement, c.Row, c.Col, {"ID"}, c.Direction);
    if (!c.Message) {
      EXPECT_TRUE(Query->Run(false));
      ASSERT_NE(nullptr, FetchedRows(&statement));
      EXPECT_EQ(2000, FetchedRows(&statement)->RecordCount());
      continue;
    }
    try {
      Query->Run(false);
      FAIL() << "no error";
    } catch (const std::exception& e) {
      const std::string message = e.what();
      // The message must name the object, the limit it would pass and the statement. The word
      // "overflow" would mean that the poisoned row had been fetched.
      EXPECT_TRUE(Contains(message, std::string("Output object ") +
                                        grid.OutputObjects.GetItem(0)->ObjectName + " " + c.Message +
                                        ", the most a worksheet can hold"))
          << message;
      EXPECT_TRUE(Contains(message, "the rows of Numbers were fetched only up to that limit")) << message;
      EXPECT_FALSE(Contains(message, "overflow")) << message;
    }
    // After the failed run no partial rows stay with the statement and no workbook has been
    // written.
    EXPECT_EQ(nullptr, FetchedRows(&statement));
    EXPECT_FALSE(Query->WorkbookExists());
  }
}

TEST_F(OutputGridExcelTest, WorkbookOperationsAndTheWriteAll) {
  TStatement& all = RunStatement("SELECT * FROM P ORDER BY ID");
  TQueryOutputGrid& first = AddGrid("First", gekCOM);
  TQueryOutputGrid& second = AddGrid("Second", gekSpeedCOM);
  AddDataSet(first, all, 1, 1, {"ID"});
  AddLabel(second, 1, 1, "x");
  EXPECT_FALSE(Query->WorkbookExists());

  // A workbook of someone else's sheets: with ClearWorksheets the run leaves
  // only the sheets it wrote.
  {
    // The old workbook is written straight to the query's path, past the query itself. Cell
    // indexes at this level count from 0, so (0, 0) is A1.
    TXlsxWorkbook old;
    old.AddSheet("Notes").SetString(0, 0, "keep?");
    old.AddSheet("More");
    SaveXlsxWorkbook(old, Workbook());
  }
  Query->ClearWorksheets = true;
  Query->WriteOutputs();
  EXPECT_FALSE(Query->ExcelConnected());
  EXPECT_TRUE(Query->WorkbookExists());
  // Twelve characters are "sheet First" and its line end: First is the first sheet in the file,
  // with nothing of the old workbook before it.
  EXPECT_EQ("sheet First\n", OpenpyxlDump(Workbook()).substr(0, 12));
  EXPECT_TRUE(Contains(OpenpyxlDump(Workbook()), "sheet Second\nA1 s x\n"));
  EXPECT_FALSE(Contains(OpenpyxlDump(Workbook()), "Notes"));

  // Outputs and sheets both count from 0 here, so output 1 is Second, and opening the workbook
  // makes its sheet, also number 1, the active one.
  Query->SetCurrentOutput(1);
  Query->OpenWorkbook();
  EXPECT_TRUE(Query->ExcelConnected());
  EXPECT_EQ(1, Query->GetWorkbook().ActiveSheet);
  ASSERT_NE(nullptr, Query->ActivateOutputSheet());
  EXPECT_EQ("Second", Query->ActivateOutputSheet()->Name());
  Query->DisconnectExcel();
  EXPECT_FALSE(Query->ExcelConnected());

  // A file that is no workbook is replaced by the next write.
  WriteFileBytes(Workbook(), "not a zip");
  // Clearing is switched off, so the file is replaced because it cannot be read, not because its
  // sheets were to be cleared.
  Query->ClearWorksheets = false;
  Query->WriteOutputs();
  EXPECT_TRUE(Contains(OpenpyxlDump(Workbook()), "sheet First\nA1 n 1.0\n"));
}

TEST_F(OutputGridExcelTest, AWorkbookSavedByTheUserMeanwhileIsReadAgainAndShowingItLetsGo) {
  TQueryOutputGrid& first = AddGrid("First", gekCOM);
  AddLabel(first, 1, 1, "ours");
  Query->WriteOutputs();
  // The query holds its workbook, as the designer's output page does.
  Query->OpenWorkbook();
  ASSERT_TRUE(Query->ExcelConnected());
  // The user's spreadsheet program adds a sheet and saves (shared strings).
  EXPECT_EQ("", Openpyxl(Workbook(), "ws = wb.create_sheet('Notes')\nws['A1'] = 'zulu'\nws['A2'] = 'yankee'\n"
                                     "wb.save(sys.argv[1])"));
  // The copy held since OpenWorkbook knows nothing of Notes. Writing from it would drop the user's
  // sheet, so the write has to start from the file on disk.
  Query->WriteOutputs();
  EXPECT_EQ("sheet First\nA1 s ours\nsheet Notes\nA1 s zulu\nA2 s yankee\n", OpenpyxlDump(Workbook()));

  // Shown to the user, the workbook is no longer held: what the user saves
  // next is what the query reads.
  Query->OpenWorkbook();
  // The value is copied into a string because setenv may invalidate the pointer that getenv
  // returned. With PATH leading to a folder that does not exist, a program looked up through it is
  // not found, so the test opens no window. The old value is put back before the check.
  const std::string path = getenv("PATH");
  setenv("PATH", Tmp.File("no opener").c_str(), 1);
  Query->ShowWorkbook();
  setenv("PATH", path.c_str(), 1);
  EXPECT_FALSE(Query->ExcelConnected());
}

// A number field's values are number cells holding the very doubles the data
// set holds, read back by the project's reader and by openpyxl, in both kinds
// of writing.
TEST_F(OutputGridExcelTest, FloatsAreNumberCellsOfTheSameDouble) {
  ASSERT_TRUE(HostDB(*Params).HostExecSQL("create table R (ID integer, V real)"));
  const std::vector<double> values = RandomDoubles(400, 11);
  for (std::size_t i = 0; i < values.size(); ++i) {
    char literal[40];
    // Seventeen significant digits are enough to tell any two doubles apart. The longest text,
    // such as "-1.2345678901234567e-300", takes 24 characters and fits the buffer.
    std::snprintf(literal, sizeof literal, "%.17g", values[i]);
    ASSERT_TRUE(
        HostDB(*Params).HostExecSQL("insert into R values (" + std::to_string(i) + ", " + literal + ")"));
  }
  TStatement& all = RunStatement("SELECT ID, V FROM R ORDER BY ID");
  const TClientDataSet* rows = FetchedRows(&all);
  ASSERT_NE(nullptr, rows);
  ASSERT_EQ(static_cast<int>(values.size()), rows->RecordCount());
  AddDataSet(AddGrid("Com", gekCOM), all, 1, 1, {"ID", "V"});
  AddDataSet(AddGrid("Speed", gekSpeedCOM), all, 1, 1, {"ID", "V"});
  for (TQueryOutput* output : {Query->GetOutputs().GetItem(0), Query->GetOutputs().GetItem(1)})
    Export(static_cast<TQueryOutputGrid&>(*output));

  std::unique_ptr<TXlsxWorkbook> book = LoadXlsxWorkbook(Workbook());
  const std::string dump = OpenpyxlDump(Workbook());
  ASSERT_EQ(2, book->SheetCount());
  for (int s = 0; s < 2; ++s) {
    TXlsxSheet& sheet = book->Sheet(s);
    for (int r = 0; r < rows->RecordCount(); ++r) {
      // The comparison is with what the data set holds, not with the generated value, so the
      // host's own reading of the literal plays no part. Column index 1 is V, written to column B.
      const double held = rows->ValueAt(r, 1).AsFloat();
      const TXlsxCell* cell = sheet.FindCell(r, 1);
      ASSERT_NE(nullptr, cell) << r;
      EXPECT_EQ(TXlsxCellType::Number, cell->Type) << sheet.Name() << " row " << r << " " << cell->Text;
      // The doubles must be equal, without a tolerance: a value rounded on its way into the file
      // would fail here.
      EXPECT_EQ(held, cell->Number) << sheet.Name() << " row " << r;
    }
  }
  // openpyxl: every B cell of both sheets is a number, the same double.
  std::istringstream lines(dump);
  std::string line;
  int numbers = 0;
  while (std::getline(lines, line)) {
    // Sheet titles and the ID cells in column A are passed over.
    if (!line.starts_with("B")) continue;
    // The number parse stops at the blank after the row, so "B17 n ..." gives 17 and data row 16.
    const int row = std::stoi(line.substr(1)) - 1;
    ASSERT_TRUE(Contains(line, " n ")) << line;
    const std::string repr = line.substr(line.find(" n ") + 3);
    double read = 0;
    // Python prints a float with digits that read back to the same double, so the parsed value can
    // be compared exactly.
    std::from_chars(repr.data(), repr.data() + repr.size(), read);
    EXPECT_EQ(rows->ValueAt(row, 1).AsFloat(), read) << line;
    ++numbers;
  }
  // The count proves that the loop saw the V column of both sheets, 2 * 400 cells; a dump without
  // B lines would otherwise pass unnoticed.
  EXPECT_EQ(2 * rows->RecordCount(), numbers) << dump.substr(0, 2000);
}

TEST(DataTextCell, NumbersDatesAndTexts) {
  struct TCase {
    std::string Text;
    TXlsxCellType Type;
  };
  // A text counts as a number only if nothing is lost by it: a leading zero, plus sign, blank or
  // thousands comma, or more than 15 significant digits, keeps it a text. "0.240484432473487" has
  // 15 and is a number; "0.1234567890123456" has 16 and stays text. A date must exist in the
  // calendar, and 2023 had no 29 February.
  const std::vector<TCase> cases = {
      {"42", TXlsxCellType::Number},
      {"-3.5", TXlsxCellType::Number},
      {"0", TXlsxCellType::Number},
      {"0.25", TXlsxCellType::Number},
      {"1E20", TXlsxCellType::Number},
      {"007", TXlsxCellType::String},
      {"0123456789", TXlsxCellType::String},
      {"+5", TXlsxCellType::String},
      {" 5", TXlsxCellType::String},
      {"1234567890123456", TXlsxCellType::String},
      // The zeros that place the point are not significant digits.
      {"0.240484432473487", TXlsxCellType::Number},
      {"-0.000240484432473487", TXlsxCellType::Number},
      {"0.00012345678901234E-20", TXlsxCellType::Number},
      {"0.1234567890123456", TXlsxCellType::String},
      {"1,000", TXlsxCellType::String},
      {"=1+1", TXlsxCellType::String},
      {"2024-02-29", TXlsxCellType::Date},
      {"2023-02-29", TXlsxCellType::String},
      {"", TXlsxCellType::Blank},
  };
  for (const TCase& c : cases)
    EXPECT_EQ(c.Type, DataTextCell(0, c.Text, 0).Type) << c.Text;
  // Dates are stored as worksheet day numbers: 2024-01-01 is 45292, and 29 February comes 59 days
  // later, 45351.
  EXPECT_EQ(45351, DataTextCell(0, "2024-02-29", 0).Number);
  // Every float's text as the program shows it is a number cell of the value
  // the text holds.
  for (double value : RandomDoubles(2000, 7)) {
    const std::string text = FloatToStr(value);
    const TXlsxCell cell = DataTextCell(0, text, 0);
    double expected = 0;
    // The expected value is parsed from the text, not taken from the original double, because the
    // text may hold fewer digits.
    std::from_chars(text.data(), text.data() + text.size(), expected);
    EXPECT_EQ(TXlsxCellType::Number, cell.Type) << text;
    EXPECT_EQ(expected, cell.Number) << text;
  }
  // The model keeps colours as blue, green, red and the file as red, green, blue: the outer bytes
  // change places.
  EXPECT_EQ(0xFF0000u, ExcelColour(0x0000FF));
}

} // namespace

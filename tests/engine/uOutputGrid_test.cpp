// The grid output model over statements run on an SQLite host: geometry by
// direction, cell texts read from the rows the run fetched, cell functions
// (strict numbers, self-reference and cycles), column and row insert and
// delete, naming, extents, range references, and links by object id.

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <pugixml.hpp>

#include "engine/outputs/uOutputGrid.h"
#include "engine/uQueryParams.h"
#include "engine/uStatements.h"
#include "engine/uVexaQuery.h"
#include "foundation/ksFormatUtils.h"
#include "hostdb/uKsQuery.h"
#include "platform/db/ksClientDataSet.h"
#include "tests/hostdb/DataModuleTestSupport.h"

namespace {

// Fixture for the grid model: a host table P of ten rows (ID i, "Name" + i, age 20 + i, T "x") and
// a query with one output grid. Tests run statements, place objects on the grid and ask the model
// for ranges, texts and values; no workbook is written.
class OutputGridTest : public DataModuleTest {
protected:
  void SetUp() override {
    DataModuleTest::SetUp();
    ASSERT_TRUE(ConnectSQLiteProgramDB());
    DM->ExecSQL("CREATE TABLE KSSQLTEMPTABLES (TABLENAME VARCHAR(255), GUID VARCHAR(38), CREATEDATE DATE, "
                "HOSTDATABASE VARCHAR(50), OWNERSESSION VARCHAR(38))");
    ASSERT_TRUE(ConnectSQLiteHost());
    ASSERT_TRUE(HostDB(*Params).HostExecSQL(
        "create table P (ID integer, NAME varchar(20), AGE integer, T varchar(5))"));
    for (int i = 1; i <= 10; ++i)
      ASSERT_TRUE(HostDB(*Params).HostExecSQL("insert into P values (" + std::to_string(i) + ", 'Name" +
                                              std::to_string(i) + "', " + std::to_string(20 + i) + ", 'x')"));
    Query = std::make_unique<TVexaQuery>();
    Query->SetSQLName("Audit");
    Grid = static_cast<TQueryOutputGrid*>(Query->GetOutputs().AddNew(otOutputGrid));
  }
  void TearDown() override {
    // The query owns the grid, so the Grid pointer must not be used after this. The query is
    // released before the base fixture takes down the databases its statements ran on.
    Query.reset();
    DataModuleTest::TearDown();
  }

  // A DataSet statement run as a run runs it.
  TStatement& RunStatement(const std::string& sql) {
    TStatement& statement = Query->GetStatements().AddNew();
    statement.SetSQL(sql);
    // The statement just added is the last, so Count - 1 is its index.
    EXPECT_TRUE(Query->RunToStatement(Query->GetStatements().GetCount() - 1));
    return statement;
  }
  TOutputObject& AddDataSet(TStatement& statement, TOutputDirection direction, int row, int col, int fields) {
    TOutputObject& object = Grid->OutputObjects.AddObject(odtDataSet, row, col, &statement);
    object.Direction = direction;
    const std::vector<std::string> names = {"ID", "NAME", "AGE", "T"};
    // Takes the first so many of the four names, so fields must lie between 0 and 4.
    object.FieldList.AddFieldNames(std::vector<std::string>(names.begin(), names.begin() + fields));
    return object;
  }
  TOutputObject& AddLabel(int row, int col, const std::string& text) {
    TOutputObject& object = Grid->OutputObjects.AddObject(odtText, row, col, nullptr);
    object.Text = text;
    return object;
  }
  TOutputCellFunc& AddFunction(int row, int col, TCellFuncType type, TGridRect range) {
    // Mind the two orders: the function's own place is given as row, column, its range as left,
    // top, right, bottom, so column first. Both count from 1.
    auto& function =
        static_cast<TOutputCellFunc&>(Grid->OutputObjects.AddObject(odtFunction, row, col, nullptr));
    function.FuncType = type;
    function.RangeLeft = range.Left;
    function.RangeTop = range.Top;
    function.RangeRight = range.Right;
    function.RangeBottom = range.Bottom;
    return function;
  }

  std::unique_ptr<TVexaQuery> Query;
  TQueryOutputGrid* Grid = nullptr;
};

TEST_F(OutputGridTest, GeometryFollowsTheDirectionAndTheFetchedRows) {
  TStatement& ten = RunStatement("SELECT * FROM P ORDER BY ID");
  TStatement& one = RunStatement("SELECT * FROM P WHERE ID = 1");
  TStatement& none = RunStatement("SELECT * FROM P WHERE ID < 0");
  // Built directly and not added to the query's statements, this one has no fetched rows at all,
  // unlike "none", which ran and found nothing.
  TStatement notRun(Query.get());
  struct TCase {
    TStatement* Statement;
    TOutputDirection Direction;
    int Row, Col, Fields;
    std::string Range;
    int ColSpan, RowSpan;
  };
  // The anchor is where the first record stands, and the block grows from it in the given
  // direction. Up from row 11 with ten rows reaches 11 - 10 + 1 = 2; left from column 12 reaches
  // column 3, C. A run without rows gives the reversed range C2:F1, while a statement that was not
  // run shows one row, C2:F2; both have a row span of 0.
  const std::vector<TCase> cases = {
      {&ten, odDown, 2, 3, 4, "C2:F11", 4, 10},   {&none, odDown, 2, 3, 4, "C2:F1", 4, 0},
      {&ten, odRight, 2, 3, 4, "C2:L5", 10, 4},   {&ten, odUp, 11, 3, 4, "C2:F11", 4, 10},
      {&ten, odLeft, 2, 12, 4, "C2:L5", 10, 4},   {&one, odLeft, 2, 3, 4, "C2:C5", 1, 4},
      {&one, odDown, 2, 3, 1, "C2", 1, 1},        {&notRun, odDown, 2, 3, 4, "C2:F2", 4, 0},
      {&notRun, odRight, 2, 3, 4, "C2:C5", 0, 4},
  };
  for (const TCase& c : cases) {
    // Clearing leaves the grid with just the case's object.
    Grid->OutputObjects.Clear();
    const TOutputObject& object = AddDataSet(*c.Statement, c.Direction, c.Row, c.Col, c.Fields);
    EXPECT_EQ(c.Range, object.RangeText()) << OutputDirectionToText(c.Direction);
    EXPECT_EQ(c.ColSpan, object.GetColSpan());
    EXPECT_EQ(c.RowSpan, object.GetRowSpan());
  }
  Grid->OutputObjects.Clear();
  Grid->SetOutputName("Totals");
  const TOutputObject& down = AddDataSet(ten, odDown, 2, 3, 4);
  EXPECT_EQ("'Totals'!$C$2:$F$11", down.SheetRangeRef());
  EXPECT_EQ("F11", down.BottomRightCellRef());
  // GetCellRect counts from 0, so C2:F11 becomes columns 2 to 5 and rows 1 to 10. ContainsCell and
  // IntersectsRect count from 1.
  EXPECT_EQ((TGridRect{2, 1, 5, 10}), down.GetCellRect());
  EXPECT_TRUE(down.ContainsCell(11, 6));
  EXPECT_FALSE(down.ContainsCell(12, 6));
  // The rectangle F11:I20 shares just the corner cell F11, which is enough. Starting one column
  // further right, at G, it misses the block.
  EXPECT_TRUE(down.IntersectsRect({6, 11, 9, 20}));
  EXPECT_FALSE(down.IntersectsRect({7, 1, 9, 20}));
  const TOutputObject& label = AddLabel(1, 1, "x");
  EXPECT_EQ("'Totals'!$A$1", label.SheetRangeRef());
  EXPECT_EQ("A1", label.BottomRightCellRef());
}

TEST_F(OutputGridTest, CellsReadTheRowsTheRunFetchedWithoutRunningAgain) {
  TStatement& statement = RunStatement("SELECT * FROM P ORDER BY ID");
  // The first object covers C2:E11, one record per row. The second covers A20:J21, one record per
  // column, with the IDs in row 20 and the names in row 21.
  const TOutputObject& down = AddDataSet(statement, odDown, 2, 3, 3);
  const TOutputObject& right = AddDataSet(statement, odRight, 20, 1, 2);
  // The host's rows change after the run; the outputs still show the run's.
  ASSERT_TRUE(HostDB(*Params).HostExecSQL("delete from P"));
  const auto* rows = dynamic_cast<const TClientDataSet*>(&statement.GetQuery().GetDataset());
  ASSERT_NE(nullptr, rows);
  // The current record is noted so that the check after the reads can show that reading cells does
  // not move the data set.
  const int recNo = rows->RecNo();
  struct TCase {
    const TOutputObject* Object;
    int Col, Row;
    std::string Text;
  };
  // Column comes before row here. The empty expectations lie one step outside: column 6 past three
  // fields, row 12 past ten records, column 11 past ten records to the right, and row 22 past two
  // fields.
  const std::vector<TCase> cases = {
      {&down, 3, 2, "1"},   {&down, 4, 2, "Name1"}, {&down, 5, 11, "30"}, {&down, 3, 11, "10"},
      {&down, 6, 2, ""},    {&down, 3, 12, ""},     {&right, 1, 20, "1"}, {&right, 10, 21, "Name10"},
      {&right, 11, 20, ""}, {&right, 1, 22, ""},
  };
  for (const TCase& c : cases)
    EXPECT_EQ(c.Text, c.Object->GetCellValue(c.Col, c.Row)) << c.Col << "," << c.Row;
  // Row 4 is the third row of the block that starts in row 2, and column 4 is its second field,
  // NAME.
  EXPECT_EQ("Name3", Grid->OutputObjects.GetCellText(4, 4));
  EXPECT_EQ(recNo, rows->RecNo());
  // A statement without rows (never run, or closed) shows nothing.
  statement.CloseQuery();
  EXPECT_FALSE(down.HasData());
  // Once closed, the statement gives the same one-row range as one that was not run.
  EXPECT_EQ("C2:E2", down.RangeText());
}

TEST_F(OutputGridTest, CellFunctionsReadNumbersStrictly) {
  // The labels fill B2:B7 and A10. "x", "1-2" and "." are not numbers and count as 0, while "
  // 2.5e1 " counts as 25 in spite of its blanks.
  AddLabel(2, 2, "1");
  AddLabel(3, 2, "x");
  AddLabel(4, 2, "3");
  AddLabel(5, 2, "1-2");
  AddLabel(6, 2, ".");
  AddLabel(7, 2, " 2.5e1 ");
  AddLabel(10, 1, "2");
  struct TCase {
    TCellFuncType Type;
    TGridRect Range;
    std::string Format;
    std::string Text;
  };
  // B2:B4 holds 1, "x" and 3: the sum is 4, and the mean 4 / 3 = 1.333, so the text still counts
  // as a cell. B2:B7 gives 1 + 3 + 25 = 29. The last range ends at row 29, just above the function
  // in row 30, and adds A10: 31. A range of zeros is empty and gives 0.
  const std::vector<TCase> cases = {
      {cfSum, {2, 2, 2, 4}, "", "4"}, {cfMean, {2, 2, 2, 4}, "0.000", "1.333"},
      {cfMin, {2, 2, 2, 4}, "", "0"}, {cfMax, {2, 2, 2, 4}, "", "3"},
      {cfSum, {2, 5, 2, 6}, "", "0"}, {cfSum, {2, 2, 2, 7}, "0.0", "29.0"},
      {cfMin, {2, 2, 2, 2}, "", "1"}, {cfMax, {1, 1, 9, 1000000}, "", "25"},
      {cfSum, {0, 0, 0, 0}, "", "0"}, {cfSum, {1, 1, 16384, 29}, "", "31"},
  };
  for (const TCase& c : cases) {
    TOutputCellFunc& function = AddFunction(30, 30, c.Type, c.Range);
    function.FormatString = c.Format;
    EXPECT_EQ(c.Text, function.GetDisplayText()) << CellFuncTypeToText(c.Type);
    // Removed again, so that the next case's function can take the same cell.
    Grid->OutputObjects.RemoveObject(&function);
  }
  // PERCENT: the input cell's share of the range.
  AddLabel(2, 3, "2");
  AddLabel(3, 3, "6");
  TOutputCellFunc& percent = AddFunction(30, 30, cfPercent, {3, 2, 3, 3});
  // The input cell is column 3, row 2, which is C2 with the value 2. Its share of C2:C3 is 2 / (2
  // + 6) = 25 percent.
  percent.InputCellX = 3;
  percent.InputCellY = 2;
  EXPECT_EQ("25", percent.GetDisplayText());
  EXPECT_EQ("C2 As PERCENT(C2:C3)", percent.GetFormulaText());
  EXPECT_EQ(0, Grid->OutputObjects.GetCellFloat(2, 5));
  EXPECT_EQ(25, Grid->OutputObjects.GetCellFloat(2, 7));
}

TEST_F(OutputGridTest, CellFunctionsThatReferToThemselvesRaiseAClearError) {
  // The function stands in C3, inside its own range A1:D5.
  TOutputCellFunc& self = AddFunction(3, 3, cfSum, {1, 1, 4, 5});
  EXPECT_THROW(
      {
        try {
          self.GetDisplayText();
        } catch (const ECellFuncError& e) {
          EXPECT_STREQ("A cell output function cannot refer to itself", e.what());
          // Thrown again after its text is checked, so that the outer check can also prove the
          // exception's type.
          throw;
        }
      },
      ECellFuncError);
  // In E3 the function lies one column outside A1:D5, and the range of empty cells sums to 0.
  self.Col = 5;
  EXPECT_EQ("0", self.GetDisplayText());
  // Two functions whose ranges hold each other.
  TOutputCellFunc& other = AddFunction(10, 10, cfSum, {5, 3, 5, 3});
  self.RangeLeft = 10;
  self.RangeRight = 10;
  self.RangeTop = 10;
  self.RangeBottom = 10;
  try {
    other.GetDisplayText();
    FAIL() << "no error";
  } catch (const ECellFuncError& e) {
    EXPECT_NE(std::string::npos, std::string(e.what()).find("depends on its own value")) << e.what();
  }
  // A chain without a cycle is fine, and the guard is released after an error.
  self.RangeLeft = self.RangeRight = 1;
  AddLabel(10, 1, "7");
  EXPECT_EQ("7", other.GetDisplayText());
}

TEST_F(OutputGridTest, InsertAndDeleteShiftObjectsWidthsAndRanges) {
  TStatement& statement = RunStatement("SELECT * FROM P ORDER BY ID");
  AddDataSet(statement, odDown, 2, 3, 4); // C2:F11
  TOutputObject& far = AddLabel(1, 9, "far");
  TOutputCellFunc& wide = AddFunction(20, 12, cfSum, {2, 2, 4, 4});
  TOutputCellFunc& narrow = AddFunction(21, 12, cfSum, {3, 2, 4, 4});
  Grid->SizeToObjects();
  // The rightmost objects are the functions in column 12; index 0 counts as well, which makes 13.
  // The widths 100 + c let each column be recognised after a shift.
  ASSERT_EQ(13, Grid->GetColCount());
  for (int c = 0; c < Grid->GetColCount(); ++c)
    Grid->SetColWidth(c, 100 + c);

  // Column 4 and row 11 both run through the data set's block, so the deletes are refused. The
  // label's unchanged column shows that a refused delete moves nothing.
  EXPECT_THROW(Grid->DeleteCol(4), Exception);
  EXPECT_THROW(Grid->DeleteRow(11), Exception);
  EXPECT_EQ(9, far.Col);

  // Column 8 is empty. The label behind it moves from 9 to 8 and the width 109 moves with it,
  // while the range B2:D4 to the left stays.
  Grid->DeleteCol(8);
  EXPECT_EQ(8, far.Col);
  EXPECT_EQ(12, Grid->GetColCount());
  EXPECT_EQ(107, Grid->GetColWidth(7));
  EXPECT_EQ(109, Grid->GetColWidth(8));
  EXPECT_EQ("B2:D4", wide.GetFormulaText().substr(4, 5));

  // Column 2 is the left edge of the wide range, which shrinks to B2:C4. The narrow one, C2:D4,
  // lies behind it and moves whole. The two ranges are now equal.
  Grid->DeleteCol(2);
  EXPECT_EQ("SUM(B2:C4)", wide.GetFormulaText());
  EXPECT_EQ("SUM(B2:C4)", narrow.GetFormulaText());
  EXPECT_EQ(2, Grid->OutputObjects.GetItem(0)->Col);

  // A column inserted at a range's left edge pushes the whole range right instead of widening it.
  // The new column has the default width of 64.
  Grid->InsertCol(2);
  EXPECT_EQ("SUM(C2:D4)", wide.GetFormulaText());
  EXPECT_EQ(3, Grid->OutputObjects.GetItem(0)->Col);
  EXPECT_EQ(64, Grid->GetColWidth(2));
  EXPECT_EQ(12, Grid->GetColCount());

  // The data set and both ranges begin in row 2 and move down by one; the label in row 1 stays,
  // and that is why deleting row 1 is refused below.
  Grid->InsertRow(2);
  EXPECT_EQ(3, Grid->OutputObjects.GetItem(0)->Row);
  EXPECT_EQ("SUM(C3:D5)", wide.GetFormulaText());
  EXPECT_EQ(1, far.Row);
  EXPECT_THROW(Grid->DeleteRow(1), Exception);
  // The data set now ends in row 12, so row 15 is free. The wide function went from row 20 to 21
  // with the insert and comes back to 20.
  Grid->DeleteRow(15);
  EXPECT_EQ(20, wide.Row);
  EXPECT_EQ("SUM(C3:D5)", wide.GetFormulaText());
}

// A stored grid of a worksheet's rows with no sizes of its own holds no
// entry per row: it loads and saves as small as it is stored. Sizes stored
// load as they were and save the same; a size set past them is kept.
TEST_F(OutputGridTest, SizesAreKeptOnlyWhereTheyDifferFromTheDefault) {
  pugi::xml_document stored;
  ASSERT_TRUE(stored.load_string("<Output><OutputGrid RowCount=\"2000000000\" ColCount=\"3\"><Colwidths/>"
                                 "</OutputGrid></Output>"));
  Grid->LoadFromXML(stored.child("Output"));
  // The stored count is cut to the worksheet's 1048576 rows plus index 0.
  EXPECT_EQ(MaxGridRows + 1, Grid->GetRowCount());
  EXPECT_EQ(3, Grid->GetColCount());
  EXPECT_TRUE(Grid->Cells.RowHeights.empty());
  EXPECT_EQ(20, Grid->GetRowHeight(MaxGridRows));
  pugi::xml_document saved;
  Grid->SaveToXML(saved.append_child("Output"));
  std::ostringstream text;
  saved.save(text);
  // With no sizes set, the saved text must not grow with the row count; the cut count is what gets
  // saved.
  EXPECT_LT(text.str().size(), 1000u) << text.str().substr(0, 1000);
  EXPECT_NE(std::string::npos, text.str().find("RowCount=\"1048577\"")) << text.str();

  Grid->SetRowHeight(500000, 26);
  // A height set far down must stay with its own row; the neighbours on both sides still report
  // the default of 20.
  EXPECT_EQ(26, Grid->GetRowHeight(500000));
  EXPECT_EQ(20, Grid->GetRowHeight(499999));
  EXPECT_EQ(20, Grid->GetRowHeight(500001));
  Grid->SetColWidth(2, 90);
  EXPECT_EQ(90, Grid->GetColWidth(2));
  EXPECT_EQ(64, Grid->GetColWidth(1));

  pugi::xml_document sized;
  ASSERT_TRUE(
      sized.load_string("<Output><OutputGrid RowCount=\"4\" ColCount=\"3\"><Colwidths>30\r\n64\r\n120\r\n"
                        "</Colwidths><RowHeights>20\r\n40\r\n20\r\n20\r\n</RowHeights>"
                        "</OutputGrid></Output>"));
  // Loading into the grid used above replaces its sizes: the height set for row 500000 must not
  // come back in the save below. Sizes are listed one per line, index 0 first.
  Grid->LoadFromXML(sized.child("Output"));
  EXPECT_EQ(120, Grid->GetColWidth(2));
  EXPECT_EQ(40, Grid->GetRowHeight(1));
  EXPECT_EQ(20, Grid->GetRowHeight(3));
  pugi::xml_document again;
  Grid->SaveToXML(again.append_child("Output"));
  EXPECT_STREQ("30\r\n64\r\n120\r\n",
               again.child("Output").child("OutputGrid").child("Colwidths").text().get());
  EXPECT_STREQ("20\r\n40\r\n20\r\n20\r\n",
               again.child("Output").child("OutputGrid").child("RowHeights").text().get());
  // A row deleted takes its height away; the rows below move up.
  Grid->DeleteRow(1);
  // Row 1 had the height 40. After the delete, index 1 holds what was row 2, with 20.
  EXPECT_EQ(20, Grid->GetRowHeight(1));
  EXPECT_EQ(3, Grid->GetRowCount());
}

TEST_F(OutputGridTest, NamesExtentsAndOwnReferences) {
  AddLabel(1, 1, "a");
  AddLabel(1, 2, "b");
  AddLabel(1, 3, "c");
  // A new object is named after its place in the list, and a text object starts with that name as
  // its text.
  TOutputObject& fourth = Grid->OutputObjects.AddObject(odtText, 5, 2, nullptr);
  EXPECT_EQ("OutputData 4", fourth.ObjectName);
  EXPECT_EQ("OutputData 4", fourth.Text);
  Grid->OutputObjects.Move(0, 2);
  // The default names follow the position, not the object: after the move the former second object
  // is first and is called "OutputData 1".
  EXPECT_EQ("OutputData 1", Grid->OutputObjects.GetItem(0)->ObjectName);
  EXPECT_EQ("OutputData 3", Grid->OutputObjects.GetItem(2)->ObjectName);

  // The writers' extent leaves the model alone; the designer's fit changes it.
  Grid->Cells.SetSize(40, 40);
  int cols = 0, rows = 0;
  // The furthest objects stand in column 3 and row 5; with index 0 that makes 4 columns and 6
  // rows.
  Grid->GetExtent(cols, rows);
  EXPECT_EQ(4, cols);
  EXPECT_EQ(6, rows);
  EXPECT_EQ(40, Grid->GetColCount());
  Grid->OutputObjects.Clear();
  AddLabel(1, 1, "only");
  Grid->SizeToObjects();
  EXPECT_EQ(2, Grid->GetColCount());
  EXPECT_EQ(2, Grid->GetRowCount());
  // The matrix is now 2 by 2 with indexes 0 and 1, so index 2 is refused with an error.
  EXPECT_THROW(Grid->Cells.GetCell(2, 0), Exception);

  Grid->SetOutputName("totals");
  struct TCase {
    std::string Text;
    bool Own;
  };
  // An own reference has the output's name in quotes, compared without regard to case, and then
  // one cell or two cells joined by a colon. An unquoted name, a missing cell or a third cell
  // makes it foreign.
  for (const TCase& c : std::vector<TCase>{{"'Totals'!A1:B2", true},
                                           {"'TOTALS'!$A$1", true},
                                           {"Totals!A1", false},
                                           {"'Other'!A1", false},
                                           {"'Totals'!A1:", false},
                                           {"'Totals'!A1:B2:C3", false},
                                           {"'Totals'!", false},
                                           {"A1", false}})
    EXPECT_EQ(c.Own, Grid->IsOwnRangeRef(c.Text)) << c.Text;
  EXPECT_EQ("Audit_totals.csv", Grid->GetCSVFileName());
}

TEST_F(OutputGridTest, TextsTakeParametersAndSystemValues) {
  TQueryParameter& practice = Query->GetParameters().AddNew();
  practice.SetParamName("Practice");
  practice.Description = "North & South";
  // The token is $V, the parameter's name and $. The V must be a capital, so the second one stays
  // as typed. Here the parameter has no value, and its description is shown.
  TOutputObject& label = AddLabel(1, 1, "For $VPractice$ and $vPractice$");
  EXPECT_EQ("For North & South and $vPractice$", label.GetDisplayText());
  label.Text = "$EXCELFUNC=SUM(A1:A4)";
  EXPECT_EQ("=SUM(A1:A4)", label.ExcelText());
  // For the workbook, a text in the program's own date format becomes year-month-day; the cell
  // value keeps the text as it was typed.
  label.Text = DateToStr(EncodeDate(2024, 1, 31));
  EXPECT_EQ("2024-01-31", label.ExcelText());
  EXPECT_EQ(label.Text, label.GetCellValue(1, 1));
}

TEST_F(OutputGridTest, ObjectFormatsReachTheCellsTheyCover) {
  TStatement& statement = RunStatement("SELECT * FROM P ORDER BY ID");
  TOutputObject& data = AddDataSet(statement, odDown, 2, 2, 3);
  data.Font.Bold = true;
  data.Colour = 255;
  data.Autowidth = true;
  TOutputObject& label = AddLabel(1, 3, "t");
  label.Alignment = 2;
  label.Colour = 65280;
  label.Autowidth = true;
  // The matrix has 4 columns and 8 rows, indexes up to 3 and 7, while the data set covers B2:D11.
  // Formatting must stop at the matrix's edge: row 7, column 3 is the last cell that takes the
  // format.
  Grid->Cells.SetSize(4, 8); // the data set runs past the matrix on two sides
  EXPECT_TRUE(Grid->FormatObjectCells(data));
  EXPECT_TRUE(Grid->FormatObjectCells(label));
  EXPECT_TRUE(Grid->Cells.GetCell(7, 3).Font.Bold);
  EXPECT_EQ(255, Grid->Cells.GetCell(2, 2).Colour);
  EXPECT_FALSE(Grid->Cells.GetCell(1, 2).Font.Bold);
  EXPECT_EQ(2, Grid->Cells.GetCell(1, 3).Alignment);
  // A label's colour stays with the object; a data set's reaches its cells.
  EXPECT_EQ(0xFFFFFF, Grid->Cells.GetCell(1, 3).Colour);
  // A chart covers no cells, so there is nothing to format.
  EXPECT_FALSE(Grid->FormatObjectCells(Grid->OutputObjects.AddNew(odtChart)));
  // Column 3 holds the label in row 1 and the data set in rows 2 to 11, so the range joins both.
  // Column 4 has the data set alone, and column 5 nothing to fit.
  EXPECT_EQ("C1:C11", Grid->AutoWidthRangeText(3));
  EXPECT_EQ("D2:D11", Grid->AutoWidthRangeText(4));
  EXPECT_EQ("", Grid->AutoWidthRangeText(5));
}

TEST_F(OutputGridTest, RemovingObjectsClearsEveryLinkToThem) {
  TStatement& statement = RunStatement("SELECT * FROM P ORDER BY ID");
  TOutputObject& data = AddDataSet(statement, odDown, 2, 2, 2);
  TOutputObject& label = AddLabel(1, 1, "title");
  auto& chart = static_cast<TOutputChart&>(Grid->OutputObjects.AddNew(odtChart));
  TksSSChartSeries& series = chart.Chart.Series.Add();
  series.ValueObjectId = data.GetObjectId();
  series.NameObjectId = label.GetObjectId();
  auto& filter = static_cast<TOutputAutoFilter&>(Grid->OutputObjects.AddNew(odtAutoFilter));
  filter.SetLeftObject(&data);
  filter.SetRightObject(&data);
  EXPECT_EQ("B2:C11", filter.GetRangeText());
  // The series values and the filter depend on the data set, so it may not be deleted. The label
  // is used just for a series name, and that does not block it.
  EXPECT_FALSE(Grid->OutputObjects.CanDeleteObject(&data));
  EXPECT_TRUE(Grid->OutputObjects.CanDeleteObject(&label));
  std::vector<int> ids;
  for (const TOutputObject& object : Grid->OutputObjects)
    ids.push_back(object.GetObjectId());
  // Ids start above 0 because 0 means "no link" in a series. They are sorted first, since
  // adjacent_find compares neighbours only.
  EXPECT_TRUE(std::all_of(ids.begin(), ids.end(), [](int id) { return id > 0; }));
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(ids.end(), std::adjacent_find(ids.begin(), ids.end()));

  // Deleting the statement takes its objects out of the grid.
  Query->GetStatements().Delete(0);
  EXPECT_EQ(3, Grid->OutputObjects.GetCount());
  EXPECT_EQ(0, series.ValueObjectId);
  EXPECT_EQ(label.GetObjectId(), series.NameObjectId);
  EXPECT_EQ(nullptr, filter.GetLeftObject());
  EXPECT_EQ("", filter.GetRangeText());
  Grid->OutputObjects.RemoveObject(&label);
  EXPECT_EQ(0, series.NameObjectId);
}

TEST_F(OutputGridTest, RenamingAFieldRenamesItInTheStatementsObjects) {
  TStatement& statement = RunStatement("SELECT * FROM P ORDER BY ID");
  TStatement& other = RunStatement("SELECT ID FROM P");
  TOutputObject& mine = AddDataSet(statement, odDown, 2, 2, 2);
  TOutputObject& theirs = AddDataSet(other, odDown, 2, 8, 1);
  // The old name matches without regard to case, "id" for "ID". The other statement has a field of
  // the same name, and its object must keep it.
  Query->GetOutputs().RenameField(&statement, "id", "PATID");
  EXPECT_EQ("PATID", mine.FieldList.GetItem(0)->FieldName);
  EXPECT_EQ("ID", theirs.FieldList.GetItem(0)->FieldName);
}

TEST(ParseCellNumberTest, OnlyWholeNumbersCount) {
  struct TCase {
    std::string Text;
    bool Numeric;
    double Value;
  };
  // The whole text must be one number; blanks around it and a leading plus are allowed. Words such
  // as "inf", hexadecimal, a thousands comma and a value too large for a double, 1e999, are
  // refused.
  for (const TCase& c : std::vector<TCase>{{"1", true, 1},
                                           {" -2.5 ", true, -2.5},
                                           {"+3", true, 3},
                                           {"1e3", true, 1000},
                                           {".5", true, 0.5},
                                           {"1-2", false, 0},
                                           {".", false, 0},
                                           {"", false, 0},
                                           {"1,000", false, 0},
                                           {"inf", false, 0},
                                           {"nan", false, 0},
                                           {"0x10", false, 0},
                                           {"1e999", false, 0},
                                           {"--1", false, 0}}) {
    double value = 0;
    EXPECT_EQ(c.Numeric, ParseCellNumber(c.Text, value)) << c.Text;
    // The value is compared only after success; the test sets no rule for what a refused text
    // leaves in it.
    if (c.Numeric) {
      EXPECT_EQ(c.Value, value) << c.Text;
    }
  }
}

} // namespace

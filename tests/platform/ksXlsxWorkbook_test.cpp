/*
 * Checks the workbook model by saving it and examining the result from three sides: the raw XML
 * parts in the zip, the project's own reader, and openpyxl in a Python process. The tests share a
 * sample workbook, generated row sources and helpers that pack hand-written XML into zips, so the
 * reader also meets files its own writer would not produce. Model rows and columns count from 0,
 * while the XML and the dumps count from 1, so FindCell(1, 0) is A2. Cells of a loaded workbook
 * are fetched when they are asked for, so several tests expect the error from FindCell and not
 * from the load. The fixture opens one log for the suite and gives each test its own temporary
 * folder.
 */
#include "platform/xlsx/ksXlsxWorkbook.h"

#include <gtest/gtest.h>

#include <malloc.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <regex>
#include <thread>

#ifdef __SANITIZE_ADDRESS__
// Of the sanitizer's allocator (its header is not installed with GCC's).
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif

#include "foundation/ksInputChecks.h"
#include "foundation/ksKestrinLog.h"
#include "platform/xlsx/ksXlsxReader.h"
#include "platform/xlsx/ksXlsxWriter.h"
#include "tests/support/FullDisk.h"
#include "tests/support/TestSupport.h"
#include "tests/support/XlsxTestSupport.h"

namespace {

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// Rows [first, first + count) with the row number in column A and a text in B.
class TCountingSource : public TXlsxRowSource {
public:
  // The rows form a half-open range, counted from 0: TCountingSource(1, 3000) yields rows 1 to
  // 3000, which are A2:B3001 in the file. A count of zero yields nothing. The style goes to the
  // number in column A, while the text in B is made without one.
  TCountingSource(int first, int count, int style = 0) : FNext(first), FEnd(first + count), FStyle(style) {}
  bool NextRow(TXlsxRowData& row) override {
    if (FNext >= FEnd) return false;
    row.Row = FNext;
    // Height, hidden flag and cells are set anew on each call, so nothing of an earlier row
    // carries over if the caller hands in the same object again.
    row.Height = -1;
    row.Hidden = false;
    row.Cells = {TXlsxCell::MakeNumber(0, FNext, FStyle),
                 TXlsxCell::MakeString(1, "row " + std::to_string(FNext))};
    // Advanced after the cells are built, since the number and the text both use the current row's
    // index. Once FNext reaches FEnd, further calls keep returning false.
    ++FNext;
    return true;
  }

private:
  int FNext, FEnd, FStyle;
};

// The log is set up once for the suite, because it belongs to the process-wide logger; the folder
// is a plain member, so files of one test cannot be met by the next.
class XlsxTest : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    // Static inside the function, so the folder outlives this call and the log file in it stays
    // usable while the tests run and read it back.
    static TTempDir logDir;
    LogFile = logDir.File("Errorlog.log");
    KestrinLog().InitLogging("KsVexaQuorin.exe", LogFile, "", "", true, "", 0, 0, false);
    KestrinLog().SetLevel(4);
  }
  // The log gathers messages from the whole suite, so tests search its text for a sentence and do
  // not compare the file as a whole.
  static inline std::string LogFile;
  TTempDir Tmp;
};

// A workbook that uses every part of the model.
void FillSample(TXlsxWorkbook& book) {
  // The workbook must already have a sheet at index 0, and it should be named "Data", since the
  // chart references below spell out that name. The second sheet is added at the end, so callers
  // can count on two sheets afterwards.
  TXlsxSheet& data = book.Sheet(0);
  TXlsxStyle bold;
  bold.Font.Bold = true;
  bold.Font.Name = "Arial";
  bold.Font.Size = 10;
  bold.FillColour = 0xFFFF00;
  bold.HAlign = TXlsxHAlign::Centre;
  bold.Bottom = TXlsxBorderLine::Double;
  bold.Left = TXlsxBorderLine::MediumDashDot;
  int boldStyle = book.AddStyle(bold);
  // Adding an equal style again must give back the same index, not a second entry; the
  // million-cell style tables of real reports depend on such reuse.
  EXPECT_EQ(boldStyle, book.AddStyle(bold));
  data.SetString(0, 0, "Practice", boldStyle);
  data.SetString(0, 1, "Count", boldStyle);
  data.SetString(0, 2, "Seen", boldStyle);
  // A text made of digits with leading zeros: stored as a number it would come back as 123.
  data.SetString(1, 0, "00123");
  data.SetNumber(1, 1, 42);
  // The whole part of the serial is the day and the fraction the time: 45000 is 15 March 2023 and
  // .5 is noon. The dump shows the day alone, so the fraction is checked by the read-back test.
  data.SetCell(1, TXlsxCell::MakeDate(2, 45000.5));
  data.SetString(2, 0, "=A1*2");
  data.SetNumber(2, 1, 2.5);
  data.SetCell(2, TXlsxCell::MakeBoolean(2, true));
  // The formula is given with its "=", which belongs to the model's input and not to the file: the
  // part holds SUM(B2:B3), and that is also the text read back.
  data.SetCell(3, TXlsxCell::MakeFormula(1, "=SUM(B2:B3)"));
  data.Columns[1].Width = 10;
  data.Columns[3].Hidden = true;
  data.SetRowHeight(1, 20);
  // Row index 5 has no cells, so this checks that a row is still written when its hidden flag is
  // all there is to say about it.
  data.SetRowHeight(5, 0, true);
  TXlsxConditionalFormat between;
  // Type is left at its default here, which is written as a cellIs rule; the second rule sets
  // Expression and so needs no operator or second formula.
  between.Operator = TXlsxCFOperator::Between;
  between.Formula1 = "10";
  between.Formula2 = "50";
  between.Format.FillColour = 0xFF0000;
  between.Format.Bold = true;
  TXlsxConditionalFormat expression;
  expression.Type = TXlsxCFType::Expression;
  expression.Formula1 = "$B2>40";
  expression.Format.FontColour = 0x0000FF;
  expression.Format.StrikeOut = true;
  // A range is first row, first column, last row, last column, counted from 0 and inclusive, so
  // {1, 1, 2, 1} is B2:B3. The order of the two rules matters: it becomes their priority 1 and 2
  // in the sheet.
  data.SetConditionalFormats({1, 1, 2, 1}, {between, expression});
  data.HasAutoFilter = true;
  data.AutoFilter = {0, 0, 2, 2};
  data.FreezeRows = 1;
  data.FreezeCols = 2;
  data.ShowGridLines = false;
  data.ShowHeadings = false;
  // The ampersand is there on purpose: header text uses it to begin a code, so a literal one has
  // to be doubled on writing and halved on reading.
  data.Header = "Totals & more";
  data.Footer = "Page footer";
  TXlsxChart chart;
  chart.Type = TXlsxChartType::Bar;
  chart.Title = "Counts";
  chart.CategoryAxisTitle = "Practice";
  chart.ValueAxisTitle = "Patients";
  chart.HasLegend = true;
  chart.LegendPosition = TXlsxLegendPosition::Bottom;
  // The literal name comes first and is empty because the second field takes the name from cell
  // B1. The third is the reference to the values and the last the reference to the category labels
  // in column A.
  chart.Series.push_back({"", "'Data'!$B$1", "'Data'!$B$2:$B$3", "'Data'!$A$2:$A$3"});
  data.Charts.push_back(chart);
  TXlsxSheet& other = book.AddSheet("Other sheet");
  other.SetString(0, 0, "second");
}

// Looks at the XML text itself, so a mistake that the project's writer and reader share cannot
// cancel out. The closing dump has openpyxl judge the same file independently.
TEST_F(XlsxTest, WrittenPartsCarryCellsStylesAndSheetSettings) {
  TXlsxWorkbook book;
  book.AddSheet("Data");
  FillSample(book);
  const std::string file = Tmp.File("sample.xlsx");
  SaveXlsxWorkbook(book, file);

  const std::string workbookXml = ReadZipPart(file, "xl/workbook.xml");
  EXPECT_TRUE(Contains(workbookXml, "<sheet name=\"Data\" sheetId=\"1\"")) << workbookXml;
  EXPECT_TRUE(Contains(workbookXml, "<sheet name=\"Other sheet\" sheetId=\"2\"")) << workbookXml;
  const std::string sheet = ReadZipPart(file, "xl/worksheets/sheet1.xml");
  EXPECT_TRUE(Contains(sheet, "showGridLines=\"0\"")) << sheet;
  EXPECT_TRUE(Contains(sheet, "showRowColHeaders=\"0\"")) << sheet;
  // Two frozen columns and one frozen row give xSplit 2 and ySplit 1; the scrolling pane then
  // begins at the first cell past both, column C and row 2.
  EXPECT_TRUE(Contains(sheet, "<pane xSplit=\"2\" ySplit=\"1\" topLeftCell=\"C2\" activePane=\"bottomRight\" "
                              "state=\"frozen\"/>"))
      << sheet;
  // The file's width includes the cell margins, the model's does not: 10 becomes 10 + 0.7109375.
  // Column numbers count from 1 here, so Columns[1] is column 2.
  EXPECT_TRUE(Contains(sheet, "<col min=\"2\" max=\"2\" width=\"10.7109375\" customWidth=\"1\"/>")) << sheet;
  // The column was hidden without being given a width, and is written with width 0 beside the
  // hidden flag.
  EXPECT_TRUE(Contains(sheet, "<col min=\"4\" max=\"4\" width=\"0\" hidden=\"1\" customWidth=\"1\"/>"))
      << sheet;
  EXPECT_TRUE(Contains(sheet, "<row r=\"2\" ht=\"20\" customHeight=\"1\">")) << sheet;
  EXPECT_TRUE(Contains(sheet, "<row r=\"6\" hidden=\"1\"/>")) << sheet;
  // Text stays text: leading zeros, and a text that begins with "=".
  EXPECT_TRUE(Contains(sheet, "<is><t>00123</t></is>")) << sheet;
  EXPECT_TRUE(Contains(sheet, "<is><t>=A1*2</t></is>")) << sheet;
  // The expected text stops after the formula, leaving open what the writer stores as the cached
  // result.
  EXPECT_TRUE(Contains(sheet, "<c r=\"B4\"><f>SUM(B2:B3)</f>")) << sheet;
  EXPECT_TRUE(Contains(sheet, "<c r=\"C3\" t=\"b\"><v>1</v></c>")) << sheet;
  EXPECT_TRUE(Contains(sheet, "<autoFilter ref=\"A1:C3\"/>")) << sheet;
  // The two formats go into the shared list of differential styles, numbered from 0 in the order
  // of the rules, so the first rule has dxfId 0 and the expression rule below has 1.
  EXPECT_TRUE(Contains(sheet,
                       "<conditionalFormatting sqref=\"B2:B3\"><cfRule type=\"cellIs\" dxfId=\"0\" "
                       "priority=\"1\" operator=\"between\"><formula>10</formula><formula>50</formula>"))
      << sheet;
  EXPECT_TRUE(
      Contains(sheet, "<cfRule type=\"expression\" dxfId=\"1\" priority=\"2\"><formula>$B2&gt;40</formula>"))
      << sheet;
  // Three layers of text meet here: the code &C for the centre section, the doubled ampersand for
  // a literal one, and the XML escape that turns each ampersand into "&amp;".
  EXPECT_TRUE(Contains(sheet, "<oddHeader>&amp;CTotals &amp;&amp; more</oddHeader>")) << sheet;
  EXPECT_TRUE(Contains(sheet, "<oddFooter>&amp;CPage footer</oddFooter>")) << sheet;
  const std::string other = ReadZipPart(file, "xl/worksheets/sheet2.xml");
  // The second sheet kept the default setting, and a default is expected to leave the attribute
  // out altogether.
  EXPECT_FALSE(Contains(other, "showRowColHeaders")) << other;

  const std::string styles = ReadZipPart(file, "xl/styles.xml");
  EXPECT_TRUE(Contains(styles, "<left style=\"mediumDashDot\">")) << styles;
  EXPECT_TRUE(Contains(styles, "<bottom style=\"double\">")) << styles;
  EXPECT_TRUE(Contains(styles, "<alignment horizontal=\"center\"/>")) << styles;
  EXPECT_TRUE(Contains(styles, "<strike/>")) << styles;

  const std::string chart = ReadZipPart(file, "xl/charts/chart1.xml");
  EXPECT_TRUE(Contains(chart, "<c:barDir val=\"bar\"/>")) << chart;
  EXPECT_TRUE(Contains(chart, "<c:f>'Data'!$B$2:$B$3</c:f>")) << chart;
  EXPECT_TRUE(Contains(chart, "<c:f>'Data'!$A$2:$A$3</c:f>")) << chart;
  EXPECT_TRUE(Contains(chart, "<c:f>'Data'!$B$1</c:f>")) << chart;
  EXPECT_TRUE(Contains(chart, "<a:t>Counts</a:t>")) << chart;
  EXPECT_TRUE(Contains(chart, "<a:t>Patients</a:t>")) << chart;
  EXPECT_TRUE(Contains(chart, "<c:legendPos val=\"b\"/>")) << chart;

  // The dump gives one line per filled cell with a type letter: s text, n number, d date, b
  // boolean, f formula. Numbers print as floats, so 42 appears as 42.0, and "=A1*2" must show as
  // s, not f.
  EXPECT_EQ("sheet Data\n"
            "A1 s Practice\nB1 s Count\nC1 s Seen\n"
            "A2 s 00123\nB2 n 42.0\nC2 d 2023-03-15\n"
            "A3 s =A1*2\nB3 n 2.5\nC3 b True\n"
            "B4 f =SUM(B2:B3)\n"
            "sheet Other sheet\nA1 s second\n",
            OpenpyxlDump(file));
}

// Texts that XML cannot hold (a character XML does not allow, bytes outside
// valid UTF-8) never make a part that readers refuse: every XML part of the
// written file passes the input checks and an independent reader opens it.
TEST_F(XlsxTest, TextsXMLCannotHoldLeaveEveryPartReadable) {
  TXlsxWorkbook book;
  TXlsxSheet& sheet = book.AddSheet("Texts");
  // The bytes EF BF BE are well-formed UTF-8 for U+FFFE, which XML does not allow; the writer is
  // expected to put U+FFFD in its place and keep the letters on both sides.
  sheet.SetString(0, 0, "a\xEF\xBF\xBEz");
  // ED A0 80 would encode a lone surrogate, which is not valid UTF-8. The expected result takes
  // each byte as a character of its own: ED becomes C3 AD, A0 becomes C2 A0 and 80 becomes C2 80.
  sheet.SetString(1, 0, "b\xED\xA0\x80z");
  sheet.SetString(2, 0, "c\x01z");
  // In a header a control character turns into U+FFFD, unlike in a cell, where the _x0001_ form
  // keeps it. The check on oddHeader below pins that difference.
  sheet.Header = "head\x02";
  sheet.Footer = "foot\xEF\xBF\xBF";
  TXlsxChart chart;
  chart.Type = TXlsxChartType::Bar;
  chart.Title = "title\x03";
  chart.Series.push_back({"series\x04", "", "'Texts'!$B$1:$B$2", ""});
  sheet.Charts.push_back(chart);
  const std::string file = Tmp.File("texts.xlsx");
  SaveXlsxWorkbook(book, file);

  int error = 0;
  zip_t* zip = zip_open(file.c_str(), ZIP_RDONLY, &error);
  ASSERT_NE(nullptr, zip);
  std::vector<std::string> parts;
  // The names are copied into strings because the pointers from zip_get_name belong to the open
  // archive and end with it. The parts are read afterwards, by name, through ReadZipPart.
  for (zip_int64_t i = 0; i < zip_get_num_entries(zip, 0); ++i) {
    const std::string name = zip_get_name(zip, static_cast<zip_uint64_t>(i), 0);
    if (name.ends_with(".xml") || name.ends_with(".rels")) parts.push_back(name);
  }
  // Closes the archive without writing anything back, as the file was opened only to list its
  // entries.
  zip_discard(zip);
  // Guards the loop below: with an empty or very short list it would pass without having checked
  // the sheet, style and chart parts.
  ASSERT_LT(5u, parts.size());
  for (const std::string& part : parts) {
    pugi::xml_document document;
    EXPECT_TRUE(
        LoadXMLInput(document, ReadZipPart(file, part), pugi::parse_default, pugi::encoding_utf8, part))
        << part;
  }
  const std::string sheetXml = ReadZipPart(file, "xl/worksheets/sheet1.xml");
  EXPECT_TRUE(Contains(sheetXml, "<oddHeader>&amp;Chead\xEF\xBF\xBD</oddHeader>")) << sheetXml;
  // A control character keeps the workbook's own escaped form.
  EXPECT_EQ("sheet Texts\nA1 s a\xEF\xBF\xBDz\nA2 s b\xC3\xAD\xC2\xA0\xC2\x80z\nA3 s c_x0001_z\n",
            OpenpyxlDump(file));
}

// Compares values, styles, settings and charts with what FillSample set, and then saves the loaded
// workbook to a second path to show that nothing is lost on the way through.
TEST_F(XlsxTest, ReadingBackGivesTheModelThatWasWritten) {
  TXlsxWorkbook book;
  book.AddSheet("Data");
  FillSample(book);
  // Index 1 exists only because FillSample adds a second sheet; the active sheet has to differ
  // from the default for the read-back to prove anything.
  book.ActiveSheet = 1;
  const std::string file = Tmp.File("sample.xlsx");
  SaveXlsxWorkbook(book, file);

  std::unique_ptr<TXlsxWorkbook> read = LoadXlsxWorkbook(file);
  ASSERT_EQ(2, read->SheetCount());
  EXPECT_EQ(1, read->ActiveSheet);
  TXlsxSheet& data = read->Sheet(0);
  EXPECT_EQ("Data", data.Name());
  EXPECT_EQ("Other sheet", read->Sheet(1).Name());
  // FindCell gives null for a cell that does not exist, so the first lookup is asserted before the
  // pointer is used.
  ASSERT_NE(nullptr, data.FindCell(1, 0));
  EXPECT_EQ(TXlsxCellType::String, data.FindCell(1, 0)->Type);
  EXPECT_EQ("00123", data.FindCell(1, 0)->Text);
  EXPECT_EQ(TXlsxCellType::Number, data.FindCell(1, 1)->Type);
  EXPECT_EQ(42, data.FindCell(1, 1)->Number);
  EXPECT_EQ(TXlsxCellType::Date, data.FindCell(1, 2)->Type);
  EXPECT_EQ(45000.5, data.FindCell(1, 2)->Number);
  EXPECT_EQ(TXlsxCellType::Boolean, data.FindCell(2, 2)->Type);
  EXPECT_EQ(TXlsxCellType::Formula, data.FindCell(3, 1)->Type);
  EXPECT_EQ("SUM(B2:B3)", data.FindCell(3, 1)->Text);
  // Style indexes are looked up in the workbook that was read, not in the one that was written,
  // because each workbook numbers its own styles.
  const TXlsxStyle& header = read->Style(data.FindCell(0, 0)->Style);
  EXPECT_TRUE(header.Font.Bold);
  EXPECT_EQ("Arial", header.Font.Name);
  EXPECT_EQ(0xFFFF00u, header.FillColour);
  EXPECT_EQ(TXlsxHAlign::Centre, header.HAlign);
  EXPECT_EQ(TXlsxBorderLine::Double, header.Bottom);
  EXPECT_EQ(TXlsxBorderLine::MediumDashDot, header.Left);
  EXPECT_EQ(10, data.Columns[1].Width);
  EXPECT_TRUE(data.Columns[3].Hidden);
  EXPECT_EQ(2u, data.ConditionalFormats.size());
  EXPECT_EQ(book.Sheet(0).ConditionalFormats, data.ConditionalFormats);
  EXPECT_TRUE(data.HasAutoFilter);
  EXPECT_EQ((TXlsxRange{0, 0, 2, 2}), data.AutoFilter);
  EXPECT_EQ(1, data.FreezeRows);
  EXPECT_EQ(2, data.FreezeCols);
  EXPECT_FALSE(data.ShowGridLines);
  EXPECT_FALSE(data.ShowHeadings);
  EXPECT_TRUE(read->Sheet(1).ShowHeadings);
  EXPECT_EQ("Totals & more", data.Header);
  EXPECT_EQ("Page footer", data.Footer);
  ASSERT_EQ(1u, data.Charts.size());
  const TXlsxChart& chart = data.Charts[0];
  EXPECT_EQ(TXlsxChartType::Bar, chart.Type);
  EXPECT_EQ("Counts", chart.Title);
  EXPECT_EQ("Practice", chart.CategoryAxisTitle);
  EXPECT_EQ("Patients", chart.ValueAxisTitle);
  EXPECT_EQ(TXlsxLegendPosition::Bottom, chart.LegendPosition);
  EXPECT_EQ(book.Sheet(0).Charts[0].Series, chart.Series);

  // Saving the read workbook again keeps everything (the cells stream from
  // the old file into the new one).
  const std::string again = Tmp.File("again.xlsx");
  SaveXlsxWorkbook(*read, again);
  EXPECT_EQ(OpenpyxlDump(file), OpenpyxlDump(again));
  EXPECT_TRUE(Contains(ReadZipPart(again, "xl/charts/chart1.xml"), "<c:f>'Data'!$B$2:$B$3</c:f>"));
}

// Three layers meet in one sheet: cells stored in the file, a row source, and cells set in memory.
// What was added later wins cell by cell, so a source row covers its own columns and leaves the
// others of the stored row in place.
TEST_F(XlsxTest, RowSourcesStreamBetweenStoredAndMemoryCells) {
  const std::string file = Tmp.File("layers.xlsx");
  {
    TXlsxWorkbook book;
    TXlsxSheet& sheet = book.AddSheet("Layers");
    sheet.SetString(0, 0, "stored A1");
    sheet.SetString(2, 3, "stored D3");
    sheet.SetString(2, 0, "stored A3");
    SaveXlsxWorkbook(book, file);
  }
  bool existed = false;
  std::unique_ptr<TXlsxWorkbook> book = OpenXlsxWorkbook(file, existed);
  EXPECT_TRUE(existed);
  TXlsxSheet& sheet = book->Sheet(0);
  // Covers row indexes 1 to 3000 in columns A and B. At row index 2 it replaces the stored A3 with
  // the number 2, while the stored D3 stays because the source has no column D.
  sheet.AddRowSource(std::make_unique<TCountingSource>(1, 3000));
  sheet.SetString(2, 1, "memory B3");
  sheet.ClearCell(0, 0);
  // Asks for column index 1 to be sized from its contents at the save, when the streamed texts
  // pass by. "memory B3" has nine characters against eight in "row 3000", so it sets the width.
  sheet.AutoFits.push_back({1, 0, 5000});
  SaveXlsxWorkbook(*book, file);

  // A source can be run through once, so the save uses it up. The lookups that follow must
  // therefore find the streamed rows in the file just written.
  EXPECT_FALSE(sheet.HasRowSources());
  EXPECT_EQ(nullptr, sheet.FindCell(0, 0));
  EXPECT_EQ(1, sheet.FindCell(1, 0)->Number);
  EXPECT_EQ(2, sheet.FindCell(2, 0)->Number); // the source wins over the stored cell
  EXPECT_EQ("memory B3", sheet.FindCell(2, 1)->Text);
  EXPECT_EQ("stored D3", sheet.FindCell(2, 3)->Text);
  EXPECT_EQ("row 3000", sheet.FindCell(3000, 1)->Text);
  // Auto-fitted to the longest text written ("memory B3").
  EXPECT_DOUBLE_EQ(EstimateColumnWidth("memory B3", 11), sheet.Columns[1].Width);
  // The dump begins with A2, which shows that the cleared A1 is absent from the file and not
  // written as an empty cell.
  const std::string dump = OpenpyxlDump(file);
  EXPECT_TRUE(
      Contains(dump, "sheet Layers\nA2 n 1.0\nB2 s row 1\nA3 n 2.0\nB3 s memory B3\nD3 s stored D3\n"))
      << dump;
  EXPECT_TRUE(Contains(dump, "B3001 s row 3000\n"));
}

// The order of the edits decides the outcome. The clear removes the stored cells, the D4 text and
// the source's B1, because they came first; the source for row 3 and the C4 text come after it and
// survive inside the same range.
TEST_F(XlsxTest, ClearRangeHidesWhatCameBeforeAndKeepsWhatComesAfter) {
  const std::string file = Tmp.File("clear.xlsx");
  {
    TXlsxWorkbook book;
    TXlsxSheet& sheet = book.AddSheet("Clear");
    // Each value tells where it came from: the row index times ten plus the column index, so a 30
    // in the dump is the stored A4.
    for (int row = 0; row < 4; ++row)
      for (int col = 0; col < 4; ++col)
        sheet.SetNumber(row, col, row * 10 + col);
    SaveXlsxWorkbook(book, file);
  }
  std::unique_ptr<TXlsxWorkbook> book = LoadXlsxWorkbook(file);
  TXlsxSheet& sheet = book->Sheet(0);
  // D4 lies inside the range cleared two steps later, so this text must not reach the file even
  // though it was set in memory and not stored.
  sheet.SetString(3, 3, "before");
  sheet.AddRowSource(std::make_unique<TCountingSource>(0, 1)); // A1, B1
  sheet.ClearRange({0, 1, 3, 3});                              // B1:D4
  sheet.AddRowSource(std::make_unique<TCountingSource>(2, 1)); // A3, B3
  sheet.SetString(3, 2, "after");
  SaveXlsxWorkbook(*book, file);
  EXPECT_EQ("sheet Clear\nA1 n 0.0\nA2 n 10.0\nA3 n 2.0\nB3 s row 2\nA4 n 30.0\nC4 s after\n",
            OpenpyxlDump(file));
}

// Rows from a source that fails at a given row.
class TFailingSource : public TXlsxRowSource {
public:
  // Gives rows 0 to failAt - 1 and throws on the next call. It never returns false, so a consumer
  // that reads on is certain to meet the error.
  explicit TFailingSource(int failAt) : FFailAt(failAt) {}
  bool NextRow(TXlsxRowData& row) override {
    if (FNext == FFailAt) throw EXlsxError("the source failed");
    row.Row = FNext++;
    row.Cells = {TXlsxCell::MakeString(2, "new")};
    return true;
  }

private:
  int FFailAt, FNext = 0;
};

// A stored sheet is read on a thread of its own a few batches ahead of the
// writing: a sheet many times that size comes back whole and in order, a
// write that fails early stops the reading and keeps the old file, and a
// stored part that goes wrong part-way fails with its own error.
TEST_F(XlsxTest, AStoredSheetIsReadAheadOfTheWriting) {
  const std::string file = Tmp.File("big.xlsx");
  {
    TXlsxWorkbook book;
    // Twenty thousand rows are far more than the batches held ahead, so the reading thread has to
    // wait for the writer many times over.
    book.AddSheet("Big").AddRowSource(std::make_unique<TCountingSource>(0, 20000));
    SaveXlsxWorkbook(book, file);
  }
  {
    std::unique_ptr<TXlsxWorkbook> book = LoadXlsxWorkbook(file);
    TXlsxSheet& sheet = book->Sheet(0);
    // Column B of row indexes 5000 to 5999 is cleared, leaving those rows with their number alone;
    // this is why the check below expects one cell there and two elsewhere.
    sheet.ClearRange({5000, 1, 5999, 1});
    sheet.SetString(12345, 1, "memory");
    // Saves onto the very file the stored rows are being streamed from, so the old contents must
    // stay readable until the new file is complete.
    SaveXlsxWorkbook(*book, file);
  }
  std::unique_ptr<TXlsxWorkbook> book = LoadXlsxWorkbook(file);
  TXlsxSheet& sheet = book->Sheet(0);
  int rows = 0, wrong = 0;
  sheet.ForEachRow([&](const TXlsxRowData& row) {
    const bool cleared = row.Row >= 5000 && row.Row <= 5999;
    const std::string text = row.Row == 12345 ? "memory" : "row " + std::to_string(row.Row);
    // Comparing the row's index with the running count proves order and completeness together: a
    // missing, repeated or swapped row makes them differ from there on.
    const bool right = row.Row == rows && row.Cells.size() == (cleared ? 1u : 2u) &&
                       row.Cells[0].Number == row.Row && (cleared || row.Cells[1].Text == text);
    // Counts each wrong row but reports the first three, so one shifted row does not print
    // thousands of failures.
    if (!right && ++wrong <= 3) ADD_FAILURE() << "row " << row.Row;
    ++rows;
  });
  EXPECT_EQ(20000, rows);
  EXPECT_EQ(0, wrong);

  const std::string before = ReadFileBytes(file);
  {
    std::unique_ptr<TXlsxWorkbook> again = LoadXlsxWorkbook(file);
    // The source gives ten rows before it throws, so the save is already under way and the reading
    // thread has most of the sheet still ahead of it when the writing stops.
    again->Sheet(0).AddRowSource(std::make_unique<TFailingSource>(10));
    try {
      SaveXlsxWorkbook(*again, file);
      FAIL() << "no error";
    } catch (const EXlsxError& e) {
      EXPECT_EQ("the source failed", e.Message());
    }
  }
  EXPECT_EQ(before, ReadFileBytes(file));

  // The 15,001st row numbered as if it came before the others.
  std::string part = ReadZipPart(file, "xl/worksheets/sheet1.xml");
  // The closing quote is part of the search, so the number matches as a whole. Numbered 10, this
  // row follows row 15000 and breaks the rising order the reader relies on.
  const std::size_t at = part.find("<row r=\"15001\"");
  ASSERT_NE(std::string::npos, at);
  part.replace(at, std::string("<row r=\"15001\"").size(), "<row r=\"10\"");
  const std::string broken = Tmp.File("broken.xlsx");
  std::filesystem::copy_file(file, broken);
  {
    int error = 0;
    zip_t* zip = zip_open(broken.c_str(), 0, &error);
    ASSERT_NE(nullptr, zip);
    // With the last argument 0, libzip neither copies nor frees the buffer and reads it when the
    // archive is closed. The string must therefore stay alive and unchanged until zip_close.
    zip_source_t* src = zip_source_buffer(zip, part.data(), part.size(), 0);
    ASSERT_EQ(0, zip_file_replace(zip, zip_name_locate(zip, "xl/worksheets/sheet1.xml", 0), src, 0));
    ASSERT_EQ(0, zip_close(zip));
  }
  std::unique_ptr<TXlsxWorkbook> bad = LoadXlsxWorkbook(broken);
  try {
    // The load succeeds because it does not go through the rows. Asking for the very first cell
    // reads them, and so brings out an error that stands thousands of rows further down.
    bad->Sheet(0).FindCell(0, 0);
    FAIL() << "no error";
  } catch (const EXlsxError& e) {
    EXPECT_EQ("Worksheet 'Big' has rows out of order", e.Message());
  }
}

// Ten mixed columns as a report writes them: numbers, texts (some needing
// escapes), a date, a boolean and a blank.
class TMixedSource : public TXlsxRowSource {
public:
  TMixedSource(int count, int dateStyle) : FEnd(count), FDateStyle(dateStyle) {}
  // Static and dependent on the row number alone, so a test can rebuild the cells expected in any
  // row without running a source.
  static std::vector<TXlsxCell> CellsOf(int n, int dateStyle) {
    // The columns are picked to stress the writer: 1e-7 * n needs many digits to come back
    // exactly, " padded " loses its blanks unless they are marked as kept, every seventh text
    // needs XML escapes, and the last holds a two-byte character.
    return {TXlsxCell::MakeNumber(0, n),
            TXlsxCell::MakeString(1, "Patient " + std::to_string(n)),
            TXlsxCell::MakeDate(2, 20000 + n % 20000, dateStyle),
            TXlsxCell::MakeNumber(3, n * 0.25 - 1000),
            TXlsxCell::MakeBoolean(4, n % 3 == 0),
            TXlsxCell::MakeString(5, n % 7 == 0 ? "A&B <" + std::to_string(n % 10) + ">" : "GP"),
            TXlsxCell::MakeNumber(6, 1e-7 * n),
            TXlsxCell::MakeString(7, " padded "),
            TXlsxCell::MakeNumber(8, -n),
            TXlsxCell::MakeString(9, "caf\xC3\xA9 " + std::to_string(n % 100))};
  }
  bool NextRow(TXlsxRowData& row) override {
    if (FNext >= FEnd) return false;
    // Data row n sits at row index n + 1, because the tests put a heading at index 0. The checks
    // undo the shift with n = row.Row - 1.
    row.Row = FNext + 1; // under a heading row
    row.Height = -1;
    row.Hidden = false;
    row.Cells = CellsOf(FNext, FDateStyle);
    ++FNext;
    return true;
  }

private:
  int FNext = 0, FEnd, FDateStyle;
};

// Returns an index that is valid in the given workbook, so each workbook needs its own call before
// dates are made for it.
int DateStyle(TXlsxWorkbook& book) {
  TXlsxStyle date;
  date.NumFormat = "dd/mm/yyyy";
  return book.AddStyle(date);
}

// A million data rows and the heading stay under the limit of 1048576 rows. Each row is counted,
// but just a sample is compared cell by cell to keep the test's time in bounds.
TEST_F(XlsxTest, AMillionRowsWrittenOnEveryCoreReadBackThroughOurReader) {
  const std::string file = Tmp.File("million.xlsx");
  const int rows = 1000000;
  {
    TXlsxWorkbook book;
    TXlsxSheet& sheet = book.AddSheet("Patients");
    sheet.SetString(0, 0, "Number");
    sheet.AddRowSource(std::make_unique<TMixedSource>(rows, DateStyle(book)));
    SaveXlsxWorkbook(book, file);
  }
  std::unique_ptr<TXlsxWorkbook> book = LoadXlsxWorkbook(file);
  const int dateStyle = DateStyle(*book);
  int seen = 0, checked = 0;
  book->Sheet(0).ForEachRow([&](const TXlsxRowData& row) {
    ++seen;
    if (row.Row == 0) {
      // An ASSERT inside the callback leaves the callback, not the test; the walk goes on with the
      // next row and the failure is still recorded.
      ASSERT_EQ(1u, row.Cells.size());
      EXPECT_EQ("Number", row.Cells[0].Text);
      return;
    }
    const int n = row.Row - 1;
    // Takes n = 0, 1000, up to 999000, which is a thousand rows, and the last one, n = 999999.
    // That makes the 1001 that rows / 1000 + 1 expects below.
    if (n % 1000 != 0 && n != rows - 1) return;
    ++checked;
    const std::vector<TXlsxCell> expected = TMixedSource::CellsOf(n, dateStyle);
    ASSERT_EQ(expected.size(), row.Cells.size()) << "row " << row.Row;
    for (std::size_t i = 0; i < expected.size(); ++i) {
      SCOPED_TRACE("row " + std::to_string(row.Row) + " column " + std::to_string(i));
      EXPECT_EQ(expected[i].Col, row.Cells[i].Col);
      EXPECT_EQ(expected[i].Type, row.Cells[i].Type);
      // Compared for equality without a tolerance, so the writer has to print enough digits for
      // each double to come back as the same value.
      EXPECT_EQ(expected[i].Number, row.Cells[i].Number);
      EXPECT_EQ(expected[i].Text, row.Cells[i].Text);
    }
  });
  EXPECT_EQ(rows + 1, seen);
  EXPECT_EQ(rows / 1000 + 1, checked);
  EXPECT_EQ("A1:J1000001", XlsxRangeText({0, 0, rows, 9}));
  EXPECT_NE(std::string::npos,
            ReadZipPart(file, "xl/worksheets/sheet1.xml").find("<dimension ref=\"A1:J1000001\"/>"));
}

TEST_F(XlsxTest, OpenpyxlReadsAHundredThousandRowSheet) {
  const std::string file = Tmp.File("large.xlsx");
  const int rows = 100000;
  {
    TXlsxWorkbook book;
    TXlsxSheet& sheet = book.AddSheet("Patients");
    sheet.SetString(0, 0, "Number");
    sheet.AddRowSource(std::make_unique<TMixedSource>(rows, DateStyle(book)));
    SaveXlsxWorkbook(book, file);
  }
  // openpyxl walks every row; every 1,000th is printed with its values.
  const std::string script = Tmp.File("read.py");
  // The script counts from 1 with the heading as row 1, so (count - 2) % 1000 == 0 picks data rows
  // n = 0, 1000, 2000 and on. The total is printed last and shows that the walk reached the end.
  WriteFileBytes(script, R"PY(
import sys, openpyxl
wb = openpyxl.load_workbook(sys.argv[1], read_only=True)
count = 0
for row in wb.active.iter_rows(values_only=True):
    count += 1
    if count > 1 and (count - 2) % 1000 == 0:
        print("|".join(v.strftime("%Y-%m-%d") if hasattr(v, "strftime") else repr(v) for v in row))
print("rows", count)
)PY");
  std::string output;
  {
    // Error output is joined to the normal output, so a Python traceback ends up in the failure
    // message. The deleter closes the pipe on each way out, including the ASSERT.
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(
        popen(("/usr/bin/python3 '" + script + "' '" + file + "' 2>&1").c_str(), "r"), pclose);
    ASSERT_TRUE(pipe);
    char buffer[4096];
    while (fgets(buffer, sizeof buffer, pipe.get()))
      output += buffer;
  }
  // Failure messages show part of the output, because the full text runs to a hundred long lines.
  EXPECT_TRUE(Contains(output, "\nrows 100001\n")) << output.substr(0, 2000);
  // Data row 0 worked through: serial 20000 is 3 October 1954, 0 * 0.25 - 1000 is -1000, 0 divides
  // by 3 so the boolean is True, and it divides by 7 so the text is the one with escapes.
  EXPECT_TRUE(
      output.starts_with("0|'Patient 0'|1954-10-03|-1000|True|'A&B <0>'|0|' padded '|0|'caf\xC3\xA9 0'\n"))
      << output.substr(0, 500);
  // For n = 99000 the date serial is 20000 + 19000 = 39000, 10 October 2006, and the fourth column
  // is 24750 - 1000 = 23750. 99000 leaves 6 when divided by 7, so the text is GP. The long decimal
  // is the exact double of 1e-7 * 99000.
  EXPECT_TRUE(Contains(output, "\n99000|'Patient 99000'|2006-10-10|23750|True|'GP'|0.009899999999999999|' "
                               "padded '|-99000|'caf\xC3\xA9 0'\n"))
      << output.substr(output.size() > 3000 ? output.size() - 3000 : 0);
}

// A workbook saved in the 1904 date system (by openpyxl): its dates are read
// as the same days, and saved again they are still those days.
TEST_F(XlsxTest, DatesOfA1904WorkbookKeepTheirDays) {
  const std::string file = Tmp.File("mac.xlsx");
  const std::string script = Tmp.File("make.py");
  WriteFileBytes(script, R"PY(
import sys, datetime, openpyxl
from openpyxl.utils.datetime import CALENDAR_MAC_1904
wb = openpyxl.Workbook()
wb.epoch = CALENDAR_MAC_1904
ws = wb.active
ws.title = "Mac"
ws["A1"] = datetime.date(2024, 2, 29)
ws["B1"] = 42.5
ws["A2"] = datetime.date(1904, 1, 2)
wb.save(sys.argv[1])
)PY");
  ASSERT_EQ(0, std::system(("/usr/bin/python3 '" + script + "' '" + file + "'").c_str()));
  // Makes sure the generated file really carries the 1904 flag; without it the date checks below
  // would pass without testing the conversion.
  ASSERT_TRUE(Contains(ReadZipPart(file, "xl/workbook.xml"), "date1904=\"1\""));
  std::unique_ptr<TXlsxWorkbook> book = LoadXlsxWorkbook(file);
  TXlsxSheet& sheet = book->Sheet(0);
  ASSERT_NE(nullptr, sheet.FindCell(0, 0));
  EXPECT_EQ(TXlsxCellType::Date, sheet.FindCell(0, 0)->Type);
  // The model holds serials of the 1900 system. The 1904 system starts 1462 days later, so the
  // file's serial for this day is 1462 lower, and 2 January 1904, serial 1 there, becomes 1463.
  EXPECT_EQ(45351, sheet.FindCell(0, 0)->Number); // 29 Feb 2024
  EXPECT_EQ(1463, sheet.FindCell(1, 0)->Number);  // 2 Jan 1904
  EXPECT_EQ(42.5, sheet.FindCell(0, 1)->Number);  // numbers are not moved
  // An edit before the save, so the streamed dates and a new cell are written together and must
  // agree on one date system.
  sheet.SetString(2, 0, "added");
  SaveXlsxWorkbook(*book, file);
  EXPECT_EQ("sheet Mac\nA1 d 2024-02-29\nB1 n 42.5\nA2 d 1904-01-02\nA3 s added\n", OpenpyxlDump(file));
}

TEST_F(XlsxTest, TooManyRowsFailNamingTheLimitAndKeepTheOldFile) {
  const std::string file = Tmp.File("limit.xlsx");
  TXlsxWorkbook book;
  book.AddSheet("Big").SetString(0, 0, "old");
  SaveXlsxWorkbook(book, file);
  const std::string before = ReadFileBytes(file);

  // Rows at indexes 1048574, 1048575 and 1048576: the first two still fit and the third is one
  // past the last index. The failure thus comes at the exact edge, after valid rows have been
  // written.
  book.Sheet(0).AddRowSource(std::make_unique<TCountingSource>(XlsxMaxRows - 2, 3));
  try {
    SaveXlsxWorkbook(book, file);
    FAIL() << "no error";
  } catch (const EXlsxError& e) {
    EXPECT_EQ("Worksheet 'Big' would need more than 1048576 rows, the most a worksheet can hold",
              e.Message());
  }
  EXPECT_EQ(before, ReadFileBytes(file));
  std::error_code ec;
  int files = 0;
  // The failed save must leave the folder with the workbook alone, so a staging file that was not
  // removed would raise the count to two.
  for (const auto& entry : std::filesystem::directory_iterator(Tmp.Path(), ec))
    files += entry.is_regular_file();
  EXPECT_EQ(1, files); // no temporary left behind
}

TEST_F(XlsxTest, AFullDiskIsToldWithTheSystemsReasonAndLeavesNoFile) {
  const std::string folder = Tmp.File("full");
  std::filesystem::create_directories(folder);
  // The callback reports through the text it returns: the error message with the names of any
  // files left in the folder, or "saved" if nothing failed. The checks are made on that text
  // afterwards.
  const std::string result = RunOnFullDisk(folder, [&folder] {
    TXlsxWorkbook book;
    book.AddSheet("Data");
    FillSample(book);
    try {
      SaveXlsxWorkbook(book, folder + "/sample.xlsx");
    } catch (const EXlsxError& e) {
      // What the folder holds besides the disk's filler.
      std::string left;
      for (const auto& entry : std::filesystem::directory_iterator(folder))
        if (entry.path().filename() != ".filler") left += " " + entry.path().filename().string();
      return e.Message() + (left.empty() ? "" : " (left:" + left + ")");
    }
    return std::string("saved");
  });
  // Compared as a prefix up to the opening bracket, so the detail the writer adds inside the
  // brackets is left open.
  const std::string told = "The workbook cannot be written: No space left on device (";
  EXPECT_EQ(told, result.substr(0, told.size())) << result;
  EXPECT_EQ(std::string::npos, result.find("(left:")) << result;
}

TEST_F(XlsxTest, TheWriterNamesItsLibraryAndVersion) {
  // regex_match has to cover the whole text, and the digits are matched by pattern so that an
  // update of the library does not break the test.
  EXPECT_TRUE(std::regex_match(XlsxWriterVersion(), std::regex("libxlsxwriter [0-9]+\\.[0-9]+\\.[0-9]+")))
      << XlsxWriterVersion();
}

TEST_F(XlsxTest, AFileThatIsNotAZipCountsAsAbsentAndIsReplaced) {
  const std::string file = Tmp.File("notes.xlsx");
  WriteFileBytes(file, "plain text, not a workbook");
  // Starts as true so that the false below must have been set by the call; the second flag further
  // down is set up the same way.
  bool existed = true;
  std::unique_ptr<TXlsxWorkbook> book = OpenXlsxWorkbook(file, existed);
  EXPECT_FALSE(existed);
  // A file that counts as absent yields a new workbook that already has one sheet, so callers can
  // write to Sheet(0) at once.
  ASSERT_EQ(1, book->SheetCount());
  EXPECT_EQ("Sheet1", book->Sheet(0).Name());
  EXPECT_TRUE(Contains(ReadFileBytes(LogFile), "Workbook file is not a workbook and will be replaced"));
  book->Sheet(0).SetNumber(0, 0, 7);
  SaveXlsxWorkbook(*book, file);
  EXPECT_EQ("sheet Sheet1\nA1 n 7.0\n", OpenpyxlDump(file));

  bool missing = true;
  EXPECT_EQ(1, OpenXlsxWorkbook(Tmp.File("none.xlsx"), missing)->SheetCount());
  EXPECT_FALSE(missing);
  // A zip that holds no workbook is an error, not an absent file.
  const std::string bad = Tmp.File("bad.xlsx");
  {
    int error = 0;
    zip_t* zip = zip_open(bad.c_str(), ZIP_CREATE, &error);
    zip_source_t* src = zip_source_buffer(zip, "x", 1, 0);
    zip_file_add(zip, "readme.txt", src, 0);
    zip_close(zip);
  }
  // Here the file is a proper zip, so it is something other than a workbook that somebody may want
  // to keep; opening it fails and it is not replaced.
  EXPECT_THROW(OpenXlsxWorkbook(bad, existed), EXlsxError);
}

// A package as a spreadsheet program saves it: shared strings, a date style,
// prefixed element names, merged cells.
void WriteForeignWorkbook(const std::string& file) {
  // Each part holds something the project's writer does not produce in this sample: the x: prefix
  // means elements must be matched by local name, row 2 is missing between rows 1 and 3, and C1 is
  // a date only because style 1 uses the built-in date format 14.
  const std::map<std::string, std::string> parts = {
      {"[Content_Types].xml",
       "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\"/>"},
      {"xl/workbook.xml",
       "<?xml version=\"1.0\"?><x:workbook "
       "xmlns:x=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
       "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\"><x:sheets>"
       "<x:sheet name=\"Imported\" sheetId=\"1\" r:id=\"rId1\"/></x:sheets></x:workbook>"},
      {"xl/_rels/workbook.xml.rels",
       "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
       "<Relationship Id=\"rId1\" Type=\"worksheet\" Target=\"worksheets/s1.xml\"/>"
       "<Relationship Id=\"rId2\" Type=\"styles\" Target=\"styles.xml\"/>"
       "<Relationship Id=\"rId3\" Type=\"sharedStrings\" Target=\"sharedStrings.xml\"/></Relationships>"},
      {"xl/styles.xml",
       "<styleSheet><fonts count=\"1\"><font><sz val=\"11\"/><name val=\"Calibri\"/></font></fonts>"
       "<fills count=\"1\"><fill><patternFill patternType=\"none\"/></fill></fills>"
       "<borders count=\"1\"><border/></borders>"
       "<cellXfs count=\"2\"><xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\"/>"
       "<xf numFmtId=\"14\" fontId=\"0\" fillId=\"0\" borderId=\"0\"/></cellXfs></styleSheet>"},
      {"xl/sharedStrings.xml", "<sst count=\"2\"><si><t xml:space=\"preserve\">  spaced &amp; kept </t></si>"
                               "<si><r><t>rich </t></r><r><t>text</t></r></si></sst>"},
      {"xl/worksheets/s1.xml",
       "<x:worksheet xmlns:x=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">"
       "<x:sheetViews><x:sheetView workbookViewId=\"0\"/></x:sheetViews>"
       "<x:cols><x:col min=\"1\" max=\"1\" width=\"20\" customWidth=\"1\"/></x:cols>"
       "<x:sheetData><x:row r=\"1\" ht=\"30\" customHeight=\"1\"><x:c r=\"A1\" t=\"s\"><x:v>0</x:v></x:c>"
       "<x:c r=\"B1\" t=\"s\"><x:v>1</x:v></x:c><x:c r=\"C1\" s=\"1\"><x:v>44927</x:v></x:c></x:row>"
       "<x:row r=\"3\"><x:c r=\"A3\"><x:f>1+1</x:f><x:v>2</x:v></x:c><x:c r=\"B3\" t=\"b\"><x:v>0</x:v></x:c>"
       "<x:c r=\"C3\" t=\"inlineStr\"><x:is><x:t>inline</x:t></x:is></x:c></x:row></x:sheetData>"
       "<x:mergeCells count=\"1\"><x:mergeCell ref=\"A5:B5\"/></x:mergeCells>"
       "<x:headerFooter><x:oddHeader>&amp;LLeft&amp;CMiddle&amp;RRight</x:oddHeader></x:headerFooter>"
       "</x:worksheet>"}};
  int error = 0;
  zip_t* zip = zip_open(file.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  for (const auto& [name, text] : parts) {
    // The source points into the map's string without copying it. The map must outlive zip_close,
    // where the data is actually read and packed.
    zip_source_t* src = zip_source_buffer(zip, text.data(), text.size(), 0);
    zip_file_add(zip, name.c_str(), src, 0);
  }
  zip_close(zip);
}

// A one-sheet workbook "Big" whose sheet part is sheet, packed with deflate;
// with sharedStrings, a shared-strings part of that text too.
void WriteOneSheetWorkbook(const std::string& file, std::string sheet, std::string sharedStrings = "") {
  // The parts name no styles, so the sheets given here can be as small as a row and a cell. The
  // sheet text is moved in, which spares a second copy when a test passes many megabytes.
  std::map<std::string, std::string> parts = {
      {"[Content_Types].xml",
       "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\"/>"},
      {"xl/workbook.xml",
       "<workbook xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
       "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\"><sheets>"
       "<sheet name=\"Big\" sheetId=\"1\" r:id=\"rId1\"/></sheets></workbook>"},
      {"xl/_rels/workbook.xml.rels",
       "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
       "<Relationship Id=\"rId1\" Type=\"worksheet\" Target=\"worksheets/sheet1.xml\"/></Relationships>"},
      {"xl/worksheets/sheet1.xml", std::move(sheet)}};
  if (!sharedStrings.empty()) {
    // The reference stays good when the shared-strings entry is added below, since inserting into
    // a std::map does not move its other elements.
    std::string& rels = parts["xl/_rels/workbook.xml.rels"];
    // Placed before the last closing tag, so the list of relationships stays well formed with a
    // second entry in it.
    rels.insert(rels.rfind("</Relationships>"),
                "<Relationship Id=\"rId2\" Type=\"sharedStrings\" Target=\"sharedStrings.xml\"/>");
    parts["xl/sharedStrings.xml"] = std::move(sharedStrings);
  }
  int error = 0;
  zip_t* zip = zip_open(file.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  // An ASSERT in a helper leaves the helper only. The calling test goes on, with the failure
  // already recorded.
  ASSERT_NE(nullptr, zip);
  // Large parts are packed quickly.
  for (const auto& [name, text] : parts) {
    zip_source_t* src = zip_source_buffer(zip, text.data(), text.size(), 0);
    const zip_int64_t index = zip_file_add(zip, name.c_str(), src, 0);
    // Parts over 1 MiB use the fastest level and the smaller ones the best. The level also shapes
    // the packing ratio, which the reader limits, so tests near that limit depend on it.
    zip_set_file_compression(zip, static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE,
                             text.size() > 1024 * 1024 ? 1 : 9);
  }
  ASSERT_EQ(0, zip_close(zip));
}

const char* const SheetOpen =
    "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><sheetData>";

// A sheet that unpacks to far more than it packs to (megabytes of blanks from
// a few kilobytes) is refused before it is read, naming the part; so is one
// whose rows are all one run of blanks in a single row.
TEST_F(XlsxTest, APartCompressedBeyondTheBoundIsRefusedByName) {
  // Eight MiB of a single repeated character pack with deflate by several hundred to one, well
  // past the 200 the reader accepts.
  const std::string blanks(8 * 1024 * 1024, ' ');
  const std::vector<std::string> sheets = {
      std::string(SheetOpen) + "<row r=\"1\"><c r=\"A1\"><v>1</v></c></row>" + blanks +
          "</sheetData></worksheet>",
      std::string(SheetOpen) + "<row r=\"1\"><c r=\"A1\"><v>1</v></c>" + blanks +
          "</row></sheetData></worksheet>",
  };
  for (const std::string& sheet : sheets) {
    const std::string file = Tmp.File("blanks.xlsx");
    WriteOneSheetWorkbook(file, sheet);
    try {
      // Expected to throw from the load itself, before any cell is asked for; the blanks stand
      // once between the row and the end of the data and once inside the row.
      LoadXlsxWorkbook(file);
      ADD_FAILURE() << "read";
    } catch (const EXlsxError& e) {
      EXPECT_EQ("Workbook part 'xl/worksheets/sheet1.xml' is compressed more than 200 times", e.Message());
    }
  }
}

// One row of sixteen thousand cells, megabytes of varied text in a
// single element, is read whole and right.
TEST_F(XlsxTest, OneVeryWideRowIsReadWhole) {
  const int cells = 16000;
  std::string row = "<row r=\"1\">";
  // A fixed seed makes the same texts on each run. Random letters also pack poorly, which keeps
  // this part of over 3 MB clear of the packing limit.
  std::mt19937 random(5);
  std::vector<std::string> texts;
  for (int c = 0; c < cells; ++c) {
    std::string text;
    for (int k = 0; k < 200; ++k)
      text += static_cast<char>('a' + random() % 26);
    texts.push_back(text);
    // The cells carry no reference of their own, so the reader has to take their column from their
    // position in the row. A miscount would show as a wrong text at the later columns.
    row += "<c t=\"inlineStr\"><is><t>" + text + "</t></is></c>";
  }
  row += "</row><row r=\"2\"><c r=\"A2\"><v>2.5</v></c></row>";
  const std::string file = Tmp.File("wide.xlsx");
  WriteOneSheetWorkbook(file, std::string(SheetOpen) + row + "</sheetData></worksheet>");
  std::unique_ptr<TXlsxWorkbook> book = LoadXlsxWorkbook(file);
  TXlsxSheet& sheet = book->Sheet(0);
  // A step of 997 samples the row from end to end without looking up all 16,000 cells; the last
  // cell is checked apart because the steps do not land on it.
  for (int c = 0; c < cells; c += 997) {
    ASSERT_NE(nullptr, sheet.FindCell(0, c)) << c;
    EXPECT_EQ(texts[static_cast<std::size_t>(c)], sheet.FindCell(0, c)->Text) << c;
  }
  ASSERT_NE(nullptr, sheet.FindCell(0, cells - 1));
  EXPECT_EQ(texts.back(), sheet.FindCell(0, cells - 1)->Text);
  // The row after the wide one shows that the reader finds its place again once the large element
  // has been taken.
  ASSERT_NE(nullptr, sheet.FindCell(1, 0));
  EXPECT_EQ(2.5, sheet.FindCell(1, 0)->Number);
}

// A row or a shared string past the bound of a small part (64 MiB) is
// refused naming the part, not held whole in memory: one row of many cells
// (its end tag written plainly, or with a blank between empty rows: the
// bound is that of the one row) and one shared string, each just past it
// (packed about 100 to 1, within the packing bound). Blanks between rows
// are not held: as many before the next row read.
TEST_F(XlsxTest, AnElementPastTheSmallPartBoundIsRefusedByName) {
  const std::size_t bound = std::size_t{64} * 1024 * 1024;
  // size bytes of text: of each KiB, eight varied letters and the rest one
  // letter; with blanks, eight varied blanks and the rest blanks.
  auto text = [](std::size_t size, bool blanks = false) {
    // Works in blocks of 1024 bytes, 8 varied and 1016 repeated. The varied bytes hold the packing
    // ratio near 100 to 1, so the size bound is what the reader meets and not the packing bound.
    std::string result;
    result.reserve(size + 1024);
    unsigned seed = 7;
    while (result.size() < size) {
      for (int k = 0; k < 8; ++k) {
        // A small generator with a fixed start, relying on unsigned arithmetic wrapping round. The
        // bits from 16 upward are used because the low bits of such a sequence repeat quickly.
        seed = seed * 1103515245u + 12345u;
        result += blanks ? " \t\r\n"[(seed >> 16) % 4] : static_cast<char>('a' + (seed >> 16) % 26);
      }
      result.append(1016, blanks ? ' ' : 'a');
    }
    // The loop adds whole blocks and may overshoot, so the text is cut to the exact size; bound +
    // 1 has to mean one byte too many.
    result.resize(size);
    return result;
  };
  const std::string lastRow = "<row r=\"2\"><c r=\"A2\"><v>2</v></c></row></sheetData></worksheet>";
  // The texts are made by functions called inside the loop, so one case's sheet of more than 64
  // MiB is held at a time and not those of all cases together.
  const struct {
    const char* Name;
    std::function<std::string()> Sheet, SharedStrings;
    const char* Message; // nullptr: the workbook reads
  } cases[] = {
      {"many cells",
       [&] {
         // Ends as soon as the row is longer than the bound, so it exceeds 67108864 bytes by less
         // than one cell of about 1 KiB.
         std::string row = "<row r=\"1\">";
         const std::string cell = "<c t=\"inlineStr\"><is><t>" + text(1024) + "</t></is></c>";
         while (row.size() <= bound)
           row += cell;
         return SheetOpen + row + "</row>" + lastRow;
       },
       [] { return std::string(); },
       "Workbook part 'xl/worksheets/sheet1.xml' holds a row element larger than 67108864 bytes"},
      {"one row ended with a blank in its end tag, among empty rows",
       [&] {
         std::string row = "<row r=\"1\" ht=\"20\" customHeight=\"1\"/><row>";
         const std::string cell = "<c t=\"inlineStr\"><is><t>" + text(1024) + "</t></is></c>";
         while (row.size() <= bound)
           row += cell;
         return SheetOpen + row + "</row ><row ht=\"20\" customHeight=\"1\"/>" + lastRow;
       },
       [] { return std::string(); },
       "Workbook part 'xl/worksheets/sheet1.xml' holds a row element larger than 67108864 bytes"},
      {"one shared string", [&] { return SheetOpen + lastRow; },
       [&] { return "<sst><si><t>short</t></si><si><t>" + text(bound + 1) + "</t></si></sst>"; },
       "Workbook part 'xl/sharedStrings.xml' holds a si element larger than 67108864 bytes"},
      {"blanks between rows",
       [&] {
         return std::string(SheetOpen) + "<row r=\"1\"><c r=\"A1\"><v>1</v></c></row>" +
                text(bound + 1, true) + lastRow;
       },
       [] { return std::string(); }, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string file = Tmp.File("long.xlsx");
    WriteOneSheetWorkbook(file, c.Sheet(), c.SharedStrings());
    try {
      // The rows are read when a cell is wanted.
      std::unique_ptr<TXlsxWorkbook> book = LoadXlsxWorkbook(file);
      // A2 comes from lastRow, after the large element or the long blanks. Finding 2 there proves
      // that the reader got past them, which the last case alone should manage.
      const TXlsxCell* cell = book->Sheet(0).FindCell(1, 0);
      ASSERT_EQ(nullptr, c.Message) << "read";
      ASSERT_NE(nullptr, cell);
      EXPECT_EQ(2, cell->Number);
    } catch (const EXlsxError& e) {
      // For the case that should read, the expected message becomes an empty text, so an
      // unexpected error fails here with its own message shown.
      EXPECT_EQ(c.Message ? c.Message : "", e.Message());
    }
  }
}

// The bytes the heap holds for the program: what the sanitizer's allocator
// has handed out and not had back, else what malloc has.
std::size_t HeapInUse() {
#ifdef __SANITIZE_ADDRESS__
  return __sanitizer_get_current_allocated_bytes();
#else
  // malloc serves large blocks from separate mappings, which it counts apart from the blocks in
  // its heap; the two are added so that big buffers are not missed.
  const struct mallinfo2 info = mallinfo2();
  return info.uordblks + info.hblkhd;
#endif
}

// How far the heap grew over its size at the start while work ran (sampled
// every millisecond).
std::size_t PeakHeapGrowth(const std::function<void()>& work) {
  // Measured before the sampling thread starts, so what the program already held, such as text
  // built for the test, is not charged to the work.
  const std::size_t base = HeapInUse();
  std::atomic<std::size_t> peak{base};
  std::atomic<bool> done{false};
  std::thread sampler([&] {
    // The flag is atomic because the two threads share it. Growth that comes and goes between two
    // samples is not seen, so the result is a close lower estimate of the true peak.
    while (!done) {
      peak = std::max(peak.load(), HeapInUse());
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  try {
    work();
  } catch (...) {
    // The thread has to be joined before the exception leaves: destroying a std::thread that is
    // still joinable ends the program.
    done = true;
    sampler.join();
    throw;
  }
  done = true;
  sampler.join();
  return peak > base ? peak - base : 0;
}

// A sheet formatted down a million rows, as a spreadsheet program writes
// them: empty rows with a height, each one empty-element tag, every other
// one a start tag and an end tag with a blank before its ">" (80 MB of rows,
// with no "</row>" among them, a few MB packed). Its rows are read whole,
// a batch at a time: the heap holds no more than a few batches of them.
TEST_F(XlsxTest, AMillionEmptyFormattedRowsAreReadWholeInFlatMemory) {
  const int rows = 1000000;
  const std::string file = Tmp.File("formatted.xlsx");
  {
    std::string sheet = std::string(SheetOpen) + "<row r=\"1\"><c r=\"A1\"><v>1</v></c></row>";
    // Room for the finished text is taken once, which avoids copying tens of megabytes each time
    // the string would grow.
    sheet.reserve(std::size_t{85} * 1024 * 1024);
    for (int r = 2; r < rows + 2; ++r) {
      const std::string n = std::to_string(r);
      // Odd row numbers get the single empty-element tag and even ones the pair of tags. With r
      // running from 2 to 1000001 that makes exactly a million formatted rows between the first
      // and the last row.
      sheet += r % 2 ? "<row r=\"" + n +
                           "\" spans=\"1:2\" s=\"2\" customFormat=\"1\" ht=\"18.75\" customHeight=\"1\"/>"
                     : "<row r=\"" + n + "\" spans=\"1:2\" ht=\"18.75\" customHeight=\"1\">\r\n</row >";
    }
    const std::string last = std::to_string(rows + 2);
    sheet += "<row r=\"" + last + "\"><c r=\"A" + last + "\"><v>2</v></c></row></sheetData></worksheet>";
    // The rows together must exceed the 64 MiB bound on one element; otherwise a reader that took
    // them as one piece would pass unnoticed.
    ASSERT_GT(sheet.size(), std::size_t{64} * 1024 * 1024);
    // The text is moved and the block ends here, so its memory is given back before the heap is
    // measured.
    WriteOneSheetWorkbook(file, std::move(sheet));
  }
  int seen = 0, formatted = 0;
  double lastValue = 0;
  const std::size_t growth = PeakHeapGrowth([&] {
    std::unique_ptr<TXlsxWorkbook> book = LoadXlsxWorkbook(file);
    book->Sheet(0).ForEachRow([&](const TXlsxRowData& row) {
      ++seen;
      // The count was raised just above, so seen - 1 is the index this row should have; a row
      // without cells must still arrive with its height and in its place.
      if (row.Cells.empty() && row.Height == 18.75 && row.Row == seen - 1) ++formatted;
      if (row.Row == rows + 1 && !row.Cells.empty()) lastValue = row.Cells[0].Number;
    });
  });
  EXPECT_EQ(rows + 2, seen);
  EXPECT_EQ(rows, formatted);
  EXPECT_EQ(2, lastValue);
  // The limit of 32 MiB is less than half the sheet's text, so a reader that kept the unpacked
  // part in memory could not stay under it.
  EXPECT_LT(growth, std::size_t{32} * 1024 * 1024) << "the heap grew by " << growth << " bytes";
}

// A sheet with no rows, written as one empty tag, keeps the settings that
// follow it however long they run (here a header past the first chunk).
TEST_F(XlsxTest, TheSettingsAfterAnEmptyRowDataAreReadWhole) {
  // 300 KiB of one letter makes the header far longer than the rest of the sheet, so a header cut
  // at a chunk's end would differ in length.
  const std::string header(300 * 1024, 'h');
  const std::string file = Tmp.File("empty.xlsx");
  WriteOneSheetWorkbook(file,
                        "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">"
                        "<sheetData/><headerFooter><oddHeader>&amp;C" +
                            header + "</oddHeader></headerFooter></worksheet>");
  std::unique_ptr<TXlsxWorkbook> book = LoadXlsxWorkbook(file);
  EXPECT_EQ(header, book->Sheet(0).Header);
  EXPECT_EQ(nullptr, book->Sheet(0).FindCell(0, 0));
}

// The parts of a package, packed.
void WriteParts(const std::string& file, const std::map<std::string, std::string>& parts) {
  int error = 0;
  zip_t* zip = zip_open(file.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  ASSERT_NE(nullptr, zip);
  // The sources point into the caller's map, so it has to live until zip_close returns; a map
  // written in the call itself does.
  for (const auto& [name, text] : parts)
    zip_file_add(zip, name.c_str(), zip_source_buffer(zip, text.data(), text.size(), 0), 0);
  ASSERT_EQ(0, zip_close(zip));
}

// A text in UTF-8 written in UTF-16 with its byte order mark.
std::string UTF16Part(const std::string& text, bool bigEndian) {
  // The two bytes of the mark tell a reader which order follows. They count as part of the encoded
  // text, so offsets taken from the size of this result include them.
  std::string bytes = bigEndian ? "\xFE\xFF" : "\xFF\xFE";
  const auto unit = [&](unsigned value) {
    const char high = static_cast<char>(value >> 8), low = static_cast<char>(value & 0xFF);
    bytes += bigEndian ? std::string{high, low} : std::string{low, high};
  };
  for (std::size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    // The lead byte tells the length of the sequence. The input must be valid UTF-8, since neither
    // the lead byte nor the bytes after it are checked here.
    const std::size_t length = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    // The mask keeps the payload of the lead byte: 0x1F for two bytes, 0x0F for three, 0x07 for
    // four. For C3 A9 that gives 3, and 3 << 6 | 0x29 is 0xE9, the letter with its accent.
    unsigned codePoint = length == 1 ? c : c & (0x3F >> (length - 1));
    for (std::size_t k = 1; k < length; ++k)
      codePoint = codePoint << 6 | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    // Code points above the basic plane need two units. U+1F600 less 0x10000 is 0xF600; its upper
    // ten bits give D83D and its lower ten DE00.
    if (codePoint >= 0x10000) {
      unit(0xD800 + ((codePoint - 0x10000) >> 10));
      unit(0xDC00 + ((codePoint - 0x10000) & 0x3FF));
    } else {
      unit(codePoint);
    }
    i += length;
  }
  return bytes;
}

const char* const RelsOfSheetAndStrings =
    "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
    "<Relationship Id=\"rId1\" Type=\"worksheet\" Target=\"worksheets/sheet1.xml\"/>"
    "<Relationship Id=\"rId2\" Type=\"sharedStrings\" Target=\"sharedStrings.xml\"/></Relationships>";

// Rows first to last, a number in A and an inline text in B.
std::string NumberedRows(int first, int last) {
  // Both ends are included and count from 1, as in the XML. The number in the text is followed by
  // a blank, so a search for "row 5000 " cannot hit row 50001 or the tag itself.
  std::string rows;
  for (int r = first; r <= last; ++r) {
    const std::string n = std::to_string(r);
    rows += "<row r=\"" + n + "\"><c r=\"A" + n + "\"><v>" + n + "</v></c><c r=\"B" + n +
            "\" t=\"inlineStr\"><is><t>row " + n + " caf\xC3\xA9</t></is></c></row>";
  }
  return rows;
}

const char* const SheetEnd =
    "</sheetData><headerFooter><oddHeader>&amp;CTop \xC3\xA9</oddHeader></headerFooter></worksheet>";

// A workbook whose parts are written in UTF-16, either byte order (as the
// packaging allows), is read as one in UTF-8: the sheet streamed across
// many chunks, the shared strings, the workbook part. Broken UTF-16 is
// refused naming the part and its byte.
TEST_F(XlsxTest, PartsInUTF16AreRead) {
  const std::string workbook =
      "<?xml version=\"1.0\" encoding=\"UTF-16\"?><workbook "
      "xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
      "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\"><sheets>"
      "<sheet name=\"Wide \xE2\x82\xAC\" sheetId=\"1\" r:id=\"rId1\"/></sheets></workbook>";
  const std::string strings =
      "<?xml version=\"1.0\" encoding=\"UTF-16\"?><sst count=\"2\"><si><t>\xF0\x9F\x98\x80 "
      "smile</t></si><si><t>plain</t></si></sst>";
  const int rows = 6000;
  const std::string sheet =
      "<?xml version=\"1.0\" encoding=\"UTF-16\"?>" + std::string(SheetOpen) +
      "<row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c><c r=\"B1\" t=\"s\"><v>1</v></c></row>" +
      NumberedRows(2, rows) + SheetEnd;
  for (const bool bigEndian : {false, true}) {
    SCOPED_TRACE(bigEndian ? "big-endian" : "little-endian");
    const std::string file = Tmp.File("utf16.xlsx");
    // The shared strings get the opposite byte order to the other parts, so the order has to be
    // found for each part and cannot be carried over from the workbook part.
    WriteParts(file, {{"xl/workbook.xml", UTF16Part(workbook, bigEndian)},
                      {"xl/_rels/workbook.xml.rels", RelsOfSheetAndStrings},
                      {"xl/sharedStrings.xml", UTF16Part(strings, !bigEndian)},
                      {"xl/worksheets/sheet1.xml", UTF16Part(sheet, bigEndian)}});
    std::unique_ptr<TXlsxWorkbook> book = LoadXlsxWorkbook(file);
    TXlsxSheet& read = book->Sheet(0);
    EXPECT_EQ("Wide \xE2\x82\xAC", read.Name());
    EXPECT_EQ("Top \xC3\xA9", read.Header);
    ASSERT_NE(nullptr, read.FindCell(0, 0));
    EXPECT_EQ("\xF0\x9F\x98\x80 smile", read.FindCell(0, 0)->Text);
    EXPECT_EQ("plain", read.FindCell(0, 1)->Text);
    // Samples near the start, the middle and the end of the sheet. Their two-byte letter and
    // number would be garbled if a UTF-16 unit were split wrongly between chunks.
    for (const int r : {2, 3001, rows}) {
      ASSERT_NE(nullptr, read.FindCell(r - 1, 1)) << r;
      EXPECT_EQ(r, read.FindCell(r - 1, 0)->Number);
      EXPECT_EQ("row " + std::to_string(r) + " caf\xC3\xA9", read.FindCell(r - 1, 1)->Text);
    }
  }
  // A lone surrogate deep in the rows.
  const std::string at = "row 5000 ";
  const std::string before = sheet.substr(0, sheet.find(at) + at.size());
  std::string broken = UTF16Part(sheet, false);
  // The byte offset is found by encoding the text before the spot in the same way. It includes the
  // byte order mark and two bytes for each character up to there.
  const std::size_t byte = UTF16Part(before, false).size();
  // Little-endian D800, a high surrogate with no low one after it. The length is given explicitly
  // because the first byte is zero and would otherwise end the text.
  broken.insert(byte, std::string("\x00\xD8", 2));
  const std::string file = Tmp.File("broken.xlsx");
  WriteParts(file, {{"xl/workbook.xml", UTF16Part(workbook, false)},
                    {"xl/_rels/workbook.xml.rels", RelsOfSheetAndStrings},
                    {"xl/worksheets/sheet1.xml", broken}});
  try {
    LoadXlsxWorkbook(file)->Sheet(0).FindCell(0, 0);
    ADD_FAILURE() << "read";
  } catch (const EXlsxError& e) {
    // Messages count bytes from 1, while the offset counts from 0, hence the one added.
    EXPECT_EQ("Workbook part 'xl/worksheets/sheet1.xml' is not valid UTF-16 at byte " +
                  std::to_string(byte + 1),
              e.Message());
  }
}

// A character a part may not hold is refused naming its byte in the part,
// wherever it stands: deep in the rows (in a batch read long after the
// part's start), in the first shared string, after the rows, in a sheet
// written in UTF-16.
TEST_F(XlsxTest, ARefusedCharacterIsNamedByItsByteInThePart) {
  const std::string rows = NumberedRows(1, 40000);
  // Returns the full sheet with the given text put right after "row N ", inside the inline text of
  // column B, so the markup stays well formed and the character alone is at fault.
  auto inRow = [&](int row, const std::string& what) {
    std::string text = std::string(SheetOpen) + rows + SheetEnd;
    const std::string at = "row " + std::to_string(row) + " ";
    text.insert(text.find(at) + at.size(), what);
    return text;
  };
  const std::string plainSheet = std::string(SheetOpen) + rows + SheetEnd;
  const std::string strings = "<sst xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
                              "count=\"1\"><si><t>a\fb</t></si></sst>";
  const struct {
    const char* Name;
    std::string Sheet, SharedStrings;
    bool UTF16;
    const char* Part;
    const char* Message;
  } cases[] = {
      {"a form feed deep in the rows", inRow(30000, "\f"), "", false, "xl/worksheets/sheet1.xml",
       "character U+000C that XML does not allow"},
      {"invalid UTF-8 deep in the rows", inRow(30000, "\xFF"), "", false, "xl/worksheets/sheet1.xml",
       "invalid UTF-8"},
      {"a form feed in the first shared string", plainSheet, strings, false, "xl/sharedStrings.xml",
       "character U+000C that XML does not allow"},
      {"a form feed after the rows",
       std::string(SheetOpen) + rows +
           "</sheetData><headerFooter><oddHeader>&amp;CA\fB</oddHeader>"
           "</headerFooter></worksheet>",
       "", false, "xl/worksheets/sheet1.xml", "character U+000C that XML does not allow"},
      {"a form feed deep in the rows of a sheet in UTF-16", inRow(30000, "\f"), "", true,
       "xl/worksheets/sheet1.xml", "character U+000C that XML does not allow"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    // One side of the comparison is made a std::string, so the texts are compared and not the two
    // pointers.
    const std::string part = c.Part == std::string("xl/sharedStrings.xml") ? c.SharedStrings : c.Sheet;
    // The form feed and the byte FF occur nowhere else in these texts, so the first hit is the
    // inserted one and no position has to be kept by hand.
    const std::size_t bad = part.find_first_of("\f\xFF");
    // For the UTF-16 sheet the place is counted in the encoded part, byte order mark included,
    // since the message speaks of the bytes stored and not of the text after conversion.
    const std::size_t byte = c.UTF16 ? UTF16Part(part.substr(0, bad), false).size() : bad;
    const std::string file = Tmp.File("bad.xlsx");
    WriteOneSheetWorkbook(file, c.UTF16 ? UTF16Part(c.Sheet, false) : c.Sheet, c.SharedStrings);
    try {
      // Load and lookup share one try because the cases fail at different moments; what counts is
      // the message, whichever of the two calls raises it.
      LoadXlsxWorkbook(file)->Sheet(0).FindCell(0, 0);
      ADD_FAILURE() << "read";
    } catch (const std::exception& e) {
      EXPECT_EQ(std::string(c.Part) + ": " + c.Message + " at byte " + std::to_string(byte + 1), e.what());
    }
  }
}

// Reads each kind of cell the hand-made package holds and then saves it, to show that foreign
// constructs come out as the project's own form that openpyxl accepts.
TEST_F(XlsxTest, ReadsWhatASpreadsheetProgramSaves) {
  const std::string file = Tmp.File("foreign.xlsx");
  WriteForeignWorkbook(file);
  std::unique_ptr<TXlsxWorkbook> book = LoadXlsxWorkbook(file);
  TXlsxSheet& sheet = book->Sheet(0);
  EXPECT_EQ("Imported", sheet.Name());
  EXPECT_EQ("  spaced & kept ", sheet.FindCell(0, 0)->Text);
  // This shared string is split into two formatted runs. Their texts are joined and the run
  // structure is not kept.
  EXPECT_EQ("rich text", sheet.FindCell(0, 1)->Text);
  EXPECT_EQ(TXlsxCellType::Date, sheet.FindCell(0, 2)->Type);
  // Serial 44927 is 1 January 2023. The cell has no type mark of its own, so the number format of
  // its style decides that it is a date.
  EXPECT_EQ(44927, sheet.FindCell(0, 2)->Number);
  EXPECT_EQ(TXlsxCellType::Formula, sheet.FindCell(2, 0)->Type);
  EXPECT_EQ("1+1", sheet.FindCell(2, 0)->Text);
  EXPECT_EQ(TXlsxCellType::Boolean, sheet.FindCell(2, 1)->Type);
  EXPECT_EQ(0, sheet.FindCell(2, 1)->Number);
  EXPECT_EQ("inline", sheet.FindCell(2, 2)->Text);
  EXPECT_EQ(19.29, sheet.Columns[0].Width); // the stored 20 holds the cell margins
  // The stored header has left, centre and right sections; the model takes the centre one.
  EXPECT_EQ("Middle", sheet.Header);
  EXPECT_TRUE(Contains(ReadFileBytes(LogFile), "Workbook content not kept: merged cells"));

  const std::string out = Tmp.File("resaved.xlsx");
  SaveXlsxWorkbook(*book, out);
  EXPECT_EQ("sheet Imported\nA1 s   spaced & kept \nB1 s rich text\nC1 d 2023-01-01\nA3 f =1+1\nB3 b False\n"
            "C3 s inline\n",
            OpenpyxlDump(out));
  EXPECT_TRUE(
      Contains(ReadZipPart(out, "xl/worksheets/sheet1.xml"), "<row r=\"1\" ht=\"30\" customHeight=\"1\">"));
}

// A one-sheet workbook "S" with the texts in A1 and A2 as a spreadsheet
// program saves it: the sheet holds numbers into the shared strings.
void SaveAsASpreadsheetProgram(const std::string& file, const std::string& first, const std::string& second) {
  // The two texts go into the XML as they are, so callers must pass texts without characters that
  // need escaping. Changing the texts leaves the sheet part the same, because it holds just the
  // numbers 0 and 1.
  const std::map<std::string, std::string> parts = {
      {"[Content_Types].xml",
       "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\"/>"},
      {"xl/workbook.xml",
       "<workbook xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
       "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\"><sheets>"
       "<sheet name=\"S\" sheetId=\"1\" r:id=\"rId1\"/></sheets></workbook>"},
      {"xl/_rels/workbook.xml.rels",
       "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
       "<Relationship Id=\"rId1\" Type=\"worksheet\" Target=\"worksheets/sheet1.xml\"/>"
       "<Relationship Id=\"rId2\" Type=\"sharedStrings\" Target=\"sharedStrings.xml\"/></Relationships>"},
      {"xl/sharedStrings.xml",
       "<sst count=\"2\"><si><t>" + first + "</t></si><si><t>" + second + "</t></si></sst>"},
      {"xl/worksheets/sheet1.xml",
       "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><sheetData>"
       "<row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c></row><row r=\"2\"><c r=\"A2\" "
       "t=\"s\"><v>1</v></c></row>"
       "</sheetData></worksheet>"}};
  // Written aside and renamed into place, as such a program saves.
  const std::string staged = file + ".saving";
  int error = 0;
  zip_t* zip = zip_open(staged.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  for (const auto& [name, text] : parts) {
    zip_source_t* src = zip_source_buffer(zip, text.data(), text.size(), 0);
    zip_file_add(zip, name.c_str(), src, 0);
  }
  zip_close(zip);
  // The rename puts a new file under the old name in one step, so a reader finds either the old
  // package or the complete new one.
  std::filesystem::rename(staged, file);
}

TEST_F(XlsxTest, AWorkbookChangedOnDiskIsNeitherReadNorSavedWithTheStringsItWasReadWith) {
  // The two cases differ in what the system can show: a rename brings a different file under the
  // same path, while writing over keeps the file and changes its contents. Both must be noticed.
  const struct {
    const char* Case;
    bool InPlace;
  } cases[] = {{"a new file renamed into place", false}, {"the same file written over", true}};
  for (const auto& entry : cases) {
    SCOPED_TRACE(entry.Case);
    const std::string file = Tmp.File("book.xlsx");
    SaveAsASpreadsheetProgram(file, "alpha", "beta");
    std::unique_ptr<TXlsxWorkbook> book = LoadXlsxWorkbook(file);
    // Checked before anything changes, so the true further down is caused by the other save and is
    // not the method's constant answer.
    EXPECT_FALSE(book->FileChangedOnDisk());
    // Another program saves other texts: the same shared-string numbers.
    if (entry.InPlace) {
      const std::string other = Tmp.File("other.xlsx");
      SaveAsASpreadsheetProgram(other, "zulu", "yankee-x");
      WriteFileBytes(file, ReadFileBytes(other));
    } else {
      SaveAsASpreadsheetProgram(file, "zulu", "yankee-x");
    }
    EXPECT_TRUE(book->FileChangedOnDisk());
    try {
      // No cell was asked for before the change, so this would be the first reading of the rows.
      // With the old strings in hand, the new file's number 0 would wrongly show as "alpha".
      book->Sheet(0).FindCell(0, 0);
      ADD_FAILURE() << "the cells of the changed file were read";
    } catch (const EXlsxError& e) {
      EXPECT_EQ("Workbook '" + file +
                    "' was changed on disk after it was read: read it again before using it",
                std::string(e.what()));
    }
    // A save refuses too, leaving the other program's file as it is; read
    // again, the workbook has the file's own texts, and its saves follow it.
    EXPECT_THROW(SaveXlsxWorkbook(*book, file), EXlsxError);
    book = LoadXlsxWorkbook(file);
    EXPECT_EQ("yankee-x", book->Sheet(0).FindCell(1, 0)->Text);
    // Loaded afresh so that the save starts from a workbook whose cells have not been looked up
    // yet.
    book = LoadXlsxWorkbook(file);
    SaveXlsxWorkbook(*book, file);
    // The save itself replaced the file, so the workbook must now take that file as its own;
    // otherwise each second save would be refused.
    EXPECT_FALSE(book->FileChangedOnDisk());
    EXPECT_EQ("sheet S\nA1 s zulu\nA2 s yankee-x\n", OpenpyxlDump(file));
    // Clears the path so the next case starts from a file of its own.
    std::filesystem::remove(file);
  }
}

TEST_F(XlsxTest, CopySheetMakesADeepCopyInAnotherWorkbook) {
  const std::string file = Tmp.File("source.xlsx");
  TXlsxWorkbook source;
  source.AddSheet("Data");
  FillSample(source);
  SaveXlsxWorkbook(source, file);

  TXlsxWorkbook target;
  target.AddSheet("First");
  // Copies into a workbook that has its own style table, so the style indexes in the cells must be
  // translated; the check for bold looks the index up in the target for that reason.
  TXlsxSheet& copy = target.CopySheet(source.Sheet(0), "Data 2");
  EXPECT_EQ(1, target.IndexOfSheet("Data 2"));
  EXPECT_EQ("00123", copy.FindCell(1, 0)->Text);
  EXPECT_TRUE(target.Style(copy.FindCell(0, 0)->Style).Font.Bold);
  // The chart's references name the sheet they read, so they must follow the new name. Because it
  // contains a blank, it has to stand in quotes.
  EXPECT_EQ("'Data 2'!$B$2:$B$3", copy.Charts[0].Series[0].ValuesRef);
  EXPECT_EQ(source.Sheet(0).ConditionalFormats, copy.ConditionalFormats);
  EXPECT_EQ("Totals & more", copy.Header);
  // The source keeps its own cells.
  EXPECT_EQ("00123", source.Sheet(0).FindCell(1, 0)->Text);
  const std::string out = Tmp.File("copy.xlsx");
  SaveXlsxWorkbook(target, out);
  EXPECT_TRUE(Contains(OpenpyxlDump(out), "sheet Data 2\nA1 s Practice\n"));
}

TEST_F(XlsxTest, SheetNamesAreCheckedAndSheetsMove) {
  TXlsxWorkbook book;
  book.AddSheet("Totals");
  // Covers the empty name, forbidden characters, quotes at the ends, 32 characters where 31 is the
  // most, and "TOTALS", which clashes with "Totals" because names are compared without regard to
  // case.
  for (const std::string& bad :
       std::vector<std::string>{"", "a/b", "x[1]", "'quoted'", "what?", std::string(32, 'n'), "TOTALS"})
    EXPECT_THROW(book.AddSheet(bad), EXlsxError) << bad;
  book.AddSheet(std::string(31, 'n'));
  // The second argument is the position, so the order becomes First, Totals, then the name of 31
  // letters.
  book.AddSheet("First", 0);
  EXPECT_EQ("First", book.Sheet(0).Name());
  // Moving index 0 to index 2 lets the others close up: Totals, the long name, First.
  book.MoveSheet(0, 2);
  EXPECT_EQ("First", book.Sheet(2).Name());
  EXPECT_EQ("Sheet1", book.NewSheetName());
  // Renaming obeys the same rule as adding: "first" differs from the sheet now at index 2 in case
  // alone. A refused rename leaves the later delete of index 0 to hit Totals.
  EXPECT_THROW(book.Sheet(1).SetName("first"), EXlsxError);
  book.DeleteSheet(0);
  EXPECT_EQ(-1, book.IndexOfSheet("Totals"));
}

} // namespace

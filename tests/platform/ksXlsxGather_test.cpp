// Gathering the sheets of saved workbooks part for part: the new workbook
// holds each sheet's part byte for byte, under its new name, with only the
// first sheet selected, and both our reader and openpyxl read it; a workbook
// that cannot be taken that way is refused whole, and the sheets taken go
// into a workbook model unchanged.

#include "platform/xlsx/ksXlsxGather.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/xlsx/ksXlsxReader.h"
#include "platform/xlsx/ksXlsxWriter.h"
#include "tests/support/TestSupport.h"
#include "tests/support/XlsxTestSupport.h"

namespace {

class XlsxGatherTest : public ::testing::Test {
protected:
  // A saved workbook of two sheets ("Totals" with the label and a number in
  // bold, "Detail" with a column width and frozen panes), the second active.
  std::unique_ptr<TXlsxWorkbook> Saved(const std::string& file, const std::string& label, double number) {
    auto book = std::make_unique<TXlsxWorkbook>();
    TXlsxStyle bold;
    bold.Font.Bold = true;
    const int style = book->AddStyle(bold);
    TXlsxSheet& totals = book->AddSheet("Totals");
    totals.SetString(0, 0, label, style);
    totals.SetNumber(1, 0, number, style);
    TXlsxSheet& detail = book->AddSheet("Detail");
    detail.SetString(0, 1, label + " detail", style);
    detail.Columns[1].Width = 30;
    detail.FreezeRows = 1;
    book->ActiveSheet = 1;
    SaveXlsxWorkbook(*book, Tmp.File(file));
    return book;
  }

  TTempDir Tmp;
};

TEST_F(XlsxGatherTest, SheetsGoIntoTheNewWorkbookPartForPart) {
  TXlsxSheetGatherer gatherer;
  auto first = Saved("first.xlsx", "Alpha", 1);
  ASSERT_TRUE(gatherer.Add(*first, {"Totals for Alpha", "Detail for Alpha"}));
  // The first file is written again: what was taken stays as it was.
  const std::string firstDetail = ReadZipPart(Tmp.File("first.xlsx"), "xl/worksheets/sheet2.xml");
  auto again = Saved("first.xlsx", "Beta & <Gamma>", 2);
  ASSERT_TRUE(gatherer.Add(*again, {"Totals for B&G", "Detail for B&G"}));
  EXPECT_EQ(4, gatherer.SheetCount());
  const std::string target = Tmp.File("out/gathered.xlsx");
  std::filesystem::create_directories(Tmp.File("out"));
  gatherer.Save(target);

  EXPECT_EQ("sheet Totals for Alpha\nA1 s Alpha\nA2 n 1.0\n"
            "sheet Detail for Alpha\nB1 s Alpha detail\n"
            "sheet Totals for B&G\nA1 s Beta & <Gamma>\nA2 n 2.0\n"
            "sheet Detail for B&G\nB1 s Beta & <Gamma> detail\n",
            OpenpyxlDump(target));
  auto read = LoadXlsxWorkbook(target);
  ASSERT_EQ(4, read->SheetCount());
  EXPECT_TRUE(read->Style(read->Sheet(2).FindCell(0, 0)->Style).Font.Bold);
  EXPECT_EQ(1, read->Sheet(3).FreezeRows);
  // A sheet that was not its workbook's selected one is its part byte for
  // byte; a selected one other than the first is no longer selected.
  EXPECT_EQ(ReadZipPart(Tmp.File("first.xlsx"), "xl/worksheets/sheet1.xml"),
            ReadZipPart(target, "xl/worksheets/sheet3.xml"));
  EXPECT_NE(std::string::npos, firstDetail.find("tabSelected=\"1\""));
  std::string unselected = firstDetail;
  unselected.erase(unselected.find(" tabSelected=\"1\""), 16);
  EXPECT_EQ(unselected, ReadZipPart(target, "xl/worksheets/sheet2.xml"));

  // The same sheets through the workbook model.
  TXlsxWorkbook model;
  gatherer.CopyInto(model);
  ASSERT_EQ(4, model.SheetCount());
  EXPECT_EQ("Detail for B&G", model.Sheet(3).Name());
  EXPECT_EQ("Beta & <Gamma> detail", model.Sheet(3).FindCell(0, 1)->Text);
}

TEST_F(XlsxGatherTest, WorkbooksThatCannotBeTakenPartForPartAreRefusedWhole) {
  TXlsxSheetGatherer gatherer;
  auto first = Saved("first.xlsx", "Alpha", 1);
  ASSERT_TRUE(gatherer.Add(*first, {"A1", "A2"}));

  struct TCase {
    const char* Name;
    std::function<void(TXlsxWorkbook&)> Change;
  };
  const TCase cases[] = {
      {"a cell set after the save", [](TXlsxWorkbook& book) { book.Sheet(0).SetString(5, 5, "late"); }},
      {"a chart", [](TXlsxWorkbook& book) { book.Sheet(0).Charts.emplace_back(); }},
      {"a filter", [](TXlsxWorkbook& book) { book.Sheet(1).HasAutoFilter = true; }},
      {"other styles",
       [this](TXlsxWorkbook& book) {
         TXlsxStyle italic;
         italic.Font.Italic = true;
         book.Sheet(0).SetString(3, 0, "x", book.AddStyle(italic));
         SaveXlsxWorkbook(book, Tmp.File("other.xlsx"));
       }},
  };
  for (const TCase& entry : cases) {
    SCOPED_TRACE(entry.Name);
    auto book = Saved("other.xlsx", "Beta", 2);
    entry.Change(*book);
    EXPECT_FALSE(gatherer.Add(*book, {"B1", "B2"}));
  }
  TXlsxWorkbook unsaved;
  unsaved.AddSheet("Sheet1");
  EXPECT_FALSE(gatherer.Add(unsaved, {"C1"}));
  EXPECT_EQ(2, gatherer.SheetCount());
}

} // namespace

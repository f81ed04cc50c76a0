// A grid designed in the output designer, saved, and run by the command-line
// runner: the workbook it writes holds the cells and formats the design
// shows, as an independent reader (openpyxl) finds them.

#include <gtest/gtest.h>

#include <QComboBox>
#include <QTest>
#include <regex>

#include "foundation/ksSysUtils.h"
#include "tests/designer/OutputTestSupport.h"
#include "tests/support/ProgramDBTemplate.h"
#include "tests/support/XlsxTestSupport.h"

namespace {

// What openpyxl finds: the snippet runs with the workbook loaded as wb.
std::string Openpyxl(const std::string& file, const std::string& snippet) {
  TTempDir dir;
  const std::string script = dir.File("snippet.py");
  WriteFileBytes(script, "import sys, openpyxl\nwb = openpyxl.load_workbook(sys.argv[1])\n" + snippet + "\n");
  std::string output;
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(
      popen(("/usr/bin/python3 '" + script + "' '" + file + "' 2>&1").c_str(), "r"), pclose);
  char buffer[4096];
  while (pipe && fgets(buffer, sizeof buffer, pipe.get()))
    output += buffer;
  return output;
}

} // namespace

using OutputRunTest = OutputDesignerTest;

TEST_F(OutputRunTest, ADesignSavedAndRunByTheRunnerGivesTheWorkbookItShows) {
  StoreQuery("Designed register", {"SELECT PATIENTID, SURNAME FROM PATIENT ORDER BY PATIENTID LIMIT 4"});
  QPointer<TSQLForm> form = Designer({}, "Designed register");
  ASSERT_TRUE(form);
  TOutputPage& page = Page(*form);
  TQueryOutputGrid& grid = NewGrid(*form);
  grid.SetOutputName("Register");
  TOutputFrame& frame = *page.OutputFrame1;

  // A title typed into A1 and made bold; the statement below it with a grey
  // header row and thin borders.
  TOutputGridModel& model = *frame.Sheet->Model();
  ASSERT_TRUE(model.setData(model.index(0, 0), "Patients", Qt::EditRole));
  QApplication::processEvents();
  frame.Sheet->SelectRect({0, 0, 0, 0});
  frame.ToggleFontStyle(FontStyleBold);
  TDatasetWizardChoice choice;
  choice.ApplyAutoFilter = false;
  choice.HeaderColour = 0xC0C0C0;
  choice.HeaderBorder = 4;
  choice.DataBorder = 4;
  {
    TWizardAnswer ok(true, choice);
    frame.DropItemAt(frame.DataNode("Statement 1"), 1, 0);
  }
  ASSERT_EQ(5, grid.OutputObjects.GetCount());
  EXPECT_EQ("Green", model.CellText(2, 1).toStdString());
  // Patient 2 bold on pale yellow, made through the field's dialogs.
  AddConditionalFormatByDialogs(frame, 2, 0, "2", 0xCCFFFF);
  ASSERT_EQ(1, grid.OutputObjects.ObjectAt(3, 1)->GetConditionalFormats().Count()) << Messages();
  EXPECT_TRUE(model.data(model.index(3, 0), Qt::FontRole).value<QFont>().bold());

  // Excel via COM: written at once, then stored with the query.
  page.dxBarImageCBExport->setFocus();
  QTest::keyClick(page.dxBarImageCBExport, Qt::Key_Down);
  Settle(form);
  ASSERT_EQ(gekCOM, grid.ExportToExcel) << Messages();
  // A chart of the ids, from the selection A3:A6 in the chart designer.
  EXPECT_EQ("'Register'!$A$3:$A$6", AddChartByDialog(frame, {0, 2, 0, 5}, "Patient ids"));
  ASSERT_EQ(6, grid.OutputObjects.GetCount()) << Messages();
  const std::string workbook = form->Query().GetWorkbookPath();
  EXPECT_TRUE(std::filesystem::exists(workbook)) << Messages();
  ASSERT_TRUE(Command(*form, "ActionSave"));
  EXPECT_FALSE(form->Modified) << Messages();
  std::filesystem::remove(workbook);

  TTempDir dir;
  const std::string out = dir.File("run.out"), err = dir.File("run.err");
  const std::string command =
      "ASAN_OPTIONS=detect_leaks=0 QUORIN_PASSWORD=" + ShellQuote(TDemoRunSetup::Password) + " " +
      ShellQuote(QUORIN_RUN_EXE) + " " + DemoSQLiteDataName + " " + TDemoRunSetup::Login + " " +
      ShellQuote("Designed register") + " > " + ShellQuote(out) + " 2> " + ShellQuote(err) + " < /dev/null";
  ASSERT_EQ(0, std::system(command.c_str())) << ReadFileBytes(out) << ReadFileBytes(err);
  std::smatch match;
  const std::string printed = ReadFileBytes(out);
  ASSERT_TRUE(std::regex_search(printed, match, std::regex("Workbook: (.*)\n"))) << printed;
  const std::string written = match[1].str();
  ASSERT_TRUE(std::filesystem::exists(written)) << written;

  EXPECT_EQ("sheet Register\nA1 s Patients\nA2 s PATIENTID\nB2 s SURNAME\nA3 n 1.0\nB3 s Green\n"
            "A4 n 2.0\nB4 s Wright\nA5 n 3.0\nB5 s Wilson\nA6 n 4.0\nB6 s Martin\n",
            OpenpyxlDump(written));
  const std::string formats = Openpyxl(written, R"PY(
ws = wb["Register"]
for ref in ("A1", "A2", "B2", "A3", "B6"):
    c = ws[ref]
    print(ref, c.font.b, c.fill.fgColor.rgb,
          c.border.left.style, c.border.bottom.style, c.alignment.horizontal)
)PY");
  // Bold title, grey bold headers, numbers to the right, thin borders all
  // round; white cells are written without a fill.
  EXPECT_EQ("A1 True 00000000 None None left\n"
            "A2 True FFC0C0C0 thin thin left\n"
            "B2 True FFC0C0C0 thin thin left\n"
            "A3 False 00000000 thin thin right\n"
            "B6 False 00000000 thin thin left\n",
            formats);
  // The conditional format and the chart the design shows.
  EXPECT_EQ("A3:A6 cellIs equal ['2'] True FFFFFFCC\n"
            "barChart Patient ids\n'Register'!$A$3:$A$6\n",
            Openpyxl(written, R"PY(
ws = wb["Register"]
for cf in ws.conditional_formatting:
    for rule in cf.rules:
        print(cf.sqref, rule.type, rule.operator, rule.formula, rule.dxf.font.b, rule.dxf.fill.bgColor.rgb)
for chart in ws._charts:
    print(chart.tagname, "".join(r.t for p in chart.title.tx.rich.p for r in (p.r or [])))
    for s in chart.series:
        print(s.val.numRef.f)
)PY"));
}
